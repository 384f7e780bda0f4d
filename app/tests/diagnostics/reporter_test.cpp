// The crash reporter as a real pair of processes. This test program plays the application: a
// child started with TOVRANE_TEST_CRASH_APP runs the application's crash-reporting set-up
// (which starts this same program again as the reporter, with "--crash-reporter-server="),
// reports "ready <reporter pid>" on its standard output and then waits to be killed, or panics.
// Both roles are taken in a global test environment, before any test runs.
#include "diagnostics/crash_reporter.h"
#include "diagnostics/crash_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "diagnostics/crash_reporting.h"
#include "diagnostics/envelope.h"
#include "diagnostics/http_stub.h"
#include "diagnostics/minidump_reader.h"
#include "diagnostics/utils.h"

// Declared outside the namespaces so that it names the C library's variable; the same line inside
// one would declare a different variable.
extern char** environ;

namespace tovrane::crash {
namespace {

// Its value selects what the child does once it is ready: "throw", "exit" and "watch" have their
// own branches, and any other text, such as "wait", leaves it paused until a signal comes.
constexpr const char* kAppModeVariable = "TOVRANE_TEST_CRASH_APP";
constexpr const char* kDsnVariable = "TOVRANE_TEST_CRASH_DSN";

// A test environment's SetUp gets no argc or argv, so the arguments are read back from /proc. Each
// one there ends with a NUL byte: "a\0b\0" gives "a" and "b".
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
}

// Like the program, which keeps its guard in an object of static storage until the process ends.
std::optional<log::CrashReportingGuard> g_kept_guard;

// Runs the child as the application and never returns. Its standard output is the protocol with
// the test: "ready <pid>", and in watch mode "reporter <pid>" for each replacement.
[[noreturn]] void run_application_role(const std::string& mode) {
  CrashReportingConfig config;
  // getenv gives null for a variable that is not set, and a std::string must not be built from
  // null.
  config.dsn = std::getenv(kDsnVariable) ? std::getenv(kDsnVariable) : "";
  g_kept_guard = init_application_crash_reporting(config);
  auto* guard = &*g_kept_guard;
  // The cast is unchecked, so the guard must hold either a MinidumpReporter or nothing; a null
  // pointer stays null and is handled next.
  auto reporter = std::static_pointer_cast<MinidumpReporter>(guard->minidump_reporter);
  if (!reporter) {
    std::printf("failed\n");
    // Output to a pipe is buffered and _exit does not flush it, so without this the line would be
    // lost.
    std::fflush(stdout);
    _exit(3);
  }
  // Added before "ready" is printed. The test crashes the process only after reading that line, so
  // the breadcrumb is sure to precede the crash.
  add_breadcrumb(Breadcrumb{"default", "test", BreadcrumbLevel::Info, "before the crash", {{"step", 1}}});
  const pid_t announced = reporter->pid();
  std::printf("ready %d\n", static_cast<int>(announced));
  std::fflush(stdout);
  if (mode == "throw") {
    // An exception that leaves a thread's function ends the process through std::terminate, so the
    // join does not return. Throwing on a second thread shows that panics outside the main thread
    // are reported as well.
    std::thread([] { throw std::runtime_error("harness panic: the window went away"); }).join();
  }
  // std::exit, unlike _exit, destroys objects of static storage, so the kept guard is torn down as
  // in a normal end of the program.
  if (mode == "exit") std::exit(0);
  if (mode == "watch") {
    // Says so when another reporter has taken over. Compared with the one announced: the test
    // may have killed it, and the watcher replaced it, before this thread gets here.
    pid_t last = announced;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (reporter->pid() == last) continue;
      last = reporter->pid();
      std::printf("reporter %d\n", static_cast<int>(last));
      std::fflush(stdout);
    }
  }
  for (;;) pause();
}

