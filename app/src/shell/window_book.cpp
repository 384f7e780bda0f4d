/*
 * Keeps one record per web window and turns requests into changes of that record, messages to the
 * page host and calls that let the shell reconsider whether a host should run. A request that
 * alters a record does so before it sends or fires, so a call that comes back into the book finds
 * the new state. Reports from the host arrive through heard() and update the same records. The
 * records outlive a host: host_gone() marks its windows as off screen, and host_started() replays
 * every record to the next one. Ping numbers tell when a hidden window has surely been dealt with
 * by the host.
 */
#include "shell/window_book.h"

#include "logging/logging.h"
#include "shell/asset_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrane::shell {

namespace {
constexpr std::string_view kBookTarget = "tovrane_lib::shell";

std::string window_not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

// Whole pixels, halves away from zero, as the window system takes them.
int whole_pixels(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

// Both objects are held by reference, so they must outlive the book.
WindowBook::WindowBook(Outside& outside, const Screens& screens, bool pages_at_once)
    : outside_(outside), screens_(screens), pages_at_once_(pages_at_once) {}

WindowBook::~WindowBook() = default;

// --- the windows ----------------------------------------------------------------------------------

WindowBook::Record* WindowBook::find_mutable(std::string_view label) {
  for (auto& r : records_) {
    if (r->config.label == label) return r.get();
  }
  return nullptr;
}

// The pointer stays good while other windows come and go, because each record has its own
// allocation; it dies with destroy() of this window.
const WindowBook::Record* WindowBook::find(std::string_view label) const {
  for (const auto& r : records_) {
    if (r->config.label == label) return r.get();
  }
  return nullptr;
}

std::vector<std::string> WindowBook::labels() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r->config.label);
  return out;
}

std::vector<std::string> WindowBook::visible_labels() const {
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r->visible) out.push_back(r->config.label);
  }
  return out;
}

Status WindowBook::create(const WindowConfig& config) {
  if (config.label.empty()) return Status::failure("a window needs a label");
  if (find(config.label)) return Status::failure(fmt::format("a window labelled {} already exists", config.label));
  auto url = app_url_for(config.url);
  if (!url) return Status::failure(fmt::format("refused to open {} in a window: not an address of the application", config.url));

  auto record = std::make_unique<Record>();
  Record& r = *record;
  r.config = config;
  r.url = *url;
  r.visible = config.visible;
  // Placed before it is sized: the size it may take is its screen's.
  const std::optional<LogicalRect> centred_in = config.centered ? screens_.primary_work_area() : std::nullopt;
  // Only a provisional place, the corner of the work area, so that take_size() asks for the room
  // of the primary screen. The final position needs the fitted size and is worked out below.
  if (centred_in) {
    r.bounds.x = whole_pixels(centred_in->x);
    r.bounds.y = whole_pixels(centred_in->y);
    r.placed = true;
  } else if (config.position && !config.centered) {
    r.bounds.x = whole_pixels(config.position->x);
    r.bounds.y = whole_pixels(config.position->y);
    r.placed = true;
  }
  // With no work area to centre in, the window stays unplaced here and send_create() passes the
  // centring wish on to the host.
  take_size(r, std::round(config.size.width), std::round(config.size.height));
  if (centred_in) {
    const int x = whole_pixels(centred_in->x), y = whole_pixels(centred_in->y);
    const int width = whole_pixels(centred_in->width), height = whole_pixels(centred_in->height);
    // Half of the space left over goes before the window. In a work area at (0, 25) of 1920 by
    // 1055, an 800 by 600 window lands at x = 1120 / 2 = 560 and y = 25 + 455 / 2 = 252, the odd
    // pixel being cut off by the integer division.
    r.bounds.x = x + (width - whole_pixels(r.bounds.width)) / 2;
    r.bounds.y = y + (height - whole_pixels(r.bounds.height)) / 2;
  }
  // Only the owning pointer moves; the record stays where it is, so r remains valid below.
  records_.push_back(std::move(record));
  // Without a running host nothing is sent, as host_started() makes the window later from its
  // record.
  if (host_running_) send_create(r);
  log::debug(kBookTarget, "Window created", {{"label", config.label}, {"visible", config.visible}});
  // A hidden window does not change wanted() unless pages are made at once, so it calls for no
  // review.
  if (config.visible || pages_at_once_) outside_.review();
  return success();
}

