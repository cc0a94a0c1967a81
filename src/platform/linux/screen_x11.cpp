#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/screen.hpp"

namespace vantrel::platform {

namespace {

// Xlib's default error handler ends the process; ours only remembers that something failed.
std::atomic<int> g_x_error{0};
int on_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}
void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
  });
}

struct DisplayHandle {
  Display* dpy = nullptr;
  DisplayHandle() {
    install_error_handler();
    dpy = XOpenDisplay(nullptr);
    if (!dpy) throw std::runtime_error("无法连接 X 显示服务器");
  }
  ~DisplayHandle() {
    if (dpy) XCloseDisplay(dpy);
  }
};

// Monitors with the primary first; origin of the list is the primary's top-left corner.
std::vector<ScreenRect> list_displays(Display* dpy, int& origin_x, int& origin_y) {
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  std::vector<ScreenRect> monitors;
  int n = 0;
  if (XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n)) {
    for (int i = 0; i < n; ++i) {
      const ScreenRect r{info[i].x, info[i].y, info[i].width, info[i].height};
      if (info[i].primary) monitors.insert(monitors.begin(), r);
      else monitors.push_back(r);
    }
    XRRFreeMonitors(info);
  }
  if (monitors.empty()) monitors.push_back({0, 0, attrs.width, attrs.height});
  origin_x = monitors.front().left;
  origin_y = monitors.front().top;
  std::vector<ScreenRect> out{{-origin_x, -origin_y, attrs.width, attrs.height}};
  for (auto m : monitors) {
    m.left -= origin_x;
    m.top -= origin_y;
    out.push_back(m);
  }
  return out;
}

// Text of a window's name property (WM_NAME or _NET_WM_NAME), empty when it has none.
std::string window_name(Display* dpy, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, property, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

// The game under Wine is an ordinary X11 window named like its Win32 window: a child of the root
// without a window manager, inside the manager's frame (one or two levels deeper) with one. The
// walk stops three levels below the root and after a few thousand windows, so that a busy desktop
// stays cheap to search every few seconds. Among several matches the largest viewable one wins.
std::optional<ScreenRect> find_game_window(Display* dpy, int origin_x, int origin_y) {
  constexpr int MAX_DEPTH = 3;
  constexpr std::size_t MAX_WINDOWS = 4096;
  const Window root = DefaultRootWindow(dpy);
  const Atom wm_name = XInternAtom(dpy, "WM_NAME", False);
  const Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  std::vector<Window> level{root};
  std::size_t seen = 0;
  std::optional<ScreenRect> best;
  for (int depth = 1; depth <= MAX_DEPTH && !level.empty() && seen < MAX_WINDOWS; ++depth) {
    std::vector<Window> next;
    for (Window parent : level) {
      Window root_ret = 0, parent_ret = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy, parent, &root_ret, &parent_ret, &children, &n)) continue;  // gone meanwhile
      for (unsigned int i = 0; i < n && seen < MAX_WINDOWS; ++i, ++seen) {
        const Window w = children[i];
        next.push_back(w);
        if (window_name(dpy, w, net_wm_name) != GAME_WINDOW_TITLE && window_name(dpy, w, wm_name) != GAME_WINDOW_TITLE)
          continue;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable || attrs.width <= 0 ||
            attrs.height <= 0)
          continue;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child)) continue;
        const ScreenRect r{x - origin_x, y - origin_y, attrs.width, attrs.height};
        if (!best || static_cast<long>(r.width) * r.height > static_cast<long>(best->width) * best->height) best = r;
      }
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  return best;
}

class X11Grabber : public ScreenGrabber {
 public:
  X11Grabber() {
    int ox = 0, oy = 0;
    list_displays(handle_.dpy, ox, oy);
    origin_x_ = ox;
    origin_y_ = oy;
    use_shm_ = XShmQueryExtension(handle_.dpy);
  }

