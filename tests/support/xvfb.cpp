#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vantrel::test {

Xvfb::Xvfb(int width, int height) {
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = d;
  }
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // A test that ends without its destructor (a quit path that exits the process, a crash) must
    // not leave the server behind holding the test's output open: ctest would wait on it forever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != fds[1]) close(fd);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number it chose once it is ready for clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
  if (had_display_) setenv("DISPLAY", previous_display_.c_str(), 1);
  else unsetenv("DISPLAY");
}

namespace {

// A pixmap of the screen's depth holding `bgr`, drawn with XPutImage.
Pixmap picture(Display* dpy, const cv::Mat& bgr) {
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  Visual* visual = DefaultVisual(dpy, screen);
  const int w = bgr.cols, h = bgr.rows;
  auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& p = bgr.at<cv::Vec3b>(y, x);
      char* d = data + (static_cast<std::size_t>(y) * w + x) * 4;
      d[0] = static_cast<char>(p[0]);
      d[1] = static_cast<char>(p[1]);
      d[2] = static_cast<char>(p[2]);
      d[3] = 0;
    }
  XImage* img = XCreateImage(dpy, visual, 24, ZPixmap, 0, data, w, h, 32, 0);
  const Pixmap pix = XCreatePixmap(dpy, root, w, h, 24);
  GC gc = XCreateGC(dpy, pix, 0, nullptr);
  XPutImage(dpy, pix, gc, img, 0, 0, 0, 0, w, h);
  XFreeGC(dpy, gc);
  XDestroyImage(img);  // frees data
  return pix;
}

}  // namespace

void Xvfb::paint(const cv::Mat& bgr) {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display_);
  const Window root = DefaultRootWindow(dpy);
  const Pixmap pix = picture(dpy, bgr);
  XSetWindowBackgroundPixmap(dpy, root, pix);
  XClearWindow(dpy, root);
  XSync(dpy, False);
  XFreePixmap(dpy, pix);
  XCloseDisplay(dpy);
}

TestWindow::TestWindow(const std::string& display, const std::string& title, int x, int y, const cv::Mat& bgr,
                       Name name, bool mapped, std::optional<cv::Point> frame_offset) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display);
  dpy_ = dpy;
  const Window root = DefaultRootWindow(dpy);
  Window parent = root;
  if (frame_offset) {
    frame_ = XCreateSimpleWindow(dpy, root, x, y, bgr.cols + 2 * frame_offset->x, bgr.rows + frame_offset->y +
                                 frame_offset->x, 0, 0, 0);
    XStoreName(dpy, frame_, "frame");
    parent = frame_;
    x = frame_offset->x;
    y = frame_offset->y;
  }
  window_ = XCreateSimpleWindow(dpy, parent, x, y, bgr.cols, bgr.rows, 0, 0, 0);
  if (name == Name::WmName) {
    XStoreName(dpy, window_, title.c_str());
  } else {
    XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  const Pixmap pix = picture(dpy, bgr);
  XSetWindowBackgroundPixmap(dpy, window_, pix);
  XFreePixmap(dpy, pix);  // the window keeps its own reference
  if (mapped) {
    XMapWindow(dpy, window_);
    if (frame_) XMapWindow(dpy, frame_);
  }
  XSync(dpy, False);
}

TestWindow::~TestWindow() {
  auto* dpy = static_cast<Display*>(dpy_);
  if (!dpy) return;
  XDestroyWindow(dpy, window_);
  if (frame_) XDestroyWindow(dpy, frame_);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

void TestWindow::move(int x, int y) {
  auto* dpy = static_cast<Display*>(dpy_);
  XMoveWindow(dpy, frame_ ? frame_ : window_, x, y);
  XSync(dpy, False);
}

void TestWindow::unmap() {
  auto* dpy = static_cast<Display*>(dpy_);
  XUnmapWindow(dpy, frame_ ? frame_ : window_);
  XSync(dpy, False);
}

}  // namespace vantrel::test
