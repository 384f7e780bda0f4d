/*
 * Decides which windows may call which shell services, and assembles the fixed context that
 * carries those rules. build_app_context fills one value from constants and build settings, and
 * default_capability supplies its window patterns and grants. Later, is_allowed reads that
 * capability in two steps: the label must match a pattern, then the service must list the
 * operation. It changes nothing, and whatever is not listed is refused.
 */
#include "context/app_context.h"

#include "updates/updater_config.h"

#include "files/paths.h"

namespace tovrane {

bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Only a final '*' is special; elsewhere it is an ordinary character. For "overlay-*" the prefix
  // is "overlay-", so "overlay-2" matches, while "overlay" does not, because substr stops at the
  // end of a shorter label. A lone "*" leaves an empty prefix and matches every label.
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return label.substr(0, pattern.size()) == pattern;
  }
  return pattern == label;
}

bool AppContext::is_allowed(std::string_view label, std::string_view service, std::string_view operation) const {
  bool covered = false;
  for (const auto& p : capability.windows) {
    if (window_pattern_matches(p, label)) {
      covered = true;
      break;
    }
  }
  if (!covered) return false;
  // The map's std::less<> comparator lets find take the string_view directly. The inner set has
  // the default comparator, so the operation has to be copied into a std::string.
  auto it = capability.grants.find(service);
  return it != capability.grants.end() && it->second.count(std::string(operation)) > 0;
}

namespace {

Capability default_capability() {
  Capability c;
  // Windows and grants are not paired: each label matched here gets every operation below. A
  // window with a new label is refused everything until a pattern covers it, and "settings"
  // without a star would not cover "settings-2".
  c.windows = {"light-break", "light-break-preview", "mini-panel", "onboarding", "overlay-*", "posture-*", "prebreak", "settings",
               "wellness-nudge"};
  c.grants = {
      {"app",
       {"bundle_type", "identifier", "register_listener", "remove_listener", "supports_multiple_windows",
        "shell_version", "version"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
      {"process", {"exit", "restart"}},
      {"crash-report", {"envelope", "breadcrumb"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name", "announce", "available_monitors", "close", "create", "current_monitor", "cursor_position",
        "get_all_windows", "hide", "inner_position", "inner_size", "toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "label", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top", "set_decorations",
        "set_fullscreen", "set_ignore_cursor_events", "set_shape", "set_visible_on_all_workspaces", "show",
        "start_dragging",
        "theme", "title"}},
  };
  return c;
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  ctx.identifier = std::string(paths::kAppIdentifier);
  ctx.product_name = "Tovrane";
  ctx.version = TOVRANE_VERSION;
  ctx.authors = "Tovrane Team";
  ctx.description = "Take regular breaks to protect your health";
  ctx.package_name = "tovrane";

  shell::WindowConfig settings;
  settings.label = "settings";
  settings.url = "/settings";
  settings.title = "Tovrane Settings";
  settings.size = {1100, 780};
  settings.centered = true;
  settings.visible = false;
  settings.skip_taskbar = true;
  ctx.windows.push_back(settings);

  ctx.global_interface = true;
  // The update server's address and key are build settings; a build without an address has no
  // updater section, and start-up then takes the "disabled by config" path.
  if (auto section = updates::built_in_updater_section()) {
    // The values are matched to UpdaterConfig's fields by position, so reordering that struct
    // changes what they mean; the last one is `disabled`.
    ctx.updater = UpdaterConfig{section->endpoints, section->pubkey, false};
  }
  // The updater operations are granted even when ctx.updater is absent, so a grant does not show
  // that an updater is configured.
  ctx.capability = default_capability();
  return ctx;
}

}  // namespace tovrane
