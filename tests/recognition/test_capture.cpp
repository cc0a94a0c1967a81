/*
 * Runs the real capture path and the real OCR engine against a virtual X server. Pictures are
 * painted on its screen or shown in a window, the desktop screen service grabs them, and the
 * analyzer looks for cards and ranks them. One test covers the full screen at two sizes, one the
 * search for the game's window, and one the regions following that window as it appears, moves and
 * closes. Where the time matters, the test moves the clock itself, because regions are looked up
 * again only after REGIONS_REFRESH_INTERVAL.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>

#include <opencv2/imgproc.hpp>

#include "recognition/onnx_ocr_engine.hpp"
#include "recognition/scripted.hpp"
#include "support/offer_frame.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;

namespace {

using test::offer_frame;
using test::terrain_frame;

// Built at the first call and then shared by the tests of this process, so that the models are
// loaded once.
std::shared_ptr<OcrEngine> real_engine() {
  static auto e = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR);
  return e;
}

struct Screen {
  int w, h;
};

class CaptureOnX : public testing::TestWithParam<Screen> {};

TEST_P(CaptureOnX, RegionsCaptureProbeAndAnalysis) {
  const auto [w, h] = GetParam();
  // Declared before the screen service and the analyzer, so the server is up when they are made
  // and is stopped only after they are gone.
  test::Xvfb x(w, h);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  const auto displays = screen->displays();
  // Guards the index below: the display that the regions are computed from is entry 1, not entry
  // 0.
  ASSERT_GE(displays.size(), 2u);
  EXPECT_EQ(displays[1].width, w);
  EXPECT_EQ(displays[1].height, h);

  test::AugmentData data;
  GameAnalyzer::Deps deps;
  deps.ocr = real_engine();
  deps.screen = screen;
  deps.sleep = [](double) {};
  GameAnalyzer a(data.dm, deps);
  EXPECT_EQ(a.regions(), regions_for_size(w, h));

  // Plain terrain: nothing looks like a card, the probe never reads.
  x.paint(terrain_frame(w, h));
  auto shots = a.capture_all_regions();
  ASSERT_EQ(shots.size(), 3u);
  const Regions regions = a.regions();
  for (const auto& [key, img] : shots) {
    const Region& r = std::find_if(regions.begin(), regions.end(), [&](auto& p) { return p.first == key; })->second;
    // Captured strips come back enlarged to twice their size on screen, so a region 240 wide gives
    // an image with 480 columns.
    EXPECT_EQ(img.cols, 2 * r.width);
    EXPECT_EQ(img.rows, 2 * r.height);
    EXPECT_FALSE(GameAnalyzer::looks_like_card(img)) << key;
  }
  EXPECT_FALSE(a.probe_ui());

  // The offer on screen.
  x.paint(offer_frame(w, h, {"海克斯核心", "大力士", "大法师"}));
  // Unknown keys are dropped without an error, so only hex_2 is captured.
  shots = a.capture_all_regions({"hex_2", "hex_9"});
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(GameAnalyzer::looks_like_card(shots.at("hex_2")));
  // A list with nothing but unknown keys captures nothing; it must not fall back to all three
  // regions as the call without a list does.
  EXPECT_TRUE(a.capture_all_regions({"hex_9"}).empty());
  EXPECT_TRUE(a.probe_ui());

  const AnalysisResult r = a.analyze("探险家");
  ASSERT_EQ(r.cards.size(), 3u);
  for (const auto& c : r.cards) EXPECT_TRUE(c.is_valid()) << c.key << ": " << c.text;
  // The tier shown is the one from the statistics (黄金), although the pool file lists this augment
  // as 白银.
  EXPECT_EQ(r.card("hex_1")->text, "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(r.card("hex_2")->text, "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(r.card("hex_3")->text, "【大法师】\n棱彩 · 暂无排名");
  // Overall rank 3 beats rank 5, and the 棱彩 card loses because it has no rank at all.
  EXPECT_TRUE(r.card("hex_2")->is_highlight());
}

INSTANTIATE_TEST_SUITE_P(Screens, CaptureOnX, testing::Values(Screen{1920, 1080}, Screen{2560, 1440}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

// Finding the game's window under X11: by either name property, inside a frame, only when shown.
TEST(GameWindowOnX, FoundByNameWhenViewable) {
  test::Xvfb x(1920, 1080);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto screen = platform::make_desktop_screen();
  const cv::Mat picture = terrain_frame(640, 360);
  using Name = test::TestWindow::Name;
  struct Case {
    const char* what;
    std::string title;
    Name name;
    bool mapped;
    std::optional<cv::Point> frame;
    std::optional<platform::ScreenRect> found;
  };
  // The position found must be that of the picture, not of the frame around it: a frame at (600,
  // 300) with an inset of (4, 24) puts the game at (604, 324).
  const Case cases[] = {
      {"WM_NAME, top level", platform::GAME_WINDOW_TITLE, Name::WmName, true, std::nullopt, platform::ScreenRect{600, 300, 640, 360}},
      {"_NET_WM_NAME in a frame", platform::GAME_WINDOW_TITLE, Name::NetWmName, true, cv::Point(4, 24), platform::ScreenRect{604, 324, 640, 360}},
      {"not mapped", platform::GAME_WINDOW_TITLE, Name::WmName, false, std::nullopt, std::nullopt},
      {"another title", "League of Legends", Name::WmName, true, std::nullopt, std::nullopt},
  };
  EXPECT_FALSE(screen->game_window());
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case sees no window but its own.
    test::TestWindow w(x.display(), c.title, 600, 300, picture, c.name, c.mapped, c.frame);
    EXPECT_EQ(screen->game_window(), c.found) << c.what;
  }
  EXPECT_FALSE(screen->game_window());  // all gone again
}

// A windowed game far from where the full-screen strips lie: the cards are read in its window,
// which may appear and move after the analyzer was built; without it the primary display counts.
TEST(GameWindowOnX, AnalysisFollowsTheWindow) {
  test::Xvfb x(1920, 1080);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  x.paint(terrain_frame(1920, 1080));
  test::AugmentData data;
  double clock = 100;
  GameAnalyzer::Deps deps;
  deps.ocr = real_engine();
  deps.screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  deps.sleep = [](double) {};
  deps.clock = [&] { return clock; };
  GameAnalyzer a(data.dm, deps);
  // With no game window yet, the regions come from the whole display.
  EXPECT_EQ(a.regions(), regions_for_size(1920, 1080));
  EXPECT_FALSE(a.probe_ui());

  test::LogCapture log;
  const cv::Mat game = offer_frame(1280, 720, {"海克斯核心", "大力士", "大法师"});
  auto window = std::make_unique<test::TestWindow>(x.display(), platform::GAME_WINDOW_TITLE, 600, 300, game);
  // The clock has not moved since the analyzer was built, so the probe still looks at the
  // full-screen strips.
  EXPECT_FALSE(a.probe_ui());  // regions are not looked up again on every probe
  // Moving on by exactly the interval is enough for the next probe to look the regions up again.
  clock += REGIONS_REFRESH_INTERVAL;
  EXPECT_TRUE(a.probe_ui());
  // The strips scale with the window and shift by its corner. The left card, at (487, 405) on a
  // full 1920 by 1080 screen, lies near (925, 570) here: two thirds of each, plus (600, 300).
  EXPECT_EQ(a.regions(), regions_for_rect({600, 300, 1280, 720}));
  EXPECT_TRUE(log.contains("识别区域跟随游戏窗口: 1280×720，位置 (600, 300)"));

  // A failed ASSERT leaves only this lambda, not the test, and it needs the lambda to return void.
  auto check_offer = [&] {
    const AnalysisResult r = a.analyze("探险家");
    ASSERT_EQ(r.cards.size(), 3u);
    for (const auto& c : r.cards) EXPECT_TRUE(c.is_valid()) << c.key << ": " << c.text;
    EXPECT_EQ(r.card("hex_1")->text, "【海克斯核心】\n黄金 · 总榜 5 / 6");
    EXPECT_EQ(r.card("hex_2")->text, "【大力士】\n白银 · 总榜 3 / 6");
    EXPECT_EQ(r.card("hex_3")->text, "【大法师】\n棱彩 · 暂无排名");
  };
  check_offer();

  window->move(100, 200);
  // Without this step the probe would read the strips at the window's old place.
  clock += REGIONS_REFRESH_INTERVAL;
  EXPECT_TRUE(a.probe_ui());
  EXPECT_EQ(a.regions(), regions_for_rect({100, 200, 1280, 720}));
  check_offer();

  // Closes the window in the middle of the test, while the analyzer still holds regions inside it.
  window.reset();
  clock += REGIONS_REFRESH_INTERVAL;
  EXPECT_FALSE(a.probe_ui());
  EXPECT_EQ(a.regions(), regions_for_size(1920, 1080));
  EXPECT_TRUE(log.contains("未找到游戏窗口，识别区域改用主显示器"));
}

}  // namespace
