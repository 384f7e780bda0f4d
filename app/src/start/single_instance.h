#pragma once
// One running instance per data folder: the first launch holds an advisory lock for as long as
// it lives; a later launch finds it held and ends at once, leaving the first one untouched. The
// operating system drops the lock when its holder ends, however it ends, so a crash never
// leaves a stale claim behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::shell {

// The lock file: "<data_dir>/instance.lock". Two instances that share a data folder would each
// rewrite its files from their own memory, so the claim lives with the folder itself and no
// other variable (a different XDG_RUNTIME_DIR, none at all) can split it. Only without a data
// folder does it fall back to "<XDG_RUNTIME_DIR>/<identifier>.lock", else the temporary folder.
std::filesystem::path single_instance_lock_path(std::string_view identifier,
                                                const std::optional<std::filesystem::path>& data_dir);

class SingleInstance {
 public:
  enum class Outcome { Primary, AlreadyRunning };

  // Tries to take the claim: a lock on the folder that holds the lock file (when this user owns
  // that folder), then on the lock file itself, which builds that lock only the file also
  // respect. Holding the folder, a launch is the only one at work there, so whatever stands at
  // the lock file's name that is not a regular file (a link, an empty folder, a FIFO) is
  // removed and a fresh file made in its place; nothing it pointed to is touched. A lock file
  // that stays unusable (a folder with content in it) is left as it is, and the folder's lock
  // alone keeps a second launch out. Only when neither can be had does the application run
  // without a claim (and says why in `problem`).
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
  int folder_fd_ = -1;
  Outcome outcome_ = Outcome::Primary;
  std::string problem_;
};

}  // namespace tovrane::shell
