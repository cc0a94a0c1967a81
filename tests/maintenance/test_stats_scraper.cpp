// The scraper with real headless Chromium against the stand-in statistics site.
#include <chrono>
#include <filesystem>

#include <algorithm>
#include <fstream>

#include "fakes/fake_server.hpp"
#include "maintenance/browser_fixture.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/zip_maker.hpp"
#include "maintenance/stats_scraper.hpp"
#include "platform/child_process.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
using namespace std::chrono_literals;

namespace {

class Scraper : public testing_support::BrowserTest {};

fakes::StatsPage ok_page(const std::string& tag) {
  return fakes::StatsPage::of({tag + "甲", tag + "乙"}, {tag + "甲"}, {tag + "乙"}, {});
}

}  // namespace

TEST(ScraperItems, RanksComeFromTheFirstListThatHoldsAName) {
  // 全部 lists 甲 twice; 乙 is in two tier tabs; 戊 and 己 appear only in tier tabs.
  const AugmentItems items = build_items({"甲", "乙", "甲", "丙", "丁"},
                                         {{"白银", {"乙", "戊"}}, {"黄金", {"甲", "乙", "己"}}, {"棱彩", {}}});
  const AugmentItems expected{
      {"甲", "黄金", 1, 1}, {"乙", "白银", 2, 1}, {"丙", "未知", 4, 999},
      {"丁", "未知", 5, 999}, {"戊", "白银", 999, 2}, {"己", "黄金", 999, 3},
  };
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(build_items({}, {{"白银", {}}}).empty());
}

TEST_F(Scraper, ReadsEveryTabOfAPage) {
  fakes::StatsPage page = fakes::StatsPage::of({"狂徒之力", "吸血鬼", "狂徒之力", "双刃剑", "冰霜"},
                                               {"吸血鬼", "小猫咪"}, {"狂徒之力", "吸血鬼", "大力士"}, {"升级版"});
  site_.set_page("Brand", page);
  site_.set_page("Annie", ok_page("安"));

  HeroScraper scraper(options());
  const CrawlResult result = scraper.crawl_champions({{"复仇焰魂", "Brand"}, {"黑暗之女", "Annie"}});
  ASSERT_TRUE(result.failed.empty()) << all_lines();
  ASSERT_EQ(result.results.size(), 2u);
  const AugmentItems expected{
      {"狂徒之力", "黄金", 1, 1}, {"吸血鬼", "白银", 2, 1}, {"双刃剑", "未知", 4, 999}, {"冰霜", "未知", 5, 999},
      {"小猫咪", "白银", 999, 2}, {"大力士", "黄金", 999, 3}, {"升级版", "棱彩", 999, 1},
  };
  EXPECT_EQ(result.results.at("复仇焰魂"), expected);

  const std::string url = site_.base_url() + "/zh-cn/lol/modes/aram-mayhem/Brand/augments";
  for (const std::string line : {"--- 开始抓取 2 个英雄 ---", "--- 进度 [1/2] : 复仇焰魂 ---", "   > 「全部」共 5 个",
                                 "   > 「白银」共 2 个", "   > 「黄金」共 3 个", "   > 「棱彩」共 1 个", "   > 成功抓取 7 条",
                                 "--- 进度 [2/2] : 黑暗之女 ---", "--- 爬取阶段结束 ---"})
    EXPECT_TRUE(has_line(line)) << line << "\n" << all_lines();
  EXPECT_TRUE(has_line("[复仇焰魂] 正在处理: " + url)) << all_lines();
  // The consent banner is dealt with on the first page only; images are never fetched.
  EXPECT_EQ(site_.hits("/consent"), 1);
  EXPECT_EQ(site_.image_hits(), 0);
}

