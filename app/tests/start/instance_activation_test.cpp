// A second launch's knock on the running instance's socket: where the socket lives, that it goes
// with the instance, and that nothing a client does with it holds up a knock.
#include "start/instance_activation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kId = "app.tovrane.tovrane";

class ActivationFolder {
 public:
  ActivationFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tovrane-activation-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    fs::create_directories(data());
    fs::create_directories(runtime());
  }
  ~ActivationFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path data() const { return path_ / "data"; }
  fs::path runtime() const { return path_ / "run"; }
  // As a launch on this data folder and runtime folder finds it.
  ActivationSocket socket() const { return activation_socket(kId, data() / "instance.lock", runtime()); }
  // Only the place beside the lock file, as without a runtime folder.
  ActivationSocket beside_lock() const { return activation_socket(kId, data() / "instance.lock", std::nullopt); }

 private:
  fs::path path_;
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

sockaddr_un address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A connection that stays open until the test closes it, having said `text`.
int hold(const fs::path& socket, const std::string& text = "") {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(socket);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  if (!text.empty()) {
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  return fd;
}

// Connects and says `text`, as a program other than a second launch might.
void say(const fs::path& socket, const std::string& text) { ::close(hold(socket, text)); }

// Says `text` and ends the connection's sending side, then waits until the listener has closed
// it: it has then dealt with what was said, and the listener's end lets any activation it
// counted be heard.
bool taken(const fs::path& socket, const std::string& text) {
  const int fd = hold(socket, text);
  ::shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLIN, 0};
  bool closed = ::poll(&p, 1, 20'000) == 1;
  char byte;
  while (closed && ::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
  return closed;
}

// A socket file nobody listens on, as an instance that was killed leaves behind.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

TEST(InstanceActivation, TheSocketLivesInTheRuntimeFolderUnderTheLocksKey) {
  const auto at = [](const fs::path& lock, std::optional<fs::path> runtime) { return activation_socket(kId, lock, runtime); };
  const ActivationSocket one = at("/data/app/instance.lock", fs::path("/run/user/1000"));
  EXPECT_EQ(one.beside_lock, fs::path("/data/app/instance.sock"));
  EXPECT_EQ(one.in_runtime_folder.parent_path(), fs::path("/run/user/1000/app.tovrane.tovrane"));
  EXPECT_TRUE(one.in_runtime_folder.filename().string().starts_with("instance-")) << one.in_runtime_folder;
  EXPECT_EQ(one.in_runtime_folder.extension(), ".sock");

  // The same data folder however written; another one elsewhere.
  EXPECT_EQ(at("/data/other/../app/./instance.lock", fs::path("/run/user/1000")).in_runtime_folder, one.in_runtime_folder);
  EXPECT_NE(at("/data/other/instance.lock", fs::path("/run/user/1000")).in_runtime_folder, one.in_runtime_folder);
  // Without a data folder the lock lies in the runtime folder itself; the socket still goes into the program's folder.
  EXPECT_EQ(at("/run/user/1000/app.tovrane.tovrane.lock", fs::path("/run/user/1000")).in_runtime_folder.parent_path(),
            fs::path("/run/user/1000/app.tovrane.tovrane"));

  // No runtime folder, or one whose name leaves no room in a socket address: beside the lock only.
  EXPECT_TRUE(at("/data/app/instance.lock", std::nullopt).in_runtime_folder.empty());
  EXPECT_TRUE(at("/data/app/instance.lock", fs::path("/" + std::string(80, 'r'))).in_runtime_folder.empty());
  EXPECT_EQ(at("/data/app/instance.lock", std::nullopt).beside_lock, fs::path("/data/app/instance.sock"));
}

TEST(InstanceActivation, TheRuntimeFolderComesFromTheEnvironmentWhenAbsolute) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(runtime_folder_from_environment(), fs::path("/run/user/1000"));
  for (const char* unusable : {"", "run/user/1000"}) {
    ::setenv("XDG_RUNTIME_DIR", unusable, 1);
    EXPECT_EQ(runtime_folder_from_environment(), std::nullopt) << unusable;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(runtime_folder_from_environment(), std::nullopt);
  if (before) ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
}

TEST(InstanceActivation, ASecondLaunchIsHeardOnceAndOnlyItsWordCounts) {
  ActivationFolder folder;
  std::atomic<int> heard{0};
  auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; });
  ASSERT_TRUE(listener) << listener.error();
  const fs::path socket = folder.socket().in_runtime_folder;
  EXPECT_EQ(listener.value()->path(), socket);
  EXPECT_EQ(mode_of(socket.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode_of(socket), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(folder.socket().beside_lock));

  EXPECT_TRUE(ask_running_instance(folder.socket()));
  ASSERT_TRUE(eventually([&] { return heard == 1; }));
  for (const char* said : {"hello\n", "activat", "activate\nand more"}) {
    EXPECT_TRUE(taken(socket, said)) << said;
  }
  EXPECT_TRUE(taken(socket, "activate\n"));

  // The socket goes with the listener; a later knock finds nobody, and says so at once.
  listener.value().reset();
  EXPECT_EQ(heard, 2);
  EXPECT_FALSE(fs::exists(socket));
  const auto asked = SteadyClock::now();
  EXPECT_FALSE(ask_running_instance(folder.socket()));
  EXPECT_LT(SteadyClock::now() - asked, 500ms);
}

TEST(InstanceActivation, StaleSocketsHoldUpNoLaunchAndAnythingElseIsLeftAlone) {
  ActivationFolder folder;
  const ActivationSocket socket = folder.socket();
  // An instance that was killed, and an older build's socket in the data folder.
  fs::create_directories(socket.in_runtime_folder.parent_path());
  leave_stale_socket(socket.in_runtime_folder);
  leave_stale_socket(socket.beside_lock);
  const auto asked = SteadyClock::now();
  EXPECT_FALSE(ask_running_instance(socket));
  EXPECT_LT(SteadyClock::now() - asked, 500ms) << "a knock on stale sockets waited";

  std::atomic<int> heard{0};
  {
    auto listener = ActivationListener::start(socket, [&] { ++heard; });
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(listener.value()->path(), socket.in_runtime_folder);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket.beside_lock))) << "the older build's socket stays";
    EXPECT_TRUE(ask_running_instance(socket));
    EXPECT_TRUE(eventually([&] { return heard == 1; }));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket.in_runtime_folder)));

  // A user's file at either name is nobody's socket: it stays, and in the runtime folder the
  // instance listens beside the lock file instead.
  std::ofstream(socket.in_runtime_folder) << "a user's file";
  std::ofstream(socket.beside_lock) << "another file";
  auto refused = ActivationListener::start(socket, [] {});
  EXPECT_FALSE(refused);
  for (const auto& [path, text] : {std::pair{socket.in_runtime_folder, "a user's file"}, {socket.beside_lock, "another file"}}) {
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
  }
  fs::remove(socket.beside_lock);
  auto beside = ActivationListener::start(socket, [&] { ++heard; });
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside.value()->path(), socket.beside_lock);
  EXPECT_TRUE(ask_running_instance(socket));
  EXPECT_TRUE(eventually([&] { return heard == 2; }));
}

