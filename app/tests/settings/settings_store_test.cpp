// The settings store: first start, loading, legacy migration, the unreadable-file fallback
// (the file stays byte for byte as it was) and how saves replace the file.
#include "files/files.h"
#include "logging/logging_testing.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "settings/settings_update_reminder.h"
#include "settings/settings_validation.h"
#include "files/file_faults.h"
#include "runtime/testing_clocks.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace tovrane::settings {
namespace {

namespace fs = std::filesystem;
using log::Level;
using log::testing::CaptureSink;

// Log events are picked by this target and by their exact text, so a message reworded in the store
// has to be reworded in these tests as well.
constexpr const char* kTarget = "tovrane_lib::settings";
constexpr const char* kFallbackWarning =
    "Settings state is unreadable at startup; continuing with default in-memory settings, without "
    "persisting, and leaving the existing file untouched";

// A file without any onboarding key, in a layout the writer never produces, so that a rewrite
// shows up. The tests build on its shape: the first character is the opening brace and the last
// the closing one, so insert(1, ...) adds a member in front and insert(size() - 1, ...) one at the
// end.
std::string legacy_file() {
  return R"({"workDurationMinutes": 40, "shortBreakMinutes": 5, "longBreakMinutes": 15, "breaksUntilLong": 4,
             "postureReminderMinutes": 10, "postureReminderEnabled": true, "theme": "ocean",
             "skipBreakEnabled": true, "snoozeDurationMinutes": 2})";
}

// Drops level and fields and keeps the texts in the order they were logged.
std::vector<std::string> messages(const CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events_for(kTarget)) out.push_back(e.message);
  return out;
}

// Each test starts with an English environment, a temporary folder of its own and an empty log.
// The two path helpers create nothing: a test that needs the data folder before the start has to
// make it itself.
class SettingsStoreTest : public ::testing::Test {
 protected:
  test::ScopedEnv env_ = test::english_system();
  test::TempDir dir_;
  CaptureSink logs_;
  fs::path data() const { return dir_.path() / "data" / "app.tovrane.tovrane"; }
  fs::path file() const { return data() / "settings.json"; }
};

// Starting on an empty folder must yield a working store, a complete file on disk and a log that
// tells both steps in order.
TEST_F(SettingsStoreTest, FirstStartCreatesTheDirectoryAndAFileOfDefaults) {
  SettingsManager store = init_settings_manager(data());
  EXPECT_TRUE(store.persistence_enabled());
  EXPECT_EQ(store.settings_path(), file());
  EXPECT_EQ(current_settings(store), default_app_settings());
  EXPECT_EQ(test::read_file(file()), write_settings_pretty(default_app_settings()));
  // The listing also proves that no temporary file is left beside the settings.
  EXPECT_EQ(test::directory_entries(data()), std::vector<std::string>{"settings.json"});

  const auto events = logs_.events_for(kTarget);
  std::vector<std::pair<Level, std::string>> seen;
  for (const auto& e : events) {
    // Only these two messages are kept, so the store may log other things in between without
    // breaking the check of order and level.
    if (e.message == "Ensured settings directory exists" || e.message == "Created default settings file with defaults") {
      seen.emplace_back(e.level, e.message);
    }
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(Level::Debug, std::string("Ensured settings directory exists")));
  EXPECT_EQ(seen[1], std::make_pair(Level::Info, std::string("Created default settings file with defaults")));
  // The directory message must be the very first event, as it is the one with the "dir" field.
  // front() is valid here because two events were asserted above.
  EXPECT_EQ(events.front().field("dir"), data().string());
}

TEST_F(SettingsStoreTest, SavedFileIsPrettyWithoutTrailingNewline) {
  init_settings_manager(data());
  const std::string text = test::read_file(file());
  // 29 is the length of the expected text: brace and newline 2, indent 2, quoted key 21, colon and
  // space 2, number 2.
  EXPECT_EQ(text.substr(0, 29), "{\n  \"workDurationMinutes\": 25");
  EXPECT_EQ(text.back(), '}');
  // Starting the search at the newline fixes the exact indent, two spaces for the key and four for
  // its first member.
  EXPECT_NE(text.find("\n  \"workingHours\": {\n    \"enabled\": false,"), std::string::npos);
  EXPECT_NE(text.find("\n  \"updateReminderLatestSeenVersion\": null\n}"), std::string::npos);
}

