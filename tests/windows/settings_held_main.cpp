// The main window while another program holds settings.json (as WPS or an antivirus scan does:
// open without FILE_SHARE_DELETE, here vantrel_text_helper's "hold" in a process of its own): the
// player flips a switch ten times in two seconds. A timing run, not a test of speed: it prints how
// long the longest toggle took and how late the window took events meanwhile (the window is meant
// to answer within 100 ms), and fails only when the file does not end as the last toggle left it.
//   vantrel_settings_held [HOLD_SECONDS]
#include "core/config.hpp"
#include "gui/launcher_app.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "support/event_delay_probe.hpp"
#include "support/test_support.hpp"

#include <windows.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int hold_seconds = argc > 1 ? std::atoi(argv[1]) : 4;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Qt's plugins (the Windows platform among them) are beside the programs, in bin/.
  const fs::path bin = platform::executable_path().parent_path().parent_path() / "bin";
  QCoreApplication::addLibraryPath(QString::fromStdWString(bin.wstring()));
  QApplication qt(argc, argv);
  test::TempDir dir;
  const fs::path settings = dir.path() / platform::utf8_path("设置 目录") / "settings.json";
  if (!save_settings(DEFAULT_SETTINGS, settings)) return 1;

  LauncherApp::Options options;
  options.base_dir = platform::utf8_path(VANTREL_SOURCE_DIR);
  options.settings_file = settings;
  options.capture_streams = false;
  options.self_check = false;
  options.exit_process = [](int) {};
  LauncherApp app(options);
  app.show();
  pump(500);

  // The holder, as another program.
  const fs::path ready = dir.path() / "held";
  const fs::path helper = platform::executable_path().parent_path() / "vantrel_text_helper.exe";
  std::wstring line = L"\"" + helper.wstring() + L"\" hold \"" + settings.wstring() + L"\" " +
                      std::to_wstring(hold_seconds) + L" \"" + ready.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION holder{};
  if (!CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &holder)) {
    std::printf("FAIL the holder did not start\n");
    return 1;
  }
  for (int i = 0; i < 300 && !fs::exists(ready); ++i) Sleep(10);
  if (!fs::exists(ready)) {
    std::printf("FAIL the holder never held the file\n");
    return 1;
  }

  test::EventDelayProbe probe;
  double longest_toggle = 0;
  bool on = app.settings().auto_hex;
  for (int i = 0; i < 10; ++i) {
    on = !on;
    const auto start = std::chrono::steady_clock::now();
    app.on_toggle("auto_hex", on);
    longest_toggle = std::max(longest_toggle, std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - start).count());
    pump(200);
  }
  pump(50);
  const auto [worst, p99] = probe.worst_and_p99();
  const bool still_held = WaitForSingleObject(holder.hProcess, 0) == WAIT_TIMEOUT;
  WaitForSingleObject(holder.hProcess, INFINITE);
  CloseHandle(holder.hThread);
  CloseHandle(holder.hProcess);
  app.flush_settings();

  std::printf("settings.json held %d s by another program, 10 toggles in 2 s%s\n", hold_seconds,
              still_held ? "" : " (the holder had let go before the last toggle)");
  std::printf("longest toggle: %.1f ms\n", longest_toggle);
  std::printf("event delay meanwhile: worst %.1f ms, p99 %.1f ms\n", worst, p99);
  const std::string saved = test::read_file(settings);
  const bool last_kept = saved == settings_file_text(app.settings()) && app.settings().auto_hex == on;
  std::printf("%s the file holds the last toggle (auto_hex %s)\n", last_kept ? "ok  " : "FAIL", on ? "true" : "false");
  return last_kept ? 0 : 1;
}
