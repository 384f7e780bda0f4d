// How large a window may be on its screen, whatever it is asked to be.
#include "shell/qt/common/screen_room.h"

#include <gtest/gtest.h>

namespace tovrane::shell {
namespace {

// A window's room is its area less the frame's margins: the work area if it is framed and the
// screen names one, else the whole screen. With margins of 2, 24, 2 and 2 (left, top, right,
// bottom), 960 x 508 becomes 956 x 482. In the last row 10 - 16 would be negative, and the result
// is held at 1 x 1.
TEST(ScreenRoom, FramedWindowsKeepToTheWorkAreaOthersToTheScreen) {
  // 1920 x 1080 at 200 %: 960 x 540 logical, a 32-pixel panel at the top.
  const QRect screen(0, 0, 960, 540);
  // The panel's 32 rows come off the height as well as moving the top: 32 + 508 = 540, the
  // screen's bottom edge.
  const QRect work(0, 32, 960, 508);
  struct Case {
    const char* what;
    QRect screen;
    QRect work;
    QMargins frame;
    bool framed;
    QSize room;
  };
  const Case cases[] = {
      {"framed, frame not known yet", screen, work, {}, true, {960, 508}},
      {"framed, with its title bar and borders", screen, work, {2, 24, 2, 2}, true, {956, 482}},
      {"frameless: the whole monitor, panels too", screen, work, {}, false, {960, 540}},
      {"a second monitor right of the first", QRect(960, 0, 1280, 1024), QRect(960, 0, 1280, 1024), {}, true,
       {1280, 1024}},
      {"a screen that names no work area", screen, QRect(), {}, true, {960, 540}},
      {"a frame larger than the area still leaves a pixel", QRect(0, 0, 10, 10), QRect(0, 0, 10, 10), {8, 8, 8, 8},
       true, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(window_room(c.screen, c.work, c.frame, c.framed), c.room) << c.what;
}

// The room has the last word over both limits: a smallest size of 1000 x 600 still ends at 960 x
// 508. Width and height are held separately, so 1200 x 300 loses only width.
TEST(ScreenRoom, TheRoomWinsOverTheLimits) {
  const QSize room(960, 508);
  struct Case {
    const char* what;
    QSize asked;
    std::optional<QSize> min;
    std::optional<QSize> max;
    QSize size;
  };
  const Case cases[] = {
      {"inside everything", {800, 400}, std::nullopt, std::nullopt, {800, 400}},
      {"the settings window at 200 %", {1100, 780}, std::nullopt, std::nullopt, {960, 508}},
      {"a size no screen has", {40000, 40000}, std::nullopt, std::nullopt, {960, 508}},
      {"a smallest size the screen cannot hold", {300, 200}, QSize(1000, 600), std::nullopt, {960, 508}},
      {"a smallest size that fits", {300, 200}, QSize(400, 300), std::nullopt, {400, 300}},
      {"a largest size", {900, 500}, std::nullopt, QSize(700, 450), {700, 450}},
      {"too wide only", {1200, 300}, std::nullopt, std::nullopt, {960, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(fitted_size(c.asked, c.min, c.max, room), c.size) << c.what;
  // A default QSize is -1 x -1, which has to mean "no screen known" and not a bound to shrink to.
  EXPECT_EQ(fitted_size({40000, 40000}, std::nullopt, std::nullopt, QSize()), QSize(40000, 40000))
      << "without a screen nothing limits the size";
}

}  // namespace
}  // namespace tovrane::shell
