// Starts the program named by its first argument (a grandchild of the test), writes that child's
// process id to the file named by its second argument, then sits idle: a process tree for the
// job object test.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
  {
    std::ofstream out(std::filesystem::path(std::wstring(argv[2]) + L".part"));
    out << pi.dwProcessId;
  }
  MoveFileExW((std::wstring(argv[2]) + L".part").c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
  Sleep(120000);
  return 0;
}
