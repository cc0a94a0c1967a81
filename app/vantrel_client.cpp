// vantrel-client: for players whose client is not detected. Connects the way the program does and
// prints what it sees, one item a line (or one JSON object). The password is never shown.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "client/lcu_connector.hpp"
#include "client/lcu_environment.hpp"
#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/log.hpp"

using namespace vantrel;

namespace {

ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 客户端诊断：检查能否找到并连接英雄联盟客户端"};
  app.require_subcommand(1);
  bool json = false;
  auto* status = app.add_subcommand("status", "连接客户端并显示状态");
  status->add_flag("--json", json, "输出一个 JSON 对象");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  std::vector<std::string> messages;
  LogSink previous;
  if (json) previous = set_log_sink([&](std::string_view l) { messages.emplace_back(l); });

  LCUConnector connector(DATA_DIR / CHAMPION_ID_FILENAME, lcu_options_from_environment());
  const bool found = connector.connect();
  const auto phase = connector.get_gameflow_phase();
  const auto [champion, source] = connector.get_champion_auto();
  const auto [pick, locked] = connector.get_champ_select_pick_state();
  const auto live = connector.get_live_player_state();
  const bool in_match = connector.is_in_live_game();
  const auto sid = connector.summoner_id();

  if (json) {
    set_log_sink(std::move(previous));
    ojson out = ojson::object();
    out["found"] = found;
    out["found_via"] = found ? ojson(connector.found_via()) : ojson();
    out["connected"] = connector.is_connected();
    out["port"] = opt(connector.port());
    out["summoner_id"] = sid ? ojson(*sid) : ojson();
    out["gameflow_phase"] = opt(phase);
    out["champion"] = {{"name", opt(champion)}, {"source", source}};
    out["champ_select"] = {{"name", opt(pick)}, {"locked", locked}};
    out["live_player"] = live ? live->to_json() : ojson();
    out["in_live_game"] = in_match;
    out["messages"] = messages;
    std::cout << dump_json(out, -1) << '\n';
    return 0;
  }

  std::cout << fmt::format("客户端: {}\n", found ? fmt::format("已找到（{}）", connector.found_via() == "process" ? "进程命令行" : "lockfile")
                                                 : std::string("未找到（请确认客户端已启动；客户端以管理员身份运行时本程序也需要管理员权限）"));
  std::cout << fmt::format("端口: {}\n", connector.port().value_or("无"));
  std::cout << fmt::format("召唤师 ID: {}\n", sid ? std::to_string(*sid) : std::string("未知"));
  std::cout << fmt::format("游戏阶段: {}\n", phase.value_or("无应答"));
  std::cout << fmt::format("当前英雄: {}\n", champion ? fmt::format("{}（来源 {}）", *champion, source) : fmt::format("未识别{}", source.empty() ? "" : "（" + source + "）"));
  std::cout << fmt::format("选人阶段: {}\n", pick ? fmt::format("{}，{}", *pick, locked ? "已锁定" : "未锁定") : std::string(locked ? "已锁定（英雄未知）" : "无"));
  if (live) {
    std::cout << fmt::format("对局状态: 等级 {}，{}，生命 {}，英雄 {}\n", live->level, live->is_dead ? "阵亡" : "存活",
                             live->current_health ? fmt::format("{:g}", *live->current_health) : std::string("未知"),
                             live->champion.empty() ? std::string("未知") : live->champion);
  } else {
    std::cout << "对局状态: 无对局\n";
  }
  std::cout << fmt::format("对局内: {}\n", in_match ? "是" : "否");
  return 0;
}
