// The platform answers, meeting detection and capture devices, the update reminder's stamp,
// the start-up task, the day's progress, and the custom break backgrounds with their checks.
#include "surfaces/break_windows_services.h"
#include "commands/background_commands.h"
#include "commands/command_fixture.h"
#include "runtime/base64.h"
#include "settings/settings_update_reminder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace tovrane::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Calls commands by name through the fixture's `call` and compares what they answer, as parsed
// values or, where the wording and key order matter, as exact text. The first fixture's tests
// arrange shared state (fake capture devices, the desktop string, the idle monitor, settings,
// statistics) before each call, and some also check what the call left in the stored record. The
// background tests work on real files: pictures are written under the fixture's home, imported
// into the backgrounds folder, and read back as data URLs. The refusal tables there pair each path
// with the text the page gets.
class PlatformCommandsTest : public testing::CommandFixture {
 protected:
  // A statistics store of its own with `worked` seconds worked today.
  void make_fresh_statistics(std::uint64_t worked) {
    // The counter moves on with every call, so a store never loads what an earlier one in the same
    // test left behind: the first uses statistics-1, the next statistics-2.
    const fs::path dir = home_.root() / ("statistics-" + std::to_string(++stores_));
    fs::create_directories(dir);
    state_->statistics = statistics::load_statistics(dir, tovrane::testing::program_statistics_context()).value();
    if (worked == 0) return;
    // The session is started before the seconds are added, so they count towards a session. With 0
    // seconds the early return above leaves the store exactly as loaded, without a session.
    state_->statistics->start_work_session();
    state_->statistics->add_active_session_seconds(worked);
  }
  int stores_ = 0;
};

TEST_F(PlatformCommandsTest, PlatformFlagsTellTheTruthAboutThisSystem) {
  struct Case {
    std::optional<std::string> desktop;
    bool gnome;
  };
  // The desktop string is a colon-separated list in which one whole entry must equal GNOME in any
  // letter case. `GNOME-Classic:GNOME` passes through its second entry, while `GNOMEish` and
  // `Unity:X-GNOME` show that a mere part of an entry does not count. An unset and an empty string
  // both answer false.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},          {"GNOME", true},  {"ubuntu:GNOME", true},
      {"gnome", true},       {"GNOME-Classic:GNOME", true},          {"KDE", false},
      {"XFCE", false},       {"GNOMEish", false},  {"Unity:X-GNOME", false},
  };
  for (const Case& c : cases) {
    desktop_ = c.desktop;
    // Comparing the text and not a parsed value also pins the order of the keys. The stray
    // argument must be ignored, not refused.
    EXPECT_EQ(call("get_platform_flags", {{"ignored", 1}}).text,
              R"({"isGnome":)" + std::string(c.gnome ? "true" : "false") +
                  R"(,"isLinux":true,"isMacos":false,"isWindows":false,"isWindowsStore":false,"isMacAppStore":false})")
        << c.desktop.value_or("(unset)");
  }
}

TEST_F(PlatformCommandsTest, TheStartUpTaskOfAPackagedInstallIsRefusedHere) {
  for (bool enabled : {true, false}) {
    // Switching off is refused with the same text as switching on; it does not count as a harmless
    // success.
    EXPECT_EQ(call("set_windows_startup_task_enabled", {{"enabled", enabled}}).value,
              "Startup task is only available for packaged Windows builds");
  }
  // A missing argument is refused while the arguments are being read, so its text differs from the
  // refusal of the command itself.
  EXPECT_EQ(call("set_windows_startup_task_enabled").value,
            "invalid args `enabled` for command `set_windows_startup_task_enabled`: command "
            "set_windows_startup_task_enabled missing required key enabled");
  // None of the refused calls may fall back to writing the ordinary autostart entry.
  EXPECT_FALSE(fs::exists(autostart_entry_));
}

TEST_F(PlatformCommandsTest, InMeetingOnlyWhileDetectionIsOn) {
  capture_->microphones = {{"mic-1", "Microphone", MediaDeviceType::Microphone}};
  capture_->in_use = true;
  // A microphone is in use and the detector has polled, yet the answer stays false because
  // detection has not been switched on.
  state_->meeting_detector->poll_meeting_state();
  EXPECT_EQ(call("is_in_meeting").value, false);

  MeetingDetectorConfig on;
  on.enabled = true;
  state_->meeting_detector->update_meeting_config(on);
  // The second poll is needed because the first one ran while detection was off.
  state_->meeting_detector->poll_meeting_state();
  EXPECT_EQ(call("is_in_meeting").value, true);
  on.enabled = false;
  state_->meeting_detector->update_meeting_config(on);
  // No poll comes between switching off and this call, so the new configuration alone must end a
  // meeting already found.
  EXPECT_EQ(call("is_in_meeting").value, false);
}

