// The Windows overlay windows: their pictures, checked pixel by pixel in the DIB sections handed
// to UpdateLayeredWindow, and the real windows: where they sit, that they let the pointer through
// and never take the focus, and which flash a hide takes down.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "logging/logging_testing.h"
#include "shell/windows/native_overlays_win32.h"

namespace tovrane::shell::win32 {
namespace {

using namespace overlay_image;

// The columns and rows of a picture's lit label pixels (any colour channel above the dim).
struct Extent {
  // The minimums start above any real coordinate and the maximums below, so the first lit pixel
  // sets all four. A max_x still at -1 means no pixel was lit, which is what empty() asks.
  int min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1, white = 0;
  bool empty() const { return max_x < 0; }
};
// Callers choose from_row so that the scan starts below the icon, whose coloured pixels would
// otherwise count as part of the label.
Extent label_extent(const LayeredBitmap& b, int from_row) {
  Extent e;
  const Canvas c = b.canvas();
  for (int y = from_row; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const Pixel p = c.at(x, y);
      // Red stands for all three channels here because the label is drawn in greys; the flash test
      // checks that red, green and blue agree over the whole label band.
      if (red_of(p) == 0) continue;
      if (red_of(p) == 255) ++e.white;
      e.min_x = std::min(e.min_x, x);
      e.max_x = std::max(e.max_x, x);
      e.min_y = std::min(e.min_y, y);
      e.max_y = std::max(e.max_y, y);
    }
  }
  return e;
}

// The second load at the end must give the same pixels as the first, so a caller may ask for the
// icon again at any time.
TEST(Win32OverlayIcon, TheBuiltInIconDecodesOnceIntoPremultipliedPixels) {
  const auto icon = load_overlay_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_GE(icon->width, 64);
  EXPECT_EQ(icon->width, icon->height);
  ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(icon->width) * icon->height);
  int opaque = 0, clear = 0;
  for (Pixel p : icon->pixels) {
    // In premultiplied form no colour may exceed its alpha: half-covered white is 128 in all four
    // channels, while 255 with an alpha of 128 would fail here.
    ASSERT_LE(std::max({red_of(p), green_of(p), blue_of(p)}), alpha_of(p)) << "premultiplied";
    opaque += alpha_of(p) == 255;
    clear += alpha_of(p) == 0;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(clear, 0) << "the icon's corners are see-through";
  const auto again = load_overlay_icon();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pixels, icon->pixels);
}

TEST(Win32OverlayIcon, BytesThatAreNoPngGiveNoIcon) {
  const std::vector<unsigned char> text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(decode_overlay_icon(text).has_value());
  EXPECT_FALSE(decode_overlay_icon({}).has_value());
  const auto png = overlay_icon_png();
  // More than 100 bytes means that a third is at least 33: the 8 of the PNG signature and the 25
  // of the header chunk. The cut file therefore still begins as a PNG, and what it lacks is the
  // picture data.
  ASSERT_GT(png.size(), 100u);
  EXPECT_FALSE(decode_overlay_icon(png.first(png.size() / 3)).has_value()) << "a cut file";
}

