// Global shortcuts on X11: a passive key grab on the root window for every key code that
// carries the key, once for each state of Caps Lock and Num Lock (the grab matches the
// modifier state exactly, so without these variants a shortcut would stop working whenever one
// of the locks is on). The grabbed key events reach Qt's own connection and are taken out of
// its stream by a native event filter before Qt sees them.
//
// A grab holds key codes, so a new keyboard map (another layout; under Xwayland, every keyboard
// the compositor hands over, a virtual one included) leaves the grabs on the wrong keys: they are
// taken again for the new map. Under Xwayland a key the present map lacks is waited for rather
// than refused, since the next map may have it.
#include "logging/logging.h"
#include "shell/global_shortcuts.h"
#include "shell/qt/main/global_shortcuts_kde.h"
#include "shell/qt/common/x11_roles.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <xcb/xcb.h>

// Key symbol values only; nothing of Xlib is linked.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrane::shell {

namespace {

constexpr std::string_view kShortcutsTarget = "tovrane_lib::shortcuts";
constexpr std::uint8_t kBadAccess = 10;
// The modifiers a shortcut is made of; lock states and mouse buttons are not part of it.
constexpr std::uint16_t kShortcutModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::uint16_t x_modifiers(std::uint8_t modifiers) {
  std::uint16_t m = 0;
  if (modifiers & shortcuts::kCtrl) m |= XCB_MOD_MASK_CONTROL;
  if (modifiers & shortcuts::kShift) m |= XCB_MOD_MASK_SHIFT;
  if (modifiers & shortcuts::kAlt) m |= XCB_MOD_MASK_1;
  if (modifiers & shortcuts::kSuper) m |= XCB_MOD_MASK_4;
  return m;
}

std::optional<xcb_keysym_t> keysym_for(const shortcuts::Accelerator& accelerator) {
  if (auto ch = accelerator.character()) {
    char32_t cp = *ch;
    // Key codes carry the lower-case symbol on their first level.
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 0x20;
    if (cp < 0x100) return static_cast<xcb_keysym_t>(cp);
    return static_cast<xcb_keysym_t>(0x01000000u + cp);
  }
  static const std::map<std::string, xcb_keysym_t, std::less<>> kNamed = [] {
    std::map<std::string, xcb_keysym_t, std::less<>> m = {
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Escape", XK_Escape},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"Up", XK_Up},
        {"Down", XK_Down},
        {"Left", XK_Left},
        {"Right", XK_Right},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    for (int n = 1; n <= 24; ++n) m.emplace(fmt::format("F{}", n), static_cast<xcb_keysym_t>(XK_F1 + n - 1));
    for (int d = 0; d <= 9; ++d) m.emplace(fmt::format("Numpad{}", d), static_cast<xcb_keysym_t>(XK_KP_0 + d));
    return m;
  }();
  auto it = kNamed.find(accelerator.key);
  if (it == kNamed.end()) return std::nullopt;
  return it->second;
}

// Every key code whose mapping holds the symbol on any level.
std::vector<xcb_keycode_t> keycodes_for(xcb_connection_t* c, xcb_keysym_t symbol) {
  std::vector<xcb_keycode_t> codes;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_keycode_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto cookie = xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count));
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(c, cookie, nullptr);
  if (!reply) return codes;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
  const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
  const int per_code = reply->keysyms_per_keycode;
  for (int i = 0; per_code > 0 && i < length; ++i) {
    if (symbols[i] != symbol) continue;
    const auto code = static_cast<xcb_keycode_t>(first + i / per_code);
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  std::free(reply);
  return codes;
}

// The modifier bit that Num Lock sets on this keyboard, or 0 when it has none.
std::uint16_t num_lock_mask(xcb_connection_t* c) {
  const std::vector<xcb_keycode_t> num_lock = keycodes_for(c, XK_Num_Lock);
  if (num_lock.empty()) return 0;
  xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!reply) return 0;
  std::uint16_t mask = 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
  const int per_modifier = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int j = 0; j < per_modifier; ++j) {
      const xcb_keycode_t code = codes[modifier * per_modifier + j];
      if (code != 0 && std::find(num_lock.begin(), num_lock.end(), code) != num_lock.end()) {
        mask = static_cast<std::uint16_t>(1u << modifier);
        break;
      }
    }
  }
  std::free(reply);
  return mask;
}

// The first event number of the keyboard extension, which announces new keyboard maps; 0
// without it.
std::uint8_t xkb_first_event(xcb_connection_t* c) {
  static constexpr char kName[] = "XKEYBOARD";
  auto cookie = xcb_query_extension(c, sizeof(kName) - 1, kName);
  xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, cookie, nullptr);
  if (!reply) return 0;
  const std::uint8_t first = reply->present ? reply->first_event : 0;
  std::free(reply);
  return first;
}

