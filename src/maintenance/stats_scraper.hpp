#pragma once
// The statistics page scraper: reads each champion's augment statistics page of the statistics
// website in a headless Chromium (the lists are built by script in the browser) and returns the
// augments with their tier and ranks. Writes no file; the hero statistics update turns the
// result into rows of hero_augments.csv.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/endpoints.hpp"
#include "core/ordered_map.hpp"
#include "maintenance/driver_download.hpp"
#include "net/webdriver.hpp"

namespace vantrel::maintenance {

// The page contract: the only things about the website's markup the scraper relies on.
inline constexpr const char* AUGMENT_SELECTOR = "strong.text-sm.text-gray-900";
inline constexpr const char* STATS_PAGE_PATH = "/zh-cn/lol/modes/aram-mayhem/{key}/augments";
inline constexpr const char* ALL_TAB = "全部";
struct TierTab {
  const char* tier;  // recorded in the statistics file
  const char* tab;   // the button's text
};
inline constexpr TierTab TIER_TABS[] = {{"白银", "银"}, {"黄金", "黄金"}, {"棱彩", "棱镜"}};
inline constexpr const char* UNKNOWN_TIER = "未知";

inline constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct ScrapedAugment {
  std::string name;
  std::string tier = UNKNOWN_TIER;
  int overall_rank = NO_RANK;
  int t_rank = NO_RANK;
  bool operator==(const ScrapedAugment&) const = default;
};
using AugmentItems = std::vector<ScrapedAugment>;

// Incomplete: a tier tab was clicked twice and its list never replaced the one before it, so the
// page could not be read whole; retried like an empty page.
enum class ScrapeStatus { Clean, Empty, Error, Incomplete };
const char* status_text(ScrapeStatus status);  // "clean", "empty", "error", "incomplete"

struct ChampionTarget {
  std::string cn;  // Chinese name
  std::string en;  // Data Dragon key, case kept
};

struct CrawlResult {
  OrderedMap<std::string, AugmentItems> results;  // Chinese name -> items; only non-empty scrapes
  std::vector<std::string> failed;                // Chinese names, in crawl order
};

// Called after each champion scraped with a result; true ends the crawl after it.
using EarlyStopFunc = std::function<bool(const std::string& cn, const AugmentItems& items)>;

// Where a crawl stands: before each champion (done = those finished) and once at its end.
struct CrawlProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::string current;  // the champion now being read; empty at the end
  std::chrono::seconds elapsed{0};
  std::optional<std::chrono::seconds> left;  // from the pace so far; absent before the first is done
};

// Every wait of the scraper. The defaults are the ones it runs with; tests shorten some.
struct ScraperTimings {
  std::chrono::milliseconds page_wait{12000};     // first augment element after navigation
  std::chrono::milliseconds list_wait{8000};      // first augment element before reading a list
  std::chrono::milliseconds settle{300};          // after that, before the list is read
  std::chrono::milliseconds consent_settle{300};  // after the consent script on the first page
  std::chrono::milliseconds tab_poll{200};        // between reads while a tier tab's list changes
  int tab_polls = 15;                             // about 3 s in all
  std::chrono::milliseconds tab_plain_wait{500};  // after a click with no previous list
  std::chrono::milliseconds retry_pause{1000};    // before attempts 2 and 3
  std::chrono::milliseconds pause_min{300};       // random pause between champions
  std::chrono::milliseconds pause_max{800};
  int attempts = 3;
  int restart_every = 30;  // a fresh browser before every 30th champion a reader reads
  std::chrono::milliseconds page_spacing{300};  // between two page loads, across readers
};

// Readers a crawl runs at once (the setting crawl_parallel, --parallel).
using vantrel::DEFAULT_CRAWL_PARALLEL;
using vantrel::MAX_CRAWL_PARALLEL;

