#pragma once
// Where the main window goes on the screen it opens on.
#include <QRect>
#include <QSize>

namespace vantrel {

// Where the window goes on a screen of `width` by `height` pixels whose toolkit scale factor
// (pixels per point, DPI / 72) is `factor`; 0 counts as 1. `placed` is false for the fallback
// (700 by 680, minimum 620 by 600, position left to the window system) that a screen without a
// usable size or factor gets.
struct WindowFit {
  QRect geometry;
  QSize minimum;
  bool placed = true;
};
WindowFit fit_window_to_screen(int width, int height, double factor);
// The rule applied to the primary screen as the toolkit reports it; the fallback without one.
WindowFit fit_to_primary_screen();

}  // namespace vantrel
