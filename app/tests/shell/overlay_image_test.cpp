// The overlay pictures drawn without a toolkit: how the label's glyphs are laid over the dimmed
// flash, and that drawing stays inside the canvas it was given (a row of a larger buffer, a
// monitor smaller than the picture). Runs on every system the shell is built for.
#include "shell/overlay_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tovrane::shell::overlay_image {
namespace {

constexpr Pixel kGuard = argb(1, 2, 3, 4);
constexpr Pixel kWhite = argb(255, 255, 255, 255);

// A canvas of width x height inside a buffer with a guard frame of `margin` pixels around it.
struct Framed {
  int width, height, margin, stride;
  std::vector<Pixel> buffer;
  Framed(int w, int h, int m = 3) : width(w), height(h), margin(m), stride(w + 2 * m) {
    buffer.assign(static_cast<std::size_t>(stride) * (h + 2 * m), kGuard);
  }
  Canvas canvas() { return {buffer.data() + margin * stride + margin, width, height, stride}; }
  // Every pixel of the frame still holds the guard.
  bool frame_untouched() const {
    for (int y = 0; y < height + 2 * margin; ++y) {
      for (int x = 0; x < stride; ++x) {
        const bool inside = y >= margin && y < margin + height && x >= margin && x < margin + width;
        if (!inside && buffer[y * stride + x] != kGuard) return false;
      }
    }
    return true;
  }
};

TEST(OverlayGlyphs, AnEdgeOfTheLabelIsNeverClearerThanTheDimAroundIt) {
  // A glyph picture whose one row holds every shade GDI or a rasteriser may give an edge.
  const std::vector<int> shades{0, 1, 8, 9, 40, 128, 200, 254, 255};
  std::vector<Pixel> glyphs;
  for (int c : shades) glyphs.push_back(argb(0, c, c, c));  // GDI leaves the alpha byte as it likes
  std::vector<Pixel> flash(shades.size(), kDim);
  blend_glyphs(Canvas{flash.data(), static_cast<int>(flash.size()), 1, static_cast<std::ptrdiff_t>(flash.size())},
               ConstCanvas{glyphs.data(), static_cast<int>(glyphs.size()), 1, static_cast<std::ptrdiff_t>(glyphs.size())},
               {0, 0}, kWhite);
  for (std::size_t i = 0; i < shades.size(); ++i) {
    const int c = shades[i];
    const Pixel p = flash[i];
    EXPECT_GE(alpha_of(p), kDimAlpha) << "shade " << c;
    EXPECT_EQ(red_of(p), c) << "white at coverage " << c << " over black";
    EXPECT_EQ(red_of(p), green_of(p));
    EXPECT_EQ(red_of(p), blue_of(p));
    EXPECT_LE(red_of(p), alpha_of(p)) << "premultiplied";
  }
  EXPECT_EQ(flash.front(), kDim) << "no coverage, no change";
  EXPECT_EQ(flash.back(), kWhite);
}

TEST(OverlayGlyphs, AGlyphPicturePartlyOffTheCanvasTouchesOnlyTheCanvas) {
  std::vector<Pixel> glyphs(12 * 6, argb(0, 255, 255, 255));
  const ConstCanvas picture{glyphs.data(), 12, 6, 12};
  for (Point at : {Point{-4, -2}, Point{6, 5}, Point{-20, 0}, Point{0, 9}}) {
    Framed f(10, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) f.canvas().at(x, y) = kDim;
    }
    blend_glyphs(f.canvas(), picture, at, kWhite);
    EXPECT_TRUE(f.frame_untouched()) << at.x << "," << at.y;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool covered = x >= at.x && x < at.x + 12 && y >= at.y && y < at.y + 6;
        EXPECT_EQ(f.canvas().at(x, y), covered ? kWhite : kDim) << at.x << "," << at.y << ": " << x << "," << y;
      }
    }
  }
}

TEST(OverlayBackdrop, DrawsInsideARowOfALargerBufferAndCutsWhatDoesNotFit) {
  const std::vector<std::pair<int, int>> monitors{{400, 200}, {100, 60}, {3, 1}, {300, 1}};
  for (auto [w, h] : monitors) {
    Framed f(w, h, 130);
    draw_posture_backdrop(f.canvas(), 1.0, {});
    EXPECT_TRUE(f.frame_untouched()) << w << "x" << h;
    EXPECT_EQ(f.canvas().at(0, h - 1), kDim) << w << "x" << h;
  }
  // A monitor 200 high: the disc's square starts 28 rows above the top; what is left is drawn.
  Framed f(400, 200, 130);
  draw_posture_backdrop(f.canvas(), 1.0, {});
  const Rect square = posture_icon_rect(400, 200, 1.0);
  ASSERT_EQ(square.top, -28);
  EXPECT_EQ(f.canvas().at(square.left + 64, 0), kAccent);
  EXPECT_EQ(f.canvas().at(square.left + 63, 98), kAccent) << "near the disc's bottom, above the middle line";
  EXPECT_EQ(f.canvas().at(square.left + 64, 100), kDim);
}

TEST(OverlayBadge, SitsRightOfAndAboveThePointerAtEveryScale) {
  const struct {
    Point pointer;
    double scale;
    Point corner;
    int size;
  } cases[] = {
      {{100, 100}, 1.0, {112, 84}, 48},
      {{0, 0}, 1.0, {12, -16}, 48},  // nothing clamps it to the screen
      {{100, 100}, 1.5, {118, 76}, 72},
      {{100, 100}, 2.0, {124, 68}, 96},
      {{100, 100}, 0.0, {112, 84}, 48},  // an unknown scale counts as 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(badge_position(c.pointer, c.scale), c.corner) << c.scale;
    EXPECT_EQ(badge_size(c.scale), c.size) << c.scale;
  }
}

TEST(OverlayBadge, TheRingIsAccentAllRoundAndClearInsideAndOutside) {
  std::vector<Pixel> pixels(48 * 48, 0);
  draw_cursor_badge(Canvas{pixels.data(), 48, 48, 48}, 1.0, {});
  auto at = [&](int x, int y) { return pixels[y * 48 + x]; };
  for (Point p : {Point{24, 4}, Point{44, 24}, Point{24, 44}, Point{4, 24}}) {
    EXPECT_EQ(at(p.x, p.y), kAccent) << p.x << "," << p.y;
  }
  EXPECT_EQ(at(24, 6), 0u) << "distance 18: nothing";
  EXPECT_EQ(at(24, 2), 0u) << "distance 22: nothing";
  EXPECT_EQ(at(24, 24), 0u);
  EXPECT_EQ(at(0, 0), 0u);
  // A quarter of the ring as progress: the rest is the faint track.
  std::fill(pixels.begin(), pixels.end(), 0u);
  draw_cursor_badge(Canvas{pixels.data(), 48, 48, 48}, 1.0, {}, 0.25);
  EXPECT_EQ(at(44, 23), kAccent);
  EXPECT_EQ(at(24, 44), premultiplied(64, 168, 162, 158));
}

}  // namespace
}  // namespace tovrane::shell::overlay_image
