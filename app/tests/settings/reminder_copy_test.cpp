// Reminder-text overrides: the rules a text must meet, lookup by locale and rendering.
#include "settings/advanced_customization_copy.h"

#include <gtest/gtest.h>

namespace tovrane::advanced_customization {
namespace {

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ReminderCopyText, Rules) {
  struct Case {
    const char* key;
    std::string text;
    std::optional<CopyTextError> error;  // nullopt: accepted
  };
  // The rows pin the order of the checks as well as the rules: key first, then length, then the
  // contents. A known key has to carry its own placeholder exactly once and no other. The two rows
  // with repeated "b" mark the longest placeholder name: "a" plus 31 letters makes 32 characters
  // and still counts as a name, so it fails only as a mismatch, while "a" plus 32 letters is
  // already malformed.
  const Case cases[] = {
      {"action.skip", "Skip", std::nullopt},
      {"action.skip", "Skip {mmss}", CopyTextError::PlaceholderMismatch},
      {"prebreak.short.message", "Break in {mmss}", std::nullopt},
      {"prebreak.short.message", "Break soon", CopyTextError::PlaceholderMismatch},
      {"prebreak.short.message", "{mmss} and {mmss}", CopyTextError::PlaceholderMismatch},
      {"prebreak.short.message", "{mmss} {other}", CopyTextError::PlaceholderMismatch},
      {"prebreak.long.message", "Long break in {MMSS}", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "Long break in {mm ss}", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "Long break in {{mmss}}", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "} then {mmss}", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "Long break in {mmss", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "{" + std::string("a") + repeat("b", 32) + "} {mmss}", CopyTextError::MalformedBraces},
      {"prebreak.long.message", "{mmss} {" + std::string("a") + repeat("b", 31) + "}", CopyTextError::PlaceholderMismatch},
      {"posture.label", "Sit up {}", CopyTextError::MalformedBraces},
      {"posture.label", "Sit up {x}", CopyTextError::PlaceholderMismatch},
      {"posture.label", repeat("\u00e9", 240), std::nullopt},  // 240 code points, 480 bytes
      {"posture.label", repeat("\u20ac", 240), std::nullopt},  // 240 code points, 720 bytes
      {"posture.label", repeat("\U0001F600", 240), std::nullopt},
      {"posture.label", repeat("\u20ac", 241), CopyTextError::Length},
      {"posture.label", "", CopyTextError::Length},
      {"posture.label", "<b>Sit up</b>", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\n", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit\tup", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\u200f", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\u202e", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\u2067", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\u061c", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\u0085", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up\x7f", CopyTextError::ForbiddenCharacter},
      {"posture.label", "Sit up \u00a1ya!", std::nullopt},
      {"posture.Label", "Sit up", CopyTextError::UnknownKey},
      {"posture.title", "Sit up", CopyTextError::UnknownKey},
      {"posture.title", "", CopyTextError::UnknownKey},  // the key is checked first
      {"action.skip", repeat("x", 241) + "\n", CopyTextError::Length},  // then the length
  };
  for (const Case& c : cases) {
    const CopyTextCheck check = validate_reminder_copy_text(c.key, c.text);
    if (c.error) {
      EXPECT_FALSE(check.ok()) << c.key << " " << c.text;
      // EXPECT_FALSE lets the test run on after a failure, so error() is read only once the text
      // is known to be refused.
      if (!check.ok()) {
        EXPECT_EQ(check.error(), *c.error) << c.key << " " << c.text;
      }
    } else {
      // Has to be an ASSERT, because the next line reads a value that exists only for an accepted
      // text. A failure here also ends the remaining rows.
      ASSERT_TRUE(check.ok()) << c.key << " " << c.text;
      // An accepted text comes back as it was given, with nothing trimmed or rewritten.
      EXPECT_EQ(*check, c.text);
    }
  }
}

TEST(ReminderCopyKeys, TableRows) {
  // The size is asserted first because front() and back() need a table that is not empty.
  ASSERT_EQ(reminder_copy_keys().size(), 11u);
  EXPECT_EQ(reminder_copy_keys().front().key, "posture.label");
  EXPECT_EQ(reminder_copy_keys().back().key, "action.lightSnooze");
  const ReminderCopyKeySpec* skip = find_reminder_copy_key("action.skip");
  // A null result has to end the test here, since the following lines go through the pointer.
  ASSERT_NE(skip, nullptr);
  ASSERT_EQ(skip->frontend_keys.size(), 2u);
  EXPECT_EQ(skip->frontend_keys[0], "prebreak.skip");
  EXPECT_EQ(skip->frontend_keys[1], "overlay.skipBreak");
  const ReminderCopyKeySpec* message = find_reminder_copy_key("prebreak.long.message");
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->frontend_keys.empty());
  ASSERT_EQ(message->placeholders.size(), 1u);
  EXPECT_EQ(message->placeholders[0], "mmss");
  // Keys are matched with exact case, so one capital letter finds no row.
  EXPECT_EQ(find_reminder_copy_key("Action.skip"), nullptr);
}

