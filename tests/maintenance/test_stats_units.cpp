// The statistics update's pure parts: comparing a champion's rows, reading the file's layouts,
// splitting typed names, and unpacking a driver archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/json_io.hpp"
#include "core/log.hpp"
#include "fakes/fake_server.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/stats_data.hpp"
#include "maintenance/zip_maker.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
namespace fs = std::filesystem;

TEST(CompareHeroData, SetsOfQuadruplesDecide) {
  const std::vector<HistoryRow> rows{{"甲", "A", "黄金", "1", "2", "力"}, {"甲", "A", "白银", "999", "1", "心"}};
  struct Case {
    const char* what;
    AugmentItems scraped;
    bool differs;
  };
  const std::vector<Case> cases{
      {"same, other order", {{"心", "白银", 999, 1}, {"力", "黄金", 1, 2}}, false},
      {"a repeated row does not count", {{"心", "白银", 999, 1}, {"力", "黄金", 1, 2}, {"力", "黄金", 1, 2}}, false},
      {"rank moved", {{"心", "白银", 999, 1}, {"力", "黄金", 2, 2}}, true},
      {"tier changed", {{"心", "黄金", 999, 1}, {"力", "黄金", 1, 2}}, true},
      {"one more augment", {{"心", "白银", 999, 1}, {"力", "黄金", 1, 2}, {"新", "棱彩", 3, 1}}, true},
      {"nothing scraped", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_hero_data(rows, c.scraped), c.differs) << c.what;
  // A rank in the file that is not a plain number never equals a scraped one.
  EXPECT_TRUE(compare_hero_data({{"甲", "A", "黄金", "01", "2", "力"}}, {{"力", "黄金", 1, 2}}));
}

TEST(SplitHeroNames, CommasFullWidthCommasAndBlanks) {
  EXPECT_EQ(split_hero_names(" brand,,安妮，ez  寒冰射手 ,"),
            (std::vector<std::string>{"brand", "安妮", "ez", "寒冰射手"}));
  EXPECT_TRUE(split_hero_names(" ，, ").empty());
}

class HistoryLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vantrel-history-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "data");
    previous_ = set_log_sink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override {
    set_log_sink(std::move(previous_));
    fs::remove_all(base_);
  }
  History load(const std::vector<CsvRow>& rows) {
    testing_support::write_csv(base_ / "data" / "hero_augments.csv", rows);
    HeroStatsUpdater u(MaintenanceContext::for_base_dir(base_));
    return u.load_csv_history();
  }
  fs::path base_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

TEST_F(HistoryLayouts, OlderLayoutsAreAdaptedAndRowsWithoutKeyDropped) {
  const History current = load({CSV_HEADER, {"甲", "A", "黄金", "1", "2", "力"}, {"无键", "", "白银", "1", "1", "丢"},
                                {"甲", "A", "白银", "x", "", "心"}});
  ASSERT_EQ(current.size(), 1u);
  ASSERT_EQ(current.at("A").size(), 2u);
  EXPECT_EQ(current.at("A")[1].overall_rank, "x") << "current rows are kept as read";
  EXPECT_EQ(lines_.back(), "    已加载 1 个英雄的历史数据。");

  const History five = load({{"中文名", "英文名", "等级", "等级内序号", "海克斯名称"}, {"乙", "B", "棱彩", "3", "魂"}});
  ASSERT_EQ(five.at("B").size(), 1u);
  const HistoryRow& f = five.at("B")[0];
  EXPECT_EQ(std::tie(f.hero, f.tier, f.overall_rank, f.t_rank, f.name),
            std::make_tuple(std::string("乙"), std::string("棱彩"), std::string("999"), std::string("3"), std::string("魂")));

  const History four = load({{"中文名", "英文名", "序号", "海克斯名称"}, {"丙", "C", "7", "光"}});
  const HistoryRow& o = four.at("C")[0];
  EXPECT_EQ(std::tie(o.tier, o.overall_rank, o.t_rank, o.name),
            std::make_tuple(std::string("未知"), std::string("999"), std::string("999"), std::string("光")));
}

