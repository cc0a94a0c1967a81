// The Win32 implementations of the platform services, run under Wine: process scan and the client
// found through it, registry, shell (desktop, shortcuts, drives), the job object that ends a
// process tree, DPI awareness, the GDI screen and the game's window, files and process services,
// text at the Windows boundary (paths, environment, command line, standard streams), and the
// one-copy guard: this user's own objects, handed over to an elevated copy.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <tuple>
#include <thread>

#include "client/lcu_discovery.hpp"
#include "core/config.hpp"
#include "core/settings_saver.hpp"
#include "platform/child_process.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/screen.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide.hpp"
#include "support/test_support.hpp"
#include "windows/text_helper_threads.hpp"
#include "windows/token_sid.hpp"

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

    // Picked by executable name: nothing else comes back (and on Windows nothing else is opened).
    const auto picked = list_processes([](const std::string& name) { return name == "LeagueClientUx.exe"; });
    ASSERT_TRUE(picked.has_value());
    EXPECT_TRUE(std::any_of(picked->begin(), picked->end(), [&](const ProcessInfo& p) { return p.pid == started.pid(); }));
    for (const auto& p : *picked) EXPECT_EQ(p.name, "LeagueClientUx.exe");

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

// Starts `program` with its standard output and error on `out` (an inheritable handle).
bool start_with_output(const fs::path& program, const std::wstring& args, HANDLE out, PROCESS_INFORMATION& pi) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi) != FALSE;
}

// Waits for a started program (at most 30 s) and gives its exit code.
DWORD exit_code_of(PROCESS_INFORMATION& pi) {
  DWORD code = 1001;
  WaitForSingleObject(pi.hProcess, 30000);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Runs a program with a command line of our choosing and its standard output into `out`; its exit code.
DWORD run_with_output(const fs::path& program, const std::wstring& args, const fs::path& out) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1000;
  PROCESS_INFORMATION pi{};
  const DWORD code = start_with_output(program, args, file, pi) ? exit_code_of(pi) : 1001;
  CloseHandle(file);
  return code;
}

// The same through a pipe the caller reads while the program runs; what arrived, and the exit code.
std::pair<DWORD, std::string> run_into_pipe(const fs::path& program, const std::wstring& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {1000, ""};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION pi{};
  const bool started = start_with_output(program, args, write_end, pi);
  CloseHandle(write_end);  // the child's copy is the last: reading ends when it exits
  std::string got;
  DWORD code = 1001;
  if (started) {
    char buf[4096];
    for (DWORD n = 0; ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0;) got.append(buf, n);
    code = exit_code_of(pi);
  }
  CloseHandle(read_end);
  return {code, got};
}

// The names players have: Chinese folders and user names, blanks, and characters outside both code
// pages (936 has no "é", 1252 no Chinese) and outside the 16-bit plane.
TEST(WindowsText, PathsGoThroughUtf16) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\Program Files\\Vantrel", L"C:\\Program Files\\Vantrel"},
      {"D:\\游戏 工具\\英雄联盟", L"D:\\\u6e38\u620f \u5de5\u5177\\\u82f1\u96c4\u8054\u76df"},
      {"C:\\Users\\玩家\\AppData\\Local", L"C:\\Users\\\u73a9\u5bb6\\AppData\\Local"},
      {"屏幕截图 1.png", L"\u5c4f\u5e55\u622a\u56fe 1.png"},
      {"Café 🎮", L"Caf\u00e9 \U0001F3AE"},
  };
  for (const auto& [utf8, wide] : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(utf8_path(utf8).wstring(), wide);
    EXPECT_EQ(path_utf8(fs::path(wide)), utf8);
  }
  // A file made through the UTF-8 name is the one the wide name opens, and back.
  test::TempDir dir;
  const fs::path folder = dir.path() / utf8_path("游戏 工具");
  fs::create_directories(folder);
  std::FILE* f = open_file(folder / utf8_path("屏幕截图 1.png"), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("png", f);
  std::fclose(f);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / L"\u6e38\u620f \u5de5\u5177" / L"\u5c4f\u5e55\u622a\u56fe 1.png"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_utf8(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"屏幕截图 1.png"});
  EXPECT_EQ(open_file(folder / utf8_path("不存在.png"), "rb"), nullptr);
}

