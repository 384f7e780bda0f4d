// Global shortcuts through KDE's kglobalaccel (org.kde.kglobalaccel on the session bus, run by
// kwin in a Plasma Wayland session). Each shortcut is an action of our component, named by its
// canonical text; kglobalaccel refuses a key another component holds, and tells our component
// of every press with a signal on the component's object.
#include "shell/qt/main/global_shortcuts_kde.h"

#include "logging/logging.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovrane::shell {

namespace kde {

// listen() names this slot and its parameter types as text, which Qt matches at run time: after a
// change to the signature here alone the code still compiles, but the connection fails.
void PressReceiver::globalShortcutPressed(const QString& component, const QString& action, qlonglong) {
  (void)component;  // the signal comes from our component's own object
  pressed_(action);
}

}  // namespace kde

// Named, not anonymous: this file is compiled in one unit with others of the shell.
namespace kglobalaccel_detail {

constexpr std::string_view kTarget = "tovrane_lib::shortcuts";
const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kComponent = QStringLiteral("tovrane");
const QString kComponentName = QStringLiteral("Tovrane");
// setShortcut's flags.
constexpr uint kIsDefault = 1;
constexpr uint kSetPresent = 2;
// Without this flag kglobalaccel may restore a key it has saved for the action in place of the one
// passed in.
constexpr uint kNoAutoloading = 4;
// The limit of one blocking call, not of a whole operation: a registration makes up to four in a
// row, and two more if it then has to give the key back.
constexpr int kCallTimeoutMs = 5000;

// The key as Qt numbers it, with its modifiers (Qt's key-combination integer, which kglobalaccel
// takes); none for a key Qt has no number for.
std::optional<int> qt_key(const shortcuts::Accelerator& accelerator) {
  int key = 0;
  if (auto ch = accelerator.character()) {
    // Qt numbers a letter key by its upper-case letter.
    key = static_cast<int>(QChar::toUpper(static_cast<char32_t>(*ch)));
  } else {
    static const std::map<std::string, int, std::less<>> kNamed = [] {
      std::map<std::string, int, std::less<>> m = {
          {"Space", Qt::Key_Space},
          {"Enter", Qt::Key_Return},
          {"Tab", Qt::Key_Tab},
          {"Backspace", Qt::Key_Backspace},
          {"Delete", Qt::Key_Delete},
          {"Escape", Qt::Key_Escape},
          {"Insert", Qt::Key_Insert},
          {"Home", Qt::Key_Home},
          {"End", Qt::Key_End},
          {"PageUp", Qt::Key_PageUp},
          {"PageDown", Qt::Key_PageDown},
          {"Up", Qt::Key_Up},
          {"Down", Qt::Key_Down},
          {"Left", Qt::Key_Left},
          {"Right", Qt::Key_Right},
          {"PrintScreen", Qt::Key_Print},
          {"ScrollLock", Qt::Key_ScrollLock},
          {"Pause", Qt::Key_Pause},
          {"NumpadAdd", Qt::KeypadModifier | Qt::Key_Plus},
          {"NumpadSubtract", Qt::KeypadModifier | Qt::Key_Minus},
          {"NumpadMultiply", Qt::KeypadModifier | Qt::Key_Asterisk},
          {"NumpadDivide", Qt::KeypadModifier | Qt::Key_Slash},
          {"NumpadDecimal", Qt::KeypadModifier | Qt::Key_Period},
          {"NumpadEnter", Qt::KeypadModifier | Qt::Key_Enter},
          {"AudioVolumeUp", Qt::Key_VolumeUp},
          {"AudioVolumeDown", Qt::Key_VolumeDown},
          {"AudioVolumeMute", Qt::Key_VolumeMute},
          {"MediaPlayPause", Qt::Key_MediaPlay},
          {"MediaStop", Qt::Key_MediaStop},
          {"MediaTrackNext", Qt::Key_MediaNext},
          {"MediaTrackPrevious", Qt::Key_MediaPrevious},
      };
      // Qt numbers the function keys consecutively: F5 is Key_F1 + 4.
      for (int n = 1; n <= 24; ++n) m.emplace(fmt::format("F{}", n), Qt::Key_F1 + n - 1);
      // Qt gives a keypad digit the number of the ordinary digit, so the modifier is part of the
      // value: Numpad5 is 0x20000000 | 0x35, while a plain 5 is 0x35.
      for (int d = 0; d <= 9; ++d) m.emplace(fmt::format("Numpad{}", d), Qt::KeypadModifier | (Qt::Key_0 + d));
      return m;
    }();
    auto it = kNamed.find(accelerator.key);
    if (it == kNamed.end()) return std::nullopt;
    key = it->second;
  }
  // The modifier bits lie above the key numbers, so both fit in one integer: Ctrl+Shift+A is
  // 0x04000000 | 0x02000000 | 0x41 = 0x06000041.
  if (accelerator.modifiers & shortcuts::kCtrl) key |= Qt::ControlModifier;
  if (accelerator.modifiers & shortcuts::kShift) key |= Qt::ShiftModifier;
  if (accelerator.modifiers & shortcuts::kAlt) key |= Qt::AltModifier;
  if (accelerator.modifiers & shortcuts::kSuper) key |= Qt::MetaModifier;
  return key;
}

// The four parts kglobalaccel identifies an action by: component and action as unique names, then
// both again as the names shown to the user. The order matters, and the action's text serves as
// both of its names.
QStringList action_id(const QString& action) { return {kComponent, action, kComponentName, action}; }

// Blocks the calling thread without running its event loop. A failure or timeout comes back as an
// error message, so callers have to look at the reply.
QDBusMessage call(const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  m.setArguments(arguments);
  return QDBusConnection::sessionBus().call(m, QDBus::Block, kCallTimeoutMs);
}

std::string error_of(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage().toStdString() : std::string();
}

// Handlers are kept under the accelerator's canonical text, which is also the action name that
// comes back with a press. mutex_ is not held during a bus call or while a handler runs, so a slow
// service does not stall pressed() and a handler may call back into this object.
class KGlobalAccelShortcuts final : public GlobalShortcutService {
 public:
  // Made on the main thread, where the press signal is then heard.
  KGlobalAccelShortcuts() : receiver_([this](const QString& action) { pressed(action); }) {}

