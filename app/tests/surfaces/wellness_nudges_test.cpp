// Wellness nudges: the rotation through the catalogue, the rules that hold a due nudge back and
// when it is looked at again, and the task's tick against the recording shell with a clock the
// test moves by hand.
#include "surfaces/break_windows_support.h"
#include "surfaces/wellness_nudges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tovrane::testing {
namespace {

using Category = settings::WellnessNudgeCategory;
using std::chrono::minutes;
using std::chrono::seconds;
using time_point = runtime::MonotonicClock::time_point;

// The braces fill WellnessNudgeSettings by position, so the order here must follow the struct's
// members. `frequency` is in minutes and `auto_dismiss` in seconds. Categories have no default,
// and an empty list stands for all five.
WellnessNudgeSettings nudge_settings(std::vector<Category> categories, std::uint32_t frequency = 30,
                                     std::uint32_t auto_dismiss = 20) {
  return {true, std::move(categories), frequency, auto_dismiss};
}

// The ids of `count` periodic picks in a row from a fresh state.
std::vector<std::string> periodic_picks(std::vector<Category> categories, int count, WellnessNudgeState state = {}) {
  // Does by hand what a real selection does to the state, so the rotation can be checked without a
  // clock, settings or suppression. `state` is taken by value, so a caller's own state is left as
  // it was.
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    // The pick depends on the counter, the last id and the last category together. All three are
    // therefore updated after it, since changing one earlier would alter the pick being recorded.
    const WellnessNudgeCatalogEntry& e = wellness_nudge_catalog(state, categories);
    ids.emplace_back(e.id);
    state.selection_counter++;
    state.last_nudge_id = std::string(e.id);
    state.last_category = e.category;
  }
  return ids;
}

// Message keys are derived from the id by turning underscores into hyphens, so
// `movement_shoulder_roll` must have the title key `wellness-nudge-title-movement-shoulder-roll`.
// Renaming an id therefore means renaming its three message keys too.
TEST(WellnessNudgeCatalog, KeysFollowTheIdsAndEveryCategoryHasTwoEntries) {
  const auto entries = wellness_nudge_entries();
  ASSERT_EQ(entries.size(), 10u);
  std::map<Category, int> per_category;
  for (const auto& e : entries) {
    std::string hyphened(e.id);
    std::replace(hyphened.begin(), hyphened.end(), '_', '-');
    EXPECT_EQ(e.title_key, "wellness-nudge-title-" + hyphened);
    EXPECT_EQ(e.body_key, "wellness-nudge-body-" + hyphened);
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(e.detail_key.has_value());
    EXPECT_EQ(*e.detail_key, "wellness-nudge-detail-" + hyphened);
    per_category[e.category]++;
  }
  // The map holds only categories that occur. With ten entries in total and two in each category
  // found, exactly five categories must be present.
  for (auto [category, n] : per_category) EXPECT_EQ(n, 2) << settings::json_name(category);
}

// The rows agree with a scan that starts at the counter modulo the number of candidates and passes
// over the last category while another is available. For movement and vision, counter 1 starts at
// movement_stand_tall, which repeats movement, so it moves on to vision_far_focus. Counter 2
// starts among the vision entries and wraps round to movement_shoulder_roll. Counter 3 lands on
// vision_soft_blink and keeps it. With hydration alone no other category exists, so its two
// entries simply take turns.
TEST(WellnessNudgeCatalog, RotationTable) {
  struct Case {
    const char* name;
    std::vector<Category> categories;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"movement and vision alternate categories and advance",
       {Category::Movement, Category::Vision},
       {"movement_shoulder_roll", "vision_far_focus", "movement_shoulder_roll", "vision_soft_blink"}},
      {"only hydration: its two entries alternate",
       {Category::Hydration},
       {"hydration_water_nearby", "hydration_next_sip", "hydration_water_nearby", "hydration_next_sip"}},
      {"an empty list is all five",
       {},
       {"movement_shoulder_roll", "posture_feet_flat", "vision_far_focus", "posture_screen_height"}},
  };
  for (const Case& c : cases) {
    // The length of the expected row decides how many picks are made.
    EXPECT_EQ(periodic_picks(c.categories, static_cast<int>(c.expected.size())), c.expected) << c.name;
  }
}

