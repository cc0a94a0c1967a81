// The statistics update's pure parts: comparing a champion's rows, reading the file's layouts,
// splitting typed names, and unpacking a driver archive.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

#include "core/json_io.hpp"
#include "core/log.hpp"
#include "fakes/fake_server.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/stats_data.hpp"
#include "maintenance/stats_scraper.hpp"
#include "maintenance/zip_maker.hpp"
#include "support/test_support.hpp"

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


// A statistics file that could not be read whole is never written over: merging one freshly read
// champion into what little was read would leave a file with that one champion. A missing or
// empty file holds nothing to lose, so the first update writes it.
TEST_F(HistoryLayouts, AFileThatCouldNotBeReadWholeIsNeverWrittenOver) {
  const auto official = testing_support::three_champions().en_to_cn;
  ScrapedData scraped;
  scraped.insert_or_assign("黑暗之女", AugmentItems{{"新力", "黄金", 1, 1}});
  const fs::path csv = base_ / "data" / "hero_augments.csv";
  std::vector<CsvRow> good{CSV_HEADER};
  for (const auto& [en, cn] : official)
    for (const auto& r : testing_support::rows_for(cn, en)) good.push_back(r);
  std::string good_text = format_csv(good, true);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"header in another language", [&] {
         std::vector<CsvRow> rows = good;
         rows[0] = {"name", "key", "tier", "rank", "tier_rank", "augment"};
         testing_support::write_csv(csv, rows);
       }},
      {"header lacking the augment name", [&] {
         std::vector<CsvRow> rows = good;
         rows[0][5] = "名称";
         testing_support::write_csv(csv, rows);
       }},
      {"header in a legacy encoding", [&] {
         // What a spreadsheet program saving "中文名,英文名,..." in GBK leaves: bytes that are no UTF-8.
         test::write_file(csv, "\xD6\xD0\xCE\xC4\xC3\xFB,\xD3\xA2\xCE\xC4\xC3\xFB\r\n" + good_text.substr(good_text.find("\r\n") + 2));
       }},
      {"a row whose quote never closes", [&] {
         const std::size_t cut = good_text.find("\r\n", good_text.size() / 2) + 2;
         test::write_file(csv, good_text.substr(0, cut) + "黑暗之女,Annie,\"白银,1,1,未闭合\r\n" + good_text.substr(cut));
       }},
      {"a folder where the file should be", [&] { fs::create_directories(csv); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(csv);
    c.arrange();
    const std::string before = fs::is_regular_file(csv) ? test::read_file(csv) : std::string();
    HeroStatsUpdater u(MaintenanceContext::for_base_dir(base_));
    const History history = u.load_csv_history();
    EXPECT_FALSE(history.damage.empty()) << c.what;
    lines_.clear();
    EXPECT_FALSE(u.merge_and_save(official, history, scraped)) << c.what;
    if (fs::is_regular_file(csv)) EXPECT_EQ(test::read_file(csv), before) << c.what;
    else EXPECT_TRUE(fs::is_directory(csv)) << c.what;
    const auto refused = std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) {
      return l.rfind("❌ 统计文件 ", 0) == 0 && l.find("无法完整读取") != std::string::npos &&
             l.find("文件保持原样") != std::string::npos;
    });
    EXPECT_NE(refused, lines_.end()) << c.what << "\n" << ::testing::PrintToString(lines_);
    EXPECT_TRUE(refused != lines_.end() && refused + 1 != lines_.end() && (refused + 1)->find("全量更新") != std::string::npos)
        << c.what << ": says what to do";
  }

  for (const char* content : std::initializer_list<const char*>{"", "\xEF\xBB\xBF", nullptr}) {
    fs::remove_all(csv);
    if (content) test::write_file(csv, content);
    HeroStatsUpdater u(MaintenanceContext::for_base_dir(base_));
    const History history = u.load_csv_history();
    EXPECT_TRUE(history.damage.empty()) << (content ? "empty file" : "no file");
    EXPECT_TRUE(u.merge_and_save(official, history, scraped));
    EXPECT_EQ(parse_csv(test::read_file(csv)),
              (std::vector<CsvRow>{CSV_HEADER, {"黑暗之女", "Annie", "黄金", "1", "1", "新力"}}));
  }
  // The older layouts are read whole and may be rewritten in the current one.
  test::write_file(csv, "中文名,英文名,序号,海克斯名称\r\n复仇焰魂,Brand,1,旧\r\n");
  HeroStatsUpdater u(MaintenanceContext::for_base_dir(base_));
  EXPECT_TRUE(u.merge_and_save(official, u.load_csv_history(), scraped));
  EXPECT_EQ(parse_csv(test::read_file(csv)).size(), 3u);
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

