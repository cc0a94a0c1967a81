#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "maintenance/champion_sync.hpp"
#include "maintenance/maintenance_rig.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;
using fakes::Reply;

namespace {

const std::string CHAMPIONS_PATH = "/cdn/16.15.1/data/zh_CN/champion.json";

std::vector<std::string> keys(const NameMap& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map) out.push_back(k);
  return out;
}

// Data Dragon 16.15.1's real list: 173 champions and 60 "Jade_" pseudo-champions.
TEST(ChampionSync, FirstRunReportsEveryChampionAsNew) {
  test::MaintenanceRig rig;
  const OfficialChampionData data = sync_official_data(rig.ctx);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.en_to_cn.size(), 173u);
  EXPECT_EQ(data.cn_to_en.size(), 173u);
  EXPECT_EQ(data.new_heroes, keys(data.en_to_cn));
  EXPECT_TRUE(data.renamed_heroes.empty());

  const NameMap written = read_name_map(rig.data(CHAMPION_ID_FILENAME));
  EXPECT_EQ(keys(written), keys(data.cn_to_en));
  EXPECT_EQ(written.at("复仇焰魂"), "Brand");
  EXPECT_EQ(written.at("齐天大圣"), "MonkeyKing");
  for (const auto& [cn, en] : written) EXPECT_FALSE(en.starts_with("Jade_")) << cn;
  const std::string text = test::read_file(rig.data(CHAMPION_ID_FILENAME));
  EXPECT_EQ(text.rfind("{\n    \"暗裔剑魔\": \"Aatrox\",\n    \"九尾妖狐\": \"Ahri\",", 0), 0u);  // service order, four spaces
  EXPECT_EQ(read_name_map(rig.data(CHAMPION_TITLES_FILENAME)).at("复仇焰魂"), "布兰德");

  EXPECT_TRUE(rig.log.contains("    当前游戏版本: 16.15.1"));
  EXPECT_TRUE(rig.log.contains("    同步完成。共 173 个英雄。"));
  EXPECT_TRUE(rig.log.contains("    🌟 发现 173 个全新英雄: 暗裔剑魔, 九尾妖狐, 离群之刺,"));
  EXPECT_FALSE(rig.log.contains("改名英雄"));
}

TEST(ChampionSync, RenamedNewAndOrderFollowTheService) {
  test::MaintenanceRig rig;
  rig.ddragon.set(CHAMPIONS_PATH, Reply::text(R"({"data": {
      "Ahri": {"name": "九尾妖狐", "title": "阿狸"},
      "Brand": {"name": "复仇焰魂", "title": "布兰德"},
      "Jade_Brand": {"name": "复仇焰魂", "title": "布兰德"},
      "Zed": {"name": "影流之主", "title": "劫"},
      "Kayle": {"name": "正义天使", "title": "凯尔"},
      "Twin": {"name": "正义天使", "title": "双子"}}})"));
  // The old file lists them in another order; Brand had another name; Zed and Twin are new.
  test::write_file(rig.data(CHAMPION_ID_FILENAME), R"({"审判天使": "Kayle", "旧名字": "Brand", "九尾妖狐": "Ahri"})");
  const OfficialChampionData data = sync_official_data(rig.ctx);
  EXPECT_EQ(keys(data.en_to_cn), (std::vector<std::string>{"Ahri", "Brand", "Zed", "Kayle", "Twin"}));
  EXPECT_EQ(data.cn_to_en.at("正义天使"), "Twin");  // one name for two keys: the later key
  EXPECT_EQ(data.new_heroes, (std::vector<std::string>{"Zed", "Twin"}));
  EXPECT_EQ(data.renamed_heroes, (std::vector<std::string>{"Brand", "Kayle"}));
  EXPECT_EQ(test::read_file(rig.data(CHAMPION_ID_FILENAME)),
            "{\n    \"九尾妖狐\": \"Ahri\",\n    \"复仇焰魂\": \"Brand\",\n    \"影流之主\": \"Zed\",\n"
            "    \"正义天使\": \"Twin\"\n}");
  EXPECT_TRUE(rig.log.contains("    🌟 发现 2 个全新英雄: 影流之主, 正义天使"));
  EXPECT_TRUE(rig.log.contains("    ✏️ 发现 2 个改名英雄: 复仇焰魂, 正义天使"));
}