// At scale 1 the badge is 48 x 48 with its centre at (24, 24). The ring is sampled straight above
// and straight left of the centre, where the distance can be read off the coordinates.
TEST(Win32OverlayPictures, TheBadgeIsTheRingWithTheIconInside) {
  const auto icon = load_overlay_icon();
  ASSERT_TRUE(icon.has_value());
  const auto badge = draw_cursor_badge_bitmap(1.0, icon);
  ASSERT_TRUE(badge->ok());
  ASSERT_EQ(badge->width(), 48);
  ASSERT_EQ(badge->height(), 48);
  const Canvas c = badge->canvas();
  EXPECT_EQ(c.at(24, 4), kAccent) << "the ring, 20 above the centre";
  EXPECT_EQ(c.at(4, 24), kAccent);
  EXPECT_EQ(alpha_of(c.at(24, 2)), 0) << "22 from the centre";
  EXPECT_EQ(alpha_of(c.at(0, 0)), 0);
  // The icon fills 28 x 28 from (10, 10), nearest neighbour.
  const auto source = [&](int x, int y) { return icon->canvas().at(x * icon->width / 28, y * icon->height / 28); };
  // Badge pixel (24, 24) is 14 in from the icon's corner at 10, so for a 64-pixel icon it comes
  // from 14 * 64 / 28 = 32. The next check takes the last of the 28 columns, where a scaling slip
  // of one step would show.
  EXPECT_EQ(c.at(24, 24), source(14, 14));
  EXPECT_EQ(c.at(10 + 27, 10 + 20), source(27, 20));

  // At scale 2 every length doubles: the centre is (48, 48) and the ring 40 above it, at row 8.
  const auto large = draw_cursor_badge_bitmap(2.0, std::nullopt);
  ASSERT_EQ(large->width(), 96);
  EXPECT_EQ(large->canvas().at(48, 8), kAccent);
  EXPECT_EQ(alpha_of(large->canvas().at(48, 48)), 0) << "no icon: the middle is clear";
}

TEST(Win32OverlayPictures, TheFlashDimsTheMonitorWithTheIconAboveTheMiddleAndTheLabelBelow) {
  const auto icon = load_overlay_icon();
  const auto flash = draw_posture_overlay_bitmap(1280, 720, 1.0, icon, L"Posture reminder");
  ASSERT_TRUE(flash->ok());
  const Canvas c = flash->canvas();
  EXPECT_EQ(c.at(0, 0), kDim);
  EXPECT_EQ(c.at(1279, 719), kDim);
  // The icon's square is 128 wide and stands on the middle line: left is (1280 - 128) / 2 = 576
  // and bottom is 720 / 2 = 360.
  const Rect square = posture_icon_rect(1280, 720, 1.0);
  EXPECT_EQ(square.left, 576);
  EXPECT_EQ(square.bottom(), 360);
  // Point 64 of 128 falls on the icon's middle pixel. It has to be opaque, or the dim behind it
  // would be mixed in and the comparison below would not be exact.
  const Pixel middle = icon->canvas().at(icon->width / 2, icon->height / 2);
  ASSERT_EQ(alpha_of(middle), 255) << "the icon's middle is opaque";
  EXPECT_EQ(c.at(square.left + 64, square.top + 64), middle);

  const auto [top, bottom] = posture_label_band(720, 1.0);
  // Row 360 is the first one below the icon, so whatever is lit from there on is label.
  const Extent e = label_extent(*flash, 360);
  ASSERT_FALSE(e.empty()) << "the label is drawn";
  EXPECT_GT(e.white, 0);
  EXPECT_GE(e.min_y, top);
  EXPECT_LT(e.max_y, bottom);
  EXPECT_NEAR((e.min_x + e.max_x) / 2.0, 640, 4) << "centred across";
  // The tolerance is wider than across because no letter of this text goes below the baseline. The
  // space a line keeps for descenders stays empty and the lit rows sit off the line's own middle.
  EXPECT_NEAR((e.min_y + e.max_y) / 2.0, (top + bottom) / 2.0, 7) << "centred in the band";
  EXPECT_GT(e.max_y - e.min_y, 14) << "28-pixel type";
  // GDI text drawing does not keep the alpha byte of a 32-bit bitmap, so glyph pixels need theirs
  // set again; one left at 0 would be a hole in the dim. Equal channels rule out the coloured
  // fringes of subpixel smoothing, and colour within alpha is the premultiplied form that layered
  // windows take.
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const Pixel p = c.at(x, y);
      ASSERT_GE(alpha_of(p), kDimAlpha) << x << "," << y << ": glyph edges let no more of the desktop through";
      ASSERT_EQ(red_of(p), green_of(p)) << x << "," << y;
      ASSERT_EQ(red_of(p), blue_of(p)) << x << "," << y;
      ASSERT_LE(red_of(p), alpha_of(p)) << x << "," << y;
    }
  }
}

