/*
 * Lets a GameAnalyzer run from capture to ranked cards with no display and no OCR model. Each
 * open() of the scripted screen starts a capture pass, its grabber paints region and pass into
 * every image, and the scripted OCR splits that value again to pick a text. The two sides share
 * nothing but this encoding, so they must change together. AugmentData writes the data files and
 * then loads them, and AnalyzerRig joins all parts with a sleep that only records and a clock that
 * the test moves by hand.
 */
#pragma once
// Stand-ins for the screen and the OCR engine when a test is about matching and ranking, not
// about pixels: every captured region is a flat image whose grey value names the region and the
// capture pass, and the OCR answers from a script keyed by both.
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/data_manager.hpp"
#include "recognition/game_analyzer.hpp"
#include "support/test_support.hpp"

namespace vantrel::test {

class ScriptedScreen : public platform::ScreenService {
 public:
  // Counts the open() calls, so it is both the number of passes started and the pass number that
  // the next grabber gets.
  int passes = 0;
  std::set<std::string> failing;  // region keys whose grab throws
  std::vector<platform::ScreenRect> displays() override { return {{0, 0, 2560, 1440}, {0, 0, 2560, 1440}}; }
  std::unique_ptr<platform::ScreenGrabber> open() override;
};

class ScriptedGrabber : public platform::ScreenGrabber {
 public:
  ScriptedGrabber(ScriptedScreen& s, int pass) : screen_(s), pass_(pass) {}
  platform::PixelImage grab(const platform::ScreenRect& r) override {
    const Regions regions = regions_for_size(2560, 1440);
    int index = 0;
    // The left edge alone tells the strips apart. A rectangle that matches none keeps index 0,
    // which is outside the regions 1 to 3 that the scripts are keyed by.
    for (std::size_t i = 0; i < regions.size(); ++i)
      if (regions[i].second.left == r.left) index = static_cast<int>(i) + 1;
    if (screen_.failing.count("hex_" + std::to_string(index))) throw std::runtime_error("grab failed");
    platform::PixelImage img;
    img.width = 8;
    img.height = 4;
    // Region 2 on pass 1 gives 21. The pass has one decimal digit to itself: pass 10 of region 1
    // would give 20 and be read as region 2, pass 0.
    const auto v = static_cast<std::uint8_t>(index * 10 + pass_);
    // All four channels get the same value, so turning the image to grey leaves v unchanged for
    // the OCR to decode.
    img.bgra.assign(8 * 4 * 4, v);
    return img;
  }

 private:
  ScriptedScreen& screen_;
  int pass_;
};

// Defined down here because make_unique needs the complete ScriptedGrabber. The first pass is
// number 0.
inline std::unique_ptr<platform::ScreenGrabber> ScriptedScreen::open() {
  return std::make_unique<ScriptedGrabber>(*this, passes++);
}

class ScriptedOcr : public OcrEngine {
 public:
  // (region index 1..3, pass from 0) -> text read without / with detection
  std::map<std::pair<int, int>, std::pair<std::string, std::string>> script;
  std::map<int, std::pair<std::string, std::string>> always;  // region -> texts for every pass
  bool fail = false;
  int det_reads = 0, fast_reads = 0;

  OcrResult read(const cv::Mat& grey, bool use_det) override {
    std::lock_guard lock(m_);
    // Thrown before the counters move, so a failed read is not counted.
    if (fail) throw std::runtime_error("engine broke");
    (use_det ? det_reads : fast_reads)++;
    const int v = grey.at<std::uint8_t>(0, 0);
    const int region = v / 10, pass = v % 10;
    std::pair<std::string, std::string> texts;
    // An entry for this very pass wins over `always`, even when its texts are empty; that is how a
    // test blanks one pass of a region that can otherwise be read.
    if (auto it = script.find({region, pass}); it != script.end()) texts = it->second;
    else if (auto a = always.find(region); a != always.end()) texts = a->second;
    const std::string& t = use_det ? texts.second : texts.first;
    if (t.empty()) return {};
    return {OcrItem{{}, t, 0.99}};
  }

