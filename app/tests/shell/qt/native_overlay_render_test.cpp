// The images of the posture flash and the cursor badge, checked pixel by pixel at the scales
// monitors come in, and the overlay windows' bookkeeping of which flash is on screen. No display
// is needed: the images are plain pixel buffers, the windows live on the offscreen platform.
#include "shell/application.h"
#include "shell/native_overlays.h"
#include "shell/qt/main/native_overlay_render.h"

#include <QApplication>
#include <QColor>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovrane::shell {
namespace {

using namespace overlay_render;

// Checks overlay drawing by reading single pixels of the rendered images, and overlay windows by
// counting and naming the widgets they leave on screen. The image tests call the render functions
// directly with a size and a scale, and compare the result with positions worked out from the same
// scale. Tests that draw text or make windows call this function first, because Qt needs an
// application for fonts and widgets; those that draw only shapes do without. A process can hold
// just one application, so one that already exists is reused.
QApplication& gui() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char arg0[] = "test_shell";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    prepare_process();
    return new QApplication(argc, argv);
  }();
  return *app;
}

// An opaque blue square standing in for the application icon.
QImage blue_icon(int edge = 64) {
  // With full alpha the premultiplied value equals the plain colour, so an unscaled or scaled copy
  // can be compared with kBlue exactly.
  QImage icon(edge, edge, QImage::Format_ARGB32_Premultiplied);
  icon.fill(qRgba(0, 0, 255, 255));
  return icon;
}

constexpr QRgb kOpaqueAccent = qRgba(238, 119, 17, 255);
constexpr QRgb kBlue = qRgba(0, 0, 255, 255);
// Black has no colour to premultiply, so a dimmed pixel differs from a clear one only in alpha.
// The label tests use this: a pixel with any red in it is not background.
constexpr QRgb kDim = qRgba(0, 0, 0, 160);

// Holds no state. The parameter is the monitor's scale, and each test of this suite runs once per
// value.
class Scales : public ::testing::TestWithParam<double> {};
INSTANTIATE_TEST_SUITE_P(Monitors, Scales, ::testing::Values(1.0, 1.5, 2.0));

TEST_P(Scales, BadgeRingHasItsRadiiAndTheAccentColour) {
  const double s = GetParam();
  const QImage badge = render_cursor_badge(s, std::nullopt);
  // The badge is 48 logical pixels square: 72 at scale 1.5, with its centre at 36.
  const int size = static_cast<int>(std::lround(48 * s));
  ASSERT_EQ(badge.size(), QSize(size, size));
  const int c = static_cast<int>(24 * s);

  // Along the vertical through the centre, upward: the inner and outer edges fade to nothing,
  // the middle of the band is solid accent.
  EXPECT_EQ(badge.pixel(c, c - static_cast<int>(20 * s)), kOpaqueAccent);
  // At scale 1.5 the band runs from 27 to 33 pixels off the centre, and both limits must be fully
  // clear; the solid sample lies between them at 30.
  EXPECT_EQ(qAlpha(badge.pixel(c, c - static_cast<int>(18 * s))), 0);
  EXPECT_EQ(qAlpha(badge.pixel(c, c - static_cast<int>(22 * s))), 0);
  EXPECT_EQ(qAlpha(badge.pixel(c, c)), 0) << "the middle is clear without an icon";
  EXPECT_EQ(qAlpha(badge.pixel(0, 0)), 0);

  // Every painted pixel lies within the band and is the accent colour, premultiplied.
  int painted = 0;
  // The samples above follow one line only. The full scan finds stray paint anywhere in the image.
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const QRgb p = badge.pixel(x, y);
      const int a = qAlpha(p);
      if (a == 0) continue;
      ++painted;
      // Measured from the exact centre, 24 times the scale, which is also where the ring is
      // expected to be centred.
      const double d = std::hypot(x - 24 * s, y - 24 * s);
      EXPECT_GT(d, 18 * s) << x << "," << y;
      EXPECT_LT(d, 22 * s) << x << "," << y;
      // Soft edge pixels hold the colour scaled by their alpha and rounded down: at alpha 128, red
      // is 238 * 128 / 255 = 119.
      EXPECT_EQ(qRed(p), 238 * a / 255);
      EXPECT_EQ(qGreen(p), 119 * a / 255);
      EXPECT_EQ(qBlue(p), 17 * a / 255);
    }
  }
  // About the band's area, 2 pi r w with r = 20 s and w = 4 s.
  EXPECT_NEAR(painted, 2 * M_PI * 20 * s * 4 * s, 0.15 * 2 * M_PI * 20 * s * 4 * s);
}

