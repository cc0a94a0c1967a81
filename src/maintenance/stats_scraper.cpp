#include "maintenance/stats_scraper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/detail_log.hpp"
#include "core/log.hpp"
#include "maintenance/driver_download.hpp"
#include "net/http.hpp"
#include "platform/child_process.hpp"
#include "platform/text.hpp"

namespace vantrel::maintenance {

namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// One script call per list instead of one request per element.
constexpr const char* READ_NAMES_SCRIPT = R"(
const out = [];
for (const el of document.querySelectorAll(arguments[0])) {
  const t = (el.textContent || '').trim();
  if (Array.from(t).length >= 2) out.push(t);
}
return out;)";

constexpr const char* CLICK_TAB_SCRIPT = R"(
for (const b of document.querySelectorAll('button')) {
  if ((b.textContent || '').trim() === arguments[0]) { b.click(); return true; }
}
return false;)";

// Consent first (its button may be inside a banner removed next), then the overlays themselves.
constexpr const char* CONSENT_SCRIPT = R"(
for (const b of document.querySelectorAll('button')) {
  const t = (b.textContent || '').toLowerCase();
  if (t.includes('agree') || t.includes('accept') || t.includes('同意')) { try { b.click(); } catch (e) {} }
}
for (const el of Array.from(document.querySelectorAll('[class]'))) {
  const c = String(el.getAttribute('class') || '').toLowerCase();
  if (c.includes('consent') || c.includes('cookie')) el.remove();
}
return true;)";

std::vector<std::string> as_names(const ojson& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& x : v)
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

// A driver's failure in the player's words.
std::string driver_words(const net::WebDriverError& e) {
  if (e.code() == "session not created") return "浏览器会话无法建立（驱动与浏览器的版本可能不符）";
  if (e.code() == "driver") return "驱动程序无法运行或没有就绪";
  if (e.code() == "connection") return "连不上驱动程序";
  return "驱动程序报错";
}

// Why a driver would not start, in the player's words; the driver's own (English) words go to the
// detail log.
std::string driver_failure(const std::filesystem::path& driver, const net::WebDriverError& e) {
  log_detail(fmt::format("[Driver] {}: {}", platform::path_utf8(driver), e.what()));
  return driver_words(e);
}

// The same for a failure of the whole start-up: our own messages are Chinese already and say more
// than the code does; the driver's own text (ASCII) is replaced.
std::string player_words(const net::WebDriverError& e) {
  const std::string_view text = e.what();
  const bool ours = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return ours && e.code() != "session not created" ? std::string(text) : driver_words(e);
}

std::string env_or(const char* name, const std::string& fallback) {
  return platform::getenv_nonempty(name).value_or(fallback);
}

}  // namespace

const char* status_text(ScrapeStatus status) {
  switch (status) {
    case ScrapeStatus::Clean: return "clean";
    case ScrapeStatus::Empty: return "empty";
    case ScrapeStatus::Error: return "error";
    case ScrapeStatus::Incomplete: return "incomplete";
  }
  return "error";
}

void apply_endpoints(ScraperOptions& options, const Endpoints& endpoints) {
  if (options.base_url.empty()) options.base_url = endpoints.stats;
  const auto sources = [](const std::vector<DriverMirror>& mirrors) {
    std::vector<DriverSource> out;
    for (const auto& m : mirrors) out.push_back({m.index_url, m.download_host, std::nullopt, {}});
    return out;
  };
  if (options.chrome_driver_mirrors.empty()) options.chrome_driver_mirrors = sources(endpoints.chrome_driver_mirrors);
  if (options.edge_driver_mirrors.empty()) options.edge_driver_mirrors = sources(endpoints.edge_driver_mirrors);
}

std::vector<std::string> browser_arguments() {
  return {
      "--headless",
      "--window-size=1920,1080",
      "--lang=zh-CN",
      std::string("--user-agent=") + BROWSER_USER_AGENT,
      "--disable-blink-features=AutomationControlled",
      "--disable-gpu",
      "--disable-extensions",
      "--disable-dev-shm-usage",
      // No sandbox inside containers and for root; no background traffic to Google's services,
      // which a closed network would only make slow.
      "--no-sandbox",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // The readers share one browser: the page process kept in reserve for the next tab, the
      // pages kept for going back and the address bar's suggestion popup (a page process of its
      // own, in a browser nobody sees) are memory a crawl never uses. Names a browser does not
      // know are ignored; the driver adds its own to the list.
      "--disable-features=BackForwardCache,SpareRendererForSitePerProcess,WebUIOmniboxPopup,WebUIOmniboxFullPopup,"
      "WebUIOmniboxAimPopup",
  };
}