// The size an archive declares for the driver is refused above the bound before anything is set
// aside for it; the field itself allows up to 4 GiB.
TEST(DriverArchive, ADeclaredSizeAboveTheBoundIsRefusedUnread) {
  const std::string body(5000, 'x');
  const std::uint64_t declared[] = {MAX_DRIVER_UNPACKED_BYTES + 1, 0xFFFFFFFFu};
  for (bool compress : {false, true}) {
    for (const std::uint64_t size : declared) {
      std::string zip = testing_support::make_zip("chromedriver-linux64/chromedriver", body, compress);
      // The central directory's uncompressed size (24 bytes into its entry), which the unpacking trusts.
      const std::size_t central = zip.rfind(std::string("PK\x01\x02", 4));
      ASSERT_NE(central, std::string::npos);
      for (int i = 0; i < 4; ++i) zip[central + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
      try {
        unzip_member(zip, "chromedriver-linux64/chromedriver");
        ADD_FAILURE() << size << ": accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("超过上限"), std::string::npos) << size << ": " << e.what();
      }
    }
  }
  EXPECT_EQ(unzip_member(testing_support::make_zip("m", body, true), "m", body.size()), body) << "the bound itself is allowed";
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
  fakes::FakeServer index, elsewhere;  // elsewhere: another https host the client trusts as well
  const fs::path root = fs::temp_directory_path() / ("vantrel-driver-dl-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path ca = root / "ca.pem";
  std::FILE* f = std::fopen(ca.string().c_str(), "w");
  std::fputs(index.certificate_pem().c_str(), f);
  std::fputs(elsewhere.certificate_pem().c_str(), f);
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
  fakes::Reply to_elsewhere = fakes::Reply::make(302, "", "text/plain");
  to_elsewhere.location = elsewhere.base_url() + "/zip";
  elsewhere.set("GET", "/zip", fakes::Reply::make(200, good_zip, "application/zip"));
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
      {"redirect to another https host", [&] {
         serve("156.0.1.2", index.base_url() + "/hop", good_zip);
         index.set("GET", "/hop", to_elsewhere);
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
    EXPECT_THROW(download_driver(BrowserKind::Chromium, s, cache, 156), std::runtime_error) << c.what;
    index.set("GET", "/hop", fakes::Reply::make(404, "", "text/plain"));
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path() != ca) written.push_back(e.path().string());
    EXPECT_TRUE(written.empty()) << c.what << ": " << ::testing::PrintToString(written);
  }

  // Refused in its own words: the host it was sent to.
  serve("156.0.1.2", index.base_url() + "/hop", good_zip);
  index.set("GET", "/hop", to_elsewhere);
  const std::size_t fetched_elsewhere = elsewhere.count("GET", "/zip");
  try {
    download_driver(BrowserKind::Chromium, source, cache, 156);
    ADD_FAILURE() << "a redirect to another host was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(elsewhere.port())), std::string::npos) << e.what();
  }
  EXPECT_EQ(elsewhere.count("GET", "/zip"), fetched_elsewhere + 1) << "the redirect was followed, then its answer refused";
  // A redirect that stays on the trusted host is fine.
  fakes::Reply to_same = fakes::Reply::make(302, "", "text/plain");
  to_same.location = zip_url;
  index.set("GET", "/hop", to_same);
  EXPECT_EQ(download_driver(BrowserKind::Chromium, source, cache, 156).path, cache / "chrome-156" / "156.0.1.2" / DRIVER_FILE_NAME);
  fs::remove_all(cache);

  serve("156.0.1.2", zip_url, good_zip);
  const DownloadedDriver got = download_driver(BrowserKind::Chromium, source, cache, 156);
  EXPECT_EQ(got.path, cache / "chrome-156" / "156.0.1.2" / DRIVER_FILE_NAME);
  EXPECT_EQ(got.version, "156.0.1.2");
  EXPECT_EQ(find_cached_driver(cache, BrowserKind::Chromium, 156), got.path);
  EXPECT_EQ(find_cached_driver(cache, BrowserKind::Chrome, 156), got.path) << "Chrome and Chromium share drivers";
  EXPECT_FALSE(find_cached_driver(cache, BrowserKind::Chromium, 155));
  EXPECT_FALSE(find_cached_driver(cache, BrowserKind::Edge, 156));
  fs::remove_all(root);
}

// A fresh folder for one download test, the stand-in's certificate in it as the one to trust
// besides the system's, and a source on the stand-in's index path `index_path` with it as the
// trusted host.
struct DownloadRoot {
  fs::path root, ca;
  DriverSource source;
  DownloadRoot(const std::string& name, const fakes::FakeServer& server, const std::string& index_path)
      : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))), ca(root / "ca.pem") {
    fs::remove_all(root);
    fs::create_directories(root);
    std::FILE* f = std::fopen(ca.string().c_str(), "w");
    std::fputs(server.certificate_pem().c_str(), f);
    std::fclose(f);
    source.index_url = server.base_url() + index_path;
    source.download_host = "127.0.0.1:" + std::to_string(server.port());
    source.ca_file = ca;
  }
  ~DownloadRoot() { fs::remove_all(root); }
};

