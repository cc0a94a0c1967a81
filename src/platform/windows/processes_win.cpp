#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <memory>

#include "platform/processes.hpp"

namespace vantrel::platform {

namespace {

std::string to_utf8(const wchar_t* w, int len = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  if (len == -1 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

using NtQueryFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

NtQueryFn nt_query() {
  static const auto query = reinterpret_cast<NtQueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  return query;
}

// The command line from the process's own parameters block (PEB -> ProcessParameters ->
// CommandLine), read out of its memory: every Windows version has it, but it needs
// PROCESS_VM_READ, which an elevated process refuses to a normal one.
std::wstring command_line_from_peb(DWORD pid) {
  const auto query = nt_query();
  if (!query) return {};
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!h) return {};
  std::wstring result;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  SIZE_T read = 0;
  if (query(h, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 && basic.PebBaseAddress &&
      ReadProcessMemory(h, basic.PebBaseAddress, &peb, sizeof peb, &read) && peb.ProcessParameters &&
      ReadProcessMemory(h, peb.ProcessParameters, &params, sizeof params, &read) && params.CommandLine.Buffer &&
      params.CommandLine.Length > 0 && params.CommandLine.Length <= 65534) {
    std::wstring line(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (ReadProcessMemory(h, params.CommandLine.Buffer, line.data(), params.CommandLine.Length, &read) &&
        read == params.CommandLine.Length)
      result = std::move(line);
  }
  CloseHandle(h);
  return result;
}

// The command line of another process via NtQueryInformationProcess(ProcessCommandLineInformation),
// available since Windows 8.1; needs only PROCESS_QUERY_LIMITED_INFORMATION. Older systems (and
// Wine) do not know that class: then the process's parameters block.
std::wstring command_line_of(DWORD pid) {
  const auto query = nt_query();
  if (!query) return {};
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return {};
  constexpr ULONG PROCESS_COMMAND_LINE_INFORMATION = 60;
  constexpr LONG STATUS_INVALID_INFO_CLASS = static_cast<LONG>(0xC0000003);
  ULONG size = 0;
  const LONG probe = query(h, PROCESS_COMMAND_LINE_INFORMATION, nullptr, 0, &size);
  std::wstring result;
  if (size > 0) {
    auto buf = std::make_unique<unsigned char[]>(size);
    if (query(h, PROCESS_COMMAND_LINE_INFORMATION, buf.get(), size, &size) >= 0) {
      const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.get());
      result.assign(us->Buffer, us->Length / sizeof(wchar_t));
    }
  }
  CloseHandle(h);
  if (probe == STATUS_INVALID_INFO_CLASS) return command_line_from_peb(pid);
  return result;
}

// The full image path; PROCESS_QUERY_LIMITED_INFORMATION is granted even for most elevated processes.
std::wstring image_path_of(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return {};
  std::wstring buf(1024, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  const BOOL ok = QueryFullProcessImageNameW(h, 0, buf.data(), &size);
  CloseHandle(h);
  if (!ok) return {};
  buf.resize(size);
  return buf;
}

}  // namespace

std::optional<std::vector<ProcessInfo>> list_processes(const ProcessNameFilter& wanted) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessInfo> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    // The snapshot names each executable: the filter runs before any process is opened.
    const std::string name = to_utf8(entry.szExeFile);
    if (wanted && !wanted(name)) continue;
    const std::wstring cmd = command_line_of(entry.th32ProcessID);
    const std::wstring image = image_path_of(entry.th32ProcessID);
    if (cmd.empty() && image.empty()) continue;  // ended, access denied or a system process
    ProcessInfo info;
    info.pid = static_cast<long>(entry.th32ProcessID);
    info.name = name;
    info.image_path = to_utf8(image.c_str(), static_cast<int>(image.size()));
    int argc = 0;
    if (cmd.empty()) {
      // An elevated client hides its command line; its executable still tells where its lockfile is.
    } else if (LPWSTR* argv = CommandLineToArgvW(cmd.c_str(), &argc)) {
      for (int i = 0; i < argc; ++i) info.args.push_back(to_utf8(argv[i]));
      LocalFree(argv);
    }
    out.push_back(std::move(info));
  }
  CloseHandle(snap);
  return out;
}

std::optional<std::filesystem::path> from_windows_path(std::string_view windows_path) {
  if (!is_windows_drive_path(windows_path)) return std::nullopt;
  std::string p(windows_path);
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return std::filesystem::u8path(p);
}

}  // namespace vantrel::platform