struct ScraperOptions {
  std::string base_url;  // the statistics website, without a trailing "/"
  ScraperTimings timings;
  // Readers at once, 1 to MAX_CRAWL_PARALLEL (others are brought into that range); never more
  // than there are champions to read.
  int parallel = DEFAULT_CRAWL_PARALLEL;
  // Where a driver fetched by the download service is kept and looked for. Empty: the user's
  // cache folder (~/.cache/vantrel/drivers, %LOCALAPPDATA%\vantrel\drivers).
  std::filesystem::path driver_cache_dir;
  // Chrome's first driver source (Chrome for Testing's JSON index) and the one host its archives
  // may come from; empty: VANTREL_DRIVER_URL / VANTREL_DRIVER_HOST, else the public ones.
  std::string driver_download_url;
  std::string driver_download_host;
  // Edge's first driver source (Microsoft's driver host); empty: VANTREL_EDGE_DRIVER_URL /
  // VANTREL_EDGE_DRIVER_HOST, else the public one.
  std::string edge_download_url;
  std::string edge_download_host;
  // Further sources tried in order after the first (mirrors from endpoints.json), each with its own host.
  std::vector<DriverSource> chrome_driver_mirrors;
  std::vector<DriverSource> edge_driver_mirrors;
  // A certificate to trust besides the system's for the downloads (a stand-in index).
  std::optional<std::filesystem::path> driver_ca_file;
  // The browser executable; absent: VANTREL_CHROME_BINARY, else the one find_browsers finds.
  std::optional<std::filesystem::path> browser_binary;
  // Profile folders go under this one; empty: the system's temporary folder.
  std::filesystem::path profile_parent;
  // Asked between steps; true unwinds the crawl with CrawlInterrupted. Empty: Ctrl+C.
  std::function<bool()> interrupted;
  // Told where the crawl stands, on the crawling thread.
  std::function<void(const CrawlProgress&)> on_progress;
  std::uint32_t seed = std::random_device{}();
};

// The statistics website and the driver mirrors of `endpoints`, where `options` names none.
void apply_endpoints(ScraperOptions& options, const Endpoints& endpoints);

// Ctrl+C (or the options' own test) during a crawl. The browser is closed before it leaves.
// Leaving crawl_champions it carries what the crawl had finished; the champion being read when it
// came is never among them.
struct CrawlInterrupted : std::runtime_error {
  CrawlInterrupted() : std::runtime_error("已中断") {}
  std::shared_ptr<const CrawlResult> partial;
};

// An error that ended a crawl once its browser had started (a restart that failed, say): what()
// says why, `partial` carries what the crawl had finished, to be kept as an interruption keeps it.
struct CrawlAborted : std::runtime_error {
  CrawlAborted(const std::string& why, std::shared_ptr<const CrawlResult> finished)
      : std::runtime_error(why), partial(std::move(finished)) {}
  std::shared_ptr<const CrawlResult> partial;
};

// The browser switches: the ones the scraper needs plus the ones a machine without network,
// GPU or display needs.
std::vector<std::string> browser_arguments();

// What the crawl would use, as `vantrel-updater browser` shows it.
struct BrowserReport {
  BrowserInfo browser;
  std::optional<std::filesystem::path> cached_driver;     // kept for the browser's major version
  std::optional<std::filesystem::path> installed_driver;  // on this machine, of the same major
  std::vector<DriverSource> sources;                      // where a driver would be downloaded from
  std::optional<BrowserInfo> fallback;                    // the next browser, when this one's driver cannot be had
};
// One object: kind, path, version, major, cached_driver, installed_driver (null when none),
// driver_sources [{index, host}], fallback (null or {kind, path, version}).
nlohmann::ordered_json browser_report_json(const BrowserReport& report);
// The same as Chinese lines.
std::vector<std::string> browser_report_lines(const BrowserReport& report);

class HeroScraper {
 public:
  explicit HeroScraper(ScraperOptions options);

  std::string page_url(const std::string& key) const;

