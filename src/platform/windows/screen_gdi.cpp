#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/screen.hpp"

namespace vantrel::platform {

namespace {

// Looked up at run time: each of these exists only from some Windows version on, and the program
// must still start on the older ones.
template <typename Fn>
Fn system_function(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryW(module);  // shcore.dll is not loaded by default
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// DPI_AWARENESS_CONTEXT values and PROCESS_DPI_AWARENESS, spelled out because older SDK headers
// (and MinGW's) may lack them.
const HANDLE PER_MONITOR_AWARE_V2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int PROCESS_PER_MONITOR_AWARE = 2;
constexpr int AWARENESS_PER_MONITOR = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
constexpr DWORD AFFINITY_EXCLUDE_FROM_CAPTURE = 0x11;  // WDA_EXCLUDEFROMCAPTURE, Windows 10 2004
constexpr DWORD AFFINITY_MONITOR = 0x01;               // WDA_MONITOR, Windows 7

bool declare_dpi_awareness() {
  // Windows 10 1703 and later. Refused with ERROR_ACCESS_DENIED when the awareness was already
  // set (by a manifest or the window toolkit); what counts is what the process is now.
  using SetContext = BOOL(WINAPI*)(HANDLE);
  using GetThreadContext = HANDLE(WINAPI*)();
  using AwarenessOf = int(WINAPI*)(HANDLE);
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set(PER_MONITOR_AWARE_V2)) return true;
    auto current = system_function<GetThreadContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
    auto awareness = system_function<AwarenessOf>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    return current && awareness && awareness(current()) == AWARENESS_PER_MONITOR;
  }
  // Windows 8.1: per-monitor awareness of the first generation.
  using SetAwareness = HRESULT(WINAPI*)(int);
  using GetAwareness = HRESULT(WINAPI*)(HANDLE, int*);
  if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set(PROCESS_PER_MONITOR_AWARE))) return true;
    int value = 0;
    auto get = system_function<GetAwareness>(L"shcore.dll", "GetProcessDpiAwareness");
    return get && SUCCEEDED(get(nullptr, &value)) && value == PROCESS_PER_MONITOR_AWARE;
  }
  // Vista and 7 know one DPI for all monitors: system awareness is all there is.
  using SetAware = BOOL(WINAPI*)();
  if (auto set = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) return set() != FALSE;
  return false;
}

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

// Device contexts that give themselves back, also when the grabber's constructor fails halfway.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ScreenDc() {
    if (!dc) throw std::runtime_error("无法获取屏幕设备上下文");
  }
  ~ScreenDc() { ReleaseDC(nullptr, dc); }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
};

struct MemoryDc {
  HDC dc;
  explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {
    if (!dc) throw std::runtime_error("无法创建内存设备上下文");
  }
  ~MemoryDc() { DeleteDC(dc); }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
};

// A DIB section selected into a memory DC for the length of one grab.
struct SelectedBitmap {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old = nullptr;
  SelectedBitmap(HDC memory, HBITMAP b) : dc(memory), bitmap(b) {
    if (!bitmap) throw std::runtime_error("CreateDIBSection 失败");
    old = SelectObject(dc, bitmap);
  }
  ~SelectedBitmap() {
    if (old) SelectObject(dc, old);
    DeleteObject(bitmap);
  }
  SelectedBitmap(const SelectedBitmap&) = delete;
  SelectedBitmap& operator=(const SelectedBitmap&) = delete;
};

class GdiGrabber : public ScreenGrabber {
 public:
  // A process that could not be made DPI aware (make_process_dpi_aware false) is told logical
  // sizes while the screen DC holds physical pixels: then DESKTOPHORZRES exceeds HORZRES, and the
  // grab takes the physical pixels under the logical rectangle. The image then has another size
  // than asked for, which the caller scales (and reports).
  GdiGrabber() : memory_(screen_.dc) {
    const int logical = GetDeviceCaps(screen_.dc, HORZRES), physical = GetDeviceCaps(screen_.dc, DESKTOPHORZRES);
    if (logical > 0 && physical > logical) scale_ = static_cast<double>(physical) / logical;
  }