bool WindowBook::destroy(std::string_view label_ref) {
  // A copy: the caller's text may be the record's own, which goes below.
  const std::string label(label_ref);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r->config.label == label; });
  if (it == records_.end()) return false;
  // The record goes before anyone is told, so a listener that comes back into the book no longer
  // finds the window and may reuse its label.
  records_.erase(it);
  outside_.send(channel::to_host::Destroy{.label = label});
  outside_.fire(label, WindowEvent::Kind::Destroyed);
  outside_.review();
  return true;
}

// Common path of show() and hide(). The review comes last, once the record is complete, because it
// reads wanted() and watched() and may call back into the book.
void WindowBook::set_visible(Record& r, bool visible, bool activate) {
  if (!visible && r.visible && r.shown_by_host && host_running_) {
    r.leaving = true;
    // Questions already asked may have been answered before the hide reached the host, so only the
    // next one counts. With pings_ at 4 the window is released by pong 5, not by pong 4.
    r.leaving_until_pong = pings_ + 1;
  } else if (visible) {
    r.leaving = false;
  }
  r.visible = visible;
  // Cleared on a show as well: the host has to report Shown again before the window counts as on
  // screen.
  r.shown_by_host = false;
  if (visible) {
    outside_.send(channel::to_host::Show{.label = r.config.label, .activate = activate});
  } else {
    // What the page was given while shown is done with; a page made anew starts clean.
    r.scripts.clear();
    r.script_bytes = 0;
    r.focused = false;
    outside_.send(channel::to_host::Hide{.label = r.config.label});
  }
  outside_.review();
}

// Drops the oldest scripts until both limits hold. Two scripts of 600 KiB exceed the 1 MiB limit
// together, so the first goes; a single script above the limit is itself dropped, leaving the
// queue empty.
void WindowBook::keep_script(Record& r, std::string script) {
  r.script_bytes += script.size();
  r.scripts.push_back(std::move(script));
  while (!r.scripts.empty() && (r.scripts.size() > kKeptScripts || r.script_bytes > kKeptScriptBytes)) {
    r.script_bytes -= r.scripts.front().size();
    r.scripts.pop_front();
  }
}

// The limits apply in order and the later one wins: minimum, maximum, then the room on the screen.
// A width of 300 with a minimum of 400 becomes 400, but 350 if the screen has room for only 350.
// The room is looked up at the position in r.bounds, so callers must set a new position first.
void WindowBook::take_size(Record& r, double width, double height) const {
  if (r.config.min_size) {
    width = std::max(width, std::round(r.config.min_size->width));
    height = std::max(height, std::round(r.config.min_size->height));
  }
  if (r.max_size) {
    width = std::min(width, std::round(r.max_size->width));
    height = std::min(height, std::round(r.max_size->height));
  }
  // As the page host fits it to the screen it starts on (where its frame is not known yet).
  if (const auto room = screens_.room_at(LogicalPoint{r.bounds.x, r.bounds.y}, r.config.decorations)) {
    width = std::min(width, room->width);
    height = std::min(height, room->height);
  }
  r.bounds.width = width;
  r.bounds.height = height;
}

Status WindowBook::show(std::string_view label, bool activate) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  set_visible(*r, true, activate);
  return success();
}

Status WindowBook::hide(std::string_view label) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  set_visible(*r, false, false);
  return success();
}

// The focused flag is left alone here; it turns on only when the host reports the focus.
Status WindowBook::focus(std::string_view label) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  outside_.send(channel::to_host::Focus{.label = r->config.label});
  return success();
}

Status WindowBook::announce(std::string_view label, std::string_view text) {
  const Record* r = find(label);
  if (!r) return Status::failure(window_not_found(label));
  if (!r->config.notification) return Status::failure(ShellHost::not_a_card(r->config.label));
  outside_.send(channel::to_host::Announce{.label = r->config.label, .text = std::string(text)});
  return success();
}

Status WindowBook::unminimize(std::string_view label) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->minimized = false;
  outside_.send(channel::to_host::Unminimize{.label = r->config.label});
  return success();
}

