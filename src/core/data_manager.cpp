/*
 * Loads the ranking CSV and several JSON files into in-memory indexes, then resolves typed names
 * against them. Statistics and the champion map come first, because titles and nicknames are kept
 * only for heroes found in one of those two. A search tries the exact indexes in a fixed order and
 * falls back to fuzzy scoring over candidate lists prepared at the end of construction.
 * validate_hero builds on the same search and narrows its result to one hero name. Load failures
 * are logged and leave the affected index empty or partly filled, so construction can still
 * finish.
 */
#include "core/data_manager.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/config.hpp"
#include "core/csv_io.hpp"
#include "core/fuzzy.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> HERO_NICKNAMES = {
    {"女警", "皮城女警"},     {"ez", "探险家"},         {"ezreal", "探险家"},     {"老鼠", "瘟疫之源"},
    {"狗头", "荒漠屠夫"},     {"剑圣", "无极剑圣"},     {"男枪", "法外狂徒"},     {"女枪", "赏金猎人"},
    {"mf", "赏金猎人"},       {"卡莎", "虚空之女"},     {"霞", "逆羽"},           {"洛", "幻翎"},
    {"锤石", "魂锁典狱长"},   {"提莫", "迅捷斥候"},     {"teemo", "迅捷斥候"},    {"亚索", "疾风剑豪"},
    {"永恩", "封魔剑魂"},     {"乌鸦", "诺克萨斯统领"}, {"小炮", "麦林炮手"},     {"大嘴", "深渊巨口"},
    {"小鱼人", "潮汐海灵"},   {"卡牌", "卡牌大师"},     {"诺手", "诺克萨斯之手"}, {"蛮王", "蛮族之王"},
    {"德玛", "德玛西亚之力"}, {"盖伦", "德玛西亚之力"}, {"皇子", "德玛西亚皇子"}, {"赵信", "德邦总管"},
    {"悟空", "齐天大圣"},     {"大圣", "齐天大圣"},     {"牛头", "牛头酋长"},     {"机器人", "蒸汽机器人"},
    {"布隆", "弗雷尔卓德之心"}, {"男刀", "不祥之刃"},   {"女刀", "不祥之刃"},     {"卡特", "不祥之刃"},
    {"刀妹", "刀锋舞者"},     {"剑姬", "无双剑姬"},     {"武器", "武器大师"},     {"贾克斯", "武器大师"},
    {"瑞文", "放逐之刃"},     {"阿卡丽", "离群之刺"},   {"妖姬", "诡术妖姬"},     {"狐狸", "九尾妖狐"},
    {"光辉", "光辉女郎"},     {"拉克丝", "光辉女郎"},   {"火男", "复仇焰魂"},     {"冰女", "冰霜女巫"},
    {"风女", "风暴之怒"},     {"宝石", "暗黑元首"},     {"蛇女", "魔蛇之拥"},     {"螳螂", "虚空掠夺者"},
    {"螃蟹", "虚空遁地兽"},   {"大虫", "虚空恐惧"},     {"小法", "黑暗之女"},     {"安妮", "黑暗之女"},
    {"飞机", "英勇投弹手"},   {"人马", "战争之影"},     {"猪女", "北地之怒"},     {"寡妇", "痛苦之拥"},
    {"蜘蛛", "蜘蛛女皇"},     {"瞎子", "盲僧"},         {"李青", "盲僧"},         {"vn", "暗夜猎手"},
};

namespace {

// Lowest WRatio score at which search_impl accepts a fuzzy match, for both hero names and English
// names.
constexpr double SEARCH_THRESHOLD = 60.0;

// Text preparation for WRatio, on both query and candidates: trimmed and ASCII letters lower-cased,
// so "ezreal" meets "Ezreal" while Chinese names compare character for character.
std::u32string prepare_for_fuzzy(std::string_view text) { return utf8_to_u32(to_lower_ascii(trim(text))); }

std::string path_text(const fs::path& p) { return platform::path_utf8(p); }

// Thrown for a bad row inside load_statistics and caught by that function's general handler, so it
// ends in the same log line as other read failures.
struct CsvFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_middle_dot(char32_t cp) { return cp == U'·' || cp == U'・' || cp == U'•' || cp == U'‧' || cp == U'･'; }

}  // namespace

// Works on code points, since the middle dots are multi-byte in UTF-8. Text made only of spaces
// and dots gives an empty key, which load_titles refuses to store.
std::string title_key(std::string_view title) {
  std::u32string kept;
  for (char32_t cp : utf8_to_u32(title))
    if (!is_unicode_space(cp) && !is_middle_dot(cp)) kept.push_back(cp);
  return to_lower_ascii(u32_to_utf8(kept));
}

