#include "platform/screen_scale.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::platform {

namespace {

double usable(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

long long overlap(const ScreenRect& a, const ScreenRect& b) {
  const long long w = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
  const long long h = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

ScreenRect logical_geometry(const ScaledDisplay& display) {
  const double s = usable(display.scale);
  const ScreenRect& p = display.physical;
  return {p.left, p.top, static_cast<int>(std::lround(p.width / s)), static_cast<int>(std::lround(p.height / s))};
}

ScreenRect to_display_logical(const ScreenRect& physical, const ScaledDisplay& display) {
  const double s = usable(display.scale);
  auto x = [&](int v) { return static_cast<int>(std::lround((v - display.physical.left) / s)); };
  auto y = [&](int v) { return static_cast<int>(std::lround((v - display.physical.top) / s)); };
  const int left = x(physical.left), top = y(physical.top);
  return {left, top, x(physical.left + physical.width) - left, y(physical.top + physical.height) - top};
}

ScreenRect to_physical(const ScreenRect& logical, const ScaledDisplay& display) {
  const double s = usable(display.scale);
  auto x = [&](int v) { return display.physical.left + static_cast<int>(std::lround(v * s)); };
  auto y = [&](int v) { return display.physical.top + static_cast<int>(std::lround(v * s)); };
  const int left = x(logical.left), top = y(logical.top);
  return {left, top, x(logical.left + logical.width) - left, y(logical.top + logical.height) - top};
}

int display_holding(const std::vector<ScaledDisplay>& displays, const ScreenRect& physical) {
  int best = -1;
  long long most = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const long long area = overlap(displays[i].physical, physical);
    if (area > most) most = area, best = static_cast<int>(i);
  }
  return best;
}

}  // namespace vantrel::platform
