/*
 * Converts the typed messages of both directions to JSON objects and back, driven by the member
 * list each message type declares. Writing visits the variant, passes each listed member through
 * the Codec of its value type and adds the type name as "t". Reading finds the alternative whose
 * name equals "t" and fills it member by member; one refused member refuses the whole message, so
 * callers get a complete message or nullopt. Window configurations have a hand-written pair of
 * functions that a Codec wraps, and the descriptor argument of the page host is parsed here too.
 */
#include "page_host/channel/page_messages.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tovrane::shell::channel {

namespace {
using Json = nlohmann::json;

// False means only a wrong type. An absent key counts as success and leaves `out` as it was, so
// the caller's default stands.
bool read_bool(const Json& m, const char* key, bool& out) {
  auto it = m.find(key);
  if (it == m.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool read_string(const Json& m, const char* key, std::string& out) {
  auto it = m.find(key);
  if (it == m.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Absent and null both succeed with `present` false and leave `a` and `b` alone. `present` is
// reset on every call, so one flag can serve several reads in a row.
bool read_pair(const Json& m, const char* key, double& a, double& b, bool& present) {
  present = false;
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return true;
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) return false;
  a = (*it)[0].get<double>();
  b = (*it)[1].get<double>();
  present = true;
  return true;
}
}  // namespace

Json window_config_json(const WindowConfig& c) {
  Json m = {{"label", c.label},
            {"url", c.url},
            {"title", c.title},
            {"size", {c.size.width, c.size.height}},
            {"centered", c.centered},
            {"visible", c.visible},
            {"focus", c.focus},
            {"focusable", c.focusable},
            {"resizable", c.resizable},
            {"decorations", c.decorations},
            {"transparent", c.transparent},
            {"always_on_top", c.always_on_top},
            {"skip_taskbar", c.skip_taskbar},
            {"initialization_script", c.initialization_script},
            {"visible_on_all_workspaces", c.visible_on_all_workspaces},
            {"freeze_when_hidden", c.freeze_when_hidden},
            {"shaped_by_page", c.shaped_by_page},
            {"placed_exactly", c.placed_exactly},
            {"notification", c.notification}};
  // An unset optional is written as null, which window_config_from reads back as unset. The keys
  // here must stay the same as the ones read there.
  m["min_size"] = c.min_size ? Json{c.min_size->width, c.min_size->height} : Json();
  m["position"] = c.position ? Json{c.position->x, c.position->y} : Json();
  m["background"] = c.background ? Json{c.background->r, c.background->g, c.background->b, c.background->a} : Json();
  return m;
}

// Starts from a default WindowConfig and overwrites what the object carries, so absent members
// keep their defaults. Keys it does not know are ignored, which lets it read a whole message that
// also holds "t".
std::optional<WindowConfig> window_config_from(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  WindowConfig c;
  bool ok = read_string(m, "label", c.label) && read_string(m, "url", c.url) && read_string(m, "title", c.title) &&
            read_bool(m, "centered", c.centered) && read_bool(m, "visible", c.visible) &&
            read_bool(m, "focus", c.focus) && read_bool(m, "focusable", c.focusable) &&
            read_bool(m, "resizable", c.resizable) && read_bool(m, "decorations", c.decorations) &&
            read_bool(m, "transparent", c.transparent) && read_bool(m, "always_on_top", c.always_on_top) &&
            read_bool(m, "skip_taskbar", c.skip_taskbar) &&
            read_string(m, "initialization_script", c.initialization_script) &&
            read_bool(m, "visible_on_all_workspaces", c.visible_on_all_workspaces) &&
            read_bool(m, "freeze_when_hidden", c.freeze_when_hidden) &&
            read_bool(m, "shaped_by_page", c.shaped_by_page) && read_bool(m, "placed_exactly", c.placed_exactly) &&
            read_bool(m, "notification", c.notification);
  // The label is the one member that must be given: its absence leaves the default, and an empty
  // label is refused.
  if (!ok || c.label.empty()) return std::nullopt;
  bool present = false;
  // `present` is not looked at here: without a "size" the default size simply remains.
  if (!read_pair(m, "size", c.size.width, c.size.height, present)) return std::nullopt;
  LogicalPoint p;
  if (!read_pair(m, "position", p.x, p.y, present)) return std::nullopt;
  if (present) c.position = p;
  LogicalSize min;
  if (!read_pair(m, "min_size", min.width, min.height, present)) return std::nullopt;
  if (present) c.min_size = min;
  if (auto it = m.find("background"); it != m.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != 4) return std::nullopt;
    std::uint8_t v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const Json& e = (*it)[i];
      // The range is checked before narrowing, which would otherwise wrap 256 to 0. [255, 128, 0,
      // 255] is taken; -1, 256 and 1.0 are refused.
      if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) return std::nullopt;
      v[i] = static_cast<std::uint8_t>(e.get<std::uint64_t>());
    }
    c.background = Rgba{v[0], v[1], v[2], v[3]};
  }
  return c;
}

