// vantrel-console: the recognition core from a text console, without the desktop window. The hero
// is typed or reported by the client; F6 analyses the offer on screen, F7 asks the client for the
// hero again, F8 goes back to typing one. Results appear in the same overlay as in desktop mode.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <QApplication>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/command_line.hpp"
#include "client/lcu_environment.hpp"
#include "console/input_controller.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"
#include "gui/overlay_app.hpp"
#include "platform/console.hpp"
#include "platform/hotkeys.hpp"
#include "recognition/game_analyzer.hpp"
#include "platform/text.hpp"

using namespace vantrel;

namespace {

extern "C" void quit_now(int) { std::_Exit(0); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 控制台模式：F6 分析海克斯 | F7 刷新英雄 | F8 手动输入英雄"};
  std::string models;
  app.add_option("--models", models, "OCR 模型目录（默认：基础目录下的 models/，没有时用程序所在处的）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  std::cout << std::unitbuf;
  std::cerr << std::unitbuf;
  auto console = platform::make_console();
  std::error_code ec;
  std::filesystem::current_path(BASE_DIR, ec);
  console->set_title("Vantrel");
  console->use_utf8();
  console->write(fmt::format("Working Directory: {}\n", platform::path_utf8(BASE_DIR)));
  for (const std::string& line : data_location_lines()) console->write(line + "\n");
  // Everything the core prints goes to the console too.
  set_log_sink([&console](std::string_view line) { console->write(std::string(line) + "\n"); });

  auto dm = std::make_shared<const DataManager>();
  if (dm->hero_data.empty()) {
    console->write("❌ 警告: 未加载到任何英雄数据，请检查CSV文件。\n");
    console->read_line("按任意键退出...");
    return 0;
  }

  std::unique_ptr<GameAnalyzer> analyzer;
  try {
    std::filesystem::path dir = platform::utf8_path(models);
    if (dir.empty()) {
      dir = PROGRAM_DIR / "models";
      if (!std::filesystem::exists(dir)) dir = get_install_dir() / "models";
    }
    analyzer = GameAnalyzer::create(dm, dir);
  } catch (const std::exception& e) {
    console->write(fmt::format("❌ 引擎启动失败: {}\n", e.what()));
    return 1;
  }
  LCUConnector connector(dm->data_dir / CHAMPION_ID_FILENAME, lcu_options_from_environment());

  std::unique_ptr<platform::HotKeys> keys;
  try {
    keys = platform::make_hotkeys({platform::HotKey::F6, platform::HotKey::F7, platform::HotKey::F8});
  } catch (const std::exception& e) {
    console->write(fmt::format("❌ {}\n", e.what()));
    return 1;
  }

  QApplication gui(argc, argv);
  QWidget root;
  OverlayQueue queue;
  OverlayApp overlay(&root, queue);

  InputController controller(queue, dm, analyzer.get(), &connector, *console, *keys);
  controller.start();
  overlay.set_manual_refresh([&controller] { std::thread([&controller] { controller.analyze_for_overlay(); }).detach(); });

  std::signal(SIGINT, quit_now);
  std::signal(SIGTERM, quit_now);
  console->write("程序已启动...\n");
  const int code = gui.exec();
  // The controller's thread may be waiting for a line of input: leave without waiting for it.
  std::_Exit(code);
}