// A missing onboarding key marks the user as onboarded, and the file is rewritten during the load.
// The second start then finds the key and has nothing to do.
TEST_F(SettingsStoreTest, LegacyFileIsMarkedOnboardedOnceAndKeepsItsValues) {
  fs::create_directories(data());
  test::write_file(file(), legacy_file());

  SettingsManager first = init_settings_manager(data());
  ASSERT_TRUE(first.persistence_enabled());
  const AppSettings loaded = current_settings(first);
  EXPECT_TRUE(loaded.onboarding_completed);
  EXPECT_EQ(loaded.work_duration_minutes, 40u);
  EXPECT_EQ(loaded.theme, "ocean");
  // Equality with the full pretty form shows that the keys the old file lacked were filled in on
  // disk, not just in memory.
  EXPECT_EQ(test::read_file(file()), write_settings_pretty(loaded));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "Marked onboarding as completed for legacy user (field was missing)"));

  // Cleared so that the count of save messages below covers the second start alone.
  logs_.clear();
  const std::string rewritten = test::read_file(file());
  SettingsManager second = init_settings_manager(data());
  EXPECT_TRUE(current_settings(second).onboarding_completed);
  EXPECT_EQ(test::read_file(file()), rewritten);
  const auto seen = messages(logs_);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Persisting settings to disk"), 0);
}

// What stops the migration is that the key is there, not what it holds. The snake_case spelling
// stops it too, but its value is not read: with "onboarding_completed": true the record still says
// false.
TEST_F(SettingsStoreTest, OnboardingKeyPresenceDecidesTheMigration) {
  struct Case {
    const char* member;
    bool expected;
  };
  for (const Case& c : {Case{R"("onboardingCompleted": false)", false}, Case{R"("onboardingCompleted": true)", true},
                        Case{R"("onboarding_completed": null)", false}, Case{R"("onboarding_completed": true)", false}}) {
    SCOPED_TRACE(c.member);
    fs::create_directories(data());
    std::string text = legacy_file();
    // Lands just before the closing brace, giving for example ... "snoozeDurationMinutes": 2,
    // "onboardingCompleted": false}.
    text.insert(text.size() - 1, std::string(", ") + c.member);
    test::write_file(file(), text);
    logs_.clear();

    SettingsManager store = init_settings_manager(data());
    ASSERT_TRUE(store.persistence_enabled());
    EXPECT_EQ(current_settings(store).onboarding_completed, c.expected);
    // The file is not in the writer's layout, so even a rewrite with the same values would be
    // noticed.
    EXPECT_EQ(test::read_file(file()), text) << "nothing is written at load";
  }
  // The snake_case key is not kept: the next save writes only the record's own keys.
  SettingsManager store = init_settings_manager(data());
  // This store was loaded from the file of the last case, which still holds the snake_case key. An
  // empty refusal means that the save was accepted.
  AppSettings next = current_settings(store);
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  EXPECT_EQ(test::read_file(file()).find("onboarding_completed"), std::string::npos);
}

// An unknown key is no reason to refuse a file, but the record has no place for it, so it survives
// only until the record is next written.
TEST_F(SettingsStoreTest, UnknownKeysLoadAndAreDroppedAtTheNextSave) {
  fs::create_directories(data());
  std::string text = legacy_file();
  text.insert(text.size() - 1, R"(, "onboardingCompleted": true, "futureOption": {"x": [1, 2]})");
  test::write_file(file(), text);
  SettingsManager store = init_settings_manager(data());
  ASSERT_TRUE(store.persistence_enabled());
  AppSettings next = current_settings(store);
  next.sound_volume = 35;
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  // Comparing the whole text covers three things at once: futureOption is gone, the new volume is
  // in, and the missing keys have been added.
  EXPECT_EQ(test::read_file(file()), write_settings_pretty(next));
}

