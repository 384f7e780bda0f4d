#include "platform/linux/idle_mutter.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tovrane::platform {

namespace {

constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kMutterInterface = "org.gnome.Mutter.IdleMonitor";
// A poll waits this long at most for mutter's answer.
constexpr int kCallTimeoutMs = 1000;

class DBusErrorText {
 public:
  DBusErrorText() { dbus_error_init(&error_); }
  ~DBusErrorText() { dbus_error_free(&error_); }
  DBusErrorText(const DBusErrorText&) = delete;
  DBusErrorText& operator=(const DBusErrorText&) = delete;
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }
  std::string text(std::string_view fallback) const {
    return set() && error_.message ? std::string(error_.message) : std::string(fallback);
  }

 private:
  DBusError error_;
};

// The session bus's address without starting one: libdbus would otherwise launch a bus of its own
// for an X11 session that has none.
std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
    std::error_code ec;
    const std::filesystem::path bus = std::filesystem::path(dir) / "bus";
    if (std::filesystem::exists(bus, ec)) return "unix:path=" + bus.string();
  }
  return {};
}

class MutterIdleTimeSource final : public IdleTimeSource {
 public:
  explicit MutterIdleTimeSource(DBusConnection* connection) : connection_(connection) {}
  ~MutterIdleTimeSource() override {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
  MutterIdleTimeSource(const MutterIdleTimeSource&) = delete;
  MutterIdleTimeSource& operator=(const MutterIdleTimeSource&) = delete;

  // Called from one polling task at a time; the connection is this source's alone.
  IdleReading idle_duration() override {
    DBusMessage* call = dbus_message_new_method_call(kMutterName, kMutterPath, kMutterInterface, "GetIdletime");
    if (!call) return IdleReading::failure("Out of memory");
    DBusErrorText error;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kCallTimeoutMs, error.get());
    dbus_message_unref(call);
    if (!reply) return IdleReading::failure("GetIdletime failed: " + error.text("no answer"));
    dbus_uint64_t ms = 0;
    const bool read = dbus_message_get_args(reply, error.get(), DBUS_TYPE_UINT64, &ms, DBUS_TYPE_INVALID);
    dbus_message_unref(reply);
    if (!read) return IdleReading::failure("GetIdletime answered " + error.text("no number"));
    return IdleReading::of(std::chrono::milliseconds(ms));
  }

  std::string_view name() const override { return kMutterName; }

 private:
  DBusConnection* connection_;
};

}  // namespace

std::unique_ptr<IdleTimeSource> make_mutter_idle_time_source(std::string& error, const char* bus_address) {
  const std::string address = bus_address ? std::string(bus_address) : session_bus_address();
  if (address.empty()) {
    error = "No session bus";
    return nullptr;
  }
  // The Qt shell uses libdbus from other threads too.
  dbus_threads_init_default();
  DBusErrorText opened;
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), opened.get());
  if (!connection) {
    error = "Cannot connect to the session bus: " + opened.text("unknown error");
    return nullptr;
  }
  // A bus that goes away ends this source's answers, not the program.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  auto source = std::make_unique<MutterIdleTimeSource>(connection);
  DBusErrorText registered;
  if (!dbus_bus_register(connection, registered.get())) {
    error = "Cannot register on the session bus: " + registered.text("unknown error");
    return nullptr;
  }
  DBusErrorText asked;
  const bool owned = dbus_bus_name_has_owner(connection, kMutterName, asked.get());
  if (asked.set()) {
    error = "Cannot ask the session bus for " + std::string(kMutterName) + ": " + asked.text("unknown error");
    return nullptr;
  }
  if (!owned) {
    error = std::string(kMutterName) + " is not on the session bus";
    return nullptr;
  }
  // An owner that does not answer is no source either.
  if (const IdleReading first = source->idle_duration(); !first.idle) {
    error = first.error;
    return nullptr;
  }
  return source;
}

}  // namespace tovrane::platform
