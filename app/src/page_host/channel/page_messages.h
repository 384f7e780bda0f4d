#pragma once
// Everything the main process and its page host tell each other, declared once: one struct per
// message, one variant per direction, and a reader and writer shared by both ends. No Qt here:
// both processes build it.
//
// A message goes out only as one of the structs below, so neither side can write a type the other
// does not know; it comes in through the reader of its direction, and each side dispatches on the
// variant with std::visit over handlers for every alternative, so a type added here and not
// handled by its receiver does not compile.
//
// On the wire a message is one JSON object: "t" names its type, the members are named as below.
// Reading refuses a message whose type is unknown, whose member has the wrong type, or that lacks
// a required member; a member it does not know is ignored, and an optional one that is absent
// keeps the default written here.
#include "shell/bridge_script.h"
#include "shell/host.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace tovrane::shell::channel {

// A window's configuration as the "create" message carries it, and back. Reading refuses a
// message whose members have the wrong types; members it does not know are ignored.
nlohmann::json window_config_json(const WindowConfig& config);
std::optional<WindowConfig> window_config_from(const nlohmann::json& message);

// The role's argument: "--page-host=<descriptor>", the descriptor of the host's end of the
// channel, inherited from the main process.
inline constexpr std::string_view kPageHostArgumentPrefix = "--page-host=";
// The descriptor a page-host argument names, if it names one (a decimal from 3 to 1023).
std::optional<int> page_host_descriptor(std::string_view argument);

// --- how a message's members are named on the wire -----------------------------------------------

enum class Presence {
  Required,   // absent: the message is refused
  Defaulted,  // absent: the struct's default
  Inline,     // its members are the message's own (a window's configuration, a rectangle)
};

template <class Message, class Value>
struct Member {
  const char* name;
  Value Message::*field;
  Presence presence;
};

template <class Message, class Value>
constexpr Member<Message, Value> required(const char* name, Value Message::*field) {
  return {name, field, Presence::Required};
}
template <class Message, class Value>
constexpr Member<Message, Value> defaulted(const char* name, Value Message::*field) {
  return {name, field, Presence::Defaulted};
}
template <class Message, class Value>
constexpr Member<Message, Value> inlined(Value Message::*field) {
  return {nullptr, field, Presence::Inline};
}

// A message about one window, which its receiver looks up by label.
template <class Message>
concept AboutWindow = requires(const Message& m) {
  { m.label } -> std::convertible_to<const std::string&>;
};

// --- from the main process to the page host ------------------------------------------------------

namespace to_host {

// The host's settings, first on a new channel.
struct Hello {
  static constexpr std::string_view kType = "hello";
  bool pages_at_once = false;
  double time_scale = 1.0;
  std::optional<std::int64_t> hidden_page_release_wait_ms;
  PageDiagnostics diagnostics;
  static constexpr auto members() {
    return std::tuple(defaulted("pages_at_once", &Hello::pages_at_once), defaulted("time_scale", &Hello::time_scale),
                      defaulted("hidden_page_release_wait_ms", &Hello::hidden_page_release_wait_ms),
                      defaulted("diagnostics", &Hello::diagnostics));
  }
  bool operator==(const Hello&) const = default;
};

struct Quit {
  static constexpr std::string_view kType = "quit";
  static constexpr auto members() { return std::tuple(); }
  bool operator==(const Quit&) const = default;
};

// A question answered from the host's event loop ("pong" with the same number).
struct Ping {
  static constexpr std::string_view kType = "ping";
  std::int64_t n = 0;
  static constexpr auto members() { return std::tuple(defaulted("n", &Ping::n)); }
  bool operator==(const Ping&) const = default;
};

// A window to make, with what it was given before this host existed.
struct Create {
  static constexpr std::string_view kType = "create";
  WindowConfig config;
  std::optional<LogicalSize> max_size;
  std::vector<std::string> scripts;
  static constexpr auto members() {
    return std::tuple(inlined(&Create::config), defaulted("max_size", &Create::max_size),
                      defaulted("scripts", &Create::scripts));
  }
  bool operator==(const Create&) const = default;
};

// An event for the pages that listen to it; `to` names the one window it is for, if any.
struct Event {
  static constexpr std::string_view kType = "event";
  std::string event;
  std::string payload;  // JSON text
  std::optional<std::string> to;
  static constexpr auto members() {
    return std::tuple(required("event", &Event::event), required("payload", &Event::payload),
                      defaulted("to", &Event::to));
  }
  bool operator==(const Event&) const = default;
};

struct Show {
  static constexpr std::string_view kType = "show";
  std::string label;
  bool activate = true;
  static constexpr auto members() {
    return std::tuple(required("label", &Show::label), defaulted("activate", &Show::activate));
  }
  bool operator==(const Show&) const = default;
};

struct Hide {
  static constexpr std::string_view kType = "hide";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Hide::label)); }
  bool operator==(const Hide&) const = default;
};

