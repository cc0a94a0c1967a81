#include "maintenance/hero_stats_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <istream>
#include <set>
#include <tuple>

#include "core/config.hpp"
#include "core/csv_io.hpp"
#include "core/fuzzy.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"
#include "maintenance/list_text.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vantrel::maintenance {

namespace {

using Quad = std::tuple<std::string, std::string, std::string, std::string>;

// Lines of the update go through the caller's log function, standard output without one.
struct Logger {
  const LogSink& sink;
  void operator()(const std::string& line) const {
    if (sink) sink(line);
    else log_line(line);
  }
};

// The end of an update that threw: an interruption leaves the statistics file as it was; any
// other failure says why. Always false.
bool update_failed(const Logger& log) {
  try {
    throw;
  } catch (const CrawlInterrupted&) {
    log("⏹ 更新已中断，统计文件保持原样");
  } catch (const std::exception& e) {
    log(fmt::format("❌ 更新失败: {}", e.what()));
  } catch (...) {
    log("❌ 更新失败: 未知错误");
  }
  return false;
}

// Every page asked for failed: no verdict may be drawn from that, and nothing is written.
std::string nothing_read_line(std::size_t pages) {
  return fmt::format("❌ 没有读到任何统计页面（{} 个英雄全部失败）：可能是统计网站无法访问或已改版、网络不通，或浏览器出了问题；统计文件保持原样",
                     pages);
}

std::string join(const std::vector<std::string>& items, const char* sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Fuzzy matching of typed names: ASCII lower case, other ASCII punctuation as blanks, trimmed.
std::u32string prepare(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : ' ';
  }
  return utf8_to_u32(trim(s));
}

// The current Chinese name of each key, reversed; a Chinese name the map lacks is its own key.
std::string key_of(const NameMap& cn_to_en, const std::string& cn) {
  const std::string* en = cn_to_en.find(cn);
  return en ? *en : cn;
}

NameMap reverse(const NameMap& en_to_cn) {
  NameMap out;
  for (const auto& [en, cn] : en_to_cn) out.insert_or_assign(cn, en);
  return out;
}

// The statistics file's rows by header names; the lines of rows that could not be read go to
// `broken`.
History read_history(std::string_view text, std::vector<std::size_t>* broken) {
  History history;
  CsvReader reader(text);
  CsvRow header;
  while (reader.next(header) && header.empty()) {
  }
  if (header.empty()) return history;  // nothing in the file: nothing to lose either
  std::vector<std::string> names;
  for (const auto& h : header) names.push_back(trim(h));
  const auto col = [&](const char* name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::nullopt;
  };
  const bool has_tier = col("等级").has_value();
  const bool four = col("序号").has_value() && !has_tier;
  const bool five = !four && !col("总排名").has_value();
  // Every column of the layout the header stands for must be there: a header in another encoding
  // or language, or from another table, would otherwise give rows without keys or names.
  std::vector<const char*> required{"中文名", "英文名"};
  if (four) required.insert(required.end(), {"序号", "海克斯名称"});
  else if (five) required.insert(required.end(), {"等级", "等级内序号", "海克斯名称"});
  else required.insert(required.end(), {"等级", "总排名", "等级内序号", "海克斯名称"});
  std::vector<std::string> lacking;
  for (const char* name : required)
    if (!col(name)) lacking.emplace_back(name);
  if (!lacking.empty()) {
    history.damage = fmt::format("表头不是可识别的统计表列名，缺少 {}", join(lacking, "、"));
    return history;
  }
  const auto hero_c = col("中文名"), en_c = col("英文名"), tier_c = col("等级"), all_c = col("总排名"),
             trank_c = col("等级内序号"), name_c = col("海克斯名称");
  const std::string no_rank = std::to_string(NO_RANK);
  CsvRow row;
  while (reader.next(row)) {
    if (row.empty() || (row.size() == 1 && row[0].empty())) continue;
    const auto field = [&](std::optional<std::size_t> c) -> std::optional<std::string> {
      if (!c || *c >= row.size()) return std::nullopt;
      return row[*c];
    };
    const std::string en = field(en_c).value_or("");
    if (en.empty()) continue;
    HistoryRow r;
    r.en = en;
    r.hero = field(hero_c).value_or("");
    r.name = field(name_c).value_or("");
    if (four) {
      r.tier = UNKNOWN_TIER;
      r.overall_rank = no_rank;
      r.t_rank = no_rank;
    } else if (five) {
      r.tier = field(tier_c).value_or(UNKNOWN_TIER);
      r.t_rank = field(trank_c).value_or(no_rank);
      r.overall_rank = no_rank;
    } else {
      r.tier = field(tier_c).value_or("");
      r.overall_rank = field(all_c).value_or("");
      r.t_rank = field(trank_c).value_or("");
    }
    history[en].push_back(std::move(r));
  }
  if (!reader.broken_lines().empty()) {
    std::vector<std::string> lines;
    for (auto l : reader.broken_lines()) lines.push_back(std::to_string(l));
    history.damage = fmt::format("第 {} 行的引号没有闭合，这些行读不出来", join(lines, "、"));
    if (broken) *broken = reader.broken_lines();
  }
  return history;
}

// Said instead of writing over a statistics file that could not be read whole.
std::vector<std::string> damaged_history_lines(const std::filesystem::path& path, const std::string& damage) {
  return {fmt::format("❌ 统计文件 {} 无法完整读取（{}）：为免丢失其中的数据，本次更新不会改写它，文件保持原样",
                      platform::path_utf8(path), damage),
          "   请先修复该文件，或把它移到别处后运行「全量更新」重新生成"};
}

}  // namespace

