#include <gtest/gtest.h>

#include <set>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/data_manager.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using test::LogCapture;
using test::TempDir;

namespace {

constexpr const char* HEADER6 = "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n";

// A base directory with the given data files (an empty content means: leave the file out).
struct DataSet {
  TempDir dir;
  explicit DataSet(const std::string& csv, const std::string& champions = "", const std::string& pinyin = "",
                   const std::string& augments = "", const std::string& titles = "") {
    std::filesystem::create_directories(dir / "data");
    if (!csv.empty()) test::write_file(dir / "data/hero_augments.csv", csv);
    if (!champions.empty()) test::write_file(dir / "data/champions.json", champions);
    if (!pinyin.empty()) test::write_file(dir / "data/pinyin_map.json", pinyin);
    if (!augments.empty()) test::write_file(dir / "data/augments_official.json", augments);
    if (!titles.empty()) test::write_file(dir / "data/champion_titles.json", titles);
  }
  DataManager load() const { return DataManager(dir.path()); }
};

std::vector<std::string> names_of(const DataManager::AugmentRanks& ranks) {
  std::vector<std::string> out;
  for (const auto& [name, rec] : ranks) out.push_back(name);
  return out;
}

TEST(DataManagerStats, SixColumnHeaderWithShortRows) {
  const DataSet ds(std::string(HEADER6) +
                   "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n"
                   " 探险家 ,Ezreal, 黄金 , 12 ,abc, 海克斯 核心 \r\n"
                   "探险家,Ezreal,白银,7,2\r\n"          // five fields: the five-column rule
                   "探险家,Ezreal,白银,8\r\n"            // four fields: ignored
                   "\r\n"
                   "探险家,Ezreal,白银,3,4,术士果汁盒\r\n"  // same augment again: new record, old position
                   "皮城女警,Caitlyn,黄金,2,1,大力士\r\n");
  const DataManager dm = ds.load();
  ASSERT_EQ(dm.hero_data.size(), 2u);
  const auto& ez = dm.hero_data.at("探险家");
  EXPECT_EQ(names_of(ez), (std::vector<std::string>{"术士果汁盒", "海克斯 核心", "2"}));
  EXPECT_EQ(ez.at("术士果汁盒"), (RankRecord{"白银", 3, 4}));
  EXPECT_EQ(ez.at("海克斯 核心"), (RankRecord{"黄金", 12, 999}));
  EXPECT_EQ(ez.at("2"), (RankRecord{"白银", 999, 7}));
  // hero_norm keys by the augment key, keeping the name as written.
  const auto& norm = dm.hero_norm.at("探险家");
  ASSERT_TRUE(norm.contains("海克斯核心"));
  EXPECT_EQ(norm.at("海克斯核心").first, "海克斯 核心");
}

TEST(DataManagerStats, OlderLayouts) {
  {
    const DataSet ds("中文名,英文名,等级,等级内序号,海克斯名称\n探险家,Ezreal,黄金,2,大力士\n探险家,Ezreal,棱彩,1,术士果汁盒\n");
    const DataManager dm = ds.load();
    for (const auto& [name, rec] : dm.hero_data.at("探险家")) EXPECT_EQ(rec.overall_rank, 999) << name;
    EXPECT_EQ(dm.hero_data.at("探险家").at("大力士"), (RankRecord{"黄金", 999, 2}));
  }
  {
    const DataSet ds(
        "中文名,英文名,序号,海克斯名称\r\n"
        "探险家,Ezreal,3,A\r\n探险家,Ezreal,1,B\r\n探险家,Ezreal,2,C\r\n"
        "皮城女警,Caitlyn,x,D\r\n皮城女警,Caitlyn,1,E\r\n皮城女警,Caitlyn,1,D\r\n");
    const DataManager dm = ds.load();
    const auto& ez = dm.hero_data.at("探险家");
    EXPECT_EQ(names_of(ez), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(ez.at("B"), (RankRecord{"未知", 999, 1}));
    EXPECT_EQ(ez.at("C"), (RankRecord{"未知", 999, 2}));
    EXPECT_EQ(ez.at("A"), (RankRecord{"未知", 999, 3}));
    // Equal ranks keep file order; a repeated name takes the later number.
    const auto& cait = dm.hero_data.at("皮城女警");
    EXPECT_EQ(cait.at("E").t_rank, 1);
    EXPECT_EQ(cait.at("D").t_rank, 3);
  }
}

TEST(DataManagerStats, HeaderOnlyMissingAndDamagedFiles) {
  {
    LogCapture log;
    const DataSet ds(HEADER6);
    EXPECT_TRUE(ds.load().hero_data.empty());
    EXPECT_TRUE(log.contains("✅ 英雄数据加载完毕: 共 0 个英雄"));
    EXPECT_FALSE(log.contains("❌"));
  }
  {
    LogCapture log;
    const DataSet ds("");
    const DataManager dm = ds.load();
    EXPECT_TRUE(dm.hero_data.empty());
    EXPECT_TRUE(log.contains("❌ 错误: 找不到文件 " + (ds.dir / "data" / "hero_augments.csv").string()));
    EXPECT_TRUE(log.contains("   请确认该文件位于: " + (ds.dir / "data").string()));
  }
  {
    LogCapture log;
    const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n皮城女警,Caitlyn,黄金,2,1,\xFF\xFE\r\n");
    const DataManager dm = ds.load();
    EXPECT_EQ(dm.hero_data.size(), 1u);  // rows before the damage remain
    EXPECT_TRUE(log.contains("❌ CSV 读取严重失败: "));
    EXPECT_FALSE(log.contains("✅ 英雄数据加载完毕"));
  }
}

TEST(DataManagerStats, StrayQuoteCostsOneRow) {
  const DataSet ds(std::string(HEADER6) +
                   "探险家,Ezreal,棱彩,1,1,说\"你好\r\n"       // a quote inside a field is text
                   "探险家,Ezreal,黄金,2,1,大力士\r\n"
                   "皮城女警,Caitlyn,黄金,1,1,\"没有结尾\r\n"  // unterminated: this row is lost, not the rest
                   "皮城女警,Caitlyn,白银,2,1,术士果汁盒\r\n"
                   "虚空之女,Kaisa,白银,1,1,巨人\r\n");
  LogCapture log;
  const DataManager dm = ds.load();
  ASSERT_EQ(dm.hero_data.size(), 3u);
  EXPECT_EQ(names_of(dm.hero_data.at("探险家")), (std::vector<std::string>{"说\"你好", "大力士"}));
  EXPECT_EQ(names_of(dm.hero_data.at("皮城女警")), std::vector<std::string>{"术士果汁盒"});
  const std::vector<std::string> expected{"⚠️ hero_augments.csv 第 4 行格式损坏，已跳过", "✅ 英雄数据加载完毕: 共 3 个英雄"};
  EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 1, log.lines.begin() + 3), expected);
}

