#pragma once
// Screen capture: the display list and grabbing rectangles of the virtual screen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// 4 bytes a pixel in the order B, G, R, (unused), rows top to bottom, no padding.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

// One capture context; grabs may be many. Throws std::runtime_error on failure.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // `rect` in virtual-screen coordinates whose origin is the primary display's top-left corner.
  virtual PixelImage grab(const ScreenRect& rect) = 0;
};

class ScreenService {
 public:
  virtual ~ScreenService() = default;
  // Entry 0: the box around all displays; then each display. Empty when unknown.
  virtual std::vector<ScreenRect> displays() = 0;
  virtual std::unique_ptr<ScreenGrabber> open() = 0;
};

// The desktop of this machine: X11 (XRandR, XShm) on Linux, GDI on Windows. Throws when there is
// no display to open.
std::unique_ptr<ScreenService> make_desktop_screen();

}  // namespace vantrel::platform