class X11GlobalShortcuts final : public GlobalShortcutService, public QAbstractNativeEventFilter {
 public:
  X11GlobalShortcuts(xcb_connection_t* c, bool wayland) : c_(c), wayland_(wayland) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xkb_event_ = xkb_first_event(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11GlobalShortcuts() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  Status register_shortcut(const shortcuts::Accelerator& accelerator, Handler handler) override {
    const auto symbol = keysym_for(accelerator);
    if (!symbol) return Status::failure(fmt::format("no key symbol for \"{}\"", accelerator.key));
    const std::vector<xcb_keycode_t> codes = keycodes_for(c_, *symbol);
    if (codes.empty() && !wayland_) {
      return Status::failure(fmt::format("the keyboard has no key for \"{}\"", accelerator.key));
    }
    const std::uint16_t modifiers = x_modifiers(accelerator.modifiers);

    std::lock_guard lock(mutex_);
    for (const Registration& r : registrations_) {
      if (r.modifiers != modifiers) continue;
      if (r.symbol == *symbol) return Status::failure(fmt::format("{} is already registered", accelerator.text()));
      for (xcb_keycode_t code : codes) {
        if (std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end()) {
          return Status::failure(fmt::format("{} is already registered", accelerator.text()));
        }
      }
    }

    Registration registration{modifiers, *symbol, accelerator.text(), codes, std::move(handler), {}};
    if (codes.empty()) {
      log::debug(kShortcutsTarget, "The keyboard map has no key for a shortcut yet; it is taken when a map has one",
                 {{"shortcut", registration.text}});
    }
    if (Status grabbed = grab(registration); !grabbed) return grabbed;
    registrations_.push_back(std::move(registration));
    return success();
  }

  Reach reach() const override { return wayland_ ? Reach::X11WindowsOnly : Reach::Everywhere; }

  Status unregister_all() override {
    std::lock_guard lock(mutex_);
    for (const Registration& r : registrations_) ungrab(r.grabs);
    xcb_flush(c_);
    registrations_.clear();
    keys_.clear();
    return success();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7F;
    if (keymap_changed(event, kind)) {
      take_again_soon();
      return false;  // Qt reads the new map too
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->event != root_) return false;
    return on_key(kind == XCB_KEY_PRESS, key->detail, key->state, key->time);
  }

 private:
  struct Registration {
    std::uint16_t modifiers;
    xcb_keysym_t symbol;
    std::string text;
    std::vector<xcb_keycode_t> codes;  // the keys that carry the symbol in the present map
    Handler handler;
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs;
  };

  // Grabs every key code of the registration in each lock state; on an error none of them stays.
  Status grab(Registration& registration) {
    std::vector<std::uint16_t> lock_variants = {0, XCB_MOD_MASK_LOCK};
    num_lock_ = num_lock_mask(c_);
    if (const std::uint16_t num = num_lock_; num != 0 && (num & kShortcutModifiers) == 0) {
      lock_variants.push_back(num);
      lock_variants.push_back(static_cast<std::uint16_t>(num | XCB_MOD_MASK_LOCK));
    }
    for (xcb_keycode_t code : registration.codes) {
      for (std::uint16_t variant : lock_variants) {
        const auto grab_modifiers = static_cast<std::uint16_t>(registration.modifiers | variant);
        xcb_void_cookie_t cookie = xcb_grab_key_checked(c_, 1, root_, grab_modifiers, code, XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
          const std::uint8_t code_of_error = error->error_code;
          std::free(error);
          ungrab(registration.grabs);
          registration.grabs.clear();
          xcb_flush(c_);
          if (code_of_error == kBadAccess) {
            return Status::failure(fmt::format("{} is already taken by another application", registration.text));
          }
          return Status::failure(fmt::format("the X server refused to grab {} (error {})", registration.text,
                                             static_cast<int>(code_of_error)));
        }
        registration.grabs.emplace_back(code, grab_modifiers);
      }
    }
    xcb_flush(c_);
    return success();
  }

  bool keymap_changed(const xcb_generic_event_t* event, std::uint8_t kind) const {
    if (kind == XCB_MAPPING_NOTIFY) {
      return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER;
    }
    if (xkb_event_ == 0 || kind != xkb_event_) return false;
    // The keyboard extension's events share one number and tell their kind in the next byte:
    // 0 a new keyboard, 1 a new map.
    const std::uint8_t xkb_kind = reinterpret_cast<const std::uint8_t*>(event)[1];
    return xkb_kind == 0 || xkb_kind == 1;
  }

  // A new map comes as several events at once: the grabs are taken again once, after them.
  void take_again_soon() {
    if (retake_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { take_again(); }, Qt::QueuedConnection);
  }

  void take_again() {
    retake_posted_ = false;
    std::lock_guard lock(mutex_);
    if (registrations_.empty()) return;
    // The server also announces a new keyboard whenever keys come from another device (a second
    // keyboard, or synthetic input) with the same map. Letting go of the grabs then would drop a
    // shortcut pressed in the gap, so they are kept while every key code stays where it was.
    std::vector<std::vector<xcb_keycode_t>> codes;
    bool same = num_lock_mask(c_) == num_lock_;
    for (const Registration& r : registrations_) {
      codes.push_back(keycodes_for(c_, r.symbol));
      same = same && codes.back() == r.codes && r.grabs.size() >= r.codes.size();
    }
    if (same) return;
    for (Registration& r : registrations_) {
      ungrab(r.grabs);
      r.grabs.clear();
    }
    xcb_flush(c_);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < registrations_.size(); ++i) {
      Registration& r = registrations_[i];
      r.codes = std::move(codes[i]);
      if (r.codes.empty()) continue;
      if (Status grabbed = grab(r); !grabbed) {
        log::warn(kShortcutsTarget, "Failed to take a shortcut again for the new keyboard map",
                  {{"shortcut", r.text}, {"error", grabbed.error()}});
        continue;
      }
      ++taken;
    }
    keys_.clear();
    log::info(kShortcutsTarget, "Shortcuts taken again for a new keyboard map",
              {{"taken", taken}, {"registered", registrations_.size()}});
  }
  // Whether a grabbed key is held, and when it was last released: a key held down repeats
  // either as further presses alone (detectable auto-repeat) or as release/press pairs that
  // carry the same time stamp.
  struct KeyState {
    bool down = false;
    std::optional<xcb_timestamp_t> released_at;
  };