DataManager::DataManager() : DataManager(BASE_DIR) {}

// The order of the loads matters: load_titles and build_nicknames test hero_data and cn_to_en, and
// build_hero_norm copies from hero_data, so these must be filled first.
DataManager::DataManager(const fs::path& base) : base_dir(base), data_dir(base / "data") {
  log_line("--- 正在加载数据资源 ---");
  load_statistics(data_dir / CSV_FILENAME);
  load_pinyin(data_dir / PINYIN_FILENAME);
  load_champions(data_dir / CHAMPION_ID_FILENAME);
  load_titles(data_dir / CHAMPION_TITLES_FILENAME);
  build_hero_norm();
  load_official(data_dir / AUGMENTS_FILENAME);
  build_nicknames();

  hero_names_.reserve(hero_data.size());
  for (const auto& [hero, _] : hero_data) {
    // hero_names_ and hero_choices_ share one index, as en_names and en_choices_ do: a fuzzy match
    // returns a position in the prepared list, which is then used to fetch the real name. Adding
    // to or reordering one list alone would return the wrong hero.
    hero_names_.push_back(hero);
    hero_choices_.push_back(prepare_for_fuzzy(hero));
  }
  for (const auto& key : en_names) en_choices_.push_back(prepare_for_fuzzy(key));
  log_line("-> 数据初始化完成");
}

// Reads one of three column layouts, chosen from the header and the length of each row. The two
// newer ones go straight into hero_data; rows of the oldest are collected per hero and ranked
// after the whole file has been read.
void DataManager::load_statistics(const fs::path& csv_path) {
  std::string text;
  try {
    text = read_file_bytes(csv_path, MAX_DATA_FILE_BYTES);
  } catch (const DataFileError& e) {
    if (e.missing) {
      log_line(fmt::format("❌ 错误: 找不到文件 {}", path_text(csv_path)));
      log_line(fmt::format("   请确认该文件位于: {}", path_text(data_dir)));
    } else {
      log_line(fmt::format("❌ CSV 读取严重失败: {}", e.what()));
    }
    return;
  }
  CsvReader reader(text);
  std::size_t broken_reported = 0;
  // Each call to next may skip several broken rows before it returns, so this runs after a read;
  // broken_reported remembers how far the list was logged, and no line is reported twice.
  auto report_broken = [&] {
    for (; broken_reported < reader.broken_lines().size(); ++broken_reported)
      log_line(fmt::format("⚠️ {} 第 {} 行格式损坏，已跳过", path_text(csv_path.filename()),
                           reader.broken_lines()[broken_reported]));
  };
  try {
    CsvRow row;
    if (!reader.next(row)) {
      report_broken();
      log_line(fmt::format("✅ 英雄数据加载完毕: 共 {} 个英雄", hero_data.size()));
      return;
    }
    bool six_ok = false, five_ok = false;
    for (const auto& f : row) {
      const std::string h = trim(f);
      six_ok = six_ok || h == "总排名";
      five_ok = five_ok || h == "等级";
    }
    // The four-column layout has no header word of its own, so it is assumed whenever 等级 is
    // absent.
    const bool four_ok = !five_ok;

    struct OldRow {
      int old_rank;
      std::string name;
    };
    OrderedMap<std::string, std::vector<OldRow>> old_rows;

    while (reader.next(row)) {
      report_broken();
      if (row.empty()) continue;
      for (const auto& f : row)
        if (!is_valid_utf8(f)) throw CsvFailure(fmt::format("第 {} 行不是有效的 UTF-8 文本", reader.line()));
      std::string hero = trim(row[0]);
      RankRecord rec;
      std::string name;
      if (six_ok && row.size() >= 6) {
        rec = {trim(row[2]), parse_rank(row[3]), parse_rank(row[4])};
        name = trim(row[5]);
      } else if (five_ok && row.size() >= 5) {
        rec = {trim(row[2]), NO_RANK, parse_rank(row[3])};
        name = trim(row[4]);
      } else if (four_ok && row.size() >= 4) {
        name = trim(row[3]);
        if (!hero.empty() && !name.empty()) old_rows[hero].push_back({parse_rank(row[2]), std::move(name)});
        continue;
      } else {
        continue;
      }
      // A row without a hero or an augment name cannot be ranked; it is noise, not data.
      if (hero.empty() || name.empty()) continue;
      // When a hero and augment pair occurs again, the later row replaces the earlier one.
      hero_data[hero][name] = std::move(rec);
    }
    report_broken();

    for (const auto& [hero, rows] : old_rows) {
      // Old-layout rows only fill in heroes that have no newer data; the two are not mixed within
      // one hero.
      if (hero_data.contains(hero)) continue;
      std::vector<OldRow> sorted = rows;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const OldRow& a, const OldRow& b) { return a.old_rank < b.old_rank; });
      auto& ranks = hero_data[hero];
      int counter = 0;
      // Old ranks are replaced by consecutive positions from 1, and the stable sort keeps file
      // order on ties. Old ranks 12, 3, 3 become 3, 1, 2.
      for (const auto& r : sorted) ranks[r.name] = RankRecord{"未知", NO_RANK, ++counter};
    }
    log_line(fmt::format("✅ 英雄数据加载完毕: 共 {} 个英雄", hero_data.size()));
  } catch (const std::exception& e) {
    log_line(fmt::format("❌ CSV 读取严重失败: {}", e.what()));
  }
}

