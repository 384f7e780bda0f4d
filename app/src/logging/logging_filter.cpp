/*
 * Turns directive text into a list of prefix rules and tests events against it. Filter::parse
 * splits the text at commas, reads each item as a level, a target or a pair, and sorts the result
 * so that enabled can stop at the first match. The text comes from choose_directives, which falls
 * back to default_directives for an unusable value. Once parsed, a Filter is only read by its
 * methods.
 */
#include "logging/logging_filter.h"

#include "runtime/ascii.h"

#include <algorithm>
#include <cstdint>

namespace tovrane::log {
namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Needs both members: "off" and unreadable text each leave min_level empty, and only valid tells
// them apart.
struct ParsedLevel {
  bool valid = false;
  std::optional<Level> min_level;  // nullopt: "off"
};

ParsedLevel parse_level(std::string_view text) {
  const std::string l = ascii::lower(text);
  if (l == "trace") return {true, Level::Trace};
  if (l == "debug") return {true, Level::Debug};
  if (l == "info") return {true, Level::Info};
  if (l == "warn") return {true, Level::Warn};
  if (l == "error") return {true, Level::Error};
  if (l == "off") return {true, std::nullopt};
  return {};
}

// Colons pass, so a module path such as tovrane_updater::updater is a valid target.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (is_ascii_blank(c) || c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string default_directives() {
  return "tovrane=info,tovrane_lib=info," + std::string(kUpdaterTarget) + "=debug";
}

std::optional<Filter> Filter::parse(std::string_view text, std::string* error) {
  Filter filter;
  auto fail = [&](std::string_view item, std::string_view why) -> std::optional<Filter> {
    if (error) *error = "invalid filter directive \"" + std::string(item) + "\": " + std::string(why);
    return std::nullopt;
  };
  std::size_t start = 0;
  // The bound includes the end of the text: for "info," the second round starts at 5, finds an
  // empty item, and sets start to 6, which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view raw = text.substr(start, comma - start);
    start = comma + 1;
    const std::string_view item = ascii::trim(raw);
    if (item.empty()) continue;

    Directive directive;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried first, so a bare "debug" sets the default level and never names a target.
      if (const auto level = parse_level(item); level.valid) {
        directive.min_level = level.min_level;
      } else if (valid_target(item)) {
        directive.target = std::string(item);
        directive.min_level = Level::Trace;
      } else {
        return fail(item, "not a target or a level");
      }
    } else {
      const std::string_view target = ascii::trim(item.substr(0, eq));
      const std::string_view level_text = ascii::trim(item.substr(eq + 1));
      if (!valid_target(target)) return fail(item, "invalid target");
      const auto level = parse_level(level_text);
      if (!level.valid) return fail(item, "unknown level \"" + std::string(level_text) + "\"");
      directive.target = std::string(target);
      directive.min_level = level.min_level;
    }
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == directive.target; });
    // Bare levels share the empty target, so "info,debug" keeps only debug.
    if (same != filter.directives_.end()) {
      *same = std::move(directive);
    } else {
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == text.size()) break;
  }
  // With "tovrane=info,tovrane_lib=debug" the second rule moves to the front, or the shorter one
  // would hide it. The empty target ends up last, as the fallback.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // A plain prefix test without module boundaries: "tovrane" also matches
    // "tovrane_lib::settings". An event target shorter than the rule's simply fails to match.
    if (target.substr(0, d.target.size()) == d.target) {
      return d.min_level.has_value() && level >= *d.min_level;
    }
  }
  return false;
}

// Does not check the grammar: a non-blank value that is malformed is returned as it is, and then
// fails in Filter::parse instead of giving way to the default.
std::string choose_directives(const char* value) {
  if (value != nullptr) {
    const std::string_view v(value);
    if (is_valid_utf8(v) && !trim_unicode_whitespace(v).empty()) return std::string(v);
  }
  return default_directives();
}

}  // namespace tovrane::log