TEST_F(PlatformCommandsTest, IdleDetectionStatusNamesTheSourceOrSaysThereIsNone) {
  EXPECT_EQ(call("get_idle_detection_status").text, R"({"available":true,"source":"fake"})");
  // Without a monitor the command still succeeds, with a null source in place of an error.
  state_->idle_monitor = nullptr;
  EXPECT_EQ(call("get_idle_detection_status", {{"ignored", 1}}).text, R"({"available":false,"source":null})");
}

TEST_F(PlatformCommandsTest, CaptureDevicesAreListedForTheSettingsPage) {
  capture_->microphones = {{"alsa_input.usb", "USB Mic", MediaDeviceType::Microphone}};
  capture_->cameras = {{"/dev/video0", "Webcam", MediaDeviceType::Camera}};
  EXPECT_EQ(call("get_available_microphones", {{"x", 1}}).text,
            R"([{"id":"alsa_input.usb","name":"USB Mic","deviceType":"microphone"}])");
  EXPECT_EQ(call("get_available_cameras").text,
            R"([{"id":"/dev/video0","name":"Webcam","deviceType":"camera"}])");
  const json pair = call("refresh_meeting_devices").value;
  // The pair is microphones first, cameras second. The size is asserted first because the indexing
  // below would be invalid on a shorter answer.
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0][0]["deviceType"], "microphone");
  EXPECT_EQ(pair[1][0]["deviceType"], "camera");

  capture_->cameras.clear();
  // With no camera the second half is an empty array, not null, so the answer keeps its shape.
  EXPECT_EQ(call("refresh_meeting_devices").value[1], json::array());
  capture_->fail_microphones = "no sound server";
  EXPECT_EQ(call("get_available_microphones").value, "no sound server");
  // One failing list fails the whole refresh; the page gets the error text, not half a pair.
  EXPECT_EQ(call("refresh_meeting_devices").value, "no sound server");
}

TEST_F(PlatformCommandsTest, ConstantAnswersIgnoreTheirArguments) {
  const json diagnostics = call("get_meeting_detection_diagnostics", {{"anything", true}}).value;
  EXPECT_EQ(call("get_meeting_detection_diagnostics").value, diagnostics);
  EXPECT_EQ(call("request_meeting_detection_permissions", {{"x", 1}}).text,
            R"({"cameraGranted":true,"microphoneGranted":true})");
  const json id = call("get_analytics_id").value;
  // `regex_match` must cover the whole string, so this means exactly 64 lowercase hexadecimal
  // digits. The next line checks that a second call gives the same id.
  EXPECT_TRUE(std::regex_match(id.get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(call("get_analytics_id").value, id);
  const json metadata = call("get_analytics_metadata").value;
  EXPECT_EQ(metadata["os"], "linux");
  // This `json` type keeps its keys sorted, so the check says that no key sorts before
  // `app_version`; it says nothing about the order in the answer's text.
  EXPECT_EQ(metadata.begin().key(), "app_version");
}

TEST_F(PlatformCommandsTest, TheUpdateReminderIsStampedOnlyWithAnUpdater) {
  const Answer off = call("mark_update_reminder_prompted");
  EXPECT_EQ(off.text,
            R"({"enabled":false,"pendingSince":null,"lastPromptedAt":null,"latestSeenVersion":null,)"
            R"("daysSinceFirstDetection":0,"shouldPromptToday":false})");
  // The refusal to stamp is silent: the call answers a disabled reminder, and the stored record
  // must still have no prompt time.
  EXPECT_EQ(stored().update_reminder_last_prompted_at, std::nullopt);

  ShellServices with_updater = tovrane::testing::with_surface_environments();
  with_updater.updater = true;
  // The updater flag is part of the services handed to the handle, so a new handle is built and
  // then given the existing state, which the commands need.
  app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), with_updater);
  app_.set_state(state_);
  {
    // The inner block drops the guard before the command runs, because the command has to reach
    // the same settings to stamp them.
    auto guard = state_->settings->lock();
    guard.store().with_lock([](settings::AppSettings& s) {
      s.update_reminder_pending_since = "2020-01-01T00:00:00+00:00";
      s.update_reminder_latest_seen_version = "2.0.0";
    });
  }
  const Answer on = call("mark_update_reminder_prompted");
  ASSERT_TRUE(on.ok) << on.error();
  EXPECT_EQ(on.value["enabled"], true);
  // There is a pending update, but the call that stamps the prompt already answers that no further
  // prompt is due today. The repeated call at the end must say the same.
  EXPECT_EQ(on.value["shouldPromptToday"], false);
  EXPECT_TRUE(on.value["lastPromptedAt"].is_string());
  // The time in the answer must be the one written to the settings file, not a second reading of
  // the clock.
  EXPECT_EQ(file_json()["updateReminderLastPromptedAt"], on.value["lastPromptedAt"]);
  EXPECT_EQ(call("mark_update_reminder_prompted").value["shouldPromptToday"], false);
}