struct Destroy {
  static constexpr std::string_view kType = "destroy";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Destroy::label)); }
  bool operator==(const Destroy&) const = default;
};

// Raise the window and give it the keyboard.
struct Focus {
  static constexpr std::string_view kType = "focus";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Focus::label)); }
  bool operator==(const Focus&) const = default;
};

struct Unminimize {
  static constexpr std::string_view kType = "unminimize";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Unminimize::label)); }
  bool operator==(const Unminimize&) const = default;
};

struct AlwaysOnTop {
  static constexpr std::string_view kType = "always_on_top";
  std::string label;
  bool on = true;
  static constexpr auto members() {
    return std::tuple(required("label", &AlwaysOnTop::label), defaulted("on", &AlwaysOnTop::on));
  }
  bool operator==(const AlwaysOnTop&) const = default;
};

struct SkipTaskbar {
  static constexpr std::string_view kType = "skip_taskbar";
  std::string label;
  bool on = true;
  static constexpr auto members() {
    return std::tuple(required("label", &SkipTaskbar::label), defaulted("on", &SkipTaskbar::on));
  }
  bool operator==(const SkipTaskbar&) const = default;
};

struct Decorations {
  static constexpr std::string_view kType = "decorations";
  std::string label;
  bool on = true;
  static constexpr auto members() {
    return std::tuple(required("label", &Decorations::label), defaulted("on", &Decorations::on));
  }
  bool operator==(const Decorations&) const = default;
};

struct Title {
  static constexpr std::string_view kType = "title";
  std::string label;
  std::string title;
  static constexpr auto members() {
    return std::tuple(required("label", &Title::label), defaulted("title", &Title::title));
  }
  bool operator==(const Title&) const = default;
};

// Move the window with the pointer, from the press its window has just seen.
struct Drag {
  static constexpr std::string_view kType = "drag";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Drag::label)); }
  bool operator==(const Drag&) const = default;
};

// Outer position and inner size, as members x, y, width and height.
struct Bounds {
  static constexpr std::string_view kType = "bounds";
  std::string label;
  LogicalRect bounds;
  static constexpr auto members() { return std::tuple(required("label", &Bounds::label), inlined(&Bounds::bounds)); }
  bool operator==(const Bounds&) const = default;
};

// The window's smallest and largest inner sizes; none: no limit.
struct SizeLimits {
  static constexpr std::string_view kType = "size_limits";
  std::string label;
  std::optional<LogicalSize> min;
  std::optional<LogicalSize> max;
  static constexpr auto members() {
    return std::tuple(required("label", &SizeLimits::label), defaulted("min", &SizeLimits::min),
                      defaulted("max", &SizeLimits::max));
  }
  bool operator==(const SizeLimits&) const = default;
};

// The rounded rectangle of the page that a window without compositing shows (x, y, width, height).
struct Shape {
  static constexpr std::string_view kType = "shape";
  std::string label;
  LogicalRect rect;
  double radius = 0;
  static constexpr auto members() {
    return std::tuple(required("label", &Shape::label), inlined(&Shape::rect), required("radius", &Shape::radius));
  }
  bool operator==(const Shape&) const = default;
};

