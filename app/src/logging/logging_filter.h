#pragma once
// Which events are recorded: a list of directives "target=level" separated by commas, read
// from TOVRANE_LOG or, when that gives none, the built-in default.
//
// Grammar of one directive (blanks around items, targets and levels are ignored):
//   level            the default for every target
//   target=level     events whose target begins with `target`
//   target           the same as target=trace
// Levels: trace, debug, info, warn, error, off (any case). The directive with the longest
// matching target decides; an event no directive matches is dropped. Empty items are
// skipped; any other item that does not parse makes the whole list invalid.
#include "runtime/utf8.h"
#include "logging/logging.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::log {

// The environment variable holding the filter directives.
inline constexpr std::string_view kLogFilterVariable = "TOVRANE_LOG";
// The self-update service logs under this top-level target; its module is kUpdaterModuleTarget.
inline constexpr std::string_view kUpdaterTarget = "tovrane_updater";
inline constexpr std::string_view kUpdaterModuleTarget = "tovrane_updater::updater";

// "tovrane=info,tovrane_lib=info,tovrane_updater=debug"
std::string default_directives();

struct Directive {
  std::string target;               // empty: matches every target
  std::optional<Level> min_level;   // nullopt: off
};

class Filter {
 public:
  // nullopt with `error` set when the list does not parse.
  static std::optional<Filter> parse(std::string_view directives, std::string* error);

  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // longest target first
};

// Chooses the directive text from the value of TOVRANE_LOG (nullptr when unset): the value
// unchanged when it is valid UTF-8 and not empty after trimming Unicode white space,
// otherwise the built-in default.
std::string choose_directives(const char* variable_value);

// Helpers shared with the rest of the logging set-up.
inline bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }
inline std::string_view trim_unicode_whitespace(std::string_view text) { return utf8::trim_white_space(text); }

}  // namespace tovrane::log
