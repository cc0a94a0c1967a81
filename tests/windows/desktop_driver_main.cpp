// Drives the desktop program as a player does, through the screen and the mouse only:
//   vantrel_desktop_driver FRAME.png CLICKS_FILE SECONDS [SHOT.png [PROGRAM.exe]]
// 1. finds the main window by its title, waits until the power button shows its ready colours,
//    clicks it with SendInput and waits for its running colours;
// 2. finds the overlay's top-level window and checks its extended styles;
// 3. waits until three card labels show over the game window (pixels in the overlay's card colours
//    that the game's own frame, FRAME.png painted at 0,0, does not have there): one in the
//    recommended colour, two in the plain one, side by side, each over its own card (its centre
//    within the card's name strip across, above the strip), at whatever display scaling the
//    session runs; the screen is saved as SHOT.png;
// 4. clicks a drawn pixel of the recommended label and waits until the game window below counts
//    the click (its CLICKS_FILE);
// 5. with PROGRAM.exe: puts the game's window in front, starts the program a second time, which
//    must end with exit code 0 and bring the running copy's main window to the front.
// Every check is printed; exit status 0 when all hold.
// The program's headers first: windows.h defines ERROR (a design token's name) as a macro.
#include "core/json_io.hpp"
#include "gui/design.hpp"
#include "gui/launcher_app.hpp"
#include "gui/overlay_app.hpp"
#include "platform/screen.hpp"
#include "platform/text.hpp"
#include "recognition/game_analyzer.hpp"
#include "screen_checks.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace vantrel::screen_checks;

Rgb power_color(const char* key) {
  const QColor c = vantrel::design::power(key);
  return {c.red(), c.green(), c.blue()};
}

// Polls every `step_ms` until `done` holds or `seconds` have passed.
bool wait_until(int seconds, int step_ms, const std::function<bool()>& done) {
  const DWORD end = GetTickCount() + DWORD(seconds) * 1000;
  while (true) {
    if (done()) return true;
    if (GetTickCount() > end) return false;
    Sleep(step_ms);
  }
}

vantrel::platform::ScreenRect client_rect(HWND w) {
  RECT client{};
  GetClientRect(w, &client);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  return {origin.x, origin.y, client.right - client.left, client.bottom - client.top};
}

