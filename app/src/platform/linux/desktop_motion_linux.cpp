// The desktop's animation setting from this session: the settings portal on the session bus and
// the desktops' own files. Runs once as the page host starts, before its web engine, so it never
// waits long for anything.
#include "platform/desktop_motion.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tovrane::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
// A portal that is running answers in a few milliseconds; one that hangs costs the host's start
// no more than this.
constexpr int kPortalTimeoutMs = 500;
// Larger files are no settings file.
constexpr std::uintmax_t kMaxSettingsFileBytes = 1024 * 1024;

// The session bus's address without starting one: libdbus would otherwise launch a bus of its
// own for an X11 session that has none.
std::string motion_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
    std::error_code ec;
    const std::filesystem::path bus = std::filesystem::path(dir) / "bus";
    if (std::filesystem::exists(bus, ec)) return "unix:path=" + bus.string();
  }
  return {};
}

// A value the portal sent: its Read wraps the value in a variant, older portals in two.
struct PortalValue {
  std::optional<bool> flag{};
  std::optional<double> number{};
};

PortalValue read_value(DBusMessageIter* it) {
  switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(it, &inner);
      return read_value(&inner);
    }
    case DBUS_TYPE_BOOLEAN: {
      dbus_bool_t b = FALSE;
      dbus_message_iter_get_basic(it, &b);
      return {.flag = b != FALSE};
    }
    case DBUS_TYPE_DOUBLE: {
      double d = 0;
      dbus_message_iter_get_basic(it, &d);
      return {.number = d};
    }
    case DBUS_TYPE_INT32: {
      dbus_int32_t i = 0;
      dbus_message_iter_get_basic(it, &i);
      return {.number = static_cast<double>(i)};
    }
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t u = 0;
      dbus_message_iter_get_basic(it, &u);
      return {.number = static_cast<double>(u)};
    }
    case DBUS_TYPE_STRING: {
      // KDE's portal hands its configuration's entries over as the text they are kept as.
      const char* s = nullptr;
      dbus_message_iter_get_basic(it, &s);
      const std::string_view text = s ? s : "";
      return {.flag = parse_flag(text), .number = parse_factor(text)};
    }
    default: return {};
  }
}

class PortalReader {
 public:
  explicit PortalReader(const std::string& address) {
    if (address.empty()) return;
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_) {
      dbus_connection_set_exit_on_disconnect(connection_, FALSE);
      if (!dbus_bus_register(connection_, &error)) close();
    }
    if (connection_) {
      // A portal that is not running is not started for this: the files then answer.
      const bool running = dbus_bus_name_has_owner(connection_, kPortalName, &error);
      if (!running) close();
    }
    dbus_error_free(&error);
  }
  ~PortalReader() { close(); }
  PortalReader(const PortalReader&) = delete;
  PortalReader& operator=(const PortalReader&) = delete;

  PortalValue read(const char* name_space, const char* key) {
    if (!connection_) return {};
    DBusMessage* call = dbus_message_new_method_call(kPortalName, kPortalPath, kSettingsInterface, "Read");
    if (!call) return {};
    dbus_message_set_auto_start(call, FALSE);
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kPortalTimeoutMs, &error);
    dbus_message_unref(call);
    if (!reply) {
      // A portal that let the wait run out is not asked again.
      if (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT)) close();
      dbus_error_free(&error);
      return {};
    }
    dbus_error_free(&error);
    PortalValue value;
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it)) value = read_value(&it);
    dbus_message_unref(reply);
    return value;
  }

 private:
  void close() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }
  DBusConnection* connection_ = nullptr;
};

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxSettingsFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The configuration folders, the user's first.
std::vector<std::filesystem::path> config_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home == '/') {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    dirs.push_back(std::filesystem::path(user) / ".config");
  }
  const char* system = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = system && *system ? system : "/etc/xdg";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(std::string(dir));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

// The first of the files that has an answer.
template <typename T, typename Parse>
std::optional<T> first_answer(const std::vector<std::filesystem::path>& files, Parse parse) {
  for (const auto& file : files) {
    if (auto text = read_small_file(file)) {
      if (auto value = parse(*text)) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

AnimationSettings read_animation_settings(const char* bus_address) {
  AnimationSettings s;
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) s.desktops = desktops;

  {
    PortalReader portal(bus_address ? std::string(bus_address) : motion_bus_address());
    s.portal_enable_animations = portal.read("org.gnome.desktop.interface", "enable-animations").flag;
    s.portal_animation_factor = portal.read("org.kde.kdeglobals.KDE", "AnimationDurationFactor").number;
  }

  const std::vector<std::filesystem::path> dirs = config_dirs();
  std::vector<std::filesystem::path> kde_files;
  for (const auto& dir : dirs) kde_files.push_back(dir / "kdeglobals");
  s.kdeglobals_animation_factor =
      first_answer<double>(kde_files, [](const std::string& text) { return kdeglobals_animation_factor(text); });
  std::vector<std::filesystem::path> gtk_files;
  for (const auto& dir : dirs) {
    gtk_files.push_back(dir / "gtk-4.0" / "settings.ini");
    gtk_files.push_back(dir / "gtk-3.0" / "settings.ini");
  }
  gtk_files.emplace_back("/etc/gtk-4.0/settings.ini");
  gtk_files.emplace_back("/etc/gtk-3.0/settings.ini");
  s.gtk_enable_animations =
      first_answer<bool>(gtk_files, [](const std::string& text) { return gtk_enable_animations(text); });
  return s;
}

}  // namespace tovrane::platform