TEST_F(PlatformCommandsTest, TheDaysProgressAgainstTheDailyLimit) {
  struct Case {
    bool enabled;
    float hours;
    std::uint64_t worked;
    // These three are `json` and not numbers because a switched-off limit answers null for each of
    // them.
    json limit;
    json remaining;
    json percentage;
  };
  // Eight hours are 28800 seconds, so 7200 worked leave 21600 and make 25 percent. With 30000
  // worked the remainder stops at 0 and the percentage at 100. A limit of 0 hours answers 100
  // percent, where dividing by the limit would have no usable result.
  const std::vector<Case> cases = {
      {false, 8.0f, 9000, nullptr, nullptr, nullptr},
      {true, 8.0f, 7200, 28800, 21600, 25.0},
      {true, 8.0f, 30000, 28800, 0, 100.0},
      {true, 1.5f, 1, 5400, 5399, (1.0 / 5400.0) * 100.0},
      {true, 6.0f, 7200, 21600, 14400, (7200.0 / 21600.0) * 100.0},
      {true, 0.0f, 0, 0, 0, 100.0},
      {true, 8.0f, 0, 28800, 28800, 0.0},
  };
  for (const Case& c : cases) {
    // Worked seconds add up within a store, so every case needs a new one; otherwise the 7200 of
    // the second case would count towards the third.
    make_fresh_statistics(c.worked);
    {
      auto guard = state_->settings->lock();
      guard.store().with_lock([&](settings::AppSettings& s) {
        s.daily_work_limit_enabled = c.enabled;
        s.daily_work_limit_hours = c.hours;
      });
    }
    const json p = call("get_daily_work_progress").value;
    EXPECT_EQ(p["workedSeconds"], c.worked);
    EXPECT_EQ(p["limitSeconds"], c.limit) << c.hours;
    EXPECT_EQ(p["remainingSeconds"], c.remaining) << c.hours;
    // Null is handled apart because `get<double>` throws on a null value.
    if (c.percentage.is_null()) {
      EXPECT_TRUE(p["progressPercentage"].is_null());
    } else {
      // The comparison is exact, so the table writes the fractions in the form ratio first, then
      // times 100; another order of operations could round differently in the last digit.
      EXPECT_EQ(p["progressPercentage"].get<double>(), c.percentage.get<double>()) << c.hours << " " << c.worked;
    }
    EXPECT_EQ(p["limitEnabled"], c.enabled);
    // The hours are stored as a float and widened for the answer. The values in the table, such as
    // 1.5, are exact in binary, so widening does not alter them.
    EXPECT_EQ(p["limitHours"].get<double>(), static_cast<double>(c.hours));
  }
}

TEST_F(PlatformCommandsTest, AnEmptyHistoryGivesAnEmptySummary) {
  const json s = call("get_gamification_summary").value;
  EXPECT_EQ(s["currentBreakStreak"], 0);
  // With no breaks on record the rate is a plain 0, not null.
  EXPECT_EQ(s["todayCompletionRate"], 0);
  EXPECT_EQ(s["unlockedAchievementIds"], json::array());
  // No milestone: null, or left out (the pages read a missing one as null).
  EXPECT_TRUE(s.value("milestoneReached", json(nullptr)).is_null()) << s.dump();
}

// ---------------------------------------------------------------------------------------------
// Custom break backgrounds

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "not really pixels";
// Just the opening bytes are those of a real JPEG; the import tests accept it, so the picture
// itself is not decoded.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
// The length is given because the text holds NUL bytes, at which a plain C string would end. The
// 16 bytes are four each for RIFF, the size, WEBP and the chunk name.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

