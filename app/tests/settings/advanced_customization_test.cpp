// "advanced-customization.json": what each kind of file gives (status, code, counts) and that
// unsafe or oversized files are refused without blocking and without reading past the limit.
#include "settings/advanced_customization.h"
#include "logging/logging_testing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace tovrane::advanced_customization {
namespace {

namespace fs = std::filesystem;
namespace test = tovrane::settings::test;
using Status = AdvancedCustomizationStatus;

// One input and what parsing must give. The counts default to 0, so rows for refused files can
// leave them out.
struct ParseCase {
  const char* name;
  std::string bytes;
  Status status;
  std::optional<std::string> schema_version;  // as the log writes it, "Some(..)"; nullopt: "None"
  std::uint64_t timers = 0;
  std::uint64_t texts = 0;
};

// Wraps the members in an otherwise valid version 1 file, so that only the timers decide the
// outcome.
std::string timers(const std::string& members) { return R"({"schemaVersion": 1, "timers": {)" + members + "}}"; }
// Takes the whole value rather than its members, which lets a row pass an array in place of an
// object.
std::string copy(const std::string& copy_value) { return R"({"schemaVersion": 1, "copy": )" + copy_value + "}"; }

// The status tells how far a file got. Without a JSON object holding an integer version it is
// InvalidEnvelope; an integer other than 1 is UnsupportedVersion and is kept for the log; version
// 1 with a bad body is InvalidV1, and the version is then reported as "None". Bytes that are not
// UTF-8 give InvalidV1 even when they are not JSON either. The version is judged before the other
// members: version 0 with an unknown "theme" is unsupported, not invalid.
TEST(AdvancedCustomizationParse, StatusesAndCounts) {
  // Rows on either side of a limit pin it: 720 work minutes load and 721 do not. Integers must be
  // written as such, so 25.0 fails like 30.5. A null timer counts as absent, but a null text is an
  // error. Of a repeated member only the last is checked, so 0 followed by 45 loads. The text
  // count adds up all maps: two defaults, one Spanish text and an empty English map make 3.
  const ParseCase cases[] = {
      {"empty", "", Status::InvalidEnvelope, std::nullopt},
      {"white space only", " \n", Status::InvalidEnvelope, std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"schemaVersion\": 1}", Status::InvalidEnvelope, std::nullopt},
      {"not UTF-8", "{\"schemaVersion\": 1, \"copy\": {\"default\": {\"action.skip\": \"\xFF\"}}}", Status::InvalidV1, std::nullopt},
      {"not UTF-8 and not JSON", "\xC0\xAF", Status::InvalidV1, std::nullopt},
      {"syntax error", "{\"schemaVersion\": 1,}", Status::InvalidEnvelope, std::nullopt},
      {"trailing content", "{\"schemaVersion\": 1} x", Status::InvalidEnvelope, std::nullopt},
      {"array", "[1]", Status::InvalidEnvelope, std::nullopt},
      {"version as text", R"({"schemaVersion": "1"})", Status::InvalidEnvelope, std::nullopt},
      {"version 1.0", R"({"schemaVersion": 1.0})", Status::InvalidEnvelope, std::nullopt},
      {"version 1e0", R"({"schemaVersion": 1e0})", Status::InvalidEnvelope, std::nullopt},
      {"no version", R"({"timers": {}})", Status::InvalidEnvelope, std::nullopt},
      {"version beyond 64 bits", R"({"schemaVersion": 18446744073709551616})", Status::InvalidEnvelope, std::nullopt},
      {"version 2", R"({"schemaVersion": 2})", Status::UnsupportedVersion, "Some(2)"},
      {"version -1", R"({"schemaVersion": -1})", Status::UnsupportedVersion, "Some(-1)"},
      {"version 0", R"({"schemaVersion": 0, "theme": 1})", Status::UnsupportedVersion, "Some(0)"},
      {"largest version", R"({"schemaVersion": 18446744073709551615})", Status::UnsupportedVersion,
       "Some(18446744073709551615)"},
      {"smallest version", R"({"schemaVersion": -9223372036854775808})", Status::UnsupportedVersion,
       "Some(-9223372036854775808)"},
      {"version alone", R"({"schemaVersion": 1})", Status::Loaded, "Some(1)"},
      {"null sections", R"({"schemaVersion": 1, "timers": null, "copy": null})", Status::Loaded, "Some(1)"},
      {"empty sections", R"({"schemaVersion": 1, "timers": {}, "copy": {}})", Status::Loaded, "Some(1)"},
      {"unknown top-level key", R"({"schemaVersion": 1, "theme": "ocean"})", Status::InvalidV1, std::nullopt},
      {"work 0", timers(R"("workDurationMinutes": 0)"), Status::InvalidV1, std::nullopt},
      {"work 721", timers(R"("workDurationMinutes": 721)"), Status::InvalidV1, std::nullopt},
      {"work 30.5", timers(R"("workDurationMinutes": 30.5)"), Status::InvalidV1, std::nullopt},
      {"work 25.0", timers(R"("workDurationMinutes": 25.0)"), Status::InvalidV1, std::nullopt},
      {"work -5", timers(R"("workDurationMinutes": -5)"), Status::InvalidV1, std::nullopt},
      {"work beyond 32 bits", timers(R"("workDurationMinutes": 4294967296)"), Status::InvalidV1, std::nullopt},
      {"work as text", timers(R"("workDurationMinutes": "30")"), Status::InvalidV1, std::nullopt},
      {"work 720", timers(R"("workDurationMinutes": 720)"), Status::Loaded, "Some(1)", 1},
      {"flash 49", timers(R"("postureFlashDurationMs": 49)"), Status::InvalidV1, std::nullopt},
      {"flash 50 and 10000 bounds", timers(R"("postureFlashDurationMs": 50, "preBreakWarningSeconds": 600)"),
       Status::Loaded, "Some(1)", 2},
      {"flash 10001", timers(R"("postureFlashDurationMs": 10001)"), Status::InvalidV1, std::nullopt},
      {"nudges every 4", timers(R"("wellnessNudgeFrequencyMinutes": 4)"), Status::InvalidV1, std::nullopt},
      {"nudges every 5", timers(R"("wellnessNudgeFrequencyMinutes": 5)"), Status::Loaded, "Some(1)", 1},
      {"dismiss 61", timers(R"("wellnessNudgeAutoDismissSeconds": 61)"), Status::InvalidV1, std::nullopt},
      {"breaks until long 25", timers(R"("breaksUntilLong": 25)"), Status::InvalidV1, std::nullopt},
      {"snooze 121", timers(R"("lightBreakSnoozeDurationMinutes": 121)"), Status::InvalidV1, std::nullopt},
      {"null timer is absent", timers(R"("shortBreakMinutes": null, "longBreakMinutes": 240)"), Status::Loaded, "Some(1)", 1},
      {"all ten timers",
       timers(R"("workDurationMinutes": 50, "shortBreakMinutes": 10, "longBreakMinutes": 20, "breaksUntilLong": 3,
                 "postureReminderMinutes": 30, "postureFlashDurationMs": 900, "preBreakWarningSeconds": 60,
                 "lightBreakSnoozeDurationMinutes": 10, "wellnessNudgeFrequencyMinutes": 60,
                 "wellnessNudgeAutoDismissSeconds": 20)"),
       Status::Loaded, "Some(1)", 10},
      {"timer key with another case", timers(R"("WorkDurationMinutes": 30)"), Status::InvalidV1, std::nullopt},
      {"timer key cut short", timers(R"("workDurationMinute": 30)"), Status::InvalidV1, std::nullopt},
      {"theme inside timers", timers(R"("theme": 1)"), Status::InvalidV1, std::nullopt},
      {"timers as an array of ten", R"({"schemaVersion": 1, "timers": [30, null, null, null, null, null, null, null, null, null]})",
       Status::Loaded, "Some(1)", 1},
      {"timers as an array of nine", R"({"schemaVersion": 1, "timers": [30, null, null, null, null, null, null, null, null]})",
       Status::InvalidV1, std::nullopt},
      {"timers as text", R"({"schemaVersion": 1, "timers": "fast"})", Status::InvalidV1, std::nullopt},
      {"last repeated member counts", timers(R"("workDurationMinutes": 0, "workDurationMinutes": 45)"), Status::Loaded,
       "Some(1)", 1},
      {"texts", copy(R"({"default": {"action.skip": "Skip it", "posture.label": "Sit up"},
                          "locales": {"es-ES": {"action.skip": "Saltar"}, "en-US": {}}})"),
       Status::Loaded, "Some(1)", 0, 3},
      {"one bad text spoils the timers too",
       R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 50}, "copy": {"default": {"action.skip": "<b>Skip</b>"}}})",
       Status::InvalidV1, std::nullopt},
      {"null default map", copy(R"({"default": null})"), Status::InvalidV1, std::nullopt},
      {"null text", copy(R"({"default": {"action.skip": null}})"), Status::InvalidV1, std::nullopt},
      {"number text", copy(R"({"default": {"action.skip": 5}})"), Status::InvalidV1, std::nullopt},
      {"unknown copy member", copy(R"({"defaults": {}})"), Status::InvalidV1, std::nullopt},
      {"locale in lower case", copy(R"({"locales": {"en-us": {}}})"), Status::InvalidV1, std::nullopt},
      {"unaccepted locale", copy(R"({"locales": {"fr-FR": {}}})"), Status::InvalidV1, std::nullopt},
      {"default as a locale", copy(R"({"locales": {"default": {}}})"), Status::InvalidV1, std::nullopt},
      {"locale map that is not a map", copy(R"({"locales": {"es-ES": ["x"]}})"), Status::InvalidV1, std::nullopt},
      {"unknown copy key", copy(R"({"default": {"posture.title": "x"}})"), Status::InvalidV1, std::nullopt},
      {"copy as an array", copy(R"([{"action.skip": "Skip"}, {}])"), Status::Loaded, "Some(1)", 0, 1},
  };
  for (const ParseCase& c : cases) {
    // Names the row in each failure, since all rows share the same checks below.
    SCOPED_TRACE(c.name);
    const AdvancedCustomizationResult r = parse_advanced_customization(c.bytes);
    EXPECT_EQ(status_name(r.status), status_name(c.status));
    // A parsed result uses the name of its status as its code. Loading from disk can be more
    // precise: an oversized file has status IoError but code "file_too_large".
    EXPECT_EQ(r.code, status_name(c.status));
    // The full input size is reported for refused input too.
    EXPECT_EQ(r.bytes_read, c.bytes.size());
    EXPECT_EQ(format_schema_version(r.schema_version), c.schema_version.value_or("None"));
    EXPECT_EQ(r.timer_override_count, c.timers);
    EXPECT_EQ(r.copy_override_count, c.texts);
    // A refused file must leave no override behind, not even from a section that was valid by
    // itself: good timers next to a bad text are dropped as well.
    if (r.status != Status::Loaded) {
      EXPECT_EQ(r.timers, AdvancedTimersDto{});
      EXPECT_EQ(r.copy, AdvancedCopyDto{});
    }
  }
}