// Have a screen reader read `text` from the notification card `label`, as it reads a desktop
// notification.
struct Announce {
  static constexpr std::string_view kType = "announce";
  std::string label;
  std::string text;
  static constexpr auto members() {
    return std::tuple(required("label", &Announce::label), required("text", &Announce::text));
  }
  bool operator==(const Announce&) const = default;
};

struct Navigate {
  static constexpr std::string_view kType = "navigate";
  std::string label;
  std::string url;
  static constexpr auto members() {
    return std::tuple(required("label", &Navigate::label), required("url", &Navigate::url));
  }
  bool operator==(const Navigate&) const = default;
};

struct Script {
  static constexpr std::string_view kType = "script";
  std::string label;
  std::string source;
  static constexpr auto members() {
    return std::tuple(required("label", &Script::label), required("source", &Script::source));
  }
  bool operator==(const Script&) const = default;
};

// The page's document `doc` hears (on) or no longer hears (off) an event.
struct Listen {
  static constexpr std::string_view kType = "listen";
  std::string label;
  std::int64_t doc = 0;
  std::string event;
  bool on = true;
  static constexpr auto members() {
    return std::tuple(required("label", &Listen::label), required("doc", &Listen::doc),
                      required("event", &Listen::event), defaulted("on", &Listen::on));
  }
  bool operator==(const Listen&) const = default;
};

// The answer to a page's call, for the document that made it; `value` is JSON text.
struct Answer {
  static constexpr std::string_view kType = "answer";
  std::string label;
  std::int64_t doc = 0;
  std::string id;
  bool ok = false;
  std::string value;
  static constexpr auto members() {
    return std::tuple(required("label", &Answer::label), required("doc", &Answer::doc), required("id", &Answer::id),
                      required("ok", &Answer::ok), required("value", &Answer::value));
  }
  bool operator==(const Answer&) const = default;
};

}  // namespace to_host

using ToHost = std::variant<to_host::Hello, to_host::Quit, to_host::Ping, to_host::Create, to_host::Event,
                            to_host::Show, to_host::Hide, to_host::Destroy, to_host::Focus, to_host::Unminimize,
                            to_host::AlwaysOnTop, to_host::SkipTaskbar, to_host::Decorations, to_host::Title,
                            to_host::Drag, to_host::Bounds, to_host::SizeLimits, to_host::Shape, to_host::Announce,
                            to_host::Navigate, to_host::Script, to_host::Listen, to_host::Answer>;

// --- from the page host to the main process ------------------------------------------------------

namespace to_main {

// The host is ready for work.
struct Ready {
  static constexpr std::string_view kType = "ready";
  std::int64_t pid = 0;
  double module_load_ms = 0;
  static constexpr auto members() {
    return std::tuple(defaulted("pid", &Ready::pid), defaulted("module_load_ms", &Ready::module_load_ms));
  }
  bool operator==(const Ready&) const = default;
};

// A log event for the main process's log: `level` as log::Level counts them, `fields` as pairs
// of name and value. A plain one is a page's own line, written as it is.
struct Log {
  static constexpr std::string_view kType = "log";
  std::int64_t level = 0;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, nlohmann::json>> fields;
  bool plain = false;
  static constexpr auto members() {
    return std::tuple(required("level", &Log::level), required("target", &Log::target),
                      required("message", &Log::message), defaulted("fields", &Log::fields),
                      defaulted("plain", &Log::plain));
  }
  bool operator==(const Log&) const = default;
};

struct Pong {
  static constexpr std::string_view kType = "pong";
  std::int64_t n = 0;
  static constexpr auto members() { return std::tuple(defaulted("n", &Pong::n)); }
  bool operator==(const Pong&) const = default;
};

// A page's call: from the window whose view received it, the document `doc`; `args` is JSON
// text, or "null" when the arguments are bytes.
struct Call {
  static constexpr std::string_view kType = "call";
  std::string label;
  std::int64_t doc = 0;
  std::string id;
  std::string name;
  std::string args;
  bool bytes = false;
  static constexpr auto members() {
    return std::tuple(required("label", &Call::label), required("doc", &Call::doc), required("id", &Call::id),
                      required("name", &Call::name), required("args", &Call::args), required("bytes", &Call::bytes));
  }
  bool operator==(const Call&) const = default;
};

// The host put the window on screen.
struct Shown {
  static constexpr std::string_view kType = "shown";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &Shown::label)); }
  bool operator==(const Shown&) const = default;
};

