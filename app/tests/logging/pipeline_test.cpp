/*
 * Checks what one log event becomes on each output: a JSON line in the day's file, a text line on
 * the console, and breadcrumbs or events in crash reporting. The Pipeline tests push events
 * through PipelineFixture::log(), which asks the filter first, and then read the outputs back.
 * Crash records land in a fake client that is bound for the length of one test. File lines pass
 * through a writer thread, so a test finishes its logging before file_text() stops that thread and
 * reads. The last tests call crash reporting directly, without a pipeline.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "logging/test_support.h"
#include "logging/logging_crash.h"
#include "logging/logging_format.h"
#include "logging/logging_init.h"
#include "runtime/testing_clocks.h"

namespace tovrane::log {
namespace {

using runtime::testing::FakeWallClock;

// The expected timestamps and the file name ending in 2026-12-14 all follow from this value, so
// they change together. The 123'456'000 nanoseconds print as .123456.
constexpr std::int64_t kPipelineInstant = 1797278493LL * 1'000'000'000LL + 123'456'000;  // 2026-12-14T20:01:33.123456Z

// One call to the crash client. Target and message arrive as string views, so they are copied to
// stay readable after the call.
struct Recorded {
  std::string kind;  // "breadcrumb" or "event"
  std::string target;
  Level level;
  std::string message;
  Fields fields;
};

// Both callbacks append to the same vector, so the order between a breadcrumb and an event from
// one log call is kept and can be checked by index.
class FakeCrashClient : public CrashReportClient {
 public:
  void add_breadcrumb(std::string_view target, Level level, std::string_view message, const Fields& fields) override {
    std::lock_guard lock(mutex);
    recorded.push_back({"breadcrumb", std::string(target), level, std::string(message), fields});
  }
  void capture_event(std::string_view target, Level level, std::string_view message, const Fields& fields) override {
    std::lock_guard lock(mutex);
    recorded.push_back({"event", std::string(target), level, std::string(message), fields});
  }
  std::mutex mutex;
  std::vector<Recorded> recorded;
};

// Binds a fake client for one test.
struct BoundClient {
  // The binding is reached through free functions, not through the pipeline, so it must be undone
  // when the test ends; otherwise a later test that expects no client would find this one.
  BoundClient() : client(std::make_shared<FakeCrashClient>()) { bind_crash_report_client(client); }
  ~BoundClient() { unbind_crash_report_client(); }
  std::shared_ptr<FakeCrashClient> client;
};

struct RouteCase {
  Level level;
  const char* target;
  CrashEventRoute expected;
};

class CrashEventFilterTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(CrashEventFilterTable, Routes) {
  const auto& c = GetParam();
  EXPECT_EQ(crash_event_filter(c.level, c.target), c.expected) << level_name(c.level) << " " << c.target;
}

// The first flag asks for a breadcrumb, the second for an event; the initialisers are positional,
// so swapping the fields of CrashEventRoute would silently swap their meaning here.
constexpr CrashEventRoute kNothing{false, false};
constexpr CrashEventRoute kCrumb{true, false};
constexpr CrashEventRoute kEvent{false, true};
constexpr CrashEventRoute kBoth{true, true};

// An ERROR normally becomes an event only. Under "log" it also leaves a breadcrumb, and under
// "tovrane_updater::updater" it leaves just the breadcrumb. The near misses "tovrane_updater",
// "tovrane_updater::updater::check" and "logger" prove that the match is neither by prefix nor by
// module.
INSTANTIATE_TEST_SUITE_P(
    Table, CrashEventFilterTable,
    ::testing::Values(RouteCase{Level::Trace, "tovrane_lib::settings", kNothing},
                      RouteCase{Level::Debug, "tovrane_updater::updater", kNothing},
                      RouteCase{Level::Debug, "log", kNothing},
                      RouteCase{Level::Info, "tovrane_lib::settings", kCrumb},
                      RouteCase{Level::Warn, "log", kCrumb},
                      RouteCase{Level::Warn, "tovrane_updater::updater", kCrumb},
                      RouteCase{Level::Error, "log", kBoth},
                      RouteCase{Level::Error, "tovrane_updater::updater", kCrumb},
                      // Only the exact targets are special.
                      RouteCase{Level::Error, "tovrane_updater", kEvent},
                      RouteCase{Level::Error, "tovrane_updater::updater::check", kEvent},
                      RouteCase{Level::Error, "logger", kEvent},
                      RouteCase{Level::Error, "tovrane_lib::settings", kEvent}));

// How large the fixture's day file may grow, and the pages' share of it.
struct FileLimits {
  // The defaults are the real limits; a test that wants to reach a limit passes small ones.
  std::uint64_t max_file_bytes = RollingFileWriter::kDefaultMaxFileBytes;
  std::uint64_t page_console_bytes_per_day = Pipeline::kPageConsoleBytesPerDay;
};

// A pipeline like the one init_logging installs, writing the console to a file and the log file
// into a temporary directory.

struct PipelineFixture {
  explicit PipelineFixture(std::string directives = default_directives(), bool with_file = true,
                           FileLimits limits = {}) {
    std::string error;
    auto filter = Filter::parse(directives, &error);
    EXPECT_TRUE(filter) << error;
    console_path = dir.path() / "console";
    console_file = std::fopen(console_path.string().c_str(), "wb");
    Pipeline::Options options;
    options.filter = std::move(*filter);
    options.clock = clock;
    // The sink gets the bare descriptor, so its output does not sit in the FILE's buffer and
    // console_text() can read it while the file is still open.
    options.console = std::make_shared<ConsoleSink>(fileno(console_file));
    if (with_file) {
      auto rolling = std::make_unique<RollingFileWriter>(dir.path(), "app_tovrane_tovrane.log", clock,
                                                         RollingFileWriter::WriteCall{}, limits.max_file_bytes);
      // The fixture keeps its own reference beside the pipeline's, so that file_text() and the
      // tests can flush or stop the writer.
      writer = std::make_shared<NonBlockingWriter>(std::move(rolling));
      options.file = writer;
    }
    options.page_console_bytes_per_day = limits.page_console_bytes_per_day;
    pipeline = std::make_unique<Pipeline>(std::move(options));
  }
  ~PipelineFixture() {
    if (console_file) std::fclose(console_file);
  }
  void log(Level level, std::string_view target, std::string_view message, const Fields& fields = {},
           bool bridged = false) {
    // Only events that pass the filter reach on_event(), so a filtered event touches no output at
    // all, crash reporting included.
    if (pipeline->enabled(level, target)) pipeline->on_event(EventView{level, target, message, fields, bridged});
  }
  // Stopping the writer first makes it write out its queue. Lines logged afterwards are refused,
  // so call this after the last log(); calling it again for another date is fine. A file that does
  // not exist reads as empty text.
  std::string file_text(const char* date = "2026-12-14") {
    if (writer) writer->shutdown();
    return test::read_file(dir.path() / (std::string("app_tovrane_tovrane.log.") + date));
  }
  std::string console_text() { return test::read_file(console_path); }

  // Members are destroyed in reverse order, so the directory, declared first, is removed only
  // after the pipeline and the writer have gone.
  test::TempDir dir;
  std::shared_ptr<FakeWallClock> clock = std::make_shared<FakeWallClock>(kPipelineInstant);
  std::filesystem::path console_path;
  FILE* console_file = nullptr;
  std::shared_ptr<NonBlockingWriter> writer;
  std::unique_ptr<Pipeline> pipeline;
};

TEST(Pipeline, DefaultFilterDecidesEveryOutput) {
  BoundClient crash;
  PipelineFixture p;
  p.log(Level::Info, "tovrane_lib::settings", "Settings saved", {{"source", "tray"}});
  p.log(Level::Debug, "tovrane_lib::settings", "hidden");
  p.log(Level::Error, "hyper::client", "other component");  // outside the filter: nowhere
  p.log(Level::Debug, "tovrane_updater::updater", "Checking for updates");

  EXPECT_EQ(p.file_text(),
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"INFO","fields":{"message":"Settings saved","source":"tray"},"target":"tovrane_lib::settings"})"
            "\n"
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"DEBUG","fields":{"message":"Checking for updates"},"target":"tovrane_updater::updater"})"
            "\n");
  // The console pads the level to five characters on the left and puts fields after the message as
  // key=value, with strings in quotes.
  EXPECT_EQ(p.console_text(),
            "2026-12-14T20:01:33.123456Z  INFO tovrane_lib::settings: Settings saved source=\"tray\"\n"
            "2026-12-14T20:01:33.123456Z DEBUG tovrane_updater::updater: Checking for updates\n");
  // Only the INFO event reaches crash reporting: the updater's DEBUG is file-only.
  ASSERT_EQ(crash.client->recorded.size(), 1u);
  EXPECT_EQ(crash.client->recorded[0].kind, "breadcrumb");
  EXPECT_EQ(crash.client->recorded[0].message, "Settings saved");
}

// A page can hand the program a value of any size (a locale, a device name); the line of each
// event that mentions it stays short in the file, on the console and in crash reports.
TEST(Pipeline, LongValuesAreCutInEveryOutput) {
  BoundClient crash;
  PipelineFixture p;
  const std::string locale(5'000'000, 'e');
  // With the locale's 5,000,000 bytes, these 10,000 names of 3,000 bytes bring the event to over
  // 35,000,000 bytes, against the 200,000 allowed below for the file and the console.
  const nlohmann::ordered_json devices(std::vector<std::string>(10'000, std::string(3'000, 'd')));
  p.log(Level::Warn, "tovrane_lib::settings", std::string(100'000, 'm'), {{"locale", locale}, {"devices", devices}, {"n", 1}});

  const std::string file = p.file_text();
  EXPECT_LT(file.size(), 200'000u);
  const auto line = nlohmann::json::parse(file);
  const std::string cut_locale = line["fields"]["locale"];
  EXPECT_EQ(cut_locale.substr(0, 100), locale.substr(0, 100));
  EXPECT_NE(cut_locale.find("(5000000 bytes in all)"), std::string::npos);
  // The list keeps its first kMaxLogListEntries entries and gains one more that states the
  // original count.
  EXPECT_EQ(line["fields"]["devices"].size(), kMaxLogListEntries + 1);
  EXPECT_EQ(line["fields"]["devices"].back(), "… (10000 entries in all)");
  EXPECT_EQ(line["fields"]["n"], 1);
  EXPECT_NE(line["fields"]["message"].get<std::string>().find("(100000 bytes in all)"), std::string::npos);
  EXPECT_LT(p.console_text().size(), 200'000u);
  ASSERT_EQ(crash.client->recorded.size(), 1u);
  // The 64 spare bytes leave room for the note that gives the full length.
  EXPECT_LT(crash.client->recorded[0].message.size(), kMaxLogTextBytes + 64);
}

TEST(Pipeline, CrashRoutesForStructuredAndBridgedEvents) {
  BoundClient crash;
  // The default filter would reject the qt event; "qt=warn" lets it through.
  PipelineFixture p("tovrane=info,tovrane_lib=info,tovrane_updater=debug,qt=warn");
  p.log(Level::Error, "tovrane_updater::updater", "Update check failed", {}, /*bridged=*/true);
  p.log(Level::Error, "tovrane_lib::settings", "Save failed", {{"error", "disk full"}});
  p.log(Level::Warn, "tovrane_lib::settings", "Slow save");
  p.log(Level::Error, "tovrane_updater::updater", "Structured updater error");
  p.log(Level::Warn, "qt.qpa.xcb", "xcb warning", {}, /*bridged=*/true);

  const auto& r = crash.client->recorded;
  // Five events make six records, because the bridged ERROR is the one that yields both a
  // breadcrumb and an event.
  ASSERT_EQ(r.size(), 6u);
  // Bridged updater ERROR: breadcrumb and report, under "log", with its own target in the fields.
  const Fields bridged_fields{{"log.target", "tovrane_updater::updater"}};
  EXPECT_EQ(r[0].kind, "breadcrumb");
  EXPECT_EQ(r[0].target, "log");
  EXPECT_EQ(r[0].fields, bridged_fields);
  EXPECT_EQ(r[1].kind, "event");
  EXPECT_EQ(r[1].target, "log");
  EXPECT_EQ(r[1].level, Level::Error);
  EXPECT_EQ(r[1].message, "Update check failed");
  EXPECT_EQ(r[1].fields, bridged_fields);
  // Structured ERROR: a report with the event's fields and its target.
  EXPECT_EQ(r[2].kind, "event");
  EXPECT_EQ(r[2].target, "tovrane_lib::settings");
  EXPECT_EQ(r[2].fields, (Fields{{"error", "disk full"}}));
  // WARN: a breadcrumb only.
  EXPECT_EQ(r[3].kind, "breadcrumb");
  EXPECT_EQ(r[3].message, "Slow save");
  // The updater's own structured ERROR: a breadcrumb only.
  EXPECT_EQ(r[4].kind, "breadcrumb");
  EXPECT_EQ(r[4].target, "tovrane_updater::updater");
  EXPECT_EQ(r[5].kind, "breadcrumb");
  EXPECT_EQ(r[5].target, "log");
  // A bridged WARN takes the route of "log", a breadcrumb, and its own target survives only in
  // this field.
  EXPECT_EQ(r[5].fields, (Fields{{"log.target", "qt.qpa.xcb"}}));

  // The written lines carry the record's own target and no "log." fields.
  const auto lines = test::lines_of(p.file_text());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"ERROR","fields":{"message":"Update check failed"},"target":"tovrane_updater::updater"})");
  EXPECT_EQ(test::lines_of(p.console_text())[4],
            "2026-12-14T20:01:33.123456Z  WARN qt.qpa.xcb: xcb warning");
}

