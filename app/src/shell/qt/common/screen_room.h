#pragma once
// How large a window may be on its screen, in both processes: the main process keeps each
// window's size as the page host will give it, and the page host gives it. A window larger than
// its screen has part of itself out of reach (buttons under the screen's edge at a large scale),
// and a size far beyond any screen (tens of thousands of pixels) makes the web engine draw a
// picture no screen shows, for as long as it takes.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QScreen;

namespace tovrane::shell {

// The largest inner size a window may take on a screen: a window that the window manager frames
// keeps itself and its frame inside the work area (the screen less its panels); any other (an
// overlay covering its monitor, a card in its corner) inside the whole screen.
QSize window_room(const QRect& screen, const QRect& work_area, const QMargins& frame, bool framed);

// A size asked for, brought inside the smallest and largest sizes and then inside the room,
// which wins over a smallest size that would not fit; an empty room (no screen) limits nothing.
QSize fitted_size(QSize asked, std::optional<QSize> min, std::optional<QSize> max, QSize room);

// The screen holding the point, else the primary one; null where there is none.
QScreen* screen_holding(QPoint point);

// window_room on the screen holding `point`; empty without a screen.
QSize window_room_at(QPoint point, const QMargins& frame, bool framed);

}  // namespace tovrane::shell