 private:
  std::mutex m_;
};

// A small data set: statistics for 探险家 and a pool with Chinese and English names.
struct AugmentData {
  TempDir dir;
  std::shared_ptr<const DataManager> dm;
  // The files must be on disk before the DataManager is built from the folder. The six statistics
  // rows are the 6 in expected texts such as "总榜 3 / 6", so another row changes those tests.
  explicit AugmentData(bool with_pool = true, bool with_stats = true) {
    std::filesystem::create_directories(dir / "data");
    if (with_stats) {
      write_file(dir / "data/hero_augments.csv",
                 "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n"
                 "探险家,Ezreal,棱彩,1,1,术士果汁盒\r\n"
                 "探险家,Ezreal,白银,3,1,大力士\r\n"
                 "探险家,Ezreal,黄金,5,2,海克斯核心\r\n"
                 "探险家,Ezreal,黄金,999,4,灵魂虹吸\r\n"
                 "探险家,Ezreal,白银,8,2,连锁闪电\r\n"
                 "探险家,Ezreal,白银,9,3,利刃华尔兹\r\n");
    }
    if (with_pool) {
      write_file(dir / "data/augments_official.json", R"({"augments": [
        {"apiName": "ARAM_JuiceBox", "nameZh": "术士果汁盒", "nameEn": "Juice Box", "rarityZh": "黄金", "descZh": "", "inAramPool": true},
        {"apiName": "ARAM_Archmage", "nameZh": "大法师", "nameEn": "Archmage", "rarityZh": "棱彩", "descZh": "获得法术强度", "inAramPool": true},
        {"apiName": "ARAM_Eureka", "nameZh": "尤里卡", "nameEn": "Eureka", "rarityZh": "黄金", "descZh": "", "inAramPool": true},
        {"apiName": "ARAM_Goliath", "nameZh": "巨人", "nameEn": "Goliath", "rarityZh": "", "descZh": "", "inAramPool": true},
        {"apiName": "HexCore", "nameZh": "海克斯核心", "nameEn": "Hex Core", "rarityZh": "白银", "descZh": "", "inAramPool": true},
        {"apiName": "BladeWaltz", "nameZh": "利刃华尔兹", "nameEn": "Blade Waltz", "rarityZh": "棱彩", "descZh": "", "inAramPool": true},
        {"apiName": "ARAM_Slot", "nameZh": "命运骰子", "nameEn": "Dice", "rarityZh": "事件抉择", "descZh": "", "inAramPool": true}
      ]})");
    }
    LogCapture quiet;
    dm = std::make_shared<const DataManager>(dir.path());
  }
};

struct AnalyzerRig {
  AugmentData data;
  std::shared_ptr<ScriptedScreen> screen = std::make_shared<ScriptedScreen>();
  std::shared_ptr<ScriptedOcr> ocr = std::make_shared<ScriptedOcr>();
  std::vector<double> sleeps;
  double clock = 100.0;
  std::mt19937 rng{7};
  std::unique_ptr<GameAnalyzer> analyzer;

  // The two lambdas and deps.rng point into this object, so a rig must stay where it was built.
  // The analyzer is the last member and is therefore destroyed before the clock, the sleeps and
  // the generator it uses.
  explicit AnalyzerRig(bool with_pool = true, bool with_stats = true) : data(with_pool, with_stats) {
    GameAnalyzer::Deps deps;
    deps.ocr = ocr;
    deps.screen = screen;
    deps.sleep = [this](double s) { sleeps.push_back(s); };
    deps.clock = [this] { return clock; };
    deps.rng = &rng;
    analyzer = std::make_unique<GameAnalyzer>(data.dm, std::move(deps));
  }
  GameAnalyzer& a() { return *analyzer; }
};

}  // namespace vantrel::test
