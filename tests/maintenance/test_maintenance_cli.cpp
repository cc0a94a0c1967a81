// The maintenance tools as a maintainer or support runs them, against stand-in servers on
// 127.0.0.1; afterwards the analyzer reads an offer through the database the builder wrote.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <ctime>
#include <functional>
#include <map>

#include <fmt/format.h>

#include <opencv2/imgcodecs.hpp>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "maintenance/maintenance_rig.hpp"
#include "support/offer_frame.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
  bool says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

ToolRun run(const std::string& command) {
  test::TempDir tmp;
  ToolRun r;
  FILE* p = popen((command + " 2>" + (tmp / "err").string()).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = test::read_file(tmp / "err");
  return r;
}

struct Tools {
  test::MaintenanceRig rig{test::standin("cdragon")};
  fakes::StaticServer repo;
  std::string env() const {
    return "VANTREL_HOME=" + rig.home.path().string() + " VANTREL_CDRAGON_URL=" + rig.cdragon.base_url() +
           " VANTREL_DDRAGON_URL=" + rig.ddragon.base_url() + " ";
  }
  std::string home() const { return rig.home.path().string(); }
};

TEST(MaintenanceCli, BuildThenTheAnalyzerResolvesCardsThroughTheNewDatabase) {
  Tools t;
  const std::string build = t.env() + VANTREL_BUILD_AUGMENTS_TOOL + " --cache " + t.home() + "/cache";
  const ToolRun r = run(build);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const std::string& line : std::vector<std::string>{
           "\n=== 构建完成 ===\n", "  补丁版本        : 16.15.1\n", "  模式池          : KIWI,KIWI_JADE\n",
        "  定义总数        : 250\n", "  本模式海克斯池  : 246 (专属 142 / 共用 104)\n", "  缺中文名        : 214   缺描述: 244\n",
        "  -> " + t.home() + "/data/augments_official.json\n  -> " + t.home() + "/data/augment_alias_zh.json\n  -> " +
            t.home() + "/data/augments_rarity_map.json\n"})
    EXPECT_TRUE(r.says(line)) << line << "\n" << r.out;
  EXPECT_EQ(r.err, "");
  const std::size_t fetched = t.rig.cdragon.total_requests();
  EXPECT_EQ(fetched, 5u);

  // A second build reuses the cache; only the string table, at 1024 bytes or less, comes again.
  ASSERT_EQ(run(build).code, 0);
  EXPECT_EQ(t.rig.cdragon.total_requests(), fetched + 1);
  EXPECT_EQ(t.rig.cdragon.count(test::STRINGS_PATH), 2u);

  const ToolRun bad = run(build + " --mode KIWI,NOPE --out " + t.home() + "/other.json");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "❌ 模式池里没有 ['NOPE']，可选: ['CHERRY', 'KIWI', 'KIWI_JADE']\n");
  EXPECT_FALSE(std::filesystem::exists(t.rig.home / "other.json"));

  // The offer: three invented names of the stand-in's table, with statistics for the hero.
  test::write_file(t.rig.data(CSV_FILENAME),
                   "中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n探险家,Ezreal,黄金,1,1,智慧超载\r\n"
                   "探险家,Ezreal,棱彩,2,1,灵光乍现\r\n探险家,Ezreal,黄金,3,2,坦克引擎\r\n");
  const auto shot = t.rig.home / "offer.png";
  cv::imwrite(shot.string(), test::offer_frame(1920, 1080, {"灵光乍现", "智慧超载", "坦克引擎"}));
  const ToolRun analyzed = run("VANTREL_HOME=" + t.home() + " " + VANTREL_ANALYZE_TOOL + " --models " +
                               VANTREL_MODELS_DIR + " --hero 探险家 --json " + shot.string());
  ASSERT_EQ(analyzed.code, 0) << analyzed.err;
  const ojson result = test::parse(analyzed.out)["result"];
  const std::pair<const char*, const char*> expected[] = {
      {"ARAM_Eureka", "灵光乍现"}, {"ARAM_BigBrain", "智慧超载"}, {"ARAM_TankEngine", "坦克引擎"}};
  for (int i = 0; i < 3; ++i) {
    const ojson& card = result["hex_" + std::to_string(i + 1)];
    EXPECT_EQ(card["official_rec"]["apiName"], expected[i].first) << card.dump();
    EXPECT_EQ(card["display"], expected[i].second) << card.dump();
  }
  EXPECT_EQ(result["hex_2"]["highlight"], true);  // overall rank 1
}

