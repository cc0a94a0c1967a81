#include <gtest/gtest.h>

#include "client/connector_fixture.hpp"
#include "fakes/perks_stand_in.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

// Runs the tool with the shipped data; returns (standard output, exit code).
std::pair<std::string, int> runes(const std::string& env, const std::string& args) {
  const std::string out = test::run_command("VANTREL_HOME=" + std::string(VANTREL_SOURCE_DIR) + " " + env + " " +
                                            VANTREL_RUNES_TOOL + " " + args + " 2>/dev/null; echo \"rc=$?\"");
  const auto pos = out.rfind("rc=");
  return {out.substr(0, pos), std::stoi(out.substr(pos + 3))};
}

TEST(RunesCli, ShowResolvesTypedNamesAndRefusesOthers) {
  const auto [out, rc] = runes("", "show 金克丝 --json");
  ASSERT_EQ(rc, 0) << out;
  const ojson j = ojson::parse(out);
  EXPECT_EQ(j["hero"], "暴走萝莉");
  EXPECT_EQ(j["source"], "角色兜底 (射手)");
  EXPECT_EQ(j["strip"], "符文: 精密·迅捷步法 / 主宰");
  EXPECT_EQ(j["page"]["selectedPerkIds"].size(), 9u);

  const auto plain = runes("", "show ez");
  EXPECT_EQ(plain.second, 0);
  EXPECT_NE(plain.first.find("英雄: 探险家"), std::string::npos) << plain.first;
  EXPECT_NE(plain.first.find("   来源: 角色兜底 (射手)"), std::string::npos) << plain.first;

  EXPECT_EQ(runes("", "show 不存在的人").second, 2);
}

TEST(RunesCli, ApplyWritesThePageIntoTheClient) {
  // The client as the shared payloads describe it: two own pages of three slots, the first current.
  test::ConnectorRig rig;
  rig.serve_champion_summary();
  fakes::PerksStandIn perks{rig.lcu};
  const std::string env = "VANTREL_LCU_INSTALL_PATHS=" + rig.install.path().string();
  const auto [out, rc] = runes(env, "apply 安妮");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("✅ 已创建并套用符文页: Vantrel-法师"), std::string::npos) << out;
  EXPECT_EQ(rig.lcu.count("POST", "/lol-perks/v1/pages"), 1u);
  const auto created = perks.page(2001);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((*created)["name"], "Vantrel-法师");
  EXPECT_EQ(perks.current_id(), 2001);
  EXPECT_EQ(out.find(test::LCU_PASSWORD), std::string::npos);

  // Again: the program's own page is written over, no second page.
  const auto again = runes(env, "apply 安妮");
  EXPECT_EQ(again.second, 0) << again.first;
  EXPECT_NE(again.first.find("✅ 已更新并套用符文页: Vantrel-法师"), std::string::npos) << again.first;
  EXPECT_EQ(rig.lcu.count("POST", "/lol-perks/v1/pages"), 1u);
  EXPECT_EQ(rig.lcu.count("PUT", "/lol-perks/v1/pages/2001"), 1u);
  EXPECT_EQ(perks.pages().size(), 4u);

  // Written, but the client keeps another page current: said, and the tool fails.
  perks.set_pages(fakes::client_fixture("lcu/perks-pages.json"));
  perks.set_current_refused(true);
  const auto not_current = runes(env, "apply 安妮");
  EXPECT_EQ(not_current.second, 1) << not_current.first;
  EXPECT_NE(not_current.first.find("❌ 符文页「Vantrel-法师」已写入，但未能设为当前页，请在客户端选中它"), std::string::npos)
      << not_current.first;
  EXPECT_EQ(perks.current_id(), 1201);

  const auto refused = runes("VANTREL_LCU_INSTALL_PATHS=/nonexistent", "apply 安妮");
  EXPECT_EQ(refused.second, 1);
  EXPECT_NE(refused.first.find("❌ LCU 未连接，请先启动客户端"), std::string::npos) << refused.first;
}

}  // namespace
