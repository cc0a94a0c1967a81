#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>

#include "platform/screen.hpp"

namespace vantrel::platform {

namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<ScreenRect>*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    const ScreenRect rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    if (info.dwFlags & MONITORINFOF_PRIMARY) out->insert(out->begin(), rect);
    else out->push_back(rect);
  }
  return TRUE;
}

class GdiGrabber : public ScreenGrabber {
 public:
  GdiGrabber() : screen_(GetDC(nullptr)), memory_(CreateCompatibleDC(screen_)) {
    if (!screen_ || !memory_) throw std::runtime_error("无法获取屏幕设备上下文");
  }
  ~GdiGrabber() override {
    if (memory_) DeleteDC(memory_);
    if (screen_) ReleaseDC(nullptr, screen_);
  }

  PixelImage grab(const ScreenRect& rect) override {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = rect.width;
    bmi.bmiHeader.biHeight = -rect.height;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen_, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) throw std::runtime_error("CreateDIBSection 失败");
    HGDIOBJ old = SelectObject(memory_, bitmap);
    const BOOL ok = BitBlt(memory_, 0, 0, rect.width, rect.height, screen_, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
    PixelImage out;
    if (ok) {
      out.width = rect.width;
      out.height = rect.height;
      const auto* p = static_cast<const std::uint8_t*>(bits);
      out.bgra.assign(p, p + static_cast<std::size_t>(rect.width) * rect.height * 4);
    }
    SelectObject(memory_, old);
    DeleteObject(bitmap);
    if (!ok) throw std::runtime_error("BitBlt 失败，错误码 " + std::to_string(GetLastError()));
    return out;
  }

 private:
  HDC screen_;
  HDC memory_;
};

class GdiScreen : public ScreenService {
 public:
  std::vector<ScreenRect> displays() override {
    std::vector<ScreenRect> monitors;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
    std::vector<ScreenRect> out{{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}};
    out.insert(out.end(), monitors.begin(), monitors.end());
    return out;
  }
  std::unique_ptr<ScreenGrabber> open() override { return std::make_unique<GdiGrabber>(); }
};

}  // namespace

std::unique_ptr<ScreenService> make_desktop_screen() { return std::make_unique<GdiScreen>(); }

}  // namespace vantrel::platform
