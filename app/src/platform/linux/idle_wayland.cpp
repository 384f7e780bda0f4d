/*
 * Turns a compositor's idle and resume events into an idle time that can be read at any moment.
 * The factory connects, then start() binds a seat and an idle protocol, asks for a notification
 * and launches a thread. From then on that thread alone reads the connection, and its listeners
 * record each event in notifications_ under mu_. idle_duration() takes the same mutex and works
 * from that record, or fails with the text in lost_ once the connection has broken. The destructor
 * ends the thread before it touches a Wayland object.
 */
#include "platform/linux/idle_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/idle_notifications.h"
#include "platform/linux/idle_linux.h"

namespace tovrane::platform {

namespace {

// The compositor says "idle" after this long without input; the idle time counts on from there.
// Short, so that a user who comes back between two polls of the monitor is seen at once.
constexpr std::chrono::milliseconds kNotifyAfter{1000};

struct WaylandGlobals {
  // Only the globals listed at the start count; one that comes later is left alone.
  bool listing = true;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
};

// Runs inside a dispatch, with `data` being the struct given to wl_registry_add_listener. Binding
// at version 1 suits whatever version the compositor announces.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* g = static_cast<WaylandGlobals*>(data);
  // Later announcements can arrive on the event thread, so this return keeps the struct unchanged
  // once that thread runs.
  if (!g->listing) return;
  const std::string_view i(interface);
  // The first seat: the compositors this serves have one.
  if (i == wl_seat_interface.name && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (i == ext_idle_notifier_v1_interface.name && !g->ext_notifier) {
    g->ext_notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (i == org_kde_kwin_idle_interface.name && !g->kde_idle) {
    g->kde_idle = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

// libwayland needs a function in this slot, even one that does nothing.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

class WaylandIdleTimeSource final : public IdleTimeSource {
 public:
  // notifications_ gets the same wait that start() asks of the compositor, so the two must change
  // together.
  explicit WaylandIdleTimeSource(wl_display* display) : display_(display), notifications_(kNotifyAfter) {}

  // Also runs after a start() that failed half-way, hence the test before each step: the thread
  // may not exist, the pipe may still be -1 and the pointers null.
  ~WaylandIdleTimeSource() override {
    if (thread_.joinable()) {
      // run() polls without a timeout, so without this byte the join could wait for ever.
      const char byte = 0;
      [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
    // Objects go before the globals they were made from, and the connection goes last because all
    // of them belong to it.
    if (ext_notification_) ext_idle_notification_v1_destroy(ext_notification_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (globals_.ext_notifier) ext_idle_notifier_v1_destroy(globals_.ext_notifier);
    if (globals_.kde_idle) org_kde_kwin_idle_destroy(globals_.kde_idle);
    if (globals_.seat) wl_seat_destroy(globals_.seat);
    if (registry_) wl_registry_destroy(registry_);
    // Requests queued by the calls above sit in a client-side buffer until they are flushed.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
  WaylandIdleTimeSource(const WaylandIdleTimeSource&) = delete;
  WaylandIdleTimeSource& operator=(const WaylandIdleTimeSource&) = delete;

  // Finds the seat and the idle protocol, asks for the notifications and starts the thread that
  // hears them; false with `error` set when the compositor offers no way or refuses.
  bool start(std::string& error) {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, &globals_);
    // Globals arrive as events. The roundtrip returns after the compositor has answered, so
    // on_global has by then seen the whole starting list.
    if (wl_display_roundtrip(display_) < 0) {
      error = "The Wayland compositor did not list its globals";
      return false;
    }
    globals_.listing = false;
    if (!globals_.seat) {
      error = "The Wayland compositor offers no seat";
      return false;
    }
    IdleOffer offer{true, {}};
    if (globals_.ext_notifier) offer.available.insert(IdleSource::ExtIdleNotifier);
    if (globals_.kde_idle) offer.available.insert(IdleSource::KdeKwinIdle);
    // Both protocols may be in the set. Only the chosen one gets a notification object; the other
    // stays bound until the destructor.
    const std::optional<IdleSource> chosen = choose_idle_source(offer);
    if (!chosen) {
      error = "The Wayland compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle";
      return false;
    }
    use_ext_ = *chosen == IdleSource::ExtIdleNotifier;
    // Made before the thread, which polls the read end from its first turn.
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
      error = std::string("pipe2 failed: ") + std::strerror(errno);
      return false;
    }
    if (use_ext_) {
      ext_notification_ = ext_idle_notifier_v1_get_idle_notification(
          globals_.ext_notifier, static_cast<uint32_t>(kNotifyAfter.count()), globals_.seat);
      // Added before the next dispatch, so no event can arrive without a listener.
      ext_idle_notification_v1_add_listener(ext_notification_, &kExtListener, this);
    } else {
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(globals_.kde_idle, globals_.seat,
                                                        static_cast<uint32_t>(kNotifyAfter.count()));
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeListener, this);
    }
    // Sends the request and waits until it has been handled, so a refusal fails start() here
    // instead of surfacing later in the thread. An idle event that comes during this wait already
    // calls idled(), on the starting thread.
    if (wl_display_roundtrip(display_) < 0) {
      error = std::string("The compositor refused the idle notification: ") + std::strerror(wl_display_get_error(display_));
      return false;
    }
    // The last step, since run() uses the members set above. It captures `this`, so the object
    // must stay where it is until the destructor has joined.
    thread_ = std::thread([this] { run(); });
    return true;
  }

  IdleReading idle_duration() override {
    std::lock_guard lock(mu_);
    // lost_ is never cleared, so after one loss each later call fails too.
    if (!lost_.empty()) return IdleReading::failure(lost_);
    // The clock is read with the lock held, so the time is not older than the event it is compared
    // with.
    return IdleReading::of(notifications_.idle_at(IdleNotifications::Clock::now()));
  }

  std::string_view name() const override {
    return use_ext_ ? ext_idle_notifier_v1_interface.name : org_kde_kwin_idle_interface.name;
  }

 private:
  void idled() {
    std::lock_guard lock(mu_);
    notifications_.idled(IdleNotifications::Clock::now());
  }
  void resumed() {
    std::lock_guard lock(mu_);
    notifications_.resumed();
  }
  // The prefix keeps lost_ non-empty whatever `text` holds, and idle_duration() relies on that.
  void lose(std::string text) {
    std::lock_guard lock(mu_);
    lost_ = "Wayland connection lost: " + std::move(text);
  }

  // The events are read as they come, so each is timed when it happens, not at the next poll.
  void run() {
    const int fd = wl_display_get_fd(display_);
    for (;;) {
      // prepare_read refuses while events are still queued, so those are dispatched first. Once it
      // succeeds, each way out must either read the events or cancel the read.
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return lose(std::strerror(wl_display_get_error(display_)));
      }
      wl_display_flush(display_);
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        wl_display_cancel_read(display_);
        if (errno == EINTR) continue;
        return lose(std::string("poll failed: ") + std::strerror(errno));
      }
      // Tested before the display, so a steady flow of events cannot delay the stop.
      if (fds[1].revents != 0) {
        wl_display_cancel_read(display_);
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        // This only moves data from the socket into the queue; the listeners run in the dispatch
        // below.
        if (wl_display_read_events(display_) < 0) return lose(std::strerror(errno));
      } else {
        wl_display_cancel_read(display_);
        // Reached only with nothing to read: if POLLIN and POLLHUP come together, the branch above
        // takes the remaining data first.
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return lose("the compositor closed the connection");
      }
      if (wl_display_dispatch_pending(display_) < 0) return lose(std::strerror(wl_display_get_error(display_)));
    }
  }

  static void on_ext_idled(void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleTimeSource*>(data)->idled(); }
  static void on_ext_resumed(void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleTimeSource*>(data)->resumed(); }
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleTimeSource*>(data)->idled(); }
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleTimeSource*>(data)->resumed(); }
  // libwayland keeps the pointer it is given, so the tables need static storage. Their entries
  // follow the order of the protocol's events.
  static constexpr ext_idle_notification_v1_listener kExtListener{on_ext_idled, on_ext_resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener{on_kde_idle, on_kde_resumed};

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  WaylandGlobals globals_;
  ext_idle_notification_v1* ext_notification_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  bool use_ext_ = false;  // ext_idle_notifier_v1, else org_kde_kwin_idle
  // The read end, then the write end; -1 means not opened.
  int stop_[2] = {-1, -1};
  std::thread thread_;

  // Guards notifications_ and lost_, which the event thread writes and callers of idle_duration()
  // read.
  std::mutex mu_;
  IdleNotifications notifications_;
  std::string lost_;
};

}  // namespace

std::unique_ptr<IdleTimeSource> make_wayland_idle_time_source(std::string& error, const char* display_name) {
  wl_display* display = wl_display_connect(display_name);
  if (!display) {
    error = std::string("Cannot connect to the Wayland compositor: ") + std::strerror(errno);
    return nullptr;
  }
  // From here the source owns the connection and whatever it binds.
  auto source = std::make_unique<WaylandIdleTimeSource>(display);
  // Dropping the source here runs its destructor, which also closes the connection.
  if (!source->start(error)) return nullptr;
  return source;
}

}  // namespace tovrane::platform
