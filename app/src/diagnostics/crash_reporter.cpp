/*
 * Has a second process report this one's native crashes, and holds the code of both sides. The
 * application spawns the reporter on a packet socket and passes it scope changes and breadcrumbs
 * as they happen. On a fatal signal the handler sends the registers and waits, so that the
 * reporter can write a minidump while the crashed process still exists; after the acknowledgement
 * the signal takes its course. A watcher thread replaces a reporter that ends and replays what the
 * old one had been told. The mutex guards the channel and the replay data, while the handler,
 * which cannot lock, reads an atomic copy of the descriptor.
 */
#include "diagnostics/crash_reporter.h"

#include "runtime/executable.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/crash_channel.h"
#include "diagnostics/minidump_writer.h"

extern char** environ;

namespace tovrane::crash {
namespace {

using namespace channel;

// The number under which the reporter finds its end of the channel. It is also written into the
// reporter's argument, so both sides agree on it.
constexpr int kChildChannelFd = 3;
constexpr int kAckTimeoutMs = 10'000;
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};
// A reporter that keeps ending is not started again and again.
constexpr int kMaxRestarts = 5;
// The breadcrumbs a new reporter is given again: as many as the client keeps.
constexpr std::size_t kReplayedBreadcrumbs = 100;

// The descriptor the signal handler sends on; -1 means no reporter is listening. It is cleared
// before the descriptor is closed, so that the handler does not pick up a closed or reused number.
std::atomic<int> g_channel_fd{-1};
// Set by the first thread that enters the handler, which alone reports. It stays set until a new
// reporter is started.
std::atomic<bool> g_handling{false};
std::atomic<bool> g_panic_reported{false};
// Guards the reporter's fd_, last_scope_ and breadcrumbs_, which the watcher and the threads
// sending messages share.
std::mutex g_send_mutex;
// The actions found at installation, index for index with kCrashSignals.
struct sigaction g_previous[std::size(kCrashSignals)];
bool g_installed = false;
void* g_alt_stack = nullptr;
constexpr std::size_t kAltStackSize = 64 * 1024;

// Called from both the handler and the destructor; g_installed makes the second call do nothing,
// and also tells restart() not to publish a new channel.
void restore_handlers() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

// Waits in slices of 100 ms, at most 100 of them. An interrupted poll counts as a full slice, so a
// stream of signals cannot prolong the wait. A reporter that dies closes the channel, which also
// makes poll return and ends the wait early.
void wait_for_ack(int fd) {
  pollfd p{fd, POLLIN, 0};
  int waited = 0;
  while (waited < kAckTimeoutMs) {
    const int r = poll(&p, 1, 100);
    if (r > 0) {
      char ack = 0;
      (void)recv(fd, &ack, 1, MSG_DONTWAIT);
      return;
    }
    if (r < 0 && errno != EINTR) return;
    waited += 100;
  }
}

// Runs in the crashed thread and must not allocate or lock, since the crash may have happened
// inside the allocator or with a lock held.
void crash_signal_handler(int sig, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  if (!g_handling.exchange(true)) {
    const int fd = g_channel_fd.load();
    // The abort that follows a reported panic would otherwise produce a second report. Other
    // signals are still reported after a panic.
    const bool already_reported = sig == SIGABRT && g_panic_reported.load();
    if (fd >= 0 && !already_reported) {
      static CrashMessage message;  // too large for a small signal stack
      // Fields not filled in below, such as has_fpstate without floating-point state, must read as
      // zero in the reporter.
      std::memset(&message, 0, sizeof message);
      message.kind = kCrashMessage;
      message.magic = kCrashMagic;
      message.pid = static_cast<std::int32_t>(getpid());
      message.tid = static_cast<std::int32_t>(syscall(SYS_gettid));
      message.signo = sig;
      message.code = info ? info->si_code : 0;
      message.fault_address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
      if (raw_context) {
        const auto* uc = static_cast<const ucontext_t*>(raw_context);
        std::memcpy(&message.context, uc, sizeof(ucontext_t));
#if defined(__x86_64__)
        // The context holds only a pointer to the floating-point state, which means nothing in
        // another process, so the state itself is copied as well.
        if (uc->uc_mcontext.fpregs) {
          std::memcpy(&message.fpstate, uc->uc_mcontext.fpregs, sizeof(message.fpstate));
          message.has_fpstate = 1;
        }
#endif
      }
      // Waiting makes sense only if the whole message went out. MSG_NOSIGNAL turns a vanished
      // reporter into an error instead of a SIGPIPE.
      if (send(fd, &message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message)) {
        wait_for_ack(fd);
      }
    }
  } else {
    // Another thread is reporting already; wait for the process to end with its signal.
    timespec pause{0, 100'000'000};
    // 110 pauses of 100 ms, about 11 seconds, outlast the reporting thread's 10-second wait for
    // the acknowledgement.
    for (int i = 0; i < (kAckTimeoutMs / 100) + 10; ++i) nanosleep(&pause, nullptr);
  }
  // Let the signal take its normal course: a fault repeats when the handler returns; a signal
  // that was sent (or an abort) is raised again for this thread.
  restore_handlers();
  // A code of 0 or less marks a signal sent by a process, which would not recur by itself; a
  // SIGSEGV with a positive code recurs when the faulting instruction runs again. The signal
  // raised here is blocked while its handler runs and is delivered on return, to the restored
  // action.
  if (!info || info->si_code <= 0 || sig == SIGABRT) {
    if (syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig) < 0) _exit(1);
  }
  errno = saved_errno;
}

