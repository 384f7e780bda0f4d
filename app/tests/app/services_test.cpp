// The shell's own services that keep files or locks: single instance, start at sign-in, the
// window-state store, scoped file reading and the positioner's placement.
#include "start/autostart.h"
#include "shell/fs_scope.h"
#include "shell/positioner.h"
#include "start/single_instance.h"
#include "shell/window_state.h"
#include "app/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrane::shell {
namespace {

namespace fs = std::filesystem;

// Exercises the services on real files in throw-away folders, and the path, quoting and placement
// functions on literal values. A test that writes files declares its TempDir first, so the folder
// is removed after the locks and stores that use it are gone. The lock test needs a second process
// and forks one. The lock path test changes the environment and puts it back before it ends.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tovrane-shell-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the file byte for byte, line ends included. A file that cannot be opened reads as an
// empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SingleInstance, ASecondClaimFindsTheFirstAndLeavesIt) {
  TempDir dir;
  const fs::path lock = dir.path() / "app.lock";
  SingleInstance first = SingleInstance::acquire(lock);
  ASSERT_EQ(first.outcome(), SingleInstance::Outcome::Primary);
  // Another process tries while the first holds it.
  pid_t pid = fork();
  // The child reports through its exit status and leaves with _exit, which skips destructors and
  // exit handlers. A normal return would run the rest of the test twice and remove the parent's
  // folder.
  if (pid == 0) {
    auto second = SingleInstance::acquire(lock);
    _exit(second.outcome() == SingleInstance::Outcome::AlreadyRunning ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so a child ended by a signal fails here
  // too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first is untouched: a claim from this process is refused as well.
  EXPECT_EQ(SingleInstance::acquire(lock).outcome(), SingleInstance::Outcome::AlreadyRunning);
  // Releasing must free the lock at once, while the object itself still exists.
  first.release();
  EXPECT_EQ(SingleInstance::acquire(lock).outcome(), SingleInstance::Outcome::Primary);
}

// No folder can be created under /proc, so the lock file cannot be opened. The claim still counts
// as primary, and problem() carries the reason.
TEST(SingleInstance, AnUnusableLockFileDoesNotStopTheApplication) {
  auto s = SingleInstance::acquire("/proc/no-such-dir/app.lock");
  EXPECT_EQ(s.outcome(), SingleInstance::Outcome::Primary);
  EXPECT_FALSE(s.problem().empty());
}

// With a data folder the file is always instance.lock inside it. Without one, the name is built
// from the runtime folder, the application id and ".lock".
TEST(SingleInstance, LockLivesInTheDataFolderWhateverTheRuntimeFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(single_instance_lock_path("app.tovrane.tovrane", fs::path("/data")), fs::path("/data/instance.lock"));
  EXPECT_EQ(single_instance_lock_path("app.tovrane.tovrane", std::nullopt), fs::path("/run/user/1000/app.tovrane.tovrane.lock"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_lock_path("app.tovrane.tovrane", fs::path("/data")), fs::path("/data/instance.lock"));
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(Autostart, EntryLaunchesTheExecutableMinimized) {
  EXPECT_EQ(autostart_entry("Tovrane", "app.tovrane.tovrane", "/opt/tovrane/tovrane", {"--minimized"}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tovrane\nComment=Tovrane startup script\n"
            "Icon=app.tovrane.tovrane\nTryExec=/opt/tovrane/tovrane\n"
            "Exec=/opt/tovrane/tovrane --minimized\nStartupNotify=false\nTerminal=false\n");
  EXPECT_EQ(autostart_entry_path("/home/a/.config", "app.tovrane.tovrane"),
            fs::path("/home/a/.config/autostart/app.tovrane.tovrane.desktop"));
}

TEST(Autostart, ExecArgumentsAreQuoted) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  // Two layers of escaping apply to Exec. Quoting puts a backslash before a dollar, a double quote
  // or a backslash, and the string value then doubles each backslash. So one backslash in the path
  // becomes two and then four in the file, and a dollar ends up behind two. A percent sign is
  // doubled and needs no quotes.
  const Case cases[] = {
      {"/usr/bin/tovrane", "/usr/bin/tovrane"},
      {"/home/a b/tovrane", "\"/home/a b/tovrane\""},
      {"/x/$HOME", "\"/x/\\\\$HOME\""},
      {"/x/100%", "/x/100%%"},
      {"/x/a\"b", "\"/x/a\\\\\"b\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.arg), c.quoted) << c.arg;
}

// TryExec names the file itself, as a plain string value: no Exec quoting, which a session would
// take as part of the file name.
TEST(Autostart, TryExecNamesTheFileAsAStringValue) {
  struct Case {
    const char* exe;
    const char* try_exec;
  };
  // Only the string value layer applies here: one backslash becomes two and a line break becomes a
  // backslash and an n, while spaces, percent and dollar signs stay as they are.
  const Case cases[] = {
      {"/home/a b/tovrane", "TryExec=/home/a b/tovrane\n"},
      {"/x/100%", "TryExec=/x/100%\n"},
      {"/x/$HOME", "TryExec=/x/$HOME\n"},
      {"/x/back\\slash", "TryExec=/x/back\\\\slash\n"},
      {"/x/new\nline", "TryExec=/x/new\\nline\n"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry("Tovrane", "app.tovrane.tovrane", c.exe, {});
    EXPECT_NE(entry.find(c.try_exec), std::string::npos) << c.exe << ":\n" << entry;
  }
}

TEST(Autostart, EnableDisableAndAsk) {
  TempDir dir;
  // The autostart subfolder does not exist yet in the fresh folder, so enable() has to create it.
  Autostart a(autostart_entry_path(dir.path(), "app.tovrane.tovrane"), "Tovrane", "/usr/bin/tovrane", {"--minimized"});
  EXPECT_FALSE(a.is_enabled().value());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(a.is_enabled().value());
  const std::string entry = read(a.entry_path());
  // The leading line break ties the match to the start of a line. Without it, "Exec=" would also
  // be found inside "TryExec=".
  EXPECT_NE(entry.find("\nExec=/usr/bin/tovrane --minimized\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nTryExec=/usr/bin/tovrane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=app.tovrane.tovrane\n"), std::string::npos) << entry;
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(fs::exists(a.entry_path()));
  EXPECT_TRUE(a.disable().ok()) << "disabling twice is no error";
}

TEST(WindowState, KeepsOnlyTheMiniPanelsPosition) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kWindowStateFileName);
  {
    // The inner block ends this store's life, so the second store below can know the position only
    // from the file.
    WindowStateStore store(file, window_state_label_filter);
    EXPECT_FALSE(store.record_position("settings", {10, 20}));
    EXPECT_FALSE(store.record_position("overlay-0", {1, 2}));
    // Negative coordinates are valid, as on a monitor above the origin, and must survive the round
    // trip.
    EXPECT_TRUE(store.record_position("mini-panel", {1500, -40}));
    ASSERT_TRUE(store.save().ok());
  }
  EXPECT_EQ(read(file), R"({"mini-panel":{"x":1500,"y":-40}})");
  WindowStateStore again(file, window_state_label_filter);
  EXPECT_EQ(again.saved_position("mini-panel"), (PhysicalPoint{1500, -40}));
  EXPECT_EQ(again.saved_position("settings"), std::nullopt);
}

TEST(WindowState, OtherWindowsInTheFileAreNeverRestored) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kWindowStateFileName);
  // The temporary stream is closed at the end of this statement, so the store reads a complete
  // file.
  std::ofstream(file) << R"({"settings":{"x":5,"y":6},"mini-panel":{"x":7,"y":8}})";
  WindowStateStore store(file, window_state_label_filter);
  EXPECT_EQ(store.saved_position("settings"), std::nullopt);
  EXPECT_EQ(store.saved_position("mini-panel"), (PhysicalPoint{7, 8}));
}

TEST(WindowState, UnreadableFileIsLeftAloneUntilThePanelMoves) {
  TempDir dir;
  const fs::path file = dir.path() / std::string(kWindowStateFileName);
  std::ofstream(file) << "{not json";
  WindowStateStore store(file, window_state_label_filter);
  // Nothing has been recorded yet, so saving succeeds without touching the file. The first
  // recorded move then replaces the whole content.
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read(file), "{not json");
  store.record_position("mini-panel", {3, 4});
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read(file), R"({"mini-panel":{"x":3,"y":4}})");
}

TEST(FsScope, ReadsOnlyInsideTheApplicationsFolders) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data / "logs");
  std::ofstream(data / "settings.json") << "{}\n";
  std::ofstream(dir.path() / "secret.txt") << "secret";
  // The link lies inside the permitted folder but its target does not, so comparing the path as
  // written would let it through.
  fs::create_symlink(dir.path() / "secret.txt", data / "link.txt");
  FsScope scope({data});

  auto text = scope.handle("read_text_file", {{"path", (data / "settings.json").string()}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "{}\n");
  EXPECT_TRUE(scope.handle("exists", {{"path", (data / "logs").string()}}).value().get<bool>());
  auto lines = scope.handle("read_text_file_lines", {{"path", (data / "settings.json").string()}});
  // The line break at the end closes the line and adds no empty second element.
  EXPECT_EQ(lines.value(), nlohmann::json::array({"{}"}));

  // Each path must be refused: a file beside the folder, a climb through "..", a link leading out,
  // an absolute path elsewhere and a relative path.
  for (const fs::path& outside : {dir.path() / "secret.txt", data / ".." / "secret.txt", data / "link.txt",
                                  fs::path("/etc/passwd"), fs::path("settings.json")}) {
    auto r = scope.handle("read_text_file", {{"path", outside.string()}});
    EXPECT_FALSE(r.ok()) << outside;
  }
  // A request without a path gives a failed result.
  EXPECT_FALSE(scope.handle("read_text_file", nlohmann::json::object()).ok());
}