std::string format_duration(std::chrono::seconds s) {
  const long long total = std::max<long long>(0, s.count());
  const long long h = total / 3600, m = (total % 3600) / 60, sec = total % 60;
  if (h > 0) return fmt::format("{}小时{:02}分", h, m);
  if (m > 0) return fmt::format("{}分{:02}秒", m, sec);
  return fmt::format("{}秒", sec);
}

AugmentItems build_items(const std::vector<std::string>& all_names,
                         const std::vector<std::pair<std::string, std::vector<std::string>>>& tier_lists) {
  struct TierRank {
    std::string tier;
    int rank;
  };
  OrderedMap<std::string, TierRank> tier_data;
  for (const auto& [tier, names] : tier_lists)
    for (std::size_t i = 0; i < names.size(); ++i) tier_data.try_emplace(names[i], TierRank{tier, static_cast<int>(i) + 1});

  AugmentItems items;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < all_names.size(); ++i) {
    const std::string& name = all_names[i];
    if (!seen.insert(name).second) continue;
    ScrapedAugment item;
    item.name = name;
    item.overall_rank = static_cast<int>(i) + 1;
    if (const TierRank* t = tier_data.find(name)) {
      item.tier = t->tier;
      item.t_rank = t->rank;
    }
    items.push_back(std::move(item));
  }
  for (const auto& [name, t] : tier_data) {
    if (seen.count(name)) continue;
    items.push_back(ScrapedAugment{name, t.tier, NO_RANK, t.rank});
  }
  return items;
}

HeroScraper::HeroScraper(ScraperOptions options) : options_(std::move(options)), random_(options_.seed) {
  while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
  if (!options_.interrupted) options_.interrupted = [] { return platform::interrupt_requested(); };
  if (options_.driver_cache_dir.empty()) options_.driver_cache_dir = default_driver_cache_dir();
  if (options_.driver_download_url.empty())
    options_.driver_download_url = env_or("VANTREL_DRIVER_URL", DEFAULT_DRIVER_DOWNLOAD_URL);
  if (options_.driver_download_host.empty())
    options_.driver_download_host = env_or("VANTREL_DRIVER_HOST", DEFAULT_DRIVER_DOWNLOAD_HOST);
  if (options_.edge_download_url.empty()) options_.edge_download_url = env_or("VANTREL_EDGE_DRIVER_URL", DEFAULT_EDGE_DRIVER_URL);
  if (options_.edge_download_host.empty())
    options_.edge_download_host = env_or("VANTREL_EDGE_DRIVER_HOST", DEFAULT_EDGE_DRIVER_HOST);
  if (!options_.browser_binary) {
    const std::string b = env_or("VANTREL_CHROME_BINARY", "");
    if (!b.empty()) options_.browser_binary = platform::utf8_path(b);
  }
}

std::string HeroScraper::page_url(const std::string& key) const {
  std::string path = STATS_PAGE_PATH;
  path.replace(path.find("{key}"), 5, key);
  return options_.base_url + path;
}

void HeroScraper::check_interrupted() {
  if (options_.interrupted()) throw CrawlInterrupted();
}

void HeroScraper::pause(std::chrono::milliseconds how_long) {
  // In slices, so that Ctrl+C is noticed within a moment.
  const auto until = std::chrono::steady_clock::now() + how_long;
  for (;;) {
    check_interrupted();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(50ms, until - now));
  }
}

std::vector<DriverSource> HeroScraper::driver_sources(BrowserKind kind) const {
  DriverSource first;
  if (kind == BrowserKind::Edge) {
    first.index_url = options_.edge_download_url;
    first.download_host = options_.edge_download_host;
  } else {
    first.index_url = options_.driver_download_url;
    first.download_host = options_.driver_download_host;
    if (first.download_host == DEFAULT_DRIVER_DOWNLOAD_HOST) first.download_path = DEFAULT_DRIVER_DOWNLOAD_PATH;
  }
  std::vector<DriverSource> out{first};
  for (const auto& m : kind == BrowserKind::Edge ? options_.edge_driver_mirrors : options_.chrome_driver_mirrors)
    out.push_back(m);
  for (auto& s : out)
    if (!s.ca_file) s.ca_file = options_.driver_ca_file;
  return out;
}

std::optional<BrowserReport> HeroScraper::browser_report() const {
  const auto browsers = find_browsers(options_.browser_binary);
  if (browsers.empty()) return std::nullopt;
  BrowserReport r;
  r.browser = browsers.front();
  const int major = r.browser.major();
  r.cached_driver = find_cached_driver(options_.driver_cache_dir, r.browser.kind, major);
  if (auto installed = find_driver_on_path(r.browser.kind); installed && major > 0) {
    const auto v = program_version(*installed);
    if (v && major_version(*v) == major) r.installed_driver = installed;
  }
  r.sources = driver_sources(r.browser.kind);
  if (browsers.size() > 1) r.fallback = browsers[1];
  return r;
}