// Every way a file can be unusable ends alike: defaults in memory, one warning with the cause, and
// changes that take effect for this run without reaching the disk.
TEST_F(SettingsStoreTest, UnreadableFileRunsOnDefaultsAndIsNeverTouched) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause_prefix;
  };
  // The prefix tells the stage that failed: "settings JSON" for broken syntax, "settings" for
  // valid JSON that does not fit the record, and the UTF-8 message for bytes rejected as text. In
  // that last case 0xC3 announces a two-byte character, but 0x28 cannot be its second byte.
  const Case cases[] = {
      {"empty file", "", "Failed to parse settings JSON: "},
      {"syntax error", R"({"workDurationMinutes": 25,})", "Failed to parse settings JSON: "},
      {"byte-order mark", "\xEF\xBB\xBF" + legacy_file(), "Failed to parse settings JSON: "},
      {"trailing characters", legacy_file() + " x", "Failed to parse settings JSON: "},
      {"missing theme", R"({"workDurationMinutes": 25, "shortBreakMinutes": 5, "longBreakMinutes": 15,
        "breaksUntilLong": 4, "postureReminderMinutes": 10, "postureReminderEnabled": true,
        "skipBreakEnabled": true, "snoozeDurationMinutes": 2})", "Failed to parse settings: missing field `theme`"},
      {"null working hours", legacy_file().insert(1, R"("workingHours": null, )"), "Failed to parse settings: "},
      {"unknown enumeration name", legacy_file().insert(1, R"("breakMode": "wide", )"),
       "Failed to parse settings: unknown variant `wide`"},
      {"not UTF-8", legacy_file().insert(1, "\"x\": \"\xC3\x28\", "), "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data());
    test::write_file(file(), c.bytes);
    logs_.clear();

    SettingsManager store = init_settings_manager(data());
    EXPECT_FALSE(store.persistence_enabled());
    // Defaults throughout, even where most values could be read, as in the case that lacks only
    // the theme.
    EXPECT_EQ(current_settings(store), default_app_settings());
    const auto events = logs_.events_for(kTarget);
    auto warning = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == kFallbackWarning; });
    // Must stop the test on failure, because the iterator is dereferenced right after.
    ASSERT_NE(warning, events.end());
    EXPECT_EQ(warning->level, Level::Warn);
    EXPECT_EQ(warning->field("path"), file().string());
    // A warning without a cause gives an empty string here and fails the prefix check with a clear
    // message instead of dereferencing nothing.
    const std::string cause = warning->field("cause").value_or("").get<std::string>();
    // rfind with position 0 looks at the start of the string only, which makes it a "starts with"
    // test.
    EXPECT_EQ(cause.rfind(c.cause_prefix, 0), 0u) << cause;

    // However many changes the user makes during the run, the file stays as it was.
    AppSettings next = current_settings(store);
    next.work_duration_minutes = 50;
    // With persistence off, a save is no error: it is accepted and the new value is in force for
    // the rest of the run.
    EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
    EXPECT_EQ(current_settings(store).work_duration_minutes, 50u);
    // The update reminder writes the record by its own two functions, and these have to respect
    // the switched-off persistence as well.
    ASSERT_TRUE(record_update_availability(store, std::string("1.2.0")).ok());
    ASSERT_TRUE(stamp_update_reminder_prompted(store).ok());
    EXPECT_EQ(test::read_file(file()), c.bytes);
    EXPECT_EQ(test::directory_entries(data()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "Skipping settings persistence: on-disk settings are unreadable"));
    // The log must not claim a save that did not take place.
    EXPECT_FALSE(logs_.contains(Level::Info, kTarget, "Settings updated and persisted to disk"));
  }
}

TEST_F(SettingsStoreTest, ADirectoryInPlaceOfTheFileIsUnreadable) {
  // Creates a folder that is itself called settings.json, so the path exists but cannot be read as
  // a file.
  fs::create_directories(file());
  SettingsManager store = init_settings_manager(data());
  EXPECT_FALSE(store.persistence_enabled());
  EXPECT_TRUE(fs::is_directory(file()));
}