  // Starts the browser find_browsers gives first, with a driver for its major version: the
  // installed one when it matches, a cached download for that major, a fresh download from its
  // sources in order, then the installed driver whatever its version. When no driver can be had for
  // it, the next browser found (Edge after Chrome) is tried, and the log says so in one line.
  // Throws net::WebDriverError when none of them gives a browser (code "no browser" when there is
  // no browser at all).
  std::unique_ptr<net::ChromeBrowser> setup_driver();
  // The sources a driver for `kind` is downloaded from, in the order they are tried.
  std::vector<DriverSource> driver_sources(BrowserKind kind) const;
  // A fresh driver for `browser`'s major version from its sources in order, each failure told in
  // one line naming the host and the reason; absent when none gave one.
  std::optional<DownloadedDriver> download_driver_for(const BrowserInfo& browser);
  // What setup_driver would start from; absent when there is no browser. Fetches nothing.
  std::optional<BrowserReport> browser_report() const;
  // The page functions drive one tab: the browser's own session or one a reader opened on it.
  std::vector<std::string> extract_augment_names_fast(net::WebDriverSession& driver);
  // With a previous list, `changed` (when given) tells whether the list shown afterwards differs
  // from it; a list that never does after about 3 s is still there when this returns.
  bool click_tab_and_wait(net::WebDriverSession& driver, const std::string& tab_text,
                          const std::vector<std::string>* prev_names = nullptr, bool* changed = nullptr);
  std::pair<AugmentItems, ScrapeStatus> scrape_single_champion(net::WebDriverSession& driver, const std::string& cn_name,
                                                               const std::string& en_name, bool is_first_page = false);
  // Runs reader_count() readers in one browser, each in a tab of its own, taking the champions in
  // order from one queue; the result is the same whatever order they finish in. A reader whose
  // tab dies gets a new one; when the browser dies, the first reader to notice starts a new one
  // and the others take tabs in it. When no browser can be started at all, that error
  // (net::WebDriverError) reaches the caller; a reader that cannot get a tab leaves the rest to the
  // others. Once none is left with champions still to read: CrawlAborted. Ctrl+C or the options'
  // test: CrawlInterrupted.
  CrawlResult crawl_champions(const std::vector<ChampionTarget>& targets, const EarlyStopFunc& early_stop = {});

  const ScraperOptions& options() const { return options_; }
  // The readers a crawl of `targets` champions runs.
  std::size_t reader_count(std::size_t targets) const;

 private:
  std::unique_ptr<net::ChromeBrowser> start_browser(const BrowserInfo& browser, const std::filesystem::path& driver);
  std::unique_ptr<net::ChromeBrowser> start_with_driver_for(const BrowserInfo& browser);
  std::vector<std::string> read_names(net::WebDriverSession& driver);
  // The names of the current tab as extract_augment_names_fast reads them; absent when an error
  // stopped the read (an empty list is a list that did not come).
  std::optional<std::vector<std::string>> read_list(net::WebDriverSession& driver);
  enum class TabClick { Missing, Changed, Unchanged, Failed };
  TabClick click_tab(net::WebDriverSession& driver, const std::string& tab_text, const std::vector<std::string>* prev_names);
  void pause(std::chrono::milliseconds how_long);
  void check_interrupted();
  // Waits for this page load's turn: page loads of all readers keep page_spacing apart.
  void space_page_load();

  struct PageSpacing {
    std::mutex m;
    std::chrono::steady_clock::time_point next{};
  };
  std::shared_ptr<PageSpacing> spacing_;  // the crawl's readers share one; none outside a crawl

  ScraperOptions options_;
  std::mt19937 random_;
  // The browser that last started, tried first when the crawl restarts it.
  std::optional<BrowserInfo> working_browser_;
};

// Builds the items of one page from the 全部 list and the tier lists (tier name, names), in the
// order the tabs were read: overall rank from the first occurrence in 全部, tier and rank within
// tier from the first tab that lists a name, names found only in tier tabs after, with rank 999.
AugmentItems build_items(const std::vector<std::string>& all_names,
                         const std::vector<std::pair<std::string, std::vector<std::string>>>& tier_lists);

// "1小时02分" / "3分05秒" / "12秒": durations in progress lines.
std::string format_duration(std::chrono::seconds s);

}  // namespace vantrel::maintenance
