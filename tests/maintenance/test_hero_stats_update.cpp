// The update modes on a statistics file, with the real scraper and headless Chromium against the
// stand-in site (and a Data Dragon stand-in where the update syncs the champion list itself).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "core/csv_io.hpp"
#include "core/json_io.hpp"
#include "fakes/fake_server.hpp"
#include "maintenance/browser_fixture.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/stats_data.hpp"
#include "maintenance/zip_maker.hpp"
#include "platform/child_process.hpp"
#include "platform/processes.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
using namespace vantrel::testing_support;
namespace fs = std::filesystem;

namespace {

class StatsUpdate : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    base_ = dir_ / "home";
    fs::create_directories(base_ / "data");
    for (const auto& [en, cn] : three_champions().en_to_cn) site_.set_page(en, page_for(cn));
  }

  HeroStatsUpdater updater() {
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    ctx.endpoints.ddragon = site_.base_url();
    HeroStatsUpdater u(ctx, options());
    u.set_seed(11);
    return u;
  }
  // The real browser the first time, a browser that does not start from then on; empty without one.
  fs::path browser_starting_once() const {
    const auto browser = find_browser(std::nullopt);
    if (!browser) return {};
    const fs::path wrapper = dir_ / "chromium-once", mark = dir_ / "started";
    {
      std::ofstream out(wrapper);
      out << "#!/bin/sh\nif [ \"$1\" = --version ]; then exec " << browser->path.string() << " --version; fi\n"
          << "if [ -e " << mark.string() << " ]; then exit 1; fi\n"
          << "touch " << mark.string() << "\nexec " << browser->path.string() << " \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
  }
  fs::path csv() const { return base_ / "data" / "hero_augments.csv"; }
  std::vector<CsvRow> read_rows() const { return parse_csv(read_file_bytes(csv())); }
  std::string bytes() const { return read_file_bytes(csv()); }

  static std::vector<CsvRow> with_header(std::vector<std::vector<CsvRow>> parts) {
    std::vector<CsvRow> out{CSV_HEADER};
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  fs::path base_;
};

}  // namespace

TEST_F(StatsUpdate, SmartWithNothingToDoRewritesTheFileFromItsOwnRows) {
  // Brand's rows still carry an old Chinese name; Zed is no longer in the official list.
  auto brand_old = rows_for("复仇焰魂", "Brand");
  for (auto& r : brand_old) r[0] = "火男";
  write_csv(csv(), with_header({brand_old, rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe"),
                                {{"影流之主", "Zed", "白银", "1", "1", "影奥义"}}}));

  // A mode outside the table runs the smart mode.
  EXPECT_TRUE(updater().run_update("precise", {}, three_champions()));
  EXPECT_TRUE(has_line("模式: 智能增量")) << all_lines();
  EXPECT_TRUE(has_line("无需爬取"));
  EXPECT_TRUE(has_line("✅ 数据合并保存完成"));
  EXPECT_FALSE(has_line("--- 开始抓取 0 个英雄 ---")) << "no browser for nothing";

  const auto expected = with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")});
  EXPECT_EQ(read_rows(), expected);
  const std::string text = bytes();
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n", 0), 0u);
  EXPECT_TRUE(has_line("✅ 写入完成！主文件: " + fs::absolute(csv()).string() + " (共 9 条数据)")) << all_lines();
}

TEST_F(StatsUpdate, SpotCheckThatAgreesLeavesTheFileUntouched) {
  // Same rows, another order: order does not count.
  auto brand = rows_for("复仇焰魂", "Brand");
  std::swap(brand[0], brand[2]);
  write_csv(csv(), with_header({rows_for("寒冰射手", "Ashe"), brand, rows_for("黑暗之女", "Annie")}));
  const std::string before = bytes();
  const auto mtime = fs::last_write_time(csv());

  EXPECT_TRUE(updater().run_update("spot_check", {}, three_champions()));
  EXPECT_TRUE(has_line("✅ 抽样数据与本地一致，无需更新")) << all_lines();
  for (const char* cn : {"复仇焰魂", "黑暗之女", "寒冰射手"})
    EXPECT_TRUE(has_line(std::string("    ✅ [") + cn + "] 数据一致")) << all_lines();
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(fs::last_write_time(csv()), mtime);
}