History parse_history(std::string_view text) { return read_history(text, nullptr); }

bool compare_hero_data(const std::vector<HistoryRow>& history_rows, const AugmentItems& scraped_items) {
  std::set<Quad> old_set, new_set;
  for (const auto& r : history_rows) old_set.emplace(r.name, r.tier, r.overall_rank, r.t_rank);
  for (const auto& i : scraped_items)
    new_set.emplace(i.name, i.tier, std::to_string(i.overall_rank), std::to_string(i.t_rank));
  return old_set != new_set;
}

std::vector<std::string> split_hero_names(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) out.push_back(current);
    current.clear();
  };
  const std::string_view fullwidth_comma = "，";
  for (std::size_t i = 0; i < line.size();) {
    if (line.compare(i, fullwidth_comma.size(), fullwidth_comma) == 0) {
      flush();
      i += fullwidth_comma.size();
    } else if (line[i] == ',' || std::isspace(static_cast<unsigned char>(line[i]))) {
      flush();
      ++i;
    } else {
      current += line[i++];
    }
  }
  flush();
  return out;
}

HeroStatsUpdater::HeroStatsUpdater(MaintenanceContext ctx, ScraperOptions scraper)
    : ctx_(std::move(ctx)), scraper_(std::move(scraper)), random_(std::random_device{}()) {
  apply_endpoints(scraper_, ctx_.endpoints);
}

std::filesystem::path HeroStatsUpdater::csv_path() const { return ctx_.data_dir / CSV_FILENAME; }

// Before any page is read: an update that could not write its result is not started.
bool HeroStatsUpdater::refuse_damaged(const History& history, const LogSink& log_func) const {
  const Logger log{log_func};
  for (const auto& line : damaged_history_lines(std::filesystem::absolute(csv_path()), history.damage)) log(line);
  return false;
}

CrawlResult HeroStatsUpdater::crawl(const std::vector<ChampionTarget>& targets, const EarlyStopFunc& early_stop) {
  HeroScraper scraper(scraper_);
  return scraper.crawl_champions(targets, early_stop);
}

void HeroStatsUpdater::keep_finished(const NameMap& official_en_to_cn, const History& history,
                                     const CrawlResult& finished, const std::string& end_line, const LogSink& log_func) {
  const Logger log{log_func};
  if (!merge_and_save(official_en_to_cn, history, finished.results)) {
    log("❌ 数据合并保存失败，统计文件保持原样");
    return;
  }
  log(end_line);
}

std::optional<CrawlResult> HeroStatsUpdater::crawl_for_update(const NameMap& official_en_to_cn, const History& history,
                                                              const std::vector<ChampionTarget>& targets,
                                                              const LogSink& log_func) {
  const auto finished_any = [](const std::shared_ptr<const CrawlResult>& partial) {
    return partial && !partial->results.empty();
  };
  CrawlResult result;
  try {
    result = crawl(targets);
  } catch (const CrawlInterrupted& stop) {
    if (!finished_any(stop.partial)) throw;
    keep_finished(official_en_to_cn, history, *stop.partial,
                  fmt::format("⏹ 更新已中断：已完成的 {} 个英雄已保存，其余英雄保持原样", stop.partial->results.size()),
                  log_func);
    return std::nullopt;
  } catch (const CrawlAborted& failure) {
    if (!finished_any(failure.partial)) throw;
    keep_finished(official_en_to_cn, history, *failure.partial,
                  fmt::format("❌ 抓取中途出错，已停止（{}）：已完成的 {} 个英雄已保存，其余英雄保持原样", failure.what(),
                              failure.partial->results.size()),
                  log_func);
    return std::nullopt;
  }
  if (result.results.empty() && !result.failed.empty()) {
    Logger{log_func}(nothing_read_line(result.failed.size()));
    read_nothing_ = true;
    return std::nullopt;
  }
  return result;
}

