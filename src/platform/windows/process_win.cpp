#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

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

std::optional<std::string> program_version_text(const std::filesystem::path& program) {
  const std::wstring name = program.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE)
    return std::nullopt;
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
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
