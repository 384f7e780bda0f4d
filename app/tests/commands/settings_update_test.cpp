// The settings writes as the settings window makes them: `update_settings` stores the whole
// record and brings every running service into line with it, `set_locale` stores the language
// and tells the tray and the pages. A fresh data directory, the real settings file.
#include "commands/command_fixture.h"
#include "context/break_experience.h"
#include "files/file_faults.h"
#include "files/held_disk.h"
#include "settings/settings_update_reminder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tovrane::commands {
namespace {

using nlohmann::json;

// Sends settings writes through the command table and follows their effects: the record in memory,
// the file on disk, the running services, the analytics and the events sent to pages. Most tests
// build a full record from the stored one, lay a few changes over it and call `update_settings`.
// Refused records and failed saves must leave all of these untouched. A save that succeeds reaches
// the services even when the nudge card or the tray cannot follow. Disk faults and a held disk are
// set up for a test's own calls, and a fake tray and recording nudges capture what the commands
// ask for.
class SettingsUpdateTest : public testing::CommandFixture {
 protected:
  // The stored record as the page has it, with `changes` laid over it.
  json page_record(const json& changes = json::object()) {
    json record = stored_json();
    // A change replaces the whole value under its key; lists and nested objects are not merged.
    for (const auto& [key, value] : changes.items()) record[key] = value;
    return record;
  }
  Answer update(const json& changes, std::optional<json> source = std::nullopt) {
    json args = {{"newSettings", page_record(changes)}};
    // An absent source and an explicit JSON null are different requests, which is why the
    // parameter is an optional around `json`.
    if (source) args["source"] = *source;
    return call("update_settings", args);
  }
};

// A save stuck on a slow disk waits off the runtime's one worker: the timer ticks on and the
// settings are read as usual meanwhile, and the page is answered once the write has ended.
TEST_F(SettingsUpdateTest, ASaveStuckOnTheDiskHoldsUpNeitherTheTimerNorReaders) {
  state_->scheduler->start_working(true);
  tovrane::testing::HeldDisk disk;
  auto answered = std::make_shared<std::promise<bool>>();
  shell::PageCall c;
  c.label = "settings";
  c.name = "update_settings";
  c.args.value = {{"newSettings", page_record({{"workDurationMinutes", 40}})}};
  // The responder holds a share of the promise, so answering stays valid even if the test has
  // already returned on a failed assertion.
  c.responder = std::make_shared<shell::Responder>([answered](bool ok, std::string) { answered->set_value(ok); });
  auto answer = answered->get_future();
  // The call is dispatched by hand because the test must carry on while the answer is still
  // outstanding.
  ASSERT_TRUE(invoke_dispatcher(table(), app_, std::move(c)));
  // Nothing below would prove anything before the write is really stuck, so the test waits for
  // that point first.
  ASSERT_TRUE(disk.wait_until_held());

  // On the worker, as the timer's loop and its listener do every second.
  auto ticked = std::make_shared<std::promise<std::uint32_t>>();
  auto tick = ticked->get_future();
  // The job needs the worker that a blocking save would occupy, so it can finish only if the save
  // is waiting elsewhere.
  executor_->post([this, ticked] {
    SchedulerLoop loop(state_->scheduler);
    loop.start();
    loop.tick();
    ticked->set_value(settings::current_settings(*state_->settings).work_duration_minutes);
  });
  const bool ran = tick.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // A failed ASSERT leaves the test at once, so the disk is released beforehand; otherwise the
  // save would still be held while the fixture is torn down.
  if (!ran) disk.release();
  ASSERT_TRUE(ran) << "the timer waited for the disk";
  // 25 is the work length from before the save. Readers must keep seeing it until the file holds
  // the new 40.
  EXPECT_EQ(tick.get(), 25u) << "a record came into force before its file was written";
  // A wait of zero milliseconds only looks whether the answer is there; a timeout means that the
  // page has not been answered yet.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the page heard before its write ended";

  disk.release();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(file_json()["workDurationMinutes"], 40);
  EXPECT_EQ(stored().work_duration_minutes, 40u);
}

TEST_F(SettingsUpdateTest, ANewWorkLengthIsStoredAndTheRunningSchedulerFollows) {
  state_->scheduler->start_working(true);
  const Answer a = update({{"workDurationMinutes", 40},
                           {"idlePauseAfterSeconds", 45},
                           {"idleResetAfterMinutes", 9},
                           {"meetingDetectionEnabled", true},
                           {"excludedCameras", {"cam-1", "cam-1", "cam-2"}},
                           {"miniPanelEnabled", true},
                           {"autostartEnabled", true}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());

  EXPECT_EQ(stored().work_duration_minutes, 40u);
  EXPECT_EQ(file_json()["workDurationMinutes"], 40);
  EXPECT_EQ(state_->scheduler->get_config().work_minutes, 40u);
  // The period already running is given the new length too, 40 minutes or 2400 seconds, not just
  // the next one.
  EXPECT_EQ(state_->scheduler->get_state().total_seconds, 40u * 60);
  EXPECT_EQ(state_->scheduler->wake_reset_threshold(), std::chrono::minutes(9));
  // The seconds before a pause and the minutes before a reset come straight from the changes
  // above, 45 and 9.
  EXPECT_EQ(state_->idle_monitor->config(), (IdleConfig{45, 9, true, true}));
  const MeetingDetectorConfig meeting = state_->meeting_detector->config();
  EXPECT_TRUE(meeting.enabled);
  // The camera sent twice is kept once, because the detector holds its exclusions as a set.
  EXPECT_EQ(meeting.excluded_cameras, (std::set<std::string>{"cam-1", "cam-2"}));
  EXPECT_TRUE(std::filesystem::exists(autostart_entry_));

  const auto steps = recorded();
  // The search accepts the step at any position, so this test does not fix the order of the
  // services.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "shortcuts CmdOrCtrl+Shift+P CmdOrCtrl+Shift+S"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "mini_panel on"), steps.end());
  const auto snapshot = analytic("settings_update");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["work_duration_minutes"], 40);
  EXPECT_EQ((*snapshot)["autostart_enabled"], true);
  // Nothing of the nudges changed, so nothing of them is reported.
  EXPECT_FALSE(analytic("wellness_nudges_settings_updated"));
  // The pages hear of the stored record at once, as get_settings would answer it.
  EXPECT_EQ(emitted_names(), std::vector<std::string>{"settings-changed"});
  const auto announced = emitted_payload("settings-changed");
  ASSERT_TRUE(announced);
  EXPECT_EQ(*announced, call("get_settings").value);
  EXPECT_EQ((*announced)["workDurationMinutes"], 40);
}

TEST_F(SettingsUpdateTest, AnAdvancedOverrideWinsOverTheSavedWorkLength) {
  auto custom = std::make_shared<advanced_customization::AdvancedCustomizationResult>();
  custom->timers.work_duration_minutes = 50;
  state_->advanced_customization = custom;
  // Overrides apply field by field: the work length comes from the override, while the short break
  // has none and follows the saved 7 minutes. The stored record keeps the page's 40.
  ASSERT_TRUE(update({{"workDurationMinutes", 40}, {"shortBreakMinutes", 7}}).ok);
  EXPECT_EQ(stored().work_duration_minutes, 40u);
  EXPECT_EQ(state_->scheduler->get_config().work_minutes, 50u);
  EXPECT_EQ(state_->scheduler->get_config().short_break_minutes, 7u);
}

TEST_F(SettingsUpdateTest, ARefusedRecordChangesNothing) {
  state_->scheduler->start_working(true);
  const std::string before = file_json().dump();
  // Two values are wrong at once, and the page gets a single text that covers both.
  const Answer a = update({{"workDurationMinutes", 0}, {"breaksUntilLong", 0}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Duration values must be greater than 0");
  EXPECT_EQ(file_json().dump(), before);
  // The scheduler, the recorded steps, the analytics and the autostart entry are checked one by
  // one because each is brought into line separately after a save.
  EXPECT_EQ(state_->scheduler->get_config().work_minutes, 25u);
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(analytics().empty());
  EXPECT_FALSE(std::filesystem::exists(autostart_entry_));
  // The pages keep what they have: nothing was stored.
  EXPECT_TRUE(emitted().empty());
}

TEST_F(SettingsUpdateTest, ARecordThePageCannotSendWholeIsRefusedBeforeTheBody) {
  json record = page_record();
  // Null in place of a number fails while the record is being read, so the answer speaks of
  // invalid args and not of durations.
  record["workDurationMinutes"] = nullptr;
  const Answer a = call("update_settings", {{"newSettings", record}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error().rfind("invalid args `newSettings` for command `update_settings`: ", 0), 0u) << a.error();
  EXPECT_EQ(call("update_settings", json::object()).value,
            "invalid args `newSettings` for command `update_settings`: command update_settings missing required key "
            "newSettings");
  EXPECT_TRUE(analytics().empty());
}

TEST_F(SettingsUpdateTest, ShortcutsAreTrimmedCheckedAndNeverTwiceTheSame) {
  // Surrounding blanks are trimmed away, and a shortcut of nothing but blanks is stored as no
  // shortcut at all.
  ASSERT_TRUE(update({{"shortcutPauseResume", "  CmdOrCtrl+Shift+P  "}, {"shortcutSkipBreak", "   "},
                      {"shortcutNoInterruptions", "N"}})
                  .ok);
  EXPECT_EQ(stored().shortcut_pause_resume, "CmdOrCtrl+Shift+P");
  EXPECT_EQ(stored().shortcut_skip_break, std::nullopt);
  // Stored as sent: only its registration fails, later.
  EXPECT_EQ(stored().shortcut_no_interruptions, "N");

  struct Case {
    json changes;
    std::string refusal;
  };
  // Duplicates are found after trimming: ` CmdOrCtrl+Shift+R ` clashes with the same keys written
  // without blanks. The text names the field that already holds the combination, so when skip and
  // open settings clash it names skip_break.
  const std::vector<Case> cases = {
      {{{"shortcutSkipBreak", "P"}}, "Shortcut must include at least one modifier key"},
      {{{"shortcutOpenSettings", "Ctrl+Bogus"}}, "Invalid shortcut format: "},
      {{{"shortcutOpenSettings", " CmdOrCtrl+Shift+R "}, {"shortcutNoInterruptions", "CmdOrCtrl+Shift+R"}},
       "Shortcut \"CmdOrCtrl+Shift+R\" is already assigned to open_settings. Choose a different combination."},
      {{{"shortcutSkipBreak", "Alt+K"}, {"shortcutOpenSettings", "Alt+K"}},
       "Shortcut \"Alt+K\" is already assigned to skip_break. Choose a different combination."},
  };
  for (const Case& c : cases) {
    const std::string before = file_json().dump();
    const Answer a = update(c.changes);
    EXPECT_FALSE(a.ok) << c.changes;
    // Only the beginning is compared, because the format error is followed by further detail.
    EXPECT_EQ(a.error().substr(0, c.refusal.size()), c.refusal) << a.error();
    EXPECT_EQ(file_json().dump(), before) << c.changes;
  }
}

TEST_F(SettingsUpdateTest, TheUpdateRemindersOfTheBackEndSurviveAPageSave) {
  // The update commands stamped the reminder after the page had read the settings.
  {
    auto guard = state_->settings->lock();
    guard.store().with_lock([](settings::AppSettings& s) {
      s.update_reminder_pending_since = "2025-01-01T09:00:00+00:00";
      s.update_reminder_last_prompted_at = "2025-01-09T09:00:00+00:00";
      s.update_reminder_latest_seen_version = "2.0.0";
    });
  }
  // The record is taken from the current settings and then given older reminder values by hand, to
  // stand for a page that read them before the stamp.
  json stale = page_record({{"theme", "ocean"}});
  stale["updateReminderPendingSince"] = nullptr;
  stale["updateReminderLastPromptedAt"] = "2024-12-31T09:00:00+00:00";
  stale["updateReminderLatestSeenVersion"] = nullptr;
  ASSERT_TRUE(call("update_settings", {{"newSettings", stale}}).ok);

  // The theme sent along is taken, so the save as a whole went through; only the three reminder
  // fields keep the back end's values.
  EXPECT_EQ(stored().theme, "ocean");
  EXPECT_EQ(stored().update_reminder_pending_since, "2025-01-01T09:00:00+00:00");
  EXPECT_EQ(stored().update_reminder_last_prompted_at, "2025-01-09T09:00:00+00:00");
  EXPECT_EQ(stored().update_reminder_latest_seen_version, "2.0.0");
  // The file must carry the kept value too, or the next start would read the page's null.
  EXPECT_EQ(file_json()["updateReminderLatestSeenVersion"], "2.0.0");
}

TEST_F(SettingsUpdateTest, TheSourceReachesOnlyTheWellnessReport) {
  struct Case {
    std::optional<json> sent;
    std::string recorded;
  };
  // Only certain names are passed on, and the text must fit as it is: another letter case or a
  // leading blank falls back to `settings`. `unknown` is itself an accepted name, while `whatever`
  // is not.
  const std::vector<Case> cases = {
      {std::nullopt, "settings"},     {json(nullptr), "settings"},  {json("Settings"), "settings"},
      {json(" settings"), "settings"}, {json(""), "settings"},       {json("whatever"), "settings"},
      {json("onboarding"), "onboarding"}, {json("preview_sync"), "preview_sync"}, {json("unknown"), "unknown"},
  };
  int minutes = 20;
  for (const Case& c : cases) {
    analytics_.clear();
    // The frequency goes up by one for every case, from 21 to 29, because a save that changes
    // nothing of the nudges sends no report to check.
    ASSERT_TRUE(update({{"wellnessNudgeFrequencyMinutes", ++minutes}}, c.sent).ok);
    const auto report = analytic("wellness_nudges_settings_updated");
    ASSERT_TRUE(report) << (c.sent ? c.sent->dump() : "absent");
    EXPECT_EQ((*report)["source"], c.recorded) << (c.sent ? c.sent->dump() : "absent");
    EXPECT_EQ((*report)["changed_fields"], json({"frequency_minutes"}));
  }
}

// Records what the settings commands ask of the wellness nudges.
class RecordingNudges : public WellnessNudges {
 public:
  explicit RecordingNudges(std::function<void(std::string)> record) : record_(std::move(record)) {}
  std::optional<WellnessNudgePayload> active_nudge() override { return std::nullopt; }
  std::optional<WellnessNudgePayload> take_active_nudge() override { return std::nullopt; }
  void clear_active_nudge() override { record_("clear"); }
  // Keeps the due time for the tests to compare. `due_` is empty until this is called, so a test
  // that resets it can also tell that no rescheduling took place.
  void clear_and_reschedule(runtime::MonotonicClock::time_point due) override {
    due_ = due;
    record_("clear_and_reschedule");
  }
  std::optional<WellnessNudgePayload> select_preview(const WellnessPreviewInput&) override { return std::nullopt; }
  runtime::Task<shell::Status> show_window(AppHandle, settings::AppSettings) override { co_return shell::success(); }
  shell::Status close_window(const AppHandle&) override {
    record_("close_window");
    // A test can set this result to a failure to see how a save copes with a card that will not
    // close.
    return close_result_;
  }
  std::optional<runtime::MonotonicClock::time_point> due_;
  shell::Status close_result_ = shell::success();

 private:
  std::function<void(std::string)> record_;
};

TEST_F(SettingsUpdateTest, AWellnessChangeRestartsTheNudgeCountdownFromTheSave) {
  auto nudges = std::make_shared<RecordingNudges>([this](std::string e) { record("nudges " + e); });
  services_->wellness_nudges = nudges;
  // Moves the clock away from its starting point. A countdown from the start would end at minute
  // 45, one from the save at minute 52, so the check below can tell them apart.
  mono_->advance(std::chrono::minutes(7));

  struct Case {
    json changes;
    std::vector<std::string> changed;
  };
  // The last case lists `enabled` as changed, so nudges were off during the first two; those saves
  // restart the countdown all the same. The names are compared as an array, so their order counts.
  const std::vector<Case> cases = {
      {{{"wellnessNudgePosition", "top-left"}}, {"position"}},
      {{{"wellnessNudgeCategories", {"posture", "movement", "vision", "breathing", "hydration"}}}, {"categories"}},
      {{{"wellnessNudgesEnabled", true}, {"wellnessNudgeAutoDismissSeconds", 30}},
       {"enabled", "auto_dismiss_seconds"}},
  };
  for (const Case& c : cases) {
    analytics_.clear();
    recorded_.clear();
    nudges->due_.reset();
    ASSERT_TRUE(update(c.changes).ok) << c.changes;
    const auto report = analytic("wellness_nudges_settings_updated");
    ASSERT_TRUE(report) << c.changes;
    EXPECT_EQ((*report)["changed_fields"], json(c.changed));
    EXPECT_EQ((*report)["source"], "settings");
    ASSERT_TRUE(nudges->due_);
    // 45 minutes is the stored frequency, which none of these cases touches.
    EXPECT_EQ(*nudges->due_, mono_->now() + std::chrono::minutes(45));
    // The nudges are dealt with before the shortcuts and the mini panel.
    EXPECT_EQ(recorded().front(), "nudges clear_and_reschedule");
  }

  // A save that changes nothing leaves the nudges alone but still runs every other step.
  analytics_.clear();
  recorded_.clear();
  nudges->due_.reset();
  ASSERT_TRUE(update(json::object()).ok);
  EXPECT_FALSE(nudges->due_);
  EXPECT_EQ(analytics_names(), std::vector<std::string>{"settings_update"});
  EXPECT_EQ(recorded(), (std::vector<std::string>{"shortcuts CmdOrCtrl+Shift+P CmdOrCtrl+Shift+S", "mini_panel off"}));

  // A nudge card that cannot be closed is only a warning.
  nudges->close_result_ = shell::Status::failure("Failed to close wellness nudge: gone");
  // The save still answers success, since the record is already stored when the card fails to
  // close.
  EXPECT_TRUE(update({{"wellnessNudgePosition", "center"}}).ok);
  EXPECT_TRUE(find_log("Failed to hide wellness nudge after settings change"));
}

TEST_F(SettingsUpdateTest, WithoutNudgesAWellnessChangeClosesTheCardLeftOnScreen) {
  host_->add_window("wellness-nudge", true);
  // No nudge service is put in place here, so the command has to close the window itself.
  ASSERT_TRUE(update({{"wellnessNudgePosition", "top-left"}}).ok);
  EXPECT_FALSE(host_->has_window("wellness-nudge"));
}

// Every settings write a page makes: one whose save fails (a full disk part way through the
// write, a flush the disk refuses) answers the error and changes nothing, so that what runs now
// is what the next start reads.
TEST_F(SettingsUpdateTest, AFailedSaveLeavesTheRecordInForceAndTheServicesAsTheyWere) {
  // Without an updater `mark_update_reminder_prompted` answers without writing anything, so it
  // would never meet the disk fault.
  ShellServices with_updater = tovrane::testing::with_surface_environments();
  with_updater.updater = true;
  app_ = AppHandle(host_, executor_, std::make_shared<AppContext>(build_app_context()), with_updater);
  app_.set_state(state_);
  state_->scheduler->start_working(true);
  json onboarding = {{"workDurationMinutes", 50}, {"shortBreakMinutes", 10}, {"longBreakMinutes", 30},
                     {"breaksUntilLong", 3}, {"breakDiscipline", "balanced"}, {"postureReminderEnabled", false},
                     {"soundEnabled", false}, {"workingHours", stored_json()["workingHours"]}, {"locale", "es-ES"},
                     {"breakMode", "light"}, {"lightBreakPosition", "top-right"}, {"guidedBreaksEnabled", false},
                     {"meetingDetectionEnabled", true}, {"dailyWorkLimitEnabled", true}, {"dailyWorkLimitHours", 6.5},
                     {"miniPanelEnabled", true}, {"wellnessNudgesEnabled", true}};
  struct Write {
    const char* command;
    json args;
  };
  const Write writes[] = {
      {"update_settings", {{"newSettings", page_record({{"workDurationMinutes", 30}, {"locale", "es-ES"}})}}},
      {"set_locale", {{"locale", "es-ES"}}},
      {"apply_onboarding_settings", {{"onboarding", onboarding}}},
      {"mark_update_reminder_prompted", json::object()},
  };
  struct Fault {
    const char* what;
    // The table fails either the first write or the first sync; 0 in the other column means that
    // this kind of operation is left to work.
    int failing_write;
    int failing_sync;
    int error;
  };
  const Fault faults[] = {{"the disk fills up", 1, 0, ENOSPC}, {"the flush is refused", 0, 1, EIO}};

  const settings::AppSettings before = stored();
  const json on_disk = file_json();
  const std::string file_text = tovrane::testing::slurp(home_.data_dir() / "settings.json");
  for (const Write& w : writes) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(w.command) + ": " + f.what);
      host_->clear_calls();
      analytics_.clear();
      Answer a;
      {
        // The faults last only as long as this object, so the checks and the repeated call after
        // the block meet a working disk.
        tovrane::testing::FileFaults disk(f.failing_write, f.failing_sync, f.error);
        a = call(w.command, w.args);
      }
      EXPECT_FALSE(a.ok);
      // The page gets the system's own text for the error, the same for every command.
      EXPECT_EQ(a.value, std::strerror(f.error));
      // Memory and file are both compared with the state before the call. A record changed in
      // memory alone would be lost at the next start.
      EXPECT_EQ(stored(), before);
      EXPECT_EQ(file_json(), on_disk);
      EXPECT_EQ(state_->scheduler->get_config().work_minutes, 25u);
      EXPECT_EQ(emitted(), std::vector<std::string>{});
      EXPECT_EQ(analytics_names(), std::vector<std::string>{});
    }
    // With the disk mended the same write goes through; then the next starts afresh.
    EXPECT_TRUE(call(w.command, w.args).ok) << w.command;
    // The successful write changed the file, so the original text is put back and a new state is
    // read from it. The handle still points to the old state and must be given the new one.
    tovrane::testing::put(home_.data_dir() / "settings.json", file_text);
    make_state();
    app_.set_state(state_);
    ASSERT_EQ(stored(), before) << "each write starts from the same record";
  }
}

TEST_F(SettingsUpdateTest, SwitchingGuidedBreaksOffDuringABreakClearsItsExperience) {
  // The experience belongs to a break in progress, so one is started before the setting is
  // switched off.
  state_->scheduler->start_break(BreakType::Short);
  BreakExperiencePayload experience;
  experience.experience_id = "breathing_box_60";
  state_->guided_break_state->with([&](GuidedBreakState& g) { g.current = experience; });

  ASSERT_TRUE(update({{"guidedBreaksEnabled", false}}).ok);
  EXPECT_FALSE(state_->guided_break_state->get().current);
  // The pages hear that the experience is gone before they hear of the settings; the null payload
  // is what tells them to drop it.
  EXPECT_EQ(emitted_names(), (std::vector<std::string>{"break-experience-updated", "settings-changed"}));
  EXPECT_EQ(emitted().front(), "break-experience-updated null");

  // A change that picks nothing leaves the experience alone.
  host_->clear_calls();
  state_->guided_break_state->with([&](GuidedBreakState& g) { g.current = experience; });
  ASSERT_TRUE(update({{"theme", "ocean"}}).ok);
  // The change of theme must not pick the guided exercise anew, or the user would see it switch in
  // the middle of a break.
  EXPECT_EQ(state_->guided_break_state->get().current, experience);
  EXPECT_EQ(emitted_names(), std::vector<std::string>{"settings-changed"});
  EXPECT_EQ((*emitted_payload("settings-changed"))["theme"], "ocean");
}

// ---------------------------------------------------------------------------------------------
// set_locale

class FakeTray : public TrayMenu {
 public:
  // The attempt is noted before the failure is returned, so the item that fails is counted in
  // `set` as well.
  shell::Status set_item_text(std::string_view id, std::string_view text) override {
    set.push_back(std::string(id) + "=" + std::string(text));
    if (id == fail_at) return shell::Status::failure("the tray is gone");
    return shell::success();
  }
  std::string translate(std::string_view locale, std::string_view id) override {
    // Joins the locale and the text key, so a label shows which language and which key it was made
    // from.
    return std::string(locale) + ":" + std::string(id);
  }
  std::vector<std::string> set;
  std::string fail_at;
};

TEST_F(SettingsUpdateTest, SetLocaleStoresTheTextAsSentRelabelsTheTrayAndTellsThePages) {
  auto tray = std::make_shared<FakeTray>();
  services_->tray_menu = [tray](const AppHandle&) { return tray; };

  const Answer a = call("set_locale", {{"locale", "xx"}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(stored().locale, "xx");
  EXPECT_EQ(file_json()["locale"], "xx");
  EXPECT_EQ(analytic("locale_change"), json({{"locale", "xx"}}));
  EXPECT_EQ(emitted_names(), (std::vector<std::string>{"locale-changed", "settings-changed"}));
  EXPECT_EQ(emitted().front(), "locale-changed \"xx\"");
  EXPECT_EQ((*emitted_payload("settings-changed"))["locale"], "xx");
  // The list is compared in order and in full. Each text key is the item's id with `tray-` in
  // front.
  EXPECT_EQ(tray->set, (std::vector<std::string>{
                           "pause-submenu=xx:tray-pause-submenu", "pause-indefinitely=xx:tray-pause-indefinitely",
                           "pause-30min=xx:tray-pause-30min", "pause-1h=xx:tray-pause-1h", "pause-2h=xx:tray-pause-2h",
                           "pause-4h=xx:tray-pause-4h", "pause-rest-of-day=xx:tray-pause-rest-of-day",
                           "resume=xx:tray-resume", "settings=xx:tray-settings", "quit=xx:tray-quit"}));
  // Only the tray's status line is refreshed; shortcuts and the mini panel are not set up again
  // for a change of language.
  EXPECT_EQ(recorded(), std::vector<std::string>{"tray_status"});
}

// A text that is no language tag (an embedded NUL, an underscore, a sentence) is refused before
// anything is stored, logged or told; one the program has no texts for is still taken.
TEST_F(SettingsUpdateTest, SetLocaleTakesLanguageTagsOnly) {
  const std::string before = stored().locale;
  const json on_disk = file_json();
  // The first text needs its explicit length, since a plain C string would end at the NUL and
  // leave the valid tag `en-US`. The last one is 5001 letters long, so harmless characters alone
  // are not enough.
  for (const std::string& refused : {std::string("en-US\0evil", 11), std::string("en_US"), std::string("Español"),
                                     std::string(""), std::string("e").append(5000, 'e')}) {
    SCOPED_TRACE(json(refused).dump());
    const Answer a = call("set_locale", {{"locale", refused}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Locale must be a language tag such as \"en-US\"");
    EXPECT_EQ(stored().locale, before);
    EXPECT_EQ(file_json(), on_disk);
    EXPECT_EQ(emitted(), std::vector<std::string>{});
    EXPECT_EQ(analytics_names(), std::vector<std::string>{});
    // The log line belongs to the applying of a change, so its absence shows that the text was
    // refused before that began.
    EXPECT_FALSE(find_log("Applying settings update"));
  }
  ASSERT_TRUE(call("set_locale", {{"locale", "pt-BR"}}).ok);
  EXPECT_EQ(file_json()["locale"], "pt-BR");
}

TEST_F(SettingsUpdateTest, SetLocaleGoesOnPastATrayThatCannotBeRelabelled) {
  auto tray = std::make_shared<FakeTray>();
  tray->fail_at = "pause-1h";
  services_->tray_menu = [tray](const AppHandle&) { return tray; };
  // The status refresh fails as well, so the test can see that it is still tried after the labels
  // have failed and that each failure gets its own warning.
  tray_status_ = shell::Status::failure("no status");

  EXPECT_TRUE(call("set_locale", {{"locale", "es-ES"}}).ok);
  EXPECT_EQ(tray->set.size(), 4u);  // stopped at the item that failed
  EXPECT_TRUE(find_log("Failed to update tray static labels after locale change"));
  EXPECT_TRUE(find_log("Failed to update tray status after locale change"));
  // Both events still go out, because the language is stored whatever the tray shows.
  EXPECT_EQ(emitted_names(), (std::vector<std::string>{"locale-changed", "settings-changed"}));
  EXPECT_EQ(call("get_locale").value, "es-ES");
}

}  // namespace
}  // namespace tovrane::commands