TEST_F(StatsUpdate, AChampionThatFailsKeepsItsRows) {
  fakes::StatsPage never;
  never.never_lists = true;
  site_.set_page("Annie", never);
  site_.set_page("Ashe", never);
  const std::vector<CsvRow> annie_old{{"黑暗之女", "Annie", "未知", "999", "999", "旧数据"}};
  write_csv(csv(), with_header({annie_old}));

  EXPECT_TRUE(updater().run_update("full", {}, three_champions()));
  EXPECT_TRUE(has_line("模式: 全量更新"));
  EXPECT_TRUE(has_line("⚠ 爬取失败的英雄: 黑暗之女, 寒冰射手")) << all_lines();
  EXPECT_TRUE(has_line("\n⚠️ 注意: 有 1 个英雄完全没有任何数据: 寒冰射手")) << all_lines();
  EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), annie_old}));
}

TEST_F(StatsUpdate, AFourColumnHistoryAlwaysDiffersAndTriggersTheFullUpdate) {
  std::vector<CsvRow> old{{"中文名", "英文名", "序号", "海克斯名称"}};
  for (const auto& [en, cn] : three_champions().en_to_cn)
    for (const auto& r : rows_for(cn, en)) old.push_back({cn, en, r[3], r[5]});
  write_csv(csv(), old);

  EXPECT_TRUE(updater().run_update("spot_check", {}, three_champions()));
  int differences = 0;
  for (const auto& l : lines()) differences += l.find("] 数据有变动 → 存在差异") != std::string::npos;
  EXPECT_EQ(differences, 1) << "the first sampled champion already differs\n" << all_lines();
  EXPECT_TRUE(has_line("🔄 检测到数据差异，触发全量更新..."));
  EXPECT_TRUE(has_line("准备爬取 3 个英雄..."));
  EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")}));
}

TEST_F(StatsUpdate, PreciseUpdateFindsNamesByFuzzyMatching) {
  serve_data_dragon(site_);
  write_csv(csv(), with_header({{{"寒冰射手", "Ashe", "白银", "3", "3", "留下的"}}}));

  std::vector<std::string> log;
  EXPECT_TRUE(updater().update_specific_heroes({"brand", " 黑暗之女 ", "zzzz"},
                                               [&](std::string_view l) { log.emplace_back(l); }));
  const auto logged = [&](const std::string& l) { return std::find(log.begin(), log.end(), l) != log.end(); };
  EXPECT_TRUE(logged("  ✓ 复仇焰魂 (Brand) [模糊匹配 'brand']"));
  EXPECT_TRUE(logged("  ✓ 黑暗之女 (Annie)"));
  EXPECT_TRUE(logged("  ✗ 未找到: zzzz"));
  EXPECT_TRUE(logged("准备爬取 2 个英雄..."));
  EXPECT_TRUE(logged("✅ 精确更新完成"));
  EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"),
                                      {{"寒冰射手", "Ashe", "白银", "3", "3", "留下的"}}}));
  // The sync refreshed the champion list (without the Jade_ pseudo-champion).
  EXPECT_EQ(read_name_map(base_ / "data" / "champions.json").size(), 3u);
}

TEST_F(StatsUpdate, PreciseUpdateWithOnlyUnknownNamesTouchesNothing) {
  serve_data_dragon(site_);
  write_csv(csv(), with_header({rows_for("寒冰射手", "Ashe")}));
  const std::string before = bytes();

  std::vector<std::string> log;
  EXPECT_FALSE(updater().update_specific_heroes({"zzzz", "qqqq"}, [&](std::string_view l) { log.emplace_back(l); }));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "❌ 没有有效的英雄");
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(has_line("--- 开始抓取 0 个英雄 ---"));
}

TEST_F(StatsUpdate, AFailedSyncStopsBeforeAnything) {
  write_csv(csv(), with_header({rows_for("寒冰射手", "Ashe")}));
  const std::string before = bytes();
  std::vector<std::string> log;
  // No Data Dragon files on the stand-in: the sync fails.
  EXPECT_FALSE(updater().run_update("full", [&](std::string_view l) { log.emplace_back(l); }));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "❌ 官方数据同步失败");
  EXPECT_EQ(bytes(), before);
}