History HeroStatsUpdater::load_csv_history() {
  log_line(">>> [3/4] 读取本地历史数据 (数据保护)...");
  History history;
  const auto path = csv_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return history;
  std::vector<std::size_t> broken;
  try {
    history = read_history(read_file_bytes(path, MAX_DATA_FILE_BYTES), &broken);
  } catch (const std::exception& e) {
    log_line(fmt::format("⚠️ 读取历史CSV时出错 (可能是空文件): {}", e.what()));
    history.damage = "文件无法读取";
  }
  if (!broken.empty()) {
    std::vector<std::string> lines;
    for (auto l : broken) lines.push_back(std::to_string(l));
    log_line(fmt::format("⚠️ 读取历史CSV时出错 (可能是空文件): 第 {} 行的引号没有闭合，已跳过", join(lines, "、")));
  }
  log_line(fmt::format("    已加载 {} 个英雄的历史数据。", history.size()));
  return history;
}

bool HeroStatsUpdater::merge_and_save(const NameMap& official_en_to_cn, const History& history,
                                      const ScrapedData& scraped) {
  log_line("\n>>> [4/4] 执行数据合并与持久化...");
  if (!history.damage.empty()) {
    for (const auto& line : damaged_history_lines(std::filesystem::absolute(csv_path()), history.damage)) log_line(line);
    return false;
  }
  const NameMap cn_to_en = reverse(official_en_to_cn);
  OrderedMap<std::string, const AugmentItems*> by_key;
  for (const auto& [cn, items] : scraped) by_key.insert_or_assign(key_of(cn_to_en, cn), &items);

  std::vector<CsvRow> rows;
  rows.push_back(CSV_HEADER);
  std::vector<std::string> without_data;
  for (const auto& [en, cn] : official_en_to_cn) {
    if (const auto* const* items = by_key.find(en)) {
      for (const auto& i : **items)
        rows.push_back({cn, en, i.tier, std::to_string(i.overall_rank), std::to_string(i.t_rank), i.name});
    } else if (const auto* old = history.find(en); old && !old->empty()) {
      for (const auto& r : *old) rows.push_back({cn, r.en, r.tier, r.overall_rank, r.t_rank, r.name});
    } else {
      without_data.push_back(cn);
    }
  }

  const auto path = std::filesystem::absolute(csv_path());
  try {
    std::filesystem::create_directories(path.parent_path());
    std::string error;
    if (!platform::write_file_atomic(path, format_csv(rows, true), error)) throw std::runtime_error(error);
    log_line(fmt::format("✅ 写入完成！主文件: {} (共 {} 条数据)", platform::path_utf8(path), rows.size() - 1));
  } catch (const std::exception& e) {
    log_line(fmt::format("❌ 写入主文件失败: {}", e.what()));
    return false;
  }
  if (!without_data.empty())
    log_line(fmt::format("\n⚠️ 注意: 有 {} 个英雄完全没有任何数据: {}", without_data.size(), join(without_data)));
  return true;
}

std::pair<bool, ScrapedData> HeroStatsUpdater::spot_check_and_update(const NameMap& official_en_to_cn,
                                                                     const History& history, int sample_size) {
  std::vector<std::string> candidates;
  for (const auto& [en, cn] : official_en_to_cn)
    if (const auto* rows = history.find(en); rows && !rows->empty()) candidates.push_back(en);
  if (static_cast<int>(candidates.size()) < sample_size) {
    candidates.clear();
    for (const auto& [en, cn] : official_en_to_cn) candidates.push_back(en);
  }
  std::shuffle(candidates.begin(), candidates.end(), random_);
  candidates.resize(std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(std::max(0, sample_size))));

  std::vector<ChampionTarget> targets;
  std::vector<std::string> names;
  for (const auto& en : candidates) {
    targets.push_back({official_en_to_cn.at(en), en});
    names.push_back(official_en_to_cn.at(en));
  }
  log_line(fmt::format("\n>>> 🎲 抽样比对: 随机选取 {} 个英雄进行线上数据校验...", targets.size()));
  log_line(fmt::format("    抽中: {}", join(names)));

  bool differs = false;
  const auto early_stop = [&](const std::string& cn, const AugmentItems& items) {
    std::string en = cn;
    for (const auto& t : targets)
      if (t.cn == cn) en = t.en;
    const auto* rows = history.find(en);
    if (!rows || rows->empty()) {
      log_line(fmt::format("    ⚡ [{}] 本地无数据 → 存在差异", cn));
      differs = true;
      return true;
    }
    if (compare_hero_data(*rows, items)) {
      log_line(fmt::format("    ⚡ [{}] 数据有变动 → 存在差异", cn));
      differs = true;
      return true;
    }
    log_line(fmt::format("    ✅ [{}] 数据一致", cn));
    return false;
  };
  CrawlResult result = crawl(targets, early_stop);
  if (!result.failed.empty())
    log_line(fmt::format("\n⚠️ 抽样爬取失败的英雄: {}，跳过失败英雄继续比对。", bracket_list(result.failed)));
  return {differs, std::move(result.results)};
}

