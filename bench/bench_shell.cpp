// The desktop program's start as a player meets it: from starting the `vantrel` executable to its
// main window being mapped on the X server (Xvfb, started here). Each iteration starts a fresh
// process on a copy of the checkout's data and ends it once the window is up.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/xvfb.hpp"

namespace fs = std::filesystem;

namespace {

std::string window_name(Display* dpy, Window w) {
  const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// A mapped top-level window titled like the main window.
bool main_window_shown(Display* dpy) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    found = window_name(dpy, children[i]).rfind("Vantrel · ", 0) == 0;
  }
  if (children) XFree(children);
  return found;
}

void BM_StartToWindowShown(benchmark::State& state) {
  vantrel::test::Xvfb xvfb(1920, 1080);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("vantrel-bench-shell-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  fs::copy(fs::path(VANTREL_SOURCE_DIR) / "data", home / "data", fs::copy_options::recursive);
  fs::copy(fs::path(VANTREL_SOURCE_DIR) / "assets", home / "assets", fs::copy_options::recursive);
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("VANTREL_HOME", home.c_str(), 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(VANTREL_PROGRAM, VANTREL_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      shown = main_window_shown(dpy);
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!shown) {
      state.SkipWithError("the main window did not appear within 30 s");
      break;
    }
    state.SetIterationTime(seconds);
  }
  XCloseDisplay(dpy);
  fs::remove_all(home);
}
BENCHMARK(BM_StartToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
