#include "shell/qt/page_host.h"

#include "shell/asset_paths.h"
#include "shell/bridge_script.h"
#include "shell/channel/page_messages.h"
#include "shell/qt/asset_scheme.h"
#include "shell/qt/web_window.h"
#include "shell/qt/x11.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <QWindow>

#include <cstdlib>
#include <set>
#include <string_view>
#include <unistd.h>

namespace tovrane::shell {

namespace {
constexpr std::string_view kHostTarget = "tovrane_lib::shell";
using Json = nlohmann::json;

// Events that each carry the whole of what they describe (the timer's state, the pre-break
// countdown): a newer one makes any older one useless.
bool is_state_snapshot_event(std::string_view name) { return name == "timer-update" || name == "pre-break-warning"; }

bool is_our_page(const WebWindow& w) {
  const QUrl url = w.page_url();
  return url.scheme() == QString::fromUtf8(kScheme.data(), static_cast<qsizetype>(kScheme.size())) &&
         url.host() == QString::fromUtf8(kHost.data(), static_cast<qsizetype>(kHost.size())) && url.port() == -1 &&
         url.userInfo().isEmpty();
}

// A size limit as a message carries it: [width, height], or null for none.
std::optional<QSize> size_limit(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) {
    return std::nullopt;
  }
  return QSize(qRound((*it)[0].get<double>()), qRound((*it)[1].get<double>()));
}

Json fields_json(const log::Fields& fields) {
  Json out = Json::array();
  for (const auto& [key, value] : fields) out.push_back(Json::array({key, Json::parse(value.dump())}));
  return out;
}
}  // namespace