namespace {

ojson path_or_null(const std::optional<std::filesystem::path>& p) { return p ? ojson(path_utf8(*p)) : ojson(nullptr); }

ojson browser_json(const BrowserInfo& b) {
  return ojson{{"kind", browser_kind_name(b.kind)},
               {"path", path_utf8(b.path)},
               {"version", b.version ? ojson(*b.version) : ojson(nullptr)}};
}

}  // namespace

ojson browser_report_json(const BrowserReport& report) {
  ojson out = browser_json(report.browser);
  out["major"] = report.browser.major();
  out["cached_driver"] = path_or_null(report.cached_driver);
  out["installed_driver"] = path_or_null(report.installed_driver);
  ojson sources = ojson::array();
  for (const auto& s : report.sources) sources.push_back({{"index", s.index_url}, {"host", s.download_host}});
  out["driver_sources"] = sources;
  out["fallback"] = report.fallback ? browser_json(*report.fallback) : ojson(nullptr);
  return out;
}

std::vector<std::string> browser_report_lines(const BrowserReport& report) {
  const BrowserInfo& b = report.browser;
  const char* driver = driver_label(b.kind);
  std::vector<std::string> out;
  out.push_back(fmt::format("浏览器: {} {}", browser_label(b.kind), b.version.value_or("(版本未知)")));
  out.push_back(fmt::format("位置: {}", path_utf8(b.path)));
  if (report.installed_driver)
    out.push_back(fmt::format("驱动: 使用本机已安装的 {}: {}", driver, path_utf8(*report.installed_driver)));
  else if (report.cached_driver)
    out.push_back(fmt::format("驱动: 已缓存主版本 {} 的 {}: {}", b.major(), driver, path_utf8(*report.cached_driver)));
  else if (b.major() > 0)
    out.push_back(fmt::format("驱动: 尚无主版本 {} 的 {}，抓取时下载", b.major(), driver));
  else
    out.push_back(fmt::format("驱动: 读不出浏览器版本，抓取时下载最新稳定版的 {}", driver));
  for (std::size_t i = 0; i < report.sources.size(); ++i)
    out.push_back(fmt::format("驱动来源 {}: {}（下载主机 {}）", i + 1, report.sources[i].index_url, report.sources[i].download_host));
  if (report.fallback)
    out.push_back(fmt::format("备用浏览器: {} {}（{}）", browser_label(report.fallback->kind),
                              report.fallback->version.value_or("(版本未知)"), path_utf8(report.fallback->path)));
  return out;
}

std::unique_ptr<net::ChromeBrowser> HeroScraper::start_browser(const BrowserInfo& browser, const std::filesystem::path& driver) {
  net::ChromeBrowser::Options o;
  o.driver = driver;
  o.binary = browser.path;
  o.edge = browser.kind == BrowserKind::Edge;
  o.args = browser_arguments();
  o.prefs = ojson{{"intl.accept_languages", "zh-CN,zh;q=0.9"}, {"profile.managed_default_content_settings.images", 2}};
  o.exclude_switches = {"enable-logging"};
  o.page_load_strategy = "eager";
  o.profile_parent = options_.profile_parent;
  // A cancel must not wait for a slow page (up to the page-load time-out) to end the crawl.
  o.abandon = options_.interrupted;
  return std::make_unique<net::ChromeBrowser>(std::move(o));
}

std::unique_ptr<net::ChromeBrowser> HeroScraper::setup_driver() {
  check_interrupted();
  // Browsers of an earlier run that was killed outright would otherwise live on.
  net::end_orphaned_browsers(options_.profile_parent);

  std::vector<BrowserInfo> browsers = find_browsers(options_.browser_binary);
  if (browsers.empty()) {
    if (options_.browser_binary)
      throw net::WebDriverError("no browser", fmt::format("找不到指定的浏览器: {}", path_utf8(*options_.browser_binary)));
    throw net::WebDriverError("no browser", no_browser_message());
  }
  // After a fall-back, a restart goes to the browser that worked.
  if (working_browser_) {
    const auto it = std::find_if(browsers.begin(), browsers.end(), [&](const BrowserInfo& b) { return b.path == working_browser_->path; });
    if (it != browsers.end()) std::rotate(browsers.begin(), it, it + 1);
  }
  for (std::size_t i = 0;; ++i) {
    const BrowserInfo& browser = browsers[i];
    try {
      auto started = start_with_driver_for(browser);
      working_browser_ = browser;
      return started;
    } catch (const CrawlInterrupted&) {
      throw;
    } catch (const net::WebDriverError&) {
      check_interrupted();
      if (i + 1 >= browsers.size()) throw;
      const BrowserInfo& next = browsers[i + 1];
      log_line(fmt::format("   [Driver] ⚠ {} 的驱动无法获得，改用 {} {}: {}", browser_label(browser.kind),
                           browser_label(next.kind), next.version.value_or("(版本未知)"), path_utf8(next.path)));
    }
  }
}