bool HeroStatsUpdater::run_update(const std::string& mode, const LogSink& log_func,
                                  const std::optional<OfficialChampionData>& official_data) {
  const Logger log{log_func};
  read_nothing_ = false;
  try {
    OfficialChampionData official;
    if (official_data) {
      official = *official_data;
    } else {
      log("正在同步官方英雄数据...");
      official = sync_official_data(ctx_);
      if (official.en_to_cn.empty()) {
        log("❌ 官方数据同步失败");
        return false;
      }
      log(fmt::format("✅ 同步完成: {} 个英雄", official.en_to_cn.size()));
      update_pinyin_file(ctx_, official.cn_to_en);
      log("✅ 拼音文件已更新");
    }

    const History history = load_csv_history();
    if (!history.damage.empty()) return refuse_damaged(history, log_func);
    std::vector<std::string> missing;
    for (const auto& [en, cn] : official.en_to_cn)
      if (const auto* rows = history.find(en); !rows || rows->empty()) missing.push_back(en);

    std::vector<std::string> keys;
    const auto all_keys = [&] {
      std::vector<std::string> k;
      for (const auto& [en, cn] : official.en_to_cn) k.push_back(en);
      return k;
    };
    if (mode == "full") {
      log("模式: 全量更新");
      keys = all_keys();
    } else if (mode == "spot_check") {
      log("模式: 抽样校验");
      const auto [differs, sample] = spot_check_and_update(official.en_to_cn, history);
      // Agreement needs at least one page read: failed pages agree with anything.
      if (!differs && sample.empty()) {
        log(nothing_read_line(std::min<std::size_t>(SPOT_CHECK_SAMPLE, official.en_to_cn.size())));
        read_nothing_ = true;
        return false;
      }
      if (!differs) {
        log("✅ 抽样数据与本地一致，无需更新");
        return true;
      }
      log("🔄 检测到数据差异，触发全量更新...");
      keys = all_keys();
    } else if (mode == "patch") {
      log("模式: 极速补漏");
      keys = missing;
    } else {
      log("模式: 智能增量");
      std::set<std::string> wanted(official.new_heroes.begin(), official.new_heroes.end());
      wanted.insert(official.renamed_heroes.begin(), official.renamed_heroes.end());
      wanted.insert(missing.begin(), missing.end());
      for (const auto& [en, cn] : official.en_to_cn)
        if (wanted.count(en)) keys.push_back(en);
    }

    ScrapedData scraped;
    if (!keys.empty()) {
      std::vector<ChampionTarget> targets;
      for (const auto& en : keys) targets.push_back({official.en_to_cn.at(en), en});
      log(fmt::format("准备爬取 {} 个英雄...", targets.size()));
      std::optional<CrawlResult> result = crawl_for_update(official.en_to_cn, history, targets, log_func);
      if (!result) return false;
      if (!result->failed.empty()) log(fmt::format("⚠ 爬取失败的英雄: {}", join(result->failed)));
      scraped = std::move(result->results);
    } else {
      log("无需爬取");
    }
    if (!merge_and_save(official.en_to_cn, history, scraped)) {
      log("❌ 数据合并保存失败，统计文件保持原样");
      return false;
    }
    log("✅ 数据合并保存完成");
    return true;
  } catch (...) {
    return update_failed(log);
  }
}