void prepare_page_host_process() {
  setenv("QT_QPA_PLATFORM", "xcb", /*overwrite=*/0);
  if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // Sized for a small local app that runs all day. A flag the environment already names is
  // left as the environment has it.
  std::string flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
  auto add_flag = [&flags](std::string_view name, std::string_view flag) {
    if (flags.find(name) != std::string::npos) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  // Every view shows the same site: one renderer process serves them all.
  add_flag("--process-per-site", "--process-per-site");
  add_flag("--renderer-process-limit", "--renderer-process-limit=1");
  // Pages that draw text, simple shapes and a few pictures: the engine's software drawing
  // serves them, and spares its GPU thread and GL contexts in this process.
  add_flag("--disable-gpu", "--disable-gpu");
  // A small script heap: the pages hold little data; the young generation stays small.
  add_flag("--js-flags", "--js-flags=--max-semi-space-size=1");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // The engine hands over frames it drew in software; the toolkit's own software renderer puts
  // them on screen as they are. Its OpenGL renderer would upload and draw every frame, and
  // without a GPU that OpenGL is itself a software rasteriser with a thread per core.
  setenv("QT_QUICK_BACKEND", "software", /*overwrite=*/0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QWebEngineUrlScheme scheme(QByteArray(kScheme.data(), static_cast<qsizetype>(kScheme.size())));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so the pages get secure-context APIs; CORS-enabled, so their module scripts load.
  // Not a local scheme: a local one would have to be allowed local access for the pages to load
  // their own scripts, and that would open file addresses to them as well.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

PageHost::PageHost(int fd, std::function<void(const std::string&, int)> closed) : closed_(std::move(closed)) {
  channel_ = std::make_unique<ChannelEndpoint>(
      fd, [this](const Json& m) { handle(m); }, [this](const std::string& why) { end(why, 0); });
}

PageHost::~PageHost() {
  channel_.reset();
  // Pages go before their profile.
  for (WebWindow* w : windows_) delete w;
  windows_.clear();
  delete profile_;
  profile_ = nullptr;
}

void PageHost::end(const std::string& why, int exit_code) {
  if (ended_) return;
  ended_ = true;
  if (channel_) {
    channel_->flush_blocking(1000);
    channel_->close();
  }
  QTimer::singleShot(0, this, [this, why, exit_code] {
    if (closed_) closed_(why, exit_code);
  });
}

void PageHost::send(const Json& message) {
  if (!channel_ || !channel_->open()) return;
  if (!channel_->send(message)) {
    // Too large to go: the one thing that can be that large is a page's arguments, and the page
    // learns nothing from a call that never arrives. Said in the log instead.
    const std::string type = channel::string_member(message, "t").value_or("");
    if (type != "log") send_log(log::Level::Warn, kHostTarget, "A message was too large for the channel", {{"type", type}});
  }
}

void PageHost::announce_ready(double module_load_ms) {
  // Card windows made before a compositing manager started (or while one ran) follow it.
  x11::watch_compositing(this, [this](bool active) {
    log::debug(kHostTarget, active ? "Compositing manager started" : "Compositing manager ended");
    for (WebWindow* w : windows_) w->follow_compositing(active);
  });
  send(Json{{"t", "ready"}, {"pid", static_cast<std::int64_t>(::getpid())}, {"module_load_ms", module_load_ms}});
}

void PageHost::send_log(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields,
                        bool plain) {
  send(Json{{"t", "log"},
            {"level", static_cast<int>(level)},
            {"target", std::string(target)},
            {"message", std::string(message)},
            {"fields", fields_json(fields)},
            {"plain", plain}});
}

WebWindow* PageHost::find(std::string_view label) const {
  for (WebWindow* w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

QWebEngineProfile* PageHost::profile() {
  if (profile_) return profile_;
  // Made with the first page: the web engine and its helper processes start here, not before.
  // One profile for every window, kept in memory: the pages keep nothing in browser storage.
  profile_ = new QWebEngineProfile(this);
  // The pages come from our own scheme and are never fetched twice over the network.
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  profile_->installUrlSchemeHandler(QByteArray(kScheme.data(), static_cast<qsizetype>(kScheme.size())),
                                    new AssetSchemeHandler(profile_));
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // A script's window.open without a user gesture is refused inside the engine, before it
  // makes a web contents for the popup: making and dropping one costs the UI thread a fifth
  // of a second, so a page opening hundreds held every bridge answer for a minute.
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (library.open(QIODevice::ReadOnly)) {
    QWebEngineScript script;
    script.setName(QStringLiteral("tovrane-bridge"));
    script.setSourceCode(
        QString::fromStdString(bridge_script(library.readAll().toStdString(), time_scale_, diagnostics_)));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    profile_->scripts()->insert(script);
  } else {
    log::error(kHostTarget, "The web channel library is missing; pages cannot reach the back end");
  }
  log::debug(kHostTarget, "Web engine started");
  return profile_;
}

// --- from the main process ----------------------------------------------------------------------

void PageHost::handle(const Json& m) {
  const std::string type = channel::string_member(m, "t").value_or("");
  // Whatever else comes reaches the pages after the states that came before it.
  const bool snapshot = type == "event" && is_state_snapshot_event(channel::string_member(m, "event").value_or(""));
  if (!snapshot) deliver_held_events();
  if (type == "hello") {
    pages_at_once_ = channel::bool_member(m, "pages_at_once").value_or(false);
    if (auto scale = channel::number_member(m, "time_scale"); scale && *scale > 0) time_scale_ = *scale;
    if (auto wait = channel::int_member(m, "hidden_page_release_wait_ms"); wait && *wait >= 0) {
      hidden_page_release_wait_ = std::chrono::milliseconds(*wait);
    }
    if (auto it = m.find("diagnostics"); it != m.end() && it->is_object()) {
      diagnostics_.crash_report_dsn = channel::string_member(*it, "crash_report_dsn").value_or("");
      diagnostics_.analytics_key = channel::string_member(*it, "analytics_key").value_or("");
      diagnostics_.analytics_host = channel::string_member(*it, "analytics_host").value_or("");
    }
    return;
  }
  if (type == "quit") {
    end("asked to end", 0);
    return;
  }
  if (type == "ping") {
    // Answered from the event loop: an answer says the loop still turns and the windows with it.
    send(Json{{"t", "pong"}, {"n", channel::int_member(m, "n").value_or(0)}});
    return;
  }
  if (type == "create") {
    create(m);
    return;
  }
  if (type == "event") {
    auto event = channel::string_member(m, "event");
    auto payload = channel::string_member(m, "payload");
    if (!event || !payload) {
      end("an event message without its event", 2);
      return;
    }
    HeldEvent e{*event, channel::string_member(m, "to"), *payload};
    if (is_state_snapshot_event(e.name)) {
      hold_event(std::move(e));
      return;
    }
    deliver_event(e);
    return;
  }
  if (!handle_window_message(type, m)) {
    end("a message the page host does not know: " + type.substr(0, 40), 2);
  }
}

void PageHost::deliver_event(const HeldEvent& e) {
  const QString name = QString::fromStdString(e.name);
  const QString body = QString::fromStdString(e.payload);
  for (WebWindow* w : windows_) {
    if (e.to && w->label() != *e.to) continue;
    if (is_our_page(*w) && w->listened().count(e.name) > 0) emit w->bridge()->event(name, body);
  }
}

void PageHost::hold_event(HeldEvent e) {
  // Of several states of the same thing waiting here (the loop was busy: starting, making a
  // page), only the newest is worth drawing: each older one would flash a second already past.
  for (HeldEvent& held : held_events_) {
    if (held.name == e.name && held.to == e.to) {
      held.payload = std::move(e.payload);
      return;
    }
  }
  held_events_.push_back(std::move(e));
  // Delivered once the loop has read everything that came with it.
  if (held_events_.size() == 1) QTimer::singleShot(0, this, [this] { deliver_held_events(); });
}

void PageHost::deliver_held_events() {
  std::vector<HeldEvent> held;
  held.swap(held_events_);
  for (const HeldEvent& e : held) deliver_event(e);
}

void PageHost::create(const Json& m) {
  auto config = channel::window_config_from(m);
  auto url = config ? app_url_for(config->url) : std::nullopt;
  if (!config || !url) {
    end("a window the page host cannot make", 2);
    return;
  }
  if (find(config->label)) {
    log::warn(kHostTarget, "A window was made twice", {{"label", config->label}});
    return;
  }
  auto* w = new WebWindow(this, *config);
  windows_.push_back(w);
  if (auto max = size_limit(m, "max_size")) w->set_size_limits(w->min_limit(), max);
  w->load_page(QUrl(QString::fromStdString(*url)));
  if (config->visible) {
    w->show_window(config->focus);
    send(Json{{"t", "shown"}, {"label", config->label}});
  }
  // Work the window was given before this host made it (a window made again after a failure).
  if (auto it = m.find("scripts"); it != m.end() && it->is_array()) {
    for (const Json& s : *it) {
      if (s.is_string()) w->run_script(QString::fromStdString(s.get<std::string>()));
    }
  }
  log::debug(kHostTarget, "Page host made the window", {{"label", config->label}, {"visible", config->visible}});
}

bool PageHost::handle_window_message(const std::string& type, const Json& m) {
  static const std::set<std::string, std::less<>> kTypes = {
      "show", "hide", "destroy", "focus", "unminimize", "always_on_top", "skip_taskbar", "decorations", "title",
      "drag", "bounds", "navigate", "script", "listen", "answer", "size_limits", "shape"};
  if (kTypes.find(type) == kTypes.end()) return false;
  auto label = channel::string_member(m, "label");
  if (!label) return false;
  WebWindow* w = find(*label);
  // A window gone in the meantime (destroyed after the message left) takes nothing.
  if (!w) return true;
  if (type == "show") {
    w->show_window(channel::bool_member(m, "activate").value_or(true));
    send(Json{{"t", "shown"}, {"label", *label}});
  } else if (type == "hide") {
    w->hide_window();
  } else if (type == "destroy") {
    destroy_window(w);
  } else if (type == "focus") {
    w->raise();
    w->activateWindow();
  } else if (type == "unminimize") {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  } else if (type == "always_on_top") {
    w->set_flag(Qt::WindowStaysOnTopHint, channel::bool_member(m, "on").value_or(true));
  } else if (type == "skip_taskbar") {
    w->set_skip_taskbar(channel::bool_member(m, "on").value_or(true));
  } else if (type == "decorations") {
    w->set_flag(Qt::FramelessWindowHint, !channel::bool_member(m, "on").value_or(true));
  } else if (type == "title") {
    w->setWindowTitle(QString::fromStdString(channel::string_member(m, "title").value_or("")));
  } else if (type == "drag") {
    QWindow* handle = w->windowHandle();
    if (w->move_with_pointer()) {
      // Moved by the window itself.
    } else if (!handle || !handle->startSystemMove()) {
      log::debug(kHostTarget, "The window system cannot move this window", {{"label", *label}});
    }
  } else if (type == "bounds") {
    auto x = channel::number_member(m, "x"), y = channel::number_member(m, "y");
    auto width = channel::number_member(m, "width"), height = channel::number_member(m, "height");
    if (!x || !y || !width || !height) return false;
    w->take_size(QSize(qRound(*width), qRound(*height)));
    w->put_at(QPoint(qRound(*x), qRound(*y)));
  } else if (type == "size_limits") {
    w->set_size_limits(size_limit(m, "min"), size_limit(m, "max"));
  } else if (type == "shape") {
    auto x = channel::number_member(m, "x"), y = channel::number_member(m, "y");
    auto width = channel::number_member(m, "width"), height = channel::number_member(m, "height");
    auto radius = channel::number_member(m, "radius");
    if (!x || !y || !width || !height || !radius) return false;
    w->set_page_shape(QRectF(*x, *y, *width, *height), *radius);
  } else if (type == "navigate") {
    auto url = channel::string_member(m, "url");
    auto target = url ? app_url_for(*url) : std::nullopt;
    if (!target) return false;
    w->load_page(QUrl(QString::fromStdString(*target)));
  } else if (type == "script") {
    auto source = channel::string_member(m, "source");
    if (!source) return false;
    if (is_our_page(*w)) w->run_script(QString::fromStdString(*source));
  } else if (type == "listen" || type == "answer") {
    auto doc = channel::int_member(m, "doc");
    if (!doc) return false;
    // For the document that made the call only: a later document of the window is another page.
    if (static_cast<std::int64_t>(w->document()) != *doc) return true;
    if (type == "listen") {
      auto event = channel::string_member(m, "event");
      if (!event) return false;
      auto& set = w->listened();
      if (channel::bool_member(m, "on").value_or(true)) {
        set.insert(*event);
      } else if (auto it = set.find(*event); it != set.end()) {
        set.erase(it);
      }
    } else {
      auto id = channel::string_member(m, "id");
      auto ok = channel::bool_member(m, "ok");
      auto value = channel::string_member(m, "value");
      if (!id || !ok || !value) return false;
      emit w->bridge()->settled(QString::fromStdString(*id), *ok, QString::fromStdString(*value));
    }
  }
  return true;
}

void PageHost::destroy_window(WebWindow* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  window->mark_destroying();
  window->hide();
  window->deleteLater();
}

// --- to the main process ------------------------------------------------------------------------

void PageHost::window_close_requested(WebWindow* window, bool* accept) {
  // The main process decides: it asks its listeners, and destroys the window if none refused.
  *accept = false;
  send(Json{{"t", "close_requested"}, {"label", window->label()}});
}

void PageHost::window_event(WebWindow* window, WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::Moved:
      send(Json{{"t", "moved"}, {"label", window->label()}, {"x", window->pos().x()}, {"y", window->pos().y()}});
      break;
    case WindowEvent::Kind::Resized:
      send(Json{{"t", "resized"}, {"label", window->label()}, {"width", window->width()}, {"height", window->height()}});
      break;
    case WindowEvent::Kind::Focused:
    case WindowEvent::Kind::Unfocused:
      send(Json{{"t", "focus"}, {"label", window->label()}, {"on", kind == WindowEvent::Kind::Focused}});
      break;
    case WindowEvent::Kind::CloseRequested:
    case WindowEvent::Kind::Destroyed:
    case WindowEvent::Kind::LeftScreen: break;
  }
}

void PageHost::window_minimized(WebWindow* window, bool minimized) {
  send(Json{{"t", "minimized"}, {"label", window->label()}, {"on", minimized}});
}

void PageHost::page_load_finished(WebWindow* window, bool ok) {
  if (!ok) log::warn(kHostTarget, "A page failed to load", {{"label", window->label()}});
  send(Json{{"t", "loaded"}, {"label", window->label()}, {"ok", ok}});
}

void PageHost::page_url_changed(WebWindow* window, const QUrl& url) {
  send(Json{{"t", "url"}, {"label", window->label()}, {"url", url.toString().toStdString()}});
}

void PageHost::renderer_ended(WebWindow* window, const char* status, int exit_code) {
  if (ended_) return;
  send(Json{{"t", "renderer_ended"}, {"label", window->label()}, {"status", status}, {"exit_code", exit_code}});
  // Every page shares the one renderer and none of them has a working bridge any more: the
  // main process starts a new host and makes its windows again.
  end("a page renderer ended", 3);
}

void PageHost::page_call(WebWindow* window, const QString& id, const QString& name, const QString& args_json,
                         bool bytes) {
  if (!is_our_page(*window)) {
    emit window->bridge()->settled(id, false,
                                   QString::fromStdString(Json("calls are accepted only from the application's own pages").dump()));
    return;
  }
  if (window->note_first_call()) {
    log::debug(kHostTarget, "Page reached the back end", {{"label", window->label()}, {"command", name.toStdString()}});
  }
  send(Json{{"t", "call"},
            {"label", window->label()},
            {"doc", static_cast<std::int64_t>(window->document())},
            {"id", id.toStdString()},
            {"name", name.toStdString()},
            {"args", bytes ? std::string("null") : args_json.toStdString()},
            {"bytes", bytes}});
}

}  // namespace tovrane::shell
