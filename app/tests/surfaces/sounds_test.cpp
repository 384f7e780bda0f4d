// Sounds: the id table, the gated player of the surfaces, the preview, and libcanberra itself
// against a private PulseAudio server when this machine can run one.
#include "surfaces/sounds.h"

#include "break_life_support.h"
#include "logging/logging_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

// Tests sound in three layers: the mapping from sound ids to theme events, the functions that
// decide whether and how loudly to play, and the system player itself. The first two need no
// audio, because a fake player records each request as "event@volume" and returns an answer set by
// the test. For the system player, PrivatePulse starts a server in a temporary directory and
// ScopedEnv points PULSE_SERVER at it before the player is made. If no server comes up, that test
// is skipped rather than failed.
extern char** environ;

namespace tovrane {
namespace {

using log::Level;
using platform::SoundPlayResult;
using Played = std::vector<std::string>;

TEST(SoundTable, IdsPlayTheirThemeSoundsAndAnythingElseTheChime) {
  // The lookup is case-sensitive: "pop" gives dialog-warning, while "Pop" falls through to the
  // chime. "none" and the empty id also get the chime's event here, so silence for them has to be
  // decided by the callers.
  const std::vector<std::pair<std::string, std::string>> rows{
      {"chime", "complete"},         {"bell", "message-new-instant"}, {"ping", "dialog-information"},
      {"pop", "dialog-warning"},     {"soft", "dialog-error"},        {"Pop", "complete"},
      {"old-sound-id", "complete"},  {"none", "complete"},            {"", "complete"}};
  for (const auto& [id, event] : rows) EXPECT_EQ(theme_event_for(id), event) << id;
}

TEST(SoundTable, AvailableSoundsInTheirOrder) {
  EXPECT_EQ(available_sounds_json().dump(),
            R"([["none","None"],["chime","Chime"],["bell","Bell"],["ping","Ping"],["pop","Pop"],["soft","Soft"]])");
}

TEST(PlaySystemSound, OutcomesOfThePlayer) {
  testing::FakeSoundPlayer player;
  log::testing::CaptureSink logs;
  EXPECT_TRUE(play_system_sound(player, "ping", 70));
  // next_ sets how the fake answers the following request. The request is recorded whatever the
  // answer, so the success, the missing output and the failure each leave an entry in played().
  player.next_ = {SoundPlayResult::Status::NoOutput, "Not available"};
  EXPECT_TRUE(play_system_sound(player, "ping", 70));  // a desktop without sound is no failure
  EXPECT_TRUE(logs.contains(Level::Warn, "tovrane_lib::sound", "No sound output available; sound not played"));
  player.next_ = {SoundPlayResult::Status::Failed, "File or data not found"};
  auto failed = play_system_sound(player, "ping", 70);
  ASSERT_FALSE(failed);
  // The error carries the sound id the caller passed, not the theme event and not the player's own
  // detail text.
  EXPECT_EQ(failed.error(), "Could not play sound: ping");
  EXPECT_TRUE(play_system_sound(player, "ping", 0));  // muted: nothing is played
  EXPECT_EQ(player.played(), (Played{"dialog-information@70", "dialog-information@70", "dialog-information@70"}));
}

class GatedPlayer : public ::testing::Test {
 protected:
  testing::BreakLife h;
  testing::FakeSoundPlayer player;
};

TEST_F(GatedPlayer, SilentWhenSwitchedOffOrNoneAndAtTheSettingsVolume) {
  play_notification_sound(h.state.get(), player, "soft");
  play_notification_sound(h.state.get(), player, "none");
  play_notification_sound(h.state.get(), player, "");
  play_notification_sound(nullptr, player, "soft");
  // The volume is read from the settings at each call, so the next sound plays at 25 with the same
  // player object.
  h.change_settings([](settings::AppSettings& s) { s.sound_volume = 25; });
  play_notification_sound(h.state.get(), player, "bell");
  h.change_settings([](settings::AppSettings& s) { s.sound_enabled = false; });
  play_notification_sound(h.state.get(), player, "bell");
  // Six calls leave two entries. "none", the empty id, the null state and the switched-off setting
  // each stop before the player is reached.
  EXPECT_EQ(player.played(), (Played{"dialog-error@70", "message-new-instant@25"}));
}

TEST_F(GatedPlayer, PreviewPlaysWithSoundsSwitchedOffButNotForNone) {
  h.change_settings([](settings::AppSettings& s) { s.sound_enabled = false; });
  EXPECT_TRUE(preview_sound(*h.state, player, "pop"));
  // Success here does not mean that a sound was heard: "none" and the empty id return success
  // without a request to the player.
  EXPECT_TRUE(preview_sound(*h.state, player, "none"));
  EXPECT_TRUE(preview_sound(*h.state, player, ""));
  EXPECT_EQ(player.played(), (Played{"dialog-warning@70"}));
  player.next_ = {SoundPlayResult::Status::Failed, "broken"};
  EXPECT_EQ(preview_sound(*h.state, player, "pop").error(), "Could not play sound: pop");
}

// --- libcanberra ----------------------------------------------------------------------------------

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  // The test is <= so that an empty last entry ends the loop cleanly. For "/usr/bin:" start
  // becomes 9, equal to the size; find returns npos, the entry is empty and the loop breaks.
  while (start <= p.size()) {
    const std::size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Returns what the command wrote to standard output and blocks until it has finished. The exit
// status is dropped and a failed popen gives an empty string, so callers search the text for proof
// of success.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// A private PulseAudio server with a null sink, for as long as the object lives.
class PrivatePulse {
 public:
  PrivatePulse() {
    // Each early return leaves ready_ false and pid_ at -1, so the test skips and the destructor
    // has no process to stop.
    if (!on_path("pulseaudio") || !on_path("pactl")) return;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tovrane-sound-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    ::mkdir((dir_ + "/rt").c_str(), 0700);
    socket_ = dir_ + "/native";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before the server is spawned to read it.
    std::ofstream(dir_ + "/server.pa") << "load-module module-native-protocol-unix socket=" << socket_
                                       << " auth-anonymous=1\nload-module module-null-sink sink_name=tovrane_out\n";
    const std::vector<std::string> env{"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/rt",
                                       "PULSE_RUNTIME_PATH=" + dir_ + "/rt", "PULSE_STATE_PATH=" + dir_};
    // Staying in the foreground keeps the server a direct child, so pid_ is the process that the
    // destructor signals and waits for.
    std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                                  "--disallow-exit", "--disable-shm=yes", "-F", dir_ + "/server.pa"};
    std::vector<std::string> envs = env;
    // The inherited variables go after the private ones, so a lookup that takes the first match
    // finds the private HOME and runtime paths.
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    // These arrays point into the strings of argv and envs, so both vectors must be complete
    // before this and stay unchanged until the spawn. Each array ends with the null pointer that
    // posix_spawnp expects.
    std::vector<char*> a, ev;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) ev.push_back(s.data());
    ev.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, a.data(), ev.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Asks up to 80 times with 100 ms between tries, so about 8 s plus the time pactl itself
    // takes.
    for (int i = 0; i < 80 && pid_ > 0 && !ready_; ++i) {
      ready_ = run("pactl --server=unix:" + socket_ + " info 2>/dev/null").find("Server Name") != std::string::npos;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PrivatePulse() {
    // Waiting after the signal reaps the child and makes sure it has gone before its directory is
    // deleted.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) run("rm -rf '" + dir_ + "'");
  }
  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }

 private:
  std::string dir_, socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable was not set before, which differs from set to an empty string: the
  // destructor unsets it in the first case and restores it in the second.
  std::optional<std::string> old_;
};

TEST(CanberraPlayer, PlaysAThemeSoundOnTheSoundServer) {
  PrivatePulse pulse;
  if (!pulse.ready()) GTEST_SKIP() << "no PulseAudio server could be started here";
  // Declared between the server and the player, so the variable is set when the player is made.
  // Destruction runs the other way: player, variable, server.
  ScopedEnv server("PULSE_SERVER", pulse.server());
  auto player = platform::make_system_sound_player();
  // Watch the server for the stream the sound plays on.
  const std::string watch = "timeout 3 pactl --server=" + pulse.server() + " subscribe 2>/dev/null";
  std::string events;
  // The thread writes events and the test reads it after join(), so no lock is needed. The join
  // lasts until the three-second timeout ends the subscription.
  std::thread watcher([&] { events = run(watch); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const SoundPlayResult r = player->play_event("dialog-information", 70);
  watcher.join();
  EXPECT_EQ(r.status, SoundPlayResult::Status::Played) << r.detail;
  // A slow start of the watcher can miss the stream's arrival, never its whole life: any event
  // on a sink input means a stream was played.
  EXPECT_NE(events.find(" on sink-input #"), std::string::npos) << events;
  const SoundPlayResult missing = player->play_event("tovrane-no-such-sound", 70);
  EXPECT_EQ(missing.status, SoundPlayResult::Status::Failed);
}

TEST(CanberraPlayer, NoSoundServerIsNoOutputNotAFailure) {
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tovrane-no-server");
  auto player = platform::make_system_sound_player();
  const SoundPlayResult r = player->play_event("dialog-information", 70);
  // Ruling out Failed is enough: a machine without a sound server must not be reported as an
  // error.
  EXPECT_NE(r.status, SoundPlayResult::Status::Failed) << r.detail;
}

}  // namespace
}  // namespace tovrane
