#pragma once
// The out-of-process crash reporter on Linux.
//
// The application starts a second process of the same executable with
// "--crash-reporter-server=<parent pid>-<descriptor>": the two share an unnamed socket pair that
// no other process holds, and the reporter checks that the socket's peer is its parent of the
// same user. While the application runs it forwards its breadcrumbs and scope to the reporter.
// A fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE) hands the crashing thread's context
// over the socket and waits for the reporter, which writes a minidump of the stopped process and
// sends it as a fatal report; the signal then takes its normal course. The reporter ends, with
// exit code 0, once its parent is gone; a packet it cannot read is dropped. Should the reporter
// end while the application runs (killed, say), the application starts another and gives it
// the scope and breadcrumbs again, a few times at most.
#include <sys/types.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/result.h"
#include "diagnostics/crash_client.h"

namespace tovrane::crash {

inline constexpr std::string_view kReporterArgumentPrefix = "--crash-reporter-server=";

struct ReporterLaunch {
  std::string executable;  // empty: this program (/proc/self/exe)
};

// The application's end. Only one runs per process; releasing it uninstalls the signal
// handlers and lets the reporter process end.
class MinidumpReporter final : public ScopeObserver {
 public:
  static runtime::Result<std::shared_ptr<MinidumpReporter>> start(const ReporterLaunch& launch = {});
  ~MinidumpReporter() override;

  // The reporter process serving now (another one after a restart).
  pid_t pid() const { return pid_.load(); }

  void on_breadcrumb(const nlohmann::ordered_json& breadcrumb) override;
  void on_scope(const nlohmann::ordered_json& scope) override;

 private:
  MinidumpReporter(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  void send_message(char kind, const std::string& payload);
  // On its own thread: waits for the channel to end and starts a new reporter.
  void watch();
  bool restart();

  // Under the channel's lock.
  int fd_;
  std::string last_scope_;
  std::deque<std::string> breadcrumbs_;
  std::atomic<pid_t> pid_;
  std::string executable_, name_;
  int wake_fd_ = -1;
  int restarts_ = 0;  // the watcher's own
  std::thread watcher_;
};

// After a panic has been reported, the abort that ends the process is not reported again.
void note_panic_reported();

// The reporter's end: serves the parent named by `id` until the parent is gone, reporting a
// crash through a client built with `options`. Fails at once, with the reason, when `id` does not
// name a valid channel to the parent.
runtime::Status serve_crash_reporter(std::string_view id, ClientOptions options,
                                     std::shared_ptr<Transport> transport = nullptr);

// The channel identifier of a "--crash-reporter-server=" argument, if any argument has one.
std::optional<std::string> crash_reporter_id(int argc, const char* const* argv);

// "SIGSEGV", "SIGABRT", ... or "signal <n>".
std::string signal_name(int signal);

}  // namespace tovrane::crash
