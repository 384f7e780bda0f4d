#include "shell/qt/page_host/page_host.h"

#include "platform/desktop_motion.h"
#include "shell/asset_paths.h"
#include "shell/bridge_script.h"
#include "page_host/channel/page_messages.h"
#include "shell/qt/page_host/asset_scheme.h"
#include "shell/qt/page_host/web_window.h"
#include "shell/qt/common/x11.h"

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

std::optional<QSize> size_limit(const std::optional<LogicalSize>& size) {
  if (!size) return std::nullopt;
  return QSize(qRound(size->width), qRound(size->height));
}

// What the desktop said of animations as the process started, for the log once it has one.
platform::MotionPreference g_motion;

std::vector<std::pair<std::string, Json>> channel_fields(const log::Fields& fields) {
  std::vector<std::pair<std::string, Json>> out;
  out.reserve(fields.size());
  for (const auto& [key, value] : fields) out.emplace_back(key, Json::parse(value.dump()));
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
  // The pages calm their motion when the desktop asks for it (prefers-reduced-motion), which
  // the engine learns only from its command line.
  g_motion = platform::motion_preference(platform::read_animation_settings());
  if (g_motion.reduce) add_flag("--force-prefers-reduced-motion", "--force-prefers-reduced-motion");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  // The pages' content reaches assistive technology (a screen reader): on Linux the engine builds
  // its accessibility tree only when asked to here. It costs nothing until the toolkit's own
  // accessibility turns on, which it does only once an assistive technology is on the
  // accessibility bus.
  setenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1", /*overwrite=*/0);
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

void PageHost::send(const channel::ToMain& message) {
  if (!channel_ || !channel_->open()) return;
  if (!channel_->send(message)) {
    // Too large to go: the one thing that can be that large is a page's arguments, and the page
    // learns nothing from a call that never arrives. Said in the log instead.
    if (!std::holds_alternative<channel::to_main::Log>(message)) {
      send_log(log::Level::Warn, kHostTarget, "A message was too large for the channel",
               {{"type", std::string(channel::type_of(message))}});
    }
  }
}

void PageHost::announce_ready(double module_load_ms) {
  // Card windows made before a compositing manager started (or while one ran) follow it.
  x11::watch_compositing(this, [this](bool active) {
    log::debug(kHostTarget, active ? "Compositing manager started" : "Compositing manager ended");
    for (WebWindow* w : windows_) w->follow_compositing(active);
  });
  send(channel::to_main::Ready{.pid = static_cast<std::int64_t>(::getpid()), .module_load_ms = module_load_ms});
}

void PageHost::send_log(log::Level level, std::string_view target, std::string_view message, const log::Fields& fields,
                        bool plain) {
  send(channel::to_main::Log{.level = static_cast<int>(level),
                             .target = std::string(target),
                             .message = std::string(message),
                             .fields = channel_fields(fields),
                             .plain = plain});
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
  log::debug(kHostTarget, "Web engine started",
             {{"reduced_motion", g_motion.reduce}, {"motion_setting_from", std::string(g_motion.source)}});
  return profile_;
}

// --- from the main process ----------------------------------------------------------------------

void PageHost::handle(const Json& m) {
  namespace to_host = channel::to_host;
  const auto message = channel::read_to_host(m);
  // Whatever else comes reaches the pages after the states that came before it.
  const auto* event = message ? std::get_if<to_host::Event>(&*message) : nullptr;
  if (!event || !is_state_snapshot_event(event->event)) deliver_held_events();
  if (!message) {
    end("a message the page host does not know: " + channel::string_member(m, "t").value_or("").substr(0, 40), 2);
    return;
  }
  // What is done to one window; a window gone in the meantime (destroyed after the message left)
  // takes nothing.
  auto to_window = channel::Overloaded{
      [this](const to_host::Show& s, WebWindow& w) {
        w.show_window(s.activate);
        send(channel::to_main::Shown{.label = s.label});
      },
      [](const to_host::Hide&, WebWindow& w) { w.hide_window(); },
      [this](const to_host::Destroy&, WebWindow& w) { destroy_window(&w); },
      [](const to_host::Focus&, WebWindow& w) { w.take_focus(); },
      [](const to_host::Unminimize&, WebWindow& w) { w.setWindowState(w.windowState() & ~Qt::WindowMinimized); },
      [](const to_host::AlwaysOnTop& a, WebWindow& w) { w.set_flag(Qt::WindowStaysOnTopHint, a.on); },
      [](const to_host::SkipTaskbar& s, WebWindow& w) { w.set_skip_taskbar(s.on); },
      [](const to_host::Decorations& d, WebWindow& w) { w.set_flag(Qt::FramelessWindowHint, !d.on); },
      [](const to_host::Title& t, WebWindow& w) { w.setWindowTitle(QString::fromStdString(t.title)); },
      [](const to_host::Drag& d, WebWindow& w) {
        QWindow* handle = w.windowHandle();
        if (w.move_with_pointer()) {
          // Moved by the window itself.
        } else if (!handle || !handle->startSystemMove()) {
          log::debug(kHostTarget, "The window system cannot move this window", {{"label", d.label}});
        }
      },
      [](const to_host::Bounds& b, WebWindow& w) {
        w.take_size(QSize(qRound(b.bounds.width), qRound(b.bounds.height)));
        w.put_at(QPoint(qRound(b.bounds.x), qRound(b.bounds.y)));
      },
      [](const to_host::SizeLimits& s, WebWindow& w) { w.set_size_limits(size_limit(s.min), size_limit(s.max)); },
      [](const to_host::Shape& s, WebWindow& w) {
        w.set_page_shape(QRectF(s.rect.x, s.rect.y, s.rect.width, s.rect.height), s.radius);
      },
      [](const to_host::Announce& a, WebWindow& w) { w.announce(QString::fromStdString(a.text)); },
      [this](const to_host::Navigate& n, WebWindow& w) {
        auto target = app_url_for(n.url);
        if (!target) {
          end("a window the page host cannot show", 2);
          return;
        }
        w.load_page(QUrl(QString::fromStdString(*target)));
      },
      [](const to_host::Script& s, WebWindow& w) {
        if (is_our_page(w)) w.run_script(QString::fromStdString(s.source));
      },
      [](const to_host::Listen& l, WebWindow& w) {
        // For the document that made the call only: a later document of the window is another page.
        if (static_cast<std::int64_t>(w.document()) != l.doc) return;
        auto& set = w.listened();
        if (l.on) {
          set.insert(l.event);
        } else if (auto it = set.find(l.event); it != set.end()) {
          set.erase(it);
        }
      },
      [](const to_host::Answer& a, WebWindow& w) {
        if (static_cast<std::int64_t>(w.document()) != a.doc) return;
        emit w.bridge()->settled(QString::fromStdString(a.id), a.ok, QString::fromStdString(a.value));
      },
  };
  std::visit(channel::Overloaded{
                 [this](const to_host::Hello& h) {
                   pages_at_once_ = h.pages_at_once;
                   if (h.time_scale > 0) time_scale_ = h.time_scale;
                   if (h.hidden_page_release_wait_ms && *h.hidden_page_release_wait_ms >= 0) {
                     hidden_page_release_wait_ = std::chrono::milliseconds(*h.hidden_page_release_wait_ms);
                   }
                   diagnostics_ = h.diagnostics;
                 },
                 [this](const to_host::Quit&) { end("asked to end", 0); },
                 [this](const to_host::Ping& p) {
                   // Answered from the event loop: an answer says the loop still turns and the windows with it.
                   send(channel::to_main::Pong{.n = p.n});
                 },
                 [this](const to_host::Create& c) { create(c); },
                 [this](const to_host::Event& e) {
                   HeldEvent held{e.event, e.to, e.payload};
                   if (is_state_snapshot_event(held.name)) {
                     hold_event(std::move(held));
                     return;
                   }
                   deliver_event(held);
                 },
                 [this, &to_window]<channel::AboutWindow M>(const M& about) {
                   if (WebWindow* w = find(about.label)) to_window(about, *w);
                 },
             },
             *message);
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

void PageHost::create(const channel::to_host::Create& m) {
  const WindowConfig& config = m.config;
  auto url = app_url_for(config.url);
  if (!url) {
    end("a window the page host cannot make", 2);
    return;
  }
  if (find(config.label)) {
    log::warn(kHostTarget, "A window was made twice", {{"label", config.label}});
    return;
  }
  auto* w = new WebWindow(this, config);
  windows_.push_back(w);
  if (auto max = size_limit(m.max_size)) w->set_size_limits(w->min_limit(), max);
  w->load_page(QUrl(QString::fromStdString(*url)));
  if (config.visible) {
    w->show_window(config.focus);
    send(channel::to_main::Shown{.label = config.label});
  }
  // Work the window was given before this host made it (a window made again after a failure).
  for (const std::string& s : m.scripts) w->run_script(QString::fromStdString(s));
  log::debug(kHostTarget, "Page host made the window", {{"label", config.label}, {"visible", config.visible}});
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
  send(channel::to_main::CloseRequested{.label = window->label()});
}

void PageHost::window_event(WebWindow* window, WindowEvent::Kind kind) {
  switch (kind) {
    case WindowEvent::Kind::Moved:
      send(channel::to_main::Moved{.label = window->label(), .x = double(window->pos().x()), .y = double(window->pos().y())});
      break;
    case WindowEvent::Kind::Resized:
      send(channel::to_main::Resized{
          .label = window->label(), .width = double(window->width()), .height = double(window->height())});
      break;
    case WindowEvent::Kind::Focused:
    case WindowEvent::Kind::Unfocused:
      send(channel::to_main::Focus{.label = window->label(), .on = kind == WindowEvent::Kind::Focused});
      break;
    case WindowEvent::Kind::CloseRequested:
    case WindowEvent::Kind::Destroyed:
    case WindowEvent::Kind::LeftScreen: break;
  }
}

void PageHost::window_minimized(WebWindow* window, bool minimized) {
  send(channel::to_main::Minimized{.label = window->label(), .on = minimized});
}

void PageHost::page_load_finished(WebWindow* window, bool ok) {
  if (!ok) log::warn(kHostTarget, "A page failed to load", {{"label", window->label()}});
  send(channel::to_main::Loaded{.label = window->label(), .ok = ok});
}

void PageHost::page_url_changed(WebWindow* window, const QUrl& url) {
  send(channel::to_main::Url{.label = window->label(), .url = url.toString().toStdString()});
}

void PageHost::renderer_ended(WebWindow* window, const char* status, int exit_code) {
  if (ended_) return;
  send(channel::to_main::RendererEnded{.label = window->label(), .status = status, .exit_code = exit_code});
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
  send(channel::to_main::Call{.label = window->label(),
                              .doc = static_cast<std::int64_t>(window->document()),
                              .id = id.toStdString(),
                              .name = name.toStdString(),
                              .args = bytes ? std::string("null") : args_json.toStdString(),
                              .bytes = bytes});
}

}  // namespace tovrane::shell
