/*
 * Loads environment variables from a .env file when an environment switch asks for it, and reports
 * the result on stderr. The file is searched for from the working directory upwards, then read
 * line by line: each line is split at its first '=', its name and value are checked, and an
 * accepted variable is set at once. Variables that already exist win over the file. A malformed
 * line ends the load with an error, while a name outside the program's own prefix is only noted
 * and skipped.
 */
#include "logging/logging_dotenv.h"

#include "runtime/ascii.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "files/environment.h"
#include "files/files.h"
#include "logging/logging_filter.h"

namespace tovrane::log {
namespace {

// A line of a .env file is blank-separated by spaces and tabs only.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
std::string_view trim_blanks(std::string_view s) { return ascii::trim(s, " \t"); }

// Letters, digits, '_' and '.' are allowed, but the first character must be a letter or '_'. An
// empty name is invalid.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// After a closing quote only blanks or a comment may follow.
bool only_comment_left(std::string_view rest) {
  rest = trim_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

// Parses the value part of a line. nullopt with `why` set when it is malformed.
std::optional<std::string> parse_value(std::string_view raw, std::string* why) {
  std::string_view v = trim_blanks(raw);
  // "NAME=" is valid and gives the empty text.
  if (v.empty()) return std::string();
  // Single quotes take everything literally, backslashes included, so such a value cannot contain
  // a single quote.
  if (v.front() == '\'') {
    const std::size_t close = v.find('\'', 1);
    if (close == std::string_view::npos) {
      *why = "unterminated quoted value";
      return std::nullopt;
    }
    if (!only_comment_left(v.substr(close + 1))) {
      *why = "unexpected text after a quoted value";
      return std::nullopt;
    }
    // For 'a b' the closing quote is at index 4, so the three characters from index 1 are taken.
    return std::string(v.substr(1, close - 1));
  }
  if (v.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '"') {
        if (!only_comment_left(v.substr(i + 1))) {
          *why = "unexpected text after a quoted value";
          return std::nullopt;
        }
        return out;
      }
      if (c == '\\') {
        // A backslash with nothing after it leaves the loop and is reported as an unterminated
        // value.
        if (i + 1 >= v.size()) break;
        // Stepping past the escaped character here keeps an escaped quote from closing the value.
        const char e = v[++i];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          // These stand for themselves. A '$' without a backslash is kept as well, as no variables
          // are expanded.
          case '\\': case '"': case '\'': case '$': out += e; break;
          default:
            *why = "invalid escape sequence in a quoted value";
            return std::nullopt;
        }
        continue;
      }
      out += c;
    }
    *why = "unterminated quoted value";
    return std::nullopt;
  }
  // Unquoted: a comment starts at a '#' preceded by a blank.
  for (std::size_t i = 1; i < v.size(); ++i) {
    // In "a#b # note" the first '#' follows a letter and stays; the second follows a space, so the
    // value is "a#b".
    if (v[i] == '#' && is_blank(v[i - 1])) {
      v = trim_blanks(v.substr(0, i));
      break;
    }
  }
  return std::string(v);
}

// The nearest .env wins: the search climbs one directory at a time and stops at the first regular
// file. A candidate whose status cannot be read counts as absent.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  for (;;) {
    const auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The root directory is its own parent, and a relative path runs out of parents; either ends
    // the climb.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

// A variable that is already set, even to the empty text, keeps its value.
void set_if_unset(const std::string& name, const std::string& value) {
  platform::set_environment_if_unset(name, value);
}

}  // namespace

// Accepts only names that begin with the prefix and go on after it, so the bare "TOVRANE_" is
// refused too.
bool dotenv_variable_refused(std::string_view name) {
  static constexpr std::string_view kOwnPrefix = "TOVRANE_";
  return name.size() <= kOwnPrefix.size() || name.substr(0, kOwnPrefix.size()) != kOwnPrefix;
}

// Turned on by "1", "true" or "on" in any letter case. Unset, invalid UTF-8 or any other text
// means no.
bool dotenv_requested(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return false;
  const std::string l = ascii::lower(value);
  return l == "1" || l == "true" || l == "on";
}