// A tier tab whose list never replaces the one before the click is not read as that tier (every
// augment of 全部 would become 白银): clicked once more, then the page counts as not read whole. A
// tab that is not on the page is skipped, its augments left 未知.
TEST_F(Scraper, ATabThatNeverLoadsIsClickedTwiceThenThePageIsIncompleteAndAMissingTabIsSkipped) {
  fakes::StatsPage frozen = fakes::StatsPage::of({"甲甲", "乙乙"}, {"乙乙"}, {"丙丙"}, {"丁丁"});
  frozen.frozen_tabs = {"银"};
  site_.set_page("Annie", frozen);
  fakes::StatsPage missing = fakes::StatsPage::of({"甲甲", "乙乙"}, {"乙乙"}, {"丙丙"}, {"丁丁"});
  missing.missing_tabs = {"棱镜"};
  site_.set_page("Ashe", missing);

  ScraperOptions o = options();
  o.timings.page_wait = 12s;  // the real waits of a page, as the crawl runs them
  o.timings.list_wait = 8s;
  HeroScraper scraper(o);
  auto browser = scraper.setup_driver();
  ASSERT_TRUE(browser);
  browser->session().navigate(scraper.page_url("Annie"));
  ASSERT_TRUE(browser->session().wait_for_element(AUGMENT_SELECTOR, 5s));
  const std::vector<std::string> all{"甲甲", "乙乙"};
  ASSERT_EQ(scraper.extract_augment_names_fast(browser->session()), all);

  const auto started = std::chrono::steady_clock::now();
  bool changed = true;
  EXPECT_TRUE(scraper.click_tab_and_wait(browser->session(), "银", &all, &changed));
  EXPECT_FALSE(changed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2800ms) << "the frozen tab was given up early";
  EXPECT_TRUE(scraper.click_tab_and_wait(browser->session(), "黄金", &all, &changed));
  EXPECT_TRUE(changed);
  // A tab whose label only starts the same way is no match.
  EXPECT_FALSE(scraper.click_tab_and_wait(browser->session(), "黄", &all));
  EXPECT_TRUE(has_line("   > 未找到按钮: 黄"));

  auto [items, status] = scraper.scrape_single_champion(browser->session(), "黑暗之女", "Annie");
  EXPECT_EQ(status, ScrapeStatus::Incomplete) << all_lines();
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(count_lines("   > 「白银」的列表没有变化，再点一次"), 1) << all_lines();
  EXPECT_TRUE(has_line("   > 「白银」的列表仍没有变化，本页没有读全")) << all_lines();
  EXPECT_FALSE(has_line("   > 「黄金」共 1 个")) << "read on after a tab that never loaded";

  std::tie(items, status) = scraper.scrape_single_champion(browser->session(), "寒冰射手", "Ashe");
  EXPECT_EQ(status, ScrapeStatus::Clean);
  const AugmentItems expected{{"甲甲", "未知", 1, 999}, {"乙乙", "白银", 2, 1}, {"丙丙", "黄金", 999, 1}};
  EXPECT_EQ(items, expected) << all_lines();
  EXPECT_TRUE(has_line("   > 未找到按钮: 棱镜"));
  browser->close();
}

TEST_F(Scraper, APageWithoutAugmentsFailsAfterThreeAttemptsAndTheCrawlGoesOn) {
  fakes::StatsPage never;
  never.never_lists = true;
  site_.set_page("Never", never);
  fakes::StatsPage broken;
  broken.broken = true;
  site_.set_page("Broken", broken);
  fakes::StatsPage empty;  // lists exist, but hold no name
  empty.missing_tabs = {"银", "黄金", "棱镜"};
  site_.set_page("Empty", empty);
  fakes::StatsPage slow = ok_page("慢");
  slow.response_delay_ms = 700;
  slow.list_delay_ms = 600;
  site_.set_page("Slow", slow);

  HeroScraper scraper(options());
  const CrawlResult result = scraper.crawl_champions(
      {{"无", "Never"}, {"坏", "Broken"}, {"空", "Empty"}, {"慢", "Slow"}});
  const std::vector<std::string> failed{"无", "坏", "空"};
  EXPECT_EQ(result.failed, failed) << all_lines();
  ASSERT_EQ(result.results.size(), 1u);
  EXPECT_EQ(result.results.at("慢").size(), 2u);

  for (int attempt = 1; attempt <= 3; ++attempt)
    EXPECT_EQ(count_lines("   > 数据为空 (状态: error)，重试 (" + std::to_string(attempt) + "/3)"), 2) << all_lines();
  EXPECT_EQ(count_lines("   > 数据为空 (状态: empty)，重试 (3/3)"), 1);
  EXPECT_TRUE(has_line("   > ❌ 无 失败"));
  EXPECT_TRUE(has_line("   > ❌ 坏 失败"));
  EXPECT_EQ(site_.hits(fakes::StatsSite::page_path("Never")), 3);
  EXPECT_FALSE(has_line("   > 浏览器连接断开，重启中..."));
}

