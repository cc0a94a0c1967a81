// vantrel-engine: the engine without windows, for support, scripts and end-to-end checks. It is
// built exactly as the desktop shell builds it and writes every overlay command and GUI event as
// one JSON object per line on standard output; printed log lines go to standard error.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/runes.hpp"
#include "cli/command_line.hpp"
#include "client/lcu_environment.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/gui_controller.hpp"
#include "recognition/game_analyzer.hpp"
#include "platform/text.hpp"

using namespace vantrel;

namespace {

// Turns the options into settings, a data store, a recogniser and a client connector, and hands
// these to a GUIController that reports through two queues. The queues' listeners drain them and
// print through one locked writer, so overlay and GUI lines share standard output without mixing.
// Meanwhile the main thread only sleeps and checks this flag and the time limit, then stops and
// joins the controller before the objects it uses are destroyed.
std::atomic<bool> stop_requested{false};

// Does nothing but set the flag, because little else is allowed inside a signal handler; the loop
// in main sees it and shuts down in the normal order.
extern "C" void on_stop_signal(int) { stop_requested = true; }

// "key=value" of --set, applied to the settings in memory. A message when it cannot be.
std::optional<std::string> apply_override(Settings& s, const std::string& spec) {
  // Only the first '=' separates key and value, so "wegame_path=D:/a=b" gives the value "D:/a=b".
  const auto eq = spec.find('=');
  if (eq == std::string::npos) return fmt::format("--set 需要 键=值 的形式: {}", spec);
  const std::string key = trim(spec.substr(0, eq));
  const std::string value = trim(spec.substr(eq + 1));
  if (key == "auto_accept_delay") {
    // The value is parsed as JSON and must be a number: 3 passes, while "fast" or a quoted "3" is
    // refused before normalize_delay is called.
    const auto number = try_parse_json(value);
    if (!number || !number->is_number()) return fmt::format("--set {}: {} 不是秒数（可用 0、3、5、10）", key, value);
    s.auto_accept_delay = normalize_delay(*number);
    return std::nullopt;
  }
  if (key == "wegame_path") {
    s.wegame_path = value;
    return std::nullopt;
  }
  // Points at the switch to change, so that the parsing below is written once for all of them;
  // null means an unknown key.
  bool* flag = key == "auto_accept"        ? &s.auto_accept
               : key == "auto_ready"       ? &s.auto_ready
               : key == "auto_hex"         ? &s.auto_hex
               : key == "auto_apply_runes" ? &s.auto_apply_runes
               : key == "overlay_topmost"  ? &s.overlay_topmost
                                           : nullptr;
  if (!flag)
    return fmt::format(
        "--set: 未知的设置项 {}（可用 auto_accept、auto_ready、auto_accept_delay、auto_hex、auto_apply_runes、"
        "overlay_topmost、wegame_path）",
        key);
  // Letter case is ignored, so "ON" becomes "on" and sets true. A word in neither list returns a
  // message and leaves the switch as it was.
  const std::string v = to_lower_ascii(value);
  if (v == "true" || v == "1" || v == "on" || v == "yes") *flag = true;
  else if (v == "false" || v == "0" || v == "off" || v == "no") *flag = false;
  else return fmt::format("--set {}: {} 不是开关值（可用 true 或 false）", key, value);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 引擎（无窗口）：自动识别英雄、接受对局、套用符文并识别海克斯，事件以 JSON 行输出"};
  double duration = 0;
  std::string hero_name;
  std::vector<std::string> overrides;
  std::string models;
  app.add_option("--duration", duration, "运行这么多秒后停止（默认一直运行，直到 Ctrl+C / SIGTERM）")
      ->check(CLI::PositiveNumber);
  app.add_option("--hero", hero_name, "启动后如同手动输入并锁定这个英雄");
  app.add_option("--set", overrides, "覆盖一项设置（只在内存中），如 auto_accept_delay=0；可重复");
  app.add_option("--models", models, "OCR 模型目录（默认：基础目录下的 models/，没有时用程序所在处的）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  Settings settings = load_settings(SETTINGS_FILE);
  // Applied in the order given, so a later value wins: auto_hex=1 followed by auto_hex=0 leaves it
  // off. The first bad one ends the program before any data is loaded.
  for (const auto& spec : overrides) {
    if (auto problem = apply_override(settings, spec)) {
      std::cerr << *problem << '\n';
      return cli::USAGE_ERROR;
    }
  }

  // Standard output carries only the JSON lines.
  set_log_sink([](std::string_view line) { std::cerr << line << std::endl; });

  // Created after the log sink is set, so that its load messages cannot land among the JSON lines.
  auto dm = std::make_shared<const DataManager>();
  if (dm->hero_data.empty()) {
    std::cerr << fmt::format("❌ 未加载到英雄数据，请检查 {} 目录\n", platform::path_utf8(DATA_DIR));
    return 1;
  }
  std::optional<std::string> hero;
  if (!hero_name.empty()) {
    const auto [matches, exact] = dm->search_hero(hero_name);
    // When several heroes match, the first one is taken, and it must still pass validate_hero. An
    // unusable name ends here, before the slower OCR start.
    if (!matches.empty()) hero = dm->validate_hero(matches.front());
    if (!hero) {
      std::cerr << fmt::format("❌ 英雄 [{}] 不在数据库中\n", hero_name);
      return cli::USAGE_ERROR;
    }
  }

  log_line("正在初始化 OCR 引擎...");
  std::unique_ptr<GameAnalyzer> analyzer;
  try {
    std::filesystem::path dir = platform::utf8_path(models);
    if (dir.empty()) {
      // The fallback applies only without --models; a directory given there is used as it stands.
      dir = PROGRAM_DIR / "models";
      if (!std::filesystem::exists(dir)) dir = get_install_dir() / "models";
    }
    analyzer = GameAnalyzer::create(dm, dir);
  } catch (const std::exception& e) {
    std::cerr << fmt::format("❌ 引擎启动失败: {}\n", e.what());
    return 1;
  }
  log_line("✅ OCR 引擎就绪");
  auto connector = std::make_shared<LCUConnector>(dm->data_dir / CHAMPION_ID_FILENAME, lcu_options_from_environment());
  RuneService runes;
  runes.set_lcu(connector);
  log_line("✅ LCU 连接器就绪");

  // Guards standard output, as both listeners write to it. Each line is flushed at once, so a
  // reading script gets an event when it happens.
  std::mutex out_mutex;
  auto write_line = [&out_mutex](ojson line) {
    std::lock_guard lock(out_mutex);
    std::cout << dump_json(line, -1) << std::endl;
  };
  OverlayQueue overlay_queue;
  GuiQueue gui_queue;
  // Both listeners are in place before the controller starts, so its first events are printed too.
  // One call may print several lines, since it empties the queue.
  overlay_queue.set_listener([&] {
    for (auto& c : overlay_queue.drain()) {
      ojson line = {{"to", "overlay"}};
      line.update(c.to_json());
      write_line(std::move(line));
    }
  });
  gui_queue.set_listener([&] {
    for (auto& e : gui_queue.drain()) {
      ojson line = {{"to", "gui"}};
      line.update(e.to_json());
      write_line(std::move(line));
    }
  });

  // Until this point a signal has its default effect and ends the process directly; from here on
  // it leads to the orderly stop below.
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);

  // The controller gets plain pointers to the analyzer, connector and rune service. They are
  // declared before it and so are destroyed after it; keep that order.
  GUIController controller(overlay_queue, gui_queue, dm, analyzer.get(), connector.get(), settings, &runes);
  controller.start();
  log_line("✅ 引擎已启动! 进入对局且右上角读秒出现后再识别海克斯；选人阶段仍可推荐/套用符文");
  if (hero) controller.set_hero(*hero);

  const auto started = std::chrono::steady_clock::now();
  while (!stop_requested) {
    // Zero means no limit, and the option itself accepts only positive numbers. With --duration 2
    // the loop ends at the first check at or after 2 s, checks being about 50 ms apart.
    if (duration > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= duration)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log_line("正在停止引擎...");
  // The stop request must come before join, which would otherwise wait for a controller nobody has
  // told to end.
  controller.stop();
  controller.join();
  log_line("引擎已停止");
  return 0;
}