TEST(Pipeline, BridgedRecordsAreFilteredByTheirOwnTarget) {
  BoundClient crash;
  PipelineFixture p;  // default filter: the shell's own categories are not recorded
  // Crash reporting would see this as an ERROR under "log", which the table routes to both
  // outputs. Nothing arrives, because the filter judges "qt.qpa.xcb" before any renaming.
  p.log(Level::Error, "qt.qpa.xcb", "xcb error", {}, /*bridged=*/true);
  EXPECT_TRUE(crash.client->recorded.empty());
  EXPECT_EQ(p.file_text(), "");
  EXPECT_EQ(p.console_text(), "");
}

TEST(Pipeline, WithoutABoundClientCrashReportsAreDropped) {
  PipelineFixture p;
  // The rest of the test means nothing if an earlier test left a client bound, so this stops it.
  ASSERT_EQ(bound_crash_report_client(), nullptr);
  p.log(Level::Error, "tovrane_lib::settings", "Save failed");
  EXPECT_EQ(test::lines_of(p.file_text()).size(), 1u);  // the other outputs still work
  EXPECT_EQ(test::lines_of(p.console_text()).size(), 1u);
}

TEST(Pipeline, NoFileOutputWhenFileLoggingIsOff) {
  BoundClient crash;
  PipelineFixture p(default_directives(), /*with_file=*/false);
  p.log(Level::Warn, "tovrane_lib::settings", "still seen");
  EXPECT_FALSE(std::filesystem::exists(p.dir.path() / "app_tovrane_tovrane.log.2026-12-14"));
  EXPECT_EQ(test::lines_of(p.console_text()).size(), 1u);
  EXPECT_EQ(crash.client->recorded.size(), 1u);
}

