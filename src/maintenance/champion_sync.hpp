#pragma once
// Champion list from Data Dragon: champions.json (Chinese name -> English key), the champions'
// character names (champion_titles.json) and the pinyin index (pinyin_map.json).
#include <string>
#include <vector>

#include "core/datafiles.hpp"
#include "maintenance/context.hpp"
#include "maintenance/pinyin.hpp"

namespace vantrel::maintenance {

// Data Dragon's key prefix of the pseudo-champions of an older variant mode; they are no heroes.
inline constexpr const char* JADE_PREFIX = "Jade_";
// Champions never leave the game; a list that lacks more of the local ones than this is a broken or
// hostile answer, not a removal, and changes nothing.
inline constexpr std::size_t MAX_CHAMPIONS_REMOVED = 2;

struct OfficialChampionData {
  NameMap en_to_cn;                          // Data Dragon key -> Chinese name, service order
  NameMap cn_to_en;                          // the reverse, same order
  std::vector<std::string> new_heroes;       // keys the previous champions.json did not hold
  std::vector<std::string> renamed_heroes;   // keys it held under another Chinese name
  bool ok() const { return !en_to_cn.empty(); }
};

// Fetches the current version's zh_CN champion list, rewrites champions.json and
// champion_titles.json and reports new and renamed champions. On any failure prints
// "!!! 官方数据同步失败，请检查网络: {e}" and returns the empty result; champions.json is then left
// as it was.
OfficialChampionData sync_official_data(const MaintenanceContext& ctx);

// Writes pinyin_map.json for the keys of `cn_to_en`. Throws when the converter cannot be loaded
// or the file cannot be written.
void update_pinyin_file(const MaintenanceContext& ctx, const NameMap& cn_to_en, const PinyinConverter& converter);
void update_pinyin_file(const MaintenanceContext& ctx, const NameMap& cn_to_en);

// The stand-alone step (vantrel-pinyin, vantrel-data sync): the sync, then the pinyin index.
// True when both succeeded.
bool run_champion_sync(const MaintenanceContext& ctx);

}  // namespace vantrel::maintenance