Status WindowBook::set_always_on_top(std::string_view label, bool on) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->config.always_on_top = on;
  outside_.send(channel::to_host::AlwaysOnTop{.label = r->config.label, .on = on});
  return success();
}

Status WindowBook::set_decorations(std::string_view label, bool decorated) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->config.decorations = decorated;
  outside_.send(channel::to_host::Decorations{.label = r->config.label, .on = decorated});
  return success();
}

// An empty size lifts the limit. The book refits its own size at once, while the message carries
// both limits, the unchanged maximum included.
Status WindowBook::set_min_size(std::string_view label, std::optional<LogicalSize> size) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->config.min_size = size;
  take_size(*r, r->bounds.width, r->bounds.height);
  outside_.send(channel::to_host::SizeLimits{.label = r->config.label, .min = size, .max = r->max_size});
  return success();
}

Status WindowBook::set_max_size(std::string_view label, std::optional<LogicalSize> size) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->max_size = size;
  take_size(*r, r->bounds.width, r->bounds.height);
  outside_.send(channel::to_host::SizeLimits{.label = r->config.label, .min = r->config.min_size, .max = size});
  return success();
}

Status WindowBook::set_shape(std::string_view label, const LogicalRect& shape, double radius) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  outside_.send(channel::to_host::Shape{.label = r->config.label, .rect = shape, .radius = radius});
  return success();
}

// The recorded position does not change here; it follows from the Moved reports.
Status WindowBook::start_dragging(std::string_view label) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  // The move is the page host's to start, with the press its window has just seen.
  if (!host_running_ || !r->visible) return Status::failure("the window system cannot move this window");
  outside_.send(channel::to_host::Drag{.label = r->config.label});
  return success();
}

Status WindowBook::set_bounds(std::string_view label, const LogicalRect& rect) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->bounds.x = whole_pixels(rect.x);
  r->bounds.y = whole_pixels(rect.y);
  // Comes after the new position, which decides the screen whose room applies. The message below
  // then carries the fitted size rather than the one asked for.
  take_size(*r, whole_pixels(rect.width), whole_pixels(rect.height));
  r->placed = true;
  outside_.send(channel::to_host::Bounds{.label = r->config.label, .bounds = r->bounds});
  return success();
}

Status WindowBook::navigate(std::string_view label, std::string_view url) {
  // The address is checked before the window is looked up, so a refused address leaves the record
  // and its scripts untouched.
  auto target = app_url_for(url);
  if (!target) return Status::failure(fmt::format("refused to navigate to {}: not an address of the application", url));
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  r->url = *target;
  // A new document: what the last one was given is not for it.
  r->scripts.clear();
  r->script_bytes = 0;
  outside_.send(channel::to_host::Navigate{.label = r->config.label, .url = *target});
  return success();
}

Status WindowBook::eval_script(std::string_view label, std::string_view script) {
  Record* r = find_mutable(label);
  if (!r) return Status::failure(window_not_found(label));
  if (!is_app_origin(r->url)) return Status::failure("the window does not show a page of the application");
  // Kept and sent before touch(). If that call starts a host, the script reaches the new page
  // inside its Create message; sending it only afterwards would run it there a second time.
  keep_script(*r, std::string(script));
  outside_.send(channel::to_host::Script{.label = r->config.label, .source = std::string(script)});
  // A script needs its page: a host is started for it when none runs.
  outside_.touch();
  return success();
}

// --- what the windows need of a host ----------------------------------------------------------------

bool WindowBook::wanted() const {
  if (pages_at_once_) return true;
  return std::any_of(records_.begin(), records_.end(), [](const auto& r) { return r->visible; });
}

// Wider than wanted(): a window that is leaving needs no host to be started, but the running one
// is still watched until it answers.
bool WindowBook::watched() const {
  return std::any_of(records_.begin(), records_.end(), [](const auto& r) { return r->visible || r->leaving; });
}

// --- the host -----------------------------------------------------------------------------------------

void WindowBook::send_create(const Record& r) {
  WindowConfig c = r.config;
  c.url = r.url;
  c.visible = r.visible;
  c.size = {r.bounds.width, r.bounds.height};
  if (r.placed) {
    c.position = LogicalPoint{r.bounds.x, r.bounds.y};
    c.centered = false;
  }
  outside_.send(channel::to_host::Create{
      .config = std::move(c), .max_size = r.max_size, .scripts = {r.scripts.begin(), r.scripts.end()}});
}

