#include <gtest/gtest.h>

#include <time.h>

#include "automation/hex_watcher.hpp"
#include "client/connector_fixture.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "recognition/scripted.hpp"
#include "support/fake_clock.hpp"
#include "support/offer_frame.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

// The whole road of one offer: the stand-in client reports the match, the Live Client the level
// and the death, the X server shows the frame, and the real analyzer reads it.
TEST(WatcherOnScreen, DeathAtLevelSevenRedeemsAndReadsTheCards) {
  test::Xvfb x(1920, 1080);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  x.paint(test::terrain_frame(1920, 1080));

  test::ConnectorRig rig;
  rig.serve_champion_summary();
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json("InProgress"));
  auto live = [&](int level, bool dead) { fakes::serve_live_match(rig.live, level, dead); };
  live(6, false);
  ASSERT_TRUE(rig.c().connect());

  test::AugmentData data;
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR);
  deps.screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  deps.sleep = [](double) {};
  GameAnalyzer analyzer(data.dm, deps);

  test::FakeClock time;
  std::vector<AnalysisResult> results;
  std::vector<std::string> status;
  AutoHexWatcher::Callbacks cb;
  cb.get_hero = [] { return std::optional<std::string>("探险家"); };
  cb.on_results = [&](const AnalysisResult& r) { results.push_back(r); };
  cb.on_status = [&](const std::string& line) { status.push_back(line); };
  AutoHexWatcher watcher(&rig.c(), &analyzer, cb, std::nullopt, true, time.clock());
  auto step = [&] {
    time.advance(0.6);
    watcher.tick();
  };

  step();  // level 6, nothing on screen
  live(7, false);
  step();
  EXPECT_TRUE(watcher.state().owed.count(7));
  EXPECT_TRUE(results.empty());

  x.paint(test::offer_frame(1920, 1080, {"海克斯核心", "大力士", "大法师"}));
  live(7, true);
  step();
  EXPECT_NE(std::find(status.begin(), status.end(), "💎 兑现检查点 Lv.7（死亡/泉水），开始识别…"), status.end());
  ASSERT_EQ(results.size(), 1u);
  const AnalysisResult& r = results.front();
  ASSERT_EQ(r.cards.size(), 3u);
  EXPECT_EQ(r.card("hex_1")->text, "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(r.card("hex_2")->text, "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(r.card("hex_3")->text, "【大法师】\n棱彩 · 暂无排名");
  EXPECT_EQ(watcher.state().last_option_snapshot, "海克斯核心|大力士|大法师");
}

}  // namespace