// Adds file helpers to the command fixture. `backgrounds()` only names the folder and does not
// create it, which matters to the test that asks for a data URL before the folder exists.
class BackgroundsTest : public testing::CommandFixture {
 protected:
  fs::path pictures() {
    fs::path dir = home_.root() / "Pictures";
    fs::create_directories(dir);
    return dir;
  }
  // Creates missing parent folders, so writing below `backgrounds()` also brings that folder into
  // being. It returns the path so that a call can write a file and pass it on in one expression.
  fs::path write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are there for the command to read.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path backgrounds() { return home_.data_dir() / "backgrounds"; }
  // A file that cannot be opened reads as an empty string, so a missing copy fails a comparison
  // with expected bytes and does not throw.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(BackgroundMediaType, FromTheExtensionInAnyCase) {
  // An empty or unlisted extension such as `bmp` falls back to `image/jpeg`. That matches the
  // import, which names a copy without an extension `custom.jpg`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"png", "image/png"}, {"PNG", "image/png"},   {"Gif", "image/gif"},   {"webp", "image/webp"},
      {"jpeg", "image/jpeg"}, {"JPG", "image/jpeg"}, {"", "image/jpeg"},     {"bmp", "image/jpeg"},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(background_media_type(ext), type) << ext;
}

TEST_F(BackgroundsTest, APictureIsCopiedIntoTheBackgroundsFolderUnderItsOwnExtension) {
  const Answer a = call("import_custom_background", {{"sourcePath", write(pictures() / "Beach.PNG", kPng).string()}});
  ASSERT_TRUE(a.ok) << a.error();
  // The picture's own name is dropped but its extension is kept letter for letter, so `Beach.PNG`
  // becomes `custom.PNG`.
  EXPECT_EQ(a.value, (backgrounds() / "custom.PNG").string());
  EXPECT_EQ(read(backgrounds() / "custom.PNG"), kPng);

  // The last argument is the label of the calling page: an overlay must be able to load the
  // picture, not just the settings window.
  const Answer url = call("get_custom_background_data_url", {{"sourcePath", a.value}}, "overlay-0");
  ASSERT_TRUE(url.ok) << url.error();
  EXPECT_EQ(url.value, "data:image/png;base64," + base64::encode(kPng));

  // Without an extension the copy is a JPEG by name.
  const Answer bare = call("import_custom_background", {{"sourcePath", write(pictures() / "photo", kJpeg).string()}});
  EXPECT_EQ(bare.value, (backgrounds() / "custom.jpg").string());
  // `rfind` with position 0 can match only at the start, so a result of 0 means that the URL
  // begins with this prefix.
  EXPECT_EQ(call("get_custom_background_data_url", {{"sourcePath", bare.value}}).value.get<std::string>().rfind(
                "data:image/jpeg;base64,", 0),
            0u);

  // One file per extension; the same extension replaces the earlier copy, nothing else is left.
  ASSERT_TRUE(call("import_custom_background", {{"sourcePath", write(pictures() / "b.webp", kWebp).string()}}).ok);
  // The added "2" makes the bytes differ from the earlier `custom.jpg`, so the next check can tell
  // a replaced copy from one left alone.
  ASSERT_TRUE(call("import_custom_background", {{"sourcePath", write(pictures() / "c.jpg", kJpeg + "2").string()}}).ok);
  EXPECT_EQ(read(backgrounds() / "custom.jpg"), kJpeg + "2");
  std::set<std::string> names;
  // The folder is listed in full, so a temporary file left by an import would fail the comparison
  // below.
  for (const auto& e : fs::directory_iterator(backgrounds())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"custom.PNG", "custom.jpg", "custom.webp"}));
}

