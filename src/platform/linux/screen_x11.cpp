#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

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
      return nullptr;
    }
    shm_.shmaddr = img->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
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
  std::unique_ptr<ScreenGrabber> open() override { return std::make_unique<X11Grabber>(); }
};

}  // namespace

std::unique_ptr<ScreenService> make_desktop_screen() { return std::make_unique<X11Screen>(); }

}  // namespace vantrel::platform
