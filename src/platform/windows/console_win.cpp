#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/console.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel::platform {

namespace {

class WindowsConsole : public Console {
 public:
  void show() override {
    if (HWND w = GetConsoleWindow()) {
      ShowWindow(w, SW_SHOW);  // 5
      SetForegroundWindow(w);
    }
  }
  void hide() override {
    if (HWND w = GetConsoleWindow()) ShowWindow(w, SW_HIDE);  // 0
  }
  void set_title(const std::string& title) override { SetConsoleTitleW(widen(title).c_str()); }
  void use_utf8() override {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
  }
  void clear_screen() override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    const COORD home{0, 0};
    FillConsoleOutputCharacterW(out, L' ', cells, home, &written);
    FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &written);
    SetConsoleCursorPosition(out, home);
  }
  void flush_input() override { FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE)); }

  std::optional<std::string> read_line(const std::string& prompt) override {
    write(prompt);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
      // The console hands over UTF-16, whatever its code page.
      std::wstring line;
      wchar_t buf[256];
      for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) return line.empty() ? std::nullopt : std::optional(narrow(line));
        line.append(buf, got);
        if (const auto nl = line.find(L'\n'); nl != std::wstring::npos) {
          line.erase(nl);
          if (!line.empty() && line.back() == L'\r') line.pop_back();
          return narrow(line);
        }
      }
    }
    std::string line;
    char c = 0;
    DWORD got = 0;
    bool any = false;
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void write(const std::string& text) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(out, &mode)) {
      const std::wstring w = widen(text);
      WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    } else {
      WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<WindowsConsole>(); }

void ensure_std_streams() {
  const int targets[] = {1, 2};
  std::FILE* streams[] = {stdout, stderr};
  for (int i = 0; i < 2; ++i) {
    std::FILE* stream = streams[i];
    const int fd = _fileno(stream);
    // Without streams the descriptor is negative (-2), or it has no handle behind it.
    if (fd >= 0 && _get_osfhandle(fd) >= 0) continue;
    std::FILE* reopened = nullptr;
    if (freopen_s(&reopened, "NUL", "w", stream) == 0 && reopened && _fileno(stream) >= 0) continue;
#ifndef _UCRT
    // msvcrt under Wine refuses to reopen a stream that never had a descriptor (Windows' own does
    // not): give the standard descriptor the null device and the stream that descriptor.
    const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
    if (nul < 0) continue;
    if (_dup2(nul, targets[i]) == 0) {
      stream->_file = targets[i];
      stream->_flag = _IOWRT;
    }
    _close(nul);
#endif
  }
}

}  // namespace vantrel::platform
