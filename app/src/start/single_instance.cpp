#include "start/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

enum class Claim { Held, Busy, Failed };

struct ClaimResult {
  Claim claim = Claim::Failed;
  int fd = -1;
  std::string problem;
};

ClaimResult failed(std::string problem) { return {Claim::Failed, -1, std::move(problem)}; }

// An exclusive lock on an open descriptor, closed again unless held.
ClaimResult lock(int fd, std::string_view what) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {Claim::Held, fd, {}};
  const int code = errno;
  ::close(fd);
  if (code == EWOULDBLOCK) return {Claim::Busy, -1, {}};
  return failed("cannot take the lock on " + std::string(what) + ": " + std::strerror(code));
}

// Only a folder this user owns is locked: on a shared one (the temporary folder) another user's
// launch could otherwise keep this one out.
ClaimResult claim_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(std::string("cannot open the instance folder: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return failed("the instance folder belongs to another user");
  }
  return lock(fd, "the instance folder");
}

// Whatever is at the name that is not a regular file goes, when `may_replace`; the name itself
// is removed, never what a link names. A folder goes only while it is empty.
ClaimResult claim_file(const std::filesystem::path& path, bool may_replace) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st {};
    int fd = -1;
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        const std::string what = S_ISDIR(st.st_mode) ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "not a regular file";
        if (!may_replace) return failed("the instance lock is " + what);
        const int removed = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (removed != 0 && errno != ENOENT) {
          return failed("the instance lock is " + what + " that cannot be replaced: " + std::strerror(errno));
        }
        continue;
      }
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else if (errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // another launch made it meanwhile
    } else {
      return failed(std::string("cannot examine the instance lock: ") + std::strerror(errno));
    }
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;  // changed between the look and the open
      return failed(std::string("cannot open the instance lock: ") + std::strerror(errno));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;
    }
    return lock(fd, "the instance lock");
  }
  return failed("the instance lock keeps changing");
}

}  // namespace

SingleInstance SingleInstance::acquire(const std::filesystem::path& lock_file) {
  SingleInstance s;
  std::error_code ec;
  std::filesystem::path folder = lock_file.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder, ec);

  // The folder first: with it held, no other launch of this build is at work on the lock file,
  // so replacing what stands at its name cannot take a file another launch has just locked.
  ClaimResult on_folder = claim_folder(folder);
  if (on_folder.claim == Claim::Busy) {
    s.outcome_ = Outcome::AlreadyRunning;
    return s;
  }
  s.folder_fd_ = on_folder.fd;
  const bool folder_held = on_folder.claim == Claim::Held;

  ClaimResult on_file = claim_file(lock_file, folder_held);
  if (on_file.claim == Claim::Busy) {
    s.release();
    s.outcome_ = Outcome::AlreadyRunning;
    return s;
  }
  s.fd_ = on_file.fd;
  if (on_file.claim == Claim::Failed) {
    s.problem_ = folder_held ? on_file.problem + "; the instance folder's lock stands in for it"
                             : on_file.problem + "; " + on_folder.problem;
  }
  return s;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      folder_fd_(std::exchange(o.folder_fd_, -1)),
      outcome_(o.outcome_),
      problem_(std::move(o.problem_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
    folder_fd_ = std::exchange(o.folder_fd_, -1);
    outcome_ = o.outcome_;
    problem_ = std::move(o.problem_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  // Closing the last descriptor drops its lock.
  for (int* fd : {&fd_, &folder_fd_}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

}  // namespace tovrane::shell
