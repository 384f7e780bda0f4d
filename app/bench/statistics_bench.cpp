// Cost of the statistics with a full retention window (30 days of breaks and work sessions):
// loading "statistics.json", the gamification summary and today's worked seconds. Each reports
// "x_empty_load", its time as a multiple of loading the default (empty) file.
//
//   cmake -S . -B build -DTOVRANE_BUILD_BENCH=ON && ninja -C build bench_statistics_bench
//   build/app/bench_statistics_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "runtime/testing_clocks.h"
#include "statistics/statistics.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrane;
using namespace tovrane::statistics;

// The fake clock and the sample data both use this instant, so the last day of full_window is the
// day of the clock in UTC.
constexpr runtime::UnixNanos kNow = 1741773600LL * runtime::kNanosPerSecond;  // 2025-03-12T10:00Z

// A directory of its own for one benchmark, removed with all it holds when the object goes out of
// scope. Declare it before anything that uses its files, so that it is destroyed last.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tovrane-stats-bench-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, which is why it gets the writable data of
    // the string and the path is taken from there afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Scratch() {
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor; a directory that can't be removed is left behind.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

StatisticsContext context() {
  return StatisticsContext{std::make_shared<runtime::testing::FakeWallClock>(kNow),
                           runtime::system_local_calendar(), nullptr, {}};
}

// Eight-hour days for 30 days: a break every 30 minutes (every fourth one long, one in eight
// skipped) and four work sessions a day.
UserStatistics full_window() {
  UserStatistics s;
  const runtime::FixedOffsetCalendar utc;
  // Runs from the oldest day to the newest, 2025-02-11 to 2025-03-12, so the history and the daily
  // summaries come out in ascending order.
  for (int back = 29; back >= 0; --back) {
    const runtime::LocalDate day = runtime::add_days(utc.date_at(kNow), -back);
    // 09:00 UTC of that day, in nanoseconds.
    const runtime::UnixNanos nine =
        runtime::from_unix_seconds(runtime::days_from_civil(day) * 86400 + 9 * 3600);
    DailyWorkSummary summary{runtime::format_date(day), {}, 0};
    for (int i = 0; i < 16; ++i) {
      const runtime::UnixNanos t = nine + runtime::from_unix_seconds(1800LL * (i + 1)) + 123'456'789;
      // Of the 16 breaks of a day, 3, 7, 11 and 15 are long and 5 and 13 are skipped, so no long
      // break is ever a skipped one. Over 30 days that makes 480 breaks.
      s.breaks.history.push_back({t, i % 4 == 3 ? BreakType::Long : BreakType::Short,
                                  i % 8 == 5 ? BreakOutcome::Skipped : BreakOutcome::Completed});
    }
    for (int k = 0; k < 4; ++k) {
      // Sessions start at 09:00, 11:00, 13:00 and 15:00. Each spans 7000 seconds but counts 6900
      // as worked, so a day totals 27600.
      const runtime::UnixNanos start = nine + runtime::from_unix_seconds(7200LL * k);
      summary.sessions.push_back({start, start + runtime::from_unix_seconds(7000), 6900});
      summary.total_seconds += 6900;
    }
    s.daily_work.push_back(std::move(summary));
  }
  // Matches the end of the history: after the skipped break 13 come two completed ones, 14 and 15.
  s.breaks.current_streak = 2;
  s.breaks.longest_streak = 11;
  s.gamification = {true, {"firstBreak", "onFire", "perfectDay"}, {"firstBreak", "onFire", "perfectDay"}, 11};
  // Still open: it began 20 minutes before kNow and has no end.
  s.active_session = WorkSession{kNow - runtime::from_unix_seconds(1200), std::nullopt, 1100};
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so a load that follows finds the
  // whole file.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Mean seconds of one load of the default file.
double empty_load_seconds() {
  // Measured once, on the first call, and then shared by the benchmarks in this process.
  static const double seconds = [] {
    Scratch dir;
    write_file(dir.path / "statistics.json", to_file_text(UserStatistics{}));
    // Untimed loads first, so that first-use costs stay out of the mean.
    for (int i = 0; i < 50; ++i) (void)load_statistics(dir.path, context());
    constexpr int kRuns = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(load_statistics(dir.path, context()));
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return d.count() / kRuns;
  }();
  return seconds;
}

template <class Body>
void run_relative(benchmark::State& state, Body&& body) {
  // Fetched before the clock starts; otherwise the first benchmark would also pay for measuring
  // the baseline.
  const double baseline = empty_load_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  // Example: 1000 rounds in 0.5 s are 0.5 ms each, and with a baseline of 0.1 ms the counter shows
  // 5. Without any rounds it is 0, which avoids dividing by zero.
  state.counters["x_empty_load"] =
      state.iterations() ? d.count() / static_cast<double>(state.iterations()) / baseline : 0.0;
}

void BM_LoadEmpty(benchmark::State& state) {
  Scratch dir;
  write_file(dir.path / "statistics.json", to_file_text(UserStatistics{}));
  // The same work as the baseline, so the counter should stay near 1; its distance from 1 shows
  // the noise in the other ratios.
  run_relative(state, [&] { benchmark::DoNotOptimize(load_statistics(dir.path, context())); });
}
BENCHMARK(BM_LoadEmpty);

void BM_LoadFull30Days(benchmark::State& state) {
  Scratch dir;
  const std::string text = to_file_text(full_window());
  write_file(dir.path / "statistics.json", text);
  state.counters["file_bytes"] = static_cast<double>(text.size());
  run_relative(state, [&] { benchmark::DoNotOptimize(load_statistics(dir.path, context())); });
}
BENCHMARK(BM_LoadFull30Days);

void BM_SummaryFull30Days(benchmark::State& state) {
  Scratch dir;
  write_file(dir.path / "statistics.json", to_file_text(full_window()));
  // Loaded once, outside the measured part; only the summary call is repeated.
  LoadOutcome loaded = load_statistics(dir.path, context());
  loaded.value()->compute_gamification_summary();  // any first-use write happens here, not below
  run_relative(state, [&] { benchmark::DoNotOptimize(loaded.value()->compute_gamification_summary()); });
}
BENCHMARK(BM_SummaryFull30Days);

void BM_TodaySecondsFull30Days(benchmark::State& state) {
  Scratch dir;
  write_file(dir.path / "statistics.json", to_file_text(full_window()));
  LoadOutcome loaded = load_statistics(dir.path, context());
  run_relative(state, [&] { benchmark::DoNotOptimize(loaded.value()->get_today_work_seconds()); });
}
BENCHMARK(BM_TodaySecondsFull30Days);

}  // namespace

BENCHMARK_MAIN();