// Fault mended: a FIFO in the file's place used to hang the start for good, and a link to a
// device that never ends made the read grow without bound. Each is now an unreadable file:
// defaults in memory, a warning, and the file left exactly as it is.
TEST_F(SettingsStoreTest, SpecialOrHugeFileRunsOnDefaultsWithoutBlocking) {
  // make puts the odd entry in place, cause is the full text expected in the warning, and type is
  // what must still be found there at the end.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string cause;
    fs::file_type type;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file",
       fs::file_type::fifo},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file",
       fs::file_type::symlink},
      {"far too large", [](const fs::path& p) {
         // Growing an empty file to 64u << 20 = 67108864 bytes gives a huge file that reads as
         // zeros, without the test having to write them.
         test::write_file(p, "");
         fs::resize_file(p, 64u << 20);
       }, std::strerror(EFBIG), fs::file_type::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry of the previous case has to go first, since mkfifo and create_symlink fail on a
    // name that exists. remove_all deletes a link itself and does not follow it.
    fs::remove_all(data());
    fs::create_directories(data());
    c.make(file());
    logs_.clear();
    ::alarm(30);  // a read that blocks ends the test program instead of hanging it
    SettingsManager store = init_settings_manager(data());
    ::alarm(0);

    EXPECT_FALSE(store.persistence_enabled());
    EXPECT_EQ(current_settings(store), default_app_settings());
    const auto events = logs_.events_for(kTarget);
    auto warning = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == kFallbackWarning; });
    ASSERT_NE(warning, events.end());
    EXPECT_EQ(warning->field("cause"), c.cause);
    AppSettings next = current_settings(store);
    next.theme = "space";
    // A save must not replace the odd entry either; the type is checked only after this.
    EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
    // symlink_status looks at the entry itself. status would follow the link and report the device
    // behind it.
    EXPECT_EQ(fs::symlink_status(file()).type(), c.type);
    EXPECT_EQ(test::directory_entries(data()), std::vector<std::string>{"settings.json"});
  }
}

// Fault mended: only "not found" counts as a missing file. A file whose metadata cannot be
// read for another reason (here a link that loops) used to be taken as absent, and a file of
// defaults was written in its place.
TEST_F(SettingsStoreTest, MetadataErrorOtherThanNotFoundLeadsToTheFallback) {
  fs::create_directories(data());
  // Resolving this link never ends, so the system answers ELOOP: an error, but not the one that
  // means the file is missing.
  fs::create_symlink("settings.json", file());  // settings.json -> itself
  SettingsManager store = init_settings_manager(data());
  EXPECT_FALSE(store.persistence_enabled());
  EXPECT_EQ(current_settings(store), default_app_settings());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  // The link still holds its original text, so it was not removed and made anew with another
  // target.
  EXPECT_EQ(fs::read_symlink(file()), "settings.json");

  const auto events = logs_.events_for(kTarget);
  auto warning = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.message == kFallbackWarning; });
  ASSERT_NE(warning, events.end());
  EXPECT_EQ(warning->field("cause"), std::string(std::strerror(ELOOP)));
  // The first-start branch must not have run, as it would have put defaults in place of the link.
  EXPECT_FALSE(logs_.contains(Level::Info, kTarget, "Created default settings file with defaults"));
}

TEST_F(SettingsStoreTest, DirectoryThatCannotBeCreatedLeadsToTheFallback) {
  // A regular file takes the name of the parent folder, so the data folder below it cannot be
  // made.
  test::write_file(dir_.path() / "data", "a file where the data folder should be");
  SettingsManager store = init_settings_manager(data());
  EXPECT_FALSE(store.persistence_enabled());
  // The store still reports where the file would belong, although nothing can be stored there.
  EXPECT_EQ(store.settings_path(), file());
  EXPECT_EQ(test::read_file(dir_.path() / "data"), "a file where the data folder should be");
}

