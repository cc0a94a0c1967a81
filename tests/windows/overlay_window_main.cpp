// The overlay's window traits as Windows sees them: a plain popup made an overlay by the platform
// layer carries WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, and a click
// on it lands in the window below (the game's). Capture exclusion is asked for and its answer
// printed, not checked: Wine 8 refuses SetWindowDisplayAffinity. Exit status 0 when all hold.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/screen.hpp"

namespace {

int game_clicks = 0, overlay_clicks = 0;

LRESULT CALLBACK game_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) ++game_clicks;
  return DefWindowProcW(w, msg, wp, lp);
}

LRESULT CALLBACK overlay_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) ++overlay_clicks;
  return DefWindowProcW(w, msg, wp, lp);
}

HWND make_window(const wchar_t* cls, WNDPROC proc, DWORD ex_style, COLORREF fill) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  wc.hbrBackground = CreateSolidBrush(fill);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(ex_style, cls, cls, WS_POPUP | WS_VISIBLE, 100, 100, 600, 400, nullptr, nullptr,
                           wc.hInstance, nullptr);
  UpdateWindow(w);
  return w;
}

void pump(int ms) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
  while (GetTickCount() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

int failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main() {
  HWND game = make_window(L"RiotWindowClass", game_proc, 0, RGB(40, 80, 160));
  HWND overlay = make_window(L"VantrelOverlayProbe", overlay_proc, 0, RGB(0, 0, 0));
  // A layered window shows nothing until it is given its alpha; the toolkit does this for ours.
  const std::string problem = vantrel::platform::make_overlay_window(reinterpret_cast<std::uintptr_t>(overlay));
  check(problem.empty(), "make_overlay_window: " + (problem.empty() ? std::string("done") : problem));
  SetLayeredWindowAttributes(overlay, 0, 200, LWA_ALPHA);
  pump(300);

  const LONG_PTR ex = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
  check((ex & WS_EX_LAYERED) != 0, "WS_EX_LAYERED");
  check((ex & WS_EX_TRANSPARENT) != 0, "WS_EX_TRANSPARENT");
  check((ex & WS_EX_TOOLWINDOW) != 0, "WS_EX_TOOLWINDOW");
  check((ex & WS_EX_TOPMOST) != 0, "WS_EX_TOPMOST");
  check(vantrel::platform::make_overlay_window(0) != "", "an invalid handle is reported");

  const bool excluded = vantrel::platform::exclude_window_from_capture(reinterpret_cast<std::uintptr_t>(overlay));
  DWORD affinity = 0;
  const BOOL got = GetWindowDisplayAffinity(overlay, &affinity);
  std::printf("info capture exclusion: asked=%d, affinity read=%d value=0x%lx (not checked: Wine refuses display affinity)\n",
              excluded ? 1 : 0, got ? 1 : 0, static_cast<unsigned long>(affinity));

  // A click in the middle of both: through the overlay, into the game's window.
  SetForegroundWindow(game);
  SetWindowPos(overlay, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  pump(200);
  const POINT at{400, 300};
  check(WindowFromPoint(at) == game, "WindowFromPoint over the overlay finds the game's window");
  SetCursorPos(at.x, at.y);
  pump(100);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  check(SendInput(2, in, sizeof(INPUT)) == 2, "SendInput");
  pump(500);
  check(game_clicks == 1, "the click reached the game's window (" + std::to_string(game_clicks) + ")");
  check(overlay_clicks == 0, "the overlay took no click (" + std::to_string(overlay_clicks) + ")");
  DestroyWindow(overlay);
  DestroyWindow(game);
  return failures == 0 ? 0 : 1;
}
