/*
 * Derives a window's size limit from its screen: window_room_at finds the screen and passes its
 * rectangles to window_room, whose result serves as the room in fitted_size.
 */
#include "shell/qt/common/screen_room.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace tovrane::shell {

QSize window_room(const QRect& screen, const QRect& work_area, const QMargins& frame, bool framed) {
  if (!framed) return screen.size();
  const QRect area = work_area.isEmpty() ? screen : work_area;
  // At least 1 each way, since fitted_size reads an empty room as no limit: 50 wide less 30 and 30
  // gives 1, not -10.
  return QSize(std::max(1, area.width() - frame.left() - frame.right()),
               std::max(1, area.height() - frame.top() - frame.bottom()));
}

QSize fitted_size(QSize asked, std::optional<QSize> min, std::optional<QSize> max, QSize room) {
  QSize size = asked;
  if (min) size = size.expandedTo(*min);
  // Applied after the minimum, so the maximum wins a conflict: min 500 with max 300 gives 300.
  if (max) size = size.boundedTo(*max);
  if (!room.isEmpty()) size = size.boundedTo(room);
  return size;
}

QScreen* screen_holding(QPoint point) {
  if (QScreen* s = QGuiApplication::screenAt(point)) return s;
  return QGuiApplication::primaryScreen();
}

QSize window_room_at(QPoint point, const QMargins& frame, bool framed) {
  const QScreen* s = screen_holding(point);
  if (!s) return QSize();
  return window_room(s->geometry(), s->availableGeometry(), frame, framed);
}

}  // namespace tovrane::shell