std::optional<DownloadedDriver> HeroScraper::download_driver_for(const BrowserInfo& browser) {
  const int major = browser.major();
  const char* driver_name = driver_label(browser.kind);
  if (major == 0)
    log_line(fmt::format("   [Driver] ⚠ 读不出 {} 的版本，改为下载最新稳定版的 {}", browser_label(browser.kind), driver_name));
  std::optional<DownloadedDriver> downloaded;
  for (const DriverSource& source : driver_sources(browser.kind)) {
    check_interrupted();
    const std::string host = net::url_host(source.index_url);
    log_line(major > 0 ? fmt::format("   [Driver] 从 {} 下载与浏览器主版本 {} 相符的 {}...", host, major, driver_name)
                       : fmt::format("   [Driver] 从 {} 下载 {}...", host, driver_name));
    try {
      downloaded = download_driver(browser.kind, source, options_.driver_cache_dir, major, options_.interrupted);
      log_line(fmt::format("   [Driver] 下载成功: {}", path_utf8(downloaded->path)));
      break;
    } catch (const DriverSaveError& e) {
      // This machine's disk or folders, not the network: another source would not help.
      check_interrupted();
      log_line(fmt::format("   [Driver] 驱动已下载，但无法保存到本地缓存: {}", e.what()));
      break;
    } catch (const DriverDownloadError& e) {
      check_interrupted();
      log_line(e.unreachable ? fmt::format("   [Driver] 连不上驱动下载主机 {}，可能需要代理/梯子", e.what())
                             : fmt::format("   [Driver] 驱动下载失败: {}", e.what()));
    }
  }
  return downloaded;
}

std::unique_ptr<net::ChromeBrowser> HeroScraper::start_with_driver_for(const BrowserInfo& browser) {
  // The driver must fit the browser's major version.
  const int major = browser.major();
  const std::string browser_version = browser.version.value_or("(版本未知)");
  const char* driver_name = driver_label(browser.kind);
  log_line(fmt::format("   [Driver] 浏览器: {} {}（{}）", browser_label(browser.kind), browser_version, path_utf8(browser.path)));
  const auto on_path = find_driver_on_path(browser.kind);

  // The distribution's own driver, when it matches the browser: nothing to fetch, nothing to keep.
  if (on_path && major > 0) {
    const auto driver_version = program_version(*on_path);
    if (driver_version && major_version(*driver_version) == major) {
      log_line(fmt::format("   [Driver] 使用本机已安装的 {} {}（与浏览器 {} 相符）: {}", driver_name, *driver_version,
                           browser_version, path_utf8(*on_path)));
      return start_browser(browser, *on_path);
    }
  }

  if (auto cached = find_cached_driver(options_.driver_cache_dir, browser.kind, major)) {
    log_line(fmt::format("   [Driver] 尝试使用本地缓存: {}", path_utf8(*cached)));
    try {
      return start_browser(browser, *cached);
    } catch (const net::WebDriverError& e) {
      check_interrupted();
      // A cached driver that cannot start (damaged, not a driver at all) counts as missing: its
      // folder goes and it is fetched again, once.
      log_line(fmt::format("   [Driver] ⚠ 本地缓存的驱动无法启动，已删除，将重新下载: {}", driver_failure(*cached, e)));
      std::error_code ec;
      std::filesystem::remove_all(cached->parent_path(), ec);
    }
  }

  const std::optional<DownloadedDriver> downloaded = download_driver_for(browser);
  if (downloaded) {
    try {
      return start_browser(browser, downloaded->path);
    } catch (const net::WebDriverError& e) {
      check_interrupted();
      if (e.code() == "session not created" && major_version(downloaded->version) != major) {
        log_detail(fmt::format("[Driver] {}: {}", path_utf8(downloaded->path), e.what()));
        log_line(fmt::format("   [Driver] ⚠ 浏览器与驱动的版本不同：{} {}，{} {}", browser_label(browser.kind),
                             browser_version, driver_name, downloaded->version));
      } else {
        log_line(fmt::format("   [Driver] ⚠ 下载的驱动无法启动: {}", driver_failure(downloaded->path, e)));
      }
    }
  }

  check_interrupted();
  if (!on_path)
    throw net::WebDriverError("driver", fmt::format("无法为 {} {} 准备 {}：本地缓存、下载和本机都没有可用的驱动",
                                                    browser_label(browser.kind), browser_version, driver_name));
  log_line(fmt::format("   [Driver] 改用本机已安装的 {}: {}", driver_name, path_utf8(*on_path)));
  return start_browser(browser, *on_path);
}

