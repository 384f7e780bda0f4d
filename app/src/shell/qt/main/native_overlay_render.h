#pragma once
// The images of the shell's own overlay windows, drawn without a display: pure functions from a
// size and a scale (physical pixels per logical pixel) to premultiplied ARGB pixels. The windows
// (native_overlay_windows.cpp) only put these images on screen.
//
// The pictures are those of shell/overlay_image.h, which draws everything but the label; Qt adds
// the label in white, 28-pixel type, weight 600, centred on one line in its band and cut with an
// ellipsis when too long.
#include "shell/overlay_image.h"

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

#include <optional>

namespace tovrane::shell::overlay_render {

inline constexpr QRgb kAccent = overlay_image::kAccent;
inline constexpr QRgb kTrack = overlay_image::kTrack;
inline constexpr int kDimAlpha = overlay_image::kDimAlpha;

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
