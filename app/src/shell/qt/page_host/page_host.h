#pragma once
// The page host: the process that runs the web engine and every web window, on the main
// process's behalf and at its word. It draws the pages and relays between them and the main
// process over the channel; the main process keeps each window's record and decides everything.
//
// What it relays, and how it keeps the pages apart:
// - A page's call goes to the main process with the label of the window whose view received it
//   (never a label the page names) and the number of the document that made it; the answer
//   comes back for that window and document and reaches no other page, nor a later document of
//   the same window.
// - Events reach the pages of our own origin that listen to them, once the main process has
//   allowed the listening. Of the timer's states that arrive together (the loop was busy), the
//   pages get only the newest, in its place among the other messages.
// - A renderer that ends abnormally is said to the main process and ends the host: the main
//   process starts a new one and makes its windows again.
// - It answers the main process's questions ("ping") from its event loop and says when it has put
//   a window on screen ("shown"): a host that stops answering while a window should be on screen
//   is ended by the main process, its windows with it.
#include "logging/logging.h"
#include "shell/bridge_script.h"
#include "page_host/channel/page_messages.h"
#include "shell/host.h"
#include "shell/qt/common/channel_endpoint.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace tovrane::shell {

class WebWindow;

// The process settings the web engine needs, before the QApplication exists: X11, the sandbox off
// only as root (it cannot run there), the engine's flags for a small local app, and our scheme
// registered as secure.
void prepare_page_host_process();

class PageHost final : public QObject {
  Q_OBJECT

 public:
  // Serves the main process on `fd`, a connected stream socket owned from here on. `closed` is
  // called once, from the event loop, when the channel ends, breaks or is told to end; the role
  // then ends the process with `exit_code`.
  PageHost(int fd, std::function<void(const std::string& why, int exit_code)> closed);
  ~PageHost() override;

  // Says the host is ready (once the application exists): the main process starts sending work.
  void announce_ready(double module_load_ms);

  // --- used by the windows and the bridge -------------------------------------------------------
  void window_close_requested(WebWindow* window, bool* accept);
  void window_event(WebWindow* window, WindowEvent::Kind kind);
  void window_minimized(WebWindow* window, bool minimized);
  void page_call(WebWindow* window, const QString& id, const QString& name, const QString& args_json, bool bytes);
  void page_load_finished(WebWindow* window, bool ok);
  void page_url_changed(WebWindow* window, const QUrl& url);
  void renderer_ended(WebWindow* window, const char* status, int exit_code);
  // The one profile of every page, made (and the web engine started) at the first page.
  QWebEngineProfile* profile();
  bool pages_at_once() const { return pages_at_once_; }
  std::chrono::milliseconds hidden_page_release_wait() const { return hidden_page_release_wait_; }

  // A log event for the main process's log.
  void send_log(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields,
                bool plain = false);
  // The windows, for tests that look inside the host.
  WebWindow* find(std::string_view label) const;

 private:
  // An event as the main process sent it; `to` names the one window it is for, if any.
  struct HeldEvent {
    std::string name;
    std::optional<std::string> to;
    std::string payload;
  };
  void handle(const nlohmann::json& message);
  void deliver_event(const HeldEvent& event);
  void hold_event(HeldEvent event);
  void deliver_held_events();
  void create(const channel::to_host::Create& message);
  void destroy_window(WebWindow* window);
  void end(const std::string& why, int exit_code);
  void send(const channel::ToMain& message);

  std::unique_ptr<ChannelEndpoint> channel_;
  std::function<void(const std::string&, int)> closed_;
  bool ended_ = false;
  QWebEngineProfile* profile_ = nullptr;
  bool pages_at_once_ = false;
  double time_scale_ = 1.0;
  PageDiagnostics diagnostics_;
  std::chrono::milliseconds hidden_page_release_wait_{10'000};
  std::vector<WebWindow*> windows_;  // creation order
  std::vector<HeldEvent> held_events_;  // state events read and not yet given to the pages
};

}  // namespace tovrane::shell