TEST_F(BackgroundsTest, OnlyARegularPictureOfModestSizeIsTakenIn) {
  const fs::path png = write(pictures() / "real.png", kPng);
  const fs::path fifo = pictures() / "pipe.png";
  // Opening a FIFO for reading normally blocks until something writes to it, so the import has to
  // find out the file's type without waiting on its contents.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = pictures() / "link.png";
  fs::create_symlink(png, link);
  const fs::path dangling = pictures() / "dangling.png";
  // The link leads nowhere, yet the expected refusal speaks of a link and not of a missing file:
  // the path itself is examined before anything it points to.
  fs::create_symlink(pictures() / "gone.png", dangling);
  const fs::path huge = pictures() / "huge.png";
  write(huge, kPng);
  // The file keeps its PNG beginning and is extended with zeros, so its size is the only reason
  // left to refuse it.
  fs::resize_file(huge, 100u * 1024 * 1024);
  const fs::path folder = pictures() / "folder.png";
  fs::create_directories(folder);

  struct Case {
    fs::path path;
    std::string refusal;
  };
  // Content and extension must both fit: `notes.png` has the right name but plain text inside, and
  // `page.html` holds PNG bytes under a wrong name. Both get the same text. `link.png` points to
  // an acceptable picture, so it is refused for being a link and for nothing else.
  const std::vector<Case> cases = {
      {pictures() / "missing.png", "Selected file does not exist"},
      {fifo, "Selected file is not a regular file"},
      {link, "Selected file is a symbolic link; choose the picture itself"},
      {dangling, "Selected file is a symbolic link; choose the picture itself"},
      {huge, "Selected file is larger than 20 MB"},
      {folder, "Selected file is a folder, not a picture"},
      {write(pictures() / "notes.png", "just text"), "Selected file is not a PNG, JPEG, GIF or WebP picture"},
      {write(pictures() / "page.html", kPng), "Selected file is not a PNG, JPEG, GIF or WebP picture"},
      {write(pictures() / "empty.png", ""), "Selected file is not a PNG, JPEG, GIF or WebP picture"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("import_custom_background", {{"sourcePath", c.path.string()}}).value, c.refusal);
  // A refusal must leave no copy behind, not even a partial one.
  EXPECT_FALSE(fs::exists(backgrounds() / "custom.png"));
  EXPECT_FALSE(fs::exists(backgrounds() / "custom.html"));
}

TEST_F(BackgroundsTest, TheDataUrlIsMadeOnlyFromFilesOfTheBackgroundsFolder) {
  const fs::path elsewhere = write(pictures() / "x.png", kPng);
  // Before any import the folder does not exist: the system's own words for that.
  EXPECT_EQ(call("get_custom_background_data_url", {{"sourcePath", elsewhere.string()}}).value,
            std::error_code(ENOENT, std::generic_category()).message());

  write(backgrounds() / "custom.png", kPng);
  write(backgrounds() / "x.jpeg", kJpeg);
  write(backgrounds() / "y.Gif", "GIF89a");
  write(backgrounds() / "empty.png", "");
  // The link lies in the folder but its target does not. The path is therefore judged by where it
  // ends up, not by how it is written.
  fs::create_symlink(elsewhere, backgrounds() / "escape.png");
  ASSERT_EQ(::mkfifo((backgrounds() / "pipe.png").c_str(), 0600), 0);
  // This folder's path begins with the same characters as the real one, so comparing plain text
  // prefixes would wrongly let it in.
  write(home_.data_dir() / "backgrounds-old" / "old.png", kPng);

  struct Case {
    fs::path path;
    std::string answer_prefix;
  };
  // The path through `..` is accepted because it resolves back into the folder. A missing file
  // inside the folder gets its own text, apart from the one for paths outside.
  const std::vector<Case> cases = {
      {backgrounds() / "custom.png", "data:image/png;base64,"},
      {backgrounds() / ".." / "backgrounds" / "." / "custom.png", "data:image/png;base64,"},
      {backgrounds() / "x.jpeg", "data:image/jpeg;base64,"},
      {backgrounds() / "y.Gif", "data:image/gif;base64,"},
      {backgrounds() / "empty.png", "data:image/png;base64,"},
      {elsewhere, "Custom background path is outside app data"},
      {backgrounds() / "escape.png", "Custom background path is outside app data"},
      {home_.data_dir() / "settings.json", "Custom background path is outside app data"},
      {home_.data_dir() / "backgrounds-old" / "old.png", "Custom background path is outside app data"},
      {backgrounds() / "missing.png", "Custom background file does not exist"},
      {backgrounds() / "pipe.png", "Custom background file is not a regular file"},
  };
  for (const Case& c : cases) {
    // `error()` is read for accepted cases too, so one table can hold data URL prefixes and
    // refusals alike.
    const std::string answer = call("get_custom_background_data_url", {{"sourcePath", c.path.string()}}).error();
    EXPECT_EQ(answer.substr(0, c.answer_prefix.size()), c.answer_prefix) << c.path;
  }
  // The table compares prefixes only, so the empty file is asked for again to show that nothing
  // follows the comma.
  EXPECT_EQ(call("get_custom_background_data_url", {{"sourcePath", (backgrounds() / "empty.png").string()}}).value,
            "data:image/png;base64,");
}

}  // namespace
}  // namespace tovrane::commands