TEST_F(HistoryLayouts, NoFileIsAnEmptyHistoryAndABrokenRowIsReported) {
  HeroStatsUpdater u(MaintenanceContext::for_base_dir(base_));
  EXPECT_TRUE(u.load_csv_history().empty());
  EXPECT_EQ(lines_.back(), ">>> [3/4] 读取本地历史数据 (数据保护)...");

  testing_support::write_csv(base_ / "data" / "hero_augments.csv", {CSV_HEADER, {"甲", "A", "黄金", "1", "2", "力"}});
  {
    FILE* f = std::fopen((base_ / "data" / "hero_augments.csv").string().c_str(), "ab");
    std::fputs("\"乙,B,白银,1,1,未闭合\r\n", f);
    std::fclose(f);
  }
  const History h = u.load_csv_history();
  EXPECT_EQ(h.size(), 1u) << "the rows read before the damage are kept";
  bool warned = false;
  for (const auto& l : lines_) warned = warned || l.rfind("⚠️ 读取历史CSV时出错 (可能是空文件): ", 0) == 0;
  EXPECT_TRUE(warned);
}


TEST(DriverArchive, TheDriverMemberIsUnpackedStoredOrDeflated) {
  const std::string body(5000, 'x');
  for (bool compress : {false, true}) {
    const std::string zip = testing_support::make_zip("chromedriver-linux64/chromedriver", body + "end", compress);
    EXPECT_EQ(unzip_member(zip, "chromedriver-linux64/chromedriver"), body + "end") << compress;
    // The driver only at its expected place: not another name, not the same name elsewhere.
    EXPECT_THROW(unzip_member(zip, "chromedriver-linux64/chromedriver.exe"), std::runtime_error);
    EXPECT_THROW(unzip_member(zip, "chromedriver"), std::runtime_error);
    EXPECT_THROW(unzip_member(testing_support::make_zip("x/chromedriver", body, compress), "chromedriver-linux64/chromedriver"),
                 std::runtime_error);
    EXPECT_THROW(unzip_member(zip.substr(0, zip.size() / 2), "chromedriver-linux64/chromedriver"), std::runtime_error);
    // An entry that would climb out of the folder refuses the whole archive.
    for (const char* evil : {"../chromedriver-linux64/chromedriver", "chromedriver-linux64/../../x", "/etc/x", "C:\\x"})
      EXPECT_THROW(unzip_member(testing_support::make_zip(evil, body, compress), "chromedriver-linux64/chromedriver"),
                   std::runtime_error)
          << evil;
  }
  EXPECT_THROW(unzip_member("not a zip at all, just text", "chromedriver"), std::runtime_error);
}

TEST(DriverVersion, DigitsAndDotsOnly) {
  EXPECT_TRUE(is_version_text("120.0.6099.109"));
  for (const char* bad : {"", "..", "../120", "120.0/..", "120..1", "1.2.", "120.0.6099.109-beta", "１２０"})
    EXPECT_FALSE(is_version_text(bad)) << bad;
  EXPECT_EQ(version_in_text("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n"), "156.0.8078.149");
  EXPECT_EQ(version_in_text("ChromeDriver 156.0.8078.149 (9f3bdf99-refs/branch-heads/8078@{#2633})"), "156.0.8078.149");
  EXPECT_FALSE(version_in_text("no version here 12"));
  EXPECT_EQ(major_version("156.0.8078.149"), 156);
}

