#pragma once
// Optional ".env" file: NAME=value lines loaded into the environment on request
// (TOVRANE_LOAD_DOTENV), before anything reads a setting. Values already set always win.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::log {

// True for "1", or "true" / "on" in any mix of ASCII case; false for anything else, for an
// unset variable (nullptr) and for text that is not valid UTF-8.
bool dotenv_requested(const char* value);

struct DotenvOutcome {
  enum class Kind { Loaded, NotFound, Failed };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;  // Loaded: the file's full path
  std::string error;           // Failed: why
};

// Finds ".env" in `start` or the nearest parent that has one, and sets every variable it
// defines that is not set yet. Lines before a malformed line have been applied when it fails.
DotenvOutcome load_dotenv_from(const std::filesystem::path& start);

// The standard-error line for an outcome, without the line feed.
std::string dotenv_report_line(const DotenvOutcome& outcome);

// Reads TOVRANE_LOAD_DOTENV and, when asked, loads ".env" searching from the working directory
// and reports the outcome on standard error.
void load_dotenv_if_enabled();

}  // namespace tovrane::log