// A preview must not disturb the schedule's memory of what the user last saw. It therefore raises
// the counter and sets the active nudge, but leaves the last id, category and time empty.
TEST(WellnessNudgeCatalog, PreviewsAdvanceTheCounterButNotTheRotation) {
  WellnessNudgeState state;
  const auto s = nudge_settings({Category::Movement, Category::Vision}, 30, 12);
  for (int i = 0; i < 5; ++i) {
    const WellnessNudgePayload p = select_wellness_nudge_preview(state, s);
    EXPECT_TRUE(p.is_preview);
    EXPECT_EQ(p.auto_dismiss_seconds, 12u);
    // The counter is raised before it is copied into the payload, so the first preview carries
    // nonce 1, not 0.
    EXPECT_EQ(p.selection_nonce, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(state.active_nudge, p);
  }
  EXPECT_EQ(state.selection_counter, 5u);
  EXPECT_FALSE(state.last_nudge_id);
  EXPECT_FALSE(state.last_category);
  EXPECT_FALSE(state.last_shown_at);
  // Counter 5 over four candidates starts at position 1 (movement_stand_tall).
  EXPECT_EQ(wellness_nudge_catalog(state, s.categories).id, "movement_stand_tall");
}

// At the largest 64-bit value the counter stays put where a plain increment would give 0. From
// then on the nonce repeats, so it no longer tells two selections apart.
TEST(WellnessNudgeCatalog, CounterSaturatesInsteadOfWrapping) {
  WellnessNudgeState state;
  state.selection_counter = std::numeric_limits<std::uint64_t>::max();
  const auto p = select_wellness_nudge_preview(state, nudge_settings({}));
  EXPECT_EQ(state.selection_counter, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(p.selection_nonce, std::numeric_limits<std::uint64_t>::max());
}

// --- suppression ---------------------------------------------------------------------------------

WellnessNudgeSuppressionContext working(std::uint32_t seconds_left = 1800) {
  // A baseline in which no rule applies: the timer runs and the break is half an hour off. The
  // fields not set here keep their defaults, and the "free to show" row checks that those do not
  // hold a nudge back either.
  WellnessNudgeSuppressionContext c;
  c.timer_state = "working";
  c.timer_working = true;
  c.seconds_until_break = seconds_left;
  c.pre_break_warning_seconds = 30;
  return c;
}

// Each row changes the working baseline and expects one reason. Rows that set two conditions pin
// down the order of the rules: a pause is reported before idleness, a meeting before no
// interruptions, and working hours before idleness.
TEST(WellnessNudgeSuppression, FirstRuleThatAppliesWinsWithItsRetry) {
  struct Case {
    const char* name;
    std::function<void(WellnessNudgeSuppressionContext&)> change;
    std::optional<std::string_view> reason;
    std::string_view group;
    int retry;
    // True for the reasons with a short retry (60 or 300 s) and false for those looked at again
    // after 900 s.
    bool deferred;
  };
  auto not_working = [](WellnessNudgeSuppressionContext& c) {
    c.timer_working = false;
    c.timer_state = "short_break";
    c.seconds_until_break.reset();
  };
  // Room is needed for the 20-s card, a 10-s margin and the 30-s warning, so 60 s left is refused
  // and 61 s is enough. In the row with the huge warning, a 32-bit sum of 4294967295 + 30 would
  // wrap to 29, and 1800 s left would wrongly look like plenty of room.
  const std::vector<Case> cases = {
      {"free to show", [](auto&) {}, std::nullopt, "", 0, false},
      {"during a break", not_working, "timer_not_working", "timer", 900, false},
      {"paused by idleness reports the pause, not the idleness",
       [](auto& c) { c.timer_paused = true; c.is_idle = true; }, "timer_paused", "timer", 900, false},
      {"meeting", [](auto& c) { c.in_meeting = true; c.no_interruptions = true; }, "meeting", "context", 60, true},
      {"no interruptions", [](auto& c) { c.no_interruptions = true; }, "no_interruptions", "context", 60, true},
      {"outside working hours", [](auto& c) { c.within_working_hours = false; c.is_idle = true; },
       "outside_working_hours", "context", 900, false},
      {"idle", [](auto& c) { c.is_idle = true; }, "idle", "context", 900, false},
      {"a card on screen", [](auto& c) { c.active_surface = "overlay"; }, "active_surface", "surface", 300, true},
      {"55 s left: 55 <= 20 + 10 + 30", [](auto& c) { c.seconds_until_break = 55; }, "prebreak_soon", "surface",
       300, true},
      {"60 s left is still too close", [](auto& c) { c.seconds_until_break = 60; }, "prebreak_soon", "surface", 300,
       true},
      {"61 s left leaves room", [](auto& c) { c.seconds_until_break = 61; }, std::nullopt, "", 0, false},
      {"huge lengths hold back instead of wrapping round",
       [](auto& c) { c.pre_break_warning_seconds = std::numeric_limits<std::uint32_t>::max(); },
       "prebreak_soon", "surface", 300, true},
  };
  for (const Case& c : cases) {
    WellnessNudgeSuppressionContext context = working();
    c.change(context);
    const auto s = wellness_nudge_suppression(context, 20);
    // A row without a reason expects an empty result, so the loop moves on before the checks that
    // dereference it.
    if (!c.reason) {
      EXPECT_FALSE(s) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->reason, *c.reason) << c.name;
    EXPECT_EQ(s->reason_group, c.group) << c.name;
    EXPECT_EQ(s->retry, seconds(c.retry)) << c.name;
    EXPECT_EQ(s->deferred, c.deferred) << c.name;
  }
}

// One state is carried through the whole timeline. It is due at 30 min, held back until 35, held
// back again until 50, shown then, and next due at 80.
TEST(WellnessNudgeSelection, DueTimesFollowTheOutcome) {
  runtime::testing::FakeMonotonicClock clock;
  WellnessNudgeState state;
  state.next_due = clock.now() + minutes(30);
  const auto s = nudge_settings({Category::Movement, Category::Vision});

  // One second early gives NotDue, while the exact due time already counts as due.
  clock.advance(minutes(30) - seconds(1));
  EXPECT_EQ(select_wellness_nudge(state, clock.now(), s, working()).kind, WellnessNudgeDecision::Kind::NotDue);

  // At the due time with 55 s left: held back, looked at again 300 s later.
  clock.advance(seconds(1));
  auto d = select_wellness_nudge(state, clock.now(), s, working(55));
  ASSERT_EQ(d.kind, WellnessNudgeDecision::Kind::Suppressed);
  EXPECT_EQ(d.suppression->reason, "prebreak_soon");
  EXPECT_EQ(state.next_due, clock.now() + seconds(300));
  EXPECT_FALSE(state.active_nudge);

  // By then the break runs: a 900-s retry.
  clock.advance(seconds(300));
  auto on_break = working();
  // Only the flag is cleared and `timer_state` still says "working", so the rule must go by the
  // flag and not by the text.
  on_break.timer_working = false;
  d = select_wellness_nudge(state, clock.now(), s, on_break);
  EXPECT_EQ(d.suppression->reason, "timer_not_working");
  EXPECT_EQ(state.next_due, clock.now() + seconds(900));

  // Working again: picked, remembered, next one a full interval later.
  clock.advance(seconds(900));
  d = select_wellness_nudge(state, clock.now(), s, working());
  ASSERT_EQ(d.kind, WellnessNudgeDecision::Kind::Selected);
  // The two evaluations that were held back used up nothing: the pick is still the first entry of
  // the catalogue and its nonce is 1.
  EXPECT_EQ(d.payload->id, "movement_shoulder_roll");
  EXPECT_FALSE(d.payload->is_preview);
  EXPECT_EQ(d.payload->auto_dismiss_seconds, 20u);
  EXPECT_EQ(d.payload->selection_nonce, 1u);
  EXPECT_EQ(state.active_nudge, d.payload);
  EXPECT_EQ(state.last_shown_at, clock.now());
  EXPECT_EQ(state.last_category, Category::Movement);
  EXPECT_EQ(state.next_due, clock.now() + minutes(30));
}

// Without the one-minute minimum a frequency of 0 would put the next due time at the present
// moment, and a nudge would be due on every tick.
TEST(WellnessNudgeSelection, ZeroFrequencyCountsAsOneMinute) {
  runtime::testing::FakeMonotonicClock clock;
  WellnessNudgeState state;
  state.next_due = clock.now();
  ASSERT_EQ(select_wellness_nudge(state, clock.now(), nudge_settings({}, 0), working()).kind,
            WellnessNudgeDecision::Kind::Selected);
  EXPECT_EQ(state.next_due, clock.now() + minutes(1));
}

TEST(WellnessNudgeBuckets, UntilBreakAndSinceLastShown) {
  // An empty value stands for a timer that is not working and has no countdown; a number replaces
  // the seconds left in the working baseline.
  auto ctx = [](std::optional<std::uint32_t> left) {
    WellnessNudgeSuppressionContext c = working();
    if (left) c.seconds_until_break = *left;
    else {
      c.timer_working = false;
      c.seconds_until_break.reset();
    }
    return c;
  };
  EXPECT_EQ(seconds_until_break_bucket(ctx(std::nullopt)), "unknown");
  // 30 s equals the warning length set by working(), so this is the last second of the pre-break
  // window. The upper edges of 120 and 600 s likewise belong to the lower bucket.
  EXPECT_EQ(seconds_until_break_bucket(ctx(30)), "prebreak-window");
  EXPECT_EQ(seconds_until_break_bucket(ctx(31)), "0-2m");
  EXPECT_EQ(seconds_until_break_bucket(ctx(120)), "0-2m");
  EXPECT_EQ(seconds_until_break_bucket(ctx(121)), "2-10m");
  EXPECT_EQ(seconds_until_break_bucket(ctx(600)), "2-10m");
  EXPECT_EQ(seconds_until_break_bucket(ctx(601)), "10m+");

  // The starting point is arbitrary, as only the distance to the second time matters. The values
  // 901, 3601 and 14401 each lie one second past an edge.
  const time_point t0{std::chrono::hours(5)};
  EXPECT_EQ(seconds_since_last_shown_bucket(std::nullopt, t0), "first");
  EXPECT_EQ(seconds_since_last_shown_bucket(t0, t0 + seconds(900)), "0-15m");
  EXPECT_EQ(seconds_since_last_shown_bucket(t0, t0 + seconds(901)), "15-60m");
  EXPECT_EQ(seconds_since_last_shown_bucket(t0, t0 + seconds(3601)), "1-4h");
  EXPECT_EQ(seconds_since_last_shown_bucket(t0, t0 + seconds(14401)), "4h+");
}

// --- the task's tick against the recording shell ---------------------------------------------------

TEST(WellnessNudgeEnvironmentWiring, TheProgramsEnvironmentTranslatesWithTheBackEndsMessages) {
  // Uses the environment as the program builds it, with nothing replaced. The Spanish text could
  // not come from a translator that echoes the key or falls back to English.
  const auto program = program_wellness_nudge_environment(testing::program_analytics());
  EXPECT_EQ(program->translate("es-ES", "tray-quit"), "Salir");
}

// Runs the real tick against the recording shell. Only the clock, the event tracking and the
// breadcrumbs are replaced, so translations still come from the program's own messages. No task
// runs in the background: each test moves `mono` and calls the tick itself.
class WellnessNudgeTaskTest : public BreakWindowsTest {
 protected:
  WellnessNudgeTaskTest() : mono(std::make_shared<runtime::testing::FakeMonotonicClock>()) {
    // The program's own environment, with the clock and what the tests read replaced.
    WellnessNudgeEnvironment env = *program_wellness_nudge_environment(testing::program_analytics());
    env.clock = mono;
    env.track = [this](std::string_view name, nlohmann::json p) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), std::move(p));
    };
    env.breadcrumb = [this](std::string_view message, const settings::AppSettings*, const WellnessNudgePayload*,
                            std::optional<std::string_view>, std::optional<std::uint64_t>, bool) {
      std::lock_guard lock(mutex);
      breadcrumbs.emplace_back(message);
    };
    // The other services are copied from the existing handle and only the nudge environment is
    // exchanged. The handle is then built anew around them, which is why the state has to be set
    // on it again before the settings are changed.
    ShellServices services = app.services();
    services.wellness_nudges = std::make_shared<const WellnessNudgeEnvironment>(env);
    app = AppHandle(host, executor, std::make_shared<AppContext>(build_app_context()), services);
    app.set_state(state);
    // Working hours are switched off so that the time of day at which the tests run cannot hold a
    // nudge back.
    update_settings([](settings::AppSettings& s) {
      s.wellness_nudges_enabled = true;
      s.wellness_nudge_frequency_minutes = 30;
      s.wellness_nudge_auto_dismiss_seconds = 20;
      s.working_hours.enabled = false;
    });
    state->scheduler->start_working(true);
    // The first due time is placed on the fake clock by hand, so a tick does nothing until a test
    // has advanced it by 30 minutes.
    state->wellness_nudge_state->with([&](WellnessNudgeState& s) { s.next_due = mono->now() + minutes(30); });
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [name, p] : events) out.push_back(name);
    return out;
  }
  // Searches from the newest event backwards. The result refers into `events`, so it holds only
  // until another event is added; tests that go on ticking should copy it.
  const nlohmann::json& last_event(std::string_view name) {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    // Static, so that the returned reference outlives the call. It is a JSON null, and looking up
    // a key in it throws, so a test that reads an event which never came fails.
    static const nlohmann::json none;
    return none;
  }
  WellnessNudgeState nudge_state() { return state->wellness_nudge_state->get(); }

  std::shared_ptr<runtime::testing::FakeMonotonicClock> mono;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> breadcrumbs;
};