void install_handlers() {
  // Allocated once and kept, so a later start reuses it. It lets the handler run after a stack
  // overflow on the thread that registers it, where no ordinary stack is left.
  if (!g_alt_stack) g_alt_stack = ::operator new(kAltStackSize);
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = &crash_signal_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kCrashSignals[i], &action, &g_previous[i]);
  }
  g_installed = true;
}

std::string reporter_executable_path() {
  std::error_code ec;
  return runtime::reported_executable(ec).string();
}

struct ChannelId {
  pid_t parent = 0;
  int fd = -1;
};

// Splits "1234-3" into parent 1234 and descriptor 3. Both numbers must use up their whole part, so
// "1234-", "-3" and "1234-3x" are refused, as are a parent of 0 and a negative descriptor.
std::optional<ChannelId> parse_id(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ChannelId channel;
  long parent = 0;
  const auto a = std::from_chars(id.data(), id.data() + dash, parent);
  const auto b = std::from_chars(id.data() + dash + 1, id.data() + id.size(), channel.fd);
  if (a.ec != std::errc() || a.ptr != id.data() + dash || b.ec != std::errc() || b.ptr != id.data() + id.size()) {
    return std::nullopt;
  }
  if (parent <= 0 || channel.fd < 0) return std::nullopt;
  channel.parent = static_cast<pid_t>(parent);
  return channel;
}

// The value reads, for example, "Fatal signal SIGSEGV at 0x10". No stack is added here; the
// minidump travels as an attachment to this event.
Event fatal_signal_event(int signo, int code, std::uint64_t address) {
  nlohmann::ordered_json signal = nlohmann::ordered_json::object();
  signal["number"] = signo;
  signal["code"] = code;
  signal["name"] = signal_name(signo);
  nlohmann::ordered_json mechanism = nlohmann::ordered_json::object();
  mechanism["type"] = "minidump";
  mechanism["handled"] = false;
  mechanism["synthetic"] = true;
  mechanism["meta"]["signal"] = std::move(signal);
  nlohmann::ordered_json exception = nlohmann::ordered_json::object();
  exception["type"] = signal_name(signo);
  char value[96];
  std::snprintf(value, sizeof value, "Fatal signal %s at 0x%llx", signal_name(signo).c_str(),
                static_cast<unsigned long long>(address));
  exception["value"] = std::string(value);
  exception["mechanism"] = std::move(mechanism);
  Event event = Event::object();
  event["level"] = "fatal";
  event["platform"] = "native";
  event["exception"]["values"] = nlohmann::ordered_json::array({std::move(exception)});
  return event;
}

