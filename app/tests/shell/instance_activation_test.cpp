// A second launch's knock on the running instance's socket.
#include "shell/instance_activation.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a directory of its own, so socket paths never collide between runs, and deletes
// it with everything in it when the test's scope ends.
class ActivationFolder {
 public:
  ActivationFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tovrane-activation-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the writable string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ActivationFolder() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path socket() const { return path_ / "instance.sock"; }

 private:
  fs::path path_;
};

// Polls every 10 ms for about 2 s (200 tries) and returns as soon as the condition holds; the last
// call catches a change during the final sleep.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Connects and says `text`, as a program other than a second launch might.
void say(const fs::path& socket, const std::string& text) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed struct keeps the path terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(InstanceActivation, TheSocketLiesBesideTheLockFile) {
  // Only the last extension changes, so the dots in the second name survive.
  EXPECT_EQ(activation_socket_path("/data/app/instance.lock"), fs::path("/data/app/instance.sock"));
  EXPECT_EQ(activation_socket_path("/run/user/1000/app.tovrane.tovrane.lock"), fs::path("/run/user/1000/app.tovrane.tovrane.sock"));
}

TEST(InstanceActivation, ASecondLaunchIsHeardOnceAndOnlyItsWordCounts) {
  ActivationFolder folder;
  std::atomic<int> heard{0};
  auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; });
  ASSERT_TRUE(listener) << listener.error();
  // Masking with perms::all compares just the rwx bits: 0600, the owner alone.
  EXPECT_EQ(fs::status(folder.socket()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  say(folder.socket(), "hello\n");
  // A word cut short by the close. Of the three connections, only the next may raise the count.
  say(folder.socket(), "activat");
  EXPECT_TRUE(ask_running_instance(folder.socket()));
  ASSERT_TRUE(eventually([&] { return heard == 1; }));
  // eventually() stops at the first 1, so this pause gives a wrongly counted knock time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heard, 1);

  // The socket goes with the listener; a later knock finds nobody.
  listener.value().reset();
  EXPECT_FALSE(fs::exists(folder.socket()));
  EXPECT_FALSE(ask_running_instance(folder.socket()));
}

TEST(InstanceActivation, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
  ActivationFolder folder;
  {
    // An instance that died without removing its socket.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, folder.socket().c_str(), sizeof(address.sun_path) - 1);
    // bind creates the socket file and close does not remove it. As listen was never called, a
    // later connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  EXPECT_FALSE(ask_running_instance(folder.socket()));
  std::atomic<int> heard{0};
  {
    // The inner scope destroys this listener, and its socket with it, freeing the path for the
    // ordinary file below.
    auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; });
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_TRUE(ask_running_instance(folder.socket()));
    EXPECT_TRUE(eventually([&] { return heard == 1; }));
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before start
  // sees the path.
  std::ofstream(folder.socket()) << "a user's file";
  auto refused = ActivationListener::start(folder.socket(), [] {});
  EXPECT_FALSE(refused);
  std::ifstream kept(folder.socket());
  // Reading the text back shows that the refused start neither deleted nor emptied the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a user's file");
}

}  // namespace
}  // namespace tovrane::shell