// A crawl tells where it stands before each champion and at its end; stopped on the way (the
// window's cancel), it closes the browser and keeps the champions it finished, the others keep
// their rows.
TEST_F(StatsUpdate, ProgressPerChampionAndAStopKeepsWhatWasFinished) {
  auto ashe_old = rows_for("寒冰射手", "Ashe");
  for (auto& r : ashe_old) r[5] = "旧" + r[5];
  auto brand_old = ashe_old;
  for (auto& r : brand_old) r = {"复仇焰魂", "Brand", r[2], r[3], r[4], "旧复仇"};
  write_csv(csv(), with_header({brand_old, ashe_old}));

  std::vector<CrawlProgress> seen;
  std::atomic<bool> stop{false};
  ScraperOptions o = options();
  o.on_progress = [&](const CrawlProgress& p) {
    seen.push_back(p);
    if (p.done == 2) stop = true;  // the third champion is not read
  };
  o.interrupted = [&] { return stop.load(); };
  MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
  ctx.endpoints.stats = site_.base_url();
  HeroStatsUpdater u(ctx, o);
  EXPECT_FALSE(u.run_update("full", {}, three_champions()));
  EXPECT_TRUE(has_line("⏹ 更新已中断：已完成的 2 个英雄已保存，其余英雄保持原样")) << all_lines();
  EXPECT_TRUE(has_line("--- 爬取阶段结束 ---"));
  EXPECT_EQ(site_.hits(fakes::StatsSite::page_path("Ashe")), 0);
  EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"), ashe_old}));

  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].done, i);
    EXPECT_EQ(seen[i].total, 3u);
    EXPECT_EQ(seen[i].left.has_value(), i > 0) << i;  // an estimate once one is done
  }
  EXPECT_EQ(seen[0].current, "复仇焰魂");
  EXPECT_EQ(seen[2].current, "寒冰射手");

  // Stopped before anything was finished: the file stays byte for byte.
  const std::string before = bytes();
  seen.clear();
  o.on_progress = [&](const CrawlProgress& p) {
    seen.push_back(p);
    stop = true;
  };
  stop = false;
  HeroStatsUpdater again(ctx, o);
  EXPECT_FALSE(again.run_update("full", {}, three_champions()));
  EXPECT_TRUE(has_line("⏹ 更新已中断，统计文件保持原样")) << all_lines();
  EXPECT_EQ(bytes(), before);

  // Run to its end, the last report says all are done.
  seen.clear();
  o.on_progress = [&](const CrawlProgress& p) { seen.push_back(p); };
  o.interrupted = [] { return false; };
  HeroStatsUpdater whole(ctx, o);
  EXPECT_TRUE(whole.run_update("full", {}, three_champions()));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back().done, 3u);
  EXPECT_TRUE(seen.back().current.empty());
}

// A cancel while the browser is renewed (here before the second champion) ends the driver's
// download, or the wait for a driver that never comes up, at once; the champion finished before it
// is saved as any cancel saves it, the others keep their rows. (Without it the download would run
// to its end and be kept, and the driver would be started three times, 30 s each.)
TEST_F(StatsUpdate, ACancelWhileTheBrowserIsRenewedKeepsWhatWasFinished) {
  const auto installed = find_driver_on_path();
  ASSERT_TRUE(installed);
  fakes::FakeServer index;
  const fs::path ca = dir_ / "ca.pem";
  std::ofstream(ca) << index.certificate_pem();
  const ojson milestone = {{"milestone", "999"}, {"version", "999.0.0.1"},
                           {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", index.base_url() + "/dl.zip"}}}}}}};
  index.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"999", milestone}}}}));
  // A working driver, padded to a megabyte that takes about 25 s to come in.
  const std::string driver = "#!/bin/sh\nexec " + installed->string() + " \"$@\"\n#" + std::string(1u << 20, '#') + "\n";
  index.set("GET", "/dl.zip", fakes::Reply::trickle(testing_support::make_zip("chromedriver-linux64/chromedriver", driver, false),
                                                    "application/zip", 4096, 100));
  const fs::path starts = dir_ / "driver-starts.txt";
  struct Case {
    const char* what;
    std::function<void(const fs::path& cached)> at_renewal;
    std::function<bool()> cancel_when;
  } cases[] = {
      {"driver download", [](const fs::path& cached) { fs::remove_all(cached.parent_path()); },
       [&] { return index.count("GET", "/dl.zip") > 0; }},
      {"driver that never comes up", [&](const fs::path& cached) { write_script(cached, "echo started >> " + starts.string() + "\nexec sleep 120"); },
       [&] { return fs::exists(starts); }},
  };
  auto annie_old = rows_for("黑暗之女", "Annie"), ashe_old = rows_for("寒冰射手", "Ashe");
  for (auto* rows : {&annie_old, &ashe_old})
    for (auto& r : *rows) r[5] = "旧" + r[5];
  for (const auto& c : cases) {
    write_csv(csv(), with_header({annie_old, ashe_old}));
    ScraperOptions o = options();
    o.browser_binary = browser_calling_itself("999");
    o.driver_download_url = index.base_url() + "/cft";
    o.driver_download_host = "127.0.0.1:" + std::to_string(index.port());
    o.driver_ca_file = ca;
    o.timings.restart_every = 2;
    const fs::path cached = o.driver_cache_dir / "chrome-999" / "999.0.0.0" / DRIVER_FILE_NAME;
    write_script(cached, "exec " + installed->string() + " \"$@\"");
    o.on_progress = [&](const CrawlProgress& p) {
      if (p.done == 1) c.at_renewal(cached);
    };
    o.interrupted = c.cancel_when;
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    HeroStatsUpdater u(ctx, o);
    EXPECT_FALSE(u.run_update("full", {}, three_champions())) << c.what;
    EXPECT_TRUE(has_line("⏹ 更新已中断：已完成的 1 个英雄已保存，其余英雄保持原样")) << c.what << "\n" << all_lines();
    EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), annie_old, ashe_old})) << c.what;
    EXPECT_EQ(site_.hits(fakes::StatsSite::page_path("Annie")), 0) << c.what;
    EXPECT_FALSE(fs::exists(o.driver_cache_dir / "chrome-999" / "999.0.0.1")) << c.what << ": the download was kept";
  }
  std::ifstream in(starts);
  int started = 0;
  for (std::string line; std::getline(in, line);) ++started;
  EXPECT_EQ(started, 1) << "the driver that never came up was started again after the cancel";
}