// The user asked to close the window; the main process decides.
struct CloseRequested {
  static constexpr std::string_view kType = "close_requested";
  std::string label;
  static constexpr auto members() { return std::tuple(required("label", &CloseRequested::label)); }
  bool operator==(const CloseRequested&) const = default;
};

struct Moved {
  static constexpr std::string_view kType = "moved";
  std::string label;
  double x = 0;
  double y = 0;
  static constexpr auto members() {
    return std::tuple(required("label", &Moved::label), required("x", &Moved::x), required("y", &Moved::y));
  }
  bool operator==(const Moved&) const = default;
};

struct Resized {
  static constexpr std::string_view kType = "resized";
  std::string label;
  double width = 0;
  double height = 0;
  static constexpr auto members() {
    return std::tuple(required("label", &Resized::label), required("width", &Resized::width),
                      required("height", &Resized::height));
  }
  bool operator==(const Resized&) const = default;
};

// The window got (on) or lost the keyboard.
struct Focus {
  static constexpr std::string_view kType = "focus";
  std::string label;
  bool on = false;
  static constexpr auto members() { return std::tuple(required("label", &Focus::label), defaulted("on", &Focus::on)); }
  bool operator==(const Focus&) const = default;
};

struct Minimized {
  static constexpr std::string_view kType = "minimized";
  std::string label;
  bool on = false;
  static constexpr auto members() {
    return std::tuple(required("label", &Minimized::label), defaulted("on", &Minimized::on));
  }
  bool operator==(const Minimized&) const = default;
};

// A page finished loading, or failed to.
struct Loaded {
  static constexpr std::string_view kType = "loaded";
  std::string label;
  bool ok = false;
  static constexpr auto members() { return std::tuple(required("label", &Loaded::label), defaulted("ok", &Loaded::ok)); }
  bool operator==(const Loaded&) const = default;
};

// The page's address changed.
struct Url {
  static constexpr std::string_view kType = "url";
  std::string label;
  std::string url;
  static constexpr auto members() { return std::tuple(required("label", &Url::label), required("url", &Url::url)); }
  bool operator==(const Url&) const = default;
};

// The renderer of every page ended; the host ends after it.
struct RendererEnded {
  static constexpr std::string_view kType = "renderer_ended";
  std::string label;
  std::string status;
  std::int64_t exit_code = 0;
  static constexpr auto members() {
    return std::tuple(required("label", &RendererEnded::label), defaulted("status", &RendererEnded::status),
                      defaulted("exit_code", &RendererEnded::exit_code));
  }
  bool operator==(const RendererEnded&) const = default;
};

}  // namespace to_main

using ToMain = std::variant<to_main::Ready, to_main::Log, to_main::Pong, to_main::Call, to_main::Shown,
                            to_main::CloseRequested, to_main::Moved, to_main::Resized, to_main::Focus,
                            to_main::Minimized, to_main::Loaded, to_main::Url, to_main::RendererEnded>;

// --- reading and writing -----------------------------------------------------------------------------

nlohmann::json write(const ToHost& message);
nlohmann::json write(const ToMain& message);
// Nullopt for a message this direction does not carry, or one of the wrong shape.
std::optional<ToHost> read_to_host(const nlohmann::json& message);
std::optional<ToMain> read_to_main(const nlohmann::json& message);
// The wire name of a message's type.
std::string_view type_of(const ToHost& message);
std::string_view type_of(const ToMain& message);

// Handlers for std::visit, one per alternative.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace tovrane::shell::channel
