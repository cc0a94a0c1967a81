// The Win32 implementations of the platform services, run under Wine: process scan and the client
// found through it, registry, shell (desktop, shortcuts, drives), the job object that ends a
// process tree, DPI awareness, the GDI screen and the game's window, files and process services.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "client/lcu_discovery.hpp"
#include "platform/child_process.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/screen.hpp"
#include "platform/shell.hpp"
#include "platform/windows/wide.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using namespace vantrel::platform;
namespace fs = std::filesystem;

namespace {

fs::path helper(const char* name) { return executable_path().parent_path() / name; }

std::string utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A program started with a command line of our choosing, ended with the test.
class Started {
 public:
  Started(const fs::path& program, const std::wstring& args) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ok_ = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         program.parent_path().wstring().c_str(), &si, &pi_) != FALSE;
  }
  ~Started() {
    if (!ok_) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 5000);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool ok() const { return ok_; }
  long pid() const { return static_cast<long>(pi_.dwProcessId); }

 private:
  PROCESS_INFORMATION pi_{};
  bool ok_ = false;
};

// Polls `check` for up to ten seconds: Wine starts a process in a fraction of that.
template <typename F>
bool eventually(F check) {
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

bool process_gone(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// The League client posing as itself: LeagueClientUx.exe in a folder with its lockfile, started
// with the client's flags (or without them, as an elevated client looks to a scan that cannot read
// its command line).
TEST(WindowsProcessScan, FindsTheClientByItsFlagsOrItsLockfile) {
  struct Case {
    const char* name;
    std::wstring args;
    const char* via;
    const char* port;
    const char* password;
  } cases[] = {
      {"flags", L"--riotclient-app-port=50001 --app-port=50999 --remoting-auth-token=token-from-flags --app-pid=4242",
       "process", "50999", "token-from-flags"},
      {"lockfile", L"--app-pid=4242", "lockfile", "50123", "password-from-lockfile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path client = dir / "LeagueClientUx.exe";
    fs::copy_file(helper("vantrel_idle_process.exe"), client);
    test::write_file(dir / "lockfile", "LeagueClient:4242:50123:password-from-lockfile:https");
    Started started(client, c.args);
    ASSERT_TRUE(started.ok());

    std::optional<ProcessInfo> found;
    ASSERT_TRUE(eventually([&] {
      const auto list = list_processes();
      if (!list) return false;
      for (const auto& p : *list)
        if (p.pid == started.pid()) found = p;
      return found.has_value();
    })) << "the scan never listed the started process";
    EXPECT_EQ(found->name, "LeagueClientUx.exe");
    EXPECT_TRUE(same_file(fs::u8path(found->image_path), client)) << found->image_path;
    ASSERT_FALSE(found->args.empty());
    EXPECT_EQ(found->args.back(), "--app-pid=4242");
    const auto folder = executable_folder(*found);
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(same_file(*folder, dir.path()));

    const auto discovered = discover_client({}, true);
    ASSERT_TRUE(discovered.has_value());
    EXPECT_EQ(discovered->via, c.via);
    EXPECT_EQ(discovered->credentials.port, c.port);
    EXPECT_EQ(discovered->credentials.password, c.password);
  }
}

// Keys of our own under HKCU (removed afterwards), and a value every Windows (and Wine) has.
TEST(WindowsRegistry, ReadsTextValuesOnly) {
  const std::wstring key = L"Software\\VantrelTest\\腾讯游戏";
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
  const auto set_text = [&](const wchar_t* name, DWORD type, const std::wstring& text) {
    RegSetValueExW(h, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  };
  set_text(L"InstallPath", REG_SZ, L"D:\\WeGameApps\\英雄联盟");
  set_text(L"Expanded", REG_EXPAND_SZ, L"%SystemRoot%\\lol");
  const DWORD number = 7;
  RegSetValueExW(h, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(h);

  const std::string k = "Software\\VantrelTest\\腾讯游戏";
  EXPECT_EQ(read_registry_text(RegistryHive::CurrentUser, k, "InstallPath"), "D:\\WeGameApps\\英雄联盟");
  const auto expanded = read_registry_text(RegistryHive::CurrentUser, k, "Expanded");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(expanded->find('%'), std::string::npos) << *expanded;
  EXPECT_NE(expanded->find("\\lol"), std::string::npos) << *expanded;
  EXPECT_FALSE(read_registry_text(RegistryHive::CurrentUser, k, "Number").has_value());
  EXPECT_FALSE(read_registry_text(RegistryHive::CurrentUser, k, "Missing").has_value());
  EXPECT_FALSE(read_registry_text(RegistryHive::CurrentUser, k + "\\Missing", "InstallPath").has_value());
  const auto windows = read_registry_text(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                          "SystemRoot");
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(is_windows_drive_path(*windows)) << *windows;
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VantrelTest");
}

// The desktop folder, a shortcut made there and read back through the shell, the fixed drives.
TEST(WindowsShell, DesktopShortcutAndDrives) {
  const fs::path desktop = desktop_folder();
  EXPECT_TRUE(fs::is_directory(desktop)) << utf8(desktop);
  EXPECT_EQ(shortcut_file_name("Vantrel 助手"), "Vantrel 助手.lnk");

  test::TempDir dir;
  const fs::path link = dir / "海克斯助手.lnk";
  const fs::path target = helper("vantrel_idle_process.exe");
  std::string error;
  ASSERT_TRUE(create_shortcut(link, target, dir.path(), error)) << error;
  ASSERT_TRUE(create_shortcut(link, target, target.parent_path(), error)) << error;  // replaces it

  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* shell_link = nullptr;
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&shell_link))));
  ASSERT_TRUE(SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ)));
  wchar_t path[MAX_PATH] = {};
  wchar_t work[MAX_PATH] = {};
  EXPECT_TRUE(SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0)));
  EXPECT_TRUE(SUCCEEDED(shell_link->GetWorkingDirectory(work, MAX_PATH)));
  file->Release();
  shell_link->Release();
  CoUninitialize();
  EXPECT_TRUE(same_file(path, target)) << narrow(path);
  EXPECT_TRUE(same_file(work, target.parent_path())) << narrow(work);

  // A shortcut into a folder that does not exist: a clear error, nothing written.
  EXPECT_FALSE(create_shortcut(dir / "missing" / "x.lnk", target, dir.path(), error));
  EXPECT_FALSE(error.empty());

  const auto drives = list_fixed_drives();
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
}

