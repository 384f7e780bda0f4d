/*
 * Chooses a path for the lock file, then opens and locks it without waiting, so a second process
 * learns at once that the lock is held. The open descriptor is the claim: acquire() returns it
 * inside the object, moves hand it on, and release() or the destructor closes it.
 */
#include "shell/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace tovrane::shell {

std::filesystem::path single_instance_lock_path(std::string_view identifier,
                                                const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir && !data_dir->empty()) return *data_dir / "instance.lock";
  const std::string name = std::string(identifier) + ".lock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / name;
  }
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) / name;
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& lock_file) {
  SingleInstance s;
  std::error_code ec;
  std::filesystem::create_directories(lock_file.parent_path(), ec);
  // Close-on-exec keeps programs started from here from inheriting the descriptor, which would
  // hold the lock after this process ends. A symbolic link at this path makes the open fail.
  s.fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s.fd_ < 0) {
    s.problem_ = std::string("cannot open the instance lock: ") + std::strerror(errno);
    return s;
  }
  if (::flock(s.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      s.outcome_ = Outcome::AlreadyRunning;
    } else {
      // The outcome stays Primary here, as after a failed open. The text is built before close(),
      // which may change errno.
      s.problem_ = std::string("cannot take the instance lock: ") + std::strerror(errno);
    }
    ::close(s.fd_);
    s.fd_ = -1;
  }
  return s;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), outcome_(o.outcome_), problem_(std::move(o.problem_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    // The lock held so far goes first; overwriting fd_ would leak its descriptor and keep that
    // lock taken.
    release();
    fd_ = std::exchange(o.fd_, -1);
    outcome_ = o.outcome_;
    problem_ = std::move(o.problem_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor drops the lock
    fd_ = -1;
  }
}

}  // namespace tovrane::shell