// Every file the store reads, present in some unreadable form: each says what failed, none counts
// as missing and none as loaded.
TEST(DataManagerLoad, UnreadableFilesSayWhatFailed) {
  const DataSet ds("");
  const auto data = ds.dir / "data";
  for (const char* name : {"hero_augments.csv", "champions.json", "pinyin_map.json", "champion_titles.json",
                           "augments_official.json"})
    std::filesystem::create_directories(data / name);
  LogCapture log;
  const DataManager dm = ds.load();
  const std::vector<std::string> expected{
      "❌ CSV 读取严重失败: 路径是文件夹而不是文件: " + (data / "hero_augments.csv").string(),
      "⚠️ " + (data / "pinyin_map.json").string() + " 加载异常: 路径是文件夹而不是文件: ",
      "⚠️ " + (data / "champions.json").string() + " 加载异常: 路径是文件夹而不是文件: ",
      "⚠️ " + (data / "champion_titles.json").string() + " 加载异常: 路径是文件夹而不是文件: ",
      "⚠️ " + (data / "augments_official.json").string() + " 加载异常，识别层降级为纯 CSV: 路径是文件夹而不是文件: ",
  };
  ASSERT_EQ(log.lines.size(), expected.size() + 2);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(log.lines[i + 1].rfind(expected[i], 0), 0u) << log.lines[i + 1];
  EXPECT_FALSE(log.contains("找不到文件"));
  EXPECT_FALSE(dm.official_ready);
}

