#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows/user_objects.hpp"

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

ElevatedStart start_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::string& guard_name, std::string& error) {
  const std::wstring sid = user_sid_text();
  // Made before the prompt, so that however fast the new copy is, its signal is kept.
  const UserObject ready =
      create_user_object(ObjectKind::manual_reset_event, running_name(guard_name, sid) + L".handover", true);
  if (ready.claim != ObjectClaim::created && ready.claim != ObjectClaim::existing) {
    close_handle(ready.handle);
    error = ready.claim == ObjectClaim::foreign ? "交接用的对象不属于本用户"
                                                : "CreateEventW 失败 (" + std::to_string(ready.error) + ")";
    return ElevatedStart::not_started;
  }
  ResetEvent(ready.handle);
  std::string joined;
  for (const auto& a : args) joined += a + ' ';
  joined += std::string(HAND_OVER_ARGUMENT) + narrow(sid);
  const std::wstring file = program.wstring(), params = widen(joined);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_SHOWNORMAL;
  // Blocks while the consent prompt shows; the guard stays held all the while.
  if (!ShellExecuteExW(&info)) {
    const DWORD code = GetLastError();
    CloseHandle(ready.handle);
    if (code == ERROR_CANCELLED) return ElevatedStart::refused;
    error = "ShellExecuteExW 失败 (" + std::to_string(code) + ")";
    return ElevatedStart::not_started;
  }
  if (!info.hProcess) {  // the shell started it some other way: only the signal tells
    const bool taken = WaitForSingleObject(ready.handle, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(ready.handle);
    return taken ? ElevatedStart::handed_over : ElevatedStart::ended;
  }
  // The signal comes first where both are there: a copy that took over and ended at once did take.
  const HANDLE waits[] = {ready.handle, info.hProcess};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  const bool taken = woke == WAIT_OBJECT_0 || WaitForSingleObject(ready.handle, 0) == WAIT_OBJECT_0;
  CloseHandle(info.hProcess);
  CloseHandle(ready.handle);
  return taken ? ElevatedStart::handed_over : ElevatedStart::ended;
}

ElevatedStart restart_elevated(const std::vector<std::string>& args, const std::string& guard_name,
                               std::string& error) {
  const std::filesystem::path exe = executable_path();
  if (exe.empty()) {
    error = "不知道本程序的路径";
    return ElevatedStart::not_started;
  }
  return start_elevated(exe, args, guard_name, error);
}

}  // namespace vantrel::platform