// A statistics file that could not be read whole stops every kind of update before a page is read
// (a precise update of one champion would otherwise leave a file with that champion alone); the
// file stays byte for byte and the log says what to do. Without a file the first update writes one.
TEST_F(StatsUpdate, AFileThatCouldNotBeReadWholeStopsTheUpdateBeforeAnyPage) {
  serve_data_dragon(site_);
  const auto all = with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")});
  auto english_header = all;
  english_header[0] = {"name", "key", "tier", "rank", "tier_rank", "augment"};
  const std::string good = format_csv(all, true);
  const std::size_t cut = good.find("\r\n", good.size() / 2) + 2;
  const struct {
    const char* what;
    std::string content;
  } files[] = {
      {"a header naming no known column", format_csv(english_header, true)},
      {"a row whose quote never closes", good.substr(0, cut) + "黑暗之女,Annie,\"白银,1,1,未闭合\r\n" + good.substr(cut)},
  };
  const auto pages = [&] {
    int n = 0;
    for (const char* key : {"Brand", "Annie", "Ashe"}) n += site_.hits(fakes::StatsSite::page_path(key));
    return n;
  };
  for (const auto& f : files) {
    std::vector<std::string> log;
    const LogSink sink = [&](std::string_view l) { log.emplace_back(l); };
    const std::function<bool()> updates[] = {
        [&] { return updater().update_specific_heroes({"黑暗之女"}, sink); },
        [&] { return updater().run_update("full", sink, three_champions()); },
        [&] { return updater().run_update("smart", sink, three_champions()); },
    };
    for (const auto& update : updates) {
      {
        std::FILE* out = std::fopen(csv().string().c_str(), "wb");
        std::fwrite(f.content.data(), 1, f.content.size(), out);
        std::fclose(out);
      }
      log.clear();
      const int pages_before = pages();
      EXPECT_FALSE(update()) << f.what;
      EXPECT_EQ(bytes(), f.content) << f.what;
      EXPECT_EQ(pages(), pages_before) << f.what << ": no page is read for an update that cannot be saved";
      const bool refused = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("❌ 统计文件 ", 0) == 0 && l.find("文件保持原样") != std::string::npos;
      });
      EXPECT_TRUE(refused) << f.what << "\n" << ::testing::PrintToString(log);
    }
  }

  fs::remove(csv());
  EXPECT_TRUE(updater().update_specific_heroes({"黑暗之女"}));
  EXPECT_EQ(read_rows(), with_header({rows_for("黑暗之女", "Annie")}));
}

namespace {

// Every champion's rows as they were before the update: marked, so that fresh rows are told apart.
std::vector<CsvRow> old_rows_for(const std::string& cn, const std::string& en) {
  auto rows = rows_for(cn, en);
  for (auto& r : rows) r[5] = "旧" + r[5];
  return rows;
}

}  // namespace