TEST_P(Scales, BadgeIconSitsInItsSquareInsideTheRing) {
  const double s = GetParam();
  const QImage badge = render_cursor_badge(s, blue_icon());
  // The icon's square starts 10 logical pixels in and is 28 wide. At scale 1.5 it starts at 15, is
  // 42 wide and ends at pixel 56.
  const int origin = static_cast<int>(std::lround(10 * s));
  const int edge = static_cast<int>(std::lround(28 * s));
  const int mid = static_cast<int>(24 * s);
  EXPECT_EQ(badge.pixel(origin, origin), kBlue);
  EXPECT_EQ(badge.pixel(origin + edge - 1, origin + edge - 1), kBlue);
  EXPECT_EQ(badge.pixel(mid, mid), kBlue);
  // One pixel past the left, right and bottom edges there must be no icon, which catches a square
  // that is shifted or too large.
  EXPECT_NE(badge.pixel(origin - 1, mid), kBlue);
  EXPECT_NE(badge.pixel(origin + edge, mid), kBlue);
  EXPECT_NE(badge.pixel(mid, origin + edge), kBlue);
}

TEST_P(Scales, FlashDimsTheMonitorAndPutsTheIconAboveTheMiddleLine) {
  const double s = GetParam();
  const QSize monitor(static_cast<int>(1280 * s), static_cast<int>(720 * s));
  // The label is empty, so everything outside the icon must be plain dimming, and no font is
  // needed.
  const QImage image = render_posture_overlay(monitor, s, blue_icon(), QString(), true);
  ASSERT_EQ(image.size(), monitor);
  const QRect icon = posture_icon_rect(monitor, s);
  EXPECT_EQ(icon.width(), static_cast<int>(std::lround(128 * s)));
  // QRect's bottom is the last row inside it, hence the minus one: on a monitor 1080 high the
  // middle is 540 and the icon ends on row 539.
  EXPECT_EQ(icon.bottom(), monitor.height() / 2 - 1) << "bottom edge on the middle line";
  EXPECT_EQ(icon.left(), (monitor.width() - icon.width()) / 2);

  EXPECT_EQ(image.pixel(0, 0), kDim);
  EXPECT_EQ(image.pixel(monitor.width() - 1, monitor.height() - 1), kDim);
  EXPECT_EQ(image.pixel(icon.topLeft()), kBlue);
  EXPECT_EQ(image.pixel(icon.bottomRight()), kBlue);
  // The pixels next to the icon are dim again, so it neither bleeds nor is drawn larger than its
  // rectangle.
  EXPECT_EQ(image.pixel(icon.left() - 1, icon.center().y()), kDim);
  EXPECT_EQ(image.pixel(icon.center().x(), icon.bottom() + 1), kDim);
  EXPECT_EQ(image.pixel(icon.center().x(), icon.top() - 1), kDim);
}