// Edge's driver from a stand-in of Microsoft's host: the version file of the browser's major
// (UTF-16 with a byte-order mark, as Microsoft serves it, or plain text from a mirror), the archive
// in that version's folder with the driver at its top, kept under edge-<major>/<version>/. A version
// of another major, an archive elsewhere than the trusted host, a version file that is no version:
// refused, naming the host and the reason, with nothing written.
TEST(DriverDownload, EdgesDriverForTheBrowsersMajorFromTheTrustedHost) {
  fakes::FakeServer host;
  const DownloadRoot dl("vantrel-edge-dl", host, "/edge/");
  const fs::path cache = dl.root / "cache";
  const DriverSource& source = dl.source;
  const auto utf16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const std::string driver = "#!/bin/sh\necho msedgedriver\n";
  const std::string zip = testing_support::make_zip(driver_file_name(BrowserKind::Edge), driver, true);
  host.set("GET", "/edge/130.0.2849.80/edgedriver_linux64.zip", fakes::Reply::make(200, zip, "application/zip"));
  struct Case {
    const char* what;
    std::string version_file;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"UTF-16 with a byte-order mark", utf16("130.0.2849.80\r\n"), ""},
      {"plain text", "130.0.2849.80\n", ""},
      {"another major", utf16("131.0.2903.86"), "浏览器主版本 130，驱动 131.0.2903.86"},
      {"not a version", "<html>portal</html>", "不是数字和点"},
      {"a version that climbs", "../../130", "不是数字和点"},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache);
    host.set("GET", "/edge/LATEST_RELEASE_130_LINUX", fakes::Reply::make(200, c.version_file, "text/plain"));
    try {
      const DownloadedDriver got = download_driver(BrowserKind::Edge, source, cache, 130);
      EXPECT_TRUE(c.refusal.empty()) << c.what << ": accepted";
      EXPECT_EQ(got.version, "130.0.2849.80") << c.what;
      EXPECT_EQ(got.path, cache / "edge-130" / "130.0.2849.80" / driver_file_name(BrowserKind::Edge)) << c.what;
      EXPECT_EQ(test::read_file(got.path), driver) << c.what;
      EXPECT_EQ(find_cached_driver(cache, BrowserKind::Edge, 130), got.path) << c.what;
    } catch (const DriverDownloadError& e) {
      EXPECT_FALSE(c.refusal.empty()) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << c.what << ": the host is not named";
      EXPECT_FALSE(e.unreachable) << c.what;
      EXPECT_FALSE(fs::exists(cache)) << c.what;
    }
  }
  // The archive must come from the trusted host; a host that cannot be reached says so.
  DriverSource elsewhere = source;
  elsewhere.download_host = "msedgedriver.microsoft.com";
  host.set("GET", "/edge/LATEST_RELEASE_130_LINUX", fakes::Reply::make(200, "130.0.2849.80", "text/plain"));
  fs::remove_all(cache);
  try {
    download_driver(BrowserKind::Edge, elsewhere, cache, 130);
    ADD_FAILURE() << "an archive from an untrusted host was accepted";
  } catch (const DriverDownloadError& e) {
    EXPECT_NE(std::string(e.what()).find("不是受信任的 msedgedriver.microsoft.com"), std::string::npos) << e.what();
  }
  DriverSource closed = source;
  closed.index_url = "https://127.0.0.1:9/edge";  // the discard port: refused
  try {
    download_driver(BrowserKind::Edge, closed, cache, 130);
    ADD_FAILURE() << "a closed port gave a driver";
  } catch (const DriverDownloadError& e) {
    EXPECT_TRUE(e.unreachable) << e.what();
  }
  EXPECT_FALSE(fs::exists(cache));
}

