#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>

#include "platform/shell.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel::platform {

namespace {

namespace fs = std::filesystem;

// The system's description of an error code, in the system's language.
std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out = narrow(text);
  return (out.empty() ? std::string("未知错误") : out) + "（错误码 " + std::to_string(code) + "）";
}

std::string hresult_text(HRESULT hr) { return error_text(static_cast<DWORD>(hr)); }

// COM for this thread for the life of the object; a thread that already has it (the GUI thread
// under Qt) keeps its own apartment.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

std::vector<std::string> list_fixed_drives() {
  std::vector<std::string> drives;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    // Without the drive list, the usual hard disk letters whose root exists.
    const bool present = mask != 0 ? (mask & (1u << i)) != 0
                                   : (i >= 2 && i <= 7 && GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES);
    if (!present || GetDriveTypeW(root) != DRIVE_FIXED) continue;
    drives.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  }
  return drives;
}

fs::path desktop_folder() {
  PWSTR path = nullptr;
  fs::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path)) && path) result = fs::path(path);
  CoTaskMemFree(path);
  std::error_code ec;
  if (!result.empty() && fs::is_directory(result, ec)) return result;
  if (const wchar_t* home = _wgetenv(L"USERPROFILE"); home && *home) return fs::path(home) / L"Desktop";
  return fs::path(L"C:\\") / L"Desktop";
}

std::string shortcut_file_name(std::string_view title) { return std::string(title) + ".lnk"; }

bool create_shortcut(const fs::path& shortcut, const fs::path& target, const fs::path& working_dir,
                     std::string& error) {
  ComScope com;
  if (!com.usable()) {
    error = "无法初始化 COM: " + hresult_text(com.result());
    return false;
  }
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link));
  if (SUCCEEDED(hr)) hr = link->SetPath(target.c_str());
  if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(working_dir.c_str());
  if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  // Saved beside the target name first and then moved over it, so an old shortcut is replaced whole.
  const fs::path temp = fs::path(shortcut).concat(L".tmp.lnk");
  if (SUCCEEDED(hr)) hr = file->Save(temp.c_str(), TRUE);
  release(file);
  release(link);
  if (FAILED(hr)) {
    DeleteFileW(temp.c_str());
    error = "无法写入快捷方式: " + hresult_text(hr);
    return false;
  }
  if (!MoveFileExW(temp.c_str(), shortcut.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    error = "无法替换快捷方式: " + error_text(code);
    return false;
  }
  return true;
}

bool open_program(const fs::path& program, std::string& error) {
  ComScope com;  // the shell's default action may go through COM handlers
  const fs::path folder = program.parent_path();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = nullptr;  // the default action, as a double-click
  info.lpFile = program.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    error = error_text(GetLastError());
    return false;
  }
  return true;
}

}  // namespace vantrel::platform
