/*
 * Converts a window configuration to a JSON object and back, and reads a channel descriptor out of
 * a command-line argument. The two directions mirror each other: an optional member that is unset
 * is written as null, and null reads back as unset. Reading starts from a default configuration
 * and overwrites only what the message carries, so a missing member keeps its default, while one
 * member of the wrong type rejects the whole message.
 */
#include "shell/channel/page_messages.h"

#include <charconv>

namespace tovrane::shell::channel {

namespace {
using Json = nlohmann::json;

// True means "nothing wrong", not "found": a missing key leaves `out` as it was. A key that is
// there with null is refused, unlike in read_pair.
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

// Integers and fractions both pass as numbers. `a` and `b` are written only when the pair is
// valid, and `present` tells a real pair from a missing or null one, which also return true.
bool read_pair(const Json& m, const char* key, double& a, double& b, bool& present) {
  present = false;
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return true;
  // The length is checked before the elements are indexed, since indexing a const array past its
  // end is undefined.
  if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) return false;
  a = (*it)[0].get<double>();
  b = (*it)[1].get<double>();
  present = true;
  return true;
}
}  // namespace

Json window_config_json(const WindowConfig& c) {
  // The library makes an object of a braced list when each element is a pair starting with a
  // string. The size pair holds numbers, so it stays an array such as [800, 600].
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
  m["min_size"] = c.min_size ? Json{c.min_size->width, c.min_size->height} : Json();
  m["position"] = c.position ? Json{c.position->x, c.position->y} : Json();
  m["background"] = c.background ? Json{c.background->r, c.background->g, c.background->b, c.background->a} : Json();
  return m;
}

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
  // A label of the right type is still refused when it is empty.
  if (!ok || c.label.empty()) return std::nullopt;
  bool present = false;
  if (!read_pair(m, "size", c.size.width, c.size.height, present)) return std::nullopt;
  LogicalPoint p;
  if (!read_pair(m, "position", p.x, p.y, present)) return std::nullopt;
  // `present` was reset by the call just above, so it speaks of the position alone.
  if (present) c.position = p;
  LogicalSize min;
  if (!read_pair(m, "min_size", min.width, min.height, present)) return std::nullopt;
  if (present) c.min_size = min;
  if (auto it = m.find("background"); it != m.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != 4) return std::nullopt;
    std::uint8_t v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const Json& e = (*it)[i];
      // A negative number or a fraction such as 255.0 is not stored as unsigned and fails here,
      // before the cast could wrap it. 255 passes and 256 does not.
      if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) return std::nullopt;
      v[i] = static_cast<std::uint8_t>(e.get<std::uint64_t>());
    }
    c.background = Rgba{v[0], v[1], v[2], v[3]};
  }
  return c;
}

std::optional<int> page_host_descriptor(std::string_view argument) {
  if (argument.substr(0, kPageHostArgumentPrefix.size()) != kPageHostArgumentPrefix) return std::nullopt;
  const std::string_view digits = argument.substr(kPageHostArgumentPrefix.size());
  // At most four digits keeps the value within an int.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int fd = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  // Parsing has to use up all the text: "7" gives 7, "7x" stops early and is refused, and "-5"
  // parses but falls below 3. Descriptors 0 to 2 are the standard streams.
  if (error != std::errc() || end != digits.data() + digits.size() || fd < 3 || fd > 1023) return std::nullopt;
  return fd;
}

}  // namespace tovrane::shell::channel
