// The statistics update's pure parts: comparing a champion's rows, reading the file's layouts,
// splitting typed names, and unpacking a driver archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/log.hpp"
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
    EXPECT_EQ(unzip_member(zip, "chromedriver"), body + "end") << compress;
    EXPECT_THROW(unzip_member(zip, "chromedriver.exe"), std::runtime_error);
    // A name that only ends the same way is another file.
    EXPECT_THROW(unzip_member(testing_support::make_zip("x/notchromedriver", body, compress), "chromedriver"), std::runtime_error);
    EXPECT_THROW(unzip_member(zip.substr(0, zip.size() / 2), "chromedriver"), std::runtime_error);
  }
  EXPECT_THROW(unzip_member("not a zip at all, just text", "chromedriver"), std::runtime_error);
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