// A page that writes to its console in a loop: its lines take their share of the day's file and
// no more, the program's own lines keep being written, and the next day the pages have a share
// again and are told how many lines were dropped.
TEST(Pipeline, PageConsoleLinesTakeOnlyTheirShareOfTheDaysFile) {
  PipelineFixture p(default_directives(), /*with_file=*/true, {64 * 1024, 16 * 1024});
  const std::string flood(2000, 'x');
  p.log(Level::Info, "tovrane_lib::settings", "Settings saved");
  // The flood offers 200 times 2,000 bytes, 400,000 in all, against a page share of 16,384, so
  // lines must be dropped.
  for (int i = 0; i < 200; ++i) p.log(Level::Warn, kPageConsoleTarget, flood, {{"label", "settings"}, {"line", i}});
  p.log(Level::Info, "tovrane_lib::timer", "Recording break");
  p.log(Level::Warn, "tovrane_lib::shell", "Page host ended unexpectedly");
  // Without this wait, lines still queued when the clock moves could be written to the 2026-12-15
  // file, and the counts for both days would be wrong.
  ASSERT_TRUE(p.writer->flush(std::chrono::seconds(60)));  // the file takes the day of its writes
  p.clock->advance(std::chrono::hours(24));
  p.log(Level::Warn, kPageConsoleTarget, "a new day", {{"label", "settings"}});
  p.writer->shutdown();

  std::size_t page_lines = 0;
  std::size_t page_bytes = 0;
  std::vector<std::string> own;
  std::vector<nlohmann::json> notices;
  for (const auto& text : test::lines_of(p.file_text())) {
    const auto line = nlohmann::json::parse(text);
    if (line["target"] == kPageConsoleTarget) {
      ++page_lines;
      // lines_of() strips the newline, which also takes space in the file, so it is added back.
      page_bytes += text.size() + 1;
    } else if (line["target"] == "tovrane_lib::logging") {
      notices.push_back(line);
    } else {
      own.push_back(line["fields"]["message"]);
    }
  }
  EXPECT_GT(page_lines, 0u);
  EXPECT_LE(page_bytes, 16u * 1024u);
  EXPECT_EQ(own, (std::vector<std::string>{"Settings saved", "Recording break", "Page host ended unexpectedly"}));
  ASSERT_EQ(notices.size(), 1u);  // the share, said once; the file itself never reached its cap
  EXPECT_EQ(notices[0]["level"], "WARN");
  EXPECT_EQ(notices[0]["fields"]["max_bytes"], 16 * 1024);

  const auto next_day = test::lines_of(p.file_text("2026-12-15"));
  ASSERT_EQ(next_day.size(), 2u);
  const auto summary = nlohmann::json::parse(next_day[0]);
  EXPECT_EQ(summary["fields"]["date"], "2026-12-14");
  // Each flood line is either written or counted as dropped: with 7 written, the summary must say
  // 193.
  EXPECT_EQ(summary["fields"]["lines"], 200 - page_lines);
  EXPECT_EQ(nlohmann::json::parse(next_day[1])["fields"]["message"], "a new day");
}