// Name maps are optional: a file that is not there stays silent, one that is there but cannot be
// read is reported, and entries whose value is not text are skipped with one line.
NameMap DataManager::load_name_map(const fs::path& path) {
  NameMapRead read = read_name_map_lenient(path);
  if (!read.error.empty() && !read.missing) log_line(fmt::format("⚠️ {} 加载异常: {}", path_text(path), read.error));
  if (const std::string note = skipped_entries_message(path, read); !note.empty()) log_line(note);
  return std::move(read.map);
}

// The file maps name to initials and this index reverses it, so names with the same initials share
// one list and a search returns them all. Each name is also a key for itself; add keeps it from
// being listed twice when name and initials are equal.
void DataManager::load_pinyin(const fs::path& path) {
  auto add = [this](const std::string& key, const std::string& name) {
    auto& list = pinyin_map[key];
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  };
  for (const auto& [name, initials] : load_name_map(path)) {
    add(initials, name);
    add(name, name);
  }
}

void DataManager::load_champions(const fs::path& path) {
  cn_to_en = load_name_map(path);
  for (const auto& [cn, en] : cn_to_en) {
    // A champion without an English name gets no reverse entry but stays in cn_to_en, so its
    // titles and nicknames are still accepted.
    if (en.empty()) continue;
    en_to_cn[to_lower_ascii(en)] = cn;
    en_to_cn[normalize_champion_key(en)] = cn;
    en_names.push_back(en);
  }
}

void DataManager::load_titles(const fs::path& path) {
  for (const auto& [hero, title] : load_name_map(path)) {
    const std::string key = title_key(title);
    if (key.empty() || !(hero_data.contains(hero) || cn_to_en.contains(hero))) continue;
    titles.try_emplace(key, hero);  // a title two champions share stays with the first
  }
}

void DataManager::build_hero_norm() {
  for (const auto& [hero, ranks] : hero_data) {
    auto& norm = hero_norm[hero];
    for (const auto& [name, rec] : ranks) {
      std::string key = normalize_augment_key(name);
      // When two names reduce to the same key, the first in statistics order is kept, along with
      // its original spelling.
      if (!key.empty()) norm.try_emplace(key, std::make_pair(name, rec));
    }
  }
}

void DataManager::load_official(const fs::path& path) {
  try {
    const ojson db = read_json_file(path, MAX_DATA_FILE_BYTES);
    if (!db.is_object()) throw DataFileError("顶层不是 JSON 对象");
    const ojson* list = json_member(db, "augments");
    if (list && !list->is_array()) throw DataFileError("augments 不是列表");
    // A missing augments list is not an error: nothing is loaded and official_ready stays false.
    if (list) {
      for (const auto& item : *list) {
        if (!is_usable_pool_record(item)) continue;
        // One shared copy serves the apiName index and both name indexes. On a duplicate key the
        // later record replaces the earlier one.
        auto rec = std::make_shared<const ojson>(item);
        official_augments.insert_or_assign(json_string(item, "apiName"), rec);
        for (const char* field : {"nameZh", "nameEn"}) {
          std::string key = normalize_augment_key(json_string(item, field));
          if (!key.empty()) official_names.insert_or_assign(key, rec);
        }
      }
    }
    official_ready = !official_augments.empty();
    log_line(fmt::format("✅ 官方海克斯库加载完毕: {} 个（识别层就绪）", official_augments.size()));
  } catch (const DataFileError& e) {
    // Records indexed before the failure remain in the maps, so official_ready, not the size of a
    // map, tells whether the load succeeded.
    official_ready = false;
    if (e.missing) log_line(fmt::format("ℹ️ 未找到 {}，识别层未启用（不影响排名层功能）", path_text(path)));
    else log_line(fmt::format("⚠️ {} 加载异常，识别层降级为纯 CSV: {}", path_text(path), e.what()));
  } catch (const std::exception& e) {
    official_ready = false;
    log_line(fmt::format("⚠️ {} 加载异常，识别层降级为纯 CSV: {}", path_text(path), e.what()));
  }
}