// In an ordinary test run neither condition in SetUp holds, so it returns and the tests go ahead.
// In a child process one of the two roles takes over and the process ends without running a test.
class ChildRoles : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto args = own_arguments();
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // The reporter's argument is looked at before the mode variable. A reporter that inherits the
    // application's environment carries that variable too, and in the other order it would play
    // the application and start a reporter of its own.
    if (auto id = crash_reporter_id(static_cast<int>(argv.size()), argv.data())) {
      CrashReportingConfig config;
      config.dsn = std::getenv(kDsnVariable) ? std::getenv(kDsnVariable) : "";
      run_crash_reporter_mode(*id, config);
      std::fflush(nullptr);
      // Leaves at once with status 0, which the tests expect of a reporter; the flush before it
      // saves any buffered output.
      _exit(0);
    }
    if (const char* mode = std::getenv(kAppModeVariable)) run_application_role(mode);
  }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kChildRoles = ::testing::AddGlobalTestEnvironment(new ChildRoles);

// Starts this program as the application and keeps both process ids. An id of -1 means there is no
// such process or it has been reaped already, which keeps the destructor from signalling a number
// the system may have given to another process.
struct ApplicationProcess {
  pid_t pid = -1;
  pid_t reporter = -1;
  int output = -1;
  std::string buffer;

  ApplicationProcess(const std::string& mode, const std::string& dsn, bool quiet) {
    // Orphaned reporters come back to this process, so their exit status can be checked.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; only the copy made as descriptor
    // 1 stays open there, because dup2 does not carry the flag over.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kAppModeVariable) + "=" + mode);
    env.push_back(std::string(kDsnVariable) + "=" + dsn);
    std::vector<char*> envp;
    // The pointers are taken only once env is complete, since a growing vector could move its
    // strings and leave earlier pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    // Only the program name is passed on: the child gets none of this run's test options and takes
    // its role from the environment.
    char* argv[] = {exe.data(), nullptr};
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end of its own, reading could never reach the end of the
    // output, even after the children had gone.
    close(fds[1]);
    if (spawned != 0) {
      pid = -1;
      close(fds[0]);
      return;
    }
    output = fds[0];
    // Lines until "ready <pid>" (the test framework prints its own first).
    if (auto ready = wait_line("ready ", std::chrono::seconds(30))) reporter = *ready;
  }

  // The number on the first line after those read so far that starts with `prefix`; nullopt
  // when none comes within the time-out.
  std::optional<pid_t> wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    char chunk[512];
    for (;;) {
      std::size_t line = 0;
      while (line < buffer.size()) {
        const auto end = buffer.find('\n', line);
        if (end == std::string::npos) break;
        const bool match = buffer.compare(line, prefix.size(), prefix) == 0;
        const std::string text = buffer.substr(line, end - line);
        buffer.erase(0, end + 1);
        if (match) return static_cast<pid_t>(std::stol(text.substr(prefix.size())));
      }
      // Worked out again in every round, so a child that keeps printing other lines cannot stretch
      // the wait past the time-out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{output, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      const ssize_t n = read(output, chunk, sizeof chunk);
      // 0 means that every writer has closed the pipe, so no further line can come.
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  ~ApplicationProcess() {
    // The application goes first: while it lives it would replace a killed reporter, and this
    // process can reap the reporter only after it has been orphaned.
    if (pid > 0 && kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reporter > 0 && kill(reporter, 0) == 0) {
      kill(reporter, SIGKILL);
      waitpid(reporter, nullptr, 0);
    }
    if (output >= 0) close(output);
  }

  // Blocks until the application ends and returns the raw wait status, to be read with WIFEXITED
  // or WIFSIGNALED. It clears pid, so a test that needs the number later has to copy it first.
  int wait_application() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }

