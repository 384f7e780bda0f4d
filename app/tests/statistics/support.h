#pragma once
// Shared pieces of the statistics tests: a scratch data directory, hand-driven clocks, named
// time zones, a recorder for analytics events and small builders for instants and records.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging_testing.h"
#include "portable_env.h"
#include "runtime/clock.h"
#include "runtime/testing_clocks.h"
#include "statistics/statistics.h"
#include "named_zone_calendar.h"

namespace tovrane::statistics::testing {

namespace fs = std::filesystem;
using runtime::LocalDate;
using runtime::testing::FakeWallClock;

inline constexpr std::string_view kTarget = "tovrane_lib::statistics";

// An instant from UTC calendar fields.
inline Instant utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t ns = 0) {
  const std::int64_t days = runtime::days_from_civil(LocalDate{y, mo, d});
  return runtime::from_unix_seconds(days * 86400 + h * 3600 + mi * 60 + s) + ns;
}

// The instant at which `calendar`'s wall clock shows the given local time (earlier one when
// it occurs twice).
inline Instant local(const runtime::LocalCalendar& calendar, int y, int mo, int d, int h = 0,
                     int mi = 0, int s = 0) {
  auto t = calendar.resolve(LocalDate{y, mo, d}, h, mi, s);
  if (!t) throw std::runtime_error("local time does not exist");
  return *t;
}

inline std::shared_ptr<const runtime::LocalCalendar> zone(const std::string& name) {
  return std::make_shared<test_support::NamedZoneCalendar>(name);
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ScratchDir {
 public:
  ScratchDir() : path_(tovrane::test::make_temp_dir("tovrane-stats-")) {}
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

struct TrackedEvent {
  std::string name;
  nlohmann::json properties;
};

// Everything one store needs, with the clock at a chosen instant and a chosen zone.
class Harness {
 public:
  explicit Harness(Instant start = utc(2025, 3, 12, 10),
                   std::shared_ptr<const runtime::LocalCalendar> calendar =
                       std::make_shared<runtime::FixedOffsetCalendar>(0))
      : clock_(std::make_shared<FakeWallClock>(start)), calendar_(std::move(calendar)) {}

  StatisticsContext context() {
    // Saves are written at once, on the thread that makes the change.
    return StatisticsContext{clock_, calendar_,
                             [this](std::string_view name, nlohmann::json p) {
                               std::lock_guard lock(mu_);
                               events_.push_back({std::string(name), std::move(p)});
                             },
                             {}};
  }

  const fs::path& dir() const { return dir_.path(); }
  fs::path primary() const { return dir_.path() / "statistics.json"; }
  fs::path tmp() const { return dir_.path() / "statistics.json.tmp"; }
  fs::path bak() const { return dir_.path() / "statistics.json.bak"; }
  std::vector<std::string> entries() const { return dir_.entries(); }

  FakeWallClock& clock() { return *clock_; }
  const runtime::LocalCalendar& calendar() const { return *calendar_; }

  std::vector<TrackedEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // Loads from the scratch directory; fails the test when loading fails.
  SharedStatisticsStore load() {
    LoadOutcome out = load_statistics(dir(), context());
    if (!out.ok()) throw std::runtime_error("load failed: " + out.error());
    return out.value();
  }

  // A persistent store over the scratch directory holding `stats`, without touching the disk.
  SharedStatisticsStore store_with(UserStatistics stats) {
    return std::make_shared<StatisticsStore>(primary(), std::move(stats), true, context());
  }

 private:
  ScratchDir dir_;
  std::shared_ptr<FakeWallClock> clock_;
  std::shared_ptr<const runtime::LocalCalendar> calendar_;
  std::mutex mu_;
  std::vector<TrackedEvent> events_;
};

inline BreakRecord completed_at(Instant t, BreakType type = BreakType::Short) {
  return BreakRecord{t, type, BreakOutcome::Completed};
}
inline BreakRecord skipped_at(Instant t, BreakType type = BreakType::Short) {
  return BreakRecord{t, type, BreakOutcome::Skipped};
}

// How many whole-file writes the capture saw.
inline std::size_t write_count(const log::testing::CaptureSink& logs) {
  std::size_t n = 0;
  for (const auto& e : logs.events_for(kTarget)) n += e.message == "Persisting statistics to disk";
  return n;
}

}  // namespace tovrane::statistics::testing