TEST(Positioner, PlacesOnTheWorkArea) {
  // The area's right edge is 1920 and its bottom edge 30 + 1050 = 1080. The window's own position
  // of 100, 100 has no part in the results.
  const PhysicalRect area{0, 30, 1920, 1050};
  const PhysicalRect win{100, 100, 320, 200};
  EXPECT_EQ(place_window(Position::TopLeft, win, area, false), (PhysicalPoint{0, 30}));
  // 1920 - 320 = 1600 across and 1080 - 200 = 880 down.
  EXPECT_EQ(place_window(Position::BottomRight, win, area, false), (PhysicalPoint{1600, 880}));
  // (1920 - 320) / 2 = 800 across and 30 + (1050 - 200) / 2 = 455 down.
  EXPECT_EQ(place_window(Position::Center, win, area, false), (PhysicalPoint{800, 455}));
  const PhysicalRect big{0, 0, 2000, 1200};
  // A window larger than the area gets 1920 - 2000 = -80 and 1080 - 1200 = -120. With the last
  // argument true it is held at the area's top left corner instead.
  EXPECT_EQ(place_window(Position::BottomRight, big, area, false), (PhysicalPoint{-80, -120}));
  EXPECT_EQ(place_window(Position::BottomRight, big, area, true), (PhysicalPoint{0, 30}));
  // Names are matched by exact case, and an unknown one gives no value.
  EXPECT_EQ(parse_position("TopRight"), Position::TopRight);
  EXPECT_EQ(parse_position("topright"), std::nullopt);
}

}  // namespace
}  // namespace tovrane::shell
