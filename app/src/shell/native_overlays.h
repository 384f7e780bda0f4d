#pragma once
// The windows the shell draws itself, without a web view: the posture flash (one dimmed layer
// per monitor with the application icon and a one-line label), the same layer standing in for a
// break no page can show, and the cursor badge (a ring with the icon that follows the pointer
// during the pre-break countdown). Both are frameless,
// kept above other windows, never take the focus and let every click through to what lies
// beneath.
//
// Every operation but cursor_badge_active() runs on the main thread; tasks post them there
// and do not wait for them.
#include "shell/host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrane::shell {

// A monitor's whole rectangle in physical pixels, and its scale (physical per logical pixel).
struct NativeOverlayRect {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 1.0;
  bool operator==(const NativeOverlayRect&) const = default;
};

class NativeOverlays {
 public:
  virtual ~NativeOverlays() = default;

  // Replaces whatever flash is shown by one window per rect, drawn with `text` as its label,
  // and remembers `generation` as the flash on screen. A window that cannot be made takes the
  // ones made before it down with it.
  virtual Status show_posture_overlays(const std::vector<NativeOverlayRect>& rects, std::string_view text,
                                       std::uint64_t generation) = 0;
  // Takes the flash down when `generation` is the one on screen (a later flash stays); none
  // takes down whatever is shown. True when windows went.
  virtual bool hide_posture_overlays(std::optional<std::uint64_t> generation) = 0;
  // The number of flash windows on screen.
  virtual std::size_t posture_overlay_count() const = 0;

  // The break drawn here, for when no page can show it (its page host hung or cannot start):
  // one dimmed layer per rect like the flash's, labelled `text` (the break and its time left).
  // Shown again, the label is redrawn in place. Where the shell draws no such windows it fails.
  virtual Status show_break_stand_in(const std::vector<NativeOverlayRect>& rects, std::string_view text) {
    (void)rects;
    (void)text;
    return Status::failure("this shell draws no break of its own");
  }
  // True when windows went.
  virtual bool hide_break_stand_in() { return false; }

  // Shows the badge next to the pointer (once; a second start only marks it wanted).
  virtual Status start_cursor_badge() = 0;
  virtual void stop_cursor_badge() = 0;
  // Moves the badge next to the pointer; nothing without a badge.
  virtual void follow_cursor_badge() = 0;
  // Whether the badge is wanted now; any thread.
  virtual bool cursor_badge_active() const = 0;

  // The interface language (the locale setting) the windows are named in for assistive
  // technology, asked on the main thread each time a window is made; without it, English.
  virtual void set_interface_locale(std::function<std::string()> locale) { (void)locale; }
};

// The shell's own implementation, once the application exists.
std::shared_ptr<NativeOverlays> make_native_overlays();

}  // namespace tovrane::shell
