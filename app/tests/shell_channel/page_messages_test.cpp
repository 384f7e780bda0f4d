// What the main process and its page host tell each other: every message comes back as it went,
// through the text the channel carries; what is not one of them, or is of the wrong shape, is
// refused; absent members mean what the receivers rely on. Also a window's configuration as the
// page host is told it, and the role's argument.
#include "page_host/channel/page_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace tovrane::shell::channel {
namespace {

using nlohmann::json;

// A full configuration and a nearly empty one go through window_config_json and
// window_config_from. The full one shows that set values survive, the plain one that unset
// optionals stay unset.
TEST(PageMessages, AWindowConfigurationComesBackAsItWent) {
  WindowConfig c;
  c.label = "overlay-1";
  c.url = "tovrane://app/overlay?theme=forest&surfaceToken=a%20b";
  c.title = "Tovrane Break";
  c.size = {1920, 1080};
  c.position = LogicalPoint{1920, 0};
  c.centered = true;
  c.visible = false;
  c.focus = false;
  c.focusable = false;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  // 0xFF is 255, the highest value a color component may have; the next test shows 256 refused.
  c.background = Rgba{0x0F, 0x20, 0x27, 0xFF};
  c.initialization_script = "window.__x = 1;";
  c.visible_on_all_workspaces = true;
  c.freeze_when_hidden = true;
  c.shaped_by_page = true;
  c.placed_exactly = true;
  c.notification = true;
  c.min_size = LogicalSize{300, 90};
  auto back = window_config_from(window_config_json(c));
  ASSERT_TRUE(back);
  // Comparing the two JSON forms can't reveal a member the writer drops, because both sides would
  // lack it. The struct comparison on the next line is needed for that.
  EXPECT_EQ(window_config_json(*back), window_config_json(c));
  EXPECT_EQ(*back, c);
  // These members are also compared one by one, so a failure names the member that was lost.
  EXPECT_EQ(back->position, c.position);
  EXPECT_EQ(back->background, c.background);
  EXPECT_EQ(back->min_size, c.min_size);
  EXPECT_TRUE(back->shaped_by_page);
  EXPECT_TRUE(back->placed_exactly);
  EXPECT_TRUE(back->notification);
  // An unset position must come back empty, not as the point 0, 0, which would be a real place on
  // the screen; the same goes for the background and the minimum size. The label is set because an
  // empty one is refused.
  WindowConfig plain;
  plain.label = "settings";
  auto plain_back = window_config_from(window_config_json(plain));
  ASSERT_TRUE(plain_back);
  EXPECT_FALSE(plain_back->position);
  EXPECT_FALSE(plain_back->background);
  EXPECT_FALSE(plain_back->min_size);
}

TEST(PageMessages, AConfigurationOfTheWrongShapeIsRefused) {
  WindowConfig c;
  c.label = "settings";
  // The starting point is a configuration the reader accepts, as the plain case above shows, so a
  // refusal below comes from the one member that was replaced.
  const json good = window_config_json(c);
  // Values are not converted to fit: "yes" and 1 are no booleans, and "2" is no number. Sizes and
  // positions need both of their numbers, and a background needs four components from 0 to 255, so
  // 256 and -1 fall just outside at either end.
  const std::vector<std::pair<const char*, json>> changes = {
      {"label", json("")},          {"label", json(3)},       {"visible", json("yes")},
      {"size", json({1})},          {"size", json("big")},    {"position", json({1, "2"})},
      {"background", json({1, 2, 3})}, {"background", json({1, 2, 3, 256})}, {"background", json({1, 2, 3, -1})},
      {"initialization_script", json::array()}, {"min_size", json({10})}, {"shaped_by_page", json(1)},
  };
  for (const auto& [key, value] : changes) {
    // Each change starts from a fresh copy. If changes piled up, the empty label of the first case
    // would make the later ones fail whatever their own value was.
    json m = good;
    m[key] = value;
    EXPECT_FALSE(window_config_from(m)) << key << " = " << value.dump();
  }
  // An array has no named members, and looking one up by key makes nlohmann::json throw, so the
  // reader has to check for an object first and answer with an empty result.
  EXPECT_FALSE(window_config_from(json::array()));
}

// Descriptors 0, 1 and 2 are the standard streams, so 3 is the lowest one accepted. The upper edge
// lies between 1023, accepted, and 1024, refused.
TEST(PageMessages, TheRoleArgumentNamesAnInheritedDescriptor) {
  EXPECT_EQ(page_host_descriptor("--page-host=3"), 3);
  EXPECT_EQ(page_host_descriptor("--page-host=1023"), 1023);
  // The whole rest of the argument must be the number. A parser in the manner of strtol would skip
  // the space in " 3" and stop at the x in "3x", giving 3 for both. An argument that merely begins
  // like the right one, or names another role, is refused too.
  for (const char* bad : {"--page-host=", "--page-host=2", "--page-host=0", "--page-host=-3", "--page-host=3x",
                          "--page-host=1024", "--page-host= 3", "--page-hostx=3", "--crash-reporter-server=3"}) {
    EXPECT_FALSE(page_host_descriptor(bad)) << bad;
  }
}

// The configuration carried by the Create sample below. Its set optionals, position, background
// and min_size, show that nested values also survive inside a message.
WindowConfig full_config() {
  WindowConfig c;
  c.label = "overlay-1";
  c.url = "tovrane://app/overlay?theme=forest";
  c.title = "Tovrane Break";
  c.size = {1920, 1080};
  c.position = LogicalPoint{1920, 0};
  c.visible = false;
  c.focusable = false;
  c.transparent = true;
  c.background = Rgba{0x0F, 0x20, 0x27, 0xFF};
  c.min_size = LogicalSize{300, 90};
  c.placed_exactly = true;
  return c;
}

// One of each type, every member away from its default, so a member the writer drops or the
// reader misreads shows.
std::vector<ToHost> to_host_samples() {
  // This is 9007199254740993, the first positive whole number a double can't hold; it would round
  // to 9007199254740992. As the doc of the Answer sample it exposes a reader or writer that passes
  // document numbers through a double.
  constexpr std::int64_t kBeyondDouble = (std::int64_t{1} << 53) + 1;
  // Flags such as activate in Show and on in AlwaysOnTop are false here because an absent one
  // reads as true: with true in the sample, a writer that dropped the member would go unnoticed. A
  // new message type needs a sample in this list, or the count in the round-trip test fails.
  return {
      to_host::Hello{.pages_at_once = true,
                     .time_scale = 10,
                     .hidden_page_release_wait_ms = 2500,
                     .diagnostics = {"http://k@127.0.0.1:1/1", "key", "https://a.example"}},
      to_host::Quit{},
      to_host::Ping{.n = 7},
      to_host::Create{.config = full_config(), .max_size = LogicalSize{2000, 1200}, .scripts = {"a()", "b()"}},
      to_host::Event{.event = "timer-update", .payload = R"({"remainingSeconds":3})", .to = "settings"},
      to_host::Show{.label = "settings", .activate = false},
      to_host::Hide{.label = "settings"},
      to_host::Destroy{.label = "settings"},
      to_host::Focus{.label = "settings"},
      to_host::Unminimize{.label = "settings"},
      to_host::AlwaysOnTop{.label = "settings", .on = false},
      to_host::SkipTaskbar{.label = "settings", .on = false},
      to_host::Decorations{.label = "settings", .on = false},
      to_host::Title{.label = "settings", .title = "R\u00e9glages"},
      to_host::Drag{.label = "light-break"},
      to_host::Bounds{.label = "overlay-2", .bounds = {-1920, 0, 1920.5, 1080}},
      to_host::SizeLimits{.label = "settings", .min = LogicalSize{300, 200}, .max = LogicalSize{1200, 900}},
      to_host::Shape{.label = "light-break", .rect = {8, 8, 320, 120}, .radius = 14.5},
      to_host::Announce{.label = "prebreak", .text = "Se acerca un descanso corto"},
      to_host::Navigate{.label = "settings", .url = "tovrane://app/settings?section=about"},
      to_host::Script{.label = "settings", .source = "window.__x = \"1\";"},
      to_host::Listen{.label = "settings", .doc = 3, .event = "timer-update", .on = false},
      to_host::Answer{.label = "settings", .doc = kBeyondDouble, .id = "17", .ok = true, .value = R"({"a":1})"},
  };
}

std::vector<ToMain> to_main_samples() {
  // Here the flags are true for the opposite reason: on in Focus, ok in Loaded and plain in Log
  // read as false when absent. Fractions such as 600.5 and 812.5 show up a value cut down to a
  // whole number. The args of Call are JSON text inside a string, not a nested object.
  return {
      to_main::Ready{.pid = 4242, .module_load_ms = 812.5},
      to_main::Log{.level = 3,
                   .target = "tovrane_lib::pages",
                   .message = "Page said",
                   .fields = {{"n", json(3)}, {"list", json::array({1, "a"})}},
                   .plain = true},
      to_main::Pong{.n = 9},
      to_main::Call{.label = "settings", .doc = 2, .id = "5", .name = "get_settings", .args = R"({"a":[1]})", .bytes = true},
      to_main::Shown{.label = "settings"},
      to_main::CloseRequested{.label = "settings"},
      to_main::Moved{.label = "settings", .x = -1920, .y = 40},
      to_main::Resized{.label = "settings", .width = 801, .height = 600.5},
      to_main::Focus{.label = "settings", .on = true},
      to_main::Minimized{.label = "settings", .on = true},
      to_main::Loaded{.label = "settings", .ok = true},
      to_main::Url{.label = "settings", .url = "tovrane://app/settings#about"},
      to_main::RendererEnded{.label = "overlay-1", .status = "crashed", .exit_code = 139},
  };
}

// Through the text the channel carries, as the other process reads it.
json over_the_wire(const json& message) { return json::parse(message.dump()); }

TEST(PageMessages, EveryMessageComesBackAsItWent) {
  // Holds the variant index of each sample that came back. A set ignores repeats, so its size
  // reaches the number of alternatives in ToHost only when each alternative has a sample; two
  // samples of one type can't hide a missing one.
  std::set<std::size_t> host_types;
  for (const ToHost& sample : to_host_samples()) {
    // Parsing the text can change how a number is stored: a signed 7 comes back from
    // nlohmann::json as an unsigned 7. The reader has to accept that, which a test on the
    // unserialized object would not show.
    const json wire = over_the_wire(write(sample));
    SCOPED_TRACE(wire.dump());
    EXPECT_EQ(wire["t"], type_of(sample));
    const auto back = read_to_host(wire);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == sample);
    host_types.insert(sample.index());
  }
  EXPECT_EQ(host_types.size(), std::variant_size_v<ToHost>) << "a message to the host has no sample here";

