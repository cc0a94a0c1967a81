#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/text.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "support/test_support.hpp"
#include "support/text_render.hpp"

using namespace vantrel;

namespace {

OnnxOcrEngine& engine() {
  static OnnxOcrEngine e(VANTREL_MODELS_DIR);
  return e;
}

// The strip as the capture path hands it over: grey, twice the size, bicubic.
cv::Mat as_region_image(const cv::Mat& bgr) {
  cv::Mat grey, big;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_CUBIC);
  return big;
}

TEST(OcrEngine, ReadsRenderedCardNames) {
  struct Case {
    const char* text;
    int w, h;
    test::StripStyle style;
  };
  test::StripStyle gold;
  gold.text_bgr = cv::Scalar(90, 200, 235);
  test::StripStyle wqy;
  wqy.font = test::WQY_MICROHEI;
  wqy.face_index = 0;
  const Case cases[] = {
      {"术士果汁盒", 320, 60, {}},      {"海克斯核心（强化）", 320, 60, gold}, {"灵魂虹吸", 240, 45, wqy},
      {"Big Brain", 320, 60, {}},       {"大力士3", 240, 45, gold},            {"利刃华尔兹", 240, 45, {}},
  };
  for (const auto& c : cases) {
    const cv::Mat img = as_region_image(test::render_strip(c.text, c.w, c.h, c.style));
    for (bool det : {false, true}) {
      const std::string got = GameAnalyzer::_ocr_text_from(engine().read(img, det));
      EXPECT_EQ(normalize_augment_key(got), normalize_augment_key(c.text)) << c.text << " det=" << det;
    }
  }
}

TEST(OcrEngine, DetectionGivesBoxesInReadingOrder) {
  cv::Mat img(120, 640, CV_8UC3, cv::Scalar(15, 12, 10));
  test::StripStyle s;
  s.text_height_ratio = 0.5;
  test::draw_text_centered(img, cv::Rect(0, 0, 300, 60), "连锁闪电", s);
  test::draw_text_centered(img, cv::Rect(340, 0, 300, 60), "旋转至胜", s);
  test::draw_text_centered(img, cv::Rect(0, 60, 640, 60), "终极刷新", s);
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  const OcrResult r = engine().read(grey, true);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, "连锁闪电");
  EXPECT_EQ(r[1].text, "旋转至胜");
  EXPECT_EQ(r[2].text, "终极刷新");
  for (const auto& item : r) {
    EXPECT_EQ(item.box.size(), 4u);
    EXPECT_GT(item.score, 0.5);
  }
}

TEST(OcrEngine, BlankImagesReadNothing) {
  const cv::Mat black = cv::Mat::zeros(90, 480, CV_8UC1);
  EXPECT_TRUE(engine().read(black, false).empty());
  EXPECT_TRUE(engine().read(black, true).empty());
  EXPECT_TRUE(engine().read(cv::Mat(), true).empty());
}

TEST(OcrEngine, MissingModelsAreReported) {
  test::TempDir empty;
  EXPECT_THROW(OnnxOcrEngine e(empty.path()), std::runtime_error);
}

}  // namespace