  // The reporter's exit status, or nullopt when it is still running after the time-out.
  std::optional<int> wait_reporter(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = waitpid(reporter, &status, WNOHANG);
      if (r == reporter) {
        reporter = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
};

std::string reporter_stub_dsn(const test::HttpStub& stub) {
  return "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(stub.port()) + "/42";
}

// A body that does not parse as an envelope counts as having no minidump, so this can serve as the
// condition for waiting on the stub.
bool has_minidump(const test::RecordedRequest& request) {
  auto envelope = test::parse_envelope(request.body);
  if (!envelope) return false;
  for (const auto& item : envelope->items) {
    if (item.header.value("attachment_type", "") == "event.minidump") return true;
  }
  return false;
}

TEST(CrashReporterProcess, SegmentationFaultIsReportedWithAMinidumpAndTheReporterEnds) {
  test::HttpStub stub;
  ApplicationProcess app("wait", reporter_stub_dsn(stub), false);
  ASSERT_GT(app.pid, 0);
  ASSERT_GT(app.reporter, 0) << "the application did not start its reporter";
  // Copied now because wait_application sets app.pid to -1, and the dump's main thread is compared
  // with it at the end.
  const pid_t app_pid = app.pid;

  ASSERT_EQ(kill(app.pid, SIGSEGV), 0);
  const int status = app.wait_application();
  ASSERT_TRUE(WIFSIGNALED(status));
  // The application must still die from the signal itself, so that its parent sees the true cause
  // even though the crash was reported.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  ASSERT_TRUE(stub.wait_until(has_minidump));
  // The requests are examined only after the reporter has ended, when nothing more can be added to
  // them.
  const auto reporter_status = app.wait_reporter();
  ASSERT_TRUE(reporter_status.has_value()) << "the reporter did not end";
  ASSERT_TRUE(WIFEXITED(*reporter_status));
  EXPECT_EQ(WEXITSTATUS(*reporter_status), 0);

  std::optional<test::Envelope> crash;
  std::string session_id;
  for (const auto& request : stub.requests()) {
    auto envelope = test::parse_envelope(request.body);
    ASSERT_TRUE(envelope);
    if (has_minidump(request)) crash = envelope;
    const auto* session = envelope->item("session");
    // The envelope that opened the session carries init = true. Its sid is remembered, to show
    // further down that the crash closes that very session.
    if (session && session->json()["init"] == true) session_id = session->json()["sid"];
  }
  ASSERT_TRUE(crash);
  const nlohmann::json event = crash->item("event")->json();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "tovrane@1.13.3");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"]["distribution_channel"], utils::distribution_channel());
  EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
  // The application's breadcrumbs travel with the report.
  bool breadcrumb = false;
  for (const auto& crumb : event["breadcrumbs"]["values"]) breadcrumb |= crumb["message"] == "before the crash";
  EXPECT_TRUE(breadcrumb);
  // The run's session is marked crashed.
  const auto* session = crash->item("session");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->json()["status"], "crashed");
  EXPECT_EQ(session->json()["sid"], session_id);

  std::string dump_bytes;
  for (const auto& item : crash->items) {
    if (item.header.value("attachment_type", "") == "event.minidump") dump_bytes = item.payload;
  }
  ASSERT_EQ(dump_bytes.compare(0, 4, "MDMP"), 0);
  test::MinidumpReader dump(dump_bytes);
  const auto threads = dump.threads();
  ASSERT_FALSE(threads.empty());
  // The main thread's id equals the process id on Linux, and it received the signal while paused.
  EXPECT_EQ(threads.front().id, static_cast<std::uint32_t>(app_pid));
  const auto exception = dump.exception();
  ASSERT_TRUE(exception);
  // On Linux the dump's exception code is the signal number.
  EXPECT_EQ(exception->code, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_NE(dump.context_rip(exception->context_rva), 0u);
  const auto modules = dump.modules();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [&](const auto& m) { return m.name == exe; }));
}

TEST(CrashReporterProcess, PanicIsReportedOnceAsAPanicWithoutAMinidump) {
  test::HttpStub stub;
  // Quiet sends the child's standard error to /dev/null.
  ApplicationProcess app("throw", reporter_stub_dsn(stub), true);
  ASSERT_GT(app.pid, 0);
  ASSERT_GT(app.reporter, 0);
  const int status = app.wait_application();
  ASSERT_TRUE(WIFSIGNALED(status));
  // A panic ends in abort, which is a fatal signal as well. The single event below shows that the
  // two are not reported separately.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto reporter_status = app.wait_reporter();
  ASSERT_TRUE(reporter_status.has_value());
  EXPECT_TRUE(WIFEXITED(*reporter_status) && WEXITSTATUS(*reporter_status) == 0);

  const auto events = test::envelopes_with(stub.requests(), "event");
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json event = events[0].item("event")->json();
  EXPECT_EQ(event["level"], "fatal");
  const auto& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], "panic");
  EXPECT_EQ(exception["value"], "harness panic: the window went away");
  EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
  // No request may carry a minidump, including those that hold no event.
  for (const auto& request : stub.requests()) EXPECT_FALSE(has_minidump(request));
}