TEST_F(Scraper, AnEarlyStopEndsTheCrawlAfterTheFirstChampion) {
  for (const char* key : {"A1", "A2", "A3"}) site_.set_page(key, ok_page(key));
  HeroScraper scraper(options());
  std::vector<std::string> asked;
  const CrawlResult result = scraper.crawl_champions({{"一", "A1"}, {"二", "A2"}, {"三", "A3"}},
                                                     [&](const std::string& cn, const AugmentItems& items) {
                                                       asked.push_back(cn);
                                                       EXPECT_EQ(items.size(), 2u);
                                                       return true;
                                                     });
  EXPECT_EQ(asked, std::vector<std::string>{"一"});
  EXPECT_EQ(result.results.size(), 1u);
  EXPECT_TRUE(result.failed.empty());
  EXPECT_TRUE(has_line("   > ⚠️ 触发提前结束条件，停止后续抽样。"));
  EXPECT_EQ(site_.hits(fakes::StatsSite::page_path("A2")), 0);
  EXPECT_TRUE(has_line("--- 爬取阶段结束 ---"));
}

TEST_F(Scraper, ADeadBrowserIsReplacedAndTheBrowserIsRenewedOnSchedule) {
  for (const char* key : {"B1", "B2", "B3"}) site_.set_page(key, ok_page(key));
  ScraperOptions o = options();
  o.timings.restart_every = 3;  // before the 3rd champion, as before every 30th in real runs
  HeroScraper scraper(o);
  const CrawlResult result = scraper.crawl_champions(
      {{"一", "B1"}, {"二", "B2"}, {"三", "B3"}}, [&](const std::string& cn, const AugmentItems&) {
        // The browser dies between two champions.
        if (cn == "一") { EXPECT_GT(platform::end_processes_with_argument(profiles().string()), 0); }
        return false;
      });
  EXPECT_TRUE(result.failed.empty()) << all_lines();
  EXPECT_EQ(result.results.size(), 3u);
  EXPECT_EQ(count_lines("   > 浏览器连接断开，重启中..."), 1) << all_lines();
  EXPECT_EQ(count_lines("   > [系统] 定期重启浏览器释放资源..."), 1);
  EXPECT_TRUE(has_line("   > 数据为空 (状态: error)，重试 (1/3)"));
}

// A browser that is not there is said to be missing, in Chinese and by its path, before any
// download is tried: no network, no proxy is blamed.
TEST_F(Scraper, AMissingBrowserFailsTheCrawlSayingSoWithoutBlamingTheNetwork) {
  ScraperOptions o = options();
  o.browser_binary = dir_ / "没有这个" / "chromium";
  HeroScraper scraper(o);
  try {
    scraper.crawl_champions({{"一", "A1"}});
    ADD_FAILURE() << "a crawl without a browser went on";
  } catch (const net::WebDriverError& e) {
    EXPECT_EQ(e.code(), "no browser");
    EXPECT_EQ(std::string(e.what()), "找不到指定的浏览器: " + o.browser_binary->string());
  }
  EXPECT_FALSE(scraper.browser_report().has_value());
  for (const char* never : {"下载", "代理", "联网"}) EXPECT_EQ(all_lines().find(never), std::string::npos) << all_lines();
  EXPECT_TRUE(has_line("--- 爬取阶段结束 ---"));
  EXPECT_FALSE(has_line("--- 进度 [1/1] : 一 ---"));
}

