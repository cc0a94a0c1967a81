#include <gtest/gtest.h>

#include "client/connector_fixture.hpp"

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
  test::ConnectorRig rig;
  rig.lcu.set("GET", "/lol-perks/v1/currentpage", Reply::json({{"id", 5}, {"isDeletable", true}}));
  rig.lcu.set("PUT", "/lol-perks/v1/pages/5", Reply::empty(204));
  rig.lcu.set("PUT", "/lol-perks/v1/currentpage", Reply::empty(204));
  const std::string env = "VANTREL_LCU_INSTALL_PATHS=" + rig.install.path().string();
  const auto [out, rc] = runes(env, "apply 安妮");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("✅ 已覆盖当前符文页: Zerrowin-法师"), std::string::npos) << out;
  EXPECT_EQ(rig.lcu.count("PUT", "/lol-perks/v1/pages/5"), 1u);
  EXPECT_EQ(out.find(test::LCU_PASSWORD), std::string::npos);

  const auto refused = runes("VANTREL_LCU_INSTALL_PATHS=/nonexistent", "apply 安妮");
  EXPECT_EQ(refused.second, 1);
  EXPECT_NE(refused.first.find("❌ LCU 未连接，请先启动客户端"), std::string::npos) << refused.first;
}

}  // namespace
