// vantrel-runes: the rune page the program recommends for a champion, and writing it into the
// client, for players and for support. The name is understood the way the main window takes it.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "automation/runes.hpp"
#include "cli/command_line.hpp"
#include "client/lcu_environment.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"

using namespace vantrel;

namespace {

// Exit code for a name that resolves to no champion, kept apart from 1, which a failed apply
// returns, so a script can tell the two cases apart.
constexpr int NOT_A_CHAMPION = 2;

// The hero a typed name stands for; the store's load messages are kept off the output.
std::optional<std::string> resolve_hero(const std::string& name) {
  std::vector<std::string> messages;
  // The sink holds a reference to the local vector, so the previous sink has to be back in place
  // before this function returns.
  LogSink previous = set_log_sink([&](std::string_view line) { messages.emplace_back(line); });
  const DataManager dm;
  set_log_sink(std::move(previous));
  return dm.validate_hero(name);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 符文工具：查看推荐符文页、写入客户端"};
  // Exactly one subcommand is required, so once show has been handled below, what remains can only
  // be apply.
  app.require_subcommand(1);
  std::string name;
  bool json = false;
  auto* show = app.add_subcommand("show", "显示英雄的推荐符文页");
  show->add_option("hero", name, "英雄名（中文名、称号、昵称、拼音首字母或英文名）")->required();
  show->add_flag("--json", json, "输出一个 JSON 对象");
  auto* apply = app.add_subcommand("apply", "把推荐符文页写入客户端并设为当前页");
  // Both subcommands write into the same name variable; since only one can be given, neither
  // overwrites the other's value.
  apply->add_option("hero", name, "英雄名")->required();

  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  const auto hero = resolve_hero(name);
  if (!hero) {
    std::cerr << fmt::format("vantrel-runes: 无法确认英雄: {}\n", name);
    return NOT_A_CHAMPION;
  }

  if (*show) {
    // Lines logged while the service is built are held back: text output prints them first, JSON
    // output drops them so that standard output carries a single object.
    std::vector<std::string> messages;
    LogSink previous = set_log_sink([&](std::string_view line) { messages.emplace_back(line); });
    // Built without a connector, because showing a recommendation only needs recommend and the
    // formatting functions.
    const RuneService service;
    set_log_sink(std::move(previous));
    const auto [page, source] = service.recommend(*hero);
    const std::string strip = RuneService::format_strip_line(page);
    if (json) {
      ojson out = ojson::object();
      out["hero"] = *hero;
      out["source"] = source;
      out["page"] = page;
      out["strip"] = strip;
      std::cout << dump_json(out, -1) << '\n';
    } else {
      for (const auto& m : messages) std::cout << m << '\n';
      std::cout << fmt::format("英雄: {}\n{}\n{}\n", *hero, RuneService::format_summary(page, source), strip);
    }
    return 0;
  }

  // Applying needs the connector, which gets the champion id file and the options taken from the
  // environment. Log lines are not captured on this path.
  RuneService service(std::make_shared<LCUConnector>(DATA_DIR / CHAMPION_ID_FILENAME, lcu_options_from_environment()));
  const auto [page, source] = service.recommend(*hero);
  std::cout << fmt::format("英雄: {}（{}）\n", *hero, source);
  const auto [ok, message] = service.apply(page);
  std::cout << (ok ? "✅ " : "❌ ") << message << '\n';
  // A page that could not be applied gives exit code 1, with the service's message already
  // printed.
  return ok ? 0 : 1;
}
