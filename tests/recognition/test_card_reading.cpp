// Reading and resolving cards with the real OCR engine on strips drawn with real CJK fonts, in what
// players' screens add: names a character or a suffix apart, the card window's glow and particles,
// cards still sliding in, and a ready offer read in one batch.
#include <gtest/gtest.h>

#include <atomic>

#include <opencv2/imgproc.hpp>

#include "recognition/image_screen.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "support/offer_frame.hpp"
#include "support/screen_effects.hpp"
#include "support/test_support.hpp"
#include "support/text_render.hpp"

using namespace vantrel;

namespace {

// The real engine, with a count of what the analyzer asked of it.
class CountingEngine : public OcrEngine {
 public:
  // Counted before the call is passed on, so a read that throws is still counted. Reads with
  // detection and plain single reads are kept apart.
  OcrResult read(const cv::Mat& grey, bool use_det) override {
    (use_det ? detection_reads : single_reads)++;
    return real().read(grey, use_det);
  }
  std::vector<LineRead> read_lines(const std::vector<cv::Mat>& greys) override {
    // One count per call however many strips it holds; batch_size keeps only the latest call's
    // size, so three strips in one call leave 1 and 3.
    ++batches;
    batch_size = static_cast<int>(greys.size());
    return real().read_lines(greys);
  }
  std::vector<std::string> classes() const override { return real().classes(); }

  std::atomic<int> detection_reads{0}, single_reads{0}, batches{0}, batch_size{0};

 private:
  // The model loads on first use and is shared by every CountingEngine in the process, while the
  // counters belong to each instance and start at zero for each Rig.
  static OnnxOcrEngine& real() {
    static OnnxOcrEngine e(VANTREL_MODELS_DIR);
    return e;
  }
};

// Near twins on purpose: 冰霜护甲 and 冰霜护盾 differ in one character, 攻速提升1 and 攻速提升2 in the last digit,
// 雷电护盾 and 雷电护盾（强化） in the suffix.
const std::vector<std::string> POOL{"雷电护盾",  "雷电护盾（强化）", "双倍奉还",  "双倍奉还2", "冰霜护甲", "冰霜护盾",
                                    "攻速提升1", "攻速提升2",        "疾风连斩",  "疾风连击",  "海克斯核心", "炽热余烬",
                                    "凤鸣九天",  "星光之链（强化）", "破甲重击"};

// The analyzer is declared last and so destroyed first, while the directory holding its data still
// exists. Tests read the counters through engine, the same object the analyzer calls.
struct Rig {
  test::TempDir dir;
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
  std::unique_ptr<GameAnalyzer> analyzer;

  // The screen may stay null for tests that only use card(), which hands the strip straight to
  // matching and captures nothing.
  explicit Rig(std::shared_ptr<platform::ScreenService> screen = nullptr) {
    ojson db = {{"augments", ojson::array()}};
    for (std::size_t i = 0; i < POOL.size(); ++i)
      db["augments"].push_back({{"apiName", "Test" + std::to_string(i)}, {"nameZh", POOL[i]}, {"nameEn", ""},
                                {"rarityZh", "黄金"}, {"inAramPool", true}});
    test::write_file(dir / "data/augments_official.json", db.dump());
    // Only these three names have a rank for this hero; the overall rank 2 of 冰霜护甲 is what the
    // batch test expects to be highlighted.
    test::write_file(dir / "data/hero_augments.csv",
                     "中文名,英文名,等级,总排名,等级内序号,海克斯名称\n探险家,Ezreal,棱彩,2,1,冰霜护甲\n"
                     "探险家,Ezreal,黄金,4,1,疾风连斩\n探险家,Ezreal,白银,9,1,雷电护盾\n");
    test::LogCapture quiet;
    GameAnalyzer::Deps deps;
    deps.ocr = engine;
    deps.screen = std::move(screen);
    deps.sleep = [](double) {};
    // Both data files must be written before this line, since the DataManager is built from the
    // directory here.
    analyzer = std::make_unique<GameAnalyzer>(std::make_shared<const DataManager>(dir.path()), std::move(deps));
  }
  // Doubles the grey strip as a capture does, so 320x60 reaches the engine side as 640x120. The
  // key is hex_1 for every strip.
  CardEntry card(const cv::Mat& bgr) {
    cv::Mat grey, region;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, region, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_CUBIC);
    return analyzer->_ocr_and_match("hex_1", &region, "探险家");
  }
};

// Even indexes keep the default font and odd ones switch font and text colour; the seed differs
// for each index, so a failing strip can be drawn again.
test::StripStyle style(int i) {
  test::StripStyle s;
  s.seed = static_cast<std::uint32_t>(100 + i);
  if (i % 2) {
    s.font = test::WQY_MICROHEI;
    s.face_index = 0;
    s.text_bgr = cv::Scalar(90, 200, 235);
  }
  return s;
}

