#pragma once
// Start at sign-in on Linux: an XDG autostart entry that launches this executable with the
// configured arguments.
#include "shell/host.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

// "<config root>/autostart/<identifier>.desktop".
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_root, std::string_view identifier);

// One argument of an Exec line, quoted when it needs to be, as the desktop-entry format asks
// (reserved characters in double quotes with ", `, $ and \ escaped; % doubled), then escaped
// once more as a desktop-entry string value (\ doubled).
std::string quote_exec_argument(std::string_view arg);

// A desktop-entry string value: backslash and control characters escaped, a leading space as \s.
std::string desktop_string_value(std::string_view value);

// The whole entry for `exe` with `args`, shown with the icon of that name.
std::string autostart_entry(std::string_view name, std::string_view icon, std::string_view exe,
                            const std::vector<std::string>& args);

class Autostart {
 public:
  Autostart(std::filesystem::path entry, std::string name, std::string exe, std::vector<std::string> args);

  Status enable();
  Status disable();
  // True when an entry exists and is not hidden.
  Result<bool> is_enabled() const;
  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::string name_;
  std::string exe_;
  std::vector<std::string> args_;
};

}  // namespace tovrane::shell