TEST(MaintenanceCli, DataToolSelfCheckSyncAndDownload) {
  Tools t;
  const std::string data_tool = t.env() + VANTREL_DATA_TOOL;

  ToolRun r = run(data_tool + " self-check");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.says("⬆ 官方海克斯库已更新 → 16.15.1（33 个海克斯）")) << r.out;
  r = run(data_tool + " self-check");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.says("三天内已自检过")) << r.out;
  r = run(data_tool + " self-check --force");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.says("✅ 官方海克斯库已是最新（33 个海克斯）")) << r.out;
  EXPECT_EQ(t.rig.cdragon.count(test::MODE_DATA_PATH), 0u);

  r = run(data_tool + " sync");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.says("    同步完成。共 173 个英雄。\n")) << r.out;
  EXPECT_TRUE(r.says("    拼音文件已更新。\n✅ 拼音映射已更新\n")) << r.out;
  const NameMap pinyin = read_name_map(t.rig.data(PINYIN_FILENAME));
  EXPECT_EQ(pinyin.size(), 173u);
  EXPECT_EQ(pinyin.at("魂锁典狱长"), "hsdyz");
  EXPECT_EQ(pinyin.at("牛头酋长"), "ntqz");
  // The data store finds champions by the new initials and character names.
  r = run(data_tool + " search ayls 布兰德 --json");
  EXPECT_TRUE(r.says(R"({"query":"ayls","matches":["暗夜猎手"],"exact":true})")) << r.out;
  EXPECT_TRUE(r.says(R"({"query":"布兰德","matches":["复仇焰魂"],"exact":true})")) << r.out;

  // No data repository configured: said plainly, nothing fetched.
  r = run(data_tool + " download");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.says("未配置数据仓库地址")) << r.out;
  // A configured one, one file asked for: a map of one champion would lose 172 of them.
  const std::string pinyin_text = test::read_file(t.rig.data(PINYIN_FILENAME));
  t.repo.set("/data/pinyin_map.json", Reply::text("{\n    \"暗夜猎手\": \"ay\"\n}"));
  r = run("VANTREL_REPO_URL=" + t.repo.base_url() + " " + data_tool + " download pinyin_map.json");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.says("❌ 拼音检索索引 下载失败 (内容缺少本地已有的 172 个英雄，本地文件未改动)")) << r.out;
  EXPECT_EQ(test::read_file(t.rig.data(PINYIN_FILENAME)), pinyin_text);
  ojson whole = test::parse(pinyin_text);
  whole["暗夜猎手"] = "ay";
  t.repo.set("/data/pinyin_map.json", Reply::json(whole));
  r = run("VANTREL_REPO_URL=" + t.repo.base_url() + " " + data_tool + " download pinyin_map.json");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.says("下载完成: 1/1 成功")) << r.out;
  EXPECT_EQ(read_name_map(t.rig.data(PINYIN_FILENAME)).at("暗夜猎手"), "ay");
  r = run(data_tool + " download nothing.json");
  EXPECT_EQ(r.code, 2);  // not one of the five files: a usage error
}