TEST(CrashReporting, StarterIsRunByInitCrashReporting) {
  EXPECT_FALSE(init_crash_reporting().client_running());  // nothing registered: off
  int started = 0;
  // The starter refers to a local variable, so it must be replaced before the test returns.
  set_crash_reporting_starter([&] {
    ++started;
    CrashReportingGuard guard;
    // The int stands in for a real client; holding something here is enough for client_running()
    // to be true.
    guard.client_guard = std::make_shared<int>(1);
    return guard;
  });
  EXPECT_TRUE(init_crash_reporting().client_running());
  EXPECT_EQ(started, 1);
  // A starter that throws must leave crash reporting off, without the exception reaching the
  // caller.
  set_crash_reporting_starter([]() -> CrashReportingGuard { throw std::runtime_error("cannot start"); });
  EXPECT_FALSE(init_crash_reporting().client_running());  // never fails
  set_crash_reporting_starter(nullptr);
}

// A client that logs while it records must not recurse into itself.
class LoggingClient : public CrashReportClient {
 public:
  void add_breadcrumb(std::string_view, Level, std::string_view, const Fields&) override { ++calls; }
  void capture_event(std::string_view, Level, std::string_view, const Fields&) override {
    ++calls;
    // By the routing table this ERROR is an event too, so without a guard it would call
    // capture_event() again without end.
    route_to_crash_reporting(Level::Error, "tovrane_lib::crash", "send failed", {}, false);
  }
  int calls = 0;
};

TEST(CrashReporting, ClientLoggingFromInsideIsNotFedBack) {
  auto client = std::make_shared<LoggingClient>();
  bind_crash_report_client(client);
  route_to_crash_reporting(Level::Error, "tovrane_lib::settings", "boom", {}, false);
  unbind_crash_report_client();
  // The outer ERROR goes out as an event only, which is one call. A second call would mean that
  // the nested one got through.
  EXPECT_EQ(client->calls, 1);
}

}  // namespace
}  // namespace tovrane::log