TEST(CrashReporterProcess, NormalExitWithTheGuardStillHeldEndsTheSessionAndTheReporter) {
  test::HttpStub stub;
  ApplicationProcess app("exit", reporter_stub_dsn(stub), false);
  ASSERT_GT(app.pid, 0);
  ASSERT_GT(app.reporter, 0);
  const int status = app.wait_application();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto reporter_status = app.wait_reporter();
  ASSERT_TRUE(reporter_status.has_value());
  EXPECT_TRUE(WIFEXITED(*reporter_status) && WEXITSTATUS(*reporter_status) == 0);
  std::vector<std::string> statuses;
  for (const auto& envelope : test::envelopes_with(stub.requests(), "session")) {
    statuses.push_back(envelope.item("session")->json()["status"]);
  }
  // Two session updates in this order: one when the run starts and one when it ends normally.
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "exited"}));
  EXPECT_TRUE(test::envelopes_with(stub.requests(), "event").empty());
}

TEST(CrashReporterProcess, AKilledReporterIsStartedAgainAndTheNextCrashIsReported) {
  test::HttpStub stub;
  ApplicationProcess app("watch", stub_dsn(stub), false);
  ASSERT_GT(app.pid, 0);
  ASSERT_GT(app.reporter, 0);
  // SIGKILL cannot be caught, so the reporter has no chance to tell the application that it is
  // going.
  ASSERT_EQ(kill(app.reporter, SIGKILL), 0);
  // Printed by the application's watch branch when it sees a process id other than the one it
  // announced.
  const auto next = app.wait_line("reporter ", std::chrono::seconds(20));
  ASSERT_TRUE(next) << "no new reporter was started";
  EXPECT_NE(*next, app.reporter);
  app.reporter = *next;  // the killed one was the application's to reap

  ASSERT_EQ(kill(app.pid, SIGSEGV), 0);
  const int status = app.wait_application();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_TRUE(stub.wait_until(has_minidump));
  const auto reporter_status = app.wait_reporter();
  ASSERT_TRUE(reporter_status.has_value()) << "the new reporter did not end";
  EXPECT_TRUE(WIFEXITED(*reporter_status) && WEXITSTATUS(*reporter_status) == 0);
  // The new reporter heard the breadcrumbs given before it existed.
  for (const auto& request : stub.requests()) {
    // Session envelopes arrive here too; only the crash envelope is expected to hold the
    // breadcrumbs.
    if (!has_minidump(request)) continue;
    const nlohmann::json event = test::parse_envelope(request.body)->item("event")->json();
    bool breadcrumb = false;
    for (const auto& crumb : event["breadcrumbs"]["values"]) breadcrumb |= crumb["message"] == "before the crash";
    EXPECT_TRUE(breadcrumb);
  }
}