// The program's folder in the runtime folder is made private when it is not; where it cannot be
// used at all the instance still listens, beside the lock file, and a second launch finds it.
TEST(InstanceActivation, AnUnusableRuntimeFolderFallsBackBesideTheLock) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> put;
    bool in_runtime;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, true},
      {"open to all",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::all);
       },
       true},
      {"a file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; }, false},
      {"a link to a folder", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ActivationFolder folder;
    const fs::path program_folder = folder.socket().in_runtime_folder.parent_path();
    const fs::path elsewhere = folder.data() / "elsewhere";
    fs::create_directories(elsewhere);
    c.put(program_folder, elsewhere);

    std::atomic<int> heard{0};
    auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; });
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(listener.value()->path(), c.in_runtime ? folder.socket().in_runtime_folder : folder.socket().beside_lock);
    if (c.in_runtime) {
      EXPECT_EQ(mode_of(program_folder), fs::perms::owner_all);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(ask_running_instance(folder.socket()));
    EXPECT_TRUE(eventually([&] { return heard == 1; }));
  }
}

// A client of this user that holds connections open (saying nothing, or half the word) once
// delayed a second launch by seconds: the listener heard one connection at a time.
TEST(InstanceActivation, ConnectionsHeldOpenDelayNoKnock) {
  ActivationFolder folder;
  std::atomic<int> heard{0};
  // Deadlines far beyond the test: only serving knocks side by side lets the knock through.
  auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; }, {.deadline = 10min, .max_open = 4});
  ASSERT_TRUE(listener) << listener.error();
  const fs::path socket = folder.socket().in_runtime_folder;

  std::vector<int> held;
  for (int i = 0; i < 12; ++i) held.push_back(hold(socket, i % 2 ? "activ" : ""));
  const auto asked = SteadyClock::now();
  EXPECT_TRUE(ask_running_instance(folder.socket()));
  EXPECT_TRUE(eventually([&] { return heard == 1; }, 5s));
  EXPECT_LT(SteadyClock::now() - asked, 5s);

  // Past the cap the oldest connections were closed, not the knock. (One closed with what it
  // said unread reads as reset rather than ended.)
  int closed = 0;
  for (int fd : held) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    if (::poll(&p, 1, 0) == 1 && ::read(fd, &byte, 1) <= 0) ++closed;
  }
  EXPECT_GE(closed, 8);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(heard, 1);
}

