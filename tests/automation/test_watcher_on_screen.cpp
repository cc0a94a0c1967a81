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

// The real OCR engine on the X server's screen.
GameAnalyzer::Deps desktop_deps() {
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR);
  deps.screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  deps.sleep = [](double) {};
  return deps;
}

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
  GameAnalyzer analyzer(data.dm, desktop_deps());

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

// A night scene: the terrain far darker, with the HUD's bar and minimap lit at the bottom.
cv::Mat dark_scene_with_hud(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  cv::theRNG().state = 7;
  cv::randu(img, cv::Scalar(0, 0, 0), cv::Scalar(34, 34, 34));
  cv::GaussianBlur(img, img, cv::Size(5, 5), 0);
  cv::rectangle(img, cv::Rect(w / 4, h - 140, w / 2, 140), cv::Scalar(40, 60, 70), cv::FILLED);
  for (int i = 0; i < 6; ++i)
    cv::rectangle(img, cv::Rect(w / 4 + 80 + i * 90, h - 110, 70, 70), cv::Scalar(140, 170, 200), cv::FILLED);
  cv::rectangle(img, cv::Rect(w - 300, h - 300, 290, 290), cv::Scalar(60, 110, 80), cv::FILLED);
  return img;
}

// In a match with the gate open, the X server shows one picture for a while: only a black one is
// told (once), and nothing is read from it.
TEST(WatcherOnScreen, OnlyABlackPictureIsTold) {
  test::Xvfb x(1920, 1080);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  test::AugmentData data;
  GameAnalyzer analyzer(data.dm, desktop_deps());

  struct Case {
    const char* name;
    cv::Mat frame;
    bool told;
    bool offer_read;
  };
  const Case cases[] = {
      {"black (a game in fullscreen)", cv::Mat::zeros(1080, 1920, CV_8UC3), true, false},
      {"an ordinary game picture", test::terrain_frame(1920, 1080), false, false},
      {"an offer on screen", test::offer_frame(1920, 1080, {"海克斯核心", "大力士", "大法师"}), false, true},
      {"a dark scene with the HUD", dark_scene_with_hud(1920, 1080), false, false},
  };
  test::ConnectorRig rig;
  rig.serve_champion_summary();
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json("InProgress"));
  fakes::serve_live_match(rig.live, 1, false);  // checkpoint 1 owed: the watcher looks for the cards
  ASSERT_TRUE(rig.c().connect());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    x.paint(c.frame);
    test::FakeClock time;
    std::vector<AnalysisResult> results;
    int told = 0;
    AutoHexWatcher::Callbacks cb;
    cb.get_hero = [] { return std::optional<std::string>("探险家"); };
    cb.on_results = [&](const AnalysisResult& r) { results.push_back(r); };
    cb.on_status = [&](const std::string& line) { told += line == AutoHexWatcher::BLACK_CAPTURE_NOTICE; };
    AutoHexWatcher watcher(&rig.c(), &analyzer, cb, std::nullopt, true, time.clock());
    for (int i = 0; i < 12; ++i) {  // 7.2 s of the watcher's time
      time.advance(0.6);
      watcher.tick();
    }
    EXPECT_EQ(told, c.told ? 1 : 0);
    EXPECT_EQ(!results.empty(), c.offer_read);
  }
}

}  // namespace