// A cancel that comes while a champion's page is read (inside a browser command: the page's script
// keeps every command waiting) never saves that champion half read: its old rows stay, the one
// finished before it is saved.
TEST_F(StatsUpdate, ACancelInsideABrowserCommandKeepsTheRowsOfTheChampionBeingRead) {
  fakes::StatsPage busy = page_for("黑暗之女");
  busy.busy_ms = 1500;
  site_.set_page("Annie", busy);
  write_csv(csv(), with_header({old_rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"),
                                old_rows_for("寒冰射手", "Ashe")}));

  std::atomic<bool> stop{false};
  ScraperOptions o = options();
  o.interrupted = [&] { return stop.load(); };
  MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
  ctx.endpoints.stats = site_.base_url();
  HeroStatsUpdater u(ctx, o);
  // Annie's 全部 list read, her first tier tab clicked, the page busy: then the cancel.
  std::thread canceller([&] {
    if (wait_until([&] { return count_lines("   > 「全部」共 2 个") == 2; }, std::chrono::seconds(60)))
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  EXPECT_FALSE(u.run_update("full", {}, three_champions()));
  canceller.join();
  EXPECT_TRUE(has_line("⏹ 更新已中断：已完成的 1 个英雄已保存，其余英雄保持原样")) << all_lines();
  EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"),
                                      old_rows_for("寒冰射手", "Ashe")}))
      << all_lines();
  EXPECT_EQ(site_.hits(fakes::StatsSite::page_path("Ashe")), 0);
}

