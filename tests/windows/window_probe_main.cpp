// The desktop program's main window as a player sees it on Windows: found by its exact title,
// grabbed through GDI once painted, saved as a screenshot and checked against the design tokens
// (dark background, cards, accent, light text; no toolkit-default light theme).
//   vantrel_window_probe OUT.png [SECONDS]
// Exit status 0 when every check holds; each check is printed.
// The program's headers first: windows.h defines ERROR (a design token's name) as a macro.
#include "gui/design.hpp"
#include "gui/launcher_app.hpp"
#include "platform/screen.hpp"
#include "screen_checks.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <opencv2/imgcodecs.hpp>

using namespace vantrel::screen_checks;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
  vantrel::platform::make_process_dpi_aware();
  const std::wstring title = widen(vantrel::LauncherApp::TITLE);

  HWND window = nullptr;
  for (int i = 0; i < seconds * 10 && !window; ++i) {
    HWND w = FindWindowW(nullptr, title.c_str());
    if (w && IsWindowVisible(w)) window = w;
    else Sleep(100);
  }
  check(window != nullptr, "a visible top-level window titled by the program");
  if (!window) return 1;
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  check(title == text, "its title reads back whole");

  // The client area in screen pixels; painted once its corner carries the window's background.
  const Rgb bg = hex_color(vantrel::design::BG);
  auto screen = vantrel::platform::make_desktop_screen();
  vantrel::platform::PixelImage shot;
  vantrel::platform::ScreenRect rect;
  for (int i = 0; i < seconds * 2; ++i) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    rect = {origin.x, origin.y, client.right - client.left, client.bottom - client.top};
    if (rect.width > 0 && rect.height > 0) {
      shot = screen->open()->grab(rect);
      if (shot.width == rect.width && close_to(&shot.bgra[(3 * shot.width + 3) * 4], bg, 4)) break;
    }
    Sleep(500);
  }
  check(shot.width > 0, "the window was grabbed (" + std::to_string(shot.width) + "x" + std::to_string(shot.height) +
                            " at " + std::to_string(rect.left) + "," + std::to_string(rect.top) + ")");
  if (shot.width == 0) return 1;
  cv::Mat image(shot.height, shot.width, CV_8UC4, shot.bgra.data());
  check(cv::imwrite(argv[1], image), std::string("screenshot written to ") + argv[1]);

  check(shot.width >= 620, "at least the window's minimum width, 620 (" + std::to_string(shot.width) + ")");
  check(close_to(&shot.bgra[(3 * shot.width + 3) * 4], bg, 4), "the corner is the background token BG");
  // Shares of the picture: the dark surfaces make most of it; the cards' accent bars and the text
  // are there; hardly anything is a light toolkit-default grey or white.
  const Rgb dark[] = {bg, hex_color(vantrel::design::BG_CARD), hex_color(vantrel::design::BG_INPUT),
                      hex_color(vantrel::design::BG_SEG), hex_color(vantrel::design::BORDER)};
  const Rgb accent = hex_color(vantrel::design::ACCENT), light = hex_color(vantrel::design::TEXT);
  long n_dark = 0, n_accent = 0, n_text = 0, n_light_grey = 0;
  const long total = long(shot.width) * shot.height;
  for (long i = 0; i < total; ++i) {
    const std::uint8_t* p = &shot.bgra[i * 4];
    bool is_dark = false;
    for (const Rgb& c : dark) is_dark = is_dark || close_to(p, c, 3);
    n_dark += is_dark;
    n_accent += close_to(p, accent, 6);
    n_text += close_to(p, light, 12);
    n_light_grey += p[0] >= 225 && p[1] >= 225 && p[2] >= 225 && !close_to(p, light, 12);
  }
  std::printf("info pixels: %ld, dark tokens %ld, ACCENT %ld, TEXT %ld, light grey/white %ld\n", total, n_dark,
              n_accent, n_text, n_light_grey);
  check(n_dark * 10 >= total * 6, "at least 60 % of the window in the dark surface tokens");
  check(n_accent >= 200, "the accent colour shows (card bars, switches)");
  check(n_text >= 200, "light text is drawn");
  check(n_light_grey * 100 <= total, "at most 1 % light grey or white (no default light theme)");
  return failures == 0 ? 0 : 1;
}
