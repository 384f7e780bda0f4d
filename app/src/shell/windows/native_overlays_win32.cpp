/*
 * Creates the flash windows and the cursor badge window, draws a picture for each in memory and
 * gives it to the window as its content. Both kinds take the same path: register the class, create
 * the window hidden, draw into a LayeredBitmap, present it, then show it without activation. The
 * overlay object owns the window handles and destroys them on hide, stop or destruction. The icon
 * is decoded from PNG through COM and cached for the process, and drawing goes on without it when
 * decoding fails.
 */
#include "shell/windows/native_overlays_win32.h"

#include "logging/logging.h"

#include <shellscalingapi.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tovrane::shell::win32 {

namespace {

namespace img = overlay_image;

// Releases a COM interface when it goes out of scope.
template <class T>
struct ComRef {
  // Holds one reference, taken over without AddRef. A copy would release it a second time, so a
  // ComRef stays where it was declared.
  T* p = nullptr;
  ~ComRef() {
    if (p) p->Release();
  }
  // For calls that return an interface through an out parameter. An interface already held is not
  // released first, so fill each ComRef once.
  T** put() { return &p; }
  T* operator->() const { return p; }
};

LRESULT CALLBACK overlay_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Clicks and hovering go to whatever lies beneath.
  if (message == WM_NCHITTEST) return HTTRANSPARENT;
  return DefWindowProcW(window, message, wparam, lparam);
}

// The module of the running executable. Window classes are registered under it, and the windows
// are created with the same handle so that the class name is found.
Result<HINSTANCE> module_instance() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!instance) return Result<HINSTANCE>::failure("GetModuleHandleW failed: " + system_error_text(GetLastError()));
  return instance;
}

// Registers a window class once per process. A failed registration is not remembered, so the
// next show tries again.
Status ensure_window_class(const wchar_t* name, std::atomic<bool>& registered, const char* failure) {
  if (registered.load()) return success();
  auto instance = module_instance();
  if (!instance) return Status::failure(instance.error());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = overlay_window_proc;
  wc.hInstance = instance.value();
  wc.lpszClassName = name;
  // A class that already exists counts as registered. Two callers can both get past the flag check
  // above, and the later one then lands here.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return Status::failure(failure);
  registered = true;
  return success();
}

// One flag for each class name, shared by all overlay objects in the process, because a window
// class belongs to the process and outlives the object that registered it.
std::atomic<bool> g_badge_class{false};
std::atomic<bool> g_posture_class{false};

POINT cursor_position() {
  POINT p{0, 0};
  // Without a readable pointer position, the badge falls back to the origin of the desktop
  // coordinates.
  if (!GetCursorPos(&p)) p = POINT{0, 0};
  return p;
}

// Hands a drawn picture to the system as the window's whole appearance.
void present(HWND window, const LayeredBitmap& picture) {
  // With no picture the window gets no content, and a layered window shows nothing until it has
  // been given some.
  if (!picture.ok()) return;
  HDC screen = GetDC(nullptr);
  SIZE size{picture.width(), picture.height()};
  POINT origin{0, 0};
  // The constant alpha of 255 adds no fading of its own, so the alpha of each pixel alone decides.
  // AC_SRC_ALPHA expects colours already multiplied by that alpha, which is how the pictures are
  // drawn.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The null position leaves the window where it is; its size becomes that of the picture.
  UpdateLayeredWindow(window, screen, nullptr, &size, picture.dc(), &origin, 0, &blend, ULW_ALPHA);
  ReleaseDC(nullptr, screen);
}

