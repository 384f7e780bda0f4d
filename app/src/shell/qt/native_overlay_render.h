#pragma once
// The images of the shell's own overlay windows, drawn without a display: pure functions from a
// size and a scale (physical pixels per logical pixel) to premultiplied ARGB pixels. The windows
// (native_overlay_windows.cpp) only put these images on screen.
//
// Geometry is given in logical pixels and multiplied by the scale:
// - cursor badge: 48 x 48; a ring between radii 18 and 22 around the centre, fully opaque from
//   19 to 21 and fading to nothing at 18 and 22, in the accent orange; the icon scaled to
//   28 x 28 at (10, 10) over it.
// - posture flash: the whole monitor dimmed (black at alpha 160); the icon scaled to 128 x 128,
//   centred across, its bottom edge on the middle line (an orange disc of the same size without
//   an icon); the label in white, 28-pixel type, weight 600, centred on one line in the band
//   from 28 to 72 below the middle line and cut with an ellipsis when too long.
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

#include <optional>

namespace tovrane::shell::overlay_render {

inline constexpr QRgb kAccent = qRgba(238, 119, 17, 255);
inline constexpr QRgb kTrack = qRgba(168, 162, 158, 64);
inline constexpr int kDimAlpha = 160;

// The badge's edge in physical pixels at this scale.
int badge_size(double scale);
// Where the badge's top-left corner goes for a pointer at (x, y), in logical pixels.
QPoint badge_position(QPoint pointer);

// `progress` is the share of the ring, clockwise from twelve o'clock, drawn in the accent
// colour; the rest is the faint track.
QImage render_cursor_badge(double scale, const std::optional<QImage>& icon, double progress = 1.0);

// `physical` is the monitor's size in pixels. Without `translucent` (no compositing manager
// runs, so the window system cannot blend) the same picture is flattened, opaque, onto
// `backdrop`: what the monitor showed just before (scaled to the monitor's size when it differs),
// so the flash dims the screen as it does where windows are blended; onto black without one.
QImage render_posture_overlay(QSize physical, double scale, const std::optional<QImage>& icon, const QString& label,
                              bool translucent, const QImage& backdrop = QImage());

// The label's band in physical pixels: top and bottom rows (bottom exclusive).
std::pair<int, int> posture_label_band(QSize physical, double scale);
// The icon's square in physical pixels.
QRect posture_icon_rect(QSize physical, double scale);

// The application icon, decoded once and cached; none when it cannot be decoded.
std::optional<QImage> load_overlay_icon();

}  // namespace tovrane::shell::overlay_render
