// Shared by the Windows programs that check the desktop program through the screen: colours of
// the design tokens, pixel comparison, UTF-8 titles for the wide window calls, and printed checks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vantrel::screen_checks {

struct Rgb {
  int r, g, b;
};

// "#RRGGBB", as the design tokens are written.
inline Rgb hex_color(std::string_view hex) {
  const long v = std::strtol(std::string(hex.substr(1)).c_str(), nullptr, 16);
  return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

inline bool close_to(const std::uint8_t* bgra, Rgb c, int tolerance) {
  return std::abs(bgra[2] - c.r) <= tolerance && std::abs(bgra[1] - c.g) <= tolerance &&
         std::abs(bgra[0] - c.b) <= tolerance;
}

inline std::wstring widen(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  return out;
}

inline int failures = 0;

// Prints the check as "ok" or "FAIL" and counts the failures; the exit status comes from them.
inline bool check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
  return ok;
}

}  // namespace vantrel::screen_checks
