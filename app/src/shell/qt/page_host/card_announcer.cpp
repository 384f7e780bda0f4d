/*
 * Keeps the latest card text until the window is on screen and assistive technology is active,
 * then puts it on an accessible object and raises events for it. Both a new announcement and the
 * window's showing end in the same step, which uses the text up. Hiding raises the opposite event
 * but keeps the object, so later cards reuse it under the same id.
 */
#include "shell/qt/page_host/card_announcer.h"

#include <QApplication>
#include <QWindow>

#include <utility>

namespace tovrane::shell {

// The notification as assistive technology reads it: its name is the card's text; it has no
// children and takes no input. Its parent is the application, as for a notification that
// belongs to no window.
class CardNotification final : public QAccessibleInterface {
 public:
  explicit CardNotification(QWidget* window) : window_(window) {}
  void set_name(const QString& name) { name_ = name; }
  void set_showing(bool showing) { showing_ = showing; }

  bool isValid() const override { return true; }
  // No QObject stands behind this interface, so events about it must be built from the interface
  // itself.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return window_ ? window_->windowHandle() : nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? name_ : QString(); }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return showing_ && window_ ? window_->frameGeometry() : QRect(); }
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !showing_;
    s.readOnly = true;
    return s;
  }

 private:
  // Turns null when the widget is destroyed; the window and rectangle queries then answer null and
  // empty.
  QPointer<QWidget> window_;
  QString name_;
  bool showing_ = false;
};

CardAnnouncer::CardAnnouncer(QWidget* window) : window_(window) {}

CardAnnouncer::~CardAnnouncer() {
  // An id of 0 means nothing was ever registered; otherwise this deletes the object as well as its
  // entry.
  if (id_ != 0) QAccessible::deleteAccessibleInterface(id_);
}

void CardAnnouncer::announce(const QString& text, bool on_screen) {
  // A screen reader that starts later hears the next card.
  if (!QAccessible::isActive()) return;
  on_screen_ = on_screen;
  // Replaces a text still waiting: with "A" then "B" announced while hidden, only "B" is said on
  // showing.
  pending_ = text;
  say();
}

void CardAnnouncer::window_shown() {
  on_screen_ = true;
  say();
}

void CardAnnouncer::window_hidden() {
  // A second hide in a row raises no event.
  if (!on_screen_) return;
  on_screen_ = false;
  if (auto* shown = notification()) {
    shown->set_showing(false);
    send(QAccessible::ObjectHide);
  }
}

CardNotification* CardAnnouncer::notification() const {
  // The cast holds because the id is only ever set from registering a CardNotification.
  return id_ != 0 ? static_cast<CardNotification*>(QAccessible::accessibleInterface(id_)) : nullptr;
}

void CardAnnouncer::say() {
  if (pending_.isEmpty() || !on_screen_ || !QAccessible::isActive()) return;
  CardNotification* said = notification();
  if (!said) {
    said = new CardNotification(window_);
    // From here Qt's accessibility registry owns the object, and this class keeps just the id.
    id_ = QAccessible::registerAccessibleInterface(said);
  }
  // Emptying the pending text keeps a later showing from saying the same card again. Name and
  // state are set before the events, so a reader that queries the object on hearing one finds the
  // new values.
  said->set_name(std::exchange(pending_, QString()));
  said->set_showing(true);
  // A screen reader reads a notification as it shows, by its name.
  send(QAccessible::NameChanged);
  send(QAccessible::ObjectShow);
}

void CardAnnouncer::send(QAccessible::Event type) {
  QAccessibleInterface* notification = QAccessible::accessibleInterface(id_);
  if (!notification) return;
  QAccessibleEvent event(notification, type);
  QAccessible::updateAccessibility(&event);
}

}  // namespace tovrane::shell
