/*
 * Turns a size and a scale into finished pixel images for the overlay windows. The shapes are
 * drawn by overlay_image straight into QImage memory through borrowed canvases, and a QPainter
 * then adds the label to the posture picture. That picture is returned premultiplied for blended
 * windows, or flattened to opaque RGB32 over a backdrop or black. The decoded icon is the only
 * state kept between calls, guarded by a mutex.
 */
#include "shell/qt/main/native_overlay_render.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovrane::shell::overlay_render {

namespace {

int scaled(double logical, double scale) { return overlay_image::scaled(logical, scale); }

// NaN fails the comparison and infinity fails isfinite, so both become 1.0, as do zero and
// negative scales.
double sane(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

overlay_image::Canvas canvas_of(QImage& image) {
  // The stride is counted in pixels, not bytes, and covers any row padding. The canvas only
  // borrows the memory, so the image must outlive it and not be reassigned meanwhile.
  return {reinterpret_cast<overlay_image::Pixel*>(image.bits()), image.width(), image.height(),
          image.bytesPerLine() / static_cast<qsizetype>(sizeof(overlay_image::Pixel))};
}

// The icon as premultiplied pixels; `keep` holds them while the canvas is in use.
overlay_image::ConstCanvas icon_canvas(const std::optional<QImage>& icon, QImage& keep) {
  if (!icon || icon->isNull()) return {};
  keep = icon->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (keep.isNull()) return {};
  return {reinterpret_cast<const overlay_image::Pixel*>(keep.constBits()), keep.width(), keep.height(),
          keep.bytesPerLine() / static_cast<qsizetype>(sizeof(overlay_image::Pixel))};
}

}  // namespace

int badge_size(double scale) { return overlay_image::badge_size(scale); }

QPoint badge_position(QPoint pointer) {
  const overlay_image::Point p = overlay_image::badge_position({pointer.x(), pointer.y()});
  return {p.x, p.y};
}

QImage render_cursor_badge(double scale, const std::optional<QImage>& icon, double progress) {
  const int size = badge_size(scale);
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QImage icon_pixels;
  overlay_image::draw_cursor_badge(canvas_of(image), scale, icon_canvas(icon, icon_pixels), progress);
  return image;
}

std::pair<int, int> posture_label_band(QSize physical, double scale) {
  return overlay_image::posture_label_band(physical.height(), scale);
}

QRect posture_icon_rect(QSize physical, double scale) {
  const overlay_image::Rect r = overlay_image::posture_icon_rect(physical.width(), physical.height(), scale);
  return QRect(r.left, r.top, r.width, r.height);
}

QImage render_posture_overlay(QSize physical, double scale, const std::optional<QImage>& icon, const QString& label,
                              bool translucent, const QImage& backdrop) {
  scale = sane(scale);
  const int w = std::max(0, physical.width());
  const int h = std::max(0, physical.height());
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // Zero or negative sizes were clamped to 0, which yields a null image; callers must test for it.
  if (image.isNull()) return image;
  QImage icon_pixels;
  overlay_image::draw_posture_backdrop(canvas_of(image), scale, icon_canvas(icon, icon_pixels));

  const auto [top, bottom] = posture_label_band(physical, scale);
  if (!label.isEmpty() && top < h) {
    // This painter is confined to the block so that it has let go of the image before the
    // flattening below reads or replaces it.
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font;
    // Qt rejects pixel sizes of zero or less, hence the floor of 1 for tiny scales.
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
      // A screen grab can carry a ratio such as 2.0, and the painter would then draw the overlay
      // at twice its size, leaving only its top-left quarter visible.
      under.setDevicePixelRatio(1.0);
      QPainter p(&under);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawImage(0, 0, image);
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
  // Only a successful decode is stored, so after a failure the next call tries again.
  if (cached) return cached;
  QImage decoded(QStringLiteral(":/tovrane/overlay/app-icon.png"));
  if (decoded.isNull()) return std::nullopt;
  cached = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return cached;
}

}  // namespace tovrane::shell::overlay_render