TEST(ChampionSync, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string old_file;
    bool network_down;
  } cases[] = {
      {"previous map is not JSON", "{\"暗裔剑魔\": ", false},
      {"previous map is a list", "[\"Aatrox\"]", false},
      {"no network", "{\"暗裔剑魔\": \"Aatrox\"}", true},
  };
  for (const auto& c : cases) {
    test::MaintenanceRig rig;
    test::write_file(rig.data(CHAMPION_ID_FILENAME), c.old_file);
    if (c.network_down) rig.ddragon.stop();
    const OfficialChampionData data = sync_official_data(rig.ctx);
    EXPECT_FALSE(data.ok()) << c.what;
    EXPECT_TRUE(data.cn_to_en.empty() && data.new_heroes.empty() && data.renamed_heroes.empty()) << c.what;
    EXPECT_EQ(test::read_file(rig.data(CHAMPION_ID_FILENAME)), c.old_file) << c.what;
    EXPECT_FALSE(std::filesystem::exists(rig.data(CHAMPION_TITLES_FILENAME))) << c.what;
    EXPECT_TRUE(rig.log.contains("!!! 官方数据同步失败，请检查网络: ")) << c.what;
  }
}

// Champions never leave the game: a list lacking more than two of the local ones is refused whole.
TEST(ChampionSync, AListThatLosesChampionsChangesNothing) {
  test::MaintenanceRig rig;
  ASSERT_TRUE(sync_official_data(rig.ctx).ok());
  const std::string champions = test::read_file(rig.data(CHAMPION_ID_FILENAME));
  const std::string titles = test::read_file(rig.data(CHAMPION_TITLES_FILENAME));
  ojson list = test::parse(test::read_file(test::standin("ddragon") / CHAMPIONS_PATH.substr(1)));
  ojson one = list;
  one["data"] = ojson{{"Ezreal", list["data"]["Ezreal"]}};
  rig.ddragon.set(CHAMPIONS_PATH, Reply::json(one));
  EXPECT_FALSE(sync_official_data(rig.ctx).ok());
  EXPECT_EQ(test::read_file(rig.data(CHAMPION_ID_FILENAME)), champions);
  EXPECT_EQ(test::read_file(rig.data(CHAMPION_TITLES_FILENAME)), titles);
  EXPECT_TRUE(rig.log.contains("!!! 官方数据同步失败，请检查网络: 英雄列表缺少本地已有的 172 个英雄"));

  // Two retired at once is still a genuine change.
  ojson two_fewer = list;
  two_fewer["data"].erase("Ezreal");
  two_fewer["data"].erase("Brand");
  rig.ddragon.set(CHAMPIONS_PATH, Reply::json(two_fewer));
  const OfficialChampionData data = sync_official_data(rig.ctx);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(read_name_map(rig.data(CHAMPION_ID_FILENAME)).size(), 171u);
}

TEST(ChampionSync, PinyinIndexFollowsTheMapOrder) {
  test::MaintenanceRig rig;
  NameMap cn_to_en;
  cn_to_en.insert_or_assign("牛头酋长", "Alistar");
  cn_to_en.insert_or_assign("暗夜猎手", "Vayne");
  const PinyinConverter converter(
      PinyinDictionary::parse_text("牛 niu 0\n头 tou 0\n酋长 qiu'zhang 0\n暗夜 an'ye 0\n猎手 lie'shou 0\n长 chang 0\n"));
  update_pinyin_file(rig.ctx, cn_to_en, converter);
  EXPECT_EQ(test::read_file(rig.data(PINYIN_FILENAME)), "{\n    \"牛头酋长\": \"ntqz\",\n    \"暗夜猎手\": \"ayls\"\n}");
  EXPECT_TRUE(rig.log.contains(">>>[2/4] 更新拼音检索文件..."));

  // A data directory that cannot be written: the error reaches the caller.
  test::write_file(rig.home / "blocked", "a file, not a folder");
  rig.ctx.data_dir = rig.home / "blocked" / "data";
  EXPECT_THROW(update_pinyin_file(rig.ctx, cn_to_en, converter), std::runtime_error);
}

}  // namespace
