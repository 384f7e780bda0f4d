#pragma once
// The command dispatcher: finds a page's command by its exact name, obtains the command's
// parameters in their declared order, runs the body (synchronous bodies at once on the calling
// thread, blocking ones on the runtime's blocking pool, asynchronous ones as tasks on the runtime) and answers the page exactly once.
//
// Registering a command body (in a register_*_commands function listed in commands/table.cpp):
//
//   using namespace tovrane::commands;
//   void register_timer_commands(CommandTable& table) {
//     // S: handle, state, "seconds" u32 -> null
//     table.add_sync("postpone_break",
//                    [](AppHandle& app, AppState& state, std::uint32_t seconds) -> Outcome<void> {
//                      if (auto r = state.scheduler->postpone(seconds); !r.ok()) return fail(r.error());
//                      return done();
//                    },
//                    app, state, arg<std::uint32_t>("seconds"));
//     // A: handle, state -> boolean; the body is a coroutine on the runtime.
//     table.add_async("take_full_break",
//                     [](AppHandle app, std::shared_ptr<AppState> state) -> runtime::Task<Outcome<bool>> {
//                       co_return true;
//                     },
//                     app, state);
//     // B: handle, state -> null; a synchronous body that writes files, run on the blocking pool.
//     table.add_blocking("skip_break", [](AppHandle& app, AppState& state) -> Outcome<void> { return done(); },
//                        app, state);
//   }
//
// Parameters are given after the body, in the order of the command table: `app` (AppHandle&),
// `state` (AppState&; asynchronous bodies get std::shared_ptr<AppState>), `window`
// (CallingWindow: the calling window's label), and `arg<T>("key")` for page arguments, read
// with the JSON toolkit's Codec<T> (std::string, bool, std::uint32_t, std::uint64_t,
// std::optional<...>, std::vector<std::string>, records). An optional argument may be missing or
// null. A body returns Outcome<T>: a value, written with Codec<T> (Outcome<void> answers null,
// Outcome<nlohmann::ordered_json> and Outcome<JsonText> answer that JSON as it is), or fail(text).
#include "context/app_handle.h"
#include "context/app_state.h"
#include "json/json.h"
#include "runtime/executor.h"
#include "runtime/result.h"
#include "shell/page_call.h"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrane::commands {

// Sync: served on the calling (UI) thread before the dispatcher returns; memory only.
// Async: a coroutine task on the runtime.
// Blocking: a synchronous body that touches the disk or a device, served on the blocking pool:
// the UI thread only hands it over, and the answer comes from the pool.
enum class Kind { Sync, Async, Blocking };

// The calling window of a request.
struct CallingWindow {
  std::string label;
  // The shell that holds the window, so a command can act on its caller and on nothing else.
  shell::ShellHost* shell = nullptr;
};

// A JSON value already written as text, answered unchanged.
struct JsonText {
  std::string text;
};

// What a body gives back: a value or a plain failure text.
template <class T>
using Outcome = runtime::Result<T>;

// Helpers for bodies. A failure converts to whatever the body returns.
inline runtime::Failure<std::string> fail(std::string message) { return {std::move(message)}; }
inline Outcome<void> done() { return {}; }

// Parameter sources, given to CommandTable::add_* after the body.
struct AppSource {};
struct StateSource {};
struct WindowSource {};
template <class T>
struct ArgSource {
  std::string_view key;
};
inline constexpr AppSource app{};
inline constexpr StateSource state{};
inline constexpr WindowSource window{};
template <class T>
constexpr ArgSource<T> arg(std::string_view key) {
  return ArgSource<T>{key};
}

// The fixed rejection texts.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string state_unmanaged_text(std::string_view command);