// A storage host serves every owner's files: with a path pinned, an archive address outside it (or
// one that would step out of it) is refused, also where a redirect ends; the index's answer counts
// only from the index's own host or the trusted one, so a redirect elsewhere is refused too.
TEST(DriverDownload, TheTrustedPathAndTheIndexsHostArePinned) {
  fakes::FakeServer host, elsewhere;
  DownloadRoot dl("vantrel-driver-pin", host, "/cft");
  {
    std::FILE* f = std::fopen(dl.ca.string().c_str(), "a");
    std::fputs(elsewhere.certificate_pem().c_str(), f);
    std::fclose(f);
  }
  const fs::path cache = dl.root / "cache";
  DriverSource source = dl.source;
  source.download_path = "/bucket/";
  const std::string index_path = "/cft/latest-versions-per-milestone-with-downloads.json";
  const auto index_naming = [&](const std::string& url) {
    const ojson milestone = {{"milestone", "156"}, {"version", "156.0.1.2"},
                             {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", url}}}}}}};
    return fakes::Reply::json({{"milestones", {{"156", milestone}}}});
  };
  const auto redirect = [](const std::string& to) {
    fakes::Reply r = fakes::Reply::make(302, "", "text/plain");
    r.location = to;
    return r;
  };
  const std::string zip = testing_support::make_zip("chromedriver-linux64/chromedriver", "#!/bin/sh\n", true);
  for (const char* path : {"/bucket/156.0.1.2/linux64/chromedriver-linux64.zip", "/other-bucket/chromedriver-linux64.zip"})
    host.set("GET", path, fakes::Reply::make(200, zip, "application/zip"));
  host.set("GET", "/bucket/hop", redirect(host.base_url() + "/other-bucket/chromedriver-linux64.zip"));
  host.set("GET", "/cft/moved.json", index_naming(host.base_url() + "/bucket/156.0.1.2/linux64/chromedriver-linux64.zip"));
  elsewhere.set("GET", index_path, index_naming(host.base_url() + "/bucket/156.0.1.2/linux64/chromedriver-linux64.zip"));
  const std::string good = host.base_url() + "/bucket/156.0.1.2/linux64/chromedriver-linux64.zip";
  struct Case {
    const char* what;
    fakes::Reply index;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"archive in the trusted path", index_naming(good), nullptr},
      {"index moved within its own host", redirect(host.base_url() + "/cft/moved.json"), nullptr},
      {"archive in another bucket", index_naming(host.base_url() + "/other-bucket/chromedriver-linux64.zip"),
       "不在受信任的"},
      {"archive stepping out with ..", index_naming(host.base_url() + "/bucket/../other-bucket/chromedriver-linux64.zip"),
       "不在受信任的"},
      {"archive stepping out with escapes",
       index_naming(host.base_url() + "/bucket/%2e%2e/other-bucket/chromedriver-linux64.zip"), "不在受信任的"},
      {"archive redirected to another bucket", index_naming(host.base_url() + "/bucket/hop"),
       "驱动下载被转到了 /other-bucket/chromedriver-linux64.zip"},
      {"index redirected to a foreign host", redirect(elsewhere.base_url() + index_path), "驱动版本索引被转到了 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache);
    host.set("GET", index_path, c.index);
    try {
      const DownloadedDriver got = download_driver(BrowserKind::Chromium, source, cache, 156);
      EXPECT_FALSE(c.refusal) << c.what << ": accepted";
      EXPECT_EQ(got.path, cache / "chrome-156" / "156.0.1.2" / DRIVER_FILE_NAME) << c.what;
    } catch (const DriverDownloadError& e) {
      ASSERT_TRUE(c.refusal) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
      EXPECT_FALSE(fs::exists(cache)) << c.what;
    }
  }
  EXPECT_EQ(host.count("GET", "/other-bucket/chromedriver-linux64.zip"), 1u) << "only the redirect reached it";

  // Microsoft's host: its version file is an index as well.
  host.set("GET", "/edge/LATEST_RELEASE_130_LINUX", redirect(elsewhere.base_url() + "/edge/LATEST_RELEASE_130_LINUX"));
  elsewhere.set("GET", "/edge/LATEST_RELEASE_130_LINUX", fakes::Reply::make(200, "130.0.2849.80", "text/plain"));
  DriverSource edge = dl.source;
  edge.index_url = host.base_url() + "/edge";
  EXPECT_THROW(download_driver(BrowserKind::Edge, edge, cache, 130), DriverDownloadError);
  EXPECT_FALSE(fs::exists(cache));

  // The official source is pinned to its bucket, and so is the crawl's first Chrome source while
  // it names the official host.
  EXPECT_EQ(official_driver_source(BrowserKind::Chrome).download_path, DEFAULT_DRIVER_DOWNLOAD_PATH);
  EXPECT_EQ(official_driver_source(BrowserKind::Edge).download_path, "");
  ScraperOptions o;
  o.driver_download_url = "https://mirror.example/cft";
  o.driver_download_host = DEFAULT_DRIVER_DOWNLOAD_HOST;
  EXPECT_EQ(HeroScraper(o).driver_sources(BrowserKind::Chrome).front().download_path, DEFAULT_DRIVER_DOWNLOAD_PATH);
  o.driver_download_host = "mirror.example";
  EXPECT_EQ(HeroScraper(o).driver_sources(BrowserKind::Chrome).front().download_path, "");
}

// A cancel ends a download that is slow to start or slow to come in, and nothing is kept. (Without
// it, both would run to their end: the trickle for about 8 s, the stall for 20 s.)
TEST(DriverDownload, ACancelEndsASlowDownloadAndKeepsNothing) {
  fakes::FakeServer host;
  const DownloadRoot dl("vantrel-driver-cancel", host, "/cft");
  const fs::path cache = dl.root / "cache";
  const ojson milestone = {{"milestone", "156"}, {"version", "156.0.1.2"},
                           {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", host.base_url() + "/zip"}}}}}}};
  host.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"156", milestone}}}}));
  // Stored, not deflated: a quarter of a megabyte on the wire.
  const std::string zip = testing_support::make_zip("chromedriver-linux64/chromedriver", std::string(256u << 10, '#'), false);
  struct Case {
    const char* what;
    fakes::Reply archive;
  } cases[] = {
      {"archive trickling in", fakes::Reply::trickle(zip, "application/zip", 4096, 120)},
      {"archive that never starts", fakes::Reply::make(200, zip, "application/zip", 20000)},
  };
  for (const auto& c : cases) {
    host.set("GET", "/zip", c.archive);
    const std::size_t asked = host.count("GET", "/zip");
    const auto cancel = [&] { return host.count("GET", "/zip") > asked; };
    try {
      download_driver(BrowserKind::Chromium, dl.source, cache, 156, cancel);
      ADD_FAILURE() << c.what << ": the download ran to its end";
    } catch (const DriverDownloadError& e) {
      EXPECT_NE(std::string(e.what()).find("已取消"), std::string::npos) << c.what << ": " << e.what();
      EXPECT_FALSE(e.unreachable) << c.what;
    }
    EXPECT_FALSE(fs::exists(cache)) << c.what;
  }
}

