#include <gtest/gtest.h>

#include "automation/runes.hpp"
#include "client/connector_fixture.hpp"
#include "core/datafiles.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

constexpr const char* RUNE_FILE = R"({
  "champions": {"探险家": {"name": "EZ页", "primaryStyleId": 8000, "subStyleId": 8200,
                          "selectedPerkIds": [8005, 9111, 9104, 8014, 8226, 8210, 5005, 5008, 5011],
                          "primary_cn": "精密 · 强攻", "secondary_cn": "巫术"}},
  "roles": {"法师": {"name": "法师页", "primary_cn": "巫术", "primaryStyleId": 8200, "subStyleId": 8100,
                    "selectedPerkIds": [1]},
            "射手": {"name": "射手页"}},
  "role_hints": {"法师": ["Annie", " Ez Real "], "射手": ["Ezreal"]},
  "default": {}
})";

struct RuneRig {
  test::TempDir dir;
  std::unique_ptr<RuneService> service;
  explicit RuneRig(const std::string& runes = RUNE_FILE, LCUConnector* lcu = nullptr) {
    test::write_file(dir / "data/aram_runes.json", runes);
    test::write_file(dir / "data/champions.json",
                     R"({"黑暗之女": "Annie", "探险家": "Ezreal", "皮城女警": "Caitlyn"})");
    test::LogCapture quiet;
    service = std::make_unique<RuneService>(lcu, dir / "data/aram_runes.json");
  }
};

TEST(Runes, RecommendationOrder) {
  RuneRig rig;
  struct Case {
    const char* hero;
    const char* page;
    const char* source;
  };
  const Case cases[] = {
      {"探险家", "EZ页", "英雄专属 (探险家)"},           // champion page beats the matching role
      {"黑暗之女", "法师页", "角色兜底 (法师)"},          // by English id, case ignored
      {"皮城女警", "Zerrowin-通用", "通用默认"},           // no hint; empty default -> built-in page
  };
  for (const auto& c : cases) {
    const auto [page, source] = rig.service->recommend(c.hero);
    EXPECT_EQ(page.value("name", ""), c.page) << c.hero;
    EXPECT_EQ(source, c.source) << c.hero;
  }
  // A hint with spaces inside matches the id without them.
  RuneRig spaced(R"({"roles": {"法师": {"name": "m"}}, "role_hints": {"法师": [" EZ real"]}})");
  EXPECT_EQ(spaced.service->recommend("探险家").second, "角色兜底 (法师)");
  // An empty hint occurs in every name.
  RuneRig empty_hint(R"({"roles": {"辅助": {"name": "s"}}, "role_hints": {"辅助": [""]}})");
  EXPECT_EQ(empty_hint.service->recommend("皮城女警").second, "角色兜底 (辅助)");
}

TEST(Runes, StripLineAndSummary) {
  const std::pair<const char*, const char*> strips[] = {
      {R"({"primary_cn": "巫术 · 奥术彗星", "secondary_cn": "主宰"})", "符文: 巫术·奥术彗星 / 主宰"},
      {R"({"secondary_cn": "主宰"})", "符文: 主宰"},
      {R"({"name": "页"})", "符文: 页"},
      {R"({})", ""},
  };
  for (const auto& [page, line] : strips) EXPECT_EQ(RuneService::format_strip_line(ojson::parse(page)), line) << page;

  EXPECT_EQ(RuneService::format_summary(builtin_rune_page(), "通用默认"),
            "📜 Zerrowin-通用\n   主系: 巫术 · 奥术彗星\n   副系: 主宰\n"
            "   Perk IDs: [8229, 8226, 8210, 8237, 8139, 8135, 5008, 5008, 5002]\n   来源: 通用默认\n"
            "   备注: 内置硬编码兜底");
  EXPECT_EQ(RuneService::format_summary(ojson::parse(R"({"primaryStyleId": 8000, "subStyleId": 8100})")),
            "📜 推荐符文\n   主系: 主系 8000\n   副系: 副系 8100\n   Perk IDs: （缺失，仅展示）");
}

TEST(Runes, ShippedFileGivesEveryChampionARolePage) {
  const auto data_dir = std::filesystem::path(VANTREL_SOURCE_DIR) / "data";
  test::LogCapture log;
  RuneService service(nullptr, data_dir / "aram_runes.json");
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
  const NameMap champions = read_name_map(data_dir / "champions.json");
  ASSERT_GT(champions.size(), 150u);
  for (const auto& [cn, en] : champions) {
    const auto [page, source] = service.recommend(cn);
    EXPECT_EQ(source.rfind("角色兜底", 0), 0u) << cn << " " << en;
    EXPECT_EQ(page["selectedPerkIds"].size(), 9u) << cn;
    EXPECT_NE(RuneService::format_summary(page).find("Perk IDs: ["), std::string::npos) << cn;
  }
}

