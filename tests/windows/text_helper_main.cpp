// What the Chinese-text sessions need besides the real tools, each as one command:
//   text_helper system                 the code pages and the user's folders, one "key=value" a line
//   text_helper args OUT ARG...        the arguments as the program reads them, one a line, into OUT
//   text_helper print                  Chinese text through std::cout and the log, for a console or a pipe
//   text_helper hold FILE SECONDS READY  holds FILE open as WPS or Excel does (no FILE_SHARE_DELETE),
//                                      writes READY once it does, lets go after SECONDS
//   text_helper settings               saves settings with a Chinese WeGame path and reads them back
//   text_helper read-settings          prints where the settings file is and its WeGame path
//   text_helper threads                THREADS threads at once write LINES Chinese lines each to
//                                      std::cout and std::cerr, each line in several pieces
// No manifest: it runs in the session's own code page, as the tools would on Windows 10 before 1903.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "text_helper_threads.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/text.hpp"
#include "platform/windows/wide.hpp"

using namespace vantrel;

namespace {

int system_info() {
  std::cout << "acp=" << GetACP() << "\n"
            << "oemcp=" << GetOEMCP() << "\n"
            << "user=" << platform::getenv_utf8("USERNAME").value_or("") << "\n"
            << "localappdata=" << platform::getenv_utf8("LOCALAPPDATA").value_or("") << "\n";
  return 0;
}

int arguments(int argc, char** argv) {
  const auto args = platform::utf8_arguments(argc, argv);
  if (args.size() < 3) return 2;
  std::FILE* out = platform::open_file(platform::utf8_path(args[2]), "wb");
  if (!out) return 1;
  for (std::size_t i = 3; i < args.size(); ++i) std::fprintf(out, "%s\n", args[i].c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}

int print() {
  platform::use_utf8_std_streams();
  std::cout << "金克丝 屏幕截图 1.png" << std::endl;
  log_line("✅ 海克斯大乱斗 · 玩家");
  std::cerr << "❌ 标准错误：英雄联盟" << std::endl;
  return 0;
}

int threads() {
  platform::use_utf8_std_streams();
  std::vector<std::thread> writers;
  for (int t = 0; t < test::THREADS; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < test::LINES; ++i) {
        std::cout << "标准输出 线程" << t << " 第" << i << "行 " << test::THREADED_TEXT << '\n';
        std::cerr << "标准错误 线程" << t << " 第" << i << "行 " << test::THREADED_TEXT << std::endl;
      }
    });
  for (auto& w : writers) w.join();
  std::cout.flush();
  return 0;
}

int hold(const std::string& file, int seconds, const std::string& ready) {
  HANDLE h = CreateFileW(platform::widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  if (std::FILE* f = platform::open_file(platform::utf8_path(ready), "wb")) {
    std::fputs("held\n", f);
    std::fclose(f);
  }
  Sleep(static_cast<DWORD>(seconds) * 1000);
  CloseHandle(h);
  return 0;
}

int settings() {
  Settings s;
  s.auto_accept_delay = 10;
  s.wegame_path = "D:\\游戏 工具\\WeGame\\wegame.exe";
  if (!save_settings(s, SETTINGS_FILE)) return 1;
  const Settings back = load_settings(SETTINGS_FILE);
  std::cout << "file=" << platform::path_utf8(SETTINGS_FILE) << "\n"
            << "wegame_path=" << back.wegame_path << "\n"
            << (back == s ? "same" : "different") << "\n";
  return back == s ? 0 : 1;
}

int read_settings() {
  std::cout << "file=" << platform::path_utf8(SETTINGS_FILE) << "\n"
            << "wegame_path=" << load_settings(SETTINGS_FILE).wegame_path << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::utf8_arguments(argc, argv);
  const std::string command = args.size() > 1 ? args[1] : "";
  if (command == "system") return system_info();
  if (command == "args") return arguments(argc, argv);
  if (command == "print") return print();
  if (command == "hold" && args.size() == 5) return hold(args[2], std::stoi(args[3]), args[4]);
  if (command == "settings") return settings();
  if (command == "read-settings") return read_settings();
  if (command == "threads") return threads();
  std::cerr << "usage: text_helper system | args OUT ARG... | print | hold FILE SECONDS READY | settings | read-settings | threads\n";
  return 2;
}