namespace detail {

// What obtaining one parameter produced: the value or the rejection text.
template <class V>
using Obtained = runtime::Result<V>;

struct Request {
  const AppHandle& app;
  const shell::PageCall& call;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

inline Obtained<AppHandle> obtain(const Request& r, AppSource) { return r.app; }

inline Obtained<std::shared_ptr<AppState>> obtain(const Request& r, StateSource) {
  auto s = r.app.state();
  if (!s) return runtime::failure(state_unmanaged_text(r.call.name));
  return s;
}

inline Obtained<CallingWindow> obtain(const Request& r, WindowSource) {
  return CallingWindow{r.call.label, &r.app.shell()};
}

template <class T>
Obtained<T> obtain(const Request& r, ArgSource<T> source) {
  const auto& name = r.call.name;
  if (r.call.args.bytes) return runtime::failure(bytes_payload_text(name, source.key));
  // Text the JSON reader could not take holds no keys at all; its reason is the answer.
  if (!r.call.args.error.empty()) return runtime::failure(invalid_arg_text(name, source.key, r.call.args.error));
  const nlohmann::json& args = r.call.args.value;
  const nlohmann::json* member = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(source.key));
    if (it != args.end()) member = &*it;
  }
  if (!member) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return runtime::failure(missing_key_text(name, source.key));
    }
  }
  json::Result<T> read = json::read_value<T>(*member);
  if (!read) return runtime::failure(invalid_arg_text(name, source.key, read.error().message));
  return std::move(read).value();
}

template <class S>
using obtained_t = typename decltype(obtain(std::declval<const Request&>(), std::declval<S>()))::value_type;

// What a synchronous body receives for each source.
template <class V>
decltype(auto) pass_sync(V& v) {
  if constexpr (std::is_same_v<V, std::shared_ptr<AppState>>) {
    return static_cast<AppState&>(*v);
  } else if constexpr (std::is_same_v<V, AppHandle>) {
    return static_cast<AppHandle&>(v);
  } else {
    return static_cast<V&>(v);
  }
}

// Obtains every parameter in order; stops at the first failure and returns its text.
template <class... S>
runtime::Status obtain_all(const Request& r, const std::tuple<S...>& sources,
                           std::tuple<std::optional<obtained_t<S>>...>& out) {
  runtime::Status obtained;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (!obtained) return;
          auto got = obtain(r, std::get<I>(sources));
          if (!got) {
            obtained = runtime::failure(std::move(got).error());
            return;
          }
          std::get<I>(out) = std::move(got).value();
        }(),
        ...);
  }(std::index_sequence_for<S...>{});
  return obtained;
}

// Answers the page with a body's outcome.
template <class T>
void answer(shell::Responder& responder, Outcome<T>& outcome) {
  if (!outcome.ok()) {
    responder.reject(outcome.error());
    return;
  }
  if constexpr (std::is_void_v<T>) {
    responder.resolve_null();
  } else if constexpr (std::is_same_v<T, JsonText>) {
    responder.resolve_json_text(std::move(outcome.value().text));
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>) {
    responder.resolve(outcome.value());
  } else {
    responder.resolve_json_text(json::to_text<T>(outcome.value()));
  }
}

template <class R>
struct outcome_type;
template <class T>
struct outcome_type<Outcome<T>> {
  using type = T;
};
template <class T>
struct outcome_type<runtime::Task<Outcome<T>>> {
  using type = T;
};

void report_body_exception(std::string_view command, shell::Responder& responder, std::exception_ptr error);

// How a parameter is named in the table's description of a command.
inline std::string parameter_name(AppSource) { return "handle"; }
inline std::string parameter_name(StateSource) { return "state"; }
inline std::string parameter_name(WindowSource) { return "window"; }
template <class T>
std::string parameter_name(ArgSource<T> source) {
  return std::string(source.key);
}

}  // namespace detail

class CommandTable {
 public:
  using Runner = std::function<void(const AppHandle& app, shell::PageCall call)>;
  struct Entry {
    Kind kind;
    Runner run;
    // The parameters in the order they are obtained: "handle", "state", "window" or a page
    // argument's key.
    std::vector<std::string> parameters = {};
  };