TEST_P(Scales, FlashLabelIsWhiteCentredInItsBand) {
  const double s = GetParam();
  gui();
  const QSize monitor(static_cast<int>(1280 * s), static_cast<int>(720 * s));
  const QImage image = render_posture_overlay(monitor, s, blue_icon(), QStringLiteral("Posture reminder"), true);
  // The band is given as first row and end row. At scale 1.5 on 1080 rows that is 540 + 42 = 582
  // to 540 + 108 = 648.
  const auto [top, bottom] = posture_label_band(monitor, s);
  EXPECT_EQ(top, monitor.height() / 2 + static_cast<int>(std::lround(28 * s)));
  EXPECT_EQ(bottom, monitor.height() / 2 + static_cast<int>(std::lround(72 * s)));

  // The box starts inside out, so the first label pixel sets all four sides.
  int min_x = monitor.width(), max_x = -1, min_y = monitor.height(), max_y = -1, white = 0;
  // Covers the whole lower half and not just the band, so text that strays below or above the band
  // is found too. The icon ends above this row.
  for (int y = monitor.height() / 2; y < monitor.height(); ++y) {
    for (int x = 0; x < monitor.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) == 0) continue;  // the dim background
      // Equal channels mean white at some coverage. Coloured fringes from subpixel text smoothing
      // would fail here.
      EXPECT_EQ(qRed(p), qGreen(p));
      EXPECT_EQ(qRed(p), qBlue(p)) << "the label is grey-scale white";
      if (qRed(p) == 255) ++white;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  ASSERT_GT(white, 0) << "the label is drawn";
  // The top row belongs to the band and the bottom row does not, hence the two different
  // comparisons.
  EXPECT_GE(min_y, top);
  EXPECT_LT(max_y, bottom);
  // The tolerance leaves room for the uneven space around the first and last letters, and grows
  // with the scale.
  EXPECT_NEAR((min_x + max_x) / 2.0, monitor.width() / 2.0, 3 * s) << "centred across";
  EXPECT_NEAR((min_y + max_y) / 2.0, (top + bottom) / 2.0, 6 * s) << "centred in the band";
  // 28-pixel type: the capitals and ascenders are about 20 pixels high at scale 1.
  EXPECT_GT(max_y - min_y, 16 * s);
}

TEST(PostureFlashImage, ALongLabelIsCutToTheWidth) {
  gui();
  // Too narrow for the sentence at the label's type size.
  const QSize monitor(300, 400);
  const QImage image = render_posture_overlay(
      monitor, 1.0, std::nullopt, QStringLiteral("Sit up straight, relax your shoulders and look into the distance"),
      true);
  const auto [top, bottom] = posture_label_band(monitor, 1.0);
  int min_x = monitor.width(), max_x = -1;
  // Only the band is searched. The orange disc drawn in place of the icon has red in it as well,
  // but it ends on row 199 and the band starts at 228.
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < monitor.width(); ++x) {
      if (qRed(image.pixel(x, y)) == 0) continue;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
  }
  // Still -1 if no label pixel was found, and then the edge checks below would mean nothing.
  ASSERT_GE(max_x, 0);
  // Cut with an ellipsis rather than clipped at both edges: it starts inside the image.
  EXPECT_GT(min_x, 0);
  EXPECT_LT(max_x, monitor.width() - 1);
}

TEST(PostureFlashImage, WithoutAnIconAnOrangeDiscTakesItsPlace) {
  const QSize monitor(800, 600);
  const QImage image = render_posture_overlay(monitor, 1.0, std::nullopt, QString(), true);
  // On this monitor the square is 128 wide and runs from (336, 172) to (463, 299).
  const QRect square = posture_icon_rect(monitor, 1.0);
  EXPECT_EQ(image.pixel(square.center()), kOpaqueAccent);
  // Two rows below the top edge, in the middle: the disc must fill the height of its square, not
  // just its centre.
  EXPECT_EQ(image.pixel(square.center().x(), square.top() + 2), kOpaqueAccent);
  EXPECT_EQ(image.pixel(square.topLeft()), kDim) << "the square's corners lie outside the disc";
}

TEST(PostureFlashImage, AShortMonitorDrawsWhatFits) {
  // The middle line is at row 100 and the icon is 128 high, so its top lies at -28 and only its
  // lower 100 rows are visible.
  const QSize monitor(400, 200);
  const QImage image = render_posture_overlay(monitor, 1.0, blue_icon(), QString(), true);
  const QRect square = posture_icon_rect(monitor, 1.0);
  ASSERT_LT(square.top(), 0);
  EXPECT_EQ(image.pixel(square.left(), 0), kBlue);
  // Row 99 is the icon's last and row 100 the first below it. The icon is cut off at the top, not
  // moved down or shrunk to fit.
  EXPECT_EQ(image.pixel(square.left(), 99), kBlue);
  EXPECT_EQ(image.pixel(square.left(), 100), kDim);
}

