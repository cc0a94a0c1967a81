#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "automation/runes.hpp"
#include "client/connector_fixture.hpp"
#include "fakes/perks_stand_in.hpp"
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
  explicit RuneRig(const std::string& runes = RUNE_FILE, std::shared_ptr<LCUConnector> lcu = nullptr) {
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
      {"皮城女警", "Vantrel-通用", "通用默认"},           // no hint; empty default -> built-in page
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
            "📜 Vantrel-通用\n   主系: 巫术 · 奥术彗星\n   副系: 主宰\n"
            "   Perk IDs: [8229, 8226, 8210, 8237, 8139, 8135, 5008, 5008, 5011]\n   来源: 通用默认\n"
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

// The apply on the stand-in client, which keeps the player's pages: what it was asked to change and
// the pages it holds afterwards tell what happened.
struct ApplyRig : test::ConnectorRig {
  fakes::PerksStandIn perks{lcu};
  RuneRig runes{RUNE_FILE, connector};
  // Every request that changes something, as "METHOD path".
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : lcu.requests())
      if (r.method != "GET") out.push_back(r.method + " " + r.path);
    return out;
  }
};

const std::vector<int> EZ_PERKS = {8005, 9111, 9104, 8014, 8226, 8210, 5005, 5008, 5011};

ojson own_page(long long id, bool temporary = false) {
  ojson p = fakes::client_fixture("lcu/perks-currentpage.json");
  p["id"] = id;
  p["name"] = "Vantrel-旧页";
  p["current"] = false;
  p["isActive"] = false;
  p["isTemporary"] = temporary;
  return p;
}

TEST(RuneApply, TargetChoiceNeverLosesAPlayersPage) {
  using Setup = std::function<void(fakes::PerksStandIn&)>;
  const Setup full = [](fakes::PerksStandIn& p) { p.set_owned_pages(2); };
  const Setup with_own = [](fakes::PerksStandIn& p) {
    auto pages = fakes::client_fixture("lcu/perks-pages.json");
    pages.push_back(own_page(1500));
    p.set_pages(pages);
    p.set_owned_pages(3);
  };
  struct Case {
    const char* name;
    Setup setup;
    bool ok;
    std::string message;
    std::vector<std::string> writes;
    std::optional<long long> written;  // the page that holds the recommendation afterwards
    std::optional<long long> current;  // the current page afterwards
  };
  const std::string put_current = "PUT /lol-perks/v1/currentpage";
  const Case cases[] = {
      {"own page present: written over", with_own, true, "已更新并套用符文页: Vantrel-EZ页",
       {"PUT /lol-perks/v1/pages/1500", put_current}, 1500, 1500},
      {"no own page, room: one new page", [](fakes::PerksStandIn&) {}, true, "已创建并套用符文页: Vantrel-EZ页",
       {"POST /lol-perks/v1/pages", put_current}, 2001, 2001},
      {"no room, current page editable: overwritten and named", full, true,
       "已覆盖当前符文页「我的彗星」: Vantrel-EZ页", {"PUT /lol-perks/v1/pages/1201", put_current}, 1201, 1201},
      {"no room, current page temporary: refused, nothing changed",
       [](fakes::PerksStandIn& p) {
         auto pages = fakes::client_fixture("lcu/perks-pages.json");
         pages[0]["current"] = false;
         ojson temp = own_page(3000, true);
         temp["name"] = "快速模式";
         temp["current"] = true;
         pages.push_back(temp);
         p.set_pages(pages);
         p.set_owned_pages(2);
       },
       false, "符文页已满（2/2），且当前页不能改写。请在客户端删除一页，或选中一页自己的符文页后重试", {}, std::nullopt, 3000},
      {"current page rejects the runes: no delete, no new page",
       [&](fakes::PerksStandIn& p) {
         full(p);
         p.set_rejected_perks({8005});
       },
       false, "客户端拒绝写入当前符文页「我的彗星」，原页未改动（请检查 data/aram_runes.json 中的符文 ID 是否仍有效）",
       {"PUT /lol-perks/v1/pages/1201"}, std::nullopt, 1201},
      {"own page rejects the runes: no delete, no new page",
       [&](fakes::PerksStandIn& p) {
         with_own(p);
         p.set_rejected_perks({8005});
       },
       false, "客户端拒绝写入符文页「Vantrel-旧页」，原页未改动（请检查 data/aram_runes.json 中的符文 ID 是否仍有效）",
       {"PUT /lol-perks/v1/pages/1500"}, std::nullopt, 1201},
      {"written but marked invalid: reported", [](fakes::PerksStandIn& p) { p.set_invalid_perks({5005}); }, false,
       "符文页「Vantrel-EZ页」已写入，但客户端判定其无效（isValid: false），请检查 data/aram_runes.json 中的符文 ID",
       {"POST /lol-perks/v1/pages", put_current}, 2001, 2001},
      {"written, but the client will not make it current: reported as such",
       [&](fakes::PerksStandIn& p) {
         with_own(p);
         p.set_current_refused(true);
       },
       false, "符文页「Vantrel-EZ页」已写入，但未能设为当前页，请在客户端选中它", {"PUT /lol-perks/v1/pages/1500", put_current},
       1500, 1201},
  };
  const ojson players_pages = fakes::client_fixture("lcu/perks-pages.json");
  for (const auto& c : cases) {
    ApplyRig rig;
    c.setup(rig.perks);
    const auto [ok, message] = rig.runes.service->apply(rig.runes.service->recommend("探险家").first);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(rig.writes(), c.writes) << c.name;
    // The player's own pages are as they were, except the current one when it was overwritten.
    for (const auto& before : players_pages) {
      const long long id = before["id"].get<long long>();
      if (c.written && *c.written == id) continue;
      const auto after = rig.perks.page(id);
      ASSERT_TRUE(after.has_value()) << c.name << ": page " << id << " is gone";
      EXPECT_EQ((*after)["name"], before["name"]) << c.name;
      EXPECT_EQ((*after)["selectedPerkIds"], before["selectedPerkIds"]) << c.name;
    }
    if (c.written) {
      const auto page = rig.perks.page(*c.written);
      ASSERT_TRUE(page.has_value()) << c.name;
      EXPECT_EQ((*page)["name"], "Vantrel-EZ页") << c.name;
      EXPECT_EQ((*page)["selectedPerkIds"], ojson(EZ_PERKS)) << c.name;
    }
    EXPECT_EQ(rig.perks.current_id(), c.current) << c.name;
  }
}

