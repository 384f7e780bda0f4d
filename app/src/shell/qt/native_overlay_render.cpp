/*
 * Paints the cursor badge and the full-monitor posture flash into QImages, mixing direct pixel
 * writes with QPainter. Both renderers replace an unusable scale, turn logical lengths into whole
 * pixels, clear or dim a premultiplied canvas, then layer the shapes and icon over it. The flash
 * takes its geometry from the same functions callers can query, and may end by flattening itself
 * onto an opaque backdrop. Only the icon loader keeps state between calls, behind a mutex.
 */
#include "shell/qt/native_overlay_render.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace tovrane::shell::overlay_render {

namespace {

// Rounds halves away from zero: 10 at scale 1.25 is 12.5 and gives 13.
int scaled(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// Zero, negative, infinite and NaN scales all become 1.0; NaN fails the first comparison.
double sane(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

// Nearest-neighbour copy of `icon` into the square `dest`, composited over what is there.
void draw_icon(QImage& target, const QImage& icon, QRect dest) {
  const QImage src = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (src.isNull() || dest.width() <= 0 || dest.height() <= 0) return;
  for (int i = 0; i < dest.height(); ++i) {
    const int y = dest.top() + i;
    if (y < 0 || y >= target.height()) continue;
    // Maps row 27 of a 28-row square on a 64-row icon to 61.7, so row 61; the min keeps float
    // rounding from reading past the last row.
    const int sy = std::min(src.height() - 1, static_cast<int>(static_cast<float>(i) * src.height() / dest.height()));
    const auto* srow = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
    auto* drow = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int j = 0; j < dest.width(); ++j) {
      const int x = dest.left() + j;
      if (x < 0 || x >= target.width()) continue;
      const int sx = std::min(src.width() - 1, static_cast<int>(static_cast<float>(j) * src.width() / dest.width()));
      const QRgb s = srow[sx];
      const int sa = qAlpha(s);
      if (sa == 0) continue;
      const QRgb d = drow[x];
      const int keep = 255 - sa;
      // Source-over for premultiplied pixels: the source is added as it is and only the
      // destination is weighted. Multiplying the source by its alpha again would darken soft
      // edges.
      drow[x] = qRgba(qRed(s) + qRed(d) * keep / 255, qGreen(s) + qGreen(d) * keep / 255,
                      qBlue(s) + qBlue(d) * keep / 255, sa + qAlpha(d) * keep / 255);
    }
  }
}

}  // namespace

int badge_size(double scale) { return scaled(48, sane(scale)); }

// The result is not clamped: a pointer at y 5 gives -11.
QPoint badge_position(QPoint pointer) { return {pointer.x() + 12, pointer.y() - 16}; }

QImage render_cursor_badge(double scale, const std::optional<QImage>& icon, double progress) {
  scale = sane(scale);
  const int size = badge_size(scale);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const double centre = 24 * scale;
  const double inner = 18 * scale;
  const double outer = 22 * scale;
  const double sweep = std::clamp(progress, 0.0, 1.0) * 2 * std::numbers::pi;
  for (int r = 0; r < size; ++r) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(r));
    for (int c = 0; c < size; ++c) {
      const double dy = r - centre;
      const double dx = c - centre;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < inner || d > outer) continue;
      // Swapping the arguments and negating dy puts zero at the top and grows clockwise, since
      // rows count downwards. Left of centre gives -π/2, which the next line wraps to 3π/2, so it
      // turns accent once progress reaches 0.75.
      double theta = std::atan2(dx, -dy);
      theta = std::fmod(theta + 2 * std::numbers::pi, 2 * std::numbers::pi);
      const QRgb colour = theta <= sweep ? kAccent : kTrack;
      // Each edge fades over one physical pixel at any scale: at scale 2 the ring spans 36 to 44
      // and is full from 37 to 43.
      const double coverage = std::min(1.0, std::max(0.0, d - inner)) * std::min(1.0, std::max(0.0, outer - d));
      const int a = static_cast<int>(qAlpha(colour) * coverage);
      // The format needs premultiplied colour: accent red 238 at alpha 127 is stored as 118.
      row[c] = qRgba(qRed(colour) * a / 255, qGreen(colour) * a / 255, qBlue(colour) * a / 255, a);
    }
  }
  if (icon && !icon->isNull()) {
    const int edge = scaled(28, scale);
    const int origin = scaled(10, scale);
    // Drawn after the ring because the square's corners reach about 19.8 logical pixels from the
    // centre, into the ring.
    draw_icon(image, *icon, QRect(origin, origin, edge, edge));
  }
  return image;
}

// On a 1080-pixel-high monitor at scale 1 the band is rows 568 to 612.
std::pair<int, int> posture_label_band(QSize physical, double scale) {
  scale = sane(scale);
  const int middle = physical.height() / 2;
  return {middle + scaled(28, scale), middle + scaled(72, scale)};
}

QRect posture_icon_rect(QSize physical, double scale) {
  const int edge = scaled(128, sane(scale));
  // For 1920 x 1080 at scale 1 this is (896, 412), 128 square. On a monitor narrower than the edge
  // the left goes negative, and drawing clips it.
  return QRect((physical.width() - edge) / 2, physical.height() / 2 - edge, edge, edge);
}

QImage render_posture_overlay(QSize physical, double scale, const std::optional<QImage>& icon, const QString& label,
                              bool translucent, const QImage& backdrop) {
  scale = sane(scale);
  const int w = std::max(0, physical.width());
  const int h = std::max(0, physical.height());
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // An empty size or a failed allocation gives a null image, returned before any painter opens on
  // it.
  if (image.isNull()) return image;
  image.fill(qRgba(0, 0, 0, kDimAlpha));

  const QRect square = posture_icon_rect(physical, scale);
  if (icon && !icon->isNull()) {
    draw_icon(image, *icon, square);
  } else if (h > 1) {
    // The painter lives only in this block, as an image takes one active painter at a time and the
    // label opens its own.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(238, 119, 17));
    p.drawEllipse(QRectF(square));
  }

  const auto [top, bottom] = posture_label_band(physical, scale);
  if (!label.isEmpty() && top < h) {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    // A tiny scale could round to 0, which QFont rejects as a pixel size.
    font.setPixelSize(std::max(1, scaled(28, scale)));
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRect band(0, top, w, bottom - top);
    p.setClipRect(QRect(0, 0, w, h));
    const QString text = QFontMetrics(font).elidedText(label, Qt::ElideRight, w);
    p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }

  if (!translucent) {
    if (!backdrop.isNull() && w > 0 && h > 0) {
      QImage under = backdrop.size() == QSize(w, h)
                         ? backdrop.convertToFormat(QImage::Format_RGB32)
                         : backdrop.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
      // A backdrop grabbed at ratio 2 would otherwise make the painter draw the overlay at twice
      // its size.
      under.setDevicePixelRatio(1.0);
      QPainter p(&under);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawImage(0, 0, image);
      // Ends painting before the image is handed to the caller.
      p.end();
      return under;
    }
    // Premultiplied pixels over black keep their colour; only the alpha becomes full.
    image = image.convertToFormat(QImage::Format_RGB32);
  }
  return image;
}

std::optional<QImage> load_overlay_icon() {
  static std::mutex mutex;
  static std::optional<QImage> cached;
  std::lock_guard lock(mutex);
  if (cached) return cached;
  QImage decoded(QStringLiteral(":/tovrane/overlay/app-icon.png"));
  // A failure is not cached, so the next call tries to decode again.
  if (decoded.isNull()) return std::nullopt;
  cached = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return cached;
}

}  // namespace tovrane::shell::overlay_render