// The driver: the installed one when it matches the browser's major version; otherwise a cached
// download for that version, where one that cannot start is deleted and fetched again once, from
// an https index on the trusted host only.
TEST_F(Scraper, TheDriverFitsTheBrowserAndABrokenCachedOneIsReplacedOnce) {
  const auto installed = find_driver_on_path();
  ASSERT_TRUE(installed);
  const auto found = find_browser(std::nullopt);
  ASSERT_TRUE(found);
  const auto browser = std::optional<std::filesystem::path>(found->path);
  site_.set_page("A1", ok_page("甲"));
  const auto said = [&](const std::string& text) {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };

  // The installed browser and driver match: no download is even tried.
  {
    HeroScraper scraper(options());
    auto started = scraper.setup_driver();
    started->session().navigate(scraper.page_url("A1"));
    EXPECT_EQ(started->session().title(), "A1 海克斯统计");
    EXPECT_TRUE(said("   [Driver] 使用本机已安装的 ChromeDriver ")) << all_lines();
    EXPECT_FALSE(said("下载")) << all_lines();
  }

  // A browser of major version 999 (the real one behind a script that says so): the installed
  // driver does not fit, the cached one for 999 is broken.
  const auto wrapper = dir_ / "chromium-999";
  {
    std::ofstream out(wrapper);
    out << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Chromium 999.0.0.1 built on test'; exit 0; fi\nexec "
        << browser->string() << " \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  fakes::FakeServer index;
  const auto ca = dir_ / "ca.pem";
  {
    std::ofstream out(ca);
    out << index.certificate_pem();
  }
  const ojson milestone = {{"milestone", "999"}, {"version", "999.0.0.1"},
                           {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", index.base_url() + "/dl.zip"}}}}}}};
  index.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"999", milestone}}}}));
  index.set("GET", "/dl.zip", fakes::Reply::make(200, testing_support::make_zip("chromedriver-linux64/chromedriver",
                                                                               "#!/bin/sh\nexec " + installed->string() + " \"$@\"\n", true),
                                                 "application/zip"));
  ScraperOptions o = options();
  o.browser_binary = wrapper;
  o.driver_download_url = index.base_url() + "/cft";
  o.driver_download_host = "127.0.0.1:" + std::to_string(index.port());
  o.driver_ca_file = ca;
  const auto broken = o.driver_cache_dir / "chrome-999" / "999.0.0.0" / DRIVER_FILE_NAME;
  std::filesystem::create_directories(broken.parent_path());
  {
    std::ofstream out(broken);
    out << "#!/bin/sh\nexit 1\n";
  }
  std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
  const auto downloaded = o.driver_cache_dir / "chrome-999" / "999.0.0.1" / DRIVER_FILE_NAME;
  {
    HeroScraper scraper(o);
    auto started = scraper.setup_driver();
    started->session().navigate(scraper.page_url("A1"));
    EXPECT_EQ(started->session().title(), "A1 海克斯统计");
    EXPECT_TRUE(said("   [Driver] ⚠ 本地缓存的驱动无法启动，已删除，将重新下载: ")) << all_lines();
    EXPECT_TRUE(has_line("   [Driver] 下载成功: " + downloaded.string())) << all_lines();
    EXPECT_FALSE(std::filesystem::exists(broken.parent_path()));
  }
  {
    HeroScraper scraper(o);
    auto started = scraper.setup_driver();
    EXPECT_TRUE(has_line("   [Driver] 尝试使用本地缓存: " + downloaded.string())) << all_lines();
  }
  EXPECT_EQ(index.count("GET", "/dl.zip"), 1u) << "fetched more than once";
}

// Chrome and Edge both installed, and no driver to be had for Chrome (its download hosts refused,
// the installed driver of another version): the crawl falls back to Edge, says so in one line, and
// drives it through Edge's driver with Edge's capabilities (a stand-in of msedgedriver speaking the
// protocol: there is no Edge here).
TEST_F(Scraper, WithoutADriverForChromeTheCrawlFallsBackToEdgeAndSaysSoOnce) {
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const auto script = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    return bin / name;
  };
  script("google-chrome", "[ \"$1\" = --version ] && echo 'Google Chrome 997.0.0.1' && exit 0\nexit 1");
  const auto edge = script("microsoft-edge", "echo 'Microsoft Edge 131.0.2903.86 unknown'");
  std::filesystem::copy_file(VANTREL_EDGE_DRIVER_STAND_IN, bin / "msedgedriver");
  const auto record = dir_ / "edge-sessions.jsonl";
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("VANTREL_EDGE_DRIVER_RECORD", record.c_str(), 1);
  {
    HeroScraper scraper(options());
    auto started = scraper.setup_driver();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->session().title(), "");
    // A reader's tab: a session attached to the same Edge under Edge's own capability name.
    auto tab = started->open_session();
    EXPECT_EQ(tab->title(), "");
    EXPECT_EQ(tab->window_handles(), std::vector<std::string>{"tab-2"}) << "the first tab is still open";
    tab.reset();
    started->close();
  }
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("VANTREL_EDGE_DRIVER_RECORD");
  const std::string fallback = "   [Driver] ⚠ Chrome 的驱动无法获得，改用 Edge 131.0.2903.86: " + edge.string();
  EXPECT_EQ(count_lines(fallback), 1) << all_lines();
  EXPECT_TRUE(has_line("   [Driver] 使用本机已安装的 msedgedriver 131.0.2903.86（与浏览器 131.0.2903.86 相符）: " +
                       (bin / "msedgedriver").string()))
      << all_lines();
  const auto sessions = [&] {
    std::vector<ojson> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(ojson::parse(line));
    return out;
  }();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1], (ojson{{"browserName", "MicrosoftEdge"},
                                {"pageLoadStrategy", "eager"},
                                {"ms:edgeOptions", {{"debuggerAddress", sessions[1]["ms:edgeOptions"]["debuggerAddress"]}}}}));
  EXPECT_EQ(sessions[0]["browserName"], "MicrosoftEdge");
  EXPECT_FALSE(sessions[0].contains("goog:chromeOptions"));
  EXPECT_EQ(sessions[0]["ms:edgeOptions"]["binary"], edge.string());
  const auto& args = sessions[0]["ms:edgeOptions"]["args"];
  EXPECT_NE(std::find(args.begin(), args.end(), "--headless"), args.end()) << args.dump();
}