  void ungrab(const std::vector<std::pair<xcb_keycode_t, std::uint16_t>>& grabs) {
    for (const auto& [code, modifiers] : grabs) xcb_ungrab_key(c_, code, root_, modifiers);
  }

  bool grabbed(xcb_keycode_t code) const {
    return std::any_of(registrations_.begin(), registrations_.end(), [code](const Registration& r) {
      return std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end();
    });
  }

  bool on_key(bool press, xcb_keycode_t code, std::uint16_t state, xcb_timestamp_t time) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (!grabbed(code)) return false;
      KeyState& key = keys_[code];
      if (!press) {
        key.down = false;
        key.released_at = time;
        return true;
      }
      const bool repeat = key.down || (key.released_at && *key.released_at == time);
      key.down = true;
      if (repeat) return true;
      const std::uint16_t modifiers = state & kShortcutModifiers;
      for (const Registration& r : registrations_) {
        if (r.modifiers == modifiers && std::find(r.codes.begin(), r.codes.end(), code) != r.codes.end()) {
          handler = r.handler;
          break;
        }
      }
      if (!handler) return false;
    }
    // Run after the event filter has returned, on the main thread's event loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler = std::move(handler)] {
          try {
            handler();
          } catch (const std::exception& e) {
            log::error(kShortcutsTarget, "Global shortcut handler failed", {{"error", e.what()}});
          }
        },
        Qt::QueuedConnection);
    return true;
  }

  xcb_connection_t* c_;
  const bool wayland_;
  xcb_window_t root_ = 0;
  std::uint8_t xkb_event_ = 0;
  // The Num Lock modifier the grabs were made for.
  std::uint16_t num_lock_ = 0;
  std::atomic<bool> retake_posted_{false};
  std::mutex mutex_;
  std::vector<Registration> registrations_;
  std::map<xcb_keycode_t, KeyState> keys_;
};

class UnavailableGlobalShortcuts final : public GlobalShortcutService {
 public:
  Status register_shortcut(const shortcuts::Accelerator&, Handler) override {
    return Status::failure("global shortcuts need an X11 display");
  }
  Status unregister_all() override { return success(); }
  Reach reach() const override { return Reach::Nowhere; }
};

}  // namespace

std::shared_ptr<GlobalShortcutService> make_global_shortcut_service() {
  auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x || !x->connection()) return std::make_shared<UnavailableGlobalShortcuts>();
  if (!x11::wayland_session()) return std::make_shared<X11GlobalShortcuts>(x->connection(), false);
  // Under Wayland the compositor hands keys to Xwayland only while an X11 window has the
  // keyboard: its own service reaches every window.
  if (auto service = make_session_shortcut_service()) return service;
  log::info(kShortcutsTarget,
            "This Wayland session offers no global-shortcut service: shortcuts work only while an X11 window has "
            "the keyboard");
  return std::make_shared<X11GlobalShortcuts>(x->connection(), true);
}

}  // namespace tovrane::shell