  PixelImage grab(const ScreenRect& logical) override {
    if (logical.width <= 0 || logical.height <= 0) throw std::runtime_error("截图区域为空");
    auto physical = [&](int v) { return static_cast<int>(std::lround(v * scale_)); };
    const ScreenRect rect{physical(logical.left), physical(logical.top),
                          physical(logical.left + logical.width) - physical(logical.left),
                          physical(logical.top + logical.height) - physical(logical.top)};
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = rect.width;
    bmi.bmiHeader.biHeight = -rect.height;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    SelectedBitmap target(memory_.dc, CreateDIBSection(screen_.dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
    // SRCCOPY alone: CAPTUREBLT would copy layered windows too (our overlay is one) and makes the
    // cursor flicker when repeated several times a second.
    if (!BitBlt(memory_.dc, 0, 0, rect.width, rect.height, screen_.dc, rect.left, rect.top, SRCCOPY))
      throw std::runtime_error("BitBlt 失败，错误码 " + std::to_string(GetLastError()));
    GdiFlush();  // the DIB's bits are complete only after the batch is flushed
    PixelImage out;
    out.width = rect.width;
    out.height = rect.height;
    const auto* p = static_cast<const std::uint8_t*>(bits);
    out.bgra.assign(p, p + static_cast<std::size_t>(rect.width) * rect.height * 4);
    return out;
  }

 private:
  ScreenDc screen_;
  MemoryDc memory_;
  double scale_ = 1.0;
};

class GdiScreen : public ScreenService {
 public:
  GdiScreen() { make_process_dpi_aware(); }

  std::vector<ScreenRect> displays() override {
    std::vector<ScreenRect> monitors;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
    std::vector<ScreenRect> out{{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}};
    out.insert(out.end(), monitors.begin(), monitors.end());
    return out;
  }

  // The client area, so that a windowed game's title bar and borders do not shift the strips.
  std::optional<ScreenRect> game_window() override {
    HWND w = FindWindowW(L"RiotWindowClass", L"League of Legends (TM) Client");
    if (!w || !IsWindowVisible(w) || IsIconic(w)) return std::nullopt;
    RECT client{};
    POINT origin{0, 0};
    if (!GetClientRect(w, &client) || !ClientToScreen(w, &origin)) return std::nullopt;
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return std::nullopt;
    return ScreenRect{origin.x, origin.y, width, height};
  }

  std::unique_ptr<ScreenGrabber> open() override { return std::make_unique<GdiGrabber>(); }
};

}  // namespace

std::unique_ptr<ScreenService> make_desktop_screen() { return std::make_unique<GdiScreen>(); }

bool make_process_dpi_aware() {
  static std::once_flag once;
  static bool aware = false;
  std::call_once(once, [] { aware = declare_dpi_awareness(); });
  return aware;
}

bool exclude_window_from_capture(std::uintptr_t native_window_id) {
  HWND w = reinterpret_cast<HWND>(native_window_id);
  if (!w || !IsWindow(w)) return false;
  using SetAffinity = BOOL(WINAPI*)(HWND, DWORD);
  auto set = system_function<SetAffinity>(L"user32.dll", "SetWindowDisplayAffinity");
  if (!set) return false;  // before Windows 7
  if (set(w, AFFINITY_EXCLUDE_FROM_CAPTURE)) return true;
  // Before Windows 10 2004 the window can only be blanked in captures, not left out. Our own grab
  // does not see layered windows anyway (no CAPTUREBLT); this keeps other capture tools from
  // showing the overlay.
  return set(w, AFFINITY_MONITOR) != FALSE;
}

std::string make_overlay_window(std::uintptr_t native_window_id) {
  HWND w = reinterpret_cast<HWND>(native_window_id);
  if (!w || !IsWindow(w)) return "窗口句柄无效";
  // The toolkit may wrap the window in a frame of its own; the styles belong on the top level.
  if (HWND top = GetAncestor(w, GA_ROOT)) w = top;
  constexpr LONG_PTR wanted = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW;
  SetLastError(0);
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_EXSTYLE);
  if (style == 0 && GetLastError() != 0) return "GetWindowLongPtrW 失败 (" + std::to_string(GetLastError()) + ")";
  if ((style & wanted) != wanted) {
    SetLastError(0);
    if (SetWindowLongPtrW(w, GWL_EXSTYLE, style | wanted) == 0 && GetLastError() != 0)
      return "SetWindowLongPtrW 失败 (" + std::to_string(GetLastError()) + ")";
  }
  // WS_EX_TOPMOST is only honoured through the z-order call; SWP_FRAMECHANGED applies the styles.
  if (!SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED))
    return "SetWindowPos 失败 (" + std::to_string(GetLastError()) + ")";
  return {};
}

}  // namespace vantrel::platform
