// Vantrel, the desktop program: prepares the process for running beside the game, asks for
// administrator rights where the client's files need them, then hands over to the main window.
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/config.hpp"
#include "core/detail_log.hpp"
#include "core/log.hpp"
#include "gui/design.hpp"
#include "gui/dialogs.hpp"
#include "gui/launcher_app.hpp"
#include "gui/log_redirector.hpp"
#include "maintenance/updater.hpp"
#include "platform/process.hpp"
#include "platform/screen.hpp"
#include "platform/text.hpp"
#include "platform/single_instance.hpp"

using namespace vantrel;

namespace {

bool display_available() {
#ifdef _WIN32
  return true;
#else
  return platform::getenv_nonempty("DISPLAY") || platform::getenv_nonempty("WAYLAND_DISPLAY");
#endif
}

// The toolkit's own widgets (message boxes, file choosers) follow the window's dark look.
void apply_dark_palette(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor bg = design::color("BG"), card = design::color("BG_CARD"), input = design::color("BG_INPUT");
  const QColor text = design::color("TEXT"), dim = design::color("TEXT_DIM"), accent = design::color("ACCENT");
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, input);
  p.setColor(QPalette::AlternateBase, card);
  p.setColor(QPalette::ToolTipBase, card);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, dim);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, card);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, design::color("ERROR"));
  p.setColor(QPalette::Link, accent);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, design::color("ACCENT_TEXT"));
  p.setColor(QPalette::Disabled, QPalette::Text, dim);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
  p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
  app.setPalette(p);
}


void show_startup_error(const std::string& description, const std::string& message) {
  if (QApplication::instance()) {
    show_message(nullptr, QMessageBox::Critical, "Vantrel - 启动错误",
                 QString::fromStdString("程序启动时发生错误:\n\n" + description));
  } else {
    safe_print("FATAL: " + message);
  }
}

// How often the running copy looks whether a later start asked for its window.
constexpr int SHOW_REQUEST_POLL_MS = 250;

// The name of the desktop program's one-copy guard (and the installer's sign that it runs).
constexpr const char* GUARD_NAME = "vantrel";

// True when start-up should go on in this process; `note` then says why it runs unelevated after
// the player asked for the restart. The guard stays held until the elevated copy has taken it, so
// that a start during the system's prompt meets a running copy, never a free guard.
bool ask_for_admin(const std::vector<std::string>& args, bool started_elevated, std::string& note) {
  // A copy the restart started never asks again, whatever the system made of it: no loop of prompts.
  if (started_elevated || platform::is_user_admin()) return true;
  const QString text = QStringLiteral(
      "⚠ 当前未以管理员身份运行。\n\n以下功能可能无法正常工作:\n• 自动识别英雄联盟客户端 (LCU / lockfile)\n\n"
      "点击「是」以管理员身份重新启动\n点击「否」继续以普通用户运行");
  if (!ask_yes_no(nullptr, "权限提示", text)) return true;
  std::string error;
  switch (platform::restart_elevated(args, GUARD_NAME, error)) {
    case platform::ElevatedStart::handed_over:
      return false;
    case platform::ElevatedStart::refused:
      note = "已取消以管理员身份重新启动，继续以普通用户运行";
      break;
    case platform::ElevatedStart::ended:
      note = "以管理员身份启动的 Vantrel 未接手就退出了，继续以普通用户运行";
      break;
    case platform::ElevatedStart::not_started:
      note = "无法以管理员身份重新启动（" + error + "），继续以普通用户运行";
      break;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::current_path(BASE_DIR, ec);
  make_std_streams_safe();
  // The window's log pane shows standard error too: the libraries' own words go to a file instead.
  set_detail_sink(file_log_sink(BASE_DIR / "logs" / "detail.log"));

  if (!display_available()) {
    safe_print("Vantrel: 没有图形显示（DISPLAY 未设置），桌面程序无法打开；无界面运行请用 vantrel-engine，"
               "数据与诊断工具: vantrel-data, vantrel-updater, vantrel-analyze, vantrel-client, vantrel-console");
    return 1;
  }

  std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  // Started by this program's own elevated restart: the guard is handed over, not contested.
  const std::string hand_over_from = platform::take_hand_over_argument(args);

  // One copy at a time: a second start shows the running copy's window and ends, before it asks
  // anything or touches the data.
  auto instance = platform::claim_single_instance(GUARD_NAME, hand_over_from);
  if (!instance->first()) {
    safe_print(instance->ask_first_to_show() ? "Vantrel 已在运行，已把它的窗口调到前面"
                                              : "Vantrel 已在运行，但它没有回应显示窗口的请求");
    return 0;
  }
  if (!instance->problem().empty()) safe_print("[WARN] 无法确保只运行一个 Vantrel: " + instance->problem());
  // Only the copy that runs may clear temporary files: a second start must not take the files a
  // running update is writing.
  maintenance::remove_leftover_temp_files(DATA_DIR);

  try {
    // Per-monitor awareness where the system has it: the overlay must line up with the game's
    // pixels on every monitor.
    platform::make_process_dpi_aware();
    try {
      // A refusal is reported by lower_process_priority itself.
      if (lower_process_priority()) safe_print("[OK] 已把本进程降为低优先级（让 CPU 优先给游戏）");
    } catch (const std::exception& e) {
      safe_print(std::string("[WARN] 降优先级步骤跳过: ") + e.what());
    }

    QApplication app(argc, argv);
    apply_dark_palette(app);
    // Before the first box: the toolkit's own buttons and choosers speak Chinese.
    install_chinese_translations();
    try {
      std::string elevation_note;
      if (!ask_for_admin(args, !hand_over_from.empty(), elevation_note)) return 0;
      LauncherApp window;
      // Once the log pane is there to show it.
      if (!elevation_note.empty()) log_line(elevation_note);
      QTimer show_requests;
      QObject::connect(&show_requests, &QTimer::timeout, &window, [&] {
        if (!instance->take_show_request()) return;
        window.restore_from_tray();
        log_line("再次启动了 Vantrel：已把正在运行的窗口调到前面");
      });
      show_requests.start(SHOW_REQUEST_POLL_MS);
      return window.run();
    } catch (const std::exception& e) {
      show_startup_error(describe_exception(e), e.what());
      return 1;
    } catch (...) {
      show_startup_error("未知错误", "未知错误");
      return 1;
    }
  } catch (const std::exception& e) {
    safe_print(std::string("FATAL: ") + e.what());
    return 1;
  }
}
