// The scraper with real headless Chromium against the stand-in statistics site.
#include <chrono>
#include <filesystem>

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

TEST_F(Scraper, ATabThatNeverChangesIsTakenAfterThreeSecondsAndAMissingTabIsSkipped) {
  fakes::StatsPage page = fakes::StatsPage::of({"甲甲", "乙乙"}, {"乙乙"}, {"丙丙"}, {"丁丁"});
  page.frozen_tabs = {"银"};
  page.missing_tabs = {"棱镜"};
  site_.set_page("Annie", page);

  ScraperOptions o = options();
  o.timings.page_wait = 12s;  // the real waits of a page, as the crawl runs them
  o.timings.list_wait = 8s;
  HeroScraper scraper(o);
  auto browser = scraper.setup_driver();
  ASSERT_TRUE(browser);
  browser->session().navigate(scraper.page_url("Annie"));
  ASSERT_TRUE(browser->session().wait_for_element(AUGMENT_SELECTOR, 5s));
  const std::vector<std::string> all{"甲甲", "乙乙"};
  ASSERT_EQ(scraper.extract_augment_names_fast(*browser), all);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(scraper.click_tab_and_wait(*browser, "银", &all));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 2800ms) << "the frozen tab was given up early";
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(scraper.extract_augment_names_fast(*browser), all) << "the names then shown are taken";

  EXPECT_FALSE(scraper.click_tab_and_wait(*browser, "棱镜", &all));
  EXPECT_TRUE(has_line("   > 未找到按钮: 棱镜"));
  // A tab whose label only starts the same way is no match.
  EXPECT_FALSE(scraper.click_tab_and_wait(*browser, "黄", &all));

  auto [items, status] = scraper.scrape_single_champion(*browser, "黑暗之女", "Annie");
  EXPECT_EQ(status, ScrapeStatus::Clean);
  const AugmentItems expected{{"甲甲", "白银", 1, 1}, {"乙乙", "白银", 2, 2}, {"丙丙", "黄金", 999, 1}};
  EXPECT_EQ(items, expected) << all_lines();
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
        if (cn == "一") EXPECT_GT(platform::end_processes_with_argument(profiles().string()), 0);
        return false;
      });
  EXPECT_TRUE(result.failed.empty()) << all_lines();
  EXPECT_EQ(result.results.size(), 3u);
  EXPECT_EQ(count_lines("   > 浏览器连接断开，重启中..."), 1) << all_lines();
  EXPECT_EQ(count_lines("   > [系统] 定期重启浏览器释放资源..."), 1);
  EXPECT_TRUE(has_line("   > 数据为空 (状态: error)，重试 (1/3)"));
}

TEST_F(Scraper, ADriverSearchThatFindsNothingUsableFailsTheCrawlWithNothingLeft) {
  ScraperOptions o = options();
  o.browser_binary = "/nonexistent/chromium";
  HeroScraper scraper(o);
  EXPECT_THROW(scraper.crawl_champions({{"一", "A1"}}), net::WebDriverError);
  // The download is tried and fails before the driver on the PATH is used.
  bool download_failed = false;
  for (const auto& l : lines())
    download_failed = download_failed || l.rfind("   [Driver] 联网下载失败 (可能需要代理/梯子): ", 0) == 0;
  EXPECT_TRUE(download_failed) << all_lines();
  EXPECT_TRUE(has_line("--- 爬取阶段结束 ---"));
  EXPECT_FALSE(has_line("--- 进度 [1/1] : 一 ---"));
}

TEST_F(Scraper, TheDriverIsTakenFromTheCacheThenADownloadThenThePath) {
  // The download service's index and package; the "driver" inside starts the installed one.
  const std::string index = R"({"channels": {"Stable": {"channel": "Stable", "version": "999.0.0.1", "downloads": {
      "chromedriver": [{"platform": "win64", "url": "BASE/cft/win.zip"},
                       {"platform": "linux64", "url": "BASE/cft/chromedriver-linux64.zip"}]}}}})";
  std::string body = index;
  body.replace(body.find("BASE"), 4, site_.base_url());
  body.replace(body.find("BASE"), 4, site_.base_url());
  site_.set_file("/cft/last-known-good-versions-with-downloads.json", body);
  const auto installed = find_driver_on_path();
  ASSERT_TRUE(installed);
  site_.set_file("/cft/chromedriver-linux64.zip",
                 testing_support::make_zip("chromedriver-linux64/chromedriver",
                                           "#!/bin/sh\nexec " + installed->string() + " \"$@\"\n", true),
                 "application/zip");
  site_.set_page("A1", ok_page("甲"));
  ScraperOptions o = options();
  o.driver_download_url = site_.base_url() + "/cft";
  const auto downloaded = o.driver_cache_dir / "999.0.0.1" / "chromedriver";

  {
    HeroScraper scraper(o);
    auto browser = scraper.setup_driver();
    EXPECT_TRUE(has_line("   [Driver] 下载成功: " + downloaded.string())) << all_lines();
    browser->session().navigate(scraper.page_url("A1"));
    EXPECT_EQ(browser->session().title(), "A1 海克斯统计");
  }
  {
    HeroScraper scraper(o);
    auto browser = scraper.setup_driver();
    EXPECT_TRUE(has_line("   [Driver] 尝试使用本地缓存: " + downloaded.string())) << all_lines();
    EXPECT_EQ(site_.hits("/cft/chromedriver-linux64.zip"), 1) << "the cached driver was downloaded again";
  }
  // A cached driver the browser refuses: a new download, then the driver on the PATH, then the error.
  o.browser_binary = "/nonexistent/chromium";
  HeroScraper refused(o);
  EXPECT_THROW(refused.setup_driver(), net::WebDriverError);
  const std::vector<std::string> all = lines();
  const auto at = [&](const std::string& prefix) {
    std::size_t last = all.size();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) last = i;
    return last;
  };
  const auto mismatch = at("   [Driver] ⚠ 本地缓存版本与当前浏览器不匹配，将重新下载...");
  const auto failed_download = at("   [Driver] 联网下载失败 (可能需要代理/梯子): ");
  const auto on_path = at("   [Driver] 改用本机已安装的 ChromeDriver: ");
  ASSERT_LT(on_path, all.size()) << all_lines();
  EXPECT_LT(mismatch, failed_download);
  EXPECT_LT(failed_download, on_path);
}