namespace {

// How each kind of member value is written and read. A read that gives false refuses the message.
template <class V>
struct Codec;

template <>
struct Codec<std::string> {
  static Json write(const std::string& v) { return v; }
  static bool read(const Json& j, std::string& v) {
    if (!j.is_string()) return false;
    v = j.get<std::string>();
    return true;
  }
};

template <>
struct Codec<bool> {
  static Json write(bool v) { return v; }
  static bool read(const Json& j, bool& v) {
    if (!j.is_boolean()) return false;
    v = j.get<bool>();
    return true;
  }
};

template <>
struct Codec<double> {
  static Json write(double v) { return v; }
  static bool read(const Json& j, double& v) {
    // Whole numbers pass too, so a peer may send 3 for 3.0.
    if (!j.is_number()) return false;
    v = j.get<double>();
    return true;
  }
};

template <>
struct Codec<std::int64_t> {
  static Json write(std::int64_t v) { return v; }
  static bool read(const Json& j, std::int64_t& v) {
    // 3.0 is refused here, as JSON text with a fraction parses as a floating-point number.
    if (!j.is_number_integer()) return false;
    // Unsigned values above the signed maximum are refused, since 9223372036854775808 would come
    // out negative.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    v = j.get<std::int64_t>();
    return true;
  }
};

// Any JSON value, taken as it came.
template <>
struct Codec<Json> {
  static Json write(const Json& v) { return v; }
  static bool read(const Json& j, Json& v) {
    v = j;
    return true;
  }
};

// [width, height]
template <>
struct Codec<LogicalSize> {
  static Json write(const LogicalSize& v) { return Json{v.width, v.height}; }
  static bool read(const Json& j, LogicalSize& v) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return false;
    v = {j[0].get<double>(), j[1].get<double>()};
    return true;
  }
};

// Members x, y, width and height of the message itself.
template <>
struct Codec<LogicalRect> {
  static Json write(const LogicalRect& v) { return Json{{"x", v.x}, {"y", v.y}, {"width", v.width}, {"height", v.height}}; }
  static bool read(const Json& j, LogicalRect& v) {
    auto take = [&j](const char* key, double& out) {
      auto it = j.find(key);
      // Unlike read_string and its like, an absent key is a failure: a rectangle needs all four
      // members.
      return it != j.end() && Codec<double>::read(*it, out);
    };
    return take("x", v.x) && take("y", v.y) && take("width", v.width) && take("height", v.height);
  }
};

// The members of the message itself, as window_config_json writes them.
template <>
struct Codec<WindowConfig> {
  static Json write(const WindowConfig& v) { return window_config_json(v); }
  static bool read(const Json& j, WindowConfig& v) {
    auto config = window_config_from(j);
    if (!config) return false;
    v = std::move(*config);
    return true;
  }
};

