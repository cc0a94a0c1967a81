#include "gui/window_fit.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vantrel {

WindowFit fit_window_to_screen(int width, int height, double factor) {
  const WindowFit fallback{QRect(0, 0, 700, 680), QSize(620, 600), false};
  if (width <= 0 || height <= 0 || !std::isfinite(factor) || factor < 0) return fallback;
  if (factor == 0) factor = 1.0;
  int lw = width, lh = height;
  if (factor > 1.2) {
    lw = static_cast<int>(std::floor(width / factor));
    lh = static_cast<int>(std::floor(height / factor));
  }
  const int w = std::min(720, std::max(640, lw - 80));
  const int h = std::min(760, std::max(560, lh - 150));
  const int x = std::max(0, (lw - w) / 2);
  const int y = std::max(20, (lh - h) / 3);
  return {QRect(x, y, w, h), QSize(620, std::min(640, h)), true};
}

WindowFit fit_to_primary_screen() {
  try {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // The rule works on device pixels and points per pixel, as the toolkit reports them.
      const double dpr = screen->devicePixelRatio();
      const QSize px = screen->size() * dpr;
      return fit_window_to_screen(px.width(), px.height(), screen->logicalDotsPerInch() * dpr / 72.0);
    }
  } catch (...) {
  }
  return fit_window_to_screen(0, 0, 0);
}

}  // namespace vantrel
