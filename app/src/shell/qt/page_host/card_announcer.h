#pragma once
// What a screen reader hears of a notification card. The card takes no focus, so the reader never
// comes to it; the web engine passes none of its page's live regions on; and the window's own
// accessible object is the engine's, a filler, which screen readers do not read out. So the card
// is said as a desktop notification is: an accessible object of role notification, named by the
// card's text, that tells it changed its name and is showing.
//
// The object exists only while assistive technology listens, and belongs to no widget: it is not
// in the window's tree, so nothing the window system does to the window (forcing the keyboard on
// it, say) walks into it, and it goes when the window goes.
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tovrane::shell {

class CardNotification;

class CardAnnouncer {
 public:
  // `window`: the card's window, watched, not owned.
  explicit CardAnnouncer(QWidget* window);
  ~CardAnnouncer();
  CardAnnouncer(const CardAnnouncer&) = delete;
  CardAnnouncer& operator=(const CardAnnouncer&) = delete;

  // Says `text` now if the window is on screen, else as soon as it is shown. Nothing happens
  // while no assistive technology listens.
  void announce(const QString& text, bool on_screen);
  // The window came on screen (an announcement waiting for it is said) or left it (the
  // notification stops showing).
  void window_shown();
  void window_hidden();

 private:
  void say();
  void send(QAccessible::Event type);
  CardNotification* notification() const;

  QPointer<QWidget> window_;
  bool on_screen_ = false;
  QAccessible::Id id_ = 0;
  QString pending_;
};

}  // namespace tovrane::shell
