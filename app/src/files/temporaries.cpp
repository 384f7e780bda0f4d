// Clearing away the temporaries of writes that never finished.
#include "files/files.h"

#include <charconv>
#include <system_error>

namespace tovrane::files {

namespace fs = std::filesystem;

namespace {

// Empty text fails, so a missing pid or count is refused.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string name_of(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

// Reads from the right, so the name itself may hold dashes: ".notes.txt.tmp-412-3" has its dashes
// at 14 and 18 and gives the name "notes.txt" and pid 412.
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name) {
  if (file_name.size() < 2 || file_name.front() != '.') return std::nullopt;
  // ".<name>.tmp-<pid>-<n>": the last two dashes end the pid and the count.
  const std::size_t count_dash = file_name.rfind('-');
  if (count_dash == std::string_view::npos || !all_digits(file_name.substr(count_dash + 1))) return std::nullopt;
  // The leading '.' puts count_dash at 1 or later, so this cannot wrap.
  const std::size_t pid_dash = file_name.rfind('-', count_dash - 1);
  if (pid_dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = file_name.substr(pid_dash + 1, count_dash - pid_dash - 1);
  if (!all_digits(pid_text)) return std::nullopt;
  constexpr std::string_view kMark = ".tmp";
  // The length test comes first, as it keeps the subtraction from wrapping.
  if (pid_dash < 1 + kMark.size() || file_name.substr(pid_dash - kMark.size(), kMark.size()) != kMark) {
    return std::nullopt;
  }
  TemporaryName out;
  out.name = std::string(file_name.substr(1, pid_dash - kMark.size() - 1));
  if (out.name.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), out.pid);
  // A pid too large for its type is refused, not cut down.
  if (error != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;
  return out;
}

// Only entries whose writer no longer runs are removed, so this process's own are left. Entries
// that fail are passed over, and a listing error ends the scan with what was removed so far.
std::vector<fs::path> remove_stale_temporaries(const fs::path& dir,
                                               const std::function<bool(std::string_view name)>& ours) {
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::optional<TemporaryName> temporary = parse_temporary_name(name_of(path));
    if (!temporary || !ours(temporary->name) || process_running(temporary->pid)) continue;
    std::error_code looked;
    // Not following links means a link is judged and removed as itself.
    const fs::file_status status = fs::symlink_status(path, looked);
    if (looked || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
    std::error_code gone;
    if (fs::remove(path, gone) && !gone) removed.push_back(path);
  }
  return removed;
}

}  // namespace tovrane::files