TEST(WindowsText, EnvironmentIsReadWide) {
  const std::wstring long_value = L"C:\\Users\\\u73a9\u5bb6\\" + std::wstring(600, L'\u5b57');
  struct Case {
    const wchar_t* value;  // null: unset
    std::optional<std::string> expected;
    bool nonempty;
  } cases[] = {
      {L"C:\\Users\\\u73a9\u5bb6\\AppData\\Local", "C:\\Users\\玩家\\AppData\\Local", true},
      {long_value.c_str(), "C:\\Users\\玩家\\" + [] { std::string s; for (int i = 0; i < 600; ++i) s += "字"; return s; }(), true},
      {L"", std::string(), false},
      {nullptr, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("(unset)").substr(0, 40));
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTREL_TEXT_TEST", c.value));
    EXPECT_EQ(getenv_utf8("VANTREL_TEXT_TEST"), c.expected);
    EXPECT_EQ(getenv_nonempty("VANTREL_TEXT_TEST").has_value(), c.nonempty);
  }
}

// The helper reports its own arguments: what a tool gets from a Chinese command line.
TEST(WindowsText, ArgumentsComeFromTheWideCommandLine) {
  test::TempDir dir;
  const fs::path out = dir.path() / utf8_path("参数 输出.txt");
  const std::wstring args = L"args \"" + out.wstring() + L"\" --hero \u91d1\u514b\u4e1d \"\u5c4f\u5e55\u622a\u56fe 1.png\" Caf\u00e9";
  ASSERT_EQ(run_with_output(helper("vantrel_text_helper.exe"), args, dir.path() / "stdout.txt"), 0u)
      << test::read_file(dir.path() / "stdout.txt");
  EXPECT_EQ(test::read_file(out), "--hero\n金克丝\n屏幕截图 1.png\nCafé\n");
}

// Into a file or a pipe the bytes are UTF-8, whatever the code page; std::cout, the log and
// std::cerr keep their order.
TEST(WindowsText, StandardStreamsIntoAFileAreUtf8) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out.txt";
  ASSERT_EQ(run_with_output(helper("vantrel_text_helper.exe"), L"print", out), 0u);
  std::string text = test::read_file(out);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "金克丝 屏幕截图 1.png\n✅ 海克斯大乱斗 · 玩家\n❌ 标准错误：英雄联盟\n");
}

