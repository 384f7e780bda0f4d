#pragma once
// The pixels of the shell's own overlay windows (the cursor badge and the posture flash), drawn
// without any toolkit or window system into a caller's buffer, so that every desktop shows the
// same picture: the Qt shell draws into a QImage, the Windows shell into a DIB section. Only the
// label's glyphs come from the desktop's own text drawing.
//
// A pixel is premultiplied 32-bit ARGB, 0xAARRGGBB in a std::uint32_t: on a little-endian
// machine the bytes are blue, green, red, alpha, the layout of both QImage's premultiplied
// ARGB32 and a Windows 32-bit DIB.
//
// Geometry is given in logical pixels and multiplied by the scale (physical per logical pixel):
// - cursor badge: 48 x 48; a ring between radii 18 and 22 around the centre, fully opaque from
//   19 to 21 and fading to nothing at 18 and 22, in the accent orange; the icon scaled to
//   28 x 28 at (10, 10) over it.
// - posture flash: the whole monitor dimmed (black at alpha 160); the icon scaled to 128 x 128,
//   centred across, its bottom edge on the middle line (an orange disc of the same size without
//   an icon); the label band from 28 to 72 below the middle line.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tovrane::shell::overlay_image {

using Pixel = std::uint32_t;

constexpr Pixel argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr int alpha_of(Pixel p) { return static_cast<int>(p >> 24); }
constexpr int red_of(Pixel p) { return static_cast<int>((p >> 16) & 0xff); }
constexpr int green_of(Pixel p) { return static_cast<int>((p >> 8) & 0xff); }
constexpr int blue_of(Pixel p) { return static_cast<int>(p & 0xff); }
// A straight (not premultiplied) colour, premultiplied by its alpha.
constexpr Pixel premultiplied(int a, int r, int g, int b) {
  return argb(a, r * a / 255, g * a / 255, b * a / 255);
}

inline constexpr Pixel kAccent = argb(255, 238, 119, 17);
inline constexpr Pixel kTrack = argb(64, 168, 162, 158);
inline constexpr int kDimAlpha = 160;
inline constexpr Pixel kDim = argb(kDimAlpha, 0, 0, 0);

// A window onto rows of pixels; `stride` is the distance between rows, in pixels.
struct Canvas {
  Pixel* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  Pixel& at(int x, int y) const { return pixels[y * stride + x]; }
};
struct ConstCanvas {
  const Pixel* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  ConstCanvas() = default;
  ConstCanvas(const Pixel* p, int w, int h, std::ptrdiff_t s) : pixels(p), width(w), height(h), stride(s) {}
  ConstCanvas(const Canvas& c) : pixels(c.pixels), width(c.width), height(c.height), stride(c.stride) {}  // NOLINT
  Pixel at(int x, int y) const { return pixels[y * stride + x]; }
  bool empty() const { return !pixels || width <= 0 || height <= 0; }
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
// Left and top inclusive; right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const Rect&) const = default;
};

// A logical length in physical pixels, rounded; a scale that is not a positive number counts as 1.
int scaled(double logical, double scale);

// The badge's edge in physical pixels at this scale.
int badge_size(double scale);
// Where the badge's top-left corner goes for a pointer at `pointer`: 12 to the right and 16 up,
// in the pointer's own units at this scale. Nothing keeps it on the screen.
Point badge_position(Point pointer, double scale = 1.0);
// Draws the whole badge into `out` (badge_size square; a smaller canvas gets what fits), over
// whatever was there: the ring, `progress` of it clockwise from twelve o'clock in the accent and
// the rest as the faint track, then the icon, when there is one, in the middle.
void draw_cursor_badge(Canvas out, double scale, ConstCanvas icon, double progress = 1.0);

// The icon's square on a monitor of width x height physical pixels.
Rect posture_icon_rect(int width, int height, double scale);
// The label's band: top and bottom rows (bottom exclusive), possibly below the monitor's edge.
std::pair<int, int> posture_label_band(int height, double scale);
// The flash without its label: the whole canvas dimmed, the icon (or, without one, the disc) in
// its square; rows and columns off the canvas are left out.
void draw_posture_backdrop(Canvas out, double scale, ConstCanvas icon);

// Lays text over `out` from a picture of it drawn white on black (`glyphs`, placed with its
// top-left corner at `at`): each pixel's brightest channel is how much of it the glyphs cover,
// and `colour` (opaque, straight) is blended over the canvas that much. The canvas stays at
// least as opaque as it was, so antialiased edges never let more of the desktop through than the
// dimmed layer around them. Parts outside the canvas are left out.
void blend_glyphs(Canvas out, ConstCanvas glyphs, Point at, Pixel colour);

}  // namespace tovrane::shell::overlay_image