std::vector<std::string> HeroScraper::read_names(net::WebDriverSession& driver) {
  return as_names(driver.execute_script(READ_NAMES_SCRIPT, ojson::array({AUGMENT_SELECTOR})));
}

std::optional<std::vector<std::string>> HeroScraper::read_list(net::WebDriverSession& driver) {
  try {
    if (!driver.wait_for_element(AUGMENT_SELECTOR, options_.timings.list_wait)) return std::vector<std::string>{};
    pause(options_.timings.settle);
    return read_names(driver);
  } catch (const CrawlInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    // A cancel gives up the command under way: that is no empty list.
    check_interrupted();
    log_line(fmt::format("   > 提取海克斯名称异常: {}", e.what()));
    return std::nullopt;
  }
}

std::vector<std::string> HeroScraper::extract_augment_names_fast(net::WebDriverSession& driver) {
  return read_list(driver).value_or(std::vector<std::string>{});
}

HeroScraper::TabClick HeroScraper::click_tab(net::WebDriverSession& driver, const std::string& tab_text,
                                             const std::vector<std::string>* prev_names) {
  try {
    const ojson found = driver.execute_script(CLICK_TAB_SCRIPT, ojson::array({tab_text}));
    if (!(found.is_boolean() && found.get<bool>())) {
      log_line(fmt::format("   > 未找到按钮: {}", tab_text));
      return TabClick::Missing;
    }
    if (prev_names) {
      // Poll instead of a fixed wait.
      for (int i = 0; i < options_.timings.tab_polls; ++i) {
        pause(options_.timings.tab_poll);
        if (read_names(driver) != *prev_names) return TabClick::Changed;
      }
      return TabClick::Unchanged;
    }
    pause(options_.timings.tab_plain_wait);
    return TabClick::Changed;
  } catch (const CrawlInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    check_interrupted();
    log_line(fmt::format("   > 点击Tab异常 ({}): {}", tab_text, e.what()));
    return TabClick::Failed;
  }
}

bool HeroScraper::click_tab_and_wait(net::WebDriverSession& driver, const std::string& tab_text,
                                     const std::vector<std::string>* prev_names, bool* changed) {
  const TabClick click = click_tab(driver, tab_text, prev_names);
  if (changed) *changed = click == TabClick::Changed;
  return click == TabClick::Changed || click == TabClick::Unchanged;
}

std::pair<AugmentItems, ScrapeStatus> HeroScraper::scrape_single_champion(net::WebDriverSession& driver,
                                                                         const std::string& cn_name,
                                                                         const std::string& en_name,
                                                                         bool is_first_page) {
  const std::string url = page_url(en_name);
  log_line(fmt::format("[{}] 正在处理: {}", cn_name, url));
  try {
    space_page_load();
    driver.navigate(url);
    // The browser's own error page (no network, nothing listening): no list will ever come. The
    // driver reports the address asked for; the page knows where it is.
    const ojson at = driver.execute_script("return location.href;");
    if (at.is_string() && at.get<std::string>().rfind("chrome-error://", 0) == 0)
      throw std::runtime_error("页面打不开（连不上统计网站）");
    if (!driver.wait_for_element(AUGMENT_SELECTOR, options_.timings.page_wait))
      throw std::runtime_error(fmt::format("{} 秒内页面没有出现海克斯名称", options_.timings.page_wait.count() / 1000.0));

    if (is_first_page) {
      try {
        driver.execute_script(CONSENT_SCRIPT);
      } catch (const net::WebDriverError&) {
      }
      pause(options_.timings.consent_settle);
    }

    log_line("   > 提取「全部」排名...");
    // A missing 全部 tab leaves the page as it is; a click or a read that failed (the browser
    // gone, a broken page) fails the attempt: an empty list taken for the page's would save a
    // half-read champion.
    if (click_tab(driver, ALL_TAB, nullptr) == TabClick::Failed) return {{}, ScrapeStatus::Error};
    const std::optional<std::vector<std::string>> all_read = read_list(driver);
    if (!all_read) return {{}, ScrapeStatus::Error};
    const std::vector<std::string>& all_names = *all_read;
    log_line(fmt::format("   > 「全部」共 {} 个", all_names.size()));

    std::vector<std::pair<std::string, std::vector<std::string>>> tier_lists;
    std::vector<std::string> prev = all_names;
    for (const auto& t : TIER_TABS) {
      TabClick click = click_tab(driver, t.tab, &prev);
      if (click == TabClick::Missing) continue;  // the tier is skipped: its augments stay 未知
      if (click == TabClick::Unchanged) {
        // Still the list before the click: the tab has not loaded (yet), and taking it would give
        // every augment of the earlier list this tier.
        log_line(fmt::format("   > 「{}」的列表没有变化，再点一次", t.tier));
        click = click_tab(driver, t.tab, &prev);
      }
      if (click != TabClick::Changed) {
        if (click == TabClick::Failed) return {{}, ScrapeStatus::Error};
        log_line(fmt::format("   > 「{}」的列表仍没有变化，本页没有读全", t.tier));
        return {{}, ScrapeStatus::Incomplete};
      }
      std::optional<std::vector<std::string>> read = read_list(driver);
      if (!read) return {{}, ScrapeStatus::Error};
      std::vector<std::string> names = std::move(*read);
      log_line(fmt::format("   > 「{}」共 {} 个", t.tier, names.size()));
      prev = names;
      tier_lists.emplace_back(t.tier, std::move(names));
    }

    AugmentItems items = build_items(all_names, tier_lists);
    // A cancel that came while the page was read may have cut a list short.
    check_interrupted();
    if (items.empty()) return {{}, ScrapeStatus::Empty};
    return {std::move(items), ScrapeStatus::Clean};
  } catch (const CrawlInterrupted&) {
    throw;
  } catch (const std::exception& e) {
    if (options_.interrupted()) throw CrawlInterrupted();
    log_line(fmt::format("[{}] 异常: {}", cn_name, e.what()));
    return {{}, ScrapeStatus::Error};
  }
}