// The two maps share only "action.skip", with different texts, so a result shows which map it came
// from. "posture.label" exists only as a default and "prebreak.long.message" only for "es-ES".
AdvancedCopyDto sample() {
  AdvancedCopyDto copy;
  copy.default_texts = {{"action.skip", "Skip it"}, {"prebreak.short.message", "Break in {mmss}"},
                        {"posture.label", "Sit up"}};
  copy.locales["es-ES"] = {{"action.skip", "Saltar"}, {"prebreak.long.message", "Descanso largo en {mmss}"}};
  return copy;
}

TEST(ReminderCopyLookup, LocaleOwnMapOnly) {
  const AdvancedCopyDto copy = sample();
  EXPECT_EQ(lookup_reminder_copy_override(copy, "es-ES", "action.skip"), "Saltar");
  // White space around the locale is dropped before the comparison, including the wide space
  // U+3000, but the rest has to match exactly, so "es-es" finds nothing.
  EXPECT_EQ(lookup_reminder_copy_override(copy, " es-ES ", "action.skip"), "Saltar");
  EXPECT_EQ(lookup_reminder_copy_override(copy, "\u3000es-ES\n", "action.skip"), "Saltar");
  EXPECT_EQ(lookup_reminder_copy_override(copy, "es-es", "action.skip"), std::nullopt);
  EXPECT_EQ(lookup_reminder_copy_override(copy, "es-ES", "posture.label"), std::nullopt) << "never the default map";
  EXPECT_EQ(lookup_reminder_copy_override(copy, "en-US", "action.skip"), std::nullopt);
  EXPECT_EQ(lookup_reminder_copy_override(AdvancedCopyDto{}, "en-US", "action.skip"), std::nullopt);
}

TEST(ReminderCopyRender, FallsBackToDefaultAndFillsPlaceholders) {
  const AdvancedCopyDto copy = sample();
  EXPECT_EQ(render_reminder_copy_override(copy, "es-ES", "action.skip"), "Saltar");
  EXPECT_EQ(render_reminder_copy_override(copy, "en-US", "action.skip"), "Skip it");
  // "es-ES" has a map but no "posture.label" in it: the fallback is decided for each key, not for
  // the locale as a whole.
  EXPECT_EQ(render_reminder_copy_override(copy, " es-ES", "posture.label"), "Sit up");
  EXPECT_EQ(render_reminder_copy_override(copy, "en-US", "break.long.title"), std::nullopt);
  // The default text is found, yet without a value for {mmss} the result is empty rather than a
  // text with a raw placeholder.
  EXPECT_EQ(render_reminder_copy_override(copy, "en-US", "prebreak.short.message"), std::nullopt)
      << "no value for the placeholder";
  EXPECT_EQ(render_reminder_copy_override(copy, "en-US", "prebreak.short.message", {{"mmss", "4:59"}}), "Break in 4:59");
  // The pair for "other" matches nothing in the text and is ignored. The first "mmss" pair puts in
  // the literal "{mmss}", which stays as it is; a second scan would loop or pick up "ignored".
  EXPECT_EQ(render_reminder_copy_override(copy, "en-US", "prebreak.short.message",
                                          {{"other", "x"}, {"mmss", "{mmss}"}, {"mmss", "ignored"}}),
            "Break in {mmss}")
      << "the first pair wins and values are not scanned again";
  EXPECT_EQ(render_reminder_copy_override(copy, "es-ES", "prebreak.long.message", {{"mmss", "10:00"}}),
            "Descanso largo en 10:00");
}

}  // namespace
}  // namespace tovrane::advanced_customization
