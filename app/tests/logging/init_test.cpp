// init_logging sets process-wide state once, so every case runs in a forked child.
#include <gtest/gtest.h>

#include "logging/child_process.h"
#include "logging/test_support.h"
#include "logging/logging_crash.h"
#include "logging/logging_init.h"
#include "runtime/testing_clocks.h"

namespace tovrane::log {
namespace {

using runtime::testing::FakeWallClock;
using test::lines_of;
using test::read_file;
using test::run_in_child;
using test::TempDir;

// A whole number of microseconds, so nothing is lost when it is printed. Its UTC day also ends the
// log file's name.
constexpr std::int64_t kInitInstant = 1797278493LL * 1'000'000'000LL + 123'456'000;  // 2026-12-14T20:01:33.123456Z

// Clears what the developer's own environment might hold.
void clean_environment(const std::filesystem::path& data_home) {
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::unsetenv("TOVRANE_LOG");
  ::unsetenv("TOVRANE_LOG_TO_FILE");
  ::unsetenv("TOVRANE_LOAD_DOTENV");
}

// The fixed clock makes timestamps and the file name predictable, so complete output can be
// compared.
LoggingContext test_context() {
  LoggingContext context;
  context.clock = std::make_shared<FakeWallClock>(kInitInstant);
  return context;
}

// The date at the end is the UTC day of kInitInstant; the two have to change together.
std::filesystem::path log_file_in(const std::filesystem::path& data_home) {
  return data_home / "app.tovrane.tovrane" / "logs" / "app_tovrane_tovrane.log.2026-12-14";
}

// A crash client that records into memory, bound by the registered starter the way the real
// client will be; its guard unbinds it.
class MemoryClient : public CrashReportClient {
 public:
  // Level and fields are left out of the recorded text, so the cases compare kind, target and
  // message.
  void add_breadcrumb(std::string_view target, Level, std::string_view message, const Fields&) override {
    lines.push_back("breadcrumb " + std::string(target) + " " + std::string(message));
  }
  void capture_event(std::string_view target, Level, std::string_view message, const Fields&) override {
    lines.push_back("event " + std::string(target) + " " + std::string(message));
  }
  // Both callbacks append here, which keeps the order between breadcrumbs and events visible.
  std::vector<std::string> lines;
};

// Destroying the guard that holds this unbinds the client, so a case can tell from the binding
// whether crash reporting was shut down.
struct Unbinder {
  ~Unbinder() { unbind_crash_report_client(); }
};

// Call this before init_logging, which runs the starter. The starter holds its own reference to
// the client, so the caller may ignore the returned one.
std::shared_ptr<MemoryClient> register_memory_client() {
  auto client = std::make_shared<MemoryClient>();
  set_crash_reporting_starter([client] {
    bind_crash_report_client(client);
    CrashReportingGuard guard;
    guard.client_guard = std::make_shared<Unbinder>();
    return guard;
  });
  return client;
}

TEST(InitLogging, DefaultSetUpWritesConsoleFileAndCrashReports) {
  TempDir data;
  std::vector<std::string> crash_lines;
  // Memory changed in the child is not seen by the parent, so results come back as an exit code,
  // captured output and files. Each non-zero code marks a different failed step.
  const auto result = run_in_child([&] {
    clean_environment(data.path());
    auto client = register_memory_client();
    auto first = init_logging(test_context());
    // Two separate answers: an empty first is an error, while an empty *first means success
    // without a guard.
    if (!first || !*first) return 1;
    if (!(*first)->file_writer || !(*first)->crash_reporting.client_running()) return 2;
    info("tovrane_lib::settings", "Settings saved", {{"source", "tray"}});
    // Debug lies below the info level that the default filter sets for tovrane_lib.
    debug("tovrane_lib::settings", "not written");
    // No default directive matches this target, so even an error is dropped everywhere.
    error("reqwest::connect", "written nowhere");
    warn("tovrane_lib::settings", "Slow save");
    error("tovrane_lib::settings", "Save failed");
    debug("tovrane_updater::updater", "Checking");
    bridge_plain_record(Level::Error, "tovrane_updater::updater", "Update failed");

    // A second call returns no guard, no error, and prints nothing.
    auto second = init_logging(test_context());
    // The error case and a second guard both count as failures here.
    if (!second || *second) return 3;

    // Report what crash reporting saw through the exit code's companion file.
    test::write_file(data.path() / "crash", [&] {
      std::string s;
      for (const auto& l : client->lines) s += l + "\n";
      return s;
    }());
    first->reset();  // writes out the file
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "2026-12-14T20:01:33.123456Z  INFO tovrane_lib::settings: Settings saved source=\"tray\"\n"
            "2026-12-14T20:01:33.123456Z  WARN tovrane_lib::settings: Slow save\n"
            "2026-12-14T20:01:33.123456Z ERROR tovrane_lib::settings: Save failed\n"
            "2026-12-14T20:01:33.123456Z DEBUG tovrane_updater::updater: Checking\n"
            "2026-12-14T20:01:33.123456Z ERROR tovrane_updater::updater: Update failed\n");
  const auto file_lines = lines_of(read_file(log_file_in(data.path())));
  // The same five records as on the console: one filter decision serves both outputs.
  ASSERT_EQ(file_lines.size(), 5u);
  EXPECT_EQ(file_lines[0],
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"INFO","fields":{"message":"Settings saved","source":"tray"},"target":"tovrane_lib::settings"})");
  EXPECT_EQ(file_lines[3],
            R"({"timestamp":"2026-12-14T20:01:33.123456Z","level":"DEBUG","fields":{"message":"Checking"},"target":"tovrane_updater::updater"})");
  // Info and warn become breadcrumbs, a direct error becomes an event, and the debug record leaves
  // no trace. The bridged error gives both a breadcrumb and an event, under the target "log"
  // instead of its own, although console and file keep the original target.
  EXPECT_EQ(read_file(data.path() / "crash"),
            "breadcrumb tovrane_lib::settings Settings saved\n"
            "breadcrumb tovrane_lib::settings Slow save\n"
            "event tovrane_lib::settings Save failed\n"
            "breadcrumb log Update failed\n"
            "event log Update failed\n");
}

TEST(InitLogging, GuardHeldUntilExitStillWritesOutQueuedLines) {
  TempDir data;
  const auto result = run_in_child([&] {
    clean_environment(data.path());
    // Held for the life of the process, as the program does: never released.
    auto* held = new InitLoggingResult(init_logging(test_context()));
    if (!held->ok() || !held->value()) return 1;
    info("tovrane_lib::settings", "last words");  // exit follows at once
    // std::exit does not unwind the stack and the guard on the heap is not destroyed, so the line
    // has to be written out by something that runs at exit. Returning would not test this, because
    // run_in_child ends with _exit, which skips exit handlers.
    std::exit(0);
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto lines = lines_of(read_file(log_file_in(data.path())));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.back().find("last words"), std::string::npos);
}

TEST(InitLogging, UnparsableFilterFailsAndShutsCrashReportingDown) {
  TempDir data;
  const auto result = run_in_child([&] {
    clean_environment(data.path());
    ::setenv("TOVRANE_LOG", "tovrane=loud", 1);
    // Registered so that there is a client to release when set-up fails.
    register_memory_client();
    auto r = init_logging(test_context());
    if (r) return 1;
    // The client must be unbound although the caller received no guard to destroy.
    if (bound_crash_report_client() != nullptr) return 2;  // released on the way out
    std::fprintf(stderr, "Failed to initialize logging: %s\n", r.error().c_str());
    // After the failed set-up there is no output to write to, which the empty standard output
    // below confirms.
    error("tovrane_lib::settings", "goes nowhere");
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Failed to initialize logging: invalid filter directive \"tovrane=loud\": unknown level \"loud\"\n");
  // The failure leaves no log folder behind.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "app.tovrane.tovrane"));
}

struct FileSwitchCase {
  const char* value;
  bool file_expected;
};

class InitLoggingToFile : public ::testing::TestWithParam<FileSwitchCase> {};

// Checks the switch through the whole set-up: the environment value, the writer in the guard and
// the file on disk have to agree, while the console line appears either way.
TEST_P(InitLoggingToFile, OnlyZeroAndOffSkipTheFile) {
  TempDir data;
  const auto result = run_in_child([&] {
    clean_environment(data.path());
    ::setenv("TOVRANE_LOG_TO_FILE", GetParam().value, 1);
    auto r = init_logging(test_context());
    if (!r || !*r) return 1;
    // Exit code 2 separates a wrong writer from a set-up that failed outright.
    if (static_cast<bool>((*r)->file_writer) != GetParam().file_expected) return 2;
    info("tovrane_lib::settings", "hello");
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << GetParam().value << " " << result.err;
  EXPECT_EQ(std::filesystem::exists(log_file_in(data.path())), GetParam().file_expected) << GetParam().value;
  EXPECT_EQ(result.out, "2026-12-14T20:01:33.123456Z  INFO tovrane_lib::settings: hello\n");
}

INSTANTIATE_TEST_SUITE_P(Table, InitLoggingToFile,
                         ::testing::Values(FileSwitchCase{"OFF", false}, FileSwitchCase{"0", false},
                                           FileSwitchCase{" 0", true}, FileSwitchCase{"false", true},
                                           FileSwitchCase{"no", true}));

TEST(InitLogging, LogDirectoryThatCannotBeCreatedLeavesConsole) {
  TempDir tmp;
  // A regular file where the data folder should be makes creating anything below it fail with "Not
  // a directory", whatever rights the user running the test has.
  const auto blocker = tmp.path() / "not-a-dir";
  test::write_file(blocker, "x");
  const auto result = run_in_child([&] {
    clean_environment(blocker);
    auto r = init_logging(test_context());
    // Set-up has to succeed without a writer: losing the file is reported but is not an error for
    // the caller.
    if (!r || !*r || (*r)->file_writer) return 1;
    warn("tovrane_lib::settings", "console only");
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto dir = blocker / "app.tovrane.tovrane" / "logs";
  EXPECT_EQ(result.err, "Failed to create log directory " + dir.string() + ": Not a directory\n");
  EXPECT_EQ(result.out, "2026-12-14T20:01:33.123456Z  WARN tovrane_lib::settings: console only\n");
}

TEST(InitLogging, WithoutADataFolderLogsGoUnderTheWorkingDirectory) {
  TempDir cwd;
  const auto result = run_in_child([&] {
    // The path is a placeholder, unset again on the next line; the call is here to clear the other
    // variables.
    clean_environment("/");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    if (chdir(cwd.path().c_str()) != 0) return 1;
    auto r = init_logging(test_context());
    if (!r || !*r || !(*r)->file_writer) return 2;
    info("tovrane_lib::settings", "here");
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The path is relative to the folder entered by the child and has no application folder in it,
  // unlike log_file_in.
  EXPECT_EQ(lines_of(read_file(cwd.path() / "logs" / "app_tovrane_tovrane.log.2026-12-14")).size(), 1u);
}

TEST(InitLogging, DotenvInAParentSetsTheFilterBeforeItIsRead) {
  TempDir root;
  const auto data = root.path() / "data";
  const auto work = root.path() / "work" / "deeper";
  std::filesystem::create_directories(work);
  // The first line is split at its first "=", which leaves the filter "tovrane_lib=debug" as the
  // value.
  test::write_file(root.path() / ".env", "TOVRANE_LOG=tovrane_lib=debug\nTOVRANE_LOG_TO_FILE=off\n");
  const auto result = run_in_child([&] {
    clean_environment(data);
    ::setenv("TOVRANE_LOAD_DOTENV", "On", 1);
    ::setenv("TOVRANE_LOG_TO_FILE", "1", 1);  // already set: the file's "off" does not win
    // The search starts from the working directory, so it has to climb two levels to find the
    // file.
    if (chdir(work.c_str()) != 0) return 1;
    auto r = init_logging(test_context());
    // Code 2 would also appear if the file's "off" had replaced the value set above.
    if (!r || !*r || !(*r)->file_writer) return 2;
    debug("tovrane_lib::settings", "debug now visible");
    return 0;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "[logging] Loaded .env from: " + (root.path() / ".env").string() + "\n");
  // The default filter would drop this debug line, so seeing it proves that the .env file was
  // loaded before the filter was chosen.
  EXPECT_EQ(result.out, "2026-12-14T20:01:33.123456Z DEBUG tovrane_lib::settings: debug now visible\n");
}

TEST(InitLogging, DotenvNotAskedForIsNotRead) {
  TempDir root;
  test::write_file(root.path() / ".env", "TOVRANE_LOG=tovrane_lib=debug\n");
  const auto result = run_in_child([&] {
    clean_environment(root.path() / "data");
    ::setenv("TOVRANE_LOAD_DOTENV", "yes", 1);
    if (chdir(root.path().c_str()) != 0) return 1;
    auto r = init_logging(test_context());
    if (!r || !*r) return 2;
    debug("tovrane_lib::settings", "hidden");
    // Code 3 means the variable was set, so the file was read after all.
    return std::getenv("TOVRANE_LOG") == nullptr ? 0 : 3;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Nothing is reported either, not even that no file was found, because the search does not take
  // place.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST(InitLogging, BridgeInstallFailureIsReportedAndSetUpGoesOn) {
  TempDir data;
  const auto result = run_in_child([&] {
    clean_environment(data.path());
    auto context = test_context();
    int calls = 0;
    // Stands in for the code that would connect another logging source, and fails on purpose. The
    // captured counter is a local of the same function, so it outlives the call to init_logging.
    context.install_plain_log_bridge = [&]() -> runtime::Status {
      ++calls;
      return runtime::failure(std::string("a message handler is already installed"));
    };
    auto r = init_logging(context);
    // Success takes a guard as well as exactly one call: the failed installation is not tried
    // again and does not stop the set-up.
    return r && *r && calls == 1 ? 0 : 1;
  });
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "[logging] Plain log bridge not installed: a message handler is already installed\n");
}

}  // namespace
}  // namespace tovrane::log