// The driver download against a stand-in index on https://127.0.0.1: every way of handing us code
// from elsewhere, or of writing outside the cache, is refused, and nothing lands outside it.
TEST(DriverDownload, OnlyHttpsOnlyTheTrustedHostOnlyInsideTheCache) {
  fakes::FakeServer index;
  const fs::path root = fs::temp_directory_path() / ("vantrel-driver-dl-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path ca = root / "ca.pem";
  std::FILE* f = std::fopen(ca.string().c_str(), "w");
  std::fputs(index.certificate_pem().c_str(), f);
  std::fclose(f);
  const fs::path cache = root / "cache";
  DriverSource source;
  source.index_url = index.base_url() + "/cft";
  source.download_host = "127.0.0.1:" + std::to_string(index.port());
  source.ca_file = ca;
  const std::string good_zip = testing_support::make_zip("chromedriver-linux64/chromedriver", "#!/bin/sh\n", true);
  const auto serve = [&](const std::string& version, const std::string& url, const std::string& zip) {
    const ojson milestone = {{"milestone", "156"}, {"version", version},
                             {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", url}}}}}}};
    index.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json",
              fakes::Reply::json({{"milestones", {{"156", milestone}}}}));
    index.set("GET", "/zip", fakes::Reply::make(200, zip, "application/zip"));
  };
  const std::string zip_url = index.base_url() + "/zip";
  fakes::Reply to_http = fakes::Reply::make(302, "", "text/plain");
  to_http.location = "http://127.0.0.1:" + std::to_string(index.port()) + "/zip";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string index_url;
  } cases[] = {
      {"plain-http index", [&] { serve("156.0.1.2", zip_url, good_zip); }, "http://127.0.0.1:1/cft"},
      {"plain-http archive", [&] { serve("156.0.1.2", "http://127.0.0.1:1/zip", good_zip); }, ""},
      {"archive on another host", [&] { serve("156.0.1.2", "https://downloads.example/zip", good_zip); }, ""},
      {"redirect to http", [&] {
         serve("156.0.1.2", index.base_url() + "/hop", good_zip);
         index.set("GET", "/hop", to_http);
       }, ""},
      {"'..' version", [&] { serve("../../outside", zip_url, good_zip); }, ""},
      {"dotted non-digits", [&] { serve("156.0.x.2", zip_url, good_zip); }, ""},
      {"another major version", [&] { serve("155.0.1.2", zip_url, good_zip); }, ""},
      {"zip with ../ entries",
       [&] { serve("156.0.1.2", zip_url, testing_support::make_zip("../chromedriver-linux64/chromedriver", "x", true)); }, ""},
      {"driver not at its place", [&] { serve("156.0.1.2", zip_url, testing_support::make_zip("chromedriver", "x", true)); }, ""},
      {"not a zip", [&] { serve("156.0.1.2", zip_url, "<html>portal</html>"); }, ""},
  };
  for (const auto& c : cases) {
    c.arrange();
    DriverSource s = source;
    if (!c.index_url.empty()) s.index_url = c.index_url;
    EXPECT_THROW(download_driver(s, cache, 156), std::runtime_error) << c.what;
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path() != ca) written.push_back(e.path().string());
    EXPECT_TRUE(written.empty()) << c.what << ": " << ::testing::PrintToString(written);
  }

  serve("156.0.1.2", zip_url, good_zip);
  EXPECT_EQ(download_driver(source, cache, 156), cache / "156.0.1.2" / DRIVER_FILE_NAME);
  EXPECT_EQ(find_cached_driver(cache, 156), cache / "156.0.1.2" / DRIVER_FILE_NAME);
  EXPECT_FALSE(find_cached_driver(cache, 155));
  fs::remove_all(root);
}

TEST(DriverSearch, TheNewestCachedDriverIsTaken) {
  const fs::path cache = fs::temp_directory_path() / ("vantrel-driver-cache-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  EXPECT_FALSE(find_cached_driver(cache));
  for (const char* v : {"120.0.1", "131.0.2"}) {
    fs::create_directories(cache / v / "chromedriver-linux64");
    std::FILE* f = std::fopen((cache / v / "chromedriver-linux64" / DRIVER_FILE_NAME).string().c_str(), "w");
    std::fclose(f);
  }
  fs::last_write_time(cache / "120.0.1" / "chromedriver-linux64" / DRIVER_FILE_NAME, fs::file_time_type::clock::now());
  fs::last_write_time(cache / "131.0.2" / "chromedriver-linux64" / DRIVER_FILE_NAME,
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(find_cached_driver(cache), cache / "120.0.1" / "chromedriver-linux64" / DRIVER_FILE_NAME);
  fs::remove_all(cache);
}