// Looks at the values themselves, which the table above only counts. The work duration is given
// twice, 30 and then 50, and 50 must win.
TEST(AdvancedCustomizationParse, OverridesAreKept) {
  const auto r = parse_advanced_customization(
      R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 30, "workDurationMinutes": 50,
          "lightBreakSnoozeDurationMinutes": 10},
          "copy": {"default": {"action.skip": "Skip"}, "locales": {"es-ES": {"action.skip": "Saltar"}}}})");
  ASSERT_EQ(r.status, Status::Loaded);
  EXPECT_EQ(r.timers.work_duration_minutes, 50u);
  EXPECT_EQ(r.timers.light_break_snooze_duration_minutes, 10u);
  EXPECT_FALSE(r.timers.short_break_minutes.has_value());
  // The second argument is the value used when there is no override: 50 replaces 25, while the
  // absent short break falls back to 5.
  EXPECT_EQ(effective_value(r.timers.work_duration_minutes, 25), 50u);
  EXPECT_EQ(effective_value(r.timers.short_break_minutes, 5), 5u);
  EXPECT_EQ(r.copy.default_texts.at("action.skip"), "Skip");
  EXPECT_EQ(r.copy.locales.at("es-ES").at("action.skip"), "Saltar");
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own folder
// and no customization file in it.
class AdvancedCustomizationLoad : public ::testing::Test {
 protected:
  // Only names the path; each test decides what to put there, if anything.
  fs::path file() const { return dir_ / "advanced-customization.json"; }
  // The loader is given the folder, not the file, and adds the file name itself.
  std::shared_ptr<const AdvancedCustomizationResult> load() { return load_advanced_customization(dir_.path()); }
  test::TempDir dir_;
};