// Several threads print Chinese lines through std::cout and std::cerr at once, each line in
// pieces: into a file and into a pipe every line arrives whole, once, and nothing else does.
TEST(WindowsText, LinesFromSeveralThreadsArriveWhole) {
  std::map<std::string, int> expected;
  for (int t = 0; t < test::THREADS; ++t)
    for (int i = 0; i < test::LINES; ++i)
      for (const char* stream : {"标准输出", "标准错误"})
        ++expected[std::string(stream) + " 线程" + std::to_string(t) + " 第" + std::to_string(i) + "行 " +
                   test::THREADED_TEXT];
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "file");
    std::string text;
    if (pipe) {
      DWORD code = 0;
      std::tie(code, text) = run_into_pipe(helper("vantrel_text_helper.exe"), L"threads");
      ASSERT_EQ(code, 0u) << text;
    } else {
      test::TempDir dir;
      ASSERT_EQ(run_with_output(helper("vantrel_text_helper.exe"), L"threads", dir.path() / "out.txt"), 0u);
      text = test::read_file(dir.path() / "out.txt");
    }
    std::map<std::string, int> got;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++got[line];
    }
    EXPECT_EQ(got.size(), expected.size());
    int wrong = 0;
    for (const auto& [line, n] : got)
      if (expected.count(line) == 0 || expected.at(line) != n) {
        if (++wrong <= 5) ADD_FAILURE() << "arrived " << n << " times: " << line;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Another program holds the target open without FILE_SHARE_DELETE (WPS, Excel, an antivirus scan).
// Let go within the retry time, the replace goes through; held longer, the new content is kept
// beside the old file, which stays intact, and the message names the file and the holder.
TEST(WindowsText, ReplaceWaitsForAHeldFileAndKeepsTheNewContent) {
  struct Case {
    const char* name;
    int held_ms;
    bool replaced;
  } cases[] = {{"let go after 1 s", 1000, true}, {"held throughout", static_cast<int>(REPLACE_RETRY_MS) + 2000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir.path() / utf8_path("统计 数据.csv");
    std::string error;
    ASSERT_TRUE(write_file_atomic(target, "old rows", error)) << error;
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
      CloseHandle(held);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool ok = write_file_atomic(target, "new rows", error);
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    fs::path kept = target;
    kept += L".new";
    if (c.replaced) {
      EXPECT_TRUE(ok) << error;
      EXPECT_GE(waited, std::chrono::milliseconds(900));
      EXPECT_EQ(test::read_file(target), "new rows");
      EXPECT_FALSE(fs::exists(kept));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_GE(waited, std::chrono::milliseconds(REPLACE_RETRY_MS));
      EXPECT_EQ(test::read_file(target), "old rows");
      EXPECT_EQ(test::read_file(kept), "new rows");
      EXPECT_NE(error.find(path_utf8(target)), std::string::npos) << error;
      EXPECT_NE(error.find("被其他程序占用"), std::string::npos) << error;
      EXPECT_NE(error.find(path_utf8(kept)), std::string::npos) << error;
    }
    // Only the target (and the kept copy): no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.replaced ? 1 : 2);
  }
}

// The window's settings go to a file another program holds: handing them over returns while the
// file is still held (the save waits on the saver's thread, not the caller's), and once it is let
// go the last record handed over is the file's content, with nothing left beside it.
TEST(WindowsText, SettingsSavedWhileTheFileIsHeldArriveOnceItIsLetGo) {
  test::TempDir dir;
  const fs::path file = dir.path() / utf8_path("设置 目录") / "settings.json";
  ASSERT_TRUE(save_settings(DEFAULT_SETTINGS, file));
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SettingsSaver saver(file);
  Settings last = DEFAULT_SETTINGS;
  for (int i = 0; i < 5; ++i) {
    last.auto_hex = !last.auto_hex;
    last.wegame_path = "D:\\游戏 工具\\WeGame " + std::to_string(i) + "\\wegame.exe";
    saver.save(last);
  }
  // Returned while held: the file cannot have changed yet.
  EXPECT_FALSE(saver.idle());
  EXPECT_EQ(test::read_file(file), settings_file_text(DEFAULT_SETTINGS));
  CloseHandle(held);
  saver.flush();
  EXPECT_EQ(test::read_file(file), settings_file_text(last));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

std::string unique_guard_name(const char* what) {
  return std::string("vantrel-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::wstring guard_object_name(const std::string& name) {
  return L"Local\\" + widen(name) + L"." + test::token_sid();
}

// The owner and the DACL of a named mutex, in SDDL; empty when it cannot be read.
std::wstring mutex_security(const std::wstring& name) {
  HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, name.c_str());
  if (!mutex) return {};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring sddl;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
      sddl = text;
      LocalFree(text);
    }
    LocalFree(descriptor);
  }
  CloseHandle(mutex);
  return sddl;
}

TEST(WindowsSingleInstance, TheGuardIsThisUsersOwnAndAnotherOwnersObjectIsNoRunningCopy) {
  const std::wstring sid = test::token_sid();
  ASSERT_FALSE(sid.empty());
  {
    // Ours: named after the program and the user, owned by the user, open to the user and SYSTEM.
    const std::string name = unique_guard_name("own");
    auto guard = claim_single_instance(name);
    ASSERT_TRUE(guard->first());
    EXPECT_EQ(guard->problem(), "");
    const std::wstring security = mutex_security(guard_object_name(name));
    std::wcout << L"guard object " << guard_object_name(name) << L": " << security << std::endl;
    EXPECT_EQ(security.rfind(L"O:" + sid + L"D:", 0), 0u) << narrow(security);
    EXPECT_NE(security.find(L";;;" + sid + L")"), std::wstring::npos) << narrow(security);
    EXPECT_NE(security.find(L";;;SY)"), std::wstring::npos) << narrow(security);
    EXPECT_EQ(std::count(security.begin(), security.end(), L'('), 2) << narrow(security);
    EXPECT_FALSE(claim_single_instance(name)->first());
  }
  // Made beforehand under the guard's name by another owner: no running copy, one problem line.
  struct Case {
    const char* what;
    const wchar_t* sddl;
  } cases[] = {
      {"SYSTEM's, open to everyone", L"O:SYD:(A;;GA;;;WD)"},
      {"the administrators', open to everyone", L"O:BAD:(A;;GA;;;WD)"},
      {"SYSTEM's, closed to us", L"O:SYD:(A;;GA;;;SY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = unique_guard_name("foreign");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE squatter = CreateMutexW(&attributes, FALSE, guard_object_name(name).c_str());
    LocalFree(descriptor);
    ASSERT_NE(squatter, nullptr) << GetLastError();
    std::wcout << L"pre-made by another owner: " << mutex_security(guard_object_name(name)) << std::endl;
    auto guard = claim_single_instance(name);
    EXPECT_TRUE(guard->first());
    EXPECT_NE(guard->problem().find("不属于本用户"), std::string::npos) << guard->problem();
    EXPECT_NE(take_running_mark(name)->problem().find("不属于本用户"), std::string::npos);
    CloseHandle(squatter);
  }
}

// The elevated restart keeps the guard through the prompt: the copy it starts takes the guard
// over (and the starting copy may end), or ends without it, or never starts; in each case no
// later start finds the guard free in between. Wine shows no consent prompt: "runas" starts the
// program at once, and a refusal cannot happen here.
TEST(WindowsSingleInstance, AnElevatedStartTakesTheGuardOverOrLeavesItHeld) {
  struct Case {
    const char* what;
    fs::path program;
    const char* mode;
    ElevatedStart expected;
  } cases[] = {
      {"takes over", helper("vantrel_guard_helper.exe"), "take", ElevatedStart::handed_over},
      {"ends first", helper("vantrel_guard_helper.exe"), "quit", ElevatedStart::ended},
      {"no program", helper("vantrel-no-such-program.exe"), "take", ElevatedStart::not_started},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path stop = dir.path() / "停止";
    const std::string name = unique_guard_name("elevate");
    auto guard = claim_single_instance(name);
    ASSERT_TRUE(guard->first());
    std::string error;
    const ElevatedStart result = start_elevated(c.program, {name, c.mode, utf8(stop)}, name, error);
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected)) << error;
    EXPECT_EQ(error.empty(), c.expected != ElevatedStart::not_started) << error;
    EXPECT_FALSE(claim_single_instance(name)->first());  // held all the while
    guard.reset();
    auto later = claim_single_instance(name);
    if (c.expected == ElevatedStart::handed_over) {
      // The elevated copy holds it now, and answers a later start.
      EXPECT_FALSE(later->first());
      EXPECT_TRUE(later->ask_first_to_show());
      later.reset();
      std::ofstream(stop).put('1');
      EXPECT_TRUE(eventually([&] { return claim_single_instance(name)->first(); }));
    } else {
      EXPECT_TRUE(later->first());
    }
  }
}

}  // namespace