TEST_F(WellnessNudgeTaskTest, ADueNudgeOpensTheCardAndTellsItsPageToShow) {
  // The return value says whether the task should go on, not whether a nudge was shown: it is true
  // here although nothing is due.
  EXPECT_TRUE(wellness_nudge_tick(app));
  EXPECT_TRUE(event_names().empty()) << "not due yet";
  EXPECT_FALSE(host->has_window("wellness-nudge"));

  mono->advance(minutes(30));
  EXPECT_TRUE(wellness_nudge_tick(app));
  const auto* card = host->window("wellness-nudge");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->config.url, "/wellness-nudge");
  EXPECT_TRUE(card->visible);
  // The card must appear without taking the keyboard focus from what the user is doing.
  EXPECT_FALSE(card->config.focus);
  EXPECT_THAT(calls_with("eval wellness-nudge"), ::testing::ElementsAre("eval wellness-nudge " +
                                                                        std::string(kWellnessShowHookScript)));
  EXPECT_THAT(event_names(), ::testing::Contains("wellness_nudge_shown"));
  EXPECT_EQ(last_event("wellness_nudge_shown")["seconds_since_last_shown_bucket"], "first");
  EXPECT_EQ(last_event("wellness_nudge_shown")["nudge_id"], "movement_shoulder_roll");
  // The back end's catalogue holds the nudge's four texts: none is reported missing.
  const std::vector<std::string> names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "wellness_nudge_i18n_missing"), 0);
  const WellnessNudgeState s = nudge_state();
  ASSERT_TRUE(s.active_nudge);
  EXPECT_EQ(s.active_nudge->id, "movement_shoulder_roll");
  EXPECT_EQ(s.next_due, mono->now() + minutes(30));

  // A text the catalogue lacks is reported once, with its kind.
  WellnessNudgePayload unknown = *s.active_nudge;
  // Only the title key is spoilt in this copy, so the count of missing texts must be exactly 1.
  unknown.title_key = "wellness-nudge-title-not-in-the-catalogue";
  EXPECT_EQ(check_wellness_nudge_translations(app, settings::AppSettings{}, unknown), 1u);
  EXPECT_EQ(last_event("wellness_nudge_i18n_missing")["key_type"], "title");
}