// Variables take effect line by line, so those set before a malformed line stay set although the
// outcome is Failed. If a name occurs twice, the first one counts, because the second finds it
// already set.
DotenvOutcome load_dotenv_from(const std::filesystem::path& start) {
  DotenvOutcome outcome;
  const auto path = find_dotenv(start);
  if (!path) return outcome;

  auto read = files::read_user_file(*path, files::Links::Follow);
  if (!read) {
    const auto& error = read.error();
    // These two refusals are reported as failures, so a file that exists but was rejected is not
    // mistaken for a missing one.
    if (error.text == files::kOtherOwnerText || error.text == files::kOthersMayWriteText) {
      outcome.kind = DotenvOutcome::Kind::Failed;
      outcome.error = path->string() + " is " + error.text;
    }
    return outcome;  // otherwise unreadable counts as not found
  }
  const std::string text = std::move(read.value());

  std::size_t line_start = 0;
  int line_number = 0;
  while (line_start < text.size()) {
    std::size_t end = text.find('\n', line_start);
    // The last line may lack a newline; it then ends at the end of the text, and the next start
    // lies beyond it, which stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + line_start, end - line_start);
    line_start = end + 1;
    ++line_number;
    // Removes the carriage return of files with Windows line endings, which would otherwise be
    // left on the line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view body = trim_blanks(line);
    if (body.empty() || body.front() == '#') continue;
    // The blank after "export" is required, so a name such as "exported" is left whole.
    if (body.substr(0, 7) == "export " || body.substr(0, 7) == "export\t") body = trim_blanks(body.substr(7));

    // The text of a malformed line may hold a secret, so only its number is reported.
    const std::size_t eq = body.find('=');
    if (eq == std::string_view::npos) {
      outcome.kind = DotenvOutcome::Kind::Failed;
      outcome.error = "line " + std::to_string(line_number) + " is not NAME=value";
      return outcome;
    }
    const std::string name(trim_blanks(body.substr(0, eq)));
    if (!valid_name(name)) {
      outcome.kind = DotenvOutcome::Kind::Failed;
      outcome.error = "line " + std::to_string(line_number) + ": invalid variable name";
      return outcome;
    }
    std::string why;
    const auto value = parse_value(body.substr(eq + 1), &why);
    if (!value) {
      outcome.kind = DotenvOutcome::Kind::Failed;
      outcome.error = "line " + std::to_string(line_number) + ": " + why;
      return outcome;
    }
    // Checked after the value is parsed, so a malformed line fails the load even when its name
    // would be refused.
    if (dotenv_variable_refused(name)) {
      outcome.refused.push_back(name);
      continue;
    }
    set_if_unset(name, *value);
  }
  // Reaching the end counts as loaded, even if the file was empty or every name was refused.
  outcome.kind = DotenvOutcome::Kind::Loaded;
  outcome.path = *path;
  return outcome;
}

std::string dotenv_report_line(const DotenvOutcome& outcome) {
  switch (outcome.kind) {
    case DotenvOutcome::Kind::Loaded:
      return "[logging] Loaded .env from: " + outcome.path.string();
    case DotenvOutcome::Kind::NotFound:
      return "[logging] No .env file found (this is normal in production)";
    case DotenvOutcome::Kind::Failed:
      return "[logging] Warning: Failed to load .env: " + outcome.error;
  }
  return {};
}

// Carries the name only, as the value may be a secret.
std::string dotenv_refusal_line(std::string_view name) {
  return "[logging] Warning: Refused " + std::string(name) +
         " from .env: only the program's own TOVRANE_ variables are taken from it; set it in the environment instead";
}

void load_dotenv_if_enabled() {
  if (!dotenv_requested(std::getenv("TOVRANE_LOAD_DOTENV"))) return;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  DotenvOutcome outcome;  // no working directory: nothing can be found
  if (!ec) outcome = load_dotenv_from(cwd);
  std::string lines = dotenv_report_line(outcome) + "\n";
  // Names refused before a malformed line are listed as well, since they were collected before the
  // load failed.
  for (const auto& name : outcome.refused) lines += dotenv_refusal_line(name) + "\n";
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tovrane::log