TEST_F(AdvancedCustomizationLoad, NoFile) {
  auto r = load();
  EXPECT_EQ(r->status, Status::NotFound);
  EXPECT_EQ(r->code, "not_found");
  EXPECT_EQ(r->bytes_read, 0u);
}

TEST_F(AdvancedCustomizationLoad, PlainFile) {
  const std::string text = R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 50}})";
  test::write_file(file(), text);
  auto r = load();
  EXPECT_EQ(r->status, Status::Loaded);
  EXPECT_EQ(r->bytes_read, text.size());
  EXPECT_EQ(r->timers.work_duration_minutes, 50u);
}

// The padding is spaces after a complete JSON object, which the parser accepts, so size alone
// decides the result. The object is 20 bytes long, so 65,516 spaces bring it exactly to the limit.
TEST_F(AdvancedCustomizationLoad, SizeLimit) {
  const std::string valid = R"({"schemaVersion": 1})";
  test::write_file(file(), valid + std::string(kMaxFileBytes - valid.size(), ' '));
  auto at_limit = load();
  EXPECT_EQ(at_limit->status, Status::Loaded);
  EXPECT_EQ(at_limit->bytes_read, 65'536u);

  // One byte over the limit is enough to be refused. The count of 65,537 shows that reading goes
  // one byte past the limit, which is how a file that just fits is told from one that is too long.
  test::write_file(file(), valid + std::string(kMaxFileBytes + 1 - valid.size(), ' '));
  auto over = load();
  EXPECT_EQ(over->status, Status::IoError);
  EXPECT_EQ(over->code, "file_too_large");
  EXPECT_EQ(over->bytes_read, 65'537u);
  // Oversized content is not parsed, although the object at its start is valid.
  EXPECT_FALSE(over->schema_version.has_value());

  // For a 4 MiB file the count is the same 65,537, so the work done does not grow with the file.
  test::write_file(file(), std::string(4 * 1024 * 1024, 'x'));
  auto huge = load();
  EXPECT_EQ(huge->code, "file_too_large");
  EXPECT_EQ(huge->bytes_read, 65'537u);
}

// An empty file exists and can be read, so it is a bad envelope and not a missing file.
TEST_F(AdvancedCustomizationLoad, EmptyFile) {
  test::write_file(file(), "");
  auto r = load();
  EXPECT_EQ(r->status, Status::InvalidEnvelope);
  EXPECT_EQ(r->bytes_read, 0u);
}

// The link's target is a valid file with a work duration of 50. Had the loader followed the link,
// the result would be Loaded with that value, so the checks tell refusing the link apart from
// failing to read it.
TEST_F(AdvancedCustomizationLoad, UnsafeKindsAreRefused) {
  const fs::path real = dir_ / "real.json";
  test::write_file(real, R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 50}})");

  fs::create_symlink(real, file());
  auto link = load();
  EXPECT_EQ(link->status, Status::UnsafeFileType);
  EXPECT_EQ(link->code, "unsafe_file_type");
  EXPECT_EQ(link->bytes_read, 0u);
  EXPECT_FALSE(link->timers.work_duration_minutes.has_value());
  // Removes the link and not its target. The name has to be free again, because creating the next
  // entry throws if something is already there.
  fs::remove(file());

  fs::create_symlink(dir_ / "nowhere.json", file());
  EXPECT_EQ(load()->status, Status::UnsafeFileType) << "a dangling link is still a link";
  fs::remove(file());

  // A directory can be opened for reading on POSIX systems, so a successful open does not prove
  // that this is a regular file.
  fs::create_directory(file());
  EXPECT_EQ(load()->status, Status::UnsafeFileType);
  fs::remove(file());
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does so
// here. A loader that opened it that way would hang at startup.
TEST_F(AdvancedCustomizationLoad, FifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Runs on another thread so that a hang becomes a failed test after five seconds instead of
  // stopping the whole run.
  auto pending = std::async(std::launch::async, [&] { return load(); });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked reader so the test can end, then fail.
    const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
    // Opening and closing the writing end lets a waiting reader go on and see the end of the file.
    // This must come before FAIL, which returns from the test: the destructor of a future from
    // std::async waits for its task, so a reader still blocked would hang the test there.
    if (fd >= 0) ::close(fd);
    FAIL() << "loading a FIFO blocked";
  }
  auto r = pending.get();
  EXPECT_EQ(r->status, Status::UnsafeFileType);
  EXPECT_EQ(r->bytes_read, 0u);
}

// An ordinary file stands where the folder should be, so the lookup fails with "not a directory"
// rather than "no such file". That must not pass for a missing customization file, which is a
// normal case.
TEST_F(AdvancedCustomizationLoad, PathThatCannotBeExaminedIsAnIoError) {
  test::write_file(dir_ / "not-a-dir", "x");
  auto r = load_advanced_customization(dir_ / "not-a-dir");
  EXPECT_EQ(r->status, Status::IoError);
  EXPECT_EQ(r->code, "io_error");
  EXPECT_EQ(r->bytes_read, 0u);
}

// Logs three results in turn: one loaded, one with an unsupported version, and one
// default-constructed, which stands for a missing file. Only the unsupported one is a warning;
// having no file is as ordinary as having a good one.
TEST(AdvancedCustomizationLog, StartupLineWithItsFields) {
  // Has to exist before the first line is logged, or that line would not be captured.
  log::testing::CaptureSink logs;
  AdvancedCustomizationResult loaded = parse_advanced_customization(
      R"({"schemaVersion": 1, "timers": {"workDurationMinutes": 50}, "copy": {"default": {"action.skip": "Skip"}}})");
  log_advanced_customization_startup(loaded);
  AdvancedCustomizationResult unsupported = parse_advanced_customization(R"({"schemaVersion": -1})");
  log_advanced_customization_startup(unsupported);
  log_advanced_customization_startup(AdvancedCustomizationResult{});

  const auto events = logs.events_for("tovrane_lib");
  // Stops the test here if the count is wrong, because the checks below index the events directly.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.message, "Advanced customization startup result");
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[1].level, log::Level::Warn);
  EXPECT_EQ(events[2].level, log::Level::Info);

  // Comparing whole vectors fixes the order of the fields as well as their names, so moving or
  // adding a field in the log line fails here.
  std::vector<std::string> names;
  for (const auto& [name, value] : events[0].fields) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "code", "schema_version", "bytes_read", "timer_override_count",
                                             "copy_override_count"}));
  EXPECT_EQ(events[0].field("status"), "loaded");
  EXPECT_EQ(events[0].field("schema_version"), "Some(1)");
  // Counts are compared as numbers, while the status and the schema version are text.
  EXPECT_EQ(events[0].field("timer_override_count"), 1);
  EXPECT_EQ(events[0].field("copy_override_count"), 1);
  EXPECT_EQ(events[1].field("status"), "unsupported_version");
  EXPECT_EQ(events[1].field("schema_version"), "Some(-1)");
  // An untouched result already reads as "not_found", with no version and zero bytes.
  EXPECT_EQ(events[2].field("status"), "not_found");
  EXPECT_EQ(events[2].field("schema_version"), "None");
  EXPECT_EQ(events[2].field("bytes_read"), 0);
}

}  // namespace
}  // namespace tovrane::advanced_customization