  // A separate set is needed because the indices of both variants start at 0 and would run
  // together.
  std::set<std::size_t> main_types;
  for (const ToMain& sample : to_main_samples()) {
    const json wire = over_the_wire(write(sample));
    SCOPED_TRACE(wire.dump());
    EXPECT_EQ(wire["t"], type_of(sample));
    const auto back = read_to_main(wire);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == sample);
    main_types.insert(sample.index());
  }
  EXPECT_EQ(main_types.size(), std::variant_size_v<ToMain>) << "a message to the main process has no sample here";
}

TEST(PageMessages, AMessageOfAnotherKindOrOfTheWrongShapeIsRefused) {
  // Covers three kinds of refusal: a type that is unknown or belongs to the other direction, a
  // required member that is absent (bounds without height, shape without radius), and a member of
  // the wrong type. Whole numbers are neither cut nor wrapped: 1.5 does not become document 1, and
  // 18446744073709551615, too large for a signed 64-bit integer, does not become -1.
  const std::vector<json> not_to_host = {
      json::array(),
      {{"label", "settings"}},
      {{"t", 3}},
      {{"t", "raise"}, {"label", "settings"}},
      {{"t", "ready"}},  // the other direction's
      {{"t", "show"}},
      {{"t", "show"}, {"label", 3}},
      {{"t", "show"}, {"label", "settings"}, {"activate", "yes"}},
      {{"t", "always_on_top"}, {"label", "settings"}, {"on", 1}},
      {{"t", "bounds"}, {"label", "settings"}, {"x", 1}, {"y", 2}, {"width", 3}},
      {{"t", "bounds"}, {"label", "settings"}, {"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}},
      {{"t", "shape"}, {"label", "settings"}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}},
      {{"t", "size_limits"}, {"label", "settings"}, {"min", {1}}},
      {{"t", "create"}, {"label", ""}},
      {{"t", "create"}, {"label", "settings"}, {"scripts", {"a()", 1}}},
      {{"t", "create"}, {"label", "settings"}, {"max_size", "big"}},
      {{"t", "event"}, {"event", "timer-update"}},
      {{"t", "event"}, {"event", "timer-update"}, {"payload", "{}"}, {"to", 1}},
      {{"t", "hello"}, {"diagnostics", "none"}},
      {{"t", "hello"}, {"hidden_page_release_wait_ms", 2.5}},
      {{"t", "listen"}, {"label", "settings"}, {"doc", 1.5}, {"event", "e"}},
      {{"t", "answer"}, {"label", "settings"}, {"doc", 18446744073709551615ull}, {"id", "1"}, {"ok", true}, {"value", "1"}},
      {{"t", "navigate"}, {"label", "settings"}},
      {{"t", "announce"}, {"label", "prebreak"}},
      {{"t", "announce"}, {"label", "prebreak"}, {"text", 5}},
  };
  // A refusal is an empty result, not an exception; a throw would end the test before the
  // remaining rows were tried.
  for (const json& m : not_to_host) EXPECT_FALSE(read_to_host(m)) << m.dump();

  // The first call row lacks only bytes, so that flag is required, unlike ok in loaded, which may
  // be absent. The second has bytes but gives args as an object where text is expected.
  const std::vector<json> not_to_main = {
      {{"t", "format_disk"}, {"label", "settings"}},
      {{"t", "hello"}},
      {{"t", "moved"}, {"x", 1}, {"y", 2}},
      {{"t", "moved"}, {"label", "settings"}, {"x", 1}},
      {{"t", "pong"}, {"n", 1.5}},
      {{"t", "log"}, {"level", "warn"}, {"target", "t"}, {"message", "m"}},
      {{"t", "log"}, {"level", 1}, {"target", "t"}, {"message", "m"}, {"fields", {{"a"}}}},
      {{"t", "log"}, {"level", 1}, {"target", "t"}, {"message", "m"}, {"fields", {{1, 2}}}},
      {{"t", "call"}, {"label", "settings"}, {"doc", 1}, {"id", "1"}, {"name", "n"}, {"args", "{}"}},
      {{"t", "call"}, {"label", "settings"}, {"doc", 1}, {"id", "1"}, {"name", "n"}, {"args", json::object()}, {"bytes", false}},
      {{"t", "loaded"}, {"label", "settings"}, {"ok", "true"}},
  };
  for (const json& m : not_to_main) EXPECT_FALSE(read_to_main(m)) << m.dump();
}

TEST(PageMessages, AbsentMembersMeanWhatTheReceiversExpectAndUnknownOnesAreIgnored) {
  // The default belongs to the message, not to the member's name: on is true when absent from
  // always_on_top but false when absent from focus below. A null min or to counts as absent, while
  // the previous test refuses a present value of the wrong type. The extra member later is
  // skipped, so a sender can add a member without its message being refused.
  const std::vector<std::pair<json, ToHost>> to_host_cases = {
      {{{"t", "hello"}}, to_host::Hello{}},
      {{{"t", "show"}, {"label", "s"}}, to_host::Show{.label = "s", .activate = true}},
      {{{"t", "always_on_top"}, {"label", "s"}}, to_host::AlwaysOnTop{.label = "s", .on = true}},
      {{{"t", "skip_taskbar"}, {"label", "s"}}, to_host::SkipTaskbar{.label = "s", .on = true}},
      {{{"t", "decorations"}, {"label", "s"}}, to_host::Decorations{.label = "s", .on = true}},
      {{{"t", "listen"}, {"label", "s"}, {"doc", 1}, {"event", "e"}}, to_host::Listen{.label = "s", .doc = 1, .event = "e", .on = true}},
      {{{"t", "size_limits"}, {"label", "s"}, {"min", nullptr}}, to_host::SizeLimits{.label = "s", .min = std::nullopt, .max = std::nullopt}},
      {{{"t", "event"}, {"event", "e"}, {"payload", "{}"}, {"to", nullptr}}, to_host::Event{.event = "e", .payload = "{}", .to = std::nullopt}},
      {{{"t", "hide"}, {"label", "s"}, {"later", {1, 2}}}, to_host::Hide{.label = "s"}},
  };
  for (const auto& [wire, expected] : to_host_cases) {
    const auto read = read_to_host(wire);
    ASSERT_TRUE(read) << wire.dump();
    EXPECT_TRUE(*read == expected) << wire.dump();
  }
  // A log needs neither fields nor plain: they read as an empty list and false. The unknown member
  // at in shown is ignored in this direction too.
  const std::vector<std::pair<json, ToMain>> to_main_cases = {
      {{{"t", "ready"}}, to_main::Ready{}},
      {{{"t", "focus"}, {"label", "s"}}, to_main::Focus{.label = "s", .on = false}},
      {{{"t", "loaded"}, {"label", "s"}}, to_main::Loaded{.label = "s", .ok = false}},
      {{{"t", "log"}, {"level", 2}, {"target", "t"}, {"message", "m"}}, to_main::Log{.level = 2, .target = "t", .message = "m", .fields = {}, .plain = false}},
      {{{"t", "shown"}, {"label", "s"}, {"at", 12}}, to_main::Shown{.label = "s"}},
  };
  for (const auto& [wire, expected] : to_main_cases) {
    const auto read = read_to_main(wire);
    ASSERT_TRUE(read) << wire.dump();
    EXPECT_TRUE(*read == expected) << wire.dump();
  }
}

}  // namespace
}  // namespace tovrane::shell::channel