// A driver that cannot be written whole is never put in place, and the failure is this machine's,
// told in Chinese: the disk filling up at the stream's last flush (a driver small enough to sit in
// the stream's buffer until then), a cache folder that cannot be made.
TEST(DriverDownload, ADriverThatCannotBeWrittenWholeIsNeverPutInPlace) {
  fakes::FakeServer index;
  const DownloadRoot dl("vantrel-driver-save", index, "/cft");
  const fs::path& root = dl.root;
  std::FILE* blocker = std::fopen((root / "blocker").string().c_str(), "w");
  std::fclose(blocker);
  const DriverSource& source = dl.source;
  const ojson milestone = {{"milestone", "156"}, {"version", "156.0.1.2"},
                           {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", index.base_url() + "/zip"}}}}}}};
  index.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"156", milestone}}}}));
  const std::string driver = "#!/bin/sh\n" + std::string(600, '#') + "\nexec true\n";
  index.set("GET", "/zip", fakes::Reply::make(200, testing_support::make_zip("chromedriver-linux64/chromedriver", driver, true),
                                              "application/zip"));
  struct Case {
    const char* what;
    fs::path cache;
    rlim_t file_size_limit;
  } cases[] = {
      {"disk full at the last flush", root / "cache", 64},
      {"cache folder under a file", root / "blocker" / "cache", RLIM_INFINITY},
  };
  for (const auto& c : cases) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = std::min(c.file_size_limit, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
      download_driver(BrowserKind::Chromium, source, c.cache, 156);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(error.empty()) << c.what << ": a cut driver was reported as downloaded";
    EXPECT_NE(error.find("驱动无法"), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find("filesystem error"), std::string::npos) << c.what << ": " << error;
    std::vector<std::string> drivers;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == DRIVER_FILE_NAME) drivers.push_back(e.path().string());
    EXPECT_TRUE(drivers.empty()) << c.what << ": " << ::testing::PrintToString(drivers);
  }
  const fs::path saved = download_driver(BrowserKind::Chromium, source, root / "cache", 156).path;
  EXPECT_EQ(test::read_file(saved), driver);
}

