/*
 * Paints the cursor badge and the posture flash pixel by pixel into a canvas the caller owns,
 * keeping nothing between calls. Logical lengths become physical ones in `scaled`, each drawing
 * loop clips itself to the canvas, and translucent pixels go through `over`, which expects
 * premultiplied values on both sides. Order matters: the backdrop overwrites its canvas, so a
 * label has to be blended after it, and the badge's icon goes on after its ring.
 */
#include "shell/overlay_image.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrane::shell::overlay_image {

namespace {

// NaN fails the first test and infinity the second, so neither reaches `lround`.
double sane(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

// `src` (premultiplied) over `dst`, the way a window system lays a translucent window over another.
Pixel over(Pixel src, Pixel dst) {
  // As long as no channel exceeds its pixel's alpha, no sum passes 255 and nothing carries into
  // the neighbouring channel. Black at alpha 160 over opaque white keeps 95: alpha 160 + 95 = 255,
  // each colour 95.
  const int keep = 255 - alpha_of(src);
  return argb(alpha_of(src) + alpha_of(dst) * keep / 255, red_of(src) + red_of(dst) * keep / 255,
              green_of(src) + green_of(dst) * keep / 255, blue_of(src) + blue_of(dst) * keep / 255);
}

// Nearest-neighbour copy of `icon` into the square `dest`, composited over what is there.
void draw_icon(Canvas target, ConstCanvas icon, Rect dest) {
  if (icon.empty() || dest.width <= 0 || dest.height <= 0) return;
  for (int i = 0; i < dest.height; ++i) {
    const int y = dest.top + i;
    if (y < 0 || y >= target.height) continue;
    // A 256-row icon in a 128-row square gives row 1 the icon's row 2; `min` holds the index
    // inside the icon should the float product round up.
    const int sy = std::min(icon.height - 1, static_cast<int>(static_cast<float>(i) * icon.height / dest.height));
    for (int j = 0; j < dest.width; ++j) {
      const int x = dest.left + j;
      if (x < 0 || x >= target.width) continue;
      const int sx = std::min(icon.width - 1, static_cast<int>(static_cast<float>(j) * icon.width / dest.width));
      const Pixel s = icon.at(sx, sy);
      if (alpha_of(s) == 0) continue;
      target.at(x, y) = over(s, target.at(x, y));
    }
  }
}

// A disc filling the square `box`, its rim antialiased, over what is there.
void draw_disc(Canvas target, Rect box, Pixel colour) {
  const double radius = box.width / 2.0;
  const double cx = box.left + radius;
  const double cy = box.top + radius;
  for (int y = std::max(box.top, 0); y < std::min(box.bottom(), target.height); ++y) {
    for (int x = std::max(box.left, 0); x < std::min(box.right(), target.width); ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      // The rim fades over one pixel centred on the radius: with radius 64, a pixel centre 64 away
      // is half covered, and an opaque colour gets alpha 128.
      const double coverage = std::clamp(radius + 0.5 - d, 0.0, 1.0);
      const int a = static_cast<int>(std::lround(coverage * alpha_of(colour)));
      if (a == 0) continue;
      target.at(x, y) = over(premultiplied(a, red_of(colour), green_of(colour), blue_of(colour)), target.at(x, y));
    }
  }
}

}  // namespace

int scaled(double logical, double scale) { return static_cast<int>(std::lround(logical * sane(scale))); }

int badge_size(double scale) { return scaled(48, scale); }

Point badge_position(Point pointer, double scale) {
  return {pointer.x + scaled(12, scale), pointer.y - scaled(16, scale)};
}

void draw_cursor_badge(Canvas out, double scale, ConstCanvas icon, double progress) {
  // The radii below multiply by `scale` directly, without the check inside `scaled`.
  scale = sane(scale);
  const int size = badge_size(scale);
  const double centre = 24 * scale;
  const double inner = 18 * scale;
  const double outer = 22 * scale;
  const double sweep = std::clamp(progress, 0.0, 1.0) * 2 * std::numbers::pi;
  for (int r = 0; r < std::min(size, out.height); ++r) {
    for (int c = 0; c < std::min(size, out.width); ++c) {
      const double dy = r - centre;
      const double dx = c - centre;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < inner || d > outer) continue;
      // Passing dx first and -dy second puts zero at twelve o'clock and runs clockwise: dx 20, dy
      // 0 gives pi/2, in the accent from progress 0.25 on. The `fmod` then moves the negative
      // angles of the left half to between pi and 2 pi.
      double theta = std::atan2(dx, -dy);
      theta = std::fmod(theta + 2 * std::numbers::pi, 2 * std::numbers::pi);
      const Pixel colour = theta <= sweep ? kAccent : kTrack;
      // Each edge fades over one physical pixel at any scale, so a larger scale widens only the
      // solid part.
      const double coverage = std::min(1.0, std::max(0.0, d - inner)) * std::min(1.0, std::max(0.0, outer - d));
      const int a = static_cast<int>(alpha_of(colour) * coverage);
      out.at(c, r) = over(argb(a, red_of(colour) * a / 255, green_of(colour) * a / 255, blue_of(colour) * a / 255),
                          out.at(c, r));
    }
  }
  // The square's corners lie about 19.8 logical pixels from the centre, within the ring, so an
  // icon opaque there covers it.
  const int edge = scaled(28, scale);
  const int origin = scaled(10, scale);
  draw_icon(out, icon, Rect{origin, origin, edge, edge});
}

Rect posture_icon_rect(int width, int height, double scale) {
  // On 1920 x 1080 at scale 1 this is left 896, top 412. On a very low monitor top goes negative,
  // and drawing clips it.
  const int edge = scaled(128, scale);
  return Rect{(width - edge) / 2, height / 2 - edge, edge, edge};
}

std::pair<int, int> posture_label_band(int height, double scale) {
  const int middle = height / 2;
  return {middle + scaled(28, scale), middle + scaled(72, scale)};
}

void draw_posture_backdrop(Canvas out, double scale, ConstCanvas icon) {
  for (int y = 0; y < out.height; ++y) {
    // Filled row by row because the stride may exceed the width.
    std::fill_n(&out.at(0, y), std::max(0, out.width), kDim);
  }
  const Rect square = posture_icon_rect(out.width, out.height, scale);
  if (!icon.empty()) {
    draw_icon(out, icon, square);
  } else if (out.height > 1) {
    draw_disc(out, square, kAccent);
  }
}

void blend_glyphs(Canvas out, ConstCanvas glyphs, Point at, Pixel colour) {
  if (glyphs.empty()) return;
  // A negative `at` starts the loop inside the picture: with `at.y` -5, glyph row 5 lands on
  // canvas row 0.
  for (int y = std::max(0, -at.y); y < glyphs.height && at.y + y < out.height; ++y) {
    for (int x = std::max(0, -at.x); x < glyphs.width && at.x + x < out.width; ++x) {
      const Pixel g = glyphs.at(x, y);
      const int cover = std::max({red_of(g), green_of(g), blue_of(g)});
      if (cover == 0) continue;
      Pixel& d = out.at(at.x + x, at.y + y);
      d = over(premultiplied(cover, red_of(colour), green_of(colour), blue_of(colour)), d);
    }
  }
}

}  // namespace tovrane::shell::overlay_image