// Nothing read is no verdict: an update or a spot check whose every page failed says so in one
// line, returns false and leaves the file byte for byte. Some pages read is a partial success.
TEST_F(StatsUpdate, NothingReadIsAFailureSomethingReadIsAPartialSuccess) {
  fakes::StatsPage never;
  never.never_lists = true;
  fakes::StatsPage frozen = page_for("黑暗之女");
  frozen.frozen_tabs = {"黄金"};
  const std::string nothing = "❌ 没有读到任何统计页面（3 个英雄全部失败）：可能是统计网站无法访问或已改版、网络不通，或浏览器出了问题；统计文件保持原样";
  const auto fresh_all = with_header({rows_for("复仇焰魂", "Brand"), rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")});
  const auto old_all = with_header({old_rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"),
                                    old_rows_for("寒冰射手", "Ashe")});
  struct Case {
    const char* what;
    const char* mode;
    std::vector<std::pair<std::string, fakes::StatsPage>> pages;  // in place of the good ones
    bool result;
    std::vector<std::string> said, never_said;
    std::optional<std::vector<CsvRow>> rows;  // absent: the file stays byte for byte
  };
  const std::vector<Case> cases{
      {"every page of a full update fails", "full", {{"Brand", never}, {"Annie", never}, {"Ashe", never}}, false,
       {nothing}, {"✅ 数据合并保存完成"}, std::nullopt},
      {"every sampled page fails", "spot_check", {{"Brand", never}, {"Annie", never}, {"Ashe", never}}, false,
       {nothing}, {"✅ 抽样数据与本地一致，无需更新", "✅ 数据合并保存完成"}, std::nullopt},
      {"one tab never loads: that champion fails, its rows stay", "full", {{"Annie", frozen}}, true,
       {"⚠ 爬取失败的英雄: 黑暗之女", "✅ 数据合并保存完成"}, {nothing},
       with_header({rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")})},
      {"one sampled page fails, the others differ", "spot_check", {{"Annie", never}}, true,
       {"🔄 检测到数据差异，触发全量更新...", "⚠ 爬取失败的英雄: 黑暗之女"}, {nothing},
       with_header({rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"), rows_for("寒冰射手", "Ashe")})},
  };
  for (const auto& c : cases) {
    for (const auto& [en, cn] : three_champions().en_to_cn) site_.set_page(en, page_for(cn));
    for (const auto& [key, page] : c.pages) site_.set_page(key, page);
    write_csv(csv(), old_all);
    const std::string before = bytes();
    ScraperOptions o = options();
    o.timings.page_wait = std::chrono::milliseconds(500);
    o.timings.tab_polls = 3;
    o.timings.attempts = 2;
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    HeroStatsUpdater u(ctx, o);
    std::vector<std::string> log;
    EXPECT_EQ(u.run_update(c.mode, [&](std::string_view l) { log.emplace_back(l); }, three_champions()), c.result) << c.what;
    EXPECT_EQ(u.read_nothing(), !c.result) << c.what;
    const auto logged = [&](const std::string& l) { return std::find(log.begin(), log.end(), l) != log.end(); };
    for (const auto& l : c.said) EXPECT_TRUE(logged(l)) << c.what << ": " << l << "\n" << ::testing::PrintToString(log);
    for (const auto& l : c.never_said) EXPECT_FALSE(logged(l)) << c.what << ": " << l;
    if (c.rows) EXPECT_EQ(read_rows(), *c.rows) << c.what;
    else EXPECT_EQ(bytes(), before) << c.what;
  }
}

// An error once the crawl is under way (the browser cannot be started again, before a scheduled
// restart or after it died) ends the crawl with what it finished: saved as a cancel saves it, the
// end said in one line, false; the champion being read keeps its old rows.
TEST_F(StatsUpdate, AFailedBrowserRestartKeepsTheChampionsFinishedBeforeIt) {
  const fs::path wrapper = browser_starting_once();
  ASSERT_FALSE(wrapper.empty());
  struct Case {
    const char* what;
    int restart_every;
    bool kill_after_first;
  } cases[] = {{"the scheduled restart", 2, false}, {"the restart after a dead probe", 30, true}};
  for (const auto& c : cases) {
    fs::remove(dir_ / "started");
    write_csv(csv(), with_header({old_rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"),
                                  old_rows_for("寒冰射手", "Ashe")}));
    ScraperOptions o = options();
    o.browser_binary = wrapper;
    o.timings.restart_every = c.restart_every;
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    HeroStatsUpdater u(ctx, o);
    std::vector<std::string> log;
    std::thread killer;
    const int finished_before = count_lines("   > 成功抓取 3 条");
    if (c.kill_after_first)
      killer = std::thread([&] {
        if (wait_until([&] { return count_lines("   > 成功抓取 3 条") > finished_before; }, std::chrono::seconds(60)))
          platform::end_processes_with_argument(profiles().string());
      });
    EXPECT_FALSE(u.run_update("full", [&](std::string_view l) { log.emplace_back(l); }, three_champions())) << c.what;
    if (killer.joinable()) killer.join();
    ASSERT_FALSE(log.empty()) << c.what;
    EXPECT_EQ(log.back().rfind("❌ 抓取中途出错，已停止（浏览器无法重新启动（", 0), 0u) << c.what << "\n" << all_lines();
    EXPECT_NE(log.back().find("）：已完成的 1 个英雄已保存，其余英雄保持原样"), std::string::npos) << log.back();
    EXPECT_EQ(read_rows(), with_header({rows_for("复仇焰魂", "Brand"), old_rows_for("黑暗之女", "Annie"),
                                        old_rows_for("寒冰射手", "Ashe")}))
        << c.what << "\n" << all_lines();
  }
}

namespace {

// Six champions, pages slower and faster than one another so that readers finish out of order.
OfficialChampionData six_champions(fakes::StatsSite& site) {
  OfficialChampionData d;
  for (int i = 1; i <= 6; ++i) {
    const std::string en = "P" + std::to_string(i), cn = "英雄" + std::to_string(i);
    d.en_to_cn.insert_or_assign(en, cn);
    d.cn_to_en.insert_or_assign(cn, en);
    fakes::StatsPage page = page_for(cn);
    page.list_delay_ms = i % 3 == 0 ? 900 : 150;
    site.set_page(en, page);
  }
  return d;
}

}  // namespace

// Three readers save byte for byte what one saves, whatever order their pages finish in; each page
// is loaded once per crawl, page loads keep 0.3 s apart across readers, and progress counts every
// reader's champions.
TEST_F(StatsUpdate, ThreeReadersSaveWhatOneReaderSavesLoadingEachPageOnce) {
  const OfficialChampionData six = six_champions(site_);
  std::vector<std::vector<CsvRow>> old;
  for (const auto& [en, cn] : six.en_to_cn)
    if (en != "P4") old.push_back(old_rows_for(cn, en));  // P4 has no rows yet
  const std::vector<CsvRow> before = with_header(old);
  std::map<int, std::string> saved;
  for (const int readers : {1, 3}) {
    write_csv(csv(), before);
    ScraperOptions o = options();
    o.parallel = readers;
    std::vector<CrawlProgress> seen;
    o.on_progress = [&](const CrawlProgress& p) { seen.push_back(p); };
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    HeroStatsUpdater u(ctx, o);
    const std::size_t loads_before = site_.page_loads().size(), lines_before = lines().size();
    EXPECT_TRUE(u.run_update("full", {}, six)) << all_lines();
    saved[readers] = bytes();
    // Each champion's lines come as one block, from its progress line to its result.
    const auto all = lines();
    const std::vector<std::string> log(all.begin() + static_cast<std::ptrdiff_t>(lines_before), all.end());
    for (const auto& [en, cn] : six.en_to_cn) {
      const auto first = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("--- 进度 [", 0) == 0 && l.ends_with(" : " + cn + " ---");
      });
      ASSERT_NE(first, log.end()) << cn;
      const auto last = std::find(first, log.end(), "   > 成功抓取 3 条");
      ASSERT_NE(last, log.end()) << cn;
      for (auto l = first + 1; l != last; ++l) {
        const bool another = l->rfind("--- 进度 [", 0) == 0 || (l->find("正在处理") != std::string::npos && l->rfind("[" + cn + "]", 0) != 0);
        EXPECT_FALSE(another) << cn << " with " << readers << " readers, mixed with: " << *l;
      }
    }
    for (const auto& [en, cn] : six.en_to_cn)
      EXPECT_EQ(site_.hits(fakes::StatsSite::page_path(en)), readers == 1 ? 1 : 2) << en << " with " << readers;
    const auto loads = site_.page_loads();
    ASSERT_EQ(loads.size() - loads_before, 6u);
    for (std::size_t i = loads_before + 1; i < loads.size(); ++i)
      EXPECT_GE(loads[i] - loads[i - 1], std::chrono::milliseconds(290)) << "page loads " << i - 1 << " and " << i;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 6u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].done, seen[i].done);
  }
  EXPECT_TRUE(has_line("   > [系统] 3 个读取器同时读取"));
  EXPECT_EQ(saved[3], saved[1]);
  std::vector<std::vector<CsvRow>> fresh;
  for (const auto& [en, cn] : six.en_to_cn) fresh.push_back(rows_for(cn, en));
  EXPECT_EQ(parse_csv(saved[3]), with_header(fresh));
}

// A cancel while three readers are inside their pages (the pages keep every command waiting) ends
// every reader and browser (none is left: the fixture checks) and keeps only whole champions.
TEST_F(StatsUpdate, ACancelDuringAParallelCrawlKeepsOnlyWholeChampions) {
  const OfficialChampionData six = six_champions(site_);
  for (const auto& [en, cn] : six.en_to_cn) {
    fakes::StatsPage busy = page_for(cn);
    busy.busy_ms = 400;
    site_.set_page(en, busy);
  }
  std::vector<std::vector<CsvRow>> old;
  for (const auto& [en, cn] : six.en_to_cn) old.push_back(old_rows_for(cn, en));
  write_csv(csv(), with_header(old));
  std::atomic<bool> stop{false};
  ScraperOptions o = options();
  o.parallel = 3;
  o.on_progress = [&](const CrawlProgress& p) {
    if (p.done >= 2) stop = true;
  };
  o.interrupted = [&] { return stop.load(); };
  MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
  ctx.endpoints.stats = site_.base_url();
  HeroStatsUpdater u(ctx, o);
  EXPECT_FALSE(u.run_update("full", {}, six));
  std::size_t fresh = 0;
  const auto rows = read_rows();
  for (const auto& [en, cn] : six.en_to_cn) {
    std::vector<CsvRow> mine;
    for (const auto& r : rows)
      if (r.size() > 1 && r[1] == en) mine.push_back(r);
    const bool whole_fresh = mine == rows_for(cn, en), whole_old = mine == old_rows_for(cn, en);
    EXPECT_TRUE(whole_fresh || whole_old) << en << ": " << ::testing::PrintToString(mine);
    fresh += whole_fresh;
  }
  EXPECT_GE(fresh, 2u);
  EXPECT_LT(fresh, 6u);
  EXPECT_TRUE(has_line(fmt::format("⏹ 更新已中断：已完成的 {} 个英雄已保存，其余英雄保持原样", fresh))) << all_lines();
}

// The readers share one browser (one that starts only once is enough for three), and renew their
// tabs on schedule instead of the browser; pages without the list on more than one reader drop the
// crawl to one reader, said once.
TEST_F(StatsUpdate, ReadersShareOneBrowserAndListlessPagesDropToOneReader) {
  const fs::path wrapper = browser_starting_once();
  ASSERT_FALSE(wrapper.empty());
  MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
  ctx.endpoints.stats = site_.base_url();
  const OfficialChampionData six = six_champions(site_);
  {
    ScraperOptions o = options();
    o.parallel = 3;
    o.browser_binary = wrapper;
    o.timings.restart_every = 2;
    HeroStatsUpdater u(ctx, o);
    EXPECT_TRUE(u.run_update("full", {}, six)) << all_lines();
    std::vector<std::vector<CsvRow>> fresh;
    for (const auto& [en, cn] : six.en_to_cn) fresh.push_back(rows_for(cn, en));
    EXPECT_EQ(read_rows(), with_header(fresh)) << all_lines();
    int started = 0;
    for (const auto& l : lines()) started += l.rfind("   [Driver] 浏览器: ", 0) == 0;
    EXPECT_EQ(started, 1) << all_lines();
    EXPECT_GE(count_lines("   > [系统] 定期换用新的标签页释放资源..."), 1) << all_lines();
    EXPECT_EQ(count_lines("   > [系统] 定期重启浏览器释放资源..."), 0) << all_lines();
  }
  fakes::StatsPage never;
  never.never_lists = true;
  for (const auto& [en, cn] : six.en_to_cn) site_.set_page(en, never);
  ScraperOptions o = options();
  o.parallel = 3;
  o.timings.page_wait = std::chrono::milliseconds(300);
  o.timings.attempts = 1;
  HeroStatsUpdater u(ctx, o);
  std::map<std::string, int> hits_before;
  for (const auto& [en, cn] : six.en_to_cn) hits_before[en] = site_.hits(fakes::StatsSite::page_path(en));
  EXPECT_FALSE(u.run_update("full", {}, six));
  EXPECT_EQ(count_lines("⚠ 多个读取器接连读不到统计列表（网站可能在限制访问），其余英雄改由 1 个读取器读取"), 1) << all_lines();
  for (const auto& [en, cn] : six.en_to_cn) EXPECT_EQ(site_.hits(fakes::StatsSite::page_path(en)), hits_before[en] + 1) << en;
}

// A reader whose tab dies (its page process ended) reads on in a new tab of the same browser, which
// is not restarted; when the whole browser dies, the first reader to notice starts one new browser
// and the others take tabs in it. Either way every champion is read.
TEST_F(StatsUpdate, ADeadTabIsReplacedInTheSameBrowserADeadBrowserOnceForAllReaders) {
  struct Case {
    const char* what;
    bool whole_browser;
    int browsers_started;
  } cases[] = {{"a tab dies", false, 1}, {"the browser dies", true, 2}};
  const OfficialChampionData six = six_champions(site_);
  for (const auto& c : cases) {
    const std::size_t lines_before = lines().size();
    const int read_before = count_lines("   > 成功抓取 3 条");
    ScraperOptions o = options();
    o.parallel = 3;
    MaintenanceContext ctx = MaintenanceContext::for_base_dir(base_);
    ctx.endpoints.stats = site_.base_url();
    HeroStatsUpdater u(ctx, o);
    std::thread killer([&] {
      if (!wait_until([&] { return count_lines("   > 成功抓取 3 条") > read_before; }, std::chrono::seconds(60))) return;
      if (c.whole_browser) {
        platform::end_processes_with_argument(profiles().string());
        return;
      }
      const auto processes = platform::list_processes();
      if (!processes) return;
      for (const auto& p : *processes) {
        const auto has = [&](const std::string& text) {
          return std::any_of(p.args.begin(), p.args.end(), [&](const std::string& a) { return a.find(text) != std::string::npos; });
        };
        if (has(profiles().string()) && has("--type=renderer")) {
          ::kill(static_cast<pid_t>(p.pid), SIGKILL);
          return;
        }
      }
    });
    EXPECT_TRUE(u.run_update("full", {}, six)) << c.what << "\n" << all_lines();
    killer.join();
    const auto all = lines();
    int started = 0, new_tabs = 0;
    for (auto l = all.begin() + static_cast<std::ptrdiff_t>(lines_before); l != all.end(); ++l) {
      started += l->rfind("   [Driver] 浏览器: ", 0) == 0;
      new_tabs += *l == "   > 浏览器仍在运行，改用新的标签页";
    }
    EXPECT_EQ(started, c.browsers_started) << c.what << "\n" << all_lines();
    EXPECT_EQ(count_lines("⚠ 多个读取器接连读不到统计列表（网站可能在限制访问），其余英雄改由 1 个读取器读取"), 0)
        << c.what << ": a dead browser is no block\n" << all_lines();
    if (!c.whole_browser) { EXPECT_GE(new_tabs, 1) << all_lines(); }
    std::vector<std::vector<CsvRow>> fresh;
    for (const auto& [en, cn] : six.en_to_cn) fresh.push_back(rows_for(cn, en));
    EXPECT_EQ(read_rows(), with_header(fresh)) << c.what << "\n" << all_lines();
    fs::remove(csv());
  }
}