TEST(PostureFlashImage, WithoutCompositingItIsOpaqueAndDark) {
  const QSize monitor(640, 480);
  const QImage image = render_posture_overlay(monitor, 1.0, blue_icon(), QString(), false);
  // With no blending by the desktop, each sampled pixel must be fully opaque, in the corners as
  // well as on the icon.
  for (QPoint p : {QPoint(0, 0), QPoint(639, 479), posture_icon_rect(monitor, 1.0).center()}) {
    EXPECT_EQ(qAlpha(image.pixel(p)), 255);
  }
  // No picture of the screen was passed, so black stands where the dimmed screen would be.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(posture_icon_rect(monitor, 1.0).center()), kBlue);
}

// Without compositing, over a picture of the screen: the screen stays visible, dimmed as a
// blended flash dims it, instead of going black.
TEST(PostureFlashImage, WithoutCompositingItDimsThePictureBeneath) {
  gui();
  const QSize monitor(640, 480);
  QImage screen(monitor, QImage::Format_RGB32);
  // Three different values, so that swapped colour channels would be noticed.
  screen.fill(qRgb(200, 100, 40));
  // A picture of another size (a scaled monitor) is stretched over the monitor.
  for (const QImage& backdrop : {screen, screen.scaled(320, 240)}) {
    const QImage image = render_posture_overlay(monitor, 1.0, blue_icon(), QString(), false, backdrop);
    ASSERT_EQ(image.size(), monitor);
    // The share of the screen that remains after dimming. With an alpha of 160, as in kDim, 95 is
    // kept and red falls from 200 to 74.
    const int keep = 255 - kDimAlpha;
    for (QPoint p : {QPoint(0, 0), QPoint(639, 479)}) {
      const QRgb px = image.pixel(p);
      EXPECT_EQ(qAlpha(px), 255);
      // One step of tolerance, as blending and this integer division may round differently.
      EXPECT_NEAR(qRed(px), 200 * keep / 255, 1);
      EXPECT_NEAR(qGreen(px), 100 * keep / 255, 1);
      EXPECT_NEAR(qBlue(px), 40 * keep / 255, 1);
    }
    EXPECT_EQ(image.pixel(posture_icon_rect(monitor, 1.0).center()), kBlue) << "the icon stays opaque on top";
  }
}

TEST(OverlayIcon, TheBuiltInIconDecodesOnceIntoPremultipliedPixels) {
  const auto icon = load_overlay_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_GE(icon->width(), 64);
  EXPECT_EQ(icon->width(), icon->height());
  // A second request must give the same picture. QImage compares contents here, so this holds for
  // a shared image and for an equal copy alike.
  const auto again = load_overlay_icon();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *icon);
}

TEST(BadgePlacement, SitsRightOfAndAboveThePointer) {
  // The badge goes 12 to the right and 16 up from the pointer: 100 + 12 = 112 and 100 - 16 = 84.
  EXPECT_EQ(badge_position(QPoint(100, 100)), QPoint(112, 84));
  EXPECT_EQ(badge_position(QPoint(0, 0)), QPoint(12, -16)) << "nothing clamps it to the screen";
}

TEST(OverlayWindows, AHideForAnEarlierFlashLeavesTheLaterOneAlone) {
  gui();
  auto overlays = make_native_overlays();
  // Two monitors side by side, the second starting where the first ends, at 640.
  const std::vector<NativeOverlayRect> two{{640, 480, 0, 0, 1.0}, {640, 480, 640, 0, 1.0}};
  ASSERT_TRUE(overlays->show_posture_overlays(two, "Posture reminder", 1));
  EXPECT_EQ(overlays->posture_overlay_count(), 2u);
  // The new flash has number 2 and covers one monitor, so the count shows that both earlier
  // windows were dropped.
  ASSERT_TRUE(overlays->show_posture_overlays({two[0]}, "Posture reminder", 2));
  EXPECT_EQ(overlays->posture_overlay_count(), 1u) << "a show replaces the earlier flash";
  // A hide that comes late for flash 1 reports false and must not end flash 2 early.
  EXPECT_FALSE(overlays->hide_posture_overlays(1));
  EXPECT_EQ(overlays->posture_overlay_count(), 1u);
  EXPECT_TRUE(overlays->hide_posture_overlays(2));
  EXPECT_EQ(overlays->posture_overlay_count(), 0u);
  // Without a number, hide takes whichever flash is up; here none is, so it reports false.
  EXPECT_FALSE(overlays->hide_posture_overlays(std::nullopt));
}