TEST(Win32OverlayPictures, ALongLabelIsCutToTheWidthAndAmpersandsAreText) {
  const auto flash = draw_posture_overlay_bitmap(
      300, 400, 1.0, std::nullopt, L"Sit up straight, relax your shoulders and look into the distance");
  // No icon was passed, so the lit pixels are all label. A centred line that is too long and not
  // shortened would run off both sides and light columns 0 and 299.
  const Extent cut = label_extent(*flash, 200 + 28);
  ASSERT_FALSE(cut.empty());
  EXPECT_GT(cut.min_x, 0) << "cut with an ellipsis, not clipped at both edges";
  EXPECT_LT(cut.max_x, 299);

  const auto plain = draw_posture_overlay_bitmap(600, 400, 1.0, std::nullopt, L"Neck");
  // GDI's DrawText by default swallows a single & and underlines the next letter, which would
  // leave this label as wide as "Neck". The 8 extra pixels asked for below can only come from a
  // drawn ampersand.
  const auto with_and = draw_posture_overlay_bitmap(600, 400, 1.0, std::nullopt, L"Ne&ck");
  const Extent e1 = label_extent(*plain, 228), e2 = label_extent(*with_and, 228);
  ASSERT_FALSE(e1.empty());
  ASSERT_FALSE(e2.empty());
  EXPECT_GT(e2.max_x - e2.min_x, e1.max_x - e1.min_x + 8) << "the & is drawn, not taken for a mnemonic";
}

TEST(Win32OverlayPictures, AShortMonitorGetsWhatFits) {
  const auto icon = load_overlay_icon();
  // 100 high: the icon's square starts 78 rows above the top, the label band runs past the bottom.
  const auto flash = draw_posture_overlay_bitmap(400, 100, 1.0, icon, L"Posture reminder");
  ASSERT_TRUE(flash->ok());
  const Rect square = posture_icon_rect(400, 100, 1.0);
  // The middle line is at 50 and the square is 128 high, so it starts at 50 - 128 = -78. Drawing
  // has to skip those 78 rows, not shift or squeeze the icon into view.
  ASSERT_EQ(square.top, -78);
  const Pixel row_78 = icon->canvas().at(icon->width / 2, (78 * icon->height) / 128);
  ASSERT_EQ(alpha_of(row_78), 255);
  EXPECT_EQ(flash->canvas().at(square.left + 64, 0), row_78) << "the icon's rows from 78 on";
  // Column 0 lies left of the icon, which starts at (400 - 128) / 2 = 136, and row 49 is the last
  // above the middle, so only the dim can be here.
  EXPECT_EQ(flash->canvas().at(0, 49), kDim);
}

TEST(Win32OverlayText, LabelsReachGdiAsUtf16) {
  EXPECT_EQ(utf16(""), L"");
  EXPECT_EQ(utf16("Posture reminder"), L"Posture reminder");
  // The literal is split after \xa1 because a hex escape takes in every hex digit that follows,
  // and the E of the next word is one.
  EXPECT_EQ(utf16("Recordatorio \xc2\xb7 \xc2\xa1" "Ender\xc3\xa9zate!"), L"Recordatorio \u00b7 \u00a1Ender\u00e9zate!");
  // The four bytes are U+1F9D8. Less 0x10000 that is 0xF9D8: its upper bits 0x3E give 0xD83E and
  // its lower ten, 0x1D8, give 0xDDD8.
  EXPECT_EQ(utf16("\xf0\x9f\xa7\x98"), L"\xd83e\xddd8") << "outside the basic plane: a surrogate pair";
}

