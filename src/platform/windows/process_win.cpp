#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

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

bool is_user_admin() { return IsUserAnAdmin() != FALSE; }

bool restart_elevated(const std::vector<std::string>& args) {
  const std::filesystem::path exe = executable_path();
  if (exe.empty()) return false;
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  const std::wstring params = widen(joined);
  // The result is deliberately not examined: the caller ends either way, so that a refused
  // elevation prompt leaves no instance running rather than two.
  ShellExecuteW(nullptr, L"runas", exe.wstring().c_str(), params.empty() ? nullptr : params.c_str(), nullptr, 1);
  return true;
}

}  // namespace vantrel::platform