// The first byte tells the kind, so the caller must pass at least one byte. Breadcrumbs and scope
// carry JSON after it, while a crash is the raw struct and must match its size exactly.
void handle_packet(Client& client, const ChannelId& channel, int fd, const char* data, std::size_t n) {
  const char kind = data[0];
  if (kind == kBreadcrumbMessage || kind == kScopeMessage) {
    auto parsed = nlohmann::ordered_json::parse(data + 1, data + n, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;
    if (kind == kBreadcrumbMessage) {
      client.add_breadcrumb_json(std::move(parsed));
      return;
    }
    // Tags are merged one by one: a tag absent from a later scope message keeps its last value.
    if (parsed.contains("tags") && parsed["tags"].is_object()) {
      for (const auto& [key, value] : parsed["tags"].items()) {
        if (value.is_string()) client.set_tag(key, value.get<std::string>());
      }
    }
    // A missing session reads as null, which makes the client forget the one it held.
    client.adopt_session(parsed.value("session", nlohmann::ordered_json()));
  } else if (kind == kCrashMessage && n == sizeof(CrashMessage)) {
    CrashMessage message;
    std::memcpy(&message, data, sizeof message);
    // A forked child of the application that crashes on the inherited channel sends its own pid
    // and is ignored here.
    if (message.magic != kCrashMagic || message.pid != channel.parent) return;
    minidump::Request request;
    request.pid = channel.parent;
    request.crashing_tid = message.tid;
    request.signal = message.signo;
    request.signal_code = message.code;
    request.fault_address = message.fault_address;
#if defined(__x86_64__)
    request.crashing_context =
        minidump::context_from_ucontext(message.context, message.has_fpstate ? &message.fpstate : nullptr);
#endif
    minidump::Result dump = minidump::write_minidump(request);
    // Sent only after the dump is written, because the crashed process may end as soon as it reads
    // this. It is sent after a failed dump too, so that the application does not sit out its
    // time-out, and before the capture, which no longer needs the process.
    const char ack = kAckMessage;
    (void)send(fd, &ack, 1, MSG_NOSIGNAL);
    std::vector<Attachment> attachments;
    // Without a dump the event still goes out, with the signal and address alone.
    if (dump.ok()) {
      attachments.push_back(Attachment{"minidump.dmp", "event.minidump", "application/x-dmp", std::move(dump->bytes)});
    }
    client.capture(fatal_signal_event(message.signo, message.code, message.fault_address), std::move(attachments));
  }
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal " + std::to_string(signal);
  }
}

// From here on a SIGABRT counts as the end of a panic already reported, and the handler sends
// nothing for it. Starting a reporter clears the mark.
void note_panic_reported() { g_panic_reported.store(true); }