// POSIX file modes; Windows denies through ACLs, which this test does not set.
#ifndef _WIN32
TEST(DataManagerLoad, PermissionDeniedIsNotMissing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode; the folder case above covers the reason text";
  const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n", R"({"探险家": "Ezreal"})");
  for (const char* name : {"hero_augments.csv", "champions.json"})
    std::filesystem::permissions(ds.dir / "data" / name, std::filesystem::perms::none);
  LogCapture log;
  const DataManager dm = ds.load();
  EXPECT_TRUE(dm.hero_data.empty());
  EXPECT_TRUE(log.contains("❌ CSV 读取严重失败: 无法打开文件 " + (ds.dir / "data" / "hero_augments.csv").string() + ": Permission denied"));
  EXPECT_TRUE(log.contains("⚠️ " + (ds.dir / "data" / "champions.json").string() + " 加载异常: 无法打开文件"));
  EXPECT_FALSE(log.contains("找不到文件"));
}
#endif

TEST(DataManagerLoad, DeeplyNestedDatabaseIsDamageOnASmallStack) {
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  const DataSet ds(HEADER6, "", "",
                   R"({"augments": [{"apiName": "A", "nameZh": "名", "inAramPool": true, "descZh": )" + deep + "}]}");
  LogCapture log;
  bool ready = true;
  test::run_on_small_stack([&] { ready = DataManager(ds.dir.path()).official_ready; });
  EXPECT_FALSE(ready);
  EXPECT_TRUE(log.contains("⚠️ " + (ds.dir / "data" / "augments_official.json").string() + " 加载异常，识别层降级为纯 CSV: JSON 嵌套超过"));
}

TEST(DataManagerIndexes, NonTextValueCostsOnlyItsEntry) {
  const DataSet ds("", R"({"探险家": "Ezreal", "暗夜猎手": null, "x": "Vayne"})",
                   R"({"探险家": "txj", "暗夜猎手": 7, "x": "x1"})");
  LogCapture log;
  const DataManager dm = ds.load();
  EXPECT_EQ(dm.search_hero("vayne"), (std::pair<std::vector<std::string>, bool>{{"x"}, true}));
  EXPECT_EQ(dm.search_hero("x1").first, std::vector<std::string>{"x"});
  EXPECT_EQ(dm.en_names, (std::vector<std::string>{"Ezreal", "Vayne"}));
  EXPECT_TRUE(log.contains("⚠️ " + (ds.dir / "data" / "champions.json").string() + " 中 1 个条目的值不是文本，已跳过: 暗夜猎手"));
  EXPECT_TRUE(log.contains("⚠️ " + (ds.dir / "data" / "pinyin_map.json").string() + " 中 1 个条目的值不是文本，已跳过: 暗夜猎手"));
}

const char* CHAMPIONS = R"({"探险家": "Ezreal", "虚空之女": "Kaisa", "齐天大圣": "MonkeyKing", "无名": "",
                            "金克丝": "Jinx", "皮城女警": "Caitlyn"})";
const char* PINYIN = R"({"探险家": "txj", "虚空之女": "xkzn", "金克丝": "jks", "剑魂": "jh", "疾患": "jh"})";

