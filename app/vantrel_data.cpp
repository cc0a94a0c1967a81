// vantrel-data: looks into the data store of the base directory ($VANTREL_HOME overrides), so that a
// maintainer can check a data set and a player can see how a typed name is understood.
// `info` exits 1 when the statistics are missing or damaged, so scripts can check a data set.
// `sync`, `self-check` and `download` refresh the data files; each exits 1 when its step failed.
// `install-shipped` is the installer's data step: the release's data files into the installed
// data/ (install_shipped_data), exit 1 when a file could not be put in place.
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"
#include "core/shipped_data.hpp"
#include "core/text.hpp"
#include "maintenance/champion_sync.hpp"
#include "maintenance/updater.hpp"
#include "platform/text.hpp"

using namespace vantrel;

namespace {

// Builds the store with its load messages captured instead of printed.
std::unique_ptr<DataManager> load_store(std::vector<std::string>& messages) {
  LogSink previous = set_log_sink([&](std::string_view line) { messages.emplace_back(line); });
  auto store = std::make_unique<DataManager>();
  set_log_sink(std::move(previous));
  return store;
}

// The installer shows these lines in its details; it reads text files as UTF-16 only.
bool write_utf16_report(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes = "\xFF\xFE";
  auto unit = [&](std::uint32_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (const std::string& line : lines) {
    for (const char32_t cp : utf8_to_u32(line + "\r\n")) {
      if (cp < 0x10000) {
        unit(cp);
      } else {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
  }
  std::string error;
  return write_text_file(platform::utf8_path(path), bytes, error);
}

int install_shipped(const std::string& source, const std::string& target, const std::string& report) {
  // The installer runs no copy of the program meanwhile, so what an interrupted install left can go.
  const ShippedInstall done =
      install_shipped_data(platform::utf8_path(source), platform::utf8_path(target), {.remove_leftovers = true});
  for (const auto& line : done.lines) std::cout << line << '\n';
  if (!report.empty() && !write_utf16_report(report, done.lines)) {
    std::cerr << fmt::format("⚠ 无法写入 {}\n", report);
    return 1;
  }
  return done.ok ? 0 : 1;
}

std::size_t row_count(const DataManager& dm) {
  std::size_t n = 0;
  for (const auto& [hero, ranks] : dm.hero_data) n += ranks.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 数据工具：查询英雄名、校验数据集"};
  app.require_subcommand(1);
  bool json = false;
  std::vector<std::string> queries;

  auto* search = app.add_subcommand("search", "按昵称、拼音首字母、英文名或模糊匹配查找英雄");
  search->add_option("query", queries, "查询文本")->required();
  search->add_flag("--json", json, "每个查询输出一行 JSON");
  auto* validate = app.add_subcommand("validate", "把名字确认为有统计数据的英雄");
  validate->add_option("name", queries, "英雄名")->required();
  validate->add_flag("--json", json, "每个名字输出一行 JSON");
  auto* info = app.add_subcommand("info", "加载信息与数量");
  info->add_flag("--json", json, "输出一个 JSON 对象");
  auto* sync = app.add_subcommand("sync", "从 Data Dragon 同步英雄列表并重建拼音检索文件");
  bool force = false;
  auto* self_check = app.add_subcommand("self-check", "自检官方海克斯库（CommunityDragon），池子变了才替换");
  self_check->add_flag("--force", force, "不管距上次自检是否满三天都检查");
  std::vector<std::string> files;
  auto* download = app.add_subcommand("download", "从数据仓库下载数据文件");
  download->add_option("file", files, "只下载这些文件（文件名，如 champions.json）")
      ->check(CLI::IsMember({"hero_augments.csv", "champions.json", "pinyin_map.json", "augments_official.json",
                             "augment_alias_zh.json"}));

  std::string source, target, report;
  auto* install = app.add_subcommand("install-shipped", "把发行版自带的数据文件装进数据文件夹（安装程序的数据步骤）");
  install->add_option("source", source, "发行版的 data 文件夹")->required();
  install->add_option("target", target, "安装后的 data 文件夹")->required();
  install->add_option("--report", report, "每条结果另写一份到这个文件（UTF-16，供安装程序显示）");

  // The installer runs this before the installed folder has its data/.
  if (const auto exit_code = cli::parse_command_line(app, argc, argv)) return *exit_code;
  if (*install) return install_shipped(source, target, report);
  if (const auto exit_code = cli::enter_tool()) return *exit_code;

  if (*sync || *self_check || *download) {
    const auto ctx = maintenance::MaintenanceContext::from_config();
    if (*sync) return maintenance::run_champion_sync(ctx) ? 0 : 1;
    if (*download) return maintenance::download_from_github(ctx, {}, files) ? 0 : 1;
    try {
      // Success is a database that is current afterwards: replaced, or found unchanged.
      bool ran = false, failed = false;
      const LogSink watch = [&](std::string_view line) {
        ran = true;
        if (line.starts_with("⚠")) failed = true;
        log_line(line);
      };
      maintenance::auto_check_official_augments(ctx, watch, maintenance::DEFAULT_CHECK_INTERVAL_DAYS, force);
      if (!ran) log_line("官方海克斯库三天内已自检过，跳过（加 --force 立即检查）");
      if (failed) log_line("❌ 官方海克斯库自检失败，本地数据库未改动");
      return failed ? 1 : 0;
    } catch (const std::exception& e) {
      log_line(fmt::format("⚠ 官方库自检异常（忽略）: {}", e.what()));
      return 1;
    }
  }

  std::vector<std::string> messages;
  const auto dm = load_store(messages);

  if (*search) {
    for (const auto& q : queries) {
      const auto [matches, exact] = dm->search_hero(q);
      if (json) {
        ojson out = {{"query", q}, {"matches", matches}, {"exact", exact}};
        std::cout << dump_json(out, -1) << '\n';
      } else if (matches.empty()) {
        std::cout << fmt::format("{}: 未找到\n", q);
      } else {
        std::cout << fmt::format("{}: {}（{}）\n", q, fmt::join(matches, "、"), exact ? "精确" : "模糊");
      }
    }
  } else if (*validate) {
    for (const auto& q : queries) {
      const auto hero = dm->validate_hero(q);
      if (json) {
        ojson out = {{"name", q}, {"hero", hero ? ojson(*hero) : ojson()}};
        std::cout << dump_json(out, -1) << '\n';
      } else {
        std::cout << fmt::format("{}: {}\n", q, hero ? *hero : std::string("无法确认"));
      }
    }
  } else if (*info) {
    // The store reports a failed read with ❌; no hero at all means no usable statistics either.
    const bool failed = std::any_of(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("❌"); });
    const bool usable = !failed && !dm->hero_data.empty();
    if (json) {
      ojson out = ojson::object();
      out["base_dir"] = platform::path_utf8(dm->base_dir);
      out["program_dir"] = platform::path_utf8(PROGRAM_DIR);
      // Set when the program folder is read-only and the data lives in the user's folder.
      out["data_notice"] = DATA_LOCATION.fell_back ? ojson(DATA_LOCATION.notice) : ojson();
      out["shipped_data_messages"] = DATA_LOCATION.lines;
      out["messages"] = messages;
      out["heroes"] = dm->hero_data.size();
      out["rows"] = row_count(*dm);
      out["champions"] = dm->cn_to_en.size();
      out["pool_records"] = dm->official_augments.size();
      out["recognition_layer"] = dm->official_ready;
      out["statistics_ok"] = usable;
      std::cout << dump_json(out, -1) << '\n';
    } else {
      std::cout << fmt::format("数据目录: {}\n", platform::path_utf8(dm->data_dir));
      for (const auto& line : data_location_lines()) std::cout << line << '\n';
      for (const auto& m : messages) std::cout << m << '\n';
      std::cout << fmt::format("英雄: {}  统计行: {}  英雄名表: {}  官方池: {}  识别层: {}\n", dm->hero_data.size(),
                               row_count(*dm), dm->cn_to_en.size(), dm->official_augments.size(),
                               dm->official_ready ? "开" : "关");
    }
    if (!usable) {
      std::cerr << fmt::format("❌ 数据集不可用: 统计数据 {} 缺失、损坏或没有一行可用\n", platform::path_utf8(dm->data_dir / CSV_FILENAME));
      return 1;
    }
  }
  return 0;
}