void DataManager::build_nicknames() {
  for (const auto& [nick, hero] : HERO_NICKNAMES) {
    if (!hero_data.contains(hero) && !cn_to_en.contains(hero)) continue;
    // ASCII nicknames are stored in lower case to agree with search_impl, which looks up an ASCII
    // query in lower case first.
    nicknames[is_ascii(nick) ? to_lower_ascii(nick) : nick] = hero;
  }
}

DataManager::FuzzyHero DataManager::best_hero(std::string_view name) const {
  const auto m = fuzzy::extract_one(prepare_for_fuzzy(name), hero_choices_, fuzzy::Scorer::WRatio);
  if (!m) return std::nullopt;
  return std::make_pair(hero_names_[m->index], m->score);
}

std::pair<std::vector<std::string>, bool> DataManager::search_hero(std::string_view query) const {
  return search_impl(query, nullptr);
}

// Returns at the first index that answers, so the order of the steps is the priority between them.
// The flag is true for an index hit and false for a fuzzy guess or no result. While no statistics
// are loaded, nicknames, titles and English names are accepted without the statistics check.
std::pair<std::vector<std::string>, bool> DataManager::search_impl(std::string_view query,
                                                                   std::optional<FuzzyHero>* fuzzy) const {
  const std::string raw = trim(query);
  if (raw.empty()) return {{}, false};
  const std::string lower = to_lower_ascii(raw);
  const bool stats_empty = hero_data.empty();

  for (const std::string* key : {is_ascii(raw) ? &lower : &raw, &raw, &lower}) {
    auto it = nicknames.find(*key);
    if (it == nicknames.end()) continue;
    if (stats_empty || has_stats(it->second)) return {{it->second}, true};
    // A nickname whose hero has no statistics does not end the search; the indexes below still get
    // their turn.
    break;  // only the first hit counts
  }

  // The character name players call a champion by (金克丝 for 暴走萝莉), under the same rule.
  if (auto it = titles.find(title_key(raw)); it != titles.end() && (stats_empty || has_stats(it->second)))
    return {{it->second}, true};

  // The whole list is returned without a statistics check, so callers can receive several names,
  // including heroes without rankings.
  if (auto it = pinyin_map.find(lower); it != pinyin_map.end()) return {it->second, true};
  if (auto it = pinyin_map.find(raw); it != pinyin_map.end()) return {it->second, true};

  if (has_stats(raw)) return {{raw}, true};

  auto en = en_to_cn.find(lower);
  // The normalised key is the second try, for spellings that differ from the stored name by more
  // than letter case.
  if (en == en_to_cn.end()) en = en_to_cn.find(normalize_champion_key(raw));
  if (en != en_to_cn.end() && (stats_empty || has_stats(en->second))) return {{en->second}, true};

  if (!stats_empty) {
    const FuzzyHero best = best_hero(raw);
    // The outer optional records that the pass ran and the inner one whether it found anything, so
    // "ran without a match" differs from "did not run".
    if (fuzzy) *fuzzy = best;
    if (best && best->second >= SEARCH_THRESHOLD) return {{best->first}, false};
  }
  if (!en_choices_.empty()) {
    const auto m = fuzzy::extract_one(prepare_for_fuzzy(raw), en_choices_, fuzzy::Scorer::WRatio);
    if (m && m->score >= SEARCH_THRESHOLD) {
      const std::string& key = en_names[m->index];
      auto hit = en_to_cn.find(to_lower_ascii(key));
      if (hit == en_to_cn.end()) hit = en_to_cn.find(normalize_champion_key(key));
      if (hit != en_to_cn.end() && has_stats(hit->second)) return {{hit->second}, false};
    }
  }
  return {{}, false};
}

std::optional<std::string> DataManager::validate_hero(std::string_view name, double threshold) const {
  const std::string text = trim(name);
  if (text.empty()) return std::nullopt;
  std::optional<FuzzyHero> fuzzy;
  const auto [matches, exact] = search_impl(text, &fuzzy);
  if (!matches.empty() && (hero_data.empty() || has_stats(matches.front()))) return matches.front();
  // Reached with a hit when a pinyin list starts with a hero that has no statistics; the text
  // itself may still name one that does.
  if (has_stats(text)) return text;
  if (hero_data.empty()) return std::nullopt;
  // An early return from an index leaves fuzzy empty, and only then are the heroes scored here.
  const FuzzyHero best = fuzzy ? *fuzzy : best_hero(text);  // same name, same candidates, same scorer
  if (best && best->second >= threshold) return best->first;
  return std::nullopt;
}

}  // namespace vantrel
