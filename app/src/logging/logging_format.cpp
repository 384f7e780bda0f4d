#include "logging/logging_format.h"

#include <fmt/format.h>

#include <ctime>

namespace tovrane::log {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::tm utc_tm(std::int64_t utc_nanos, std::int64_t* sub_second_nanos) {
  std::int64_t seconds = utc_nanos / kNanosPerSecond;
  std::int64_t rest = utc_nanos % kNanosPerSecond;
  if (rest < 0) {  // floor, so instants before the epoch keep a positive fraction
    rest += kNanosPerSecond;
    seconds -= 1;
  }
  if (sub_second_nanos) *sub_second_nanos = rest;
  // Worked out here rather than by the C library, whose Windows form refuses instants before 1970.
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(in_day / 3600);
  tm.tm_min = static_cast<int>(in_day / 60 % 60);
  tm.tm_sec = static_cast<int>(in_day % 60);
  return tm;
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string format_timestamp(std::int64_t utc_nanos) {
  std::int64_t nanos = 0;
  const std::tm tm = utc_tm(utc_nanos, &nanos);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos / 1000);
}

std::string format_utc_date(std::int64_t utc_nanos) {
  const std::tm tm = utc_tm(utc_nanos, nullptr);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_json_line(std::int64_t utc_nanos, Level level, std::string_view target,
                             std::string_view message, const Fields& fields) {
  nlohmann::ordered_json field_object = nlohmann::ordered_json::object();
  field_object["message"] = std::string(message);
  for (const auto& [name, value] : fields) {
    if (name == "message") continue;  // the event's message is the one that counts
    field_object[name] = value;
  }
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = format_timestamp(utc_nanos);
  line["level"] = std::string(level_name(level));
  line["fields"] = std::move(field_object);
  line["target"] = std::string(target);
  return dump(line);
}

std::string format_console_line(std::int64_t utc_nanos, Level level, std::string_view target,
                                std::string_view message, const Fields& fields) {
  std::string out = fmt::format("{} {:>5} {}: {}", format_timestamp(utc_nanos), level_name(level), target, message);
  for (const auto& [name, value] : fields) {
    if (name == "message") continue;
    out += ' ';
    out += name;
    out += '=';
    out += dump(value);
  }
  return out;
}

}  // namespace tovrane::log