TEST(DataManagerIndexes, PinyinAndEnglishKeys) {
  const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n虚空之女王,X,棱彩,1,1,大力士\r\n",
                   CHAMPIONS, PINYIN);
  const DataManager dm = ds.load();
  EXPECT_EQ(dm.pinyin_map.at("jh"), (std::vector<std::string>{"剑魂", "疾患"}));
  EXPECT_EQ(dm.pinyin_map.at("疾患"), (std::vector<std::string>{"疾患"}));
  EXPECT_EQ(dm.en_names, (std::vector<std::string>{"Ezreal", "Kaisa", "MonkeyKing", "Jinx", "Caitlyn"}));
  EXPECT_EQ(dm.en_to_cn.at("monkeyking"), "齐天大圣");
  EXPECT_EQ(dm.cn_to_en.size(), 6u);
  // Nicknames only for heroes the data knows.
  EXPECT_TRUE(dm.nicknames.count("ez"));
  EXPECT_TRUE(dm.nicknames.count("卡莎"));
  EXPECT_FALSE(dm.nicknames.count("亚索"));
}

TEST(DataManagerSearch, Table) {
  const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n皮城女警,Caitlyn,棱彩,1,1,大力士\r\n"
                                          "虚空之女王,X,棱彩,1,1,大力士\r\n",
                   CHAMPIONS, PINYIN);
  const DataManager dm = ds.load();
  struct Case {
    const char* query;
    std::vector<std::string> matches;
    bool exact;
  };
  const Case cases[] = {
      {"", {}, false},
      {"   ", {}, false},
      {"EZ", {"探险家"}, true},            // ASCII nicknames match in lower case
      {" 女警 ", {"皮城女警"}, true},
      {"JH", {"剑魂", "疾患"}, true},      // pinyin initials: every hero in file order, stats or not
      {"TXJ", {"探险家"}, true},
      {"探险家", {"探险家"}, true},
      {"EZREAL", {"探险家"}, true},
      {"caitlyn", {"皮城女警"}, true},
      {"卡莎", {}, false},                 // nickname of a hero without statistics does not count
      {"探险", {"探险家"}, false},
      {"Ezrael", {"探险家"}, false},       // misspelt English key, via en_names
      {"Jinx", {}, false},                 // known key, hero without statistics
      {"qwertyuiop", {}, false},
  };
  for (const auto& c : cases) {
    const auto [matches, exact] = dm.search_hero(c.query);
    EXPECT_EQ(matches, c.matches) << c.query;
    EXPECT_EQ(exact, c.exact) << c.query;
  }
}

TEST(DataManagerSearch, ValidateHero) {
  const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n虚空行者,Kassadin,棱彩,1,1,大力士\r\n",
                   CHAMPIONS, PINYIN);
  const DataManager dm = ds.load();
  EXPECT_EQ(dm.validate_hero("ez"), "探险家");
  EXPECT_EQ(dm.validate_hero("探险家"), "探险家");
  EXPECT_EQ(dm.validate_hero(""), std::nullopt);
  // In the pinyin index but without statistics: never that name; 虚空行者 scores 50 < 65.
  EXPECT_EQ(dm.validate_hero("虚空之女"), std::nullopt);
  EXPECT_EQ(dm.validate_hero("虚空之女", 50), "虚空行者");
  EXPECT_EQ(dm.validate_hero("金克丝"), std::nullopt);

  // Without statistics any found name is the answer.
  const DataSet empty("", CHAMPIONS, PINYIN);
  const DataManager none = empty.load();
  EXPECT_EQ(none.validate_hero("ez"), "探险家");
  EXPECT_EQ(none.validate_hero("金克丝"), "金克丝");
  EXPECT_EQ(none.validate_hero("某某某"), std::nullopt);
}

