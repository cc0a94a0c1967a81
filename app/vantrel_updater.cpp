// vantrel-updater: keeps the augment statistics current. Without a command it shows the
// maintenance menu; `run --mode ...` and `heroes NAME...` do the same work unattended; `probe`
// scrapes a few champions' pages and prints what it read, without writing anything; `browser`
// tells which browser and driver the crawl would use.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/json_io.hpp"
#include "core/log.hpp"
#include "maintenance/context.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/stats_scraper.hpp"
#include "platform/child_process.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;

namespace {

// The shell's convention for a program ended by a signal: 128 + its number (130 for Ctrl+C).
int interrupted() { return 128 + (platform::interrupt_signal() ? platform::interrupt_signal() : 2); }

int finish(bool ok) {
  if (platform::interrupt_requested()) return interrupted();
  return ok ? 0 : 1;
}

nlohmann::ordered_json items_json(const AugmentItems& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& i : items)
    out.push_back({{"name", i.name}, {"tier", i.tier}, {"overall_rank", i.overall_rank}, {"t_rank", i.t_rank}});
  return out;
}

// The probe: the given keys (Chinese names from champions.json), or 复仇焰魂 / Brand.
int probe(const MaintenanceContext& ctx, const std::vector<std::string>& keys) {
  std::vector<ChampionTarget> targets;
  if (keys.empty()) {
    targets.push_back({"复仇焰魂", "Brand"});
  } else {
    const NameMapRead names = read_name_map_lenient(ctx.data_dir / CHAMPION_ID_FILENAME);
    for (const auto& key : keys) {
      std::string cn = key;
      for (const auto& [c, en] : names.map)
        if (en == key) cn = c;
      targets.push_back({cn, key});
    }
  }
  ScraperOptions options;
  apply_endpoints(options, ctx.endpoints);
  HeroScraper scraper(options);
  const auto started = std::chrono::steady_clock::now();
  try {
    const CrawlResult result = scraper.crawl_champions(targets);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    log_line(fmt::format("\n--- 耗时: {:.1f}s ---", seconds));
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& [cn, items] : result.results) all[cn] = items_json(items);
    log_line("结果: " + all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (!result.failed.empty()) log_line("失败: " + nlohmann::ordered_json(result.failed).dump());
    return result.failed.empty() ? 0 : 1;
  } catch (const CrawlInterrupted&) {
    log_line("⏹ 已中断");
    return interrupted();
  } catch (const std::exception& e) {
    log_line(fmt::format("❌ 爬取失败: {}", e.what()));
    return 1;
  }
}

// The browser the crawl would drive and where its driver would come from; exit 1 without one.
// With `download`, a driver for its major version is fetched first unless one is at hand (exit 1
// when none could be had).
int browser(const MaintenanceContext& ctx, bool json, bool download) {
  ScraperOptions options;
  apply_endpoints(options, ctx.endpoints);
  HeroScraper scraper(options);
  auto report = scraper.browser_report();
  if (!report) {
    std::cerr << "❌ " << no_browser_message() << '\n';
    return 1;
  }
  bool have_driver = report->installed_driver || report->cached_driver;
  if (download && !have_driver) {
    // The download's lines go to standard error, so that --json still prints one object.
    const LogSink previous = set_log_sink([](std::string_view line) { std::cerr << line << '\n'; });
    try {
      have_driver = scraper.download_driver_for(report->browser).has_value();
    } catch (const CrawlInterrupted&) {
      log_line("⏹ 已中断");
      set_log_sink(previous);
      return interrupted();
    }
    set_log_sink(previous);
    report = scraper.browser_report();
  }
  if (json) {
    std::cout << dump_json(browser_report_json(*report), -1) << '\n';
  } else {
    for (const auto& line : browser_report_lines(*report)) std::cout << line << '\n';
  }
  return download && !have_driver ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 数据维护：更新英雄海克斯统计（不带命令时显示维护菜单）"};
  std::string mode = "smart";
  std::vector<std::string> heroes, probe_keys;
  auto* run = app.add_subcommand("run", "按模式更新统计数据，不经菜单");
  run->add_option("--mode", mode, "smart 智能增量 / full 全量更新 / spot_check 抽样校验 / patch 极速补漏")
      ->check(CLI::IsMember({"smart", "full", "spot_check", "patch"}))
      ->capture_default_str();
  auto* precise = app.add_subcommand("heroes", "精确更新指定的英雄");
  precise->add_option("name", heroes, "英雄的中文名、英文 ID 或近似写法")->required();
  std::optional<int> parallel;
  for (auto* command : {run, precise})
    command->add_option("--parallel", parallel, fmt::format("同时读取的页面数 (1-{}，默认取设置 crawl_parallel)", MAX_CRAWL_PARALLEL))
        ->check(CLI::Range(1, MAX_CRAWL_PARALLEL));
  auto* probe_cmd = app.add_subcommand("probe", "试抓几个英雄的统计页并显示结果（不写文件）");
  probe_cmd->add_option("key", probe_keys, "英雄的英文 ID（默认 Brand）");
  bool browser_json = false;
  auto* browser_cmd = app.add_subcommand("browser", "显示抓取将使用的浏览器、版本和驱动来源");
  browser_cmd->add_flag("--json", browser_json, "以一个 JSON 对象输出");
  bool browser_download = false;
  browser_cmd->add_flag("--download", browser_download, "没有相符的驱动时先下载");

  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;
  platform::install_interrupt_handler();

  const MaintenanceContext ctx = MaintenanceContext::from_config();
  if (*probe_cmd) return probe(ctx, probe_keys);
  if (*browser_cmd) return browser(ctx, browser_json, browser_download);
  ScraperOptions scraper;
  scraper.parallel = parallel.value_or(load_settings().crawl_parallel);
  HeroStatsUpdater updater(ctx, scraper);
  if (*run) return finish(updater.run_update(mode));
  if (*precise) return finish(updater.update_specific_heroes(heroes));
  return finish(updater.console_main(std::cin));
}
