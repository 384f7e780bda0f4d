// The notification area on Qt: one QSystemTrayIcon per icon, QMenu and QAction for the menu.
// Qt chooses how the icon reaches the desktop: a StatusNotifierItem (with its menu exported over
// D-Bus as com.canonical.dbusmenu) when a StatusNotifierWatcher runs on the session bus, else an
// XEmbed icon docked into the system tray of the X11 screen. Both show the same QMenu, so a text,
// an enabled state or an entry put in or taken out reaches either kind of host without the menu
// being built again: over D-Bus as ItemsPropertiesUpdated and LayoutUpdated signals.
#include "shell/tray_service.h"

#include "logging/logging.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <future>
#include <memory>
#include <type_traits>

namespace tovrane::shell {

namespace {

constexpr std::string_view kTrayQtTarget = "tovrane_lib::shell";
constexpr const char* kIdProperty = "tovrane_menu_id";
constexpr const char* kImageRoot = ":/web/";
constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
constexpr int kFirstRegistrationDelay = 250;  // ms
constexpr int kRegistrationCheckDelay = 500;  // ms, times the attempt
constexpr int kRegistrationAttempts = 5;
constexpr int kWatcherCallTimeoutMs = 1000;

QString tray_qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A '&' in a menu text would be read as the mark of a keyboard mnemonic.
QString menu_text(std::string_view s) { return tray_qs(s).replace(QLatin1Char('&'), QLatin1String("&&")); }

class QtEntry final : public MenuEntry {
 public:
  QtEntry(Kind kind, std::string id) : MenuEntry(kind, std::move(id)) {}
  ~QtEntry() override {
    // The last handle may go on any thread; the Qt objects go on theirs. A submenu's own action
    // belongs to its menu.
    if (menu) {
      menu->deleteLater();
    } else if (action) {
      action->deleteLater();
    }
  }