// The bounding box of the pixels of one colour; empty when there are none.
cv::Rect box_of(const vantrel::platform::PixelImage& shot, Rgb c, int tolerance) {
  int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (close_to(&shot.bgra[(std::size_t(y) * shot.width + x) * 4], c, tolerance)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  return x1 < 0 ? cv::Rect() : cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void click_at(POINT at) {
  SetCursorPos(at.x, at.y);
  Sleep(100);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  check(SendInput(2, in, sizeof(INPUT)) == 2, "SendInput took the click");
}

// Files by UTF-8 name (the narrow argv and the C library's names are in the ANSI code page).
std::string read_bytes(const std::string& file) {
  try {
    return vantrel::read_file_bytes(vantrel::platform::utf8_path(file));
  } catch (const std::exception&) {
    return {};
  }
}

bool write_bytes(const std::string& file, const std::vector<uchar>& bytes) {
  std::FILE* f = vantrel::platform::open_file(vantrel::platform::utf8_path(file), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int read_clicks(const std::string& file) {
  try {
    return std::stoi(read_bytes(file));
  } catch (...) {
    return 0;
  }
}

struct Label {
  cv::Rect box;
  bool best = false;
  POINT pixel{};  // one drawn pixel of it, in screen coordinates
};

// Groups of overlay-coloured pixels that the game's frame does not have: the card labels.
std::vector<Label> find_labels(const vantrel::platform::PixelImage& shot, const cv::Mat& frame) {
  const Rgb best = hex_color(vantrel::OverlayColors::best), normal = hex_color(vantrel::OverlayColors::normal);
  cv::Mat best_mask = cv::Mat::zeros(shot.height, shot.width, CV_8U), normal_mask = best_mask.clone();
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const std::uint8_t* p = &shot.bgra[(std::size_t(y) * shot.width + x) * 4];
      if (y < frame.rows && x < frame.cols) {
        const cv::Vec3b f = frame.at<cv::Vec3b>(y, x);
        if (std::abs(f[0] - p[0]) + std::abs(f[1] - p[1]) + std::abs(f[2] - p[2]) < 30) continue;
      }
      // Near enough for anti-aliased edges; the status texts' yellow (#FFFF00) stays out.
      if (close_to(p, best, 20)) best_mask.at<std::uint8_t>(y, x) = 255;
      else if (close_to(p, normal, 40)) normal_mask.at<std::uint8_t>(y, x) = 255;
    }
  std::vector<Label> out;
  for (const bool is_best : {true, false}) {
    const cv::Mat& mask = is_best ? best_mask : normal_mask;
    cv::Mat joined, labels, stats, centroids;
    // Glyphs of one label join up; the labels stand a card's width apart.
    cv::dilate(mask, joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids);
    for (int i = 1; i < n; ++i) {
      if (stats.at<int>(i, cv::CC_STAT_AREA) < 600) continue;  // stray anti-aliased pixels
      Label l;
      l.best = is_best;
      l.box = cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                       stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
      // A drawn pixel near the middle of the label.
      long best_d = -1;
      for (int y = l.box.y; y < l.box.y + l.box.height; ++y)
        for (int x = l.box.x; x < l.box.x + l.box.width; ++x) {
          if (!mask.at<std::uint8_t>(y, x)) continue;
          const long dx = x - (l.box.x + l.box.width / 2), dy = y - (l.box.y + l.box.height / 2);
          if (best_d < 0 || dx * dx + dy * dy < best_d) best_d = dx * dx + dy * dy, l.pixel = {x, y};
        }
      out.push_back(l);
    }
  }
  std::sort(out.begin(), out.end(), [](const Label& a, const Label& b) { return a.box.x < b.box.x; });
  return out;
}

std::string describe(const cv::Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // The paths lie in folders with Chinese names: taken as UTF-8 from the wide command line.
  const std::vector<std::string> args = vantrel::platform::utf8_arguments(argc, argv);
  const std::string clicks_file = args[2];
  const int seconds = std::atoi(args[3].c_str());
  vantrel::platform::make_process_dpi_aware();
  const std::string frame_bytes = read_bytes(args[1]);
  const cv::Mat frame = frame_bytes.empty() ? cv::Mat()
                                            : cv::imdecode(cv::Mat(1, static_cast<int>(frame_bytes.size()), CV_8U,
                                                                   const_cast<char*>(frame_bytes.data())),
                                                           cv::IMREAD_COLOR);
  if (!check(!frame.empty(), "the game's frame read from " + args[1])) return 1;
  auto screen = vantrel::platform::make_desktop_screen();

  // 1. The power button, found by its ready colours in the window's own picture.
  const std::wstring title = widen(vantrel::LauncherApp::TITLE);
  HWND main_window = nullptr;
  wait_until(seconds, 100, [&] {
    HWND w = FindWindowW(nullptr, title.c_str());
    if (w && IsWindowVisible(w)) main_window = w;
    return main_window != nullptr;
  });
  if (!check(main_window != nullptr, "the main window is shown")) return 1;
  SetForegroundWindow(main_window);
  SetWindowPos(main_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  const Rgb idle_fill = power_color("idle_fill"), idle_ring = power_color("idle_ring");
  cv::Rect button;
  vantrel::platform::ScreenRect area;
  const bool ready = wait_until(seconds, 500, [&] {
    area = client_rect(main_window);
    if (area.width <= 0 || area.height <= 0) return false;
    const auto shot = screen->open()->grab(area);
    // The fill's colour is the button's alone; the ring's (the accent's family) is drawn just
    // above the fill's top.
    const cv::Rect fill = box_of(shot, idle_fill, 2);
    if (fill.empty()) return false;
    bool ring = false;
    for (int y = std::max(0, fill.y - 6); y < fill.y + 2 && !ring; ++y)
      ring = close_to(&shot.bgra[(std::size_t(y) * shot.width + fill.x + fill.width / 2) * 4], idle_ring, 24);
    button = fill;
    return ring;
  });
  if (!check(ready, "the power button shows its ready colours (data loaded)")) return 1;
  {
    // Sized in logical pixels and placed, frame and title bar included, on the screen whatever the
    // scaling (Wine's desktop has no task bar).
    RECT w{};
    GetWindowRect(main_window, &w);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    check(w.left >= 0 && w.top >= 0 && w.right <= sw && w.bottom <= sh,
          "the main window lies on the screen (" + std::to_string(w.right - w.left) + "x" +
              std::to_string(w.bottom - w.top) + " at " + std::to_string(w.left) + "," + std::to_string(w.top) +
              " on " + std::to_string(sw) + "x" + std::to_string(sh) + ", " +
              std::to_string(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX)) + " DPI)");
  }
  check(button.width >= 24 && button.width <= 120 && std::abs(button.width - button.height) <= 3,
         "the ready fill is a circle of a button's size (" + describe(button) + ")");
  const POINT centre{area.left + button.x + button.width / 2, area.top + button.y + button.height / 2};
  check(GetAncestor(WindowFromPoint(centre), GA_ROOT) == main_window, "the button's centre is on the main window");
  click_at(centre);
  // The ring lies around the fill's box: the grab takes a margin.
  const Rgb run_ring = power_color("run_ring");
  const bool running = wait_until(60, 500, [&] {
    const auto shot = screen->open()->grab(
        {area.left + button.x - 10, area.top + button.y - 10, button.width + 20, button.height + 20});
    const cv::Rect ring = box_of(shot, run_ring, 16);
    return ring.width >= button.width && ring.height >= button.height;
  });
  if (!check(running, "after the click the button shows its running colours")) return 1;
  // Out of the way of the cards, as when the player keeps it on the side: pushed off the screen's
  // left edge but for a strip. (Minimized, Wine without a window manager restores it as soon as the
  // program resizes it; sent to the bottom of the stack, it stays above the game's window.)
  RECT placed{};
  GetWindowRect(main_window, &placed);
  SetWindowPos(main_window, nullptr, 80 - (placed.right - placed.left), placed.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  check(wait_until(10, 100, [&] {
          GetWindowRect(main_window, &placed);
          return placed.right <= 80;
        }),
        "the main window is moved aside");

  // 2. The overlay's window.
  HWND overlay = nullptr;
  wait_until(seconds, 200, [&] {
    HWND w = FindWindowW(nullptr, L"ARAM Overlay");
    if (w && IsWindowVisible(w)) overlay = w;
    return overlay != nullptr;
  });
  if (!check(overlay != nullptr, "the overlay's window is shown")) return 1;
  const LONG_PTR ex = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
  check((ex & WS_EX_LAYERED) != 0, "overlay WS_EX_LAYERED");
  check((ex & WS_EX_TRANSPARENT) != 0, "overlay WS_EX_TRANSPARENT");
  check((ex & WS_EX_TOOLWINDOW) != 0, "overlay WS_EX_TOOLWINDOW");
  check((ex & WS_EX_TOPMOST) != 0, "overlay WS_EX_TOPMOST");
  RECT overlay_box{};
  GetWindowRect(overlay, &overlay_box);
  HWND game = FindWindowW(L"RiotWindowClass", nullptr);
  check(game != nullptr, "the game's window is there");

  // 3. The three card labels over the game.
  std::vector<Label> labels;
  const vantrel::platform::ScreenRect whole{0, 0, frame.cols, frame.rows};
  std::size_t most = 0;
  vantrel::platform::PixelImage shot;
  const bool shown = wait_until(seconds, 300, [&] {
    shot = screen->open()->grab(whole);
    labels = find_labels(shot, frame);
    if (labels.size() > most) {
      most = labels.size();
      for (const Label& l : labels)
        std::printf("info seen: label %s %s\n", l.best ? "recommended" : "plain", describe(l.box).c_str());
      std::fflush(stdout);
    }
    return labels.size() == 3;
  });
  // The screen as the checks below saw it: with all three labels when they showed.
  if (argc > 4) {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(shot.height, shot.width, CV_8UC4, shot.bgra.data()), png);
    if (!write_bytes(args[4], png)) std::printf("info the screenshot could not be written to %s\n", args[4].c_str());
  }
  for (const Label& l : labels)
    std::printf("info label %s %s\n", l.best ? "recommended" : "plain", describe(l.box).c_str());
  if (!check(shown, "three card labels over the game (" + std::to_string(labels.size()) + ")")) {
    std::printf("info the game's window is %s\n", FindWindowW(L"RiotWindowClass", nullptr) ? "still there" : "gone");
    return 1;
  }
  const int n_best = int(std::count_if(labels.begin(), labels.end(), [](const Label& l) { return l.best; }));
  check(n_best == 1, "exactly one of them in the recommended colour (" + std::to_string(n_best) + ")");
  bool in_a_row = true;
  for (std::size_t i = 1; i < labels.size(); ++i)
    in_a_row = in_a_row && std::abs(labels[i].box.y - labels[0].box.y) <= 40 &&
               labels[i].box.x >= labels[i - 1].box.x + labels[i - 1].box.width;
  check(in_a_row, "side by side in one row");
  // Each over its own card: the cards are where the game draws them in its window (physical pixels,
  // as this DPI-aware program sees it).
  const vantrel::Regions cards = vantrel::regions_for_rect(client_rect(game));
  for (std::size_t i = 0; i < labels.size() && i < cards.size(); ++i) {
    const cv::Rect& l = labels[i].box;
    const vantrel::Region& c = cards[i].second;
    const int centre = l.x + l.width / 2;
    check(centre >= c.left && centre <= c.left + c.width && l.y + l.height <= c.top,
          cards[i].first + " label " + describe(l) + " (x " + std::to_string(l.x) + "-" + std::to_string(l.x + l.width) +
              ") over its card's strip " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
              std::to_string(c.left) + "," + std::to_string(c.top) + " (x " + std::to_string(c.left) + "-" +
              std::to_string(c.left + c.width) + ")");
  }

  // 4. A click on the recommended label lands in the game's window.
  const auto best = std::find_if(labels.begin(), labels.end(), [](const Label& l) { return l.best; });
  if (best == labels.end()) return 1;
  const POINT at = best->pixel;
  check(at.x >= overlay_box.left && at.x < overlay_box.right && at.y >= overlay_box.top && at.y < overlay_box.bottom,
        "the label's pixel lies inside the overlay's window");
  check(GetAncestor(WindowFromPoint(at), GA_ROOT) == game, "WindowFromPoint on the label finds the game's window");
  const int before = read_clicks(clicks_file);
  click_at(at);
  int after = before;
  wait_until(10, 100, [&] { return (after = read_clicks(clicks_file)) > before; });
  check(after == before + 1, "the click on the label reached the game's window (" + std::to_string(before) + " -> " +
                                 std::to_string(after) + ")");

  // 5. The program started again: the running copy's window comes to the front, the new one ends.
  if (argc > 5) {
    SetForegroundWindow(game);
    wait_until(5, 100, [&] { return GetForegroundWindow() == game; });
    check(GetForegroundWindow() != main_window, "before the second start the game's window is in front");
    std::wstring command = L"\"" + widen(args[5].c_str()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const DWORD started = GetTickCount();
    if (check(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE,
              "the program started a second time")) {
      const bool ended = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
      DWORD code = 259;
      GetExitCodeProcess(pi.hProcess, &code);
      check(ended && code == 0, "the second copy ended with exit code " + std::to_string(code) + " after " +
                                    std::to_string(GetTickCount() - started) + " ms");
      if (!ended) TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      check(wait_until(10, 100, [&] { return GetForegroundWindow() == main_window && IsWindowVisible(main_window); }),
            "the running copy's main window came to the front");
      check(IsWindow(main_window) && FindWindowW(nullptr, L"ARAM Overlay") == overlay,
            "the running copy (its main window and overlay) goes on");
    }
  }
  return failures == 0 ? 0 : 1;
}