template <>
struct Codec<PageDiagnostics> {
  static Json write(const PageDiagnostics& v) {
    return Json{{"crash_report_dsn", v.crash_report_dsn},
                {"analytics_key", v.analytics_key},
                {"analytics_host", v.analytics_host}};
  }
  static bool read(const Json& j, PageDiagnostics& v) {
    // The object check must come first: find reports every key as absent on a number or an array,
    // and absent keys pass read_string, so such a value would be taken as diagnostics.
    return j.is_object() && read_string(j, "crash_report_dsn", v.crash_report_dsn) &&
           read_string(j, "analytics_key", v.analytics_key) && read_string(j, "analytics_host", v.analytics_host);
  }
};

// Null for none.
template <class V>
struct Codec<std::optional<V>> {
  static Json write(const std::optional<V>& v) { return v ? Codec<V>::write(*v) : Json(); }
  static bool read(const Json& j, std::optional<V>& v) {
    // Null is a value that was sent, not a missing key. Whether the key itself may be missing is
    // decided in read_member.
    if (j.is_null()) {
      v.reset();
      return true;
    }
    V value{};
    if (!Codec<V>::read(j, value)) return false;
    v = std::move(value);
    return true;
  }
};

template <class V>
struct Codec<std::vector<V>> {
  static Json write(const std::vector<V>& v) {
    Json out = Json::array();
    for (const V& e : v) out.push_back(Codec<V>::write(e));
    return out;
  }
  // Elements are read into a separate vector, so a bad one leaves `v` unchanged; one bad element
  // refuses the whole array.
  static bool read(const Json& j, std::vector<V>& v) {
    if (!j.is_array()) return false;
    std::vector<V> out;
    out.reserve(j.size());
    for (const Json& e : j) {
      if (!Codec<V>::read(e, out.emplace_back())) return false;
    }
    v = std::move(out);
    return true;
  }
};

// [first, second]
template <class A, class B>
struct Codec<std::pair<A, B>> {
  // Json::array is spelled out because a plain braced list of two values that are themselves
  // [string, value] arrays would become an object.
  static Json write(const std::pair<A, B>& v) { return Json::array({Codec<A>::write(v.first), Codec<B>::write(v.second)}); }
  static bool read(const Json& j, std::pair<A, B>& v) {
    return j.is_array() && j.size() == 2 && Codec<A>::read(j[0], v.first) && Codec<B>::read(j[1], v.second);
  }
};

// An Inline member has no key of its own: its Codec must write an object, whose members are merged
// into the message. Other members are stored under their name.
template <class M, class V>
void write_member(Json& out, const M& message, const Member<M, V>& member) {
  Json value = Codec<V>::write(message.*member.field);
  if (member.presence == Presence::Inline) {
    out.update(value);
  } else {
    out[member.name] = std::move(value);
  }
}

// The mirror of write_member. An Inline value reads from the whole message object, "t" included,
// so its Codec must tolerate keys it does not know.
template <class M, class V>
bool read_member(const Json& in, M& message, const Member<M, V>& member) {
  if (member.presence == Presence::Inline) return Codec<V>::read(in, message.*member.field);
  auto it = in.find(member.name);
  // An absent Defaulted member keeps the value the message was constructed with; for any other
  // presence, a missing key refuses the message.
  if (it == in.end()) return member.presence == Presence::Defaulted;
  return Codec<V>::read(*it, message.*member.field);
}

template <class M>
Json write_message(const M& message) {
  Json out = Json::object();
  std::apply([&](const auto&... member) { (write_member(out, message, member), ...); }, M::members());
  // Set last, so that no listed or inlined member can replace the type name.
  out["t"] = std::string(M::kType);
  return out;
}

