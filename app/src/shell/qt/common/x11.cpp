#include "shell/qt/common/x11.h"

#include "shell/qt/common/x11_xcb.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tovrane::shell::x11 {

xcb_connection_t* connection() {
  auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x ? x->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

xcb_window_t root_of(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  return xcb_setup_roots_iterator(setup).data->root;
}

namespace {

// The screen the display name asks for ("host:0.1" is screen 1); 0 without one.
int default_screen() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return 0;
  const char* colon = std::strrchr(name, ':');
  const char* dot = colon ? std::strchr(colon, '.') : nullptr;
  if (!dot || !dot[1]) return 0;
  char* end = nullptr;
  const long n = std::strtol(dot + 1, &end, 10);
  return end && *end == '\0' && n >= 0 && n < 256 ? static_cast<int>(n) : 0;
}

xcb_atom_t compositing_selection(xcb_connection_t* c) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(default_screen());
  return atom(c, name.c_str());
}

// The root window of the display name's screen.
xcb_window_t screen_root(xcb_connection_t* c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = default_screen(); i > 0 && it.rem > 1; --i) xcb_screen_next(&it);
  return it.data->root;
}

// Told by the X server of every change of the selection's owner: a compositing manager that
// starts takes the selection, one that ends gives it up or dies with its window.
class CompositingWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  CompositingWatch(QObject* owner, xcb_atom_t selection, std::uint8_t notify_event, bool active,
                   std::function<void(bool)> changed)
      : QObject(owner), selection_(selection), notify_event_(notify_event), active_(active), changed_(std::move(changed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~CompositingWatch() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != notify_event_) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != selection_) return false;
    const bool active = notify->owner != XCB_WINDOW_NONE;
    if (active != active_) {
      active_ = active;
      // Out of the event dispatch: what follows may touch windows and pages.
      QMetaObject::invokeMethod(this, [this, active] { changed_(active); }, Qt::QueuedConnection);
    }
    return false;  // the toolkit follows the compositing manager too
  }

 private:
  xcb_atom_t selection_;
  std::uint8_t notify_event_;
  bool active_;
  std::function<void(bool)> changed_;
};

}  // namespace

bool available() { return connection() != nullptr; }

bool compositing_active() {
  xcb_connection_t* c = connection();
  if (!c) return false;
  // The compositing manager of a screen owns the selection named after it.
  const xcb_atom_t selection = compositing_selection(c);
  if (selection == XCB_ATOM_NONE) return false;
  auto cookie = xcb_get_selection_owner(c, selection);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
  if (!reply) return false;
  const bool owned = reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

void watch_compositing(QObject* owner, std::function<void(bool active)> changed) {
  xcb_connection_t* c = connection();
  if (!c || !owner) return;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return;
  // A client says which XFixes it speaks before its first request of the extension.
  auto version = xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
  std::free(xcb_xfixes_query_version_reply(c, version, nullptr));
  const xcb_atom_t selection = compositing_selection(c);
  if (selection == XCB_ATOM_NONE) return;
  xcb_xfixes_select_selection_input(c, screen_root(c), selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // The state is read once the changes are asked for, so none falls between the two; the events
  // reach the filter from the event loop, after it is in place.
  new CompositingWatch(owner, selection, static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY),
                       compositing_active(), std::move(changed));
}

void set_skip_taskbar(QWidget* window, bool skip) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  const auto win = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t hints[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE) return;

  if (window->isVisible()) {
    // EWMH: the window manager owns the state of a mapped window; ask it.
    for (xcb_atom_t hint : hints) {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = win;
      ev.type = state;
      ev.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
      ev.data.data32[1] = hint;
      ev.data.data32[2] = 0;
      ev.data.data32[3] = 1;  // from a normal application
      xcb_send_event(c, 0, root_of(c),
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&ev));
    }
  }
  // The property itself: read by the window manager when the window is mapped, and merged by
  // Qt with its own hints. Kept in step on a mapped window too, for managers that only read it.
  std::vector<xcb_atom_t> atoms;
  auto cookie = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 1024);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      auto* data = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
      atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  for (xcb_atom_t hint : hints) {
    std::erase(atoms, hint);
    if (skip) atoms.push_back(hint);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                      atoms.data());
  xcb_flush(c);
}

void sync() {
  xcb_connection_t* c = connection();
  if (!c) return;
  // A round trip: its answer comes after everything asked before it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace tovrane::shell::x11