// The label's glyphs drawn white on black by GDI into a picture of the band, then blended over
// the flash. GDI leaves the alpha of what it draws undefined, so it never draws on the flash itself.
void draw_label(img::Canvas out, double scale, std::wstring_view label) {
  const auto [top, bottom] = img::posture_label_band(out.height, scale);
  if (label.empty() || out.width <= 0 || top >= out.height || bottom <= top) return;
  // Only as tall as the band, so the text is laid out from row 0 and moved down by top when
  // blended. A band from 100 to 160 needs a picture of 60 rows.
  LayeredBitmap glyphs(out.width, bottom - top);
  if (!glyphs.ok()) return;
  // A negative height asks for the character height without the internal leading, and at least 1
  // is kept because 0 would select a default size. Plain antialiasing gives grey edges, where
  // ClearType would give the colour channels different coverage.
  HFONT font = CreateFontW(-std::max(1, img::scaled(28, scale)), 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           L"Segoe UI");
  // If the font cannot be made, the text is drawn with the one the device context already has.
  HGDIOBJ previous = font ? SelectObject(glyphs.dc(), font) : nullptr;
  SetBkMode(glyphs.dc(), TRANSPARENT);
  SetTextColor(glyphs.dc(), RGB(255, 255, 255));
  RECT band{0, 0, out.width, bottom - top};
  // No prefix: the label may come from the user's own texts, where "&" is just a character.
  DrawTextW(glyphs.dc(), label.data(), static_cast<int>(label.size()), &band,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  // GDI may batch its drawing, so it has to finish before the pixels are read directly from
  // memory.
  GdiFlush();
  // The font must be out of the device context before it is deleted.
  if (previous) SelectObject(glyphs.dc(), previous);
  if (font) DeleteObject(font);
  img::blend_glyphs(out, glyphs.canvas(), {0, top}, img::argb(255, 255, 255, 255));
}

class Win32NativeOverlays final : public NativeOverlays {
 public:
  // Destroys whatever is still showing. DestroyWindow works only on the thread that created the
  // window, so the last owner must let go of this object on that thread.
  ~Win32NativeOverlays() override {
    hide_posture_overlays(std::nullopt);
    stop_cursor_badge();
  }

  Status show_posture_overlays(const std::vector<NativeOverlayRect>& rects, std::string_view text,
                               std::uint64_t generation) override {
    if (Status s = ensure_window_class(kPostureOverlayClass, g_posture_class, "Failed to register posture overlay class");
        !s) {
      return s;
    }
    // The earlier flash goes whatever its generation. If a later step fails, no flash is left on
    // screen.
    hide_posture_overlays(std::nullopt);
    auto instance = module_instance();
    if (!instance) return Status::failure(instance.error());
    const std::wstring label = utf16(text);
    // Loaded once for all monitors. A missing icon is no failure; the backdrop is then drawn with
    // an empty canvas in its place.
    const std::optional<OverlayIcon> icon = load_overlay_icon();
    std::vector<HWND> made;
    for (const NativeOverlayRect& r : rects) {
      HWND window = CreateWindowExW(kPostureOverlayExStyle, kPostureOverlayClass, kPostureOverlayTitle, WS_POPUP, r.x,
                                    r.y, r.width, r.height, nullptr, nullptr, instance.value(), nullptr);
      if (!window) {
        // Read before the cleanup, since DestroyWindow can overwrite the thread's last error.
        const DWORD error = GetLastError();
        // All monitors or none: the windows made so far are not yet in posture_windows_, so
        // nothing else would destroy them.
        for (HWND w : made) DestroyWindow(w);
        return Status::failure("CreateWindowExW failed: " + system_error_text(error));
      }
      made.push_back(window);
      RECT client{};
      if (!GetClientRect(window, &client)) client = RECT{};
      if (client.right - client.left >= 1 && client.bottom - client.top >= 1) {
        const auto picture =
            draw_posture_overlay_bitmap(client.right - client.left, client.bottom - client.top, r.scale, icon, label);
        // The pointer is never null; a picture that could not be made is caught by the ok() check
        // in present.
        present(window, *picture);
      }
      ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    // Stored only once every window exists, together with the generation that a later hide is
    // compared with.
    posture_windows_ = std::move(made);
    posture_generation_ = generation;
    log::debug(kOverlayLogTarget, "Windows native posture overlay shown", {{"monitors", rects.size()}});
    return success();
  }

  bool hide_posture_overlays(std::optional<std::uint64_t> generation) override {
    // A late hide must not take down a newer flash. If flash 7 was replaced by flash 8, hiding 7
    // returns false and 8 stays; without a generation, any flash is hidden.
    if (generation && *generation != posture_generation_) return false;
    if (posture_windows_.empty()) return false;
    // The member is emptied before the first window is destroyed, so it never holds a dead handle.
    for (HWND w : std::exchange(posture_windows_, {})) DestroyWindow(w);
    log::debug(kOverlayLogTarget, "Windows native posture overlay hidden");
    return true;
  }

  std::size_t posture_overlay_count() const override { return posture_windows_.size(); }

  Status start_cursor_badge() override {
    if (Status s = ensure_window_class(kCursorBadgeClass, g_badge_class, "Failed to register cursor badge class"); !s) {
      return s;
    }
    // A second start keeps the existing window with its picture and scale.
    if (badge_) {
      badge_active_ = true;
      return success();
    }
    auto instance = module_instance();
    if (!instance) return Status::failure(instance.error());
    const POINT pointer = cursor_position();
    // The scale of the monitor under the pointer sets the size, the offset and the picture. It is
    // kept in badge_scale_ for as long as this window lives.
    const double scale = scale_at(pointer);
    const int size = img::badge_size(scale);
    const img::Point at = img::badge_position({pointer.x, pointer.y}, scale);
    HWND window = CreateWindowExW(kCursorBadgeExStyle, kCursorBadgeClass, L"", WS_POPUP, at.x, at.y, size, size,
                                  nullptr, nullptr, instance.value(), nullptr);
    if (!window) return Status::failure("CreateWindowExW failed: " + system_error_text(GetLastError()));
    badge_ = window;
    badge_scale_ = scale;
    badge_active_ = true;
    present(window, *draw_cursor_badge_bitmap(scale, load_overlay_icon()));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    log::debug(kOverlayLogTarget, "Windows cursor badge started");
    return success();
  }

  void stop_cursor_badge() override {
    badge_active_ = false;
    // Does nothing when no badge is up, so stopping twice is harmless. Clearing the handle makes
    // follow_cursor_badge return early afterwards.
    if (HWND window = std::exchange(badge_, nullptr)) DestroyWindow(window);
    log::debug(kOverlayLogTarget, "Windows cursor badge stopped");
  }

  void follow_cursor_badge() override {
    if (!badge_) return;
    const POINT pointer = cursor_position();
    // Uses the scale the picture was drawn at, so the offset keeps matching the size of the badge.
    const img::Point at = img::badge_position({pointer.x, pointer.y}, badge_scale_);
    // SWP_NOSIZE makes the two zeros for width and height ignored. As the z-order is not excluded,
    // each move also puts the badge back in front of the other top-most windows.
    SetWindowPos(badge_, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }

  bool cursor_badge_active() const override { return badge_active_.load(); }

 private:
  std::vector<HWND> posture_windows_;
  // Generation of the last flash shown. Hiding does not reset it, so the empty window list is what
  // tells that nothing is up.
  std::uint64_t posture_generation_ = 0;
  HWND badge_ = nullptr;
  double badge_scale_ = 1.0;
  // Atomic so that it can be read off the window thread; the handle and the scale beside it have
  // no such protection.
  std::atomic<bool> badge_active_{false};
};

}  // namespace

// Negative sizes count as zero, and a zero size makes no bitmap, which leaves ok() false. Each
// failure ends the same way, so callers check ok() instead of handling an error.
LayeredBitmap::LayeredBitmap(int width, int height) : width_(std::max(0, width)), height_(std::max(0, height)) {
  HDC screen = GetDC(nullptr);
  dc_ = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  if (dc_ && width_ > 0 && height_ > 0) {
    bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  }
  if (screen) ReleaseDC(nullptr, screen);
  if (!bitmap_ || !bits) return;
  // The bitmap selected before is kept, because the destructor has to put it back.
  previous_ = SelectObject(dc_, bitmap_);
  // This memory belongs to the bitmap, so a canvas made from it is valid only while this object
  // lives.
  bits_ = static_cast<img::Pixel*>(bits);
  // At 32 bits per pixel the rows have no padding, so width times height covers the whole picture,
  // and the width also serves as the row stride.
  std::fill_n(bits_, static_cast<std::size_t>(width_) * height_, img::Pixel{0});
}

LayeredBitmap::~LayeredBitmap() {
  // The order matters: a bitmap cannot be deleted while it is selected into a device context.
  if (dc_ && previous_) SelectObject(dc_, previous_);
  if (bitmap_) DeleteObject(bitmap_);
  if (dc_) DeleteDC(dc_);
}

std::unique_ptr<LayeredBitmap> draw_cursor_badge_bitmap(double scale, const std::optional<OverlayIcon>& icon) {
  const int size = img::badge_size(scale);
  auto picture = std::make_unique<LayeredBitmap>(size, size);
  if (picture->ok()) img::draw_cursor_badge(picture->canvas(), scale, icon ? icon->canvas() : img::ConstCanvas{});
  return picture;
}

std::unique_ptr<LayeredBitmap> draw_posture_overlay_bitmap(int width, int height, double scale,
                                                           const std::optional<OverlayIcon>& icon,
                                                           std::wstring_view label) {
  auto picture = std::make_unique<LayeredBitmap>(width, height);
  if (!picture->ok()) return picture;
  img::draw_posture_backdrop(picture->canvas(), scale, icon ? icon->canvas() : img::ConstCanvas{});
  draw_label(picture->canvas(), scale, label);
  return picture;
}

std::optional<OverlayIcon> decode_overlay_icon(std::span<const unsigned char> png) {
  // COM may already be set up on this thread in either model; the factory is free-threaded.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Balances CoInitializeEx only when it succeeded, which includes the case where COM was already
  // set up in the same model. When the thread uses the other model the call fails and must not be
  // undone. Being declared outside the inner block, this runs after all the interfaces there have
  // been released.
  struct ComScope {
    bool owned;
    ~ComScope() {
      if (owned) CoUninitialize();
    }
  } scope{SUCCEEDED(com)};
  std::optional<OverlayIcon> icon;
  {
    ComRef<IWICImagingFactory> factory;
    ComRef<IStream> stream;
    ComRef<IWICBitmapDecoder> decoder;
    ComRef<IWICBitmapFrameDecode> frame;
    ComRef<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (png.empty() ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())))) {
      return std::nullopt;
    }
    // The stream works on its own copy of the bytes.
    stream.p = SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
    if (!stream.p || FAILED(factory->CreateDecoderFromStream(stream.p, &GUID_VendorMicrosoft,
                                                             WICDecodeMetadataCacheOnDemand, decoder.put()))) {
      return std::nullopt;
    }
    GUID format{};
    // The decoder is chosen by content and would accept other image formats too, so anything but
    // PNG is turned away here.
    if (FAILED(decoder->GetContainerFormat(&format)) || format != GUID_ContainerFormatPng) return std::nullopt;
    // Whatever the pixel format of the PNG, the converter delivers four bytes per pixel in the
    // order red, green, blue, alpha, with the colours not yet multiplied.
    if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) {
      return std::nullopt;
    }
    std::vector<BYTE> rgba(static_cast<std::size_t>(width) * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(rgba.size()), rgba.data()))) {
      return std::nullopt;
    }
    OverlayIcon decoded{static_cast<int>(width), static_cast<int>(height), {}};
    decoded.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      // Alpha goes first in the call but comes last in the bytes: 10, 20, 30, 128 is passed as
      // 128, 10, 20, 30.
      decoded.pixels.push_back(img::premultiplied(rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]));
    }
    icon = std::move(decoded);
  }
  return icon;
}

std::optional<OverlayIcon> load_overlay_icon() {
  static std::mutex mutex;
  static std::optional<OverlayIcon> cached;
  // Held during decoding as well, so callers arriving together decode once. Each gets a copy and
  // needs no lock to use it.
  std::lock_guard lock(mutex);
  if (!cached) cached = decode_overlay_icon(overlay_icon_png());
  return cached;
}

double scale_at(POINT p) {
  UINT dpi_x = 96, dpi_y = 96;
  HMONITOR monitor = MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST);
  // Without a usable DPI the scale is 1.0, so callers never get zero.
  if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) return 1.0;
  // For example, 144 DPI gives 1.5.
  return dpi_x / 96.0;
}

std::wstring utf16(std::string_view text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  // Otherwise the first call measures and the second converts.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(0, n)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so it is freed with LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(std::max(0, bytes)));
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
  }
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The result is never empty: a code 5 without a system message gives "error 5".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace tovrane::shell::win32

namespace tovrane::shell {

std::shared_ptr<NativeOverlays> make_native_overlays() { return std::make_shared<win32::Win32NativeOverlays>(); }

}  // namespace tovrane::shell