// Ping numbers start again at zero with each host. Two passes over the records put the visible
// windows first, each group in creation order.
std::vector<std::string> WindowBook::host_started() {
  host_running_ = true;
  pings_ = 0;
  std::vector<std::string> shown;
  for (const auto& r : records_) {
    if (!r->visible) continue;
    send_create(*r);
    shown.push_back(r->config.label);
  }
  for (const auto& r : records_) {
    if (!r->visible) send_create(*r);
  }
  return shown;
}

// The number is recorded before the question goes out, so a hide that follows waits for a later
// answer than this one.
void WindowBook::ping(std::uint64_t n) {
  pings_ = n;
  outside_.send(channel::to_host::Ping{.n = static_cast<std::int64_t>(n)});
}

void WindowBook::pong(std::int64_t n) {
  bool settled = false;
  for (auto& r : records_) {
    // A negative number must be ruled out before the cast; -1 would become the largest unsigned
    // value and release every leaving window.
    if (r->leaving && n >= 0 && static_cast<std::uint64_t>(n) >= r->leaving_until_pong) {
      r->leaving = false;
      settled = true;
    }
  }
  // One review after the loop is enough, and a call back into the book cannot disturb the
  // iteration.
  if (settled) outside_.review();
}

void WindowBook::quit() {
  outside_.send(channel::to_host::Quit{});
  // Visible windows keep their scripts, so the next host can give them to the pages again.
  for (auto& r : records_) {
    if (r->visible) continue;
    r->scripts.clear();
    r->script_bytes = 0;
  }
}

bool WindowBook::host_gone() {
  // Set before the listeners are told, so a window they create in response is only recorded and
  // waits for the next host. The visible flags stay as they are, which keeps wanted() true for
  // those windows.
  host_running_ = false;
  pings_ = 0;
  return take_off_screen();
}

// Clears the on-screen marks as it collects the labels, so calling this early and then host_gone()
// does not announce the same departure twice, unless the host reported Shown in between.
bool WindowBook::take_off_screen() {
  std::vector<std::string> left;
  for (auto& r : records_) {
    if (r->visible && r->shown_by_host) left.push_back(r->config.label);
    r->shown_by_host = false;
    r->leaving = false;
  }
  // Fired from a separate list of labels, since a listener may create or destroy windows and so
  // change records_.
  for (const std::string& label : left) outside_.fire(label, WindowEvent::Kind::LeftScreen);
  return !left.empty();
}

void WindowBook::heard(const channel::to_main::Shown& shown) {
  // A report that crosses with a hide is ignored: the window is no longer meant to be visible, and
  // marking it as shown would be wrong.
  if (Record* r = find_mutable(shown.label); r && r->visible) r->shown_by_host = true;
}

void WindowBook::heard(const channel::to_main::Moved& moved) {
  Record* r = find_mutable(moved.label);
  if (!r) return;
  r->bounds.x = moved.x;
  r->bounds.y = moved.y;
  // From now on the reported position is the one a new host receives, in place of any centring.
  r->placed = true;
  outside_.fire(moved.label, WindowEvent::Kind::Moved);
}

void WindowBook::heard(const channel::to_main::Resized& resized) {
  Record* r = find_mutable(resized.label);
  if (!r) return;
  // Taken as reported, without take_size(): this is the size the window has, not one being asked
  // for.
  r->bounds.width = resized.width;
  r->bounds.height = resized.height;
  outside_.fire(resized.label, WindowEvent::Kind::Resized);
}

void WindowBook::heard(const channel::to_main::Focus& focus) {
  Record* r = find_mutable(focus.label);
  if (!r) return;
  r->focused = focus.on;
  outside_.fire(focus.label, focus.on ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
}

void WindowBook::heard(const channel::to_main::Minimized& minimized) {
  if (Record* r = find_mutable(minimized.label)) r->minimized = minimized.on;
}

void WindowBook::heard(const channel::to_main::Url& url) {
  // The page's own moves within our origin (a route it went to, a link it followed); where the
  // window is made again after a failure, and what it answers for its address.
  if (Record* r = find_mutable(url.label); r && is_app_origin(url.url)) r->url = url.url;
}

}  // namespace tovrane::shell