// Real windows need a desktop to put them on; Wine has one only with a display.
class Win32OverlayWindows : public ::testing::Test {
 protected:
  // The probe comes before the overlays are made. A skip here returns at once and keeps the test
  // body from running, so no test meets an overlays_ that is still null.
  void SetUp() override {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "no desktop to put windows on (Wine without an X display)";
    DestroyWindow(probe);
    overlays_ = make_native_overlays();
  }

  // Finds only top-level windows of the calling thread, so overlays of another process on the same
  // desktop are not counted. It also means that the overlays must create their windows on the
  // test's own thread to be seen.
  static std::vector<HWND> windows_of_class(const wchar_t* name) {
    struct Search {
      const wchar_t* name;
      std::vector<HWND> found;
    } search{name, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          wchar_t cls[64] = {};
          GetClassNameW(w, cls, 64);
          if (std::wstring(cls) == s->name) s->found.push_back(w);
          // TRUE carries the enumeration on; FALSE would end it at the first window and hide
          // duplicates from the tests that count.
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  static RECT rect_of(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }

  // What the window system does with a click at a point of the window: it asks the window.
  static LRESULT hit_test(HWND w) {
    const RECT r = rect_of(w);
    // WM_NCHITTEST carries screen coordinates, hence the window's own corner is added. The message
    // goes straight to the window, whatever else lies over that point.
    return SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 5, r.top + 5));
  }

  // HTTRANSPARENT by itself passes a click on only to windows of the same thread. The layered and
  // transparent styles together let it through to other programs too, so both are checked.
  static void expect_click_through_and_never_active(HWND w) {
    const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    for (LONG_PTR flag :
         {LONG_PTR{WS_EX_LAYERED}, LONG_PTR{WS_EX_TRANSPARENT}, LONG_PTR{WS_EX_TOPMOST}, LONG_PTR{WS_EX_TOOLWINDOW}}) {
      EXPECT_EQ(ex & flag, flag) << std::hex << flag;
    }
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));
    EXPECT_EQ(hit_test(w), HTTRANSPARENT);
    EXPECT_TRUE(IsWindowVisible(w));
    // The foreground window is the whole desktop's and the active window this thread's own, so the
    // two checks catch different ways of taking the focus.
    EXPECT_NE(GetForegroundWindow(), w);
    EXPECT_NE(GetActiveWindow(), w);
  }

  // Made anew for each test, so a badge or flash that one test leaves up has no owner in the next.
  std::shared_ptr<NativeOverlays> overlays_;
};

TEST_F(Win32OverlayWindows, TheBadgeStartsOnceNextToThePointerFollowsItAndStops) {
  log::testing::CaptureSink logs;
  // The badge is placed from the pointer's position at the moment it starts, so the pointer is put
  // in a known spot first.
  ASSERT_TRUE(SetCursorPos(300, 200));
  EXPECT_FALSE(overlays_->cursor_badge_active());
  overlays_->follow_cursor_badge();  // nothing to move
  EXPECT_TRUE(windows_of_class(kCursorBadgeClass).empty());

  ASSERT_TRUE(overlays_->start_cursor_badge());
  EXPECT_TRUE(overlays_->cursor_badge_active());
  auto badges = windows_of_class(kCursorBadgeClass);
  ASSERT_EQ(badges.size(), 1u);
  const HWND badge = badges[0];
  const RECT r = rect_of(badge);
  // The badge's corner lies 12 right of the pointer and 16 above it: 300 + 12 = 312 and 200 - 16 =
  // 184.
  EXPECT_EQ(r.left, 312);
  EXPECT_EQ(r.top, 184);
  EXPECT_EQ(r.right - r.left, 48);
  EXPECT_EQ(r.bottom - r.top, 48);
  expect_click_through_and_never_active(badge);
  EXPECT_TRUE(logs.contains(log::Level::Debug, kOverlayLogTarget, "Windows cursor badge started"));

  // Cleared so that the check for no events covers the second start alone.
  logs.clear();
  ASSERT_TRUE(overlays_->start_cursor_badge());
  EXPECT_EQ(windows_of_class(kCursorBadgeClass).size(), 1u) << "a second start only marks it wanted";
  EXPECT_TRUE(logs.events().empty());

  ASSERT_TRUE(SetCursorPos(700, 500));
  // The test runs no message loop between moving the pointer and looking, so this call itself has
  // to move the window: to 700 + 12 = 712 and 500 - 16 = 484.
  overlays_->follow_cursor_badge();
  EXPECT_EQ(rect_of(badge).left, 712);
  EXPECT_EQ(rect_of(badge).top, 484);
  EXPECT_EQ(rect_of(badge).right - rect_of(badge).left, 48) << "moved, not resized";

  overlays_->stop_cursor_badge();
  EXPECT_FALSE(overlays_->cursor_badge_active());
  EXPECT_FALSE(IsWindow(badge));
  EXPECT_TRUE(windows_of_class(kCursorBadgeClass).empty());
  logs.clear();
  // Stopping with no badge up is allowed, and it logs the same line as a stop that took one down.
  overlays_->stop_cursor_badge();
  EXPECT_FALSE(overlays_->cursor_badge_active());
  EXPECT_TRUE(logs.contains(log::Level::Debug, kOverlayLogTarget, "Windows cursor badge stopped"));
}

