// One instance per data folder, however the second launch's environment differs.
#include "start/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and removes it with everything in it when the test's scope
// ends, also after a failed ASSERT.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string and not a path's
    // constant text.
    std::string tmpl = (fs::temp_directory_path() / "tovrane-instance-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `claim` in a child process (a second launch) and answers its outcome.
template <class Claim>
SingleInstance::Outcome outcome_in_child(Claim claim) {
  // The child starts with a copy of the parent's memory and environment, so what the claim sets
  // with setenv never reaches the parent or the next child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The outcome travels back as the exit code, 10 or 20. Leaving through _exit skips the
    // destructors still pending in the copied test, above all TempDir's, which would delete the
    // folder the parent is using.
    const SingleInstance::Outcome o = claim();
    ::_exit(o == SingleInstance::Outcome::AlreadyRunning ? 10 : 20);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code to read, so it fails the test here.
  EXPECT_TRUE(WIFEXITED(status));
  return WEXITSTATUS(status) == 10 ? SingleInstance::Outcome::AlreadyRunning : SingleInstance::Outcome::Primary;
}

// The parent holds the first claim while each child works out the lock path again under its own
// environment. The data folder alone must decide who is refused.
TEST(SingleInstance, SecondLaunchWithAnotherOrNoRuntimeFolderFindsTheFirstOnTheSameDataFolder) {
  TempDir home;
  // The data folder is not created beforehand, so the first claim has to succeed without it.
  const fs::path data = home.path() / "data" / "app.tovrane.tovrane";
  const fs::path runtime_a = home.path() / "run-a";
  const fs::path runtime_b = home.path() / "run-b";
  fs::create_directories(runtime_a);
  fs::create_directories(runtime_b);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The text behind getenv's pointer may change with the next setenv, so it is copied now; later
  // the pointer only tells whether the variable was set.
  const std::string saved = old ? old : "";

  ::setenv("XDG_RUNTIME_DIR", runtime_a.c_str(), 1);
  SingleInstance first = SingleInstance::acquire(single_instance_lock_path("app.tovrane.tovrane", data));
  ASSERT_EQ(first.outcome(), SingleInstance::Outcome::Primary);
  EXPECT_TRUE(first.problem().empty()) << first.problem();

  struct Case {
    const char* what;
    const char* runtime;  // nullptr: unset
  };
  const Case cases[] = {{"same runtime folder", runtime_a.c_str()},
                        {"another runtime folder", runtime_b.c_str()},
                        {"no runtime folder", nullptr},
                        {"an empty runtime folder variable", ""}};
  for (const Case& c : cases) {
    // The variable is changed inside the child, so each row starts again from the parent's run-a.
    const auto outcome = outcome_in_child([&] {
      if (c.runtime) ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
      else ::unsetenv("XDG_RUNTIME_DIR");
      return SingleInstance::acquire(single_instance_lock_path("app.tovrane.tovrane", data)).outcome();
    });
    EXPECT_EQ(outcome, SingleInstance::Outcome::AlreadyRunning) << c.what;
  }

  // Another data folder is another instance's business.
  const fs::path other = home.path() / "other" / "app.tovrane.tovrane";
  // This child keeps the parent's runtime folder, so a lock tied to that folder alone would
  // wrongly refuse it.
  EXPECT_EQ(outcome_in_child([&] {
              return SingleInstance::acquire(single_instance_lock_path("app.tovrane.tovrane", other)).outcome();
            }),
            SingleInstance::Outcome::Primary);

  // Once the first ends its claim, the next launch on the folder is the primary one.
  first.release();
  // The child's own claim ends with the child, so it leaves nothing held.
  EXPECT_EQ(outcome_in_child([&] {
              ::setenv("XDG_RUNTIME_DIR", runtime_b.c_str(), 1);
              return SingleInstance::acquire(single_instance_lock_path("app.tovrane.tovrane", data)).outcome();
            }),
            SingleInstance::Outcome::Primary);

  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

// A file that cannot be opened reads as empty text, which differs from the texts the tests expect,
// so a deleted file fails the comparison too.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Something at the lock's name that is not a lock file must neither let every launch run nor
// cost anything it points to or holds.
TEST(SingleInstance, AnUnusableLockStillKeepsASecondLaunchOut) {
  struct Case {
    const char* what;
    // Puts the obstacle at the lock's name; `outside` is a file elsewhere that the links point to
    // or near.
    std::function<void(const fs::path& lock, const fs::path& outside)> put;
    bool replaced;  // a regular lock file takes its place
  };
  const Case cases[] = {
      {"a link to a file elsewhere", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); }, true},
      {"a link to nowhere", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside.string() + ".missing", lock); }, true},
      {"a link to a folder", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside.parent_path(), lock); }, true},
      {"an empty folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, true},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, true},
      {"a folder with a file in it",
       [](const fs::path& lock, const fs::path&) {
         fs::create_directory(lock);
         // A folder with something in it cannot be removed by a plain rmdir, and its content must
         // survive, so this is the one row where the obstacle stays.
         std::ofstream(lock / "keep.txt") << "mine";
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir home;
    const fs::path data = home.path() / "data" / "app.tovrane.tovrane";
    fs::create_directories(data);
    const fs::path outside = home.path() / "elsewhere.txt";
    // Truncating or writing through the link would change this text, which is compared after both
    // launches.
    std::ofstream(outside) << "not the lock's";
    const fs::path lock = single_instance_lock_path("app.tovrane.tovrane", data);
    c.put(lock, outside);

    SingleInstance first = SingleInstance::acquire(lock);
    // The first launch must still run, whatever lies in the way; being unable to use the lock file
    // is no reason to refuse it.
    ASSERT_EQ(first.outcome(), SingleInstance::Outcome::Primary) << c.what;
    EXPECT_EQ(outcome_in_child([&] { return SingleInstance::acquire(lock).outcome(); }),
              SingleInstance::Outcome::AlreadyRunning)
        << c.what;

    EXPECT_EQ(content_of(outside), "not the lock's") << c.what;
    // Opening a dangling link with O_CREAT would create its target, so the target's absence shows
    // that the link was not followed.
    EXPECT_FALSE(fs::exists(outside.string() + ".missing")) << c.what;
    // symlink_status looks at the name itself. Plain status would follow a leftover link to
    // elsewhere.txt and report a regular file.
    const fs::file_status now = fs::symlink_status(lock);
    if (c.replaced) {
      EXPECT_TRUE(fs::is_regular_file(now)) << c.what;
      EXPECT_TRUE(first.problem().empty()) << c.what << ": " << first.problem();
    } else {
      EXPECT_EQ(content_of(lock / "keep.txt"), "mine") << c.what;
      // The claim holds here, but the launch has to report that something is wrong with the lock.
      EXPECT_FALSE(first.problem().empty()) << c.what;
    }

    first.release();
    // Release must also work for the folder that stayed in place, or no later launch could start
    // there.
    EXPECT_EQ(outcome_in_child([&] { return SingleInstance::acquire(lock).outcome(); }),
              SingleInstance::Outcome::Primary)
        << c.what;
  }
}

// A build that knows only the lock file still keeps this one out, and this one it.
TEST(SingleInstance, ALockFileHeldAloneStillCounts) {
  TempDir home;
  const fs::path lock = home.path() / "instance.lock";
  // The test plays the other build by locking the file directly, without SingleInstance.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file and not to the process. The child inherits this descriptor,
  // but a fresh open of the same file still conflicts with it. outcome_in_child waits for the
  // child to end, so no inherited copy keeps the lock alive after the close below.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(outcome_in_child([&] { return SingleInstance::acquire(lock).outcome(); }),
            SingleInstance::Outcome::AlreadyRunning);
  ::close(fd);
  EXPECT_EQ(outcome_in_child([&] { return SingleInstance::acquire(lock).outcome(); }),
            SingleInstance::Outcome::Primary);
}