  QPointer<QAction> action;  // what a parent menu holds: the item, the separator, a submenu's action
  QPointer<QMenu> menu;      // submenus and root menus
  // Entries put into this menu stay alive as long as it holds them. Main thread only.
  std::vector<MenuEntryRef> held;
  // The menu this entry was last put into; kept when it is taken out again, so that a click on an
  // item of a submenu that left its menu while it stood open still finds the icon. Main thread only.
  std::weak_ptr<MenuEntry> parent;
};

QtEntry& qt(const MenuEntryRef& entry) { return static_cast<QtEntry&>(*entry); }

std::optional<PhysicalRect> physical_rect(const QRect& logical) {
  if (!logical.isValid()) return std::nullopt;
  const QScreen* screen = QGuiApplication::screenAt(logical.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const double dpr = screen ? screen->devicePixelRatio() : 1.0;
  return PhysicalRect{static_cast<std::int32_t>(std::lround(logical.x() * dpr)),
                      static_cast<std::int32_t>(std::lround(logical.y() * dpr)),
                      static_cast<std::uint32_t>(std::lround(logical.width() * dpr)),
                      static_cast<std::uint32_t>(std::lround(logical.height() * dpr))};
}

class QtTrayService final : public TrayService, public std::enable_shared_from_this<QtTrayService> {
 public:
  explicit QtTrayService(std::shared_ptr<runtime::MainThreadDispatcher> main_thread) : main_(std::move(main_thread)) {}

  Result<MenuEntryRef> create_item(const MenuItemInit& init) override {
    return on_main<Result<MenuEntryRef>>([&]() -> Result<MenuEntryRef> {
      auto entry = std::make_shared<QtEntry>(MenuEntry::Kind::Item, init.id);
      auto* action = new QAction(menu_text(init.text));
      action->setProperty(kIdProperty, tray_qs(init.id));
      action->setEnabled(init.enabled);
      QObject::connect(action, &QAction::triggered, action,
                       [weak = weak_from_this(), item = std::weak_ptr<MenuEntry>(entry), id = init.id] {
                         if (auto self = weak.lock()) self->menu_event(item.lock(), id);
                       });
      entry->action = action;
      return MenuEntryRef(entry);
    });
  }

  Result<MenuEntryRef> create_separator() override {
    return on_main<Result<MenuEntryRef>>([]() -> Result<MenuEntryRef> {
      auto entry = std::make_shared<QtEntry>(MenuEntry::Kind::Separator, "");
      auto* action = new QAction();
      action->setSeparator(true);
      action->setProperty(kIdProperty, QString());
      entry->action = action;
      return MenuEntryRef(entry);
    });
  }

  Result<MenuEntryRef> create_submenu(const MenuItemInit& init, const std::vector<MenuEntryRef>& entries) override {
    return on_main<Result<MenuEntryRef>>([&]() -> Result<MenuEntryRef> {
      auto entry = std::make_shared<QtEntry>(MenuEntry::Kind::Submenu, init.id);
      auto* menu = new QMenu();
      menu->setTitle(menu_text(init.text));
      menu->menuAction()->setProperty(kIdProperty, tray_qs(init.id));
      menu->menuAction()->setEnabled(init.enabled);
      for (const auto& child : entries) {
        if (!child || !qt(child).action) continue;
        menu->addAction(qt(child).action);
        entry->held.push_back(child);
        qt(child).parent = entry;
      }
      entry->menu = menu;
      entry->action = menu->menuAction();
      return MenuEntryRef(entry);
    });
  }

  Result<MenuEntryRef> create_menu() override {
    return on_main<Result<MenuEntryRef>>([]() -> Result<MenuEntryRef> {
      auto entry = std::make_shared<QtEntry>(MenuEntry::Kind::Menu, "");
      entry->menu = new QMenu();
      return MenuEntryRef(entry);
    });
  }

  Status append(const MenuEntryRef& menu, const MenuEntryRef& entry) override {
    return insert_at(menu, entry, std::nullopt);
  }
  Status insert(const MenuEntryRef& menu, const MenuEntryRef& entry, std::size_t index) override {
    return insert_at(menu, entry, index);
  }

  Status remove(const MenuEntryRef& menu, const MenuEntryRef& entry) override {
    return on_main<Status>([&]() -> Status {
      QtEntry& m = qt(menu);
      QtEntry& e = qt(entry);
      if (!m.menu || !e.action) return Status::failure("the menu entry no longer exists");
      if (!m.menu->actions().contains(e.action.data())) return Status::failure("the entry is not in the menu");
      m.menu->removeAction(e.action);
      m.held.erase(std::remove(m.held.begin(), m.held.end(), entry), m.held.end());
      return success();
    });
  }

  Result<std::vector<std::string>> item_ids(const MenuEntryRef& menu) override {
    return on_main<Result<std::vector<std::string>>>([&]() -> Result<std::vector<std::string>> {
      QtEntry& m = qt(menu);
      if (!m.menu) return Result<std::vector<std::string>>::failure("the menu no longer exists");
      std::vector<std::string> ids;
      for (const QAction* a : m.menu->actions()) ids.push_back(a->property(kIdProperty).toString().toStdString());
      return ids;
    });
  }

  Status set_text(const MenuEntryRef& entry, std::string_view text) override {
    return on_main<Status>([&]() -> Status {
      QtEntry& e = qt(entry);
      if (e.kind() == MenuEntry::Kind::Submenu && e.menu) {
        e.menu->setTitle(menu_text(text));
      } else if (e.kind() == MenuEntry::Kind::Item && e.action) {
        e.action->setText(menu_text(text));
      } else {
        return Status::failure("the menu entry has no text");
      }
      return success();
    });
  }

  Status set_enabled(const MenuEntryRef& entry, bool enabled) override {
    return on_main<Status>([&]() -> Status {
      QtEntry& e = qt(entry);
      if (!e.action || e.kind() == MenuEntry::Kind::Separator) return Status::failure("the menu entry cannot be enabled");
      e.action->setEnabled(enabled);
      return success();
    });
  }

  Status add_icon(TrayIconInit init) override {
    return on_main<Status>([&]() -> Status {
      if (find_icon(init.id)) return Status::failure("a tray icon with the id " + init.id + " is shown already");
      // Qt takes the StatusNotifierItem path when a watcher is on the bus as it looks for a
      // notification area, which it does first here.
      const bool through_watcher = status_notifier_watcher_present();
      if (!QSystemTrayIcon::isSystemTrayAvailable()) return Status::failure("this desktop has no notification area");
      const QPixmap image(QString::fromLatin1(kImageRoot) + tray_qs(init.image));
      if (image.isNull()) return Status::failure("the tray image " + init.image + " is missing");
      if (!init.menu || !qt(init.menu).menu) return Status::failure("the tray icon has no menu");

      Icon icon;
      icon.id = init.id;
      icon.menu = init.menu;
      icon.on_menu_event = std::move(init.on_menu_event);
      icon.on_icon_event = std::move(init.on_icon_event);
      icon.through_watcher = through_watcher;
      auto* tray = new QSystemTrayIcon(QIcon(image));
      tray->setToolTip(tray_qs(init.tooltip));
      QMenu* menu = qt(init.menu).menu;
      tray->setContextMenu(menu);
      QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                       [weak = weak_from_this(), id = init.id, left = init.menu_on_left_click, tray,
                        menu = QPointer<QMenu>(menu)](QSystemTrayIcon::ActivationReason reason) {
                         auto self = weak.lock();
                         if (!self) return;
                         TrayIconEvent event;
                         switch (reason) {
                           case QSystemTrayIcon::Trigger: event.kind = TrayIconEvent::Kind::Click; break;
                           case QSystemTrayIcon::Context: event.kind = TrayIconEvent::Kind::RightClick; break;
                           case QSystemTrayIcon::MiddleClick: event.kind = TrayIconEvent::Kind::MiddleClick; break;
                           case QSystemTrayIcon::DoubleClick: event.kind = TrayIconEvent::Kind::DoubleClick; break;
                           default: return;
                         }
                         event.icon_rect = physical_rect(tray->geometry());
                         if (const Icon* icon = self->find_icon(id); icon && icon->on_icon_event) icon->on_icon_event(event);
                         // A right click opens the context menu by itself; a left click only when asked.
                         if (reason == QSystemTrayIcon::Trigger && left && menu && !menu->isVisible()) {
                           menu->popup(QCursor::pos());
                         }
                       });
      icon.tray = tray;
      tray->show();
      icons_.push_back(std::move(icon));
      follow_status_notifier_watcher();
      log::debug(kTrayQtTarget, "Tray icon shown", {{"id", init.id}, {"status_notifier_item", through_watcher}});
      return success();
    });
  }

  Status remove_icon(std::string_view id) override {
    return on_main<Status>([&]() -> Status {
      auto it = std::find_if(icons_.begin(), icons_.end(), [&](const Icon& i) { return i.id == id; });
      if (it == icons_.end()) return success();
      if (it->tray) {
        it->tray->hide();
        it->tray->setContextMenu(nullptr);
        it->tray->deleteLater();
      }
      icons_.erase(it);
      return success();
    });
  }

  bool has_icon(std::string_view id) const override {
    try {
      return main_->post_and_wait([&] { return find_icon(id) != nullptr; });
    } catch (const std::future_error&) {
      return false;
    }
  }

 private:
  struct Icon {
    std::string id;
    QPointer<QSystemTrayIcon> tray;
    MenuEntryRef menu;
    std::function<void(const std::string&)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
    bool through_watcher = false;  // shown as a StatusNotifierItem
  };

  template <class R, class F>
  R on_main(F&& fn) {
    try {
      return main_->post_and_wait(std::forward<F>(fn));
    } catch (const std::future_error&) {
      return R::failure("the desktop shell is shutting down");
    }
  }

  Status insert_at(const MenuEntryRef& menu, const MenuEntryRef& entry, std::optional<std::size_t> index) {
    return on_main<Status>([&]() -> Status {
      QtEntry& m = qt(menu);
      QtEntry& e = qt(entry);
      if (!m.menu || !e.action) return Status::failure("the menu entry no longer exists");
      const QList<QAction*> actions = m.menu->actions();
      if (actions.contains(e.action.data())) return Status::failure("the entry is in the menu already");
      QAction* before = index && *index < static_cast<std::size_t>(actions.size()) ? actions.at(static_cast<qsizetype>(*index))
                                                                                   : nullptr;
      m.menu->insertAction(before, e.action);
      m.held.push_back(entry);
      e.parent = menu;
      return success();
    });
  }

  static bool status_notifier_watcher_present() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher)).value();
  }

  // A StatusNotifierWatcher keeps the items registered with it only as long as it runs: when the
  // panel that holds it restarts, the new watcher knows no item, and Qt does not tell it about its
  // icons again. So each icon shown as an item is shown anew when a watcher takes the name, which
  // registers it with that watcher. Main thread.
  void follow_status_notifier_watcher() {
    if (watcher_follower_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    watcher_follower_ = new QDBusServiceWatcher(QString::fromLatin1(kStatusNotifierWatcher), bus,
                                                QDBusServiceWatcher::WatchForRegistration, qApp);
    QObject::connect(watcher_follower_, &QDBusServiceWatcher::serviceRegistered, watcher_follower_,
                     [weak = weak_from_this()](const QString&) {
                       auto self = weak.lock();
                       if (!self) return;
                       const unsigned round = ++self->watcher_round_;
                       QTimer::singleShot(kFirstRegistrationDelay, qApp, [weak, round] {
                         if (auto again = weak.lock()) again->register_again(round, 1);
                       });
                     });
  }

  // A watcher takes its name before it serves its object, and a registration that arrives in
  // between is refused; so each registration is checked, and made again a few times, further
  // apart each time. A newer watcher ends the rounds of an older one.
  void register_again(unsigned round, int attempt) {
    if (round != watcher_round_) return;
    bool any = false;
    for (const auto& icon : icons_) {
      if (!icon.through_watcher || !icon.tray || !icon.tray->isVisible()) continue;
      icon.tray->hide();
      icon.tray->show();
      any = true;
    }
    if (!any) return;
    QTimer::singleShot(kRegistrationCheckDelay * attempt, qApp, [weak = weak_from_this(), round, attempt] {
      auto self = weak.lock();
      if (!self || round != self->watcher_round_) return;
      if (self->registered_with_watcher()) {
        log::info(kTrayQtTarget, "Tray icon registered with a new StatusNotifierWatcher", {{"attempt", attempt}});
      } else if (attempt < kRegistrationAttempts) {
        self->register_again(round, attempt + 1);
      } else {
        log::warn(kTrayQtTarget, "Tray icon could not be registered with a new StatusNotifierWatcher",
                  {{"attempts", attempt}});
      }
    });
  }

  // Whether the watcher lists an item of this process.
  static bool registered_with_watcher() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString watcher = QString::fromLatin1(kStatusNotifierWatcher);
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kWatcherCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QStringList items = reply.arguments().first().value<QDBusVariant>().variant().toStringList();
    const auto pid = static_cast<uint>(QCoreApplication::applicationPid());
    for (const QString& entry : items) {
      const QDBusReply<uint> owner = bus.interface()->servicePid(entry.section(QLatin1Char('/'), 0, 0));
      if (owner.isValid() && owner.value() == pid) return true;
    }
    return false;
  }

  const Icon* find_icon(std::string_view id) const {
    for (const auto& i : icons_) {
      if (i.id == id) return &i;
    }
    return nullptr;
  }

  // A click on an item goes to the icon whose menu holds it, found by going up from the item
  // through the menus it was last put into. That also finds the icon when the item, or the
  // submenu it stands in, was taken out of the menu while it stood open on screen (the pause
  // submenu gives way to the resume item as the timer pauses): the user chose an entry that was
  // shown, and the click is not lost. The handler runs once the menu has finished with the click,
  // so it may change the menu freely.
  void menu_event(const MenuEntryRef& item, const std::string& id) {
    MenuEntryRef top = item;
    for (int depth = 0; top && depth < 16; ++depth) {
      MenuEntryRef up = qt(top).parent.lock();
      if (!up) break;
      top = std::move(up);
    }
    const QMenu* root = top && top->kind() == MenuEntry::Kind::Menu ? qt(top).menu.data() : nullptr;
    bool delivered = false;
    for (const auto& icon : icons_) {
      if (!icon.on_menu_event || !root || qt(icon.menu).menu.data() != root) continue;
      QMetaObject::invokeMethod(
          qApp, [handler = icon.on_menu_event, id] { handler(id); }, Qt::QueuedConnection);
      delivered = true;
    }
    if (!delivered) log::debug(kTrayQtTarget, "Tray menu click belongs to no tray icon", {{"menu_item", id}});
  }

  std::shared_ptr<runtime::MainThreadDispatcher> main_;
  std::vector<Icon> icons_;  // main thread only
  QPointer<QDBusServiceWatcher> watcher_follower_;  // main thread only; the application owns it
  unsigned watcher_round_ = 0;                     // main thread only
};

}  // namespace

std::shared_ptr<TrayService> make_system_tray(std::shared_ptr<runtime::MainThreadDispatcher> main_thread) {
  return std::make_shared<QtTrayService>(std::move(main_thread));
}

}  // namespace tovrane::shell