TEST_F(Win32OverlayWindows, OneFlashWindowCoversEachMonitorAndOnlyItsOwnHideTakesItDown) {
  // Width and height come before the position: the second monitor is 800 x 600 at x = 640, so its
  // right edge is 640 + 800 = 1440.
  const std::vector<NativeOverlayRect> two{{640, 480, 0, 0, 1.0}, {800, 600, 640, 0, 1.0}};
  ASSERT_TRUE(overlays_->show_posture_overlays(two, "Posture reminder", 1));
  // These handles are kept to show later that the second flash destroyed the windows and did not
  // reuse them.
  auto first = windows_of_class(kPostureOverlayClass);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(overlays_->posture_overlay_count(), 2u);
  std::vector<RECT> placed;
  for (HWND w : first) {
    placed.push_back(rect_of(w));
    expect_click_through_and_never_active(w);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE, static_cast<LONG_PTR>(WS_EX_NOACTIVATE));
    wchar_t title[32] = {};
    GetWindowTextW(w, title, 32);
    EXPECT_EQ(std::wstring(title), kPostureOverlayTitle);
  }
  // Windows are enumerated in stacking order, not in the order of the monitor list, so they are
  // sorted by left edge before being compared.
  std::sort(placed.begin(), placed.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
  EXPECT_EQ(placed[0].left, 0);
  EXPECT_EQ(placed[0].right, 640);
  EXPECT_EQ(placed[0].bottom, 480);
  EXPECT_EQ(placed[1].left, 640);
  EXPECT_EQ(placed[1].right, 1440);
  EXPECT_EQ(placed[1].bottom, 600);

  // A second flash replaces the first one's windows; the first one's hide then leaves it be.
  ASSERT_TRUE(overlays_->show_posture_overlays({two[1]}, "Posture reminder", 2));
  for (HWND w : first) EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(windows_of_class(kPostureOverlayClass).size(), 1u);
  // The number given to show names the flash. A late hide for flash 1 finds flash 2 up, takes
  // nothing down and returns false.
  EXPECT_FALSE(overlays_->hide_posture_overlays(1));
  EXPECT_EQ(windows_of_class(kPostureOverlayClass).size(), 1u);
  EXPECT_TRUE(overlays_->hide_posture_overlays(2));
  EXPECT_TRUE(windows_of_class(kPostureOverlayClass).empty());
  EXPECT_EQ(overlays_->posture_overlay_count(), 0u);
  // Without a number the hide applies to whichever flash is up, as the click test uses it; here
  // none is left, so the answer is false.
  EXPECT_FALSE(overlays_->hide_posture_overlays(std::nullopt));

  // No monitors: nothing shown, and the hide finds nothing.
  ASSERT_TRUE(overlays_->show_posture_overlays({}, "Posture reminder", 3));
  EXPECT_TRUE(windows_of_class(kPostureOverlayClass).empty());
  EXPECT_FALSE(overlays_->hide_posture_overlays(3));
}

