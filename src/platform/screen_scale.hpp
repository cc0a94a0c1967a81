#pragma once
// Physical pixels (what Win32, X11 and our screen captures count) against the window toolkit's
// logical pixels. A per-monitor DPI aware process sees the game's window, its cards and every
// display in physical pixels, while a toolkit window on a display at 125 % draws 1 logical pixel as
// 1.25 physical ones. A window lies on one display and draws at that display's scale throughout,
// so a point inside it is placed at (physical - window's physical origin) / scale.
#include <vector>

#include "platform/screen.hpp"

namespace vantrel::platform {

struct ScaledDisplay {
  ScreenRect physical;  // virtual-screen coordinates, physical pixels
  double scale = 1.0;   // physical pixels per logical pixel (1.25 at 125 %, 120 DPI)
};

// The display as the toolkit lists it: its top-left corner where it physically is, its size in
// logical pixels (how Qt 6 and per-monitor aware Windows describe a scaled display).
ScreenRect logical_geometry(const ScaledDisplay& display);

// A physical rectangle in the logical pixels of a window that covers `display` from its top-left
// corner. Edges are rounded separately, so neighbouring rectangles stay neighbours.
ScreenRect to_display_logical(const ScreenRect& physical, const ScaledDisplay& display);

// The inverse, for a rectangle given in the logical pixels of such a window.
ScreenRect to_physical(const ScreenRect& logical, const ScaledDisplay& display);

// The display that holds most of `physical` (the first of equals); -1 when it touches none.
int display_holding(const std::vector<ScaledDisplay>& displays, const ScreenRect& physical);

}  // namespace vantrel::platform