TEST_F(WellnessNudgeTaskTest, HiddenOverlaysLeftFromAnEarlierBreakDoNotHoldNudgesBack) {
  // The overlays stay, hidden, after every full-screen break.
  host->add_window("overlay-0", false);
  // Both kinds of overlay label are covered. It is visibility that counts, not the mere existence
  // of the window; the next test adds the same kinds of window visible.
  host->add_window("overlay-preview-0", false);
  mono->advance(minutes(30));
  wellness_nudge_tick(app);
  EXPECT_THAT(event_names(), ::testing::Contains("wellness_nudge_shown"));
  EXPECT_THAT(event_names(), ::testing::Not(::testing::Contains("wellness_nudge_suppressed")));
}

TEST_F(WellnessNudgeTaskTest, AVisibleBreakWindowHoldsTheNudgeBackFiveMinutes) {
  struct Case {
    std::string label;
    std::string surface;
  };
  // The surface reported is a kind and not the window's label, so numbered overlays and overlay
  // previews both come out as "overlay".
  for (const Case& c : std::vector<Case>{{"overlay-0", "overlay"},
                                         {"overlay-preview-1", "overlay"},
                                         {"light-break", "light_break"},
                                         {"prebreak", "prebreak"},
                                         {"wellness-nudge", "wellness_nudge"}}) {
    // Each window is closed again at the end of its round; left open, it could be the surface
    // reported for the next case.
    host->add_window(c.label, true);
    // The clock stands still in this loop and each held-back nudge moves the due time 300 s on.
    // Without setting it back, later rounds would not be due and would read the event of the round
    // before.
    state->wellness_nudge_state->with([&](WellnessNudgeState& s) { s.next_due = mono->now(); });
    wellness_nudge_tick(app);
    const nlohmann::json p = last_event("wellness_nudge_suppressed");
    EXPECT_EQ(p["reason"], "active_surface") << c.label;
    EXPECT_EQ(p["active_surface"], c.surface) << c.label;
    EXPECT_EQ(p["deferred"], true) << c.label;
    EXPECT_EQ(nudge_state().next_due, mono->now() + seconds(300)) << c.label;
    (void)host->close(c.label);
  }
}

