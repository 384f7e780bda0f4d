#pragma once
// One running instance per user: the first launch holds an advisory lock for as long as it
// lives; a later launch finds it held and ends at once, leaving the first one untouched. The
// operating system drops the lock when its holder ends, however it ends, so a crash never
// leaves a stale claim behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell {

// The lock file for this user: "<XDG_RUNTIME_DIR>/<identifier>.lock" when the runtime folder
// is set (it is the user's own), else "<fallback_dir>/<identifier>.lock".
std::filesystem::path single_instance_lock_path(std::string_view identifier,
                                                const std::filesystem::path& fallback_dir);

class SingleInstance {
 public:
  enum class Outcome { Primary, AlreadyRunning };

  // Tries to take the lock. A lock file that cannot be opened at all does not stop the
  // application: it runs as the primary instance (and says why in `problem`).
  static SingleInstance acquire(const std::filesystem::path& lock_file);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  ~SingleInstance();

  Outcome outcome() const { return outcome_; }
  const std::string& problem() const { return problem_; }
  // Gives the lock up early (before a restart starts the new instance).
  void release();

 private:
  SingleInstance() = default;
  int fd_ = -1;
  Outcome outcome_ = Outcome::Primary;
  std::string problem_;
};

}  // namespace tovrane::shell