  // A synchronous command: served on the main thread before the dispatcher returns.
  template <class Body, class... S>
  void add_sync(std::string name, Body body, S... sources) {
    const std::string key = name;
    add(std::move(name), Kind::Sync,
        [body = std::move(body), sources = std::tuple<S...>(sources...)](const AppHandle& app, shell::PageCall call) {
          serve_sync(body, sources, app, call);
        });
    describe(key, {detail::parameter_name(sources)...});
  }

  // A command whose body waits on the disk or a device (an fsync, a large read, a device
  // listing): a synchronous body, served on the runtime's blocking pool. Should the runtime stop
  // first, the dropped call's responder rejects it.
  template <class Body, class... S>
  void add_blocking(std::string name, Body body, S... sources) {
    const std::string key = name;
    add(std::move(name), Kind::Blocking,
        [body = std::move(body), sources = std::tuple<S...>(sources...)](const AppHandle& app, shell::PageCall call) {
          std::string job = call.name;
          app.executor().post_blocking([body, sources, app, call = std::move(call)] { serve_sync(body, sources, app, call); },
                                       job);
        });
    describe(key, {detail::parameter_name(sources)...});
  }

  // An asynchronous command: a task on the runtime reads the parameters, runs the body
  // (a coroutine returning runtime::Task<Outcome<T>>) and answers when it ends.
  template <class Body, class... S>
  void add_async(std::string name, Body body, S... sources) {
    const std::string key = name;
    add(std::move(name), Kind::Async,
        [body = std::move(body), sources = std::tuple<S...>(sources...)](const AppHandle& app, shell::PageCall call) {
          app.executor().spawn(
              [body, sources, app, call = std::move(call)]() -> runtime::Task<void> {
                co_await serve_async(body, sources, app, call);
              },
              call.name);
        });
    describe(key, {detail::parameter_name(sources)...});
  }

  const Entry* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  // Every name in the table, in byte order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
  }

 private:
  void add(std::string name, Kind kind, Runner run);
  void describe(std::string_view name, std::vector<std::string> parameters) {
    if (auto it = entries_.find(name); it != entries_.end()) it->second.parameters = std::move(parameters);
  }

  template <class Body, class... S>
  static void serve_sync(const Body& body, const std::tuple<S...>& sources, const AppHandle& app,
                         const shell::PageCall& call) {
    detail::Request request{app, call};
    std::tuple<std::optional<detail::obtained_t<S>>...> values;
    if (auto obtained = detail::obtain_all(request, sources, values); !obtained) {
      call.responder->reject(obtained.error());
      return;
    }
    try {
      auto outcome = std::apply([&](auto&... v) { return body(detail::pass_sync(*v)...); }, values);
      detail::answer(*call.responder, outcome);
    } catch (...) {
      detail::report_body_exception(call.name, *call.responder, std::current_exception());
    }
  }

  template <class Body, class... S>
  static runtime::Task<void> serve_async(const Body& body, const std::tuple<S...>& sources, const AppHandle& app,
                                         const shell::PageCall& call) {
    detail::Request request{app, call};
    std::tuple<std::optional<detail::obtained_t<S>>...> values;
    if (auto obtained = detail::obtain_all(request, sources, values); !obtained) {
      call.responder->reject(obtained.error());
      co_return;
    }
    std::exception_ptr thrown;
    try {
      auto outcome = co_await std::apply([&](auto&... v) { return body(std::move(*v)...); }, values);
      detail::answer(*call.responder, outcome);
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) detail::report_body_exception(call.name, *call.responder, thrown);
  }

  std::map<std::string, Entry, std::less<>> entries_;
};

// Finds the command and serves it. True when the name is in the table, whatever becomes of the
// request; false otherwise, and then the request is neither answered nor kept.
bool invoke_dispatcher(const CommandTable& table, const AppHandle& app, shell::PageCall call);

}  // namespace tovrane::commands