namespace {

// What the readers of one crawl share; every member under `m`.
struct CrawlState {
  std::mutex m;
  std::condition_variable changed;               // a champion was finished or given back
  std::deque<std::size_t> queue;                 // targets not yet taken, in order
  std::vector<std::optional<AugmentItems>> items;  // per target: read whole
  std::vector<bool> failed;                      // per target: failed after every attempt
  std::size_t done = 0;                          // read or failed
  std::size_t taken = 0;                         // ever taken from the queue
  std::size_t reading = 0;                       // taken, and neither finished nor given back
  std::size_t allowed = 1;                       // readers that may take another champion
  std::size_t started = 0;                       // readers that got a tab
  std::size_t active = 0;                        // readers with a tab, still taking champions
  bool early_stop = false;
  std::exception_ptr interrupted;                // the cancel, as a reader saw it
  std::exception_ptr start_error;                // why the first reader without a tab had none
  std::string error;                             // why the last failing reader ended
  // Pages in a row that came back without the list, and the readers that had them.
  int listless_in_row = 0;
  std::set<std::size_t> listless_readers;
};

// The browser the readers share; every member under `m`.
struct SharedBrowser {
  std::mutex m;
  std::unique_ptr<net::ChromeBrowser> browser;
  int generation = 0;          // browsers started so far in this crawl
  std::exception_ptr broken;   // the browser could not be started (again): nobody tries after that
};

// The tab a reader reads in, through a session of its own on the shared browser.
struct ReaderTab {
  int generation = 0;  // of the browser it is in; 0: none yet
  std::unique_ptr<net::WebDriverSession> session;
};

// Pages in a row without the list, across more than one reader, before the crawl drops to one.
constexpr int LISTLESS_BACK_OFF = 3;

}  // namespace

void HeroScraper::space_page_load() {
  if (!spacing_) return;
  std::chrono::steady_clock::time_point slot;
  {
    std::lock_guard lock(spacing_->m);
    const auto now = std::chrono::steady_clock::now();
    slot = std::max(now, spacing_->next);
    spacing_->next = slot + options_.timings.page_spacing;
  }
  const auto now = std::chrono::steady_clock::now();
  if (slot > now) pause(std::chrono::ceil<std::chrono::milliseconds>(slot - now));
}

std::size_t HeroScraper::reader_count(std::size_t targets) const {
  const int wanted = std::clamp(options_.parallel, 1, MAX_CRAWL_PARALLEL);
  return std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), targets));
}