// The job object: ending the child ends the grandchild it started too.
TEST(WindowsChildProcess, EndingTheTreeEndsTheGrandchild) {
  test::TempDir dir;
  const fs::path pid_file = dir / "grandchild.pid";
  std::string error;
  auto child = ChildProcess::start(helper("vantrel_spawner.exe"),
                                   {utf8(helper("vantrel_idle_process.exe")), utf8(pid_file)}, error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "the child never started its own child";
  const long grandchild = std::stol(test::read_file(pid_file));
  const long pid = child->pid();
  EXPECT_TRUE(child->running());
  child->end_tree();
  EXPECT_FALSE(child->running());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(process_gone(grandchild)) << "the grandchild outlived the job";

  // A program that does not exist: null and a description.
  EXPECT_EQ(ChildProcess::start(dir / "missing.exe", {}, error), nullptr);
  EXPECT_NE(error.find("CreateProcess"), std::string::npos) << error;
}

// DPI awareness, the display list, the game's window by class and title, and a GDI grab of it.
TEST(WindowsScreen, DpiAwarenessDisplaysGameWindowAndGrab) {
  EXPECT_TRUE(make_process_dpi_aware());
  EXPECT_TRUE(make_process_dpi_aware());  // idempotent
  auto screen = make_desktop_screen();
  const auto displays = screen->displays();
  ASSERT_GE(displays.size(), 2u);
  EXPECT_EQ(displays[0], (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(displays[1], (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_FALSE(screen->game_window().has_value());

  // A window of the game's class and title at (100, 50), its client area filled with one colour.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"RiotWindowClass";
  wc.hbrBackground = CreateSolidBrush(RGB(200, 40, 90));
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND w = CreateWindowExW(0, L"RiotWindowClass", L"League of Legends (TM) Client", WS_POPUP | WS_VISIBLE, 100, 50,
                           640, 360, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  const auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  std::optional<ScreenRect> game;
  ASSERT_TRUE(eventually([&] {
    pump();
    game = screen->game_window();
    return game.has_value();
  }));
  EXPECT_EQ(*game, (ScreenRect{100, 50, 640, 360}));

  auto grabber = screen->open();
  PixelImage image;
  ASSERT_TRUE(eventually([&] {
    pump();
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    image = grabber->grab(ScreenRect{game->left + 10, game->top + 10, 32, 16});
    return image.bgra.size() == 32u * 16 * 4 && image.bgra[0] == 90 && image.bgra[1] == 40 && image.bgra[2] == 200;
  })) << "the grab never showed the window's colour";
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 16);
  EXPECT_EQ(image.bgra[(15 * 32 + 31) * 4 + 2], 200);  // the last pixel too

  // Our own window kept out of captures: Windows 10 2004 leaves it out, older ones blank it. Wine
  // refuses SetWindowDisplayAffinity (it cannot keep a window out of X11 captures), so a refusal
  // is reported here rather than failed; on Windows the call succeeds.
  const bool excluded = exclude_window_from_capture(reinterpret_cast<std::uintptr_t>(w));
  RecordProperty("exclude_window_from_capture", excluded ? "true" : "false");
  if (!excluded)
    std::cout << "[ UNVERIFIED ] SetWindowDisplayAffinity refused by this system (Wine): capture exclusion not checked\n";
  EXPECT_FALSE(exclude_window_from_capture(0));

  DestroyWindow(w);
  pump();
  EXPECT_FALSE(screen->game_window().has_value());
}

// Files and process services: atomic replace, PATH search, this program's path, priority.
TEST(WindowsFilesAndProcess, ReplacePathSearchAndPriority) {
  test::TempDir dir;
  const fs::path target = dir / "数据.json";
  std::string error;
  ASSERT_TRUE(write_file_atomic(target, "old", error)) << error;
  ASSERT_TRUE(write_file_atomic(target, "new", error)) << error;  // over an existing file
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "x.json", "x", error));

  const auto cmd = find_on_path("cmd.exe");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_TRUE(fs::is_regular_file(*cmd));
  EXPECT_FALSE(find_on_path("vantrel-no-such-program.exe").has_value());

  EXPECT_EQ(executable_path().filename(), "windows_platform_tests.exe");
  ASSERT_TRUE(lower_process_priority(error)) << error;
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));

  // SHA-1 through CNG, against the FIPS 180 test vector.
  const auto d = sha1("abc");
  EXPECT_EQ(d[0], 0xa9);
  EXPECT_EQ(d[19], 0x9d);
}

}  // namespace