template <class M>
std::optional<M> read_message(const Json& in) {
  // Value-initialized, so members that are absent and Defaulted have a definite value.
  M message{};
  // The fold stops at the first member that fails, and the partly filled message is then dropped.
  const bool ok = std::apply([&](const auto&... member) { return (read_member(in, message, member) && ...); },
                             M::members());
  if (!ok) return std::nullopt;
  return message;
}

// Compares "t" with the name of each alternative in turn, building only the one that matches. An
// unknown type and a known type with bad members both give nullopt.
template <class Variant, std::size_t... I>
std::optional<Variant> read_variant(const Json& in, std::index_sequence<I...>) {
  if (!in.is_object()) return std::nullopt;
  auto t = in.find("t");
  if (t == in.end() || !t->is_string()) return std::nullopt;
  const std::string& type = t->get_ref<const std::string&>();
  std::optional<Variant> out;
  // The answer says whether the name matched, not whether the read succeeded. A match with bad
  // members still ends the search and leaves `out` empty.
  auto try_as = [&](auto tag) {
    using M = typename decltype(tag)::type;
    if (type != M::kType) return false;
    if (auto m = read_message<M>(in)) out.emplace(std::in_place_type<M>, std::move(*m));
    return true;
  };
  (void)(try_as(std::type_identity<std::variant_alternative_t<I, Variant>>()) || ...);
  return out;
}

// Each type of a direction has a name of its own: a reader could not tell two apart otherwise.
template <class Variant, std::size_t... I>
constexpr bool names_are_unique(std::index_sequence<I...>) {
  constexpr std::string_view names[] = {std::variant_alternative_t<I, Variant>::kType...};
  for (std::size_t a = 0; a < sizeof...(I); ++a) {
    // An empty name is refused as well: FrameReader::next breaks the stream on a message with an
    // empty "t".
    if (names[a].empty()) return false;
    for (std::size_t b = a + 1; b < sizeof...(I); ++b) {
      if (names[a] == names[b]) return false;
    }
  }
  return true;
}
// Checked at compile time for each direction by itself, so the same name may appear once in ToHost
// and once in ToMain.
static_assert(names_are_unique<ToHost>(std::make_index_sequence<std::variant_size_v<ToHost>>()));
static_assert(names_are_unique<ToMain>(std::make_index_sequence<std::variant_size_v<ToMain>>()));

}  // namespace

Json write(const ToHost& message) {
  return std::visit([](const auto& m) { return write_message(m); }, message);
}

Json write(const ToMain& message) {
  return std::visit([](const auto& m) { return write_message(m); }, message);
}

// Only the alternatives of ToHost are tried, so a message type that exists solely in the other
// direction gives nullopt.
std::optional<ToHost> read_to_host(const Json& message) {
  return read_variant<ToHost>(message, std::make_index_sequence<std::variant_size_v<ToHost>>());
}

std::optional<ToMain> read_to_main(const Json& message) {
  return read_variant<ToMain>(message, std::make_index_sequence<std::variant_size_v<ToMain>>());
}

std::string_view type_of(const ToHost& message) {
  return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kType; }, message);
}

std::string_view type_of(const ToMain& message) {
  return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kType; }, message);
}

// Takes the prefix followed by a plain decimal number and nothing else. Every other argument gives
// nullopt, so a caller can try each command-line argument in turn.
std::optional<int> page_host_descriptor(std::string_view argument) {
  if (argument.substr(0, kPageHostArgumentPrefix.size()) != kPageHostArgumentPrefix) return std::nullopt;
  const std::string_view digits = argument.substr(kPageHostArgumentPrefix.size());
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int fd = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  // from_chars stops at the first character that is not a digit, so `end` must be the end of the
  // text: "12a" is refused. Descriptors 0 to 2 are the standard streams and are refused too; "3"
  // and "1023" pass, "1024" does not.
  if (error != std::errc() || end != digits.data() + digits.size() || fd < 3 || fd > 1023) return std::nullopt;
  return fd;
}

}  // namespace tovrane::shell::channel
