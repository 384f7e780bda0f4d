#pragma once
// Optional ".env" file: NAME=value lines loaded into the environment on request
// (TOVRANE_LOAD_DOTENV), before anything reads a setting. Values already set always win.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::log {

// True for "1", or "true" / "on" in any mix of ASCII case; false for anything else, for an
// unset variable (nullptr) and for text that is not valid UTF-8.
bool dotenv_requested(const char* value);

struct DotenvOutcome {
  enum class Kind { Loaded, NotFound, Failed };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;  // Loaded: the file's full path
  std::string error;           // Failed: why
  // Names the file tried to set that are never taken from it, in the order met.
  std::vector<std::string> refused;
};

// True for every variable but the program's own (TOVRANE_*). A ".env" may lie in any parent
// folder of the working directory, so it must not decide what the loader, the C library, the
// toolkit, the web engine (a debugging port, flags) or a proxy do: the variables that reach
// those are too many, and change too often, for a list of the dangerous ones.
bool dotenv_variable_refused(std::string_view name);

// Finds ".env" in `start` or the nearest parent that has one, and sets every variable it
// defines that is not set yet and not refused. A file another user owns, or may write, fails
// unread. Lines before a malformed line have been applied when it fails.
DotenvOutcome load_dotenv_from(const std::filesystem::path& start);

// The standard-error line for an outcome, without the line feed.
std::string dotenv_report_line(const DotenvOutcome& outcome);

// The standard-error warning for one refused variable, without the line feed. It names the
// variable, never its value.
std::string dotenv_refusal_line(std::string_view name);

// Reads TOVRANE_LOAD_DOTENV and, when asked, loads ".env" searching from the working directory
// and reports the outcome on standard error.
void load_dotenv_if_enabled();

}  // namespace tovrane::log
