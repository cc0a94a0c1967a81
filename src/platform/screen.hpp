#pragma once
// Screen capture: the display list, the game's window, grabbing rectangles of the virtual screen,
// and the process-wide settings that keep captures honest (DPI awareness, our windows left out).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// 4 bytes a pixel in the order B, G, R, (unused), rows top to bottom, no padding.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

// The title of the game's main window (the same under Wine).
inline constexpr const char* GAME_WINDOW_TITLE = "League of Legends (TM) Client";

// One capture context; grabs may be many. Throws std::runtime_error on failure.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // `rect` in virtual-screen coordinates whose origin is the primary display's top-left corner.
  // The image should be rect's size; a service that hands back another size (a screen scaled
  // behind our back) is tolerated by the caller, which scales it.
  virtual PixelImage grab(const ScreenRect& rect) = 0;
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  // Entry 0: the box around all displays; then each display, the primary first. Empty when unknown.
  // Virtual-screen coordinates, as grab() takes them.
  virtual std::vector<ScreenRect> displays() = 0;
  // The client area of the game's window when one is shown, in the same coordinates. Cheap enough
  // to ask every few seconds. Services without windows (a saved screenshot) have none.
  virtual std::optional<ScreenRect> game_window() { return std::nullopt; }
  virtual std::unique_ptr<ScreenGrabber> open() = 0;
};

// The desktop of this machine: X11 (XRandR, XShm) on Linux, GDI on Windows. Throws when there is
// no display to open. On Windows it makes the process DPI aware first (make_process_dpi_aware).
std::unique_ptr<ScreenService> make_desktop_screen();

// Makes this process per-monitor DPI aware, so that display sizes, window rectangles and grabbed
// pixels all count physical pixels. Idempotent; true when the process is DPI aware afterwards
// (also when something else declared it first). Always true on Linux, where X11 has no such
// virtualisation.
bool make_process_dpi_aware();

// Keeps one of our top-level windows (HWND on Windows, X11 window id on Linux) out of screen
// captures, ours and other programs'. False when the system offers no way to do it.
bool exclude_window_from_capture(std::uintptr_t native_window_id);

// Gives one of our top-level windows the overlay's system traits: on Windows a layered, click-through,
// tool (no task bar button), top-most window (WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW |
// WS_EX_TOPMOST). On X11 the toolkit's window flags already give all of it. Empty when done, else
// what failed.
std::string make_overlay_window(std::uintptr_t native_window_id);

}  // namespace vantrel::platform
