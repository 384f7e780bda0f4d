/*
 * Renders an event as a console line or a JSON line, and shortens oversized values. The two steps
 * are separate: the formatters write whatever they are given, so a caller that wants the limits
 * applied has to cut first. Both line formats share one timestamp routine and one JSON dump, and
 * nothing here keeps state between calls.
 */
#include "logging/logging_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace tovrane::log {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Fills in only the date and time of day; the weekday and day of the year stay zero. The second
// argument may be null.
std::tm utc_tm(std::int64_t utc_nanos, std::int64_t* sub_second_nanos) {
  std::int64_t seconds = utc_nanos / kNanosPerSecond;
  std::int64_t rest = utc_nanos % kNanosPerSecond;
  // For -1 ns, division gives 0 seconds and a rest of -1, which become -1 second and 999999999 ns.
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
  // Subtracting 146096 first makes the division round down for negative z. For 1970-01-01, z is
  // 719468, so era is 4 and doe is 135080.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last days of a leap year do not
  // spill into the next one. Here doe 135080 gives yoe 369 and then doy 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, which puts the leap day at the end of the year. Five months from
  // March span 153 days; doy 306 gives mp 10, day 1, month 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, hence the extra one: 369
  // + 1600 + 1 is 1970.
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

// The replace handler matters: by default the library throws on invalid UTF-8. An indent of -1
// keeps the value on one line.
std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> cut_long_text(std::string_view text) {
  if (text.size() <= kMaxLogTextBytes) return std::nullopt;
  // This index is valid because the text is longer than the limit. If a two-byte character fills
  // bytes 2047 and 2048, the cut moves back to 2047 and drops it whole.
  std::size_t end = kMaxLogTextBytes;
  // Back to the first byte of a character, so the cut never splits one.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}… ({} bytes in all)", text.substr(0, end), text.size());
}

std::optional<nlohmann::ordered_json> cut_long_value(const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    if (auto cut = cut_long_text(value.get_ref<const std::string&>())) return nlohmann::ordered_json(std::move(*cut));
    return std::nullopt;
  }
  if (value.is_array()) {
    const std::size_t kept = std::min(value.size(), kMaxLogListEntries);
    std::optional<nlohmann::ordered_json> out;
    for (std::size_t i = 0; i < kept; ++i) {
      auto cut = cut_long_value(value[i]);
      if (!cut) continue;
      // The copy is made at the first cut, so a value within the limits costs none.
      if (!out) out = value;
      (*out)[i] = std::move(*cut);
    }
    if (value.size() > kMaxLogListEntries) {
      nlohmann::ordered_json shorter = nlohmann::ordered_json::array();
      // Takes the cut form of an entry where there is one. An array of 70 ends up with 65 entries:
      // 64 kept and the marker.
      for (std::size_t i = 0; i < kept; ++i) shorter.push_back(out ? (*out)[i] : value[i]);
      shorter.push_back(fmt::format("… ({} entries in all)", value.size()));
      return shorter;
    }
    return out;
  }
  if (value.is_object()) {
    std::optional<nlohmann::ordered_json> out;
    // Members are shortened but never dropped, however many the object has.
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto cut = cut_long_value(it.value());
      if (!cut) continue;
      if (!out) out = value;
      (*out)[it.key()] = std::move(*cut);
    }
    return out;
  }
  return std::nullopt;
}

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
    // A repeated name overwrites the earlier value here, whereas the console line prints both.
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
  // The level is padded on the left to five characters, which keeps the targets aligned.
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
