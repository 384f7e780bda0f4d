/*
 * Builds the handlers that answer calls from the web pages, one per named service, and registers
 * them. A handler receives an operation name and a call, picks the operation by comparing strings,
 * checks the arguments, asks the shell or a shared service object to act, and answers through the
 * call's responder. Arguments come from a page and may have any shape, so the small readers at the
 * top turn a wrong type into an empty result or a failure instead of an exception. Handlers
 * capture their handle or shared pointers by value, because they outlive the registering call.
 */
#include "app/page_services.h"

#include "logging/logging.h"
#include "shell/application.h"
#include "shell/positioner.h"
#include "updates/updater_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tovrane {

namespace {
// Not "json": that name is the json module's namespace, tovrane::json.
using Json = nlohmann::json;

// A card's announcement is a sentence or two; a screen reader reads all of it at once.
constexpr std::size_t kAnnouncementBytes = 1000;

// Gives the page a definite answer for an unknown operation, such as "window.foo is not
// supported", instead of a promise that stays open.
void unsupported(const shell::PageCall& call, std::string_view service, const std::string& op) {
  call.responder->reject(fmt::format("{}.{} is not supported", service, op));
}

// The call's arguments as an object; bytes, or JSON of another shape, read as no object.
const Json* args_object(const shell::PageCall& call) {
  const Json& a = call.args.value;
  // The pointer looks into the call itself, so it is valid only as long as the call is neither
  // moved nor destroyed.
  return !call.args.bytes && a.is_object() ? &a : nullptr;
}

// A string member of the call's arguments, or nullopt.
std::optional<std::string> string_arg(const shell::PageCall& call, const char* key) {
  const Json* a = args_object(call);
  if (!a) return std::nullopt;
  auto it = a->find(key);
  // A missing key and a value of another type give the same nullopt; an empty string is a string
  // and is returned, so a caller that minds must check for it.
  if (it == a->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A finite number from 0 to 100,000 (a window's size in logical pixels, with room).
std::optional<double> length_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Both ends are allowed: 0 and 100000 pass, while -1 and 100000.5 do not.
  if (!std::isfinite(v) || v < 0 || v > 100000) return std::nullopt;
  return v;
}

// Strict about the type: 1 or "true" gives nullopt, not true. Callers must test the optional
// before its value, since a given false is also an answer.
std::optional<bool> bool_arg(const shell::PageCall& call, const char* key) {
  const Json* a = args_object(call);
  if (!a) return std::nullopt;
  auto it = a->find(key);
  if (it == a->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Reads an optional member of `o` into `out`: absent or null leaves `out` as it is, any other
// type than the one asked for is refused with a text for the page. Never throws, whatever the
// page sent: the JSON library's own accessors throw on a type mismatch, and an exception
// escaping a service handler would end the process.
shell::Status check_member_type(const Json& o, const char* key, Json::value_t want, const char* what) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return shell::success();
  // The JSON library keeps signed and unsigned integers as different types, and a parsed 5 is an
  // unsigned one. Comparing types directly would refuse it, so integers go through
  // is_number_integer, which accepts both.
  const bool fits = want == Json::value_t::number_integer ? it->is_number_integer() : it->type() == want;
  if (fits) return shell::success();
  return runtime::failure(fmt::format("invalid args `{}`: expected {}", key, what));
}
// On failure `out` keeps its earlier value, so callers can set a default first and read over it.
shell::Status read_member(const Json& o, const char* key, std::string& out) {
  if (auto fits = check_member_type(o, key, Json::value_t::string, "a string"); !fits) return fits;
  // The type check also passes absent and null members, so the string must be confirmed again
  // before get is called.
  if (auto it = o.find(key); it != o.end() && it->is_string()) out = it->get<std::string>();
  return shell::success();
}
// Leaves nullopt in place for an absent member, which keeps "not given" distinct from an empty
// string.
shell::Status read_member(const Json& o, const char* key, std::optional<std::string>& out) {
  if (auto fits = check_member_type(o, key, Json::value_t::string, "a string"); !fits) return fits;
  if (auto it = o.find(key); it != o.end() && it->is_string()) out = it->get<std::string>();
  return shell::success();
}
// Numbers and strings are refused, not converted; 0 is no substitute for false.
shell::Status read_member(const Json& o, const char* key, bool& out) {
  if (auto fits = check_member_type(o, key, Json::value_t::boolean, "a boolean"); !fits) return fits;
  if (auto it = o.find(key); it != o.end() && it->is_boolean()) out = it->get<bool>();
  return shell::success();
}

// The open dialog's options, from {options: {...}} or the arguments themselves.
shell::Result<shell::OpenDialogOptions> read_open_dialog_options(const shell::PageCall& call) {
  using R = shell::Result<shell::OpenDialogOptions>;
  shell::OpenDialogOptions options;
  const Json* a = args_object(call);
  if (!a) return R::failure("invalid args: expected an object");
  const Json* o = a;
  // A null `options` counts as absent, and the arguments themselves are then read. Any other
  // non-object is refused, because falling back would silently ignore what the page meant to set.
  if (auto it = a->find("options"); it != a->end() && !it->is_null()) {
    if (!it->is_object()) return R::failure("invalid args `options`: expected an object");
    o = &*it;
  }
  // The list is built in full before the loop starts, so all four members are read in this order,
  // and the first failure in the order is the one reported. With both `title` and `multiple`
  // wrong, the page hears about `title`.
  for (const auto& read : {read_member(*o, "title", options.title), read_member(*o, "defaultPath", options.default_path),
                            read_member(*o, "directory", options.directory),
                            read_member(*o, "multiple", options.multiple)}) {
    if (!read) return R::failure(read.error());
  }
  auto filters = o->find("filters");
  // Filters are optional; without them the options are complete here.
  if (filters == o->end() || filters->is_null()) return options;
  if (!filters->is_array()) return R::failure("invalid args `filters`: expected a list");
  for (const auto& f : *filters) {
    if (!f.is_object()) return R::failure("invalid args `filters`: expected a list of objects");
    shell::FileFilter filter;
    if (auto read = read_member(f, "name", filter.name); !read) return R::failure(read.error());
    // A filter may lack extensions, which leaves its list empty. {"name": "Images", "extensions":
    // ["png", "jpg"]} becomes one filter with two extensions; a single entry that is not a string
    // refuses the whole dialog.
    if (auto ext = f.find("extensions"); ext != f.end() && !ext->is_null()) {
      if (!ext->is_array()) return R::failure("invalid args `extensions`: expected a list of strings");
      for (const auto& e : *ext) {
        if (!e.is_string()) return R::failure("invalid args `extensions`: expected a list of strings");
        filter.extensions.push_back(e.get<std::string>());
      }
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

// Passes a result on to the page: the value as JSON, or the error text as a rejection. T must be a
// type the JSON library can convert.
template <class T>
void answer(const shell::PageCall& call, const shell::Result<T>& r) {
  if (r) call.responder->resolve(Json(r.value()));
  else call.responder->reject(r.error());
}

// The counterpart for operations without a value: success reaches the page as null. Overload
// resolution picks between the two from what the shell call returns.
void answer(const shell::PageCall& call, const shell::Status& s) {
  if (s) call.responder->resolve_null();
  else call.responder->reject(s.error());
}

// A braced list whose elements are all pairs starting with a string becomes a JSON object, so (3,
// 4) gives {"x": 3, "y": 4}, not an array.
Json point_json(std::int32_t x, std::int32_t y) { return {{"x", x}, {"y", y}}; }
Json size_json(std::uint32_t w, std::uint32_t h) { return {{"width", w}, {"height", h}}; }
}  // namespace

// Needs a configuration that is present and not disabled, with at least one endpoint that is not
// blank. An empty endpoint list gives false, since any_of over nothing is false.
bool is_updater_available(const AppContext& context) {
  if (!context.updater || context.updater->disabled) return false;
  return std::any_of(context.updater->endpoints.begin(), context.updater->endpoints.end(),
                     [](const std::string& e) { return updates::has_non_blank(e); });
}

void register_page_services(const RegisterService& register_service, const AppHandle& handle,
                            const ShellServices& services, const PageServiceInstallers& installers) {
  register_service("app", app_info_service(handle.context()));
  register_service("event", event_emit_service(handle));
  register_service("window", window_service(handle));
  // The opener shares the file service's scope, so revealing an item is bound to the same folders
  // as reading one.
  register_service("opener", opener_service(services.opener, services.fs));
  register_service("fs", fs_service(handle, services.fs));
  register_service("dialog", dialog_service(services.dialogs));
  register_service("notification", notification_service(services.notifier));
  // A service that this run does not have is not registered at all, instead of being registered
  // with a null pointer that its handler would dereference. The updater, window-state and
  // crash-bridge services follow the same pattern.
  if (services.autostart) register_service("autostart", autostart_service(services.autostart));
  if (services.updater) installers.updater(register_service, handle, services.updater_target);
  register_service("process", process_service(handle));
  register_service("positioner", positioner_service(handle));
  if (services.window_state) register_service("window-state", window_state_service(handle, services.window_state));
  if (services.crash_bridge) {
    installers.crash_bridge(register_service, handle);
    log::info("tovrane_lib", "Crash-report bridge registered for the pages");
  }
}

// Position, size and work area are in physical pixels; the scale factor goes along so that the
// page can convert them.
Json monitor_json(const shell::Monitor& m) {
  return {{"name", m.name},
          {"position", point_json(m.physical.x, m.physical.y)},
          {"size", size_json(m.physical.width, m.physical.height)},
          {"workArea", {{"position", point_json(m.work_area.x, m.work_area.y)},
                        {"size", size_json(m.work_area.width, m.work_area.height)}}},
          {"scaleFactor", m.scale_factor}};
}

shell::ServiceHandler app_info_service(const AppContext& context) {
  // Built once and copied into the handler, so later calls do not depend on the context still
  // being alive.
  Json info = {{"name", context.product_name}, {"version", context.version}, {"identifier", context.identifier}};
  return [info](const std::string& op, shell::PageCall call) {
    if (op == "version") call.responder->resolve(info["version"]);
    else if (op == "identifier") call.responder->resolve(info["identifier"]);
    else if (op == "name") call.responder->resolve(info["name"]);
    else if (op == "shell_version") call.responder->resolve(Json(shell::shell_version()));
    else if (op == "bundle_type") call.responder->resolve_null();
    else if (op == "supports_multiple_windows") call.responder->resolve(Json(true));
    else unsupported(call, "app", op);
  };
}

shell::ServiceHandler event_emit_service(const AppHandle& app) {
  return [app](const std::string& op, shell::PageCall call) {
    // Both operations need the event name, so it is checked before the operation: an unknown
    // operation without a name is rejected for the missing name.
    auto event = string_arg(call, "event");
    if (!event) {
      call.responder->reject("an event name is required");
      return;
    }
    // A missing payload is sent as JSON null. The object test has to come first, as indexing by
    // key throws on a value that is not an object.
    const Json payload = call.args.value.is_object() && call.args.value.contains("payload") ? call.args.value["payload"] : Json();
    if (op == "emit") {
      app.shell().emit_event(*event, payload);
      call.responder->resolve_null();
    } else if (op == "emit_to") {
      // Only emit_to has a target; a plain emit ignores one if the page sends it.
      auto target = string_arg(call, "target");
      if (!target) {
        call.responder->reject("a target window label is required");
        return;
      }
      app.shell().emit_event_to(*target, *event, payload);
      call.responder->resolve_null();
    } else {
      unsupported(call, "event", op);
    }
  };
}

shell::ServiceHandler fs_service(const AppHandle& app, std::shared_ptr<shell::FsScope> scope) {
  return [app, scope](const std::string& op, shell::PageCall call) {
    // Refused here, before any work is queued, because the reading below uses only the JSON form
    // of the arguments.
    if (call.args.bytes) {
      call.responder->reject("a path is required");
      return;
    }
    // The disk answers when it likes; the page waits for it, the UI thread does not. Should the
    // runtime stop first, the dropped call's responder rejects it.
    auto read = [scope, op, call = std::move(call)] {
      // Runs on a blocking worker, so it touches only what it owns: the shared scope, a copy of
      // the operation name and the moved call. The answer is passed on as JSON text, without being
      // parsed into a value first.
      auto text = scope->answer_text(op, call.args.value);
      if (text) call.responder->resolve_json_text(std::move(text.value()));
      else call.responder->reject(text.error());
    };
    app.executor().post_blocking(std::move(read), "fs." + op);
  };
}

shell::ServiceHandler dialog_service(std::shared_ptr<shell::Dialogs> dialogs) {
  return [dialogs](const std::string& op, shell::PageCall call) {
    if (op != "open") {
      unsupported(call, "dialog", op);
      return;
    }
    auto read = read_open_dialog_options(call);
    if (!read) {
      call.responder->reject(read.error());
      return;
    }
    const shell::OpenDialogOptions& options = read.value();
    const bool multiple = options.multiple;
    // The dialog may be answered long after this handler has returned, so the callback holds its
    // own copy of the responder and of the flag, not references into the call.
    auto responder = call.responder;
    dialogs->open(options, [responder, multiple](std::vector<std::string> paths) {
      // The shape follows what was asked, not how many paths came back: with `multiple`, one
      // chosen file is still a list of one; without it, the page gets a bare string. No paths at
      // all gives null.
      if (paths.empty()) responder->resolve_null();
      else if (multiple) responder->resolve(Json(paths));
      else responder->resolve(Json(paths.front()));
    });
  };
}

shell::ServiceHandler notification_service(std::shared_ptr<shell::Notifier> notifier) {
  return [notifier](const std::string& op, shell::PageCall call) {
    // There is no permission to ask for here, so the permission operations have fixed answers and
    // never reach the notifier.
    if (op == "is_permission_granted") {
      call.responder->resolve(Json(true));
    } else if (op == "request_permission" || op == "permission_state" || op == "check_permissions") {
      call.responder->resolve(Json("granted"));
    } else if (op == "notify" || op == "show") {
      const Json* a = args_object(call);
      // The members may sit in `options` or in the arguments directly. An `options` that is not an
      // object is passed over, and the arguments themselves are used.
      const Json* o = a;
      if (a) {
        if (auto it = a->find("options"); it != a->end() && it->is_object()) o = &*it;
      }
      // The order of the tests matters: `o` is null when the arguments are no object, and indexing
      // a constant object by a missing key is not allowed, so contains must come before the type
      // test.
      if (!o || !o->contains("title") || !(*o)["title"].is_string()) {
        call.responder->reject("a notification needs a title");
        return;
      }
      // The body is optional and stays empty when absent or null; a body of another type is
      // refused.
      std::string body;
      if (auto read = read_member(*o, "body", body); !read) {
        call.responder->reject(read.error());
        return;
      }
      answer(call, notifier->notify((*o)["title"].get<std::string>(), body));
    } else {
      unsupported(call, "notification", op);
    }
  };
}

shell::ServiceHandler opener_service(std::shared_ptr<shell::LinkOpener> opener, std::shared_ptr<shell::FsScope> scope) {
  return [opener, scope](const std::string& op, shell::PageCall call) {
    if (op == "open_url") {
      auto url = string_arg(call, "url");
      if (!url) {
        call.responder->reject("an address is required");
        return;
      }
      answer(call, opener->open_url(*url));
    } else if (op == "reveal_item_in_dir") {
      auto path = string_arg(call, "path");
      if (!path) {
        call.responder->reject("a path is required");
        return;
      }
      // Only the application's own folders are shown: a page never points the file manager
      // at an arbitrary place.
      auto resolved = scope->resolve(*path);
      // The resolved path, not the page's own text, is what goes to the file manager below;
      // revealing the raw text would bypass the check.
      if (!resolved) {
        call.responder->reject(resolved.error());
        return;
      }
      answer(call, opener->reveal_item(resolved.value()));
    } else {
      unsupported(call, "opener", op);
    }
  };
}

// Enabling and disabling answer null on success, while is_enabled answers with its value; failures
// of all three become rejections.
shell::ServiceHandler autostart_service(std::shared_ptr<shell::Autostart> autostart) {
  return [autostart](const std::string& op, shell::PageCall call) {
    if (op == "enable") answer(call, autostart->enable());
    else if (op == "disable") answer(call, autostart->disable());
    else if (op == "is_enabled") answer(call, autostart->is_enabled());
    else unsupported(call, "autostart", op);
  };
}

shell::ServiceHandler process_service(const AppHandle& app) {
  return [app](const std::string& op, shell::PageCall call) {
    if (op == "exit") {
      // An absent or null code means a plain exit with 0.
      int code = 0;
      if (const Json* a = args_object(call); a && a->contains("code") && !(*a)["code"].is_null()) {
        const Json& c = (*a)["code"];
        // An exit code the page got wrong is refused, not taken as a plain exit.
        const bool fits = c.is_number_unsigned() ? c.get<std::uint64_t>() <= std::numeric_limits<int>::max()
                          : c.is_number_integer() && c.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                c.get<std::int64_t>() <= std::numeric_limits<int>::max();
        if (!fits) {
          call.responder->reject("invalid args `code`: expected a whole number");
          return;
        }
        code = c.get<int>();
      }
      // The page is answered before the exit is asked for, as there may be no page left to answer
      // afterwards. The restart below keeps the same order.
      call.responder->resolve_null();
      app.shell().exit(code);
    } else if (op == "restart") {
      call.responder->resolve_null();
      app.shell().restart();
    } else {
      unsupported(call, "process", op);
    }
  };
}

shell::ServiceHandler positioner_service(const AppHandle& app) {
  return [app](const std::string& op, shell::PageCall call) {
    // Accepted without effect, so a page that reports the tray icon's state gets no error.
    if (op == "set_tray_icon_state") {
      call.responder->resolve_null();
      return;
    }
    if (op != "move_window" && op != "move_window_constrained") {
      unsupported(call, "positioner", op);
      return;
    }
    auto name = string_arg(call, "position");
    // A missing name and an unknown one both end as nullopt and share the rejection below.
    auto position = name ? shell::parse_position(*name) : std::nullopt;
    if (!position) {
      call.responder->reject("a known position is required");
      return;
    }
    auto& shell = app.shell();
    auto bounds = shell.physical_bounds(call.label);
    auto monitor = shell.current_monitor(call.label);
    // Placing needs both the window's size and its monitor's work area. If both lookups fail, the
    // page hears the error of the bounds.
    if (!bounds || !monitor) {
      call.responder->reject(!bounds ? bounds.error() : monitor.error());
      return;
    }
    const shell::PhysicalPoint p =
        shell::place_window(*position, bounds.value(), monitor.value().work_area, op == "move_window_constrained");
    // Starts from the present bounds and replaces only x and y, so the move keeps the window's
    // size.
    shell::PhysicalRect target = bounds.value();
    target.x = p.x;
    target.y = p.y;
    answer(call, shell.set_physical_bounds(call.label, target));
  };
}

shell::ServiceHandler window_state_service(const AppHandle& app, std::shared_ptr<shell::WindowStateStore> store) {
  return [app, store](const std::string& op, shell::PageCall call) {
    if (op == "filename") {
      call.responder->resolve(Json(std::string(shell::kWindowStateFileName)));
    } else if (op == "save_window_state") {
      for (const std::string& label : app.shell().window_labels()) {
        // Only windows the store tracks are recorded. One whose bounds cannot be read now is
        // passed over, and whatever the store already holds for it is left untouched.
        if (!store->tracks(label)) continue;
        if (auto b = app.shell().physical_bounds(label)) store->record_position(label, {b.value().x, b.value().y});
      }
      answer(call, store->save());
    } else if (op == "restore_state") {
      // Defaults to the caller, so a page may leave the label out; naming itself explicitly is
      // also accepted.
      std::string label = call.label;
      if (const Json* a = args_object(call)) {
        if (auto read = read_member(*a, "label", label); !read) {
          call.responder->reject(read.error());
          return;
        }
      }
      // A page may only move its own window.
      if (label != call.label) {
        call.responder->reject("a page can restore only its own window");
        return;
      }
      auto saved = store->saved_position(label);
      auto bounds = app.shell().physical_bounds(label);
      // Nothing saved, or bounds that cannot be read, is no error: the window stays where it is
      // and the page gets null.
      if (!saved || !bounds) {
        call.responder->resolve_null();
        return;
      }
      // Only the position is restored. With (100, 200) saved and a window now 300 by 400 at (0,
      // 0), the result is 300 by 400 at (100, 200).
      shell::PhysicalRect r = bounds.value();
      r.x = saved->x;
      r.y = saved->y;
      answer(call, app.shell().set_physical_bounds(label, r));
    } else {
      unsupported(call, "window-state", op);
    }
  };
}

shell::ServiceHandler window_service(const AppHandle& app) {
  return [app](const std::string& op, shell::PageCall call) {
    auto& s = app.shell();
    // The operations on a single window use this label, taken from the call and not from the
    // arguments, so a page cannot name another window to act on.
    const std::string& label = call.label;
    if (op == "label") call.responder->resolve(Json(label));  // the caller's own label, as the shell knows it
    else if (op == "close") answer(call, s.close(label));
    else if (op == "hide") answer(call, s.hide(label));
    else if (op == "show") answer(call, s.show(label));
    else if (op == "start_dragging") answer(call, s.start_dragging(label));
    else if (op == "is_visible") answer(call, s.is_visible(label));
    else if (op == "is_focused") answer(call, s.is_focused(label));
    else if (op == "is_minimized") answer(call, s.is_minimized(label));
    else if (op == "is_maximized" || op == "is_fullscreen") call.responder->resolve(Json(false));
    else if (op == "is_closable" || op == "is_enabled" || op == "is_minimizable" || op == "is_maximizable" ||
             op == "is_resizable" || op == "is_decorated")
      call.responder->resolve(Json(true));
    else if (op == "scale_factor") {
      // The scale factor is that of the monitor the window is on, so a failed lookup leaves
      // nothing to answer and rejects, whereas current_monitor below answers null.
      auto m = s.current_monitor(label);
      if (m) call.responder->resolve(Json(m.value().scale_factor));
      else call.responder->reject(m.error());
    } else if (op == "inner_size" || op == "outer_size") {
      // Inner and outer size share one answer, the window's physical bounds, and so do inner and
      // outer position below.
      auto b = s.physical_bounds(label);
      if (b) call.responder->resolve(size_json(b.value().width, b.value().height));
      else call.responder->reject(b.error());
    } else if (op == "inner_position" || op == "outer_position") {
      auto b = s.physical_bounds(label);
      if (b) call.responder->resolve(point_json(b.value().x, b.value().y));
      else call.responder->reject(b.error());
    } else if (op == "current_monitor") {
      auto m = s.current_monitor(label);
      if (m) call.responder->resolve(monitor_json(m.value()));
      else call.responder->resolve_null();
    } else if (op == "primary_monitor") {
      auto m = s.primary_monitor();
      if (m) call.responder->resolve(monitor_json(*m));
      else call.responder->resolve_null();
    } else if (op == "available_monitors") {
      // Starts as an explicit array, so that without monitors the page receives an empty list and
      // not null.
      Json list = Json::array();
      for (const auto& m : s.monitors()) list.push_back(monitor_json(m));
      call.responder->resolve(list);
    } else if (op == "cursor_position") {
      auto p = s.cursor_position();
      call.responder->resolve(point_json(p.x, p.y));
    } else if (op == "get_all_windows") {
      call.responder->resolve(Json(s.window_labels()));
    } else if (op == "set_always_on_top") {
      // The value is required, not assumed: a missing one is rejected instead of being taken as
      // false and changing the window.
      auto on = bool_arg(call, "value");
      if (!on) call.responder->reject("a value is required");
      else answer(call, s.set_always_on_top(label, *on));
    } else if (op == "set_shape") {
      // The part of the page's own window that shows where no compositing manager blends it.
      const Json* a = args_object(call);
      // All five stay empty when the arguments are no object, so that case falls into the same
      // rejection as a single bad member.
      std::optional<double> x, y, width, height, radius;
      if (a) {
        x = length_arg(*a, "x");
        y = length_arg(*a, "y");
        width = length_arg(*a, "width");
        height = length_arg(*a, "height");
        radius = length_arg(*a, "radius");
      }
      // Tests whether each number was given, not whether it is nonzero: a shape at x 0, y 0 with
      // radius 0 is accepted.
      if (!x || !y || !width || !height || !radius) {
        call.responder->reject("x, y, width, height and radius are required, from 0 to 100000");
      } else {
        answer(call, s.set_shape(label, shell::LogicalRect{*x, *y, *width, *height}, *radius));
      }
    } else if (op == "announce") {
      // What the page's own card says, read out by a screen reader; a card takes no focus, so
      // the reader would not come to it otherwise.
      auto text = string_arg(call, "text");
      // The limit counts bytes, not characters. In UTF-8 an "é" takes two, so 500 of them fit
      // exactly and 501 are refused; a text that is too long is rejected, never cut short.
      if (!text || text->empty() || text->size() > kAnnouncementBytes) {
        call.responder->reject(fmt::format("a text is required, of 1 to {} bytes", kAnnouncementBytes));
      } else {
        answer(call, s.announce(label, *text));
      }
    } else if (op == "set_decorations") {
      auto on = bool_arg(call, "value");
      if (!on) call.responder->reject("a value is required");
      else answer(call, s.set_decorations(label, *on));
    } else {
      unsupported(call, "window", op);
    }
  };
}

}  // namespace tovrane
