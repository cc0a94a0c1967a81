// A windowed program started the way Explorer starts it (no console, no standard handles): what it
// prints through printf, std::cout, std::cerr, stderr and log_line still reaches the log queue once
// make_std_streams_safe and StdStreamCapture have run. The program starts itself detached, the child
// writes what its queue received to a file, the parent checks it. Exit status 0 when all arrived.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/log.hpp"
#include "gui/log_redirector.hpp"

using namespace vantrel;

namespace {

int child(const char* out_path) {
  make_std_streams_safe();
  LogQueue queue;
  StdStreamCapture capture(queue);
  std::printf("printf 行\n");
  std::cout << "cout 行" << std::endl;
  std::cerr << "cerr 行" << std::endl;
  std::fprintf(stderr, "stderr 行\n");
  log_line("log_line 行");
  Sleep(300);  // the reader threads take what is in the pipes
  capture.restore();
  std::ofstream out(out_path, std::ios::binary);
  out << "capturing=" << capture.capturing() << "\n";
  while (auto line = queue.try_get()) out << *line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string out = std::string(temp) + "vantrel-std-streams-" + std::to_string(GetCurrentProcessId()) + ".txt";
  std::string command = "\"" + std::string(self) + "\" --child \"" + out + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No STARTF_USESTDHANDLES, no inherited handles, no console: as from Explorer or a shortcut.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    std::printf("FAIL CreateProcess %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(out, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  in.close();
  DeleteFileA(out.c_str());
  const std::string text = got.str();
  std::printf("%s", text.c_str());
  int failures = 0;
  for (const char* line : {"capturing=1", "] printf 行", "] cout 行", "] cerr 行", "] stderr 行", "] log_line 行"}) {
    const bool ok = text.find(line) != std::string::npos;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", line);
    failures += !ok;
  }
  return failures == 0 ? 0 : 1;
}