// Fault mended: the file used to be truncated and rewritten in place, so a write that failed
// halfway (a crash, a full disk) left a file that every later start found unreadable.
// The bytes now go to a temporary sibling that replaces the file only once complete.
std::ptrdiff_t fail_after_half(int fd, const void* data, std::size_t size) {
  // Has the contract of write(2): a byte count, or -1 with errno set. More than 16 bytes fail
  // halfway, so for 3000 bytes 1500 are written and the call then fails; smaller pieces go through
  // unchanged.
  if (size > 16) {
    (void)::write(fd, data, size / 2);  // part of the content reaches the disk...
    // Set after the real write, because that call may change errno itself.
    errno = EIO;                        // ...then the device gives up
    return -1;
  }
  return ::write(fd, data, size);
}

// A save that breaks off must leave both sides as they were: the old record in force and the old
// bytes on disk, without a half-written sibling.
TEST_F(SettingsStoreTest, AFailedWriteLeavesThePreviousFileIntact) {
  SettingsManager store = init_settings_manager(data());
  AppSettings before = current_settings(store);
  const std::string on_disk = test::read_file(file());

  AppSettings next = before;
  next.theme = "space";
  // The replacement stays active until it is reset two lines below. No ASSERT may stand in
  // between, since an early return would leave later tests with failing writes.
  testing::set_persist_write_function(&fail_after_half);
  const runtime::Status saved = validate_and_store_settings(store, next);
  testing::set_persist_write_function(nullptr);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::strerror(EIO));
  // Shows the order inside a save: the new record takes effect only once it is on disk.
  EXPECT_EQ(current_settings(store), before) << "a change that could not be saved came into force";
  EXPECT_EQ(test::read_file(file()), on_disk);
  EXPECT_EQ(test::directory_entries(data()), std::vector<std::string>{"settings.json"});

  // The next start still reads the previous file.
  SettingsManager again = init_settings_manager(data());
  EXPECT_TRUE(again.persistence_enabled());
  EXPECT_EQ(current_settings(again).theme, "forest");

  // And the next successful save writes the whole record.
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  EXPECT_EQ(test::read_file(file()), write_settings_pretty(next));
}

