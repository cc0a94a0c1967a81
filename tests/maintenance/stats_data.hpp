#pragma once
// A small data set for the update tests: three champions, their stand-in pages, a Data Dragon
// stand-in and statistics files in each layout.
#include <filesystem>
#include <string>
#include <vector>

#include "core/csv_io.hpp"
#include "core/datafiles.hpp"
#include "fakes/stats_site.hpp"
#include "maintenance/champion_sync.hpp"

namespace vantrel::testing_support {

inline maintenance::OfficialChampionData three_champions() {
  maintenance::OfficialChampionData d;
  for (const auto& [en, cn] : std::vector<std::pair<std::string, std::string>>{
           {"Brand", "复仇焰魂"}, {"Annie", "黑暗之女"}, {"Ashe", "寒冰射手"}}) {
    d.en_to_cn.insert_or_assign(en, cn);
    d.cn_to_en.insert_or_assign(cn, en);
  }
  return d;
}

// Each champion's page: two names in 全部, one per tier tab.
inline fakes::StatsPage page_for(const std::string& cn) {
  return fakes::StatsPage::of({cn + "之力", cn + "之心"}, {cn + "之心"}, {cn + "之力"}, {cn + "之魂"});
}

// The rows that page gives, in the current layout.
inline std::vector<CsvRow> rows_for(const std::string& cn, const std::string& en) {
  return {{cn, en, "黄金", "1", "1", cn + "之力"},
          {cn, en, "白银", "2", "1", cn + "之心"},
          {cn, en, "棱彩", "999", "1", cn + "之魂"}};
}

inline void serve_data_dragon(fakes::StatsSite& site) {
  site.set_file("/api/versions.json", R"(["15.24.1", "15.23.1"])");
  site.set_file("/cdn/15.24.1/data/zh_CN/champion.json", R"({"type": "champion", "data": {
    "Brand": {"id": "Brand", "name": "复仇焰魂", "title": "布兰德"},
    "Annie": {"id": "Annie", "name": "黑暗之女", "title": "安妮"},
    "Ashe": {"id": "Ashe", "name": "寒冰射手", "title": "艾希"},
    "Jade_Brand": {"id": "Jade_Brand", "name": "复仇焰魂", "title": ""}}})");
}

inline void write_csv(const std::filesystem::path& path, const std::vector<CsvRow>& rows) {
  std::filesystem::create_directories(path.parent_path());
  std::string error;
  const std::string text = format_csv(rows, true);
  FILE* f = std::fopen(path.string().c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace vantrel::testing_support