TEST_F(WellnessNudgeTaskTest, DisabledNudgesAreNotEvaluatedAndAShutdownEndsTheTask) {
  update_settings([](settings::AppSettings& s) { s.wellness_nudges_enabled = false; });
  mono->advance(minutes(31));
  EXPECT_TRUE(wellness_nudge_tick(app));
  EXPECT_TRUE(event_names().empty());
  // The due time is still the one set at 30 minutes, now a minute in the past: a disabled tick
  // neither evaluates nor reschedules.
  EXPECT_EQ(nudge_state().next_due, mono->now() - minutes(1));

  // Shutdown is honoured even while nudges are disabled, so the task cannot live on because of
  // that setting.
  state->shutdown_requested->store(true);
  EXPECT_FALSE(wellness_nudge_tick(app));
}

TEST_F(WellnessNudgeTaskTest, ACardThatCannotBeMadeCountsAsShownForTheSchedule) {
  // With no monitor there is nowhere to place the card, so making the window fails after the nudge
  // has already been picked.
  host->set_monitors({});
  mono->advance(minutes(30));
  wellness_nudge_tick(app);
  const nlohmann::json failed = last_event("wellness_nudge_show_failed");
  EXPECT_EQ(failed["error_kind"], "No monitors found");
  const WellnessNudgeState s = nudge_state();
  // Only the active nudge is taken back. The due time and the last id stay as the selection left
  // them, so a lasting failure is tried again after a full interval and not on every tick.
  EXPECT_FALSE(s.active_nudge);
  EXPECT_EQ(s.next_due, mono->now() + minutes(30));
  EXPECT_EQ(s.last_nudge_id, "movement_shoulder_roll");
}