TEST(InstanceActivation, AConnectionThatSaysNothingIsClosedAtItsDeadline) {
  ActivationFolder folder;
  std::atomic<int> heard{0};
  auto listener = ActivationListener::start(folder.socket(), [&] { ++heard; }, {.deadline = 50ms});
  ASSERT_TRUE(listener) << listener.error();
  const int fd = hold(folder.socket().in_runtime_folder, "activ");
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the connection stayed open";
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  ::close(fd);
  EXPECT_TRUE(taken(folder.socket().in_runtime_folder, "activate\n"));
  listener.value().reset();
  EXPECT_EQ(heard, 1);
}

// An instance that listens but no longer takes connections (hung, stopped): its queue fills up,
// and a knock gives up after its patience instead of waiting for good.
TEST(InstanceActivation, AKnockOnAnInstanceThatNoLongerServesGivesUp) {
  ActivationFolder folder;
  const fs::path socket = folder.socket().in_runtime_folder;
  fs::create_directories(socket.parent_path());
  const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = address_of(socket);
  ASSERT_EQ(::bind(hung, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(hung, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  const auto asked = SteadyClock::now();
  EXPECT_FALSE(ask_running_instance(socket, 100ms));
  const auto waited = SteadyClock::now() - asked;
  EXPECT_GE(waited, 90ms) << "the queue was not full";
  EXPECT_LT(waited, 3s);
  for (int fd : queued) ::close(fd);
  ::close(hung);
}

// The socket's mode keeps other users out; were it opened to them, the listener still turns
// their knocks away.
TEST(InstanceActivation, AnotherUsersKnockIsTurnedAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "knocking as another user needs root";
  ActivationFolder folder;
  std::atomic<int> heard{0};
  auto listener = ActivationListener::start(folder.beside_lock(), [&] { ++heard; });
  ASSERT_TRUE(listener) << listener.error();
  const fs::path socket = folder.beside_lock().beside_lock;
  for (fs::path p = socket.parent_path(); p != fs::temp_directory_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(socket, fs::perms::all);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(2);
    // The listener may have closed the connection already: what this says is never heard anyway.
    (void)::send(fd, "activate\n", 9, MSG_NOSIGNAL);
    // Done once the listener has closed the connection, whether it turned it away or took its word.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20'000) != 1) ::_exit(3);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the other user's knock did not end";
  ASSERT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "the other user could not connect"
                                                                 : "the listener never closed the other user's knock");

  // This user's knock comes after the other's. Once the listener has closed it, it has taken its
  // word, and its end lets every word it took be heard first: only this user's counts.
  const int mine = hold(socket, "activate\n");
  pollfd p{mine, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20'000), 1) << "the listener never took this user's knock";
  ::close(mine);
  listener.value().reset();
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace tovrane::shell