namespace {

struct Spawned {
  int fd = -1;
  pid_t pid = -1;
};

// Starts `executable` as the reporter of this process on a fresh channel.
runtime::Result<Spawned> spawn_reporter(const std::string& executable, const std::string& name) {
  int fds[2];
  // Packets keep message borders, so one receive yields one message. Close-on-exec keeps other
  // programs started by the application from holding the channel open after it has ended.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    return runtime::failure(std::string("cannot create the crash channel: ") + std::strerror(errno));
  }
  int child_end = fds[1];
  // A plain dup2 onto the same number changes nothing and would leave close-on-exec set, so an end
  // that happens to be 3 is first moved to 4 or above.
  if (child_end == kChildChannelFd) {
    child_end = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildChannelFd + 1);
    close(fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_end, kChildChannelFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The signal mask and ignored signals survive an exec, so the reporter is given an empty mask
  // and default actions whatever the application has set.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own process group: a Ctrl+C meant for the application does not end the reporter.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // For process 1234 the part after the prefix is "1234-3", which crash_reporter_id() extracts and
  // parse_id() splits.
  const std::string argument =
      std::string(kReporterArgumentPrefix) + std::to_string(getpid()) + "-" + std::to_string(kChildChannelFd);
  std::vector<char*> argv{const_cast<char*>(name.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // If this process kept the child's end open, the channel would not hang up when the reporter
  // ends, and the watcher would not notice.
  close(child_end);
  if (spawned != 0) {
    close(fds[0]);
    return runtime::failure(std::string("cannot start the crash reporter process: ") + std::strerror(spawned));
  }
  // Where the system restricts tracing to ancestors, allow the reporter to read this process.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  return Spawned{fds[0], pid};
}

}  // namespace

// Allows one reporter per process, recognized by the published channel. A failure after the spawn
// kills and reaps the child, so none is left behind.
runtime::Result<std::shared_ptr<MinidumpReporter>> MinidumpReporter::start(const ReporterLaunch& launch) {
  if (g_channel_fd.load() >= 0) return runtime::failure(std::string("a crash reporter already runs in this process"));
  const std::string name = launch.executable.empty() ? reporter_executable_path() : launch.executable;
  if (name.empty()) return runtime::failure(std::string("cannot find this program's executable"));
  // This very program, also once an update has put another file at its path.
  const std::string executable = launch.executable.empty() ? runtime::running_executable_image().string() : launch.executable;
  auto spawned = spawn_reporter(executable, name);
  if (!spawned) return runtime::failure(spawned.error());
  const Spawned& child = spawned.value();
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close(child.fd);
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    return runtime::failure(std::string("cannot watch the crash reporter: ") + std::strerror(errno));
  }

  // The flags and the channel are set before the handlers go in, so that a crash right after
  // installation finds them ready.
  g_panic_reported.store(false);
  g_handling.store(false);
  g_channel_fd.store(child.fd);
  install_handlers();
  auto reporter = std::shared_ptr<MinidumpReporter>(new MinidumpReporter(child.fd, child.pid));
  reporter->executable_ = executable;
  reporter->name_ = name;
  reporter->wake_fd_ = wake;
  // The thread gets a raw pointer: a shared one would keep the reporter alive and its destructor
  // from running. The destructor joins the thread before the members go away, and the fields it
  // reads are set before it starts.
  reporter->watcher_ = std::thread([raw = reporter.get()] { raw->watch(); });
  return reporter;
}

void MinidumpReporter::watch() {
  for (;;) {
    int fd = -1;
    {
      // Read anew each round, since restart() replaces the descriptor.
      std::lock_guard lock(g_send_mutex);
      fd = fd_;
    }
    if (fd < 0) return;
    // Only the end of the channel is asked for: an acknowledgement waiting on it is the signal
    // handler's to read.
    pollfd p[2] = {{fd, POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}};
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake-up comes first: when the destructor asks for the end, a hang-up at the same moment
    // must not start another reporter.
    if (r < 0 || p[1].revents != 0) return;
    if ((p[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0 && !restart()) return;
  }
}

bool MinidumpReporter::restart() {
  // The reporter has gone (killed, or ended on its own): a crash now would go unreported.
  pid_t old = -1;
  {
    std::lock_guard lock(g_send_mutex);
    g_channel_fd.store(-1);
    close(fd_);
    fd_ = -1;
    old = pid_.load();
  }
  // Our own child, not yet reaped: its pid cannot name another process.
  kill(old, SIGKILL);
  // Repeated when interrupted, so that the old reporter does not stay behind as a zombie.
  while (waitpid(old, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Counts over the life of this object and is not reset by a reporter that ran well. After five
  // restarts the next end is final, and the watcher stops.
  if (restarts_ >= kMaxRestarts) return false;
  ++restarts_;
  // Spawned without the lock, so senders are not held up. What they send meanwhile is stored by
  // send_message() and is part of the replay.
  auto spawned = spawn_reporter(executable_, name_);
  if (!spawned) return false;
  const Spawned& child = spawned.value();
  std::lock_guard lock(g_send_mutex);
  fd_ = child.fd;
  // The new reporter learns the scope and the breadcrumbs the old one had heard.
  if (!last_scope_.empty()) (void)send(fd_, last_scope_.data(), last_scope_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  for (const auto& crumb : breadcrumbs_) (void)send(fd_, crumb.data(), crumb.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // If the handlers were taken out in the meantime, the channel stays unpublished.
  if (g_installed) g_channel_fd.store(fd_);
  // Named only once crashes go to it: whoever sees the new reporter can count on it.
  pid_.store(child.pid);
  return true;
}

// The order matters: the handlers go first so no new crash uses the channel, then the watcher is
// joined, and only then is the channel closed, which a running watcher would take for a dead
// reporter.
MinidumpReporter::~MinidumpReporter() {
  restore_handlers();
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    watcher_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  {
    std::lock_guard lock(g_send_mutex);
    g_channel_fd.store(-1);
    close(fd_);
    fd_ = -1;
  }
  // The reporter sees the channel close and ends; reap it if it is quick about it.
  const pid_t pid = pid_.load();
  // Polls for at most 200 pauses of 10 ms, about 2 seconds. ECHILD means the watcher has already
  // reaped the process.
  for (int i = 0; i < 200; ++i) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

// Stores a message for replay before trying to send it, so it is kept even while no reporter runs.
// One too long for a packet, counting the kind byte, is dropped and not stored. Sending does not
// block: a full queue loses the message for the current reporter.
void MinidumpReporter::send_message(char kind, const std::string& payload) {
  if (payload.size() + 1 > kMaxScopeMessage) return;
  std::string message(1, kind);
  message += payload;
  std::lock_guard lock(g_send_mutex);
  if (kind == kScopeMessage) {
    // Only the latest scope is replayed, whereas breadcrumbs add up until the 101st pushes out the
    // oldest.
    last_scope_ = message;
  } else {
    breadcrumbs_.push_back(message);
    if (breadcrumbs_.size() > kReplayedBreadcrumbs) breadcrumbs_.pop_front();
  }
  if (fd_ < 0) return;
  (void)send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void MinidumpReporter::on_breadcrumb(const nlohmann::ordered_json& breadcrumb) {
  // The replace handler substitutes invalid UTF-8, on which dump would otherwise throw into the
  // code that left the breadcrumb.
  send_message(kBreadcrumbMessage, breadcrumb.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void MinidumpReporter::on_scope(const nlohmann::ordered_json& scope) {
  send_message(kScopeMessage, scope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Returns what follows the prefix in the first argument that carries it. Nothing means this is an
// ordinary start, not a reporter.
std::optional<std::string> crash_reporter_id(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    const std::string_view arg(argv[i]);
    if (arg.size() >= kReporterArgumentPrefix.size() && arg.substr(0, kReporterArgumentPrefix.size()) == kReporterArgumentPrefix) {
      return std::string(arg.substr(kReporterArgumentPrefix.size()));
    }
  }
  return std::nullopt;
}

// The reporter's main loop: checks the inherited channel, then serves it and returns only once the
// channel has ended or failed. A failure status means that nothing was served.
runtime::Status serve_crash_reporter(std::string_view id, ClientOptions options, std::shared_ptr<Transport> transport) {
  const auto channel = parse_id(id);
  if (!channel) return runtime::failure(std::string("malformed crash reporter channel"));
  const int fd = channel->fd;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return runtime::failure(std::string("the crash channel is not a socket"));
  int type = 0;
  socklen_t length = sizeof type;
  // The loop treats every receive as one complete message, which a stream socket would not
  // guarantee.
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    return runtime::failure(std::string("the crash channel is not a packet socket"));
  }
  // For a socket pair the kernel records the credentials of the process that created it. The
  // getppid() comparison also refuses a parent that has already ended, since this process then has
  // another one.
  ucred peer{};
  length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return runtime::failure(std::string("cannot identify the crash channel's peer"));
  }
  // Only the parent that created the channel, running as the same user, is served.
  if (peer.pid != channel->parent || getppid() != channel->parent || peer.uid != getuid()) {
    return runtime::failure(std::string("the crash channel's peer is not this process's parent"));
  }
  // The descriptor arrived without close-on-exec so that it could survive the spawn; it is set
  // again for programs started from here.
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  auto client = std::make_shared<Client>(std::move(options), std::move(transport));
  // Large enough for the longest scope message as well as for a crash message; a packet socket
  // would cut off the excess of a longer packet.
  std::vector<char> buffer(kMaxScopeMessage + sizeof(CrashMessage));
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      // An empty packet reads the same as the end of the channel; only a hang-up is the end.
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) != 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) break;  // the parent is gone
      continue;
    }
    // A packet that does not fit what it claims to be is dropped; the next crash must still
    // find a reporter.
    try {
      handle_packet(*client, *channel, fd, buffer.data(), static_cast<std::size_t>(n));
    } catch (const std::exception&) {
    }
  }
  // After a crash the parent is usually gone by now with the report still queued, so the queue
  // gets up to 30 seconds to drain before the process ends.
  client->flush(std::chrono::seconds(30));
  return runtime::success();
}

}  // namespace tovrane::crash