// The driver lines say in Chinese what went wrong and whose fault it is: a driver that cannot be
// kept on this machine is not blamed on the network, and a driver that will not start is not
// quoted in its own English (that goes to the detail log).
TEST_F(Scraper, DriverLinesAreChineseAndBlameTheRightCause) {
  const auto installed = find_driver_on_path();
  ASSERT_TRUE(installed);
  const auto found = find_browser(std::nullopt);
  ASSERT_TRUE(found);
  const auto browser = std::optional<std::filesystem::path>(found->path);
  // Browsers that call themselves 998 and 999 (the real one behind a script); 998 cannot start.
  const auto wrapper = [&](const std::string& major, const std::string& run) {
    const auto path = dir_ / ("chromium-" + major);
    std::ofstream out(path);
    out << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Chromium " << major << ".0.0.1 built on test'; exit 0; fi\n"
        << run << "\n";
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  fakes::FakeServer index;
  const auto ca = dir_ / "ca.pem";
  {
    std::ofstream out(ca);
    out << index.certificate_pem();
  }
  const ojson milestone = {{"milestone", "999"}, {"version", "999.0.0.1"},
                           {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", index.base_url() + "/dl.zip"}}}}}}};
  index.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"999", milestone}}}}));
  index.set("GET", "/dl.zip", fakes::Reply::make(200, testing_support::make_zip("chromedriver-linux64/chromedriver",
                                                                               "#!/bin/sh\nexec " + installed->string() + " \"$@\"\n", true),
                                                 "application/zip"));
  ScraperOptions o = options();
  o.driver_download_url = index.base_url() + "/cft";
  o.driver_download_host = "127.0.0.1:" + std::to_string(index.port());
  o.driver_ca_file = ca;
  const auto driver_lines = [&](std::size_t from) {
    std::string out;
    const auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].find("[Driver]") != std::string::npos) out += all[i] + "\n";
    return out;
  };

  // The cache folder cannot be made (a file stands where it should be): the download worked, the
  // saving did not; the installed driver serves.
  {
    std::ofstream(dir_ / "blocker") << "a file";
    ScraperOptions blocked = o;
    blocked.browser_binary = wrapper("999", "exec " + browser->string() + " \"$@\"");
    blocked.driver_cache_dir = dir_ / "blocker" / "cache";
    HeroScraper scraper(blocked);
    auto started = scraper.setup_driver();
    ASSERT_TRUE(started);
    started->close();
    const std::string said = driver_lines(0);
    EXPECT_NE(said.find("   [Driver] 驱动已下载，但无法保存到本地缓存: 驱动无法保存到 "), std::string::npos) << said;
    EXPECT_EQ(said.find("联网下载失败"), std::string::npos) << said;
    EXPECT_EQ(said.find("filesystem error"), std::string::npos) << said;
  }

  // A cached driver for 998 that starts, with a browser that does not: the driver's own words
  // ("session not created: ...") stay out of the player's log.
  const std::size_t from = lines().size();
  ScraperOptions dead = o;
  dead.browser_binary = wrapper("998", "exit 1");
  const auto cached = dead.driver_cache_dir / "chrome-998" / "998.0.0.1" / DRIVER_FILE_NAME;
  std::filesystem::create_directories(cached.parent_path());
  {
    std::ofstream out(cached);
    out << "#!/bin/sh\nexec " << installed->string() << " \"$@\"\n";
  }
  std::filesystem::permissions(cached, std::filesystem::perms::owner_all);
  HeroScraper scraper(dead);
  EXPECT_THROW(scraper.setup_driver(), net::WebDriverError);
  const std::string said = driver_lines(from);
  EXPECT_NE(said.find("   [Driver] ⚠ 本地缓存的驱动无法启动，已删除，将重新下载: 浏览器会话无法建立"), std::string::npos) << said;
  EXPECT_EQ(said.find("session not created"), std::string::npos) << said;
}