// The connector is replaced (a new engine start) while an apply waits for a slow client, and the
// one who handed it over lets it go: the apply still ends its requests on the connector it began
// with, and the page is written.
TEST(RuneApply, KeepsItsConnectorWhenAnotherIsHandedOverMidway) {
  ApplyRig rig;
  rig.perks.set_answer_delay(300);
  std::weak_ptr<LCUConnector> first = rig.connector;
  auto result = std::async(std::launch::async, [&] { return rig.runes.service->apply(rig.runes.service->recommend("探险家").first); });
  for (int i = 0; i < 500 && rig.lcu.count("GET", "/lol-perks/v1/pages") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(rig.lcu.count("GET", "/lol-perks/v1/pages"), 1u);
  test::ConnectorRig other;
  rig.runes.service->set_lcu(other.connector);
  rig.connector.reset();
  EXPECT_FALSE(first.expired()) << "the apply holds the connector it began with";
  EXPECT_EQ(result.get(), std::make_pair(true, std::string("已创建并套用符文页: Vantrel-EZ页")));
  EXPECT_TRUE(first.expired()) << "and lets it go when it ends";
  EXPECT_EQ(rig.perks.page(2001).value_or(fakes::fixture_json())["name"], "Vantrel-EZ页");
  EXPECT_TRUE(other.lcu.requests().empty());
}

TEST(RuneApply, RefusedBeforeAnyRequest) {
  {  // no ids, or ids that are not whole numbers: refused before any request
    ApplyRig rig;
    rig.lcu.clear_requests();
    EXPECT_EQ(rig.runes.service->apply(ojson::parse(R"({"name": "x", "primaryStyleId": 8000})")).second,
              "符文页缺少 ID，无法套用（请完善 data/aram_runes.json）");
    const auto bad = rig.runes.service->apply(
        ojson::parse(R"({"primaryStyleId": 8000, "subStyleId": 8100, "selectedPerkIds": [8005, 8229.5]})"));
    EXPECT_FALSE(bad.first);
    EXPECT_EQ(bad.second, "符文页 ID 无效（8229.5 不是整数），无法套用（请检查 data/aram_runes.json）");
    // Eight ids (a shard missing): the client would keep an incomplete page.
    ojson eight = rig.runes.service->recommend("探险家").first;
    eight["selectedPerkIds"].erase(8);
    EXPECT_EQ(rig.runes.service->apply(eight),
              std::make_pair(false, std::string("符文页应有 9 个符文 ID（6 个符文 + 3 个属性碎片），这里有 8 个，无法套用（请检查 "
                                                "data/aram_runes.json）")));
    EXPECT_TRUE(rig.lcu.requests().empty());
  }
  {  // no connector
    RuneRig rig;
    EXPECT_EQ(rig.service->apply(builtin_rune_page()), std::make_pair(false, std::string("LCU 未初始化")));
  }
}

}  // namespace