// Hostile answers of the right shape, as the tools meet them: each ends with a "❌" line and a
// non-zero exit, and every local file is byte for byte as it was.
TEST(MaintenanceCli, HostileAnswersFailAndKeepTheLocalFiles) {
  Tools t;
  const std::string data_tool = t.env() + "VANTREL_REPO_URL=" + t.repo.base_url() + " " + VANTREL_DATA_TOOL;
  ASSERT_EQ(run(data_tool + " sync").code, 0);
  ASSERT_EQ(run(data_tool + " self-check").code, 0);
  std::string csv = "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n";
  for (int i = 1; i <= 40; ++i) csv += fmt::format("探险家,Ezreal,黄金,{},{},海克斯{}\r\n", i, i, i);
  test::write_file(t.rig.data(CSV_FILENAME), csv);
  const char* files[] = {CSV_FILENAME, CHAMPION_ID_FILENAME, PINYIN_FILENAME, AUGMENTS_FILENAME,
                         AUGMENT_ALIAS_FILENAME, SYNC_STATE_FILENAME};
  std::map<std::string, std::string> before;
  for (const char* f : files) before[f] = test::read_file(t.rig.data(f));

  Reply cut = Reply::text(csv.substr(0, csv.size() / 7 + 3));
  cut.no_length = true;
  const std::string champions_path = "/cdn/16.15.1/data/zh_CN/champion.json";
  ojson list = test::parse(test::read_file(test::standin("ddragon") / champions_path.substr(1)));
  list["data"] = ojson{{"Ezreal", list["data"]["Ezreal"]}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string command;
  } cases[] = {
      {"header-only CSV", [&] { t.repo.set("/data/hero_augments.csv", Reply::text(csv.substr(0, csv.find("\r\n") + 2))); },
       " download hero_augments.csv"},
      {"cut CSV without Content-Length", [&] { t.repo.set("/data/hero_augments.csv", cut); }, " download hero_augments.csv"},
      {"{} champion map", [&] { t.repo.set("/data/champions.json", Reply::text("{}")); }, " download champions.json"},
      {"empty pool", [&] { t.repo.set("/data/augments_official.json", Reply::text(R"({"augments": []})")); },
       " download augments_official.json"},
      {"one-champion Data Dragon list", [&] { t.rig.ddragon.set(champions_path, Reply::json(list)); }, " sync"},
      {"augment-lists.json = []", [&] { t.rig.cdragon.set(test::LISTS_PATH, Reply::text("[]")); }, " self-check --force"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const ToolRun r = run(data_tool + c.command);
    EXPECT_NE(r.code, 0) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.says("❌") || r.err.find("❌") != std::string::npos) << c.what << "\n" << r.out << r.err;
    for (const char* f : files) EXPECT_EQ(test::read_file(t.rig.data(f)), before[f]) << c.what << ": " << f;
  }

  // A last check stamped a year ahead is due: the check runs at once.
  t.rig.cdragon.clear(test::LISTS_PATH);
  test::write_file(t.rig.data(SYNC_STATE_FILENAME), R"({"last_check": )" + std::to_string(std::time(nullptr) + 365 * 86400) + "}");
  const ToolRun due = run(data_tool + " self-check");
  EXPECT_EQ(due.code, 0) << due.out;
  EXPECT_TRUE(due.says("✅ 官方海克斯库已是最新（33 个海克斯）")) << due.out;
}

TEST(MaintenanceCli, PinyinTool) {
  Tools t;
  ToolRun r = run(t.env() + VANTREL_PINYIN_TOOL + " 牛头酋长 \"烈娜塔 · 戈拉斯克\"");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "牛头酋长 ntqz\n烈娜塔 · 戈拉斯克 lntglsk\n");
  EXPECT_FALSE(std::filesystem::exists(t.rig.data(PINYIN_FILENAME)));  // texts only: no file written

  t.rig.ddragon.stop();
  r = run(t.env() + VANTREL_PINYIN_TOOL);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.says("!!! 官方数据同步失败，请检查网络: ")) << r.out;
  EXPECT_TRUE(r.says("❌ 官方数据同步失败，请检查网络\n")) << r.out;
}

}  // namespace