// The apply on the stand-in client: the requests it received tell the sequence.
struct ApplyRig : test::ConnectorRig {
  RuneRig runes{RUNE_FILE, connector.get()};
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : lcu.requests())
      if (r.path.rfind("/lol-perks", 0) == 0) out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

const std::string EZ_BODY =
    R"({"name":"EZ页","primaryStyleId":8000,"subStyleId":8200,"selectedPerkIds":[8005,9111,9104,8014,8226,8210,5005,5008,5011],"current":true})";

TEST(RuneApply, OverwritesTheCurrentPage) {
  ApplyRig rig;
  rig.lcu.set("GET", "/lol-perks/v1/currentpage", Reply::json({{"id", 42}, {"isDeletable", true}}));
  rig.lcu.set("PUT", "/lol-perks/v1/pages/42", Reply::empty(204));
  rig.lcu.set("PUT", "/lol-perks/v1/currentpage", Reply::empty(204));
  const auto [ok, message] = rig.runes.service->apply(rig.runes.service->recommend("探险家").first);
  EXPECT_TRUE(ok);
  EXPECT_EQ(message, "已覆盖当前符文页: EZ页");
  EXPECT_EQ(rig.calls(), (std::vector<std::string>{"GET /lol-perks/v1/currentpage",
                                                   "PUT /lol-perks/v1/pages/42 " + EZ_BODY,
                                                   "PUT /lol-perks/v1/currentpage 42"}));
}

TEST(RuneApply, DeletesAndCreatesWhenOverwriteFails) {
  struct Case {
    const char* name;
    ojson current;
    bool deletes;
  };
  const Case cases[] = {
      {"deletable", {{"id", 7}, {"isDeletable", true}}, true},
      {"flag missing counts as deletable", {{"id", 7}}, true},
      {"temporary page is kept", {{"id", 7}, {"isDeletable", true}, {"isTemporary", true}}, false},
      {"not deletable", {{"id", 7}, {"isDeletable", false}}, false},
  };
  for (const auto& c : cases) {
    ApplyRig rig;
    rig.lcu.set("GET", "/lol-perks/v1/currentpage", Reply::json(c.current));
    rig.lcu.set("PUT", "/lol-perks/v1/pages/7", Reply::empty(400));
    rig.lcu.set("DELETE", "/lol-perks/v1/pages/7", Reply::empty(204));
    rig.lcu.set("POST", "/lol-perks/v1/pages", Reply::json({{"id", 99}}, 200));
    rig.lcu.set("PUT", "/lol-perks/v1/currentpage", Reply::empty(204));
    const auto [ok, message] = rig.runes.service->apply(rig.runes.service->recommend("探险家").first);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(message, "已创建并套用符文页: EZ页") << c.name;
    EXPECT_EQ(rig.lcu.count("DELETE", "/lol-perks/v1/pages/7"), c.deletes ? 1u : 0u) << c.name;
    const auto calls = rig.calls();
    EXPECT_EQ(calls.back(), "PUT /lol-perks/v1/currentpage 99") << c.name;
  }
}

TEST(RuneApply, FallbacksAndRefusals) {
  {  // created page without an id: a second POST judged by its status
    ApplyRig rig;
    rig.lcu.set("POST", "/lol-perks/v1/pages", Reply::empty(204));
    const auto [ok, message] = rig.runes.service->apply(rig.runes.service->recommend("探险家").first);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, "已套用符文页: EZ页");
    EXPECT_EQ(rig.lcu.count("POST", "/lol-perks/v1/pages"), 2u);
  }
  {  // the client refuses everything
    ApplyRig rig;
    rig.lcu.set("POST", "/lol-perks/v1/pages", Reply::empty(400));
    EXPECT_EQ(rig.runes.service->apply(builtin_rune_page()).second,
              "套用失败（页数已满或客户端拒绝）。可手动删一页后重试。");
  }
  {  // no ids, or ids that are not whole numbers: refused before any request
    ApplyRig rig;
    rig.lcu.clear_requests();
    EXPECT_EQ(rig.runes.service->apply(ojson::parse(R"({"name": "x", "primaryStyleId": 8000})")).second,
              "符文页缺少 ID，无法套用（请完善 data/aram_runes.json）");
    const auto bad = rig.runes.service->apply(
        ojson::parse(R"({"primaryStyleId": 8000, "subStyleId": 8100, "selectedPerkIds": [8005, 8229.5]})"));
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(bad.second, "符文页 ID 无效（8229.5 不是整数），无法套用（请检查 data/aram_runes.json）");
    EXPECT_TRUE(rig.calls().empty());
  }
  {  // no connector
    RuneRig rig;
    EXPECT_EQ(rig.service->apply(builtin_rune_page()), std::make_pair(false, std::string("LCU 未初始化")));
  }
}

}  // namespace