TEST(CrashReporterChannel, PacketsThatDoNotFitDoNotEndTheReporter) {
  // This process plays the application: it makes the channel, starts a reporter on it, sends
  // it what a broken or confused peer might, then a crash, and wants the acknowledgement.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // An extra process is needed because the reporter serves only its parent. The test process stays
  // outside and judges by the exit status: 10 to 16 each name a different step that went wrong,
  // and 0 means success.
  const pid_t application = fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    int fds[2];
    // Packet sockets keep message boundaries, so each send arrives as one message and even an
    // empty packet is delivered.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) _exit(10);
    const pid_t reporter = fork();
    if (reporter < 0) _exit(11);
    if (reporter == 0) {
      close(fds[0]);
      // The id is the parent's process id, a hyphen and the inherited descriptor: "4100-5" means
      // descriptor 5, shared with process 4100.
      const std::string id = std::to_string(getppid()) + "-" + std::to_string(fds[1]);
      const auto served = serve_crash_reporter(id, application_client_options("http://key@127.0.0.1:9/1"));
      _exit(served ? 0 : 12);
    }
    close(fds[1]);
    // Under Yama's restricted mode a process may trace only its descendants. The reporter is a
    // child, so the application has to name it as its tracer before the crash is sent.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(reporter), 0, 0, 0);
    const std::string bad[] = {
        "",                                                          // an empty packet
        "S{\"session\":{\"sid\":\"x\",\"started\":\"yesterday\"}}",      // a field of another type
        "S{\"session\":{\"sid\":\"x\",\"errors\":[1]},\"tags\":[\"a\"]}",
        "S{\"session\":\"not an object\"}",
        "B[1,2,3]",
        "B{\"timestamp\":{},\"level\":7,\"message\":null}",
        "Snot json",
        "Cshort",
        "X",
    };
    for (const auto& packet : bad) {
      // With MSG_NOSIGNAL a reporter that has gone shows up as a failed send and exit code 13, not
      // as a fatal SIGPIPE. For the empty packet, send returns 0, which equals its size.
      if (send(fds[0], packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) _exit(13);
    }
    static channel::CrashMessage crash;
    // The struct is sent as raw bytes, so all of it is cleared, padding included, before the
    // fields are set.
    std::memset(&crash, 0, sizeof crash);
    crash.kind = channel::kCrashMessage;
    crash.magic = channel::kCrashMagic;
    crash.pid = getpid();
    crash.tid = getpid();
    crash.signo = SIGSEGV;
    if (send(fds[0], &crash, sizeof crash, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof crash)) _exit(14);
    pollfd p{fds[0], POLLIN, 0};
    char ack = 0;
    // Needs one byte of the right kind within 20 seconds. If the reporter closes the channel
    // instead, recv returns 0 and the crash counts as not acknowledged.
    const bool acknowledged = poll(&p, 1, 20000) == 1 && recv(fds[0], &ack, 1, 0) == 1 && ack == channel::kAckMessage;
    // Closed before the blocking wait, so that a reporter still listening learns that its peer has
    // gone.
    close(fds[0]);
    int status = 0;
    waitpid(reporter, &status, 0);
    if (!acknowledged) _exit(15);
    // Passes on the reporter's own exit code, such as 12 for a refused channel; 16 stands for an
    // end by a signal.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(application, &status, 0), application);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "15: the reporter ended before the crash; 12: it refused the channel";
}

TEST(CrashReporterChannel, OnlyAPacketSocketSharedWithTheParentIsServed) {
  // Folds both outcomes into one text, so each case below is a single comparison.
  const auto serve = [](const std::string& id) {
    ClientOptions options = application_client_options("http://key@127.0.0.1:9/1");
    // Served, or the reason it was refused.
    const auto served = serve_crash_reporter(id, options);
    return served ? std::string("served") : served.error();
  };
  EXPECT_EQ(serve("not-an-id"), "malformed crash reporter channel");
  EXPECT_EQ(serve("12"), "malformed crash reporter channel");
  // An open descriptor with the parent's real id: the id is well formed, so the refusal comes from
  // the kind of the descriptor.
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(serve(std::to_string(getppid()) + "-" + std::to_string(file)), "the crash channel is not a socket");
  close(file);
  // A channel this process made itself: its peer is this process, not the parent.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  EXPECT_EQ(serve(std::to_string(getpid()) + "-" + std::to_string(fds[1])),
            "the crash channel's peer is not this process's parent");
  // The same socket with the parent's id written in the text. It is refused just the same, so the
  // peer is taken from the socket and not from what the id claims.
  EXPECT_EQ(serve(std::to_string(getppid()) + "-" + std::to_string(fds[1])),
            "the crash channel's peer is not this process's parent");
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // This stream socket has the wrong peer as well, yet the answer is about its type, so the type
  // is checked before the peer.
  EXPECT_EQ(serve(std::to_string(getpid()) + "-" + std::to_string(fds[1])), "the crash channel is not a packet socket");
  close(fds[0]);
  close(fds[1]);

  const char* argv[] = {"tovrane", "--minimized", "--crash-reporter-server=41-3"};
  EXPECT_EQ(crash_reporter_id(3, argv), "41-3");
  // With a count of 2 the option at index 2 lies outside the arguments and must not be found.
  EXPECT_EQ(crash_reporter_id(2, argv), std::nullopt);
}

}  // namespace
}  // namespace tovrane::crash