// What a page can put in a record never makes a file the next start cannot read: the largest
// record the bounds let through loads again, and anything beyond them is refused before it
// reaches the file.
TEST_F(SettingsStoreTest, WhatAPageCanStoreAlwaysLoadsAgain) {
  // First stores a record with every text and list at its limit and loads it again, then goes
  // beyond each kind of limit and expects a refusal that changes nothing.
  SettingsManager store = init_settings_manager(data());
  AppSettings onboarded = current_settings(store);
  onboarded.onboarding_completed = true;
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, onboarded)), std::nullopt);

  // Every bounded text at its bound, made of a character JSON writes as six bytes ("\u0001").
  const std::string longest(kMaxSettingsTextBytes, '\x01');
  AppSettings largest = onboarded;
  for (std::string* text : {&largest.theme, &largest.locale, &largest.sound_break_start, &largest.sound_break_end,
                            &largest.sound_posture, &largest.sound_prebreak, &largest.sound_clock_out}) {
    *text = longest;
  }
  // An optional text counts by the same limit as a plain one; the path on the next line has a
  // larger limit of its own.
  largest.shortcut_no_interruptions = longest;
  largest.custom_background_path = std::string(kMaxSettingsPathBytes, '\x01');
  largest.excluded_microphones.assign(kMaxSettingsListEntries, longest);
  largest.excluded_cameras.assign(kMaxSettingsListEntries, longest);
  // These are no clock times at all. They are accepted because the working hours are off in the
  // default record, where length is still limited but the form of a time is not checked.
  largest.working_hours.simple.time_range = {longest, longest};
  // Repeated days are allowed, so the list can be filled to its limit with a single one.
  largest.working_hours.simple.active_days.assign(kMaxSettingsListEntries, DayOfWeek::Monday);
  largest.working_hours.advanced.sunday = TimeRange{longest, longest};
  largest.guided_break_categories.assign(kMaxSettingsListEntries, GuidedBreakCategory::Movement);
  largest.wellness_nudge_categories.assign(kMaxSettingsListEntries, WellnessNudgeCategory::Hydration);
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, largest)), std::nullopt);
  // The two device lists weigh most: 256 entries of 1024 bytes, each byte written as six, make
  // 1572864 bytes per list, about 3 MiB for both. Staying under a quarter of the read limit leaves
  // room for further fields; raising a bound needs this sum done again.
  EXPECT_LT(fs::file_size(file()), files::kMaxReadBytes / 4);
  {
    SettingsManager again = init_settings_manager(data());
    EXPECT_TRUE(again.persistence_enabled());
    EXPECT_EQ(current_settings(again), largest);
  }
  // Puts the small record back, so that each refusal below is measured against a known state in
  // memory and on disk.
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, onboarded)), std::nullopt);

  struct Case {
    const char* what;
    std::function<void(AppSettings&)> change;
    std::string message;
  };
  const std::string too_long(kMaxSettingsTextBytes + 1, 'x');
  // Each case breaks a single limit, save the last. 70000 names of 256 bytes are 17920000 bytes,
  // yet each name is short enough, so the entry count refuses them. In the camera case the first
  // name is fine and the second too long, so checking the first entry alone would not do.
  const Case cases[] = {
      {"17 MB of excluded microphones",
       [](AppSettings& s) { s.excluded_microphones.assign(70'000, std::string(256, 'm')); },
       "excludedMicrophones must have at most 256 entries"},
      {"one more excluded camera", [](AppSettings& s) { s.excluded_cameras.assign(kMaxSettingsListEntries + 1, "c"); },
       "excludedCameras must have at most 256 entries"},
      {"one long camera name", [&](AppSettings& s) { s.excluded_cameras = {"c", too_long}; },
       "excludedCameras must be at most 1024 bytes long"},
      {"a 5 MB locale", [](AppSettings& s) { s.locale = std::string(5'000'000, 'e'); },
       "locale must be at most 1024 bytes long"},
      {"a long theme", [&](AppSettings& s) { s.theme = too_long; }, "theme must be at most 1024 bytes long"},
      {"a long sound", [&](AppSettings& s) { s.sound_clock_out = too_long; },
       "soundClockOut must be at most 1024 bytes long"},
      {"a long shortcut", [&](AppSettings& s) { s.shortcut_no_interruptions = too_long; },
       "shortcutNoInterruptions must be at most 1024 bytes long"},
      {"a long background path", [](AppSettings& s) { s.custom_background_path = std::string(kMaxSettingsPathBytes + 1, '/'); },
       "customBackgroundPath must be at most 4096 bytes long"},
      {"a long time in hours that are off",
       [&](AppSettings& s) {
         // Switched-off hours are stored all the same, so their texts have to obey the length
         // limit too.
         s.working_hours.enabled = false;
         s.working_hours.simple.time_range.end = too_long;
       },
       "workingHours.simple.timeRange.end must be at most 1024 bytes long"},
      {"a long time on a day of the advanced form",
       [&](AppSettings& s) { s.working_hours.advanced.friday = TimeRange{"09:00", too_long}; },
       "workingHours.advanced.friday.end must be at most 1024 bytes long"},
      {"too many days", [](AppSettings& s) { s.working_hours.simple.active_days.assign(kMaxSettingsListEntries + 1, DayOfWeek::Friday); },
       "workingHours.simple.activeDays must have at most 256 entries"},
      {"too many categories",
       [](AppSettings& s) { s.wellness_nudge_categories.assign(1'000'000, WellnessNudgeCategory::Vision); },
       "wellnessNudgeCategories must have at most 256 entries"},
      {"a bound before every other rule",
       [&](AppSettings& s) {
         // Two rules are broken at once, and the message must be the one about length: the size
         // limits are checked before the rules on values.
         s.work_duration_minutes = 0;
         s.theme = too_long;
       },
       "theme must be at most 1024 bytes long"},
  };
  // Read once before the loop, as no case may change the file.
  const std::string on_disk = test::read_file(file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time, so the change of one case cannot cause the refusal of the next.
    AppSettings next = onboarded;
    c.change(next);
    EXPECT_EQ(test::refusal(validate_and_store_settings(store, next)), c.message);
    EXPECT_EQ(current_settings(store), onboarded);
    EXPECT_EQ(test::read_file(file()), on_disk);
  }
  SettingsManager again = init_settings_manager(data());
  EXPECT_TRUE(again.persistence_enabled());
  EXPECT_TRUE(current_settings(again).onboarding_completed);
}

// The migration reads the old file well but cannot write it back. The store then treats the start
// like one with an unreadable file instead of running on values it could not save.
TEST_F(SettingsStoreTest, LegacyMigrationThatCannotBeSavedFallsBackWithoutTouchingTheFile) {
  fs::create_directories(data());
  test::write_file(file(), legacy_file());
  // Set before the store is created, because the migration writes during the load.
  testing::set_persist_write_function(&fail_after_half);
  SettingsManager store = init_settings_manager(data());
  testing::set_persist_write_function(nullptr);

  EXPECT_FALSE(store.persistence_enabled());
  EXPECT_EQ(current_settings(store), default_app_settings()) << "defaults, not the file's values";
  // The file still has no onboarding key, so a later start finds it just as this one did.
  EXPECT_EQ(test::read_file(file()), legacy_file());
  EXPECT_EQ(test::directory_entries(data()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStoreTest, SaveErrorIsTheSystemsTextAndTheRecordInForceStays) {
  SettingsManager store = init_settings_manager(data());
  // Taking the folder away after the load makes the save fail for want of a directory. The save
  // does not create it again; only the start does.
  fs::remove_all(data());
  const AppSettings before = current_settings(store);
  AppSettings next = before;
  next.sound_volume = 10;
  const runtime::Status saved = validate_and_store_settings(store, next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::strerror(ENOENT));
  EXPECT_EQ(current_settings(store), before);
}

// A disk that is really full, and a folder that is really read-only: every writer of the record
// answers the error and leaves in force what the next start reads back.
TEST_F(SettingsStoreTest, OnAFullOrReadOnlyDiskMemoryAndDiskStayAlike) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& disk)> spoil;
    int error;
  };
  // The first case writes blocks of 4096 bytes until one fails. The cap of 1024 blocks (4 MiB)
  // lies far above the disk's 256 KiB and only keeps the loop finite. The second remounts the same
  // disk read-only, and for a remount source and type may be null.
  const Case cases[] = {
      {"full",
       [](const fs::path& disk) {
         std::ofstream filler(disk / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         // Flushed after each block, since the stream buffers its output and would otherwise
         // notice the full disk late.
         for (int i = 0; i < 1024 && filler.write(block.data(), block.size()) && filler.flush(); ++i) {
         }
       },
       ENOSPC},
      {"read-only", [](const fs::path& disk) { ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); }, EROFS},
  };
  using Writer = std::function<runtime::Status(SettingsManager&, const AppSettings&)>;
  const runtime::testing::FakeWallClock clock;
  const auto& calendar = *runtime::system_local_calendar();
  // Brings the three ways of writing the record to one signature. The two reminder functions
  // return a result that carries a value, so their wrappers keep only success or the error text
  // and ignore the record passed in.
  const std::pair<const char*, Writer> writers[] = {
      {"a settings save", [](SettingsManager& store, const AppSettings& next) { return validate_and_store_settings(store, next); }},
      {"an update found", [&](SettingsManager& store, const AppSettings&) -> runtime::Status {
         auto r = record_update_availability(store, std::string("9.9.9"), clock, calendar);
         return r ? runtime::success() : runtime::failure(r.error());
       }},
      {"a reminder shown", [&](SettingsManager& store, const AppSettings&) -> runtime::Status {
         auto r = stamp_update_reminder_prompted(store, clock, calendar);
         return r ? runtime::success() : runtime::failure(r.error());
       }},
  };
  for (const Case& c : cases) {
    for (const auto& [writer_name, write] : writers) {
      SCOPED_TRACE(std::string(c.what) + ", " + writer_name);
      // A new disk for each pair, because the case before has filled its disk or made it
      // read-only.
      tovrane::testing::TinyDisk disk(256 * 1024);
      // Leaves the whole test as skipped, not failed, where the user may not mount.
      if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
      SettingsManager store = init_settings_manager(disk.path());
      ASSERT_TRUE(store.persistence_enabled());
      const AppSettings before = current_settings(store);
      // Spoiled only after the start, so a good settings file is already on the disk when the
      // write fails.
      c.spoil(disk.path());
      AppSettings next = before;
      next.theme = "space";
      const runtime::Status saved = write(store, next);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), std::strerror(c.error));
      EXPECT_EQ(current_settings(store), before);
      // This start works on the spoiled disk because the file is complete and has its onboarding
      // key, so there is nothing to write.
      SettingsManager again = init_settings_manager(disk.path());
      EXPECT_EQ(current_settings(again), before) << "the next start reads something else";
    }
  }
}

