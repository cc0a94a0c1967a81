#pragma once
// The hero augment data store: per-hero augment rankings, the indexes that turn typed or reported
// names into hero names, and the official augment pool. Built once, read-only afterwards, so it is
// shared between threads without a lock.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datafiles.hpp"
#include "core/json_io.hpp"
#include "core/ordered_map.hpp"

namespace vantrel {

struct RankRecord {
  std::string tier;  // 棱彩 / 黄金 / 白银 / 未知
  int overall_rank = NO_RANK;
  int t_rank = NO_RANK;
  bool operator==(const RankRecord&) const = default;
};

// An official augment record exactly as read from augments_official.json.
using AugmentRecord = std::shared_ptr<const ojson>;

// Built-in nicknames, nickname -> hero name, in table order.
extern const std::vector<std::pair<std::string, std::string>> HERO_NICKNAMES;

// The lookup form of a champion's character name: white space and middle dots removed, ASCII
// lower-cased, so 奥瑞利安·索尔 and 奥瑞利安 索尔 meet.
std::string title_key(std::string_view title);

class DataManager {
 public:
  // Loads from the data directory of BASE_DIR.
  DataManager();
  // Loads from `base_dir`/data (tools and tests point it elsewhere).
  explicit DataManager(const std::filesystem::path& base_dir);

  // (matches, exact)
  std::pair<std::vector<std::string>, bool> search_hero(std::string_view query) const;
  // A hero name that has statistics (any found name while there are none), or absent.
  std::optional<std::string> validate_hero(std::string_view name, double threshold = 65) const;

  bool has_stats(const std::string& hero) const { return hero_data.contains(hero); }

  using AugmentRanks = OrderedMap<std::string, RankRecord>;
  OrderedMap<std::string, AugmentRanks> hero_data;
  // hero -> augment key -> (augment name as in hero_data, its ranking), in statistics order.
  std::unordered_map<std::string, OrderedMap<std::string, std::pair<std::string, RankRecord>>> hero_norm;
  std::unordered_map<std::string, std::vector<std::string>> pinyin_map;
  NameMap cn_to_en;
  std::unordered_map<std::string, std::string> en_to_cn;
  std::vector<std::string> en_names;
  std::unordered_map<std::string, std::string> nicknames;
  // title_key of a character name (champion_titles.json) -> hero name; heroes the data knows only.
  std::unordered_map<std::string, std::string> titles;
  OrderedMap<std::string, AugmentRecord> official_augments;
  OrderedMap<std::string, AugmentRecord> official_names;  // database order, Chinese name first
  bool official_ready = false;
  std::filesystem::path base_dir;
  std::filesystem::path data_dir;

 private:
  void load_statistics(const std::filesystem::path& csv_path);
  NameMap load_name_map(const std::filesystem::path& path);
  void load_pinyin(const std::filesystem::path& path);
  void load_champions(const std::filesystem::path& path);
  void load_titles(const std::filesystem::path& path);
  void build_hero_norm();
  void load_official(const std::filesystem::path& path);
  void build_nicknames();

  using FuzzyHero = std::optional<std::pair<std::string, double>>;
  FuzzyHero best_hero(std::string_view name) const;
  // search_hero; when it ran the fuzzy pass over the heroes, its best match is left in `*fuzzy`
  // so that validate_hero does not score every hero a second time.
  std::pair<std::vector<std::string>, bool> search_impl(std::string_view query, std::optional<FuzzyHero>* fuzzy) const;

  // Fuzzy candidates, prepared once (see prepare_for_fuzzy in the source).
  std::vector<std::u32string> hero_choices_;
  std::vector<std::string> hero_names_;
  std::vector<std::u32string> en_choices_;
};

}  // namespace vantrel
