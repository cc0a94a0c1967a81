// The desktop program as a player meets it, on an X server (Xvfb) started here:
// - from starting the `vantrel` executable to its main window being mapped (a fresh process on a
//   copy of the checkout's data each time);
// - from the power button to the engine running: the real OCR engine loading, the client connector
//   against the stand-in client (a match in progress), the overlay and the tray.
// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt's headers reject.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <fstream>

#include "gui/launcher_app.hpp"
#include "gui/widgets.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <utility>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/event_delay_probe.hpp"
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

// The stand-in client as a process; its three variables are put into our environment.
struct StandInClient {
  pid_t pid = -1;
  explicit StandInClient(const fs::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execl(VANTREL_STAND_IN_CLIENT, VANTREL_STAND_IN_CLIENT, dir.c_str(), "match", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[4096];
    for (int i = 0; i < 3 && std::fgets(line, sizeof line, out); ++i) {
      std::string kv(line);
      while (!kv.empty() && (kv.back() == '\n' || kv.back() == '\r')) kv.pop_back();
      const auto eq = kv.find('=');
      if (eq != std::string::npos) ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    std::fclose(out);
  }
  ~StandInClient() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

template <class Done>
bool pump_until(Done done, int seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

void BM_PowerClickToRunning(benchmark::State& state) {
  vantrel::test::Xvfb xvfb(1920, 1080);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("vantrel-bench-power-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "client");
  fs::copy(fs::path(VANTREL_SOURCE_DIR) / "data", home / "data", fs::copy_options::recursive);
  fs::create_directory_symlink(fs::path(VANTREL_SOURCE_DIR) / "models", home / "models");
  std::ofstream(home / "data" / "hero_augments.csv", std::ios::binary)
      << "中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n探险家,Ezreal,黄金,1,1,大力士\r\n";
  StandInClient client(home / "client");

  int argc = 1;
  char name[] = "bench_shell";
  char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  vantrel::test::EventDelayProbe probe;
  double worst = 0, p99 = 0;
  for (auto _ : state) {
    vantrel::LauncherApp::Options options;
    options.base_dir = home;
    options.settings_file = home / "data" / "settings.json";
    options.capture_streams = false;
    options.self_check = false;
    options.exit_process = [](int) {};
    vantrel::LauncherApp app(options);
    app.show();
    if (!pump_until([&] { return app.parts().session->has_data() && !app.parts().automation->power_button()->disabled(); }, 30)) {
      state.SkipWithError("the data did not load");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    probe.reset();
    app.toggle_engine();
    const bool running = pump_until(
        [&] { return app.engine_running() && app.parts().automation->power_caption() == QStringLiteral("点击停止"); }, 60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // What was posted meanwhile is taken before it is counted.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto [w, p] = probe.worst_and_p99();
    worst = std::max(worst, w);
    p99 = std::max(p99, p);
    if (!running) {
      state.SkipWithError("the engine did not reach Running within 60 s");
      break;
    }
    state.SetIterationTime(seconds);
    app.stop_engine();
    pump_until([&] { return !app.engine_running() && app.parts().session->stopped_engines_ended(); }, 30);
  }
  // While the engine starts (OCR models, the client link, the overlay and the tray made on the
  // window's thread): the latest event of all runs, and the worst run's 99th percentile.
  state.counters["event_delay_worst_ms"] = worst;
  state.counters["event_delay_p99_ms"] = p99;
  fs::remove_all(home);
}
BENCHMARK(BM_PowerClickToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