// A plain window that counts the left clicks it gets.
int g_clicks = 0;
// Counts presses only, so a press and its release make one click. A window procedure is a plain
// function, which is why the count is a global.
LRESULT CALLBACK counting_proc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN) ++g_clicks;
  return DefWindowProcW(w, message, wparam, lparam);
}

// Delivers this thread's messages until `done` holds or two seconds have gone.
template <class Done>
bool pump_until(Done done) {
  const ULONGLONG end = GetTickCount64() + 2000;
  MSG msg;
  while (!done() && GetTickCount64() < end) {
    // PeekMessageW returns at once when the queue is empty. GetMessageW would block there, and the
    // two-second limit would never be looked at.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  // Asked once more, so a condition met by the last messages before the deadline still counts.
  return done();
}

// SendInput feeds the system's own input stream, so the window system decides which window at the
// pointer gets the click. A message posted to a window would skip the very choice under test.
void click_at(int x, int y) {
  SetCursorPos(x, y);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

TEST_F(Win32OverlayWindows, AClickOnTheFlashOrTheBadgeReachesTheWindowBeneath) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = counting_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TovraneTestBeneath";
  RegisterClassExW(&wc);
  HWND beneath = CreateWindowExW(0, wc.lpszClassName, L"beneath", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                 nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(beneath);
  // Put in front first, so that the later foreground checks show whether a click on an overlay
  // took the focus away.
  SetForegroundWindow(beneath);
  g_clicks = 0;
  // A click with nothing in the way comes first: if this one does not arrive, the desktop delivers
  // no input and the later counts would say nothing about the overlays.
  click_at(200, 200);
  ASSERT_TRUE(pump_until([] { return g_clicks == 1; })) << "the window gets clicks at all";

  ASSERT_TRUE(overlays_->show_posture_overlays({{800, 600, 0, 0, 1.0}}, "Posture reminder", 1));
  click_at(400, 300);
  EXPECT_TRUE(pump_until([] { return g_clicks == 2; })) << "through the flash";
  EXPECT_EQ(GetForegroundWindow(), beneath);
  overlays_->hide_posture_overlays(std::nullopt);

  SetCursorPos(300, 300);
  ASSERT_TRUE(overlays_->start_cursor_badge());
  const RECT badge = rect_of(windows_of_class(kCursorBadgeClass).at(0));
  // With the pointer at (300, 300) the badge starts at (312, 284), so this click lands at (336,
  // 288), well within the 800 x 600 window. The badge stays put as the pointer moves, since
  // nothing calls for it to follow.
  click_at(badge.left + 24, badge.top + 4);  // on the ring
  EXPECT_TRUE(pump_until([] { return g_clicks == 3; })) << "through the badge";
  EXPECT_EQ(GetForegroundWindow(), beneath);
  overlays_->stop_cursor_badge();
  DestroyWindow(beneath);
}

TEST_F(Win32OverlayWindows, ClosingTheOverlaysTakesTheirWindowsWithThem) {
  ASSERT_TRUE(overlays_->show_posture_overlays({{320, 240, 0, 0, 1.0}}, "Posture reminder", 1));
  ASSERT_TRUE(overlays_->start_cursor_badge());
  ASSERT_EQ(windows_of_class(kPostureOverlayClass).size(), 1u);
  // Neither hide nor stop was called, so dropping the fixture's pointer has to destroy both kinds
  // of window by itself, before the next line looks for them.
  overlays_.reset();
  EXPECT_TRUE(windows_of_class(kPostureOverlayClass).empty());
  EXPECT_TRUE(windows_of_class(kCursorBadgeClass).empty());
}

}  // namespace
}  // namespace tovrane::shell::win32
