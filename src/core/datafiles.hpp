#pragma once
// The layouts of the data files in the data directory, readers and writers. Every writer
// replaces its file atomically.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/ordered_map.hpp"

namespace vantrel {

// champions.json (Chinese name -> English key) and pinyin_map.json (Chinese name -> initials):
// flat objects of strings, four-space indentation, in Data Dragon's order.
using NameMap = OrderedMap<std::string, std::string>;
inline constexpr int NAME_MAP_INDENT = 4;
inline constexpr int AUGMENT_FILES_INDENT = 2;

// Throws DataFileError; on a value that is not a string the entries before it are in `partial`.
NameMap name_map_from_json(const ojson& object, NameMap* partial = nullptr);
NameMap read_name_map(const std::filesystem::path& path);
// Reads into `into`; on failure `into` keeps the entries read before it, and the error text is
// returned (empty on success).
std::string read_name_map_keeping_partial(const std::filesystem::path& path, NameMap& into);
ojson name_map_to_json(const NameMap& map);
bool write_name_map(const std::filesystem::path& path, const NameMap& map, std::string& error);

// hero_augments.csv
inline const std::vector<std::string> CSV_HEADER{"中文名", "英文名", "等级", "总排名", "等级内序号", "海克斯名称"};
inline constexpr int NO_RANK = 999;

struct HeroAugmentRow {
  std::string hero;  // 中文名
  std::string en;    // 英文名
  std::string tier;  // 等级: 白银 / 黄金 / 棱彩 / 未知
  int overall_rank = NO_RANK;
  int t_rank = NO_RANK;
  std::string name;  // 海克斯名称
};

std::string format_hero_augments(const std::vector<HeroAugmentRow>& rows);
bool write_hero_augments(const std::filesystem::path& path, const std::vector<HeroAugmentRow>& rows, std::string& error);

// A rank field: a decimal whole number, blanks around it allowed; anything else is NO_RANK.
int parse_rank(std::string_view field);

// augments_official.json and its derived files.
// A name made only of "?", "？" and blanks stands in the game data for an augment not named yet.
bool is_placeholder_name(std::string_view name);
// The record is one that readers use: in the pool, with an API name and a real Chinese name.
bool is_usable_pool_record(const ojson& record);

bool write_augments_official(const std::filesystem::path& path, const ojson& db, std::string& error);

// augment_alias_zh.json: every real name of a pool record -> its API name, or the sorted list of
// API names when several records share it; keys in code-point order.
ojson build_alias_index(const ojson& db);
// augments_rarity_map.json
ojson build_rarity_reference(const ojson& db);

// augments_sync_state.json: an unreadable or missing file reads as an empty object.
ojson read_sync_state(const std::filesystem::path& path);
bool write_sync_state(const std::filesystem::path& path, const ojson& state, std::string& error);

}  // namespace vantrel
