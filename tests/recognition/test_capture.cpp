#include <gtest/gtest.h>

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
  test::Xvfb x(w, h);
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  const auto displays = screen->displays();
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
  for (const auto& [key, img] : shots) {
    const Region& r = std::find_if(a.regions().begin(), a.regions().end(), [&](auto& p) { return p.first == key; })->second;
    EXPECT_EQ(img.cols, 2 * r.width);
    EXPECT_EQ(img.rows, 2 * r.height);
    EXPECT_FALSE(GameAnalyzer::looks_like_card(img)) << key;
  }
  EXPECT_FALSE(a.probe_ui());

  // The offer on screen.
  x.paint(offer_frame(w, h, {"海克斯核心", "大力士", "大法师"}));
  shots = a.capture_all_regions({"hex_2", "hex_9"});
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(GameAnalyzer::looks_like_card(shots.at("hex_2")));
  EXPECT_TRUE(a.capture_all_regions({"hex_9"}).empty());
  EXPECT_TRUE(a.probe_ui());

  const AnalysisResult r = a.analyze("探险家");
  ASSERT_EQ(r.cards.size(), 3u);
  for (const auto& c : r.cards) EXPECT_TRUE(c.is_valid()) << c.key << ": " << c.text;
  EXPECT_EQ(r.card("hex_1")->text, "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(r.card("hex_2")->text, "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(r.card("hex_3")->text, "【大法师】\n棱彩 · 暂无排名");
  EXPECT_TRUE(r.card("hex_2")->is_highlight());
}

INSTANTIATE_TEST_SUITE_P(Screens, CaptureOnX, testing::Values(Screen{1920, 1080}, Screen{2560, 1440}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

}  // namespace
