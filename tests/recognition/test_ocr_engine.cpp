#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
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

// Once recognition is set up, OpenCV prints no lines of its own (a failed read reaches us as an
// empty image, which we report in Chinese).
TEST(OcrEngine, OpenCvPrintsNothingOfItsOwn) {
  prepare_recognition_runtime();
  test::TempDir dir;
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  const cv::Mat img = cv::imread((dir / "missing.png").string());
  std::fflush(stderr);
  dup2(saved, 2);
  close(file);
  close(saved);
  EXPECT_TRUE(img.empty());
  EXPECT_EQ(test::read_file(dir / "err"), "");
}

TEST(OcrEngine, MissingModelsAreReported) {
  test::TempDir empty;
  EXPECT_THROW(OnnxOcrEngine e(empty.path()), std::runtime_error);
}

// A dictionary that does not name every class of the recognition model would shift or drop
// characters on every card: the engine refuses it when it is built.
TEST(OcrEngine, DictionaryMustFitTheRecognitionModel) {
  const std::filesystem::path models(VANTREL_MODELS_DIR);
  std::vector<std::string> lines;
  {
    std::ifstream in(models / "ppocr_keys_v1.txt", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_GT(lines.size(), 6000u);
  auto join = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += lines[i] + "\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string dict;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"the shipped dictionary", join(lines.size()), ""},
      {"truncated", join(6000), "OCR 字典与识别模型不符: "},
      {"one line short", join(lines.size() - 1), "OCR 字典与识别模型不符: "},
      {"empty", "", "OCR 字典为空: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const char* model : {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx"})
      std::filesystem::create_symlink(models / model, dir / model);
    test::write_file(dir / "ppocr_keys_v1.txt", c.dict);
    if (!*c.message) {
      OnnxOcrEngine e(dir.path());
      EXPECT_EQ(GameAnalyzer::_ocr_text_from(e.read(as_region_image(test::render_strip("术士果汁盒", 320, 60)), false)),
                "术士果汁盒");
      continue;
    }
    try {
      OnnxOcrEngine e(dir.path());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
      EXPECT_NE(what.find((dir / "ppocr_keys_v1.txt").string()), std::string::npos) << what;
    }
  }
}

// The strips of an offer go through the model as one batch, each read as it reads alone; an empty
// image in the batch reads nothing and disturbs no other.
TEST(OcrEngine, BatchedLinesReadAsSingleOnes) {
  const std::vector<std::pair<std::string, std::pair<int, int>>> names = {
      {"大力士", {320, 60}}, {"海克斯核心（强化）", {320, 60}}, {"Big Brain", {170, 32}}, {"", {0, 0}}, {"灵魂虹吸", {240, 45}}};
  std::vector<cv::Mat> images;
  for (const auto& [name, size] : names)
    images.push_back(name.empty() ? cv::Mat() : as_region_image(test::render_strip(name, size.first, size.second)));
  const auto batch = engine().read_lines(images);
  ASSERT_EQ(batch.size(), images.size());
  const auto classes = engine().classes();
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    if (images[i].empty()) {
      EXPECT_EQ(batch[i].item.text, "");
      EXPECT_TRUE(batch[i].scores.empty());
      continue;
    }
    EXPECT_EQ(normalize_augment_key(batch[i].item.text), normalize_augment_key(names[i].first));
    EXPECT_EQ(batch[i].item.text, engine().read_lines({images[i]}).front().item.text);
    EXPECT_EQ(batch[i].scores.classes, static_cast<int>(classes.size()));
    EXPECT_GT(batch[i].scores.steps, 0);
  }
}

}  // namespace
