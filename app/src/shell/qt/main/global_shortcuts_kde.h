#pragma once
// Global shortcuts through the Wayland session's own service, where it has one: KDE's
// kglobalaccel (kwin runs it), reached over the session bus.
#include "shell/global_shortcuts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tovrane::shell {

// The service of this Wayland session, or none where the session offers none (GNOME 43 has
// none, nor has sway; Debian 12's desktop portal, 1.16, has no GlobalShortcuts interface, so it
// is not asked).
std::shared_ptr<GlobalShortcutService> make_session_shortcut_service();

namespace kde {

// Hears kglobalaccel's signal for our component on the main thread.
class PressReceiver final : public QObject {
  Q_OBJECT

 public:
  explicit PressReceiver(std::function<void(const QString& action)> pressed) : pressed_(std::move(pressed)) {}

 public slots:
  void globalShortcutPressed(const QString& component, const QString& action, qlonglong timestamp);

 private:
  std::function<void(const QString& action)> pressed_;
};

}  // namespace kde
}  // namespace tovrane::shell