TEST_F(WellnessNudgeTaskTest, SuppressedEvaluationReportsItsContext) {
  state->no_interruptions->store(true);
  mono->advance(minutes(30));
  wellness_nudge_tick(app);
  // The match is exact and in order: the due event comes first, and nothing is shown or reported
  // besides the two.
  EXPECT_THAT(event_names(), ::testing::ElementsAre("wellness_nudge_due", "wellness_nudge_suppressed"));
  const nlohmann::json p = last_event("wellness_nudge_suppressed");
  EXPECT_EQ(p["reason"], "no_interruptions");
  EXPECT_EQ(p["reason_group"], "context");
  EXPECT_EQ(p["timer_state"], "working");
  EXPECT_EQ(p["no_interruptions"], true);
  EXPECT_TRUE(p["active_surface"].is_null());
  // The rules are checked before anything is picked, so there is no nudge to name in the event.
  EXPECT_FALSE(p.contains("nudge_id"));
  EXPECT_EQ(last_event("wellness_nudge_due")["seconds_until_break_bucket"], "10m+");
  // No interruptions has the 60-s retry, far shorter than the 30-minute interval, so the nudge can
  // follow soon after the block is lifted.
  EXPECT_EQ(nudge_state().next_due, mono->now() + seconds(60));
  EXPECT_FALSE(host->has_window("wellness-nudge"));
}

}  // namespace
}  // namespace tovrane::testing
