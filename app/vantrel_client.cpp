// vantrel-client: for players whose client is not detected. Connects the way the program does and
// prints what it sees, one item a line (or one JSON object); `watch` follows the game phase and the
// client's event stream for a while, one line per change. The password is never shown.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <iostream>

#include "client/game_settings.hpp"
#include "client/lcu_connector.hpp"
#include "client/lcu_environment.hpp"
#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/text.hpp"

using namespace vantrel;

namespace {

// An empty optional becomes JSON null, so the key stays in the object and a script can tell "no
// value" from an empty string.
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(); }

// Reads the phase ten times a second for `seconds` (from the event stream while it is up, as the
// engine does) and prints every change of the phase and of the stream: a JSON object a line with
// `json`, else a Chinese line.
int watch(LCUConnector& connector, double seconds, bool json) {
  // A steady clock keeps the duration right even when the system time is changed during the watch.
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> last_phase;
  std::optional<bool> last_up;
  // The phase is itself optional, so an empty last_phase could mean "no answer" as well as
  // "nothing read yet". This flag makes the first pass print a phase line even when the client
  // gives none.
  bool first = true;
  for (;;) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The limit is tested only between passes, so a slow phase read can carry the run a little
    // past `seconds`. The printed time is likewise the start of the pass, taken before the reads.
    if (t >= seconds) break;
    const auto phase = connector.get_gameflow_phase();
    const bool up = connector.events_up();
    // The stream first: a phase read in the same moment came through it (or not).
    if (!last_up || up != *last_up) {
      // Times are rounded to a tenth of a second: 1.26 becomes 12.6, then 13, then 1.3. std::endl
      // flushes each line, so a program reading through a pipe sees a change when it happens.
      if (json) std::cout << dump_json(ojson{{"t", std::round(t * 10) / 10}, {"events_up", up}}, -1) << std::endl;
      else std::cout << fmt::format("[{:.1f}s] 客户端事件流: {}", t, up ? "已连接" : "未连接") << std::endl;
    }
    if (first || phase != last_phase) {
      if (json) std::cout << dump_json(ojson{{"t", std::round(t * 10) / 10}, {"gameflow_phase", opt(phase)}}, -1) << std::endl;
      else std::cout << fmt::format("[{:.1f}s] 游戏阶段: {}", t, phase.value_or("无应答")) << std::endl;
    }
    first = false;
    last_phase = phase;
    last_up = up;
    // The pause comes on top of the time the reads take, so ten passes a second is the upper
    // bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 客户端诊断：检查能否找到并连接英雄联盟客户端"};
  // Exactly one subcommand must be given. `borderless` and `watch` return from their own blocks
  // below, so the code after them serves `status` alone.
  app.require_subcommand(1);
  bool json = false;
  auto* status = app.add_subcommand("status", "连接客户端并显示状态");
  status->add_flag("--json", json, "输出一个 JSON 对象");
  double seconds = 30;
  auto* watch_cmd = app.add_subcommand("watch", "跟踪游戏阶段与客户端事件流，每次变化输出一行");
  watch_cmd->add_option("--seconds", seconds, "跟踪多少秒")->check(CLI::Range(0.1, 86400.0))->capture_default_str();
  watch_cmd->add_flag("--json", json, "每行输出一个 JSON 对象");
  auto* borderless = app.add_subcommand("borderless", "开局前把游戏的窗口模式改为无边框（对局中不修改）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;
  if (*borderless) {
    LCUConnector connector(DATA_DIR / CHAMPION_ID_FILENAME, lcu_options_from_environment());
    const SwitchOutcome outcome = switch_to_borderless(connector);
    // Standard output gets the lines only on success; with any other exit code they go to standard
    // error.
    for (const auto& line : outcome.lines) (outcome.exit_code == 0 ? std::cout : std::cerr) << line << '\n';
    return outcome.exit_code;
  }
  if (*watch_cmd) {
    LCUConnector connector(DATA_DIR / CHAMPION_ID_FILENAME, lcu_options_from_environment());
    // Without a connection `watch` ends with 1, whereas `status` reports the missing client as a
    // result and still exits 0.
    if (!connector.connect()) {
      std::cerr << "❌ 未找到客户端（请确认客户端已启动）\n";
      return 1;
    }
    return watch(connector, seconds, json);
  }

  std::vector<std::string> messages;
  LogSink previous;
  // With --json, log lines are collected for the "messages" field, since standard output must
  // carry a single object. The sink holds a reference to `messages`, so it has to be replaced
  // before that vector goes away.
  if (json) previous = set_log_sink([&](std::string_view l) { messages.emplace_back(l); });

  LCUConnector connector(DATA_DIR / CHAMPION_ID_FILENAME, lcu_options_from_environment());
  // A failed connect does not end the run: the remaining queries are still made, and their empty
  // answers are part of the diagnosis.
  const bool found = connector.connect();
  const auto phase = connector.get_gameflow_phase();
  const auto [champion, source] = connector.get_champion_auto();
  const auto [pick, locked] = connector.get_champ_select_pick_state();
  const auto live = connector.get_live_player_state();
  const bool in_match = connector.is_in_live_game();
  const auto sid = connector.summoner_id();
  const WindowModeReading window = read_window_mode(connector);

  if (json) {
    // `previous` was filled only under the same `json` condition, so it may be put back only in
    // this branch.
    set_log_sink(std::move(previous));
    ojson out = ojson::object();
    out["found"] = found;
    out["found_via"] = found ? ojson(connector.found_via()) : ojson();
    out["connected"] = connector.is_connected();
    out["port"] = opt(connector.port());
    out["summoner_id"] = sid ? ojson(*sid) : ojson();
    out["gameflow_phase"] = opt(phase);
    out["champion"] = {{"name", opt(champion)}, {"source", source}};
    // Name and lock are separate facts: a locked pick whose champion is unknown gives a null name
    // with "locked" true, which the text output words as its own case.
    out["champ_select"] = {{"name", opt(pick)}, {"locked", locked}};
    out["live_player"] = live ? live->to_json() : ojson();
    out["in_live_game"] = in_match;
    out["window_mode"] = window.mode ? ojson(window_mode_key(*window.mode)) : ojson();
    out["messages"] = messages;
    std::cout << dump_json(out, -1) << '\n';
    return 0;
  }

  // Only "process" has its own wording; any other value is shown as lockfile, while the JSON
  // output passes the value on unchanged.
  std::cout << fmt::format("客户端: {}\n", found ? fmt::format("已找到（{}）", connector.found_via() == "process" ? "进程命令行" : "lockfile")
                                                 : std::string("未找到（请确认客户端已启动；客户端以管理员身份运行时本程序也需要管理员权限）"));
  std::cout << fmt::format("端口: {}\n", connector.port().value_or("无"));
  std::cout << fmt::format("召唤师 ID: {}\n", sid ? std::to_string(*sid) : std::string("未知"));
  std::cout << fmt::format("游戏阶段: {}\n", phase.value_or("无应答"));
  std::cout << fmt::format("当前英雄: {}\n", champion ? fmt::format("{}（来源 {}）", *champion, source) : fmt::format("未识别{}", source.empty() ? "" : "（" + source + "）"));
  std::cout << fmt::format("选人阶段: {}\n", pick ? fmt::format("{}，{}", *pick, locked ? "已锁定" : "未锁定") : std::string(locked ? "已锁定（英雄未知）" : "无"));
  if (live) {
    // The {:g} format drops trailing zeros, so a health of 580.0 prints as 580.
    std::cout << fmt::format("对局状态: 等级 {}，{}，生命 {}，英雄 {}\n", live->level, live->is_dead ? "阵亡" : "存活",
                             live->current_health ? fmt::format("{:g}", *live->current_health) : std::string("未知"),
                             live->champion.empty() ? std::string("未知") : live->champion);
  } else {
    std::cout << "对局状态: 无对局\n";
  }
  std::cout << fmt::format("对局内: {}\n", in_match ? "是" : "否");
  if (window.mode) {
    // For any source but "client" the path in game_cfg is dereferenced, so read_window_mode has to
    // set it along with such a mode.
    std::cout << fmt::format("游戏窗口模式: {}（来自{}）\n", window_mode_zh(*window.mode),
                             window.source == "client" ? "客户端设置" : platform::path_utf8(*window.game_cfg));
    if (*window.mode == WindowMode::Fullscreen) std::cout << fullscreen_notice() << '\n';
  } else {
    std::cout << "游戏窗口模式: 未知\n";
  }
  return 0;
}
