/*
 * Builds the text of a desktop entry and manages the file that holds it. The program and its
 * arguments are quoted one by one and joined into the Exec line, and Autostart writes, removes or
 * inspects the file at the path it was given. The state is not cached, so is_enabled reads the
 * disk at each call and notices changes made elsewhere.
 */
#include "start/autostart.h"

#include "files/files.h"
#include "shell/file_io.h"

#include <sstream>

namespace tovrane::shell {

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_root, std::string_view identifier) {
  return config_root / "autostart" / (std::string(identifier) + ".desktop");
}

std::string quote_exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, or it would vanish between the spaces of the Exec line.
  bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  // The Exec value is itself a string value, whose own escape character is the backslash.
  std::string escaped;
  // Both layers together: a$b becomes "a\$b" by quoting and "a\\$b" here. A reader undoes this
  // layer first, then the quoting.
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  return escaped;
}

std::string desktop_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == ' ' && i == 0) out += "\\s";
    else out += c;
  }
  return out;
}

std::string autostart_entry(std::string_view name, std::string_view icon, std::string_view exe,
                            const std::vector<std::string>& args) {
  std::string exec = quote_exec_argument(exe);
  for (const auto& a : args) exec += ' ' + quote_exec_argument(a);
  std::ostringstream s;
  s << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Version=1.0\n"
    << "Name=" << name << "\n"
    << "Comment=" << name << " startup script\n"
    << "Icon=" << desktop_string_value(icon) << "\n"
    // Once the program has been removed, the session skips the entry instead of failing to start
    // a missing file at every sign-in.
    << "TryExec=" << desktop_string_value(exe) << "\n"
    << "Exec=" << exec << "\n"
    << "StartupNotify=false\n"
    << "Terminal=false\n";
  return s.str();
}

Autostart::Autostart(std::filesystem::path entry, std::string name, std::string exe, std::vector<std::string> args)
    : entry_(std::move(entry)), name_(std::move(name)), exe_(std::move(exe)), args_(std::move(args)) {}

// The entry is named after the application's identifier, which also names its installed icon.
Status Autostart::enable() {
  // Only the last extension is dropped, so a.b.c.desktop gives the icon name a.b.c.
  return write_file_atomically(entry_, autostart_entry(name_, entry_.stem().string(), exe_, args_));
}

Status Autostart::disable() {
  std::error_code ec;
  // Removing an entry that is not there sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry_, ec);
  if (ec) return Status::failure("cannot remove " + entry_.string() + ": " + ec.message());
  return success();
}

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  // A missing entry simply means not enabled; a regular file that is there but cannot be read is a
  // failure.
  if (!std::filesystem::is_regular_file(entry_, ec)) return false;
  files::ReadResult read = files::read_file(entry_, files::Links::Follow);
  if (!read) return Result<bool>::failure("cannot read " + entry_.string());
  const std::string_view text = read.value();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break runs to the end of the text, and start then moves past the
    // size, which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "Hidden=true") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace tovrane::shell
