#pragma once
// The window-state store: remembers where the windows its filter admits were last placed, in
// ".window-state.json" in the configuration folder. Only positions are kept (physical pixels);
// nothing is restored by itself: the window's owner asks for the saved position and applies it.
#include "shell/host.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

class WindowStateStore {
 public:
  using Filter = std::function<bool(std::string_view label)>;

  // Reads the file when it exists. A file that cannot be read is left as it is, and replaced
  // only once a tracked window has moved.
  WindowStateStore(std::filesystem::path file, Filter filter);

  const std::filesystem::path& file() const { return file_; }
  bool tracks(std::string_view label) const { return filter_ && filter_(label); }

  // Notes a window's position; false (and nothing kept) for a window the filter refuses.
  bool record_position(std::string_view label, PhysicalPoint position);
  std::optional<PhysicalPoint> saved_position(std::string_view label) const;
  // Writes the kept positions when they changed since the last write.
  Status save();

 private:
  std::filesystem::path file_;
  Filter filter_;
  mutable std::mutex mutex_;
  std::map<std::string, PhysicalPoint, std::less<>> positions_;
  bool dirty_ = false;
};

}  // namespace tovrane::shell