TEST_F(SettingsStoreTest, SavingKeepsTheFilesPermissionsAndLinks) {
  // Run only to have a file whose mode can be changed; the store used for the save is opened after
  // the chmod.
  init_settings_manager(data());
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  SettingsManager store = init_settings_manager(data());
  AppSettings next = current_settings(store);
  next.theme = "rainy";
  ASSERT_EQ(test::refusal(validate_and_store_settings(store, next)), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. As a save puts a new file in
  // place of the old one, the mode has to be carried over, or the new file would have one of its
  // own.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A settings file kept elsewhere behind a link stays a link; its target gets the content.
  const fs::path elsewhere = dir_.path() / "dotfiles";
  fs::create_directories(elsewhere);
  // Moves the real file away and leaves a link under the old name, so the start and the save both
  // have to go through it.
  fs::rename(file(), elsewhere / "settings.json");
  fs::create_symlink(elsewhere / "settings.json", file());
  SettingsManager linked = init_settings_manager(data());
  ASSERT_TRUE(linked.persistence_enabled());
  next.theme = "desert";
  ASSERT_EQ(test::refusal(validate_and_store_settings(linked, next)), std::nullopt);
  // Replacing the path as given would have put a plain file where the link was, and the target
  // would have kept the old content.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(test::read_file(elsewhere / "settings.json"), write_settings_pretty(next));
  EXPECT_EQ(test::directory_entries(elsewhere), std::vector<std::string>{"settings.json"});
}

// 1e39 is above the largest float, about 3.4e38, and would become infinity if simply narrowed. The
// writer turns infinity into null, so what matters is that the file can be read again after a save
// that never touched this field.
TEST_F(SettingsStoreTest, AnInfiniteDailyLimitNeverReachesTheFile) {
  fs::create_directories(data());
  std::string text = legacy_file();
  text.insert(text.size() - 1, R"(, "onboardingCompleted": true, "dailyWorkLimitEnabled": false, "dailyWorkLimitHours": 1e39)");
  test::write_file(file(), text);
  SettingsManager store = init_settings_manager(data());
  ASSERT_TRUE(store.persistence_enabled());
  // Any save will do; this one writes the whole record, the loaded limit included.
  ASSERT_TRUE(record_update_availability(store, std::string("2.0.0")).ok());

  // What was saved reads back on the next start.
  SettingsManager again = init_settings_manager(data());
  EXPECT_TRUE(again.persistence_enabled());
  EXPECT_EQ(current_settings(again).update_reminder_latest_seen_version, "2.0.0");
  // Lies below the largest float, so that value passes, while a fall back to the default of 8
  // hours would fail.
  EXPECT_GT(current_settings(again).daily_work_limit_hours, 1e38f);
}

TEST(GuardedSettingsStore, ReadersTakeTheOuterLockThenTheStoresOwn) {
  // Built directly from a path and a record, without init_settings_manager, so the path need not
  // exist.
  GuardedSettingsStore guarded(SettingsManager("/nonexistent/settings.json", AppSettings{}, false));
  {
    // The block ends the guard's life before the read below, which goes through the guarded store
    // and takes the lock itself. Reading, changing and replacing under one guard keeps another
    // writer from slipping in between.
    auto guard = guarded.lock();
    AppSettings next = current_settings(guard.store());
    next.theme = "beach";
    guard->replace(next);
  }
  EXPECT_EQ(current_settings(guarded).theme, "beach");
}

}  // namespace
}  // namespace tovrane::settings