// On a folder another user owns (a shared temporary folder), that user's hold on the folder
// must not keep this user's launch out: only the lock file counts there.
TEST(SingleInstance, AnotherUsersHoldOnTheLockFolderDoesNotKeepThisLaunchOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  TempDir home;
  const fs::path shared = home.path() / "shared";
  fs::create_directories(shared);
  // Any id other than the effective user's would do; past the skip above that user is root.
  const uid_t other_user = 65534;
  ASSERT_EQ(::chown(shared.c_str(), other_user, other_user), 0);
  const int held = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock is taken by this very process, so only the folder's owner marks it as another user's
  // hold.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  SingleInstance launch = SingleInstance::acquire(shared / "app.tovrane.tovrane.lock");
  EXPECT_EQ(launch.outcome(), SingleInstance::Outcome::Primary);
  // The foreign hold is an expected situation and must not be reported as a problem either.
  EXPECT_TRUE(launch.problem().empty()) << launch.problem();
  // The lock file still keeps a second launch of this user out.
  EXPECT_EQ(outcome_in_child([&] { return SingleInstance::acquire(shared / "app.tovrane.tovrane.lock").outcome(); }),
            SingleInstance::Outcome::AlreadyRunning);
  ::close(held);
}

}  // namespace
}  // namespace tovrane::shell