  PixelImage grab(const ScreenRect& rect) override {
    Display* dpy = handle_.dpy;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs{};
    XGetWindowAttributes(dpy, root, &attrs);
    const int x = rect.left + origin_x_, y = rect.top + origin_y_;
    if (rect.width <= 0 || rect.height <= 0 || x < 0 || y < 0 || x + rect.width > attrs.width ||
        y + rect.height > attrs.height)
      throw std::runtime_error("截图区域超出屏幕");
    XImage* img = use_shm_ ? grab_shm(dpy, root, attrs, x, y, rect.width, rect.height) : nullptr;
    const bool shm = img != nullptr;
    if (!img) img = XGetImage(dpy, root, x, y, rect.width, rect.height, AllPlanes, ZPixmap);
    if (!img) throw std::runtime_error("XGetImage 失败");
    PixelImage out;
    out.width = rect.width;
    out.height = rect.height;
    out.bgra.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
    const bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                        img->blue_mask == 0xFF && img->byte_order == LSBFirst;
    for (int row = 0; row < rect.height; ++row) {
      std::uint8_t* dst = out.bgra.data() + static_cast<std::size_t>(row) * rect.width * 4;
      if (direct) {
        std::memcpy(dst, img->data + static_cast<std::size_t>(row) * img->bytes_per_line, static_cast<std::size_t>(rect.width) * 4);
        continue;
      }
      auto channel = [](unsigned long p, unsigned long mask) {
        return mask ? static_cast<std::uint8_t>((p & mask) >> __builtin_ctzl(mask)) : std::uint8_t{0};
      };
      for (int col = 0; col < rect.width; ++col) {
        const unsigned long p = XGetPixel(img, col, row);
        dst[col * 4 + 0] = channel(p, img->blue_mask);
        dst[col * 4 + 1] = channel(p, img->green_mask);
        dst[col * 4 + 2] = channel(p, img->red_mask);
        dst[col * 4 + 3] = 255;
      }
    }
    if (shm) release_shm(img);
    else XDestroyImage(img);
    return out;
  }

 private:
  XImage* grab_shm(Display* dpy, Window root, const XWindowAttributes& attrs, int x, int y, int w, int h) {
    XImage* img = XShmCreateImage(dpy, attrs.visual, attrs.depth, ZPixmap, nullptr, &shm_, w, h);
    if (!img) return nullptr;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(img);
      use_shm_ = false;
      return nullptr;
    }
    void* addr = shmat(shm_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {  // e.g. a segment limit or a hardened kernel
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);  // the image holds no data yet; only the record is freed
      use_shm_ = false;
      return nullptr;
    }
    shm_.shmaddr = img->data = static_cast<char*>(addr);
    shm_.readOnly = False;
    g_x_error = 0;
    const bool ok = XShmAttach(dpy, &shm_) && XShmGetImage(dpy, root, img, x, y, AllPlanes);
    XSync(dpy, False);
    if (!ok || g_x_error != 0) {
      release_shm(img);
      use_shm_ = false;  // e.g. a remote display: plain XGetImage from now on
      return nullptr;
    }
    return img;
  }
  void release_shm(XImage* img) {
    XShmDetach(handle_.dpy, &shm_);
    XSync(handle_.dpy, False);
    img->data = nullptr;
    XDestroyImage(img);
    shmdt(shm_.shmaddr);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }

  DisplayHandle handle_;
  XShmSegmentInfo shm_{};
  bool use_shm_ = false;
  int origin_x_ = 0, origin_y_ = 0;
};

class X11Screen : public ScreenService {
 public:
  std::vector<ScreenRect> displays() override {
    try {
      DisplayHandle h;
      int ox = 0, oy = 0;
      return list_displays(h.dpy, ox, oy);
    } catch (const std::exception&) {
      return {};
    }
  }
  std::optional<ScreenRect> game_window() override {
    try {
      DisplayHandle h;
      int ox = 0, oy = 0;
      list_displays(h.dpy, ox, oy);
      return find_game_window(h.dpy, ox, oy);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::unique_ptr<ScreenGrabber> open() override { return std::make_unique<X11Grabber>(); }
};

}  // namespace

std::unique_ptr<ScreenService> make_desktop_screen() { return std::make_unique<X11Screen>(); }

// X11 scales nothing behind a client's back: sizes and pixels are always the same pixels.
bool make_process_dpi_aware() { return true; }

// X11 has no "leave this window out of captures" facility: a grab of the root returns whatever is
// composed there. Our overlay instead carries a shape mask covering only its labels, so the game
// around them stays visible and capturable.
bool exclude_window_from_capture(std::uintptr_t) { return false; }

std::string make_overlay_window(std::uintptr_t) { return {}; }

}  // namespace vantrel::platform