CrawlResult HeroScraper::crawl_champions(const std::vector<ChampionTarget>& targets, const EarlyStopFunc& early_stop) {
  log_line(fmt::format("--- 开始抓取 {} 个英雄 ---", targets.size()));
  // The end line comes in every case, also when an error or Ctrl+C ends the crawl.
  struct EndLine {
    ~EndLine() { log_line("--- 爬取阶段结束 ---"); }
  } end_line;

  const std::size_t total = targets.size();
  const std::size_t readers = reader_count(total);
  CrawlState state;
  state.items.resize(total);
  state.failed.assign(total, false);
  state.allowed = readers;
  for (std::size_t i = 0; i < total; ++i) state.queue.push_back(i);
  if (readers > 1) log_line(fmt::format("   > [系统] {} 个读取器同时读取", readers));

  const auto started = std::chrono::steady_clock::now();
  // Under state.m.
  const auto tell = [&](std::size_t done, const std::string& current) {
    CrawlProgress p;
    p.done = done;
    p.total = total;
    p.current = current;
    p.elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    // Elapsed time over the champions done so far (by every reader) gives the estimate for the rest.
    if (done > 0)
      p.left = std::chrono::seconds(p.elapsed.count() * static_cast<long long>(total - done) / static_cast<long long>(done));
    if (options_.on_progress) options_.on_progress(p);
    return p;
  };
  const auto partial = [&] {
    auto r = std::make_shared<CrawlResult>();
    for (std::size_t i = 0; i < total; ++i) {
      if (state.items[i]) r->results.insert_or_assign(targets[i].cn, *state.items[i]);
      else if (state.failed[i]) r->failed.push_back(targets[i].cn);
    }
    return r;
  };

  // One browser for every reader: a browser's own processes (network, storage, GPU, its window's
  // pages) are then had once, and a reader costs one page process.
  SharedBrowser shared;
  auto spacing = std::make_shared<PageSpacing>();

  // Gives `tab` a new tab (a session of its own) in the current browser. The browser is started
  // first when there is none yet, when the one the tab was in has died, or when `renew` asks for a
  // fresh one; a browser another reader has already replaced is simply joined.
  const auto take_tab = [&](ReaderTab& tab, bool renew) {
    std::lock_guard g(shared.m);
    check_interrupted();
    if (shared.broken) std::rethrow_exception(shared.broken);
    const bool same = tab.generation != 0 && tab.generation == shared.generation;
    tab.session.reset();  // a session opened on the browser only lets go of it
    if (!shared.browser || (same && (renew || !shared.browser->alive()))) {
      const bool first = shared.generation == 0;
      if (shared.browser) shared.browser->close();
      shared.browser.reset();
      try {
        shared.browser = setup_driver();
      } catch (const CrawlInterrupted&) {
        throw;
      } catch (const net::WebDriverError& e) {
        check_interrupted();
        if (first) {
          shared.broken = std::current_exception();
          throw;
        }
        log_detail(fmt::format("[Driver] 重启失败: {}", e.what()));
        shared.broken = std::make_exception_ptr(std::runtime_error(fmt::format("浏览器无法重新启动（{}）", player_words(e))));
        std::rethrow_exception(shared.broken);
      }
      ++shared.generation;
    } else if (same) {
      log_line("   > 浏览器仍在运行，改用新的标签页");
    }
    tab.session = shared.browser->open_session();
    tab.generation = shared.generation;
  };

  const auto reader = [&](std::size_t r) {
    HeroScraper me(*this);
    me.random_.seed(options_.seed + static_cast<std::uint32_t>(r));
    me.spacing_ = spacing;
    ReaderTab tab;
    struct LetGoAtEnd {
      ReaderTab& tab;
      const HeroScraper& me;
      ~LetGoAtEnd() {
        // After a cancel the driver may still be busy with a page: nothing more is asked of it.
        if (tab.session && me.options_.interrupted()) tab.session->forget();
      }
    } let_go{tab, me};

    try {
      take_tab(tab, false);
    } catch (const CrawlInterrupted&) {
      std::lock_guard lock(state.m);
      state.interrupted = std::current_exception();
      return;
    } catch (const std::exception& e) {
      std::lock_guard lock(state.m);
      if (!state.start_error) state.start_error = std::current_exception();
      if (readers > 1 && state.started > 0)
        log_line(fmt::format("   > [系统] 读取器 {} 打不开新的标签页，由其余读取器继续: {}", r + 1, e.what()));
      return;
    }
    {
      std::lock_guard lock(state.m);
      ++state.started;
      ++state.active;
    }
    struct Leave {
      CrawlState& state;
      ~Leave() {
        std::lock_guard lock(state.m);
        --state.active;
        state.changed.notify_all();
      }
    } leave{state};

    std::optional<std::size_t> current;  // taken and neither read nor failed yet
    const auto finish = [&] {  // under state.m
      ++state.done;
      --state.reading;
      current.reset();
      state.changed.notify_all();
    };
    int pages = 0;
    try {
      for (;;) {
        me.check_interrupted();  // a stop asked for while the last one finished: not a page more
        // With several readers, a champion's lines go out together once it is done.
        std::optional<LogGroup> group;
        if (readers > 1) group.emplace();
        std::size_t i = 0;
        {
          std::unique_lock lock(state.m);
          for (;;) {
            if (state.interrupted || state.early_stop || r >= state.allowed) return;
            if (!state.queue.empty()) break;
            // Nothing to take, but a champion another reader is reading may still come back.
            if (state.reading == 0) return;
            state.changed.wait_for(lock, 50ms);
            me.check_interrupted();
          }
          i = state.queue.front();
          state.queue.pop_front();
          current = i;
          ++state.reading;
          log_line(fmt::format("--- 进度 [{}/{}] : {} ---", i + 1, total, targets[i].cn));
          if (state.taken++ > 0) {  // the first was told before the browsers started
            const CrawlProgress now = tell(state.done, targets[i].cn);
            if (now.left)
              log_line(fmt::format("   > 已用 {}，预计剩余 {}", format_duration(now.elapsed), format_duration(*now.left)));
          }
        }
        const ChampionTarget& target = targets[i];
        ++pages;
        const int every = options_.timings.restart_every;
        if (pages > 1 && every > 0 && pages % every == 0) {
          bool alone = false;
          {
            std::lock_guard lock(state.m);
            alone = state.active == 1;
          }
          if (alone) {
            log_line("   > [系统] 定期重启浏览器释放资源...");
            take_tab(tab, true);
          } else {
            // The other readers' pages stay: a fresh tab gives this reader's page process back.
            log_line("   > [系统] 定期换用新的标签页释放资源...");
            try {
              tab.session->renew_tab();
            } catch (const net::WebDriverError&) {
              me.check_interrupted();
              take_tab(tab, false);
            }
          }
        }

        const int attempts = std::max(1, options_.timings.attempts);
        for (int attempt = 1; attempt <= attempts; ++attempt) {
          auto [items, status] = me.scrape_single_champion(*tab.session, target.cn, target.en, pages == 1 && attempt == 1);
          if (status == ScrapeStatus::Clean && !items.empty()) {
            log_line(fmt::format("   > 成功抓取 {} 条", items.size()));
            std::lock_guard lock(state.m);
            state.items[i] = std::move(items);
            finish();
            state.listless_in_row = 0;
            state.listless_readers.clear();
            if (early_stop && early_stop(target.cn, *state.items[i]) && !state.early_stop) {
              state.early_stop = true;
              log_line("   > ⚠️ 触发提前结束条件，停止后续抽样。");
            }
            break;
          }
          me.check_interrupted();
          log_line(fmt::format("   > 数据为空 (状态: {})，重试 ({}/{})", status_text(status), attempt, attempts));
          bool answered = true;
          try {
            tab.session->title();
          } catch (const net::WebDriverError&) {
            answered = false;
            me.check_interrupted();
            log_line("   > 浏览器连接断开，重启中...");
            take_tab(tab, false);
          }
          if (answered && status != ScrapeStatus::Incomplete) {
            // A block, a challenge or an error page in place of the statistics (not a browser that
            // died), on more than one reader: fewer readers, for the rest of the crawl.
            std::lock_guard lock(state.m);
            ++state.listless_in_row;
            state.listless_readers.insert(r);
            if (state.allowed > 1 && state.listless_in_row >= LISTLESS_BACK_OFF && state.listless_readers.size() > 1) {
              state.allowed = 1;
              log_line(fmt::format("⚠ 多个读取器接连读不到统计列表（网站可能在限制访问），其余英雄改由 1 个读取器读取"));
            }
          }
          if (attempt < attempts) {
            me.pause(options_.timings.retry_pause);
          } else {
            log_line(fmt::format("   > ❌ {} 失败", target.cn));
            std::lock_guard lock(state.m);
            state.failed[i] = true;
            finish();
          }
        }
        {
          std::lock_guard lock(state.m);
          if (state.early_stop) break;
        }
        const auto lo = options_.timings.pause_min.count(), hi = std::max(lo, options_.timings.pause_max.count());
        me.pause(std::chrono::milliseconds(std::uniform_int_distribution<long long>(lo, hi)(me.random_)));
      }
    } catch (const CrawlInterrupted&) {
      std::lock_guard lock(state.m);
      state.interrupted = std::current_exception();
    } catch (const std::exception& e) {
      std::lock_guard lock(state.m);
      if (me.options_.interrupted()) {
        state.interrupted = std::make_exception_ptr(CrawlInterrupted());
      } else {
        // This reader ends; the champion it was reading goes back for another one (never read
        // twice: it was not finished).
        if (current) {
          state.queue.push_front(*current);
          --state.reading;
          state.changed.notify_all();
        }
        state.error = e.what();
        if (readers > 1) log_line(fmt::format("   > [系统] 读取器 {} 已停止: {}", r + 1, e.what()));
      }
    }
  };

  if (total > 0) tell(0, targets.front().cn);
  {
    std::vector<std::thread> others;
    for (std::size_t r = 1; r < readers; ++r) others.emplace_back(reader, r);
    if (total > 0) reader(0);
    for (auto& t : others) t.join();
  }
  if (shared.browser) shared.browser->close();

  if (state.interrupted) {
    CrawlInterrupted stop;
    stop.partial = partial();
    throw stop;
  }
  if (total > 0 && state.started == 0 && state.start_error) std::rethrow_exception(state.start_error);
  if (!state.early_stop && !state.queue.empty())
    throw CrawlAborted(state.error.empty() ? "没有可用的浏览器" : state.error, partial());
  tell(total, "");
  CrawlResult result = std::move(*partial());
  return result;
}

}  // namespace vantrel::maintenance