TEST(OverlayWindows, TheBadgeStartsOnceAndStops) {
  gui();
  auto overlays = make_native_overlays();
  EXPECT_FALSE(overlays->cursor_badge_active());
  overlays->follow_cursor_badge();  // nothing to move
  ASSERT_TRUE(overlays->start_cursor_badge());
  // Starting a running badge counts as success but must not add a window, which the count below
  // proves.
  ASSERT_TRUE(overlays->start_cursor_badge());
  EXPECT_TRUE(overlays->cursor_badge_active());
  int badges = 0;
  // The window is looked up by title among the application's widgets.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QStringLiteral("Tovrane Badge") && w->isVisible()) {
      ++badges;
      // The badge sits near the pointer, so clicks have to pass through it and it must not take
      // the keyboard focus.
      EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowTransparentForInput));
      EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }
  }
  EXPECT_EQ(badges, 1);
  overlays->stop_cursor_badge();
  EXPECT_FALSE(overlays->cursor_badge_active());
  // Stopping twice is allowed and changes nothing.
  overlays->stop_cursor_badge();
  EXPECT_FALSE(overlays->cursor_badge_active());
}

// The shown windows of one title, by accessible name.
std::vector<QString> names_of_windows(const QString& title) {
  // Hidden windows are left out, so one kept after a hide does not count. The result has one entry
  // per window, which lets a comparison check number and names together.
  std::vector<QString> names;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == title && w->isVisible()) names.push_back(w->accessibleName());
  }
  return names;
}

TEST(OverlayWindows, EachIsNamedInTheInterfaceLanguageAsItIsMade) {
  gui();
  auto overlays = make_native_overlays();
  std::string locale = "es-ES";
  // Captured by reference, so assigning to locale further down changes what the overlays are told
  // the next time they ask.
  overlays->set_interface_locale([&locale] { return locale; });
  const std::vector<NativeOverlayRect> one{{640, 480, 0, 0, 1.0}};

  ASSERT_TRUE(overlays->show_posture_overlays(one, "Recordatorio de postura", 1));
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Posture")), std::vector<QString>{"Recordatorio de postura"});
  // A flash whose label was customised away to nothing is still named for what it is.
  ASSERT_TRUE(overlays->show_posture_overlays(one, " ", 2));
  // A label of blanks only gives no usable name, so the name comes from the interface language.
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Posture")), std::vector<QString>{"Recordatorio de postura"});
  overlays->hide_posture_overlays(std::nullopt);

  // The stand-in is named by what it says, which changes as its time runs.
  ASSERT_TRUE(overlays->show_break_stand_in(one, "Descanso corto: quedan 4:59"));
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Break Stand-in")), std::vector<QString>{"Descanso corto: quedan 4:59"});
  ASSERT_TRUE(overlays->show_break_stand_in(one, "Descanso corto: quedan 4:58"));
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Break Stand-in")), std::vector<QString>{"Descanso corto: quedan 4:58"});
  overlays->hide_break_stand_in();

  ASSERT_TRUE(overlays->start_cursor_badge());
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Badge")), std::vector<QString>{"Pronto empieza un descanso"});
  // Stopped before the language changes. A start on a running badge makes no new window, and the
  // old name would remain.
  overlays->stop_cursor_badge();

  // The language is asked each time: a change of setting names the next window.
  locale = "en-US";
  ASSERT_TRUE(overlays->start_cursor_badge());
  EXPECT_EQ(names_of_windows(QStringLiteral("Tovrane Badge")), std::vector<QString>{"A break starts soon"});
  overlays->stop_cursor_badge();
}

}  // namespace
}  // namespace tovrane::shell
