// The animation setting read from a session: files in the configuration folders, and a settings
// portal on a private session bus.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/desktop_motion.h"
#include "portable_env.h"

namespace tovrane::platform {
namespace {

using namespace std::chrono_literals;
using tovrane::testing::ChildProcess;
using tovrane::testing::TempDir;
using tovrane::testing::wait_for;

// Checks what read_animation_settings reports for files in temporary folders and for a portal run
// by the test itself. ConfigFolders has to exist before the read, because it points the XDG
// variables at the test's folders; the fixture sets it up along with a private dbus-daemon. A
// FakePortal then joins that bus and answers from its own thread while the test thread makes the
// read. A source that gives no answer shows up as an empty optional, not as a default value.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The process's configuration folders for one test.
class ConfigFolders {
 public:
  // The desktop name and the bus address are removed, not replaced, so the session that runs the
  // tests does not show through the environment.
  ConfigFolders(const std::filesystem::path& home, const std::filesystem::path& system) {
    save("XDG_CONFIG_HOME", home.c_str());
    save("XDG_CONFIG_DIRS", system.c_str());
    save("XDG_CURRENT_DESKTOP", nullptr);
    save("DBUS_SESSION_BUS_ADDRESS", nullptr);
  }
  // A variable that was unset before is stored as nullopt and removed again here, which keeps it
  // distinct from one that was set to an empty string.
  ~ConfigFolders() {
    for (const auto& [name, value] : saved_) tovrane::test::set_env(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  void save(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before set_env runs, because changing the variable can invalidate
    // the pointer getenv returned.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    tovrane::test::set_env(name, value);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LinuxDesktopMotion, TheUsersFilesOutrankTheSystems) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto system = dir.path() / "etc";
  ConfigFolders folders(home, system);
  write(system / "kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
  write(home / "kdeglobals", "[General]\nColorScheme=Breeze\n[KDE]\nAnimationDurationFactor=0.5\n");
  write(system / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=true\n");
  // The user's file without the key leaves it to the system's.
  write(home / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-theme-name=Adwaita\n");
  // Nothing listens at this address, so both portal fields stay empty and the files alone decide:
  // the user's factor 0.5 beats the system's 0, while the GTK switch falls through to the system's
  // true.
  AnimationSettings s = read_animation_settings("unix:path=/nonexistent/bus");
  EXPECT_EQ(s.kdeglobals_animation_factor, 0.5);
  EXPECT_EQ(s.gtk_enable_animations, true);
  EXPECT_EQ(s.portal_enable_animations, std::nullopt);
  EXPECT_EQ(s.portal_animation_factor, std::nullopt);

  // GTK 4's file before GTK 3's.
  write(home / "gtk-4.0" / "settings.ini", "[Settings]\ngtk-enable-animations=0\n");
  // The second read must pick up the file written since the first one, so a cached result would
  // fail here.
  s = read_animation_settings("unix:path=/nonexistent/bus");
  EXPECT_EQ(s.gtk_enable_animations, false);
}

// A settings portal on the bus at `address`: answers Read from `values` (a key it lacks gets the
// portal's NotFound error), or never answers when `silent`.
class FakePortal {
 public:
  using Answer = std::function<void(DBusMessageIter*)>;
  FakePortal(const std::string& address, std::map<std::string, Answer> values, bool silent = false)
      : values_(std::move(values)), silent_(silent) {
    DBusError error;
    dbus_error_init(&error);
    // The connection is private because libdbus lets only private connections be closed by their
    // user, as the destructor does.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ && dbus_bus_register(connection_, &error)) {
      dbus_bus_request_name(connection_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    }
    dbus_error_free(&error);
    // The thread starts last: the name request has returned by then, so a test may read at once,
    // and setup and serve() never use the connection at the same time.
    if (connection_) thread_ = std::thread([this] { serve(); });
  }
  // The thread must be joined before the connection is closed, since serve() uses it until it sees
  // stop_.
  ~FakePortal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  int reads() const { return reads_; }

 private:
  void serve() {
    // Waits at most 20 ms for traffic, which bounds how long the destructor's join takes. A lost
    // connection returns false and ends the loop too.
    while (!stop_ && dbus_connection_read_write(connection_, 20)) {
      // One read can bring in several messages, so the queue is emptied before waiting again. Each
      // popped message is owned here and has to be released, including those that are not Read
      // calls.
      while (DBusMessage* m = dbus_connection_pop_message(connection_)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.Settings", "Read")) {
          // Counted before silent_ is looked at, so calls left unanswered show up in reads() as
          // well.
          ++reads_;
          if (!silent_) answer(m);
        }
        dbus_message_unref(m);
      }
    }
  }
  void answer(DBusMessage* call) {
    // The empty defaults keep both strings valid if the arguments do not parse; the lookup then
    // finds no entry and the caller gets the error reply. Parsed strings belong to the call and
    // are not freed here.
    const char* name_space = "";
    const char* key = "";
    dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    DBusMessage* reply = nullptr;
    // Entries are keyed by namespace and key with one space between, as in
    // "org.gnome.desktop.interface enable-animations".
    if (auto it = values_.find(std::string(name_space) + " " + key); it != values_.end()) {
      reply = dbus_message_new_method_return(call);
      DBusMessageIter args;
      dbus_message_iter_init_append(reply, &args);
      it->second(&args);
    } else {
      reply = dbus_message_new_error(call, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    }
    // Sending takes its own reference to the message, so ours can be dropped right away.
    dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);
  }

  std::map<std::string, Answer> values_;
  bool silent_;
  DBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
};

// A value in a variant, as Read answers.
template <int Type, typename T>
FakePortal::Answer variant(T value, int wraps = 1) {
  // The value is captured by copy, but for a string that copies only the pointer, so the text must
  // outlive the portal.
  return [value, wraps](DBusMessageIter* it) {
    const char signature[2] = {static_cast<char>(Type), '\0'};
    // Opens one variant per level and puts the value in the innermost. With wraps = 2 and a
    // boolean, the outer variant is opened with "v", the recursive call opens the inner with "b"
    // and appends the value, then the inner closes before the outer.
    std::function<void(DBusMessageIter*, int)> put = [&](DBusMessageIter* at, int left) {
      DBusMessageIter inner;
      dbus_message_iter_open_container(at, DBUS_TYPE_VARIANT, left > 1 ? "v" : signature, &inner);
      if (left > 1) put(&inner, left - 1);
      else dbus_message_iter_append_basic(&inner, Type, &value);
      dbus_message_iter_close_container(at, &inner);
    };
    put(it, wraps);
  };
}

class LinuxDesktopMotionPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tovrane::testing::program_exists("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    address_ = "unix:path=" + (dir_.path() / "bus").string();
    bus_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    // A started process is not yet a listening bus, so the socket file is awaited; if it never
    // appears, the test body does not run.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir_.path() / "bus"); }, 10000ms));
  }
  // Order matters: folders_ is built from dir_, and destruction runs backwards, so the bus object
  // goes first and the folder holding its socket last.
  TempDir dir_;
  ConfigFolders folders_{dir_.path() / "home", dir_.path() / "etc"};
  std::string address_;
  ChildProcess bus_;
};

TEST_F(LinuxDesktopMotionPortal, ThePortalsAnswersAreRead) {
  const char* instant = "0";
  // The boolean is wrapped twice and has to be unwrapped to false. It is a dbus_bool_t because
  // libdbus reads a boolean through a pointer to that wider type, not to a C++ bool.
  FakePortal portal(address_, {{"org.gnome.desktop.interface enable-animations", variant<DBUS_TYPE_BOOLEAN>(dbus_bool_t{FALSE}, 2)},
                               // KDE's portal hands the configuration's text over.
                               {"org.kde.kdeglobals.KDE AnimationDurationFactor", variant<DBUS_TYPE_STRING>(instant)}});
  const AnimationSettings s = read_animation_settings(address_.c_str());
  EXPECT_EQ(s.portal_enable_animations, false);
  EXPECT_EQ(s.portal_animation_factor, 0.0);
}

TEST_F(LinuxDesktopMotionPortal, AKeyThePortalLacksIsNoAnswer) {
  // The error for the missing switch must not cost the factor its answer, which comes here as a
  // double instead of text.
  FakePortal portal(address_, {{"org.kde.kdeglobals.KDE AnimationDurationFactor", variant<DBUS_TYPE_DOUBLE>(1.5)}});
  const AnimationSettings s = read_animation_settings(address_.c_str());
  EXPECT_EQ(s.portal_enable_animations, std::nullopt);
  EXPECT_EQ(s.portal_animation_factor, 1.5);
}

TEST_F(LinuxDesktopMotionPortal, APortalThatNeverAnswersHoldsTheStartAMomentOnly) {
  write(dir_.path() / "home" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=0\n");
  FakePortal portal(address_, {}, /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  const AnimationSettings s = read_animation_settings(address_.c_str());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.portal_enable_animations, std::nullopt);
  EXPECT_EQ(s.portal_animation_factor, std::nullopt);
  // One wait, not one per key; the files still answer.
  EXPECT_EQ(portal.reads(), 1);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(s.gtk_enable_animations, false);
}

TEST_F(LinuxDesktopMotionPortal, NoPortalOnTheBusIsNoAnswer) {
  // Here the bus itself works but nobody owns the portal's name, unlike the file test, where
  // connecting already fails.
  const AnimationSettings s = read_animation_settings(address_.c_str());
  EXPECT_EQ(s.portal_enable_animations, std::nullopt);
  EXPECT_EQ(s.portal_animation_factor, std::nullopt);
}

}  // namespace
}  // namespace tovrane::platform
