// The game's window as the capture code looks for it: class "RiotWindowClass", title
// "League of Legends (TM) Client", a borderless window at the screen's top-left corner showing a
// PNG frame (a rendered offer) at its own size, as a game in borderless full screen does.
//   vantrel_game_window FRAME.png [READY_FILE [CLICKS_FILE]]
// Writes READY_FILE once the frame has been painted, and the number of left clicks it has taken
// into CLICKS_FILE after each; stays until closed or for five minutes.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat g_frame;  // BGRA, top row first
std::wstring g_ready;
std::wstring g_clicks_file;
int g_clicks = 0;

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      BITMAPINFO bmi{};
      bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bmi.bmiHeader.biWidth = g_frame.cols;
      bmi.bmiHeader.biHeight = -g_frame.rows;
      bmi.bmiHeader.biPlanes = 1;
      bmi.bmiHeader.biBitCount = 32;
      bmi.bmiHeader.biCompression = BI_RGB;
      StretchDIBits(dc, 0, 0, g_frame.cols, g_frame.rows, 0, 0, g_frame.cols, g_frame.rows, g_frame.data, &bmi,
                    DIB_RGB_COLORS, SRCCOPY);
      EndPaint(w, &ps);
      if (!g_ready.empty()) {
        std::ofstream(std::filesystem::path(g_ready)) << "painted\n";
        g_ready.clear();
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      ++g_clicks;
      if (!g_clicks_file.empty()) {
        // Written whole and then renamed, so a reader never sees half a number.
        const std::filesystem::path file(g_clicks_file), part(g_clicks_file + L".part");
        std::ofstream(part) << g_clicks << "\n";
        std::error_code ec;
        std::filesystem::rename(part, file, ec);
      }
      return 0;
    case WM_TIMER:
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  // Read through the wide name and decoded from memory (cv::imread takes a narrow one).
  std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cv::Mat bgr = bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_COLOR);
  if (bgr.empty()) return 1;
  cv::cvtColor(bgr, g_frame, cv::COLOR_BGR2BGRA);
  if (argc > 2) g_ready = argv[2];
  if (argc > 3) g_clicks_file = argv[3];

  SetProcessDPIAware();
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"RiotWindowClass";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  if (!RegisterClassW(&wc)) return 1;
  HWND w = CreateWindowExW(0, L"RiotWindowClass", L"League of Legends (TM) Client", WS_POPUP | WS_VISIBLE, 0, 0,
                           g_frame.cols, g_frame.rows, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 1;
  SetTimer(w, 1, 300000, nullptr);
  UpdateWindow(w);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
