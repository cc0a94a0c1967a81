#pragma once
// Keeps hero_augments.csv current: refreshes the champion list, picks the champions to scrape by
// update mode, has the scraper read their pages and merges the result with the rows already in
// the file. A champion that is not scraped, or whose scrape fails, keeps its previous rows.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datafiles.hpp"
#include "core/log.hpp"
#include "core/ordered_map.hpp"
#include "maintenance/champion_sync.hpp"
#include "maintenance/context.hpp"
#include "maintenance/stats_scraper.hpp"

namespace vantrel::maintenance {

// One row of the statistics file as read, the six columns as text (rows adapted from an older
// layout get "999" for the ranks they lack).
struct HistoryRow {
  std::string hero;          // 中文名
  std::string en;            // 英文名
  std::string tier;          // 等级
  std::string overall_rank;  // 总排名
  std::string t_rank;        // 等级内序号
  std::string name;          // 海克斯名称
};
// English key -> that champion's rows in file order; keys in file order.
struct History : OrderedMap<std::string, std::vector<HistoryRow>> {
  // Why the file could not be read as a whole (unreadable, a header that names no known layout,
  // rows that could not be read); empty when it was, or when there is no file. A history with
  // damage is never written back: the champions it lost would be written as having no data.
  std::string damage;
};
// Chinese name -> scraped items (only champions scraped with a result).
using ScrapedData = OrderedMap<std::string, AugmentItems>;

// True when the history rows and the scraped items differ as sets of
// (name, tier, overall rank, rank within tier); order and repeats don't count.
bool compare_hero_data(const std::vector<HistoryRow>& history_rows, const AugmentItems& scraped_items);

// The rows of a statistics file's text, read by its header names (the current layout or an older
// one); `damage` set as above. An empty text is an empty history without damage.
History parse_history(std::string_view text);

// The pieces of a console line of names: split at runs of ",", "，" and blanks, empty ones dropped.
std::vector<std::string> split_hero_names(const std::string& line);

inline constexpr int SPOT_CHECK_SAMPLE = 3;

class HeroStatsUpdater {
 public:
  // `scraper.base_url` empty: the statistics website of the context's endpoints.
  explicit HeroStatsUpdater(MaintenanceContext ctx, ScraperOptions scraper = {});

  // Modes "full", "spot_check", "patch", "smart" (any other value: "smart"). True when the update
  // ran to its end, also when some champions failed to scrape.
  bool run_update(const std::string& mode = "smart", const LogSink& log = {},
                  const std::optional<OfficialChampionData>& official_data = std::nullopt);
  // Names: Chinese names, English keys or approximate forms of either. True when at least one was
  // recognised and the update ran to its end.
  bool update_specific_heroes(const std::vector<std::string>& hero_names, const LogSink& log = {});

  History load_csv_history();
  // False (with a "❌" line) when the file could not be written, or when the history could not be
  // read whole (`history.damage`); the old file then stays.
  bool merge_and_save(const NameMap& official_en_to_cn, const History& history, const ScrapedData& scraped);
  // (a difference was found, the sample's scraped data)
  std::pair<bool, ScrapedData> spot_check_and_update(const NameMap& official_en_to_cn, const History& history,
                                                     int sample_size = SPOT_CHECK_SAMPLE);

  // The interactive maintenance menu on `in`; lines to standard output. Returns whether the
  // chosen task ran to its end.
  bool console_main(std::istream& in);

  // The last update read no page at all (every one it asked for failed); it returned false.
  bool read_nothing() const { return read_nothing_; }

  const MaintenanceContext& context() const { return ctx_; }
  std::filesystem::path csv_path() const;
  void set_seed(std::uint32_t seed) { random_.seed(seed); }

 private:
  // The refusal lines for a history that could not be read whole; always false.
  bool refuse_damaged(const History& history, const LogSink& log) const;
  CrawlResult crawl(const std::vector<ChampionTarget>& targets, const EarlyStopFunc& early_stop = {});
  // The crawl of an update. A crawl that was interrupted or ended by an error: what it finished is
  // merged like any scrape (the rest keep their rows), the end said in one line, and nothing is
  // returned; with nothing finished the interruption or error goes on to the caller and the file
  // stays as it was. A crawl that read no page at all: one line, nothing returned, file untouched.
  std::optional<CrawlResult> crawl_for_update(const NameMap& official_en_to_cn, const History& history,
                                              const std::vector<ChampionTarget>& targets, const LogSink& log);
  void keep_finished(const NameMap& official_en_to_cn, const History& history, const CrawlResult& finished,
                     const std::string& end_line, const LogSink& log);

  MaintenanceContext ctx_;
  ScraperOptions scraper_;
  std::mt19937 random_;
  bool read_nothing_ = false;
};

}  // namespace vantrel::maintenance
