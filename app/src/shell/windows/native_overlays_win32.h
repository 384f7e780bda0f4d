#pragma once
// The posture flash and the cursor badge on Windows: layered top-most tool windows that the
// pointer passes through (WS_EX_TRANSPARENT, and HTTRANSPARENT to every hit test) and that are
// shown without being activated. Each is drawn once, into a 32-bit premultiplied DIB section,
// by shell/overlay_image.h (the label's glyphs by GDI) and handed to the system with
// UpdateLayeredWindow; moving the badge never redraws it.
//
// Every window is made, moved and destroyed on the thread that runs the message loop (the main
// thread). The pieces below are the ones the tests look at directly.
#include "shell/native_overlays.h"
#include "shell/overlay_image.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell::win32 {

inline constexpr std::string_view kOverlayLogTarget = "tovrane_lib::native_overlay::windows_prebreak";
inline constexpr const wchar_t* kCursorBadgeClass = L"TovraneCursorBadge";
inline constexpr const wchar_t* kPostureOverlayClass = L"TovranePostureOverlay";
inline constexpr const wchar_t* kPostureOverlayTitle = L"Tovrane Posture";
inline constexpr DWORD kCursorBadgeExStyle = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
inline constexpr DWORD kPostureOverlayExStyle = WS_EX_NOACTIVATE | kCursorBadgeExStyle;

// The application icon as premultiplied pixels, row by row.
struct OverlayIcon {
  int width = 0;
  int height = 0;
  std::vector<overlay_image::Pixel> pixels;
  overlay_image::ConstCanvas canvas() const { return {pixels.data(), width, height, width}; }
};

// The built-in icon's PNG bytes.
std::span<const unsigned char> overlay_icon_png();
// Decodes PNG bytes with the Windows Imaging Component; nothing when they cannot be read.
std::optional<OverlayIcon> decode_overlay_icon(std::span<const unsigned char> png);
// The built-in icon, decoded once per process; a failed decode is tried again at the next call.
std::optional<OverlayIcon> load_overlay_icon();

// A 32-bit top-down DIB section selected into a memory device context, the form
// UpdateLayeredWindow takes. Starts fully transparent. ok() is false when the system would not
// make it.
class LayeredBitmap {
 public:
  LayeredBitmap(int width, int height);
  ~LayeredBitmap();
  LayeredBitmap(const LayeredBitmap&) = delete;
  LayeredBitmap& operator=(const LayeredBitmap&) = delete;

  bool ok() const { return bits_ != nullptr; }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  overlay_image::Canvas canvas() const { return {bits_, ok() ? width_ : 0, ok() ? height_ : 0, width_}; }

 private:
  int width_ = 0;
  int height_ = 0;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  overlay_image::Pixel* bits_ = nullptr;
};

// The badge's picture at this scale.
std::unique_ptr<LayeredBitmap> draw_cursor_badge_bitmap(double scale, const std::optional<OverlayIcon>& icon);
// One monitor's flash, width x height physical pixels, with `label` in its band.
std::unique_ptr<LayeredBitmap> draw_posture_overlay_bitmap(int width, int height, double scale,
                                                           const std::optional<OverlayIcon>& icon,
                                                           std::wstring_view label);

// Physical pixels per logical pixel on the monitor nearest to `p` (its DPI over 96).
double scale_at(POINT p);
std::wstring utf16(std::string_view text);
// The system's own words for an error code, in UTF-8, without the trailing line break.
std::string system_error_text(DWORD code);

}  // namespace tovrane::shell::win32
