// Shortcut texts: the accelerator notation, the check the settings page and the settings update
// make, two actions sharing one text, and the per-action debounce driven by hand-set times.
#include "settings/shortcuts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrane::shortcuts {
namespace {

// One row for validate_shortcut. An empty `error` marks an accepted input, and `answer` then says
// whether a text or no shortcut at all is expected.
struct ValidateCase {
  const char* name;
  std::optional<std::string> input;
  // Expected answer: a text, no text, or an error that equals / begins with `error`.
  std::optional<std::string> answer;
  std::string error;
  // Set for rows whose message ends in the parser's own reason, which the table does not spell
  // out.
  bool error_is_prefix = false;
};

class ValidateShortcut : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateShortcut, AnswersAsTheSettingsPageExpects) {
  const ValidateCase& c = GetParam();
  auto result = validate_shortcut(c.input);
  // The row's error text doubles as the switch between the accepted and the refused branch.
  if (c.error.empty()) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.answer);
  } else {
    ASSERT_FALSE(result.ok());
    if (c.error_is_prefix) {
      // rfind with position 0 can match only at the start, so this is a plain "begins with" test.
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
      EXPECT_GT(result.error().size(), c.error.size()) << "the parser's reason follows the prefix";
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Held as std::string so that the rows below can pass them straight into the `error` field.
const std::string kNoModifier(kMissingModifierText);
const std::string kInvalid(kInvalidFormatPrefix);

// The blanks row includes a no-break space, so trimming must cover more than ASCII. For the plus
// sign, "Ctrl++" is Ctrl with the plus key, while "Ctrl+" lacks a key and "++" is refused. The
// last argument turns each row's name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateShortcut,
    ::testing::Values(
        ValidateCase{"absent", std::nullopt, std::nullopt, ""},
        ValidateCase{"empty", std::string(""), std::nullopt, ""},
        ValidateCase{"blanks", std::string(" \t\u00a0 "), std::nullopt, ""},
        ValidateCase{"single_key", std::string("P"), std::nullopt, kNoModifier},
        ValidateCase{"single_named_key", std::string("  F5 "), std::nullopt, kNoModifier},
        ValidateCase{"default_text", std::string("CmdOrCtrl+Shift+P"), std::string("CmdOrCtrl+Shift+P"), ""},
        // Trimmed but otherwise untouched: no normalisation of case or blanks inside.
        ValidateCase{"trimmed_only", std::string("  ctrl + alt+k\t"), std::string("ctrl + alt+k"), ""},
        ValidateCase{"unknown_key", std::string("Ctrl+Foo"), std::nullopt, kInvalid, true},
        ValidateCase{"trailing_plus", std::string("Ctrl+"), std::nullopt, kInvalid, true},
        ValidateCase{"double_plus_inside", std::string("Ctrl++P"), std::nullopt, kInvalid, true},
        ValidateCase{"only_modifiers", std::string("Ctrl+Shift"), std::nullopt, kInvalid, true},
        ValidateCase{"two_keys", std::string("Ctrl+A+B"), std::nullopt, kInvalid, true},
        ValidateCase{"plus_key", std::string("Ctrl++"), std::string("Ctrl++"), ""},
        ValidateCase{"lone_plus_key", std::string("++"), std::nullopt, kInvalid, true},
        ValidateCase{"page_capture_arrow", std::string("CmdOrCtrl+Alt+Left"), std::string("CmdOrCtrl+Alt+Left"), ""},
        ValidateCase{"page_capture_symbol", std::string("Ctrl+Shift+_"), std::string("Ctrl+Shift+_"), ""},
        ValidateCase{"non_ascii_key", std::string("Ctrl+\u00d1"), std::string("Ctrl+\u00d1"), ""},
        ValidateCase{"control_character_key", std::string("Ctrl+\x01"), std::nullopt, kInvalid, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `modifiers` is a set of bits joined with |, and `key` is the canonical spelling, not the one
// typed.
struct ParseCase {
  const char* text;
  std::uint8_t modifiers;
  const char* key;
};

TEST(ParseAccelerator, CanonicalModifiersAndKeys) {
  // Different spellings must end in one form: "KeyQ" becomes "Q", "ArrowUp" becomes "Up" and
  // "Minus" becomes "-". A repeated modifier sets the same bit again, so "Ctrl+Ctrl+P" equals
  // "Ctrl+P".
  const ParseCase cases[] = {
      {"CmdOrCtrl+Shift+P", kCtrl | kShift, "P"},
      {"CommandOrControl+r", kCtrl, "R"},
      {"Option+Super+KeyQ", kAlt | kSuper, "Q"},
      {"Meta+Digit5", kSuper, "5"},
      {"Control+Alt+Delete", kCtrl | kAlt, "Delete"},
      {"Ctrl+ArrowUp", kCtrl, "Up"},
      {"Shift+f12", kShift, "F12"},
      {"Ctrl+Num0", kCtrl, "Numpad0"},
      {"Ctrl+Minus", kCtrl, "-"},
      {"Ctrl+-", kCtrl, "-"},
      {"Ctrl+Plus", kCtrl, "+"},
      {"Ctrl+Shift++", kCtrl | kShift, "+"},
      {"P+Ctrl", kCtrl, "P"},  // order does not matter
      {"Ctrl+Ctrl+P", kCtrl, "P"},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // Stops the test before the result is dereferenced below.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
  // Writing a parsed shortcut back gives the canonical names, so CmdOrCtrl comes out as Ctrl.
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+P")->text(), "Ctrl+Shift+P");
}

// The reason quotes the keys as typed; with two keys, both are named in the order they appear.
TEST(ParseAccelerator, ReasonNamesTheOffendingKey) {
  EXPECT_EQ(parse_accelerator("Ctrl+Foo").error(), "unknown key \"Foo\"");
  EXPECT_EQ(parse_accelerator("Ctrl+A+B").error(), "more than one key: \"A\" and \"B\"");
}

// The four texts stand in the fixed order of the actions, which decides who counts as the earlier
// owner.
struct ConflictCase {
  const char* name;
  std::optional<std::string> pause_resume, skip_break, open_settings, no_interruptions;
  std::optional<std::string> error;
};

TEST(FindShortcutConflict, ReportsTheEarlierActionOfTheFirstSharedText) {
  // The search goes through the actions in order and compares each with those before it. For A, B,
  // B, A it stops at open_settings, which repeats skip_break, and never reaches the outer pair.
  // The message quotes the later text as written, even with its blanks, and names the earlier
  // action. Texts that do not parse match only when they are identical.
  const ConflictCase cases[] = {
      {"defaults", "CmdOrCtrl+Shift+P", "CmdOrCtrl+Shift+S", "CmdOrCtrl+Shift+R", std::nullopt, std::nullopt},
      {"all_absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"pause_and_no_interruptions", "Ctrl+K", "Ctrl+S", std::nullopt, "Ctrl+K",
       "Shortcut \"Ctrl+K\" is already assigned to pause_resume"},
      {"skip_and_settings", "Ctrl+P", "Ctrl+X", "Ctrl+X", std::nullopt,
       "Shortcut \"Ctrl+X\" is already assigned to skip_break"},
      {"first_conflict_only", "Ctrl+A", "Ctrl+B", "Ctrl+B", "Ctrl+A",
       "Shortcut \"Ctrl+B\" is already assigned to skip_break"},
      // One key combination however it is written.
      {"cmd_or_ctrl_is_ctrl", "CmdOrCtrl+Shift+P", "Ctrl+Shift+P", std::nullopt, std::nullopt,
       "Shortcut \"Ctrl+Shift+P\" is already assigned to pause_resume"},
      {"modifier_order", "Ctrl+Shift+P", std::nullopt, "Shift+Control+P", std::nullopt,
       "Shortcut \"Shift+Control+P\" is already assigned to pause_resume"},
      {"case", "Ctrl+K", "ctrl+k", std::nullopt, std::nullopt, "Shortcut \"ctrl+k\" is already assigned to pause_resume"},
      {"blanks", "Ctrl+K", "Ctrl + K ", std::nullopt, std::nullopt,
       "Shortcut \"Ctrl + K \" is already assigned to pause_resume"},
      {"key_spellings", std::nullopt, "Alt+KeyQ", std::nullopt, "Option+q",
       "Shortcut \"Option+q\" is already assigned to skip_break"},
      // Different keys stay different.
      {"ctrl_is_not_super", "Ctrl+Shift+P", "Super+Shift+P", std::nullopt, std::nullopt, std::nullopt},
      {"unparsable_texts_compared_as_written", "Ctrl+Foo", "ctrl+foo", "Ctrl+Foo", std::nullopt,
       "Shortcut \"Ctrl+Foo\" is already assigned to pause_resume"},
      {"empty_texts_are_present", "", std::nullopt, "", std::nullopt,
       "Shortcut \"\" is already assigned to pause_resume"},
  };
  for (const ConflictCase& c : cases) {
    // All four shortcut fields are overwritten, with nullopt too, so the default shortcuts cannot
    // cause a conflict of their own.
    settings::AppSettings s;
    s.shortcut_pause_resume = c.pause_resume;
    s.shortcut_skip_break = c.skip_break;
    s.shortcut_open_settings = c.open_settings;
    s.shortcut_no_interruptions = c.no_interruptions;
    EXPECT_EQ(find_shortcut_conflict(s), c.error) << c.name;
  }
}

TEST(Actions, IdsAndSettingsFieldsInTheirFixedOrder) {
  const auto& all = actions();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id, "pause_resume");
  EXPECT_EQ(all[1].id, "skip_break");
  EXPECT_EQ(all[2].id, "open_settings");
  EXPECT_EQ(all[3].id, "no_interruptions");
  settings::AppSettings s;
  // `field` is a pointer to a member, so one table entry can read its shortcut from whatever
  // settings record it is applied to.
  EXPECT_EQ(s.*(all[2].field), std::optional<std::string>("CmdOrCtrl+Shift+R"));
  EXPECT_EQ(action_from_id("open_settings"), Action::OpenSettings);
  // Ids are matched with case; a near miss gives no action.
  EXPECT_EQ(action_from_id("Open_settings"), std::nullopt);
}

// The input is in nanoseconds. 1'700'000'000'123'999'999 divided by 1'000'000 drops the rest and
// gives ...123, without rounding up to 124. Negative times become 0, since the result is unsigned
// and would otherwise wrap.
TEST(UnixMillis, TruncatesAndClampsBeforeTheEpoch) {
  EXPECT_EQ(unix_millis(1'700'000'000'123'999'999), 1'700'000'000'123u);
  EXPECT_EQ(unix_millis(0), 0u);
  EXPECT_EQ(unix_millis(-5), 0u);
}

// One step of a debounce scenario: an event of `action` at `at_ms`, accepted or not.
struct Step {
  const char* action;
  std::uint64_t at_ms;
  bool accepted;
  // The last accepted time before this event, or 0 if there was none; an accepted event therefore
  // does not report its own time here.
  std::uint64_t last_ms;
};

// The steps of one case run in order against the same Debounce, so each one depends on those
// before it.
struct DebounceCase {
  const char* name;
  std::vector<Step> steps;
};

// The window is 200 ms with the edge included: an event at t + 199 is refused and one at t + 200
// acts.
TEST(Debounce, TwoHundredMillisecondsPerAction) {
  constexpr std::uint64_t t = 1'700'000'000'000;
  constexpr std::uint64_t hour = 3'600'000;
  // With the clock set back, the event lies before the last accepted one and must count as no time
  // passed. A plain unsigned difference would wrap to a huge number and accept it. The stored time
  // stays t, so the action works again at t + 200. An unknown action keeps no time, so its last_ms
  // stays 0.
  const DebounceCase cases[] = {
      {"first_event_acts", {{"pause_resume", t, true, 0}}},
      {"150ms_apart_second_refused", {{"pause_resume", t, true, 0}, {"pause_resume", t + 150, false, t}}},
      {"exactly_200ms_apart_both_act", {{"pause_resume", t, true, 0}, {"pause_resume", t + 200, true, t}}},
      {"199ms_apart_refused", {{"skip_break", t, true, 0}, {"skip_break", t + 199, false, t}}},
      // A refused event does not move the cell: the window counts from the last accepted one.
      {"refusals_do_not_extend_the_window",
       {{"open_settings", t, true, 0},
        {"open_settings", t + 150, false, t},
        {"open_settings", t + 210, true, t}}},
      {"actions_never_debounce_each_other",
       {{"pause_resume", t, true, 0},
        {"skip_break", t + 10, true, 0},
        {"open_settings", t + 20, true, 0},
        {"no_interruptions", t + 30, true, 0},
        {"pause_resume", t + 40, false, t}}},
      {"clock_set_back_an_hour",
       {{"no_interruptions", t, true, 0},
        {"no_interruptions", t - hour, false, t},
        {"no_interruptions", t + 199, false, t},
        {"no_interruptions", t + 200, true, t}}},
      {"unknown_action_never_debounced", {{"other", t, true, 0}, {"other", t + 1, true, 0}}},
  };
  for (const DebounceCase& c : cases) {
    // A new object for each case, as accepted times from an earlier one would refuse its first
    // events.
    Debounce debounce;
    for (const Step& step : c.steps) {
      // check both decides and remembers the time of an accepted event, so it is called exactly
      // once per step and its answer is kept.
      const auto verdict = debounce.check(step.action, step.at_ms);
      EXPECT_EQ(verdict.accepted, step.accepted) << c.name << " at " << step.at_ms;
      EXPECT_EQ(verdict.last_ms, step.last_ms) << c.name << " at " << step.at_ms;
      EXPECT_EQ(verdict.now_ms, step.at_ms) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovrane::shortcuts
