#pragma once
// The layouts of the data files in the data directory, readers and writers. Every writer
// replaces its file atomically.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "core/ordered_map.hpp"

namespace vantrel {

// champions.json (Chinese name -> English key), pinyin_map.json (Chinese name -> initials) and
// champion_titles.json (Chinese name -> character name): flat objects of strings, four-space
// indentation, in Data Dragon's order.
using NameMap = OrderedMap<std::string, std::string>;
inline constexpr int NAME_MAP_INDENT = 4;
inline constexpr int AUGMENT_FILES_INDENT = 2;

// The largest data file a reader takes. The real files stay below 2 MB; a cap far above them keeps
// a damaged or hostile file from filling memory while the data store loads.
inline constexpr std::uintmax_t MAX_DATA_FILE_BYTES = 64u << 20;

// Strict: throws DataFileError on a value that is not a string (tools and tests of shipped data).
NameMap name_map_from_json(const ojson& object);
NameMap read_name_map(const std::filesystem::path& path);

// What a lenient read of a name map found.
struct NameMapRead {
  NameMap map;                       // the entries whose value is text, in file order
  std::vector<std::string> skipped;  // keys whose value was not text, in file order
  std::string error;                 // why the file could not be read at all; empty when it was read
  bool missing = false;              // the file is not there (error says so too)
};

// Reads a name map the way the program uses one: entries whose value is not text are left out
// (listed in `skipped`) instead of costing the rest of the file; a file that cannot be read or is
// not a JSON object gives an empty map and `error`. Never throws.
NameMapRead read_name_map_lenient(const std::filesystem::path& path);
// The one log line for skipped entries: "⚠️ {file} 中 {n} 个条目的值不是文本，已跳过: ..."; empty
// when nothing was skipped.
std::string skipped_entries_message(const std::filesystem::path& path, const NameMapRead& read);

// Older form kept for callers not yet moved to read_name_map_lenient: fills `into` with the text
// entries and returns the error text (empty when the file was read and every value was text).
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
// The record belongs to the pool: an object whose `inAramPool` is JSON true.
bool is_pool_record(const ojson& record);
// The record is one that recognition uses: a pool record with a non-empty string `apiName` and a
// string `nameZh` that is not a placeholder. The one rule for the data store and every index.
bool is_usable_pool_record(const ojson& record);

// How many records of the database recognition can use.
std::size_t usable_pool_size(const ojson& db);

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
