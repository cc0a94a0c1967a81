// Capture on players' screens without an X server: card layout on screens of other shapes, a
// display scaled behind the process's back, a capture that keeps failing, and two analyses at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "recognition/image_screen.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "recognition/scripted.hpp"
#include "support/offer_frame.hpp"

using namespace vantrel;

namespace vantrel::platform {
void PrintTo(const ScreenRect& r, std::ostream* os) { *os << r.width << "x" << r.height << "@" << r.left << "," << r.top; }
}  // namespace vantrel::platform

namespace {

std::shared_ptr<OcrEngine> real_engine() {
  static auto e = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR);
  return e;
}

const std::array<std::string, 3> OFFER{"海克斯核心", "大力士", "大法师"};

void expect_offer_read(const AnalysisResult& r) {
  ASSERT_EQ(r.cards.size(), 3u);
  for (const auto& c : r.cards) EXPECT_TRUE(c.is_valid()) << c.key << ": " << c.text;
  EXPECT_EQ(r.card("hex_1")->text, "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(r.card("hex_2")->text, "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(r.card("hex_3")->text, "【大法师】\n棱彩 · 暂无排名");
  EXPECT_TRUE(r.card("hex_2")->is_highlight());
}

std::size_t lines_with(const test::LogCapture& log, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(log.lines.begin(), log.lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

TEST(CardLayout, CentredSixteenByNineBoxOnOtherShapes) {
  struct Case {
    platform::ScreenRect area;
    Region hex_1, hex_2, hex_3;
  };
  const Case cases[] = {
      // 16:9 and within 1 % of it: the whole area, as measured on the game.
      {{0, 0, 2560, 1440}, {540, 649, 320, 60}, {540, 1129, 320, 60}, {540, 1600, 320, 60}},
      {{0, 0, 1920, 1080}, {405, 487, 240, 45}, {405, 847, 240, 45}, {405, 1200, 240, 45}},
      {{0, 0, 1366, 768}, {288, 346, 170, 32}, {288, 602, 170, 32}, {288, 853, 170, 32}},
      // Wider: the 2560 x 1440 box in the middle (440 pixels on each side).
      {{0, 0, 3440, 1440}, {540, 1089, 320, 60}, {540, 1569, 320, 60}, {540, 2040, 320, 60}},
      // Narrower: the 1920 x 1080 box in the middle (60 pixels above and below).
      {{0, 0, 1920, 1200}, {465, 487, 240, 45}, {465, 847, 240, 45}, {465, 1200, 240, 45}},
      // A window's client area: the same strips, moved with it.
      {{600, 300, 1280, 720}, {570, 924, 160, 30}, {570, 1164, 160, 30}, {570, 1400, 160, 30}},
      {{-1920, 0, 1920, 1080}, {405, -1433, 240, 45}, {405, -1073, 240, 45}, {405, -720, 240, 45}},
  };
  for (const auto& c : cases) {
    const Regions r = regions_for_rect(c.area);
    const std::string at = std::to_string(c.area.width) + "x" + std::to_string(c.area.height) + "@" +
                           std::to_string(c.area.left) + "," + std::to_string(c.area.top);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (std::pair<std::string, Region>{"hex_1", c.hex_1})) << at;
    EXPECT_EQ(r[1], (std::pair<std::string, Region>{"hex_2", c.hex_2})) << at;
    EXPECT_EQ(r[2], (std::pair<std::string, Region>{"hex_3", c.hex_3})) << at;
    if (c.area.left == 0 && c.area.top == 0) {
      EXPECT_EQ(regions_for_size(c.area.width, c.area.height), r) << at;
    }
  }
}

// A 125 % display as a process that is not DPI aware sees it: the display list gives the logical
// size, while a grab copies the physical pixels under the logical rectangle (what the GDI grabber
// does when DESKTOPHORZRES exceeds HORZRES).
class ScaledScreen : public platform::ScreenService {
 public:
  ScaledScreen(cv::Mat physical, double scale) : physical_(std::move(physical)), scale_(scale) {}
  std::vector<platform::ScreenRect> displays() override {
    const platform::ScreenRect logical{0, 0, static_cast<int>(std::lround(physical_.cols / scale_)),
                                       static_cast<int>(std::lround(physical_.rows / scale_))};
    return {logical, logical};
  }
  std::unique_ptr<platform::ScreenGrabber> open() override {
    struct Grabber : platform::ScreenGrabber {
      const ScaledScreen& s;
      explicit Grabber(const ScaledScreen& screen) : s(screen) {}
      platform::PixelImage grab(const platform::ScreenRect& r) override {
        auto phys = [&](int v) { return static_cast<int>(std::lround(v * s.scale_)); };
        const cv::Rect rect(phys(r.left), phys(r.top), phys(r.left + r.width) - phys(r.left),
                            phys(r.top + r.height) - phys(r.top));
        cv::Mat bgra;
        cv::cvtColor(s.physical_(rect), bgra, cv::COLOR_BGR2BGRA);
        platform::PixelImage out{rect.width, rect.height, {}};
        out.bgra.assign(bgra.data, bgra.data + bgra.total() * 4);
        return out;
      }
    };
    return std::make_unique<Grabber>(*this);
  }

 private:
  cv::Mat physical_;
  double scale_;
};

TEST(ScaledDisplay, GrabsOfAnotherSizeAreScaledToTheRegionAndSaidOnce) {
  test::AugmentData data;
  GameAnalyzer::Deps deps;
  deps.ocr = real_engine();
  deps.screen = std::make_shared<ScaledScreen>(test::offer_frame(1920, 1080, OFFER), 1.25);
  deps.sleep = [](double) {};
  GameAnalyzer a(data.dm, deps);
  const Regions regions = a.regions();
  ASSERT_EQ(regions, regions_for_size(1536, 864));

  test::LogCapture log;
  const auto shots = a.capture_all_regions();
  ASSERT_EQ(shots.size(), 3u);
  for (const auto& [key, r] : regions) {
    EXPECT_EQ(shots.at(key).cols, 2 * r.width) << key;
    EXPECT_EQ(shots.at(key).rows, 2 * r.height) << key;
  }
  EXPECT_TRUE(a.probe_ui());
  expect_offer_read(a.analyze("探险家"));
  EXPECT_EQ(lines_with(log, "截图尺寸与识别区域不符"), 1u);
  EXPECT_TRUE(log.contains("区域 192×36，截得 240×45"));
}

// A capture that fails on every probe (locked screen, elevation prompt) is printed once, again when
// its text changes, and again after a minute with the count of the repeats in between.
class FailingScreen : public platform::ScreenService {
 public:
  std::string error;
  std::vector<platform::ScreenRect> displays() override { return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}; }
  std::unique_ptr<platform::ScreenGrabber> open() override { throw std::runtime_error(error); }
};

TEST(CaptureFailure, RepeatsArePrintedOncePerMinuteOrOnChange) {
  test::AugmentData data;
  auto screen = std::make_shared<FailingScreen>();
  double clock = 100;
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<test::ScriptedOcr>();
  deps.screen = screen;
  deps.clock = [&] { return clock; };
  GameAnalyzer a(data.dm, deps);

  struct Step {
    double after;
    const char* error;
    const char* printed;  // nullptr: nothing
  };
  const Step steps[] = {
      {0.0, "桌面已锁定", "批量截图失败: 桌面已锁定"},
      {0.5, "桌面已锁定", nullptr},
      {0.5, "桌面已锁定", nullptr},
      {0.5, "BitBlt 失败，错误码 6", "批量截图失败: BitBlt 失败，错误码 6"},
      {0.5, "桌面已锁定", "批量截图失败: 桌面已锁定"},
      {30.0, "桌面已锁定", nullptr},
      {29.5, "桌面已锁定", nullptr},
      {0.5, "桌面已锁定", "批量截图失败: 桌面已锁定（此前一分钟内另有 2 次相同失败）"},
  };
  int i = 0;
  for (const auto& s : steps) {
    clock += s.after;
    screen->error = s.error;
    test::LogCapture log;
    EXPECT_FALSE(a.probe_ui());
    if (s.printed) EXPECT_EQ(log.lines, std::vector<std::string>{s.printed}) << "step " << i;
    else EXPECT_TRUE(log.lines.empty()) << "step " << i << ": " << log.lines.front();
    ++i;
  }
}

// The engine thread's probe and analysis and a manual refresh on a worker share one analyzer (and
// its OCR engine); the clock moves fast so that both threads also re-resolve the regions. One
// thread per inference and no OpenCV worker pool: those pools synchronise out of ThreadSanitizer's
// sight (uninstrumented libraries), and this test is also run under it.
TEST(CaptureConcurrency, AutomaticAndManualAnalysisAtOnce) {
  const int cv_threads = cv::getNumThreads();
  cv::setNumThreads(0);
  struct RestoreThreads {
    int n;
    ~RestoreThreads() { cv::setNumThreads(n); }
  } restore{cv_threads};
  test::AugmentData data;
  // Two routes for the same card, so that every analysis draws from the analyzer's random source.
  test::write_file(data.dir / "data/combo_recipes.json",
                   R"({"routes": [{"id": "ap", "title": "法师", "core": ["ARAM_Archmage"]},
                                  {"id": "burst", "title": "爆发", "core": ["ARAM_Archmage"]}]})");
  std::atomic<int> ticks{0};
  OcrEngineSettings single;
  single.intra_threads = 1;
  single.inter_threads = 1;
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR, single);
  deps.screen = std::make_shared<ImageScreen>(test::offer_frame(1920, 1080, OFFER));
  deps.sleep = [](double) {};
  deps.clock = [&] { return ticks++ * 0.5; };
  GameAnalyzer a(data.dm, deps);

  constexpr int ROUNDS = 3;
  std::vector<AnalysisResult> automatic, manual;
  int probes_hit = 0;
  std::thread engine([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      probes_hit += a.probe_ui();
      automatic.push_back(a.analyze("探险家"));
    }
  });
  std::thread worker([&] {
    for (int i = 0; i < ROUNDS; ++i) manual.push_back(a.analyze("探险家"));
  });
  engine.join();
  worker.join();
  EXPECT_EQ(probes_hit, ROUNDS);
  ASSERT_EQ(automatic.size(), static_cast<std::size_t>(ROUNDS));
  ASSERT_EQ(manual.size(), static_cast<std::size_t>(ROUNDS));
  for (const auto* results : {&automatic, &manual})
    for (const auto& r : *results) {
      expect_offer_read(r);
      EXPECT_TRUE(r.route);
    }
}

}  // namespace
