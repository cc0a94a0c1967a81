#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/process.hpp"

namespace vantrel::platform {

std::filesystem::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

bool lower_process_priority(std::string& error) {
  if (!SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS)) {
    error = "SetPriorityClass 失败，错误码 " + std::to_string(GetLastError());
    return false;
  }
  // Windows has no I/O classes of the Linux kind; nothing more to do.
  return true;
}

}  // namespace vantrel::platform