TEST(DataManagerSearch, CharacterNames) {
  const char* titles = R"({"暴走萝莉": "金克丝", "探险家": "伊泽瑞尔", "铸星龙王": "奥瑞利安·索尔",
                            "虚空之女": "卡莎", "未知英雄": "无人", "空": "", "坏": 3})";
  const char* champions = R"({"暴走萝莉": "Jinx", "探险家": "Ezreal", "铸星龙王": "AurelionSol", "虚空之女": "Kaisa"})";
  {
    const DataSet ds("", champions, "", "", titles);
    const DataManager dm = ds.load();
    using R = std::pair<std::vector<std::string>, bool>;
    EXPECT_EQ(dm.search_hero("金克丝"), (R{{"暴走萝莉"}, true}));
    EXPECT_EQ(dm.search_hero(" 伊泽瑞尔 "), (R{{"探险家"}, true}));
    EXPECT_EQ(dm.search_hero("奥瑞利安 · 索尔"), (R{{"铸星龙王"}, true}));
    EXPECT_EQ(dm.search_hero("奥瑞利安索尔"), (R{{"铸星龙王"}, true}));
    EXPECT_EQ(dm.validate_hero("金克丝"), "暴走萝莉");
    EXPECT_FALSE(dm.titles.contains("无人"));  // its hero is in no data file
  }
  {  // With statistics, a title counts only for a hero that has them, like a nickname.
    const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n", champions, "", "", titles);
    const DataManager dm = ds.load();
    EXPECT_EQ(dm.search_hero("伊泽瑞尔"), (std::pair<std::vector<std::string>, bool>{{"探险家"}, true}));
    EXPECT_TRUE(dm.search_hero("金克丝").first.empty());
    EXPECT_EQ(dm.validate_hero("金克丝"), std::nullopt);
  }
}

TEST(DataManagerOfficial, PoolRecordsAndNames) {
  const char* db = R"({"schema": "zerrowin.augments.official/v2", "augments": [
      {"apiName": "ARAM_Juice", "nameZh": "术士果汁盒", "nameEn": "Juice Box", "inAramPool": true},
      {"apiName": "Same", "nameZh": "Equal Name", "nameEn": "EqualName", "inAramPool": true},
      {"apiName": "Ph", "nameZh": "？？？", "nameEn": "Placeholder", "inAramPool": true},
      {"apiName": "", "nameZh": "无名", "inAramPool": true},
      {"apiName": "Out", "nameZh": "池外", "inAramPool": false},
      {"apiName": "Core", "nameZh": "海克斯核心（强化）", "nameEn": "", "inAramPool": true}]})";
  const DataSet ds(HEADER6, "", "", db);
  LogCapture log;
  const DataManager dm = ds.load();
  EXPECT_TRUE(dm.official_ready);
  EXPECT_EQ(dm.official_augments.size(), 3u);
  EXPECT_TRUE(log.contains("✅ 官方海克斯库加载完毕: 3 个（识别层就绪）"));
  std::set<std::string> keys;
  for (const auto& [k, rec] : dm.official_names) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"术士果汁盒", "JuiceBox", "EqualName", "海克斯核心(强化)"}));
  EXPECT_EQ((*dm.official_names.at("JuiceBox"))["apiName"], "ARAM_Juice");
}

TEST(DataManagerOfficial, MissingOrDamagedDatabaseTurnsTheLayerOff) {
  {
    const DataSet ds(HEADER6);
    LogCapture log;
    const DataManager dm = ds.load();
    EXPECT_FALSE(dm.official_ready);
    EXPECT_TRUE(dm.official_names.empty());
    EXPECT_TRUE(log.contains("ℹ️ 未找到 " + (ds.dir / "data" / "augments_official.json").string() + "，识别层未启用（不影响排名层功能）"));
  }
  {
    const DataSet ds(HEADER6, "", "", "\xEF\xBB\xBF{\"augments\": []}");
    LogCapture log;
    const DataManager dm = ds.load();
    EXPECT_FALSE(dm.official_ready);
    EXPECT_TRUE(log.contains("⚠️ " + (ds.dir / "data" / "augments_official.json").string() + " 加载异常，识别层降级为纯 CSV: "));
    // The damaged file is left where it is.
    EXPECT_EQ(test::read_file(ds.dir / "data/augments_official.json"), "\xEF\xBB\xBF{\"augments\": []}");
  }
  {
    const DataSet ds(HEADER6, "", "", R"({"augments": [{"apiName": "P", "nameZh": "???", "inAramPool": true}]})");
    EXPECT_FALSE(ds.load().official_ready);
  }
}