bool HeroStatsUpdater::update_specific_heroes(const std::vector<std::string>& hero_names, const LogSink& log_func) {
  const Logger log{log_func};
  read_nothing_ = false;
  try {
    log("正在同步官方英雄数据...");
    const OfficialChampionData official = sync_official_data(ctx_);
    if (official.en_to_cn.empty()) {
      log("❌ 官方数据同步失败");
      return false;
    }

    std::vector<std::string> cn_names, en_keys;
    std::vector<std::u32string> cn_choices, en_choices;
    for (const auto& [en, cn] : official.en_to_cn) {
      en_keys.push_back(en);
      en_choices.push_back(prepare(en));
    }
    for (const auto& [cn, en] : official.cn_to_en) {
      cn_names.push_back(cn);
      cn_choices.push_back(prepare(cn));
    }

    std::vector<ChampionTarget> targets;
    for (const auto& raw : hero_names) {
      const std::string name = trim(raw);
      if (const std::string* en = official.cn_to_en.find(name)) {
        targets.push_back({name, *en});
        log(fmt::format("  ✓ {} ({})", name, *en));
        continue;
      }
      if (const std::string* cn = official.en_to_cn.find(name)) {
        targets.push_back({*cn, name});
        log(fmt::format("  ✓ {} ({})", *cn, name));
        continue;
      }
      const std::u32string query = prepare(name);
      const auto by_cn = fuzzy::extract_one(query, cn_choices, fuzzy::Scorer::WRatio);
      const auto by_en = fuzzy::extract_one(query, en_choices, fuzzy::Scorer::WRatio);
      std::optional<ChampionTarget> pick;
      double score = -1;
      if (by_cn) {
        pick = ChampionTarget{cn_names[by_cn->index], official.cn_to_en.at(cn_names[by_cn->index])};
        score = by_cn->score;
      }
      if (by_en && by_en->score > score) {
        pick = ChampionTarget{official.en_to_cn.at(en_keys[by_en->index]), en_keys[by_en->index]};
        score = by_en->score;
      }
      if (pick && score > 60.0) {
        targets.push_back(*pick);
        log(fmt::format("  ✓ {} ({}) [模糊匹配 '{}']", pick->cn, pick->en, raw));
      } else {
        log(fmt::format("  ✗ 未找到: {}", raw));
      }
    }
    if (targets.empty()) {
      log("❌ 没有有效的英雄");
      return false;
    }

    log(fmt::format("准备爬取 {} 个英雄...", targets.size()));
    const History history = load_csv_history();
    if (!history.damage.empty()) return refuse_damaged(history, log_func);
    const std::optional<CrawlResult> result = crawl_for_update(official.en_to_cn, history, targets, log_func);
    if (!result) return false;
    if (!result->failed.empty()) log(fmt::format("⚠ 爬取失败: {}", join(result->failed)));
    if (!merge_and_save(official.en_to_cn, history, result->results)) {
      log("❌ 数据合并保存失败，统计文件保持原样");
      return false;
    }
    log("✅ 精确更新完成");
    return true;
  } catch (...) {
    return update_failed(log);
  }
}

bool HeroStatsUpdater::console_main(std::istream& in) {
  log_line("=== ARAM 数据自动维护管理器 v8.1 ===\n");
  const OfficialChampionData official = sync_official_data(ctx_);
  if (!official.ok()) return false;
  try {
    update_pinyin_file(ctx_, official.cn_to_en);
  } catch (const std::exception& e) {
    log_line(fmt::format("❌ 更新失败: {}", e.what()));
    return false;
  }
  log_line("\n请选择要执行的任务:");
  log_line("   [1] 英雄数据：智能增量 (自动爬取: 全新英雄 + 改名英雄 + 本地无数据的英雄)");
  log_line("   [2] 英雄数据：全量更新 (强制重新爬取所有英雄，耗时较长)");
  log_line("   [3] 英雄数据：极速补漏 (仅爬取本地无数据的英雄)");
  log_line("   [4] 英雄数据：精确打击 (手动输入指定英雄名称进行更新)");
  log_line("   [5] 英雄数据：抽样校验 (随机抽取3个英雄比对，有差异则自动全量更新)");
  const auto prompt = [&](const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(in, line)) line.clear();
    return trim(line);
  };
  std::string choice = prompt("\n请输入选项 (默认1): ");
  if (choice.empty()) choice = "1";
  bool ok = false;
  if (choice == "4") {
    const auto names = split_hero_names(prompt("请输入要更新的英雄名、拼音缩写或英文ID (多个用逗号或空格分隔): "));
    if (names.empty()) log_line("未输入有效英雄名");
    else ok = update_specific_heroes(names);
  } else {
    const std::string mode = choice == "2" ? "full" : choice == "3" ? "patch" : choice == "5" ? "spot_check" : "smart";
    ok = run_update(mode, {}, official);
  }
  log_line("\n✅ 任务结束。");
  return ok;
}

}  // namespace vantrel::maintenance