// The newest driver kept for the browser's kind and major version, never one of another major:
// not from a folder of another major, not one whose version folder names another major, not from
// the layout of earlier versions (version folders at the top), not Chrome's for Edge.
TEST(DriverSearch, OnlyTheNewestDriverOfTheBrowsersMajorIsTaken) {
  const fs::path cache = fs::temp_directory_path() / ("vantrel-driver-cache-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  EXPECT_FALSE(find_cached_driver(cache, BrowserKind::Chrome, 120));
  const auto put = [&](const fs::path& relative, std::chrono::hours age) {
    fs::create_directories((cache / relative).parent_path());
    std::FILE* f = std::fopen((cache / relative).string().c_str(), "w");
    std::fclose(f);
    fs::last_write_time(cache / relative, fs::file_time_type::clock::now() - age);
    return cache / relative;
  };
  const std::string chrome = DRIVER_FILE_NAME, edge = driver_file_name(BrowserKind::Edge);
  const fs::path newest_120 = put(fs::path("chrome-120") / "120.0.2" / chrome, std::chrono::hours(2));
  put(fs::path("chrome-120") / "120.0.1" / chrome, std::chrono::hours(3));
  put(fs::path("chrome-120") / "131.0.9" / chrome, std::chrono::hours(0));   // misfiled: another major
  put(fs::path("chrome-120") / "latest" / chrome, std::chrono::hours(0));    // not a version
  put(fs::path("120.0.5") / chrome, std::chrono::hours(0));                  // the earlier layout
  const fs::path only_131 = put(fs::path("chrome-131") / "131.0.2" / chrome, std::chrono::hours(5));
  const fs::path edge_131 = put(fs::path("edge-131") / "131.0.2903.86" / edge, std::chrono::hours(5));
  put(fs::path("edge-120") / "120.0.1" / chrome, std::chrono::hours(0));     // Chrome's driver in Edge's folder
  struct Case {
    BrowserKind kind;
    int major;
    std::optional<fs::path> expected;
  } cases[] = {
      {BrowserKind::Chrome, 120, newest_120}, {BrowserKind::Chromium, 120, newest_120},
      {BrowserKind::Chrome, 131, only_131},   {BrowserKind::Chrome, 119, std::nullopt},
      {BrowserKind::Chrome, 0, std::nullopt}, {BrowserKind::Edge, 131, edge_131},
      {BrowserKind::Edge, 120, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_cached_driver(cache, c.kind, c.major), c.expected) << browser_kind_name(c.kind) << " " << c.major;
  fs::remove_all(cache);
}