TEST(DataManagerLoad, MessagesInOrderAndDamagedJsonIndexes) {
  const DataSet ds(std::string(HEADER6) + "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n", "[1, 2", "\xEF\xBB\xBF{}");
  LogCapture log;
  const DataManager dm = ds.load();
  const auto fs_data = ds.dir / "data";
  const std::vector<std::string> expected{
      "--- 正在加载数据资源 ---",
      "✅ 英雄数据加载完毕: 共 1 个英雄",
      "⚠️ " + (fs_data / "pinyin_map.json").string() + " 加载异常: ",
      "⚠️ " + (fs_data / "champions.json").string() + " 加载异常: ",
      "ℹ️ 未找到 " + (fs_data / "augments_official.json").string() + "，识别层未启用（不影响排名层功能）",
      "-> 数据初始化完成",
  };
  ASSERT_EQ(log.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.lines[i].rfind(expected[i], 0), 0u) << log.lines[i];
  EXPECT_EQ(dm.validate_hero("EZ"), "探险家");  // the store still works
}

TEST(DataManagerNicknames, TableShape) {
  std::set<std::string> heroes, nicks;
  for (const auto& [nick, hero] : HERO_NICKNAMES) {
    heroes.insert(hero);
    nicks.insert(nick);
  }
  EXPECT_EQ(HERO_NICKNAMES.size(), 64u);
  EXPECT_EQ(nicks.size(), 64u);
  EXPECT_EQ(heroes.size(), 53u);
}

TEST(ShippedData, ChampionsAndPinyinIndex) {
  const std::filesystem::path base(VANTREL_SOURCE_DIR);
  const NameMap champions = read_name_map(base / "data/champions.json");
  const NameMap pinyin = read_name_map(base / "data/pinyin_map.json");
  EXPECT_EQ(champions.size(), 173u);
  ASSERT_EQ(pinyin.size(), champions.size());
  auto p = pinyin.begin();
  for (const auto& [cn, en] : champions) {
    EXPECT_EQ(en.rfind("Jade_", 0), std::string::npos) << en;
    EXPECT_EQ(p->first, cn);  // same order
    ++p;
  }
  EXPECT_EQ(champions.at("齐天大圣"), "MonkeyKing");
  EXPECT_EQ(pinyin.at("魂锁典狱长"), "hsdyz");
  EXPECT_EQ(pinyin.at("暗夜猎手"), "ayls");

  // Every nickname's hero is a real champion name.
  for (const auto& [nick, hero] : HERO_NICKNAMES) EXPECT_TRUE(champions.contains(hero)) << nick << " -> " << hero;

  LogCapture log;
  const DataManager dm(base);
  EXPECT_EQ(dm.search_hero("EZ").first, std::vector<std::string>{"探险家"});
  EXPECT_EQ(dm.search_hero("monkeyking").first, std::vector<std::string>{"齐天大圣"});
  EXPECT_FALSE(log.contains("⚠"));
}

TEST(ShippedData, CharacterNamesFollowTheChampionList) {
  const std::filesystem::path base(VANTREL_SOURCE_DIR);
  const NameMap champions = read_name_map(base / "data/champions.json");
  const NameMap titles = read_name_map(base / "data/champion_titles.json");
  ASSERT_EQ(titles.size(), champions.size());
  auto t = titles.begin();
  for (const auto& [cn, en] : champions) {
    EXPECT_EQ(t->first, cn);  // same order
    EXPECT_FALSE(t->second.empty()) << cn;
    ++t;
  }
  EXPECT_EQ(titles.at("暴走萝莉"), "金克丝");
  EXPECT_EQ(titles.at("复仇焰魂"), "布兰德");
  EXPECT_EQ(test::read_file(base / "data/champion_titles.json").substr(0, 6), "{\n    ");
}

}  // namespace