  // The action is registered first, then its key is claimed, then the signal is connected, and the
  // handler is stored last. A failed registration therefore leaves no handler behind, and
  // pressed() ignores a press that comes before the handler is in place.
  Status register_shortcut(const shortcuts::Accelerator& accelerator, Handler handler) override {
    const auto key = qt_key(accelerator);
    if (!key) return Status::failure(fmt::format("no key for \"{}\"", accelerator.key));
    const QString action = QString::fromStdString(accelerator.text());
    {
      std::lock_guard lock(mutex_);
      // Has to be caught here: kglobalaccel refuses keys of other components, not one that our own
      // already holds.
      if (handlers_.count(action) > 0) return Status::failure(fmt::format("{} is already registered", accelerator.text()));
    }
    const QStringList id = action_id(action);
    if (auto e = error_of(call(QStringLiteral("doRegister"), {id})); !e.empty()) {
      return Status::failure("kglobalaccel refused the shortcut: " + e);
    }
    const QList<int> keys{*key};
    (void)call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(keys), kIsDefault | kNoAutoloading});
    // The reply lists the keys now in force for the action. A key held elsewhere is no bus error,
    // it is just absent from the list, hence the separate checks of validity and content.
    QDBusReply<QList<int>> set =
        call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(keys), kSetPresent | kNoAutoloading});
    if (!set.isValid()) return Status::failure("kglobalaccel refused the shortcut: " + set.error().message().toStdString());
    // kglobalaccel keeps the key only while no other component holds it.
    if (!set.value().contains(*key)) {
      release(action);
      return Status::failure(fmt::format("{} is already taken by another application", accelerator.text()));
    }
    if (Status heard = listen(); !heard) {
      release(action);
      return heard;
    }
    std::lock_guard lock(mutex_);
    handlers_[action] = std::move(handler);
    return success();
  }

  Status unregister_all() override {
    std::map<QString, Handler> old;
    {
      std::lock_guard lock(mutex_);
      // Emptied before the keys are given back, so a press that arrives in between finds no
      // handler.
      old.swap(handlers_);
    }
    for (const auto& [action, handler] : old) release(action);
    return success();
  }

 private:
  // Gives the key back and forgets the action, so that kglobalaccel keeps nothing of it.
  static void release(const QString& action) {
    // An empty key list frees the key before the action is removed. Both replies are dropped, so
    // callers do not learn of a failure, and unregister_all() reports success regardless.
    const QStringList id = action_id(action);
    (void)call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(QList<int>{}), kSetPresent | kNoAutoloading});
    (void)call(QStringLiteral("unregister"), {kComponent, action});
  }

  // The component's object exists once an action of it is registered.
  Status listen() {
    // Held through the whole setup, so simultaneous first registrations connect once. A failure
    // leaves listening_ false, and the next registration tries again.
    std::lock_guard lock(listen_mutex_);
    if (listening_) return success();
    QDBusReply<QDBusObjectPath> path = call(QStringLiteral("getComponent"), {kComponent});
    if (!path.isValid()) return Status::failure("kglobalaccel has no component for us: " + path.error().message().toStdString());
    QObject* receiver = &receiver_;
    bool connected = false;
    // QDBusConnection::connect must run where the receiver lives.
    const auto connect = [&] {
      connected = QDBusConnection::sessionBus().connect(kService, path.value().path(), kComponentInterface,
                                                        QStringLiteral("globalShortcutPressed"), receiver,
                                                        SLOT(globalShortcutPressed(QString, QString, qlonglong)));
    };
    // A blocking queued call to one's own thread would deadlock, hence the direct call. From
    // another thread the wait is needed because the lambda uses this function's locals by
    // reference; the receiver's thread must be running its event loop.
    if (receiver->thread() == QThread::currentThread()) {
      connect();
    } else {
      QMetaObject::invokeMethod(receiver, connect, Qt::BlockingQueuedConnection);
    }
    if (!connected) return Status::failure("cannot hear kglobalaccel's shortcut presses");
    listening_ = true;
    log::debug(kTarget, "Listening to kglobalaccel's presses", {{"component", path.value().path().toStdString()}});
    return success();
  }

  void pressed(const QString& action) {
    // Copied out under the lock, so the handler stays alive even if unregister_all() drops its
    // entry while it runs.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(action);
      if (it == handlers_.end()) return;
      handler = it->second;
    }
    // Qt does not support exceptions that leave a slot, and this runs inside one.
    try {
      handler();
    } catch (const std::exception& e) {
      log::error(kTarget, "Global shortcut handler failed", {{"error", e.what()}});
    }
  }

  kde::PressReceiver receiver_;
  std::mutex mutex_;
  std::map<QString, Handler> handlers_;
  std::mutex listen_mutex_;
  bool listening_ = false;
};

bool kglobalaccel_present() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a usable session bus, as when settle_session_bus() has set the address to "disabled:",
  // there is nobody to ask.
  if (!bus.isConnected() || !bus.interface()) return false;
  // Asks the bus whether the name has an owner now, which does not start the service: one that is
  // merely installed counts as absent.
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
  return registered.isValid() && registered.value();
}

}  // namespace kglobalaccel_detail

// Presence is tested once, when the service is made. On null, make_global_shortcut_service() falls
// back to X11 key grabs, and a kglobalaccel that starts later is not picked up by that service.
std::shared_ptr<GlobalShortcutService> make_session_shortcut_service() {
  namespace d = kglobalaccel_detail;
  if (d::kglobalaccel_present()) {
    log::info(d::kTarget, "Global shortcuts go through kglobalaccel");
    return std::make_shared<d::KGlobalAccelShortcuts>();
  }
  return nullptr;
}

}  // namespace tovrane::shell
