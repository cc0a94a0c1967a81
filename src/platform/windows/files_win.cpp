#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vantrel::platform {

namespace {

std::string last_error_text(const char* what) { return std::string(what) + "，错误码 " + std::to_string(GetLastError()); }

enum class Refusal { Held, Permission, Other };

// Why a rename over `target` was refused. Another program holding it (an open without
// FILE_SHARE_DELETE: WPS, Excel, an antivirus scan; a mapped view) is worth waiting for; the file's
// or its folder's permissions are not, though a rename says "access denied" for both. Opening the
// target for deletion with every kind of sharing allowed tells them apart: a holder makes that a
// sharing violation, the permissions an access refusal.
Refusal why_refused(const std::filesystem::path& target, DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return Refusal::Held;
    case ERROR_ACCESS_DENIED: {
      HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return Refusal::Held;  // deleting it is allowed: something holds it for a moment
      }
      return GetLastError() == ERROR_ACCESS_DENIED ? Refusal::Permission : Refusal::Held;
    }
    default:
      return Refusal::Other;
  }
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& target, std::string_view content, std::string& error) {
  std::filesystem::path temp = target;
  temp += L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount64()) + L".tmp";

  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_ACCESS_DENIED
                ? path_utf8(target.parent_path()) + " 没有写入权限（文件夹的权限不允许在其中创建文件），错误码 5"
                : last_error_text("无法创建临时文件");
    return false;
  }
  const char* p = content.data();
  std::size_t left = content.size();
  bool ok = true;
  while (ok && left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    ok = WriteFile(h, p, chunk, &written, nullptr) != 0;
    p += written;
    left -= written;
  }
  ok = ok && FlushFileBuffers(h) != 0;
  if (!ok) error = last_error_text("写入失败");
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return false;
  }
  // A holder usually lets go within moments (a scan, an autosave): keep trying for a while.
  // A read-only file refuses with "access denied" too, and no waiting changes that.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  const ULONGLONG give_up = GetTickCount64() + REPLACE_RETRY_MS;
  Refusal refusal = Refusal::Other;
  DWORD last = ERROR_SUCCESS;
  for (;;) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    last = GetLastError();
    refusal = why_refused(target, last);
    if (read_only || refusal != Refusal::Held || GetTickCount64() >= give_up) break;
    Sleep(100);
  }
  const std::string name = path_utf8(target);
  if (read_only || refusal != Refusal::Other) {
    const std::string why =
        read_only                         ? name + " 是只读文件"
        : refusal == Refusal::Permission ? name + " 没有写入权限（文件或所在文件夹的权限不允许替换它，并非被其他程序占用）"
                                          : name + " 正被其他程序占用（例如 WPS、Excel 或杀毒软件）";
    // The new content is finished work (a crawl can take a quarter of an hour): it stays beside
    // the old file, which is left as it was.
    std::filesystem::path kept = target;
    kept += L".new";
    if (MoveFileExW(temp.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = why + "，无法替换；原文件未改动，新内容已保存为 " + path_utf8(kept) +
              (refusal == Refusal::Held && !read_only ? "，关闭占用它的程序后用它替换原文件即可" : "");
      return false;
    }
    error = why + "，无法替换，原文件未改动（错误码 " + std::to_string(last) + "）";
  } else {
    error = "无法替换 " + name + "，错误码 " + std::to_string(last);
  }
  DeleteFileW(temp.c_str());
  return false;
}

std::optional<std::filesystem::path> find_on_path(const std::string& file_name) {
  // The wide environment: PATH may name folders outside the ANSI code page (a Chinese user name).
  const wchar_t* path = _wgetenv(L"PATH");
  if (!path) return std::nullopt;
  const std::filesystem::path name = std::filesystem::u8path(file_name);
  std::wstring_view rest(path);
  while (!rest.empty()) {
    const auto cut = rest.find(L';');
    const std::wstring dir(rest.substr(0, cut));
    rest = cut == std::wstring_view::npos ? std::wstring_view() : rest.substr(cut + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vantrel::platform