TEST(CardReading, NamesASuffixOrACharacterApartResolveToTheOneShown) {
  Rig rig;
  int i = 0;
  for (const auto& name : POOL) {
    // Never drawn here, but still in the database as a candidate for the other names.
    if (name == "海克斯核心") continue;
    // The index advances once per strip, so each 320x60 strip gets an even style and each 170x32
    // strip an odd one.
    for (const auto& [w, h] : {std::pair{320, 60}, std::pair{170, 32}}) {
      const CardEntry e = rig.card(test::render_strip(name, w, h, style(i++)));
      EXPECT_TRUE(e.is_valid()) << name << " " << w << "x" << h << " read " << e.read;
      EXPECT_EQ(e.display.value_or(""), name) << w << "x" << h << " read " << e.read;
    }
  }
}

TEST(CardReading, GlowParticlesAndCardsSlidingIn) {
  Rig rig;
  struct Case {
    const char* name;
    double glow;
    int particles;
    int dx, dy;
    double alpha;
  };
  // Offsets are in strip pixels. The first four cases sit in place at full opacity; the next two
  // are shifted and faint without glow, and the last combines both effects.
  const Case cases[] = {
      {"双倍奉还2", 0.9, 40, 0, 0, 1.0},  {"凤鸣九天", 1.0, 50, 0, 0, 1.0},      {"炽热余烬", 0.8, 35, 0, 0, 1.0},
      {"疾风连斩", 0.7, 30, 0, 0, 1.0},   {"破甲重击", 0.0, 0, -20, 12, 0.35}, {"雷电护盾（强化）", 0.0, 0, 15, -14, 0.3},
      {"冰霜护盾", 0.6, 20, 10, 8, 0.6},
  };
  int i = 0;
  for (const auto& c : cases) {
    const cv::Mat strip = test::render_strip(c.name, 320, 60, style(i));
    const cv::Mat lit = c.particles ? test::glow_and_particles(strip, c.glow, c.particles, 40u + i) : strip;
    const CardEntry e = rig.card(test::slide_in(lit, test::terrain_patch(320, 60, 7u + i), c.dx, c.dy, c.alpha));
    ++i;
    EXPECT_EQ(e.display.value_or(""), c.name) << "read " << e.read;
  }
}

TEST(CardReading, TextThatNamesNoAugmentIsNotForcedOntoOne) {
  Rig rig;
  const CardEntry unrelated = rig.card(test::render_strip("这不是一个海克斯", 320, 60));
  EXPECT_FALSE(unrelated.is_valid()) << unrelated.display.value_or("");
  EXPECT_EQ(unrelated.text, "⚠ 未识别\n可点左上角「刷新识别」");
  EXPECT_EQ(unrelated.read, "这不是一个海克斯");  // the detection read, shown for a report

  // An empty strip gets its own message, distinct from text that was read but matched nothing.
  const CardEntry blank = rig.card(test::render_strip("", 320, 60));
  EXPECT_EQ(blank.text, "⚠ 无文字\n可点左上角「刷新识别」");
}

TEST(CardReading, AClearNameTakesOneSingleLineRead) {
  Rig rig;
  const CardEntry e = rig.card(test::render_strip("冰霜护甲", 320, 60));
  EXPECT_EQ(e.display, "冰霜护甲");
  EXPECT_EQ(e.read, "冰霜护甲");
  // The single line also goes through read_lines, as a batch of one; zero detection reads shows
  // that the slower fallback was not needed.
  EXPECT_EQ(rig.engine->batches, 1);
  EXPECT_EQ(rig.engine->detection_reads, 0);
}

TEST(CardReading, AReadyOfferGoesThroughTheModelAsOneBatch) {
  const std::array<std::string, 3> names{"冰霜护甲", "疾风连斩", "雷电护盾（强化）"};
  Rig rig(std::make_shared<ImageScreen>(test::offer_frame(2560, 1440, names)));
  const AnalysisResult r = rig.analyzer->analyze("探险家");
  ASSERT_EQ(r.cards.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.cards[i].key, REGION_KEYS[i]);
    EXPECT_EQ(r.cards[i].display.value_or(""), names[i]) << r.cards[i].read;
  }
  EXPECT_EQ(r.card("hex_1")->highlight, true);  // overall rank 2
  EXPECT_EQ(rig.engine->batches, 1);
  EXPECT_EQ(rig.engine->batch_size, 3);
  // Together with the single batch above, these zeros show that no card was read a second time.
  EXPECT_EQ(rig.engine->single_reads, 0);
  EXPECT_EQ(rig.engine->detection_reads, 0);
}

}  // namespace
