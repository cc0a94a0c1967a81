#include <gtest/gtest.h>

#include <deque>

#include "recognition/scripted.hpp"

using namespace vantrel;
using test::AnalyzerRig;

namespace {

std::vector<std::string> keys_of(const AnalysisResult& r) {
  std::vector<std::string> keys;
  for (const auto& c : r.cards) keys.push_back(c.key);
  return keys;
}

std::string highlighted(const AnalysisResult& r) {
  std::string key;
  for (const auto& c : r.cards)
    if (c.is_highlight()) key += c.key;
  return key;
}

TEST(Analysis, RetriesOnlyFailedRegionsWithGrowingWaits) {
  AnalyzerRig rig;
  rig.ocr->always[1] = {"大力士", ""};
  rig.ocr->always[3] = {"海克斯核心", ""};
  rig.ocr->script[{2, 0}] = {"", ""};      // still sliding in
  rig.ocr->script[{2, 1}] = {"术士", ""};  // half a name
  rig.ocr->script[{2, 2}] = {"术士果汁盒", ""};
  const auto r = rig.a().analyze("探险家");
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"hex_1", "hex_3", "hex_2"}));
  EXPECT_EQ(rig.sleeps, (std::vector<double>{0.16, 0.32}));
  EXPECT_EQ(rig.screen->passes, 3);
  EXPECT_EQ(r.card("hex_2")->display, "术士果汁盒");
  EXPECT_EQ(highlighted(r), "hex_2");  // overall rank 1
  EXPECT_EQ(rig.ocr->fast_reads, 3 + 1 + 1);  // settled cards are not read again
}

TEST(Analysis, GivesUpAfterSixPassesAndWithoutRetry) {
  {
    AnalyzerRig rig;
    rig.screen->failing = {"hex_1", "hex_2", "hex_3"};
    test::LogCapture log;
    const auto r = rig.a().analyze("探险家");
    EXPECT_EQ(rig.screen->passes, 6);
    EXPECT_EQ(rig.sleeps, (std::vector<double>{0.16, 0.32, 0.48, 0.64, 0.8}));
    ASSERT_EQ(r.cards.size(), 3u);
    for (const auto& c : r.cards) EXPECT_EQ(c.text, "截图错误");
    EXPECT_EQ(highlighted(r), "");
    EXPECT_FALSE(r.combo || r.gamble || r.route);
    EXPECT_TRUE(log.contains("批量截图失败: grab failed"));
  }
  {
    AnalyzerRig rig;
    rig.ocr->always[2] = {"大力士", ""};
    const auto r = rig.a().analyze("探险家", {}, false);
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_EQ(rig.screen->passes, 1);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"hex_1", "hex_2", "hex_3"}));
    EXPECT_EQ(r.card("hex_1")->text, "⚠ 无文字\n可点左上角「刷新识别」");
  }
}

TEST(Analysis, KeysAndEmptyHero) {
  AnalyzerRig rig;
  rig.ocr->always[2] = {"大力士", ""};
  EXPECT_TRUE(rig.a().analyze("").empty());
  EXPECT_EQ(rig.screen->passes, 0);
  const auto r = rig.a().analyze("探险家", {"hex_2", "hex_9"});
  EXPECT_EQ(keys_of(r), std::vector<std::string>{"hex_2"});
  EXPECT_TRUE(rig.a().analyze("探险家", {"hex_9"}).empty());
}

TEST(Analysis, RecommendationOrder) {
  struct Case {
    const char* name;
    std::array<const char*, 3> texts;
    const char* expected;
  };
  const Case cases[] = {
      // 黄金 overall 5, 白银 overall 3, pool-only: the lower overall rank wins whatever the tier.
      {"overall rank first", {"海克斯核心", "大力士", "大法师"}, "hex_2"},
      // Two pool-only cards: 棱彩 beats 黄金 by rarity.
      {"rarity decides unranked", {"尤里卡", "大法师", "完全无关"}, "hex_2"},
      // 事件抉择 ranks like 黄金; an equal key keeps the earlier card.
      {"ties keep the first", {"尤里卡", "命运骰子", ""}, "hex_1"},
      {"nothing valid", {"", "完全无关", ""}, ""},
  };
  for (const auto& c : cases) {
    AnalyzerRig rig;
    for (int i = 0; i < 3; ++i) rig.ocr->always[i + 1] = {c.texts[i], ""};
    const auto r = rig.a().analyze("探险家", {}, false);
    EXPECT_EQ(highlighted(r), c.expected) << c.name;
  }
  // Statistics only (no pool): ranked by overall rank, tier, then rank in tier; no combo hints.
  AnalyzerRig rig(false, true);
  rig.ocr->always[1] = {"利刃华尔兹", ""};
  rig.ocr->always[2] = {"连锁闪电", ""};
  rig.ocr->always[3] = {"灵魂虹吸", ""};
  const auto r = rig.a().analyze("探险家", {}, false);
  EXPECT_EQ(highlighted(r), "hex_2");
  EXPECT_FALSE(r.gamble || r.route || r.combo);
}

TEST(Analysis, HintsAttached) {
  AnalyzerRig rig;
  test::write_file(rig.data.dir / "data/combo_recipes.json",
                   R"({"routes": [{"id": "ap", "title": "法师", "core": ["ARAM_Archmage"]}],
                       "gambleAugments": [{"apiName": "ARAM_Slot", "nameZh": "命运骰子"}]})");
  rig.ocr->always[1] = {"大法师", ""};
  rig.ocr->always[2] = {"尤里卡", ""};
  rig.ocr->always[3] = {"命运骰子", ""};
  const auto r = rig.a().analyze("探险家");
  ASSERT_TRUE(r.combo);
  EXPECT_EQ(r.combo_text, "💡 本局可走法术流（大法师 + 尤里卡）");
  ASSERT_TRUE(r.route);
  EXPECT_EQ((*r.route)["text"], "⚔ 法师：ARAM_Archmage");
  ASSERT_TRUE(r.gamble);
  const ojson j = r.to_json();
  std::vector<std::string> order;
  for (const auto& [k, v] : j.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"hex_1", "hex_2", "hex_3", "_combo", "_gamble", "_route"}));
  EXPECT_EQ(j["_gamble"]["combo_only"], true);
  EXPECT_EQ(j["_route"]["hits"], ojson{"ARAM_Archmage"});
  EXPECT_EQ(j["hex_1"]["official_rec"]["apiName"], "ARAM_Archmage");

  // A recipe file of the wrong shape costs the combo hints only.
  test::write_file(rig.data.dir / "data/combo_recipes.json", R"({"routes": 5})");
  test::LogCapture log;
  const auto r2 = rig.a().analyze("探险家");
  EXPECT_TRUE(log.contains("玩法推荐异常（不影响主流程）: "));
  EXPECT_FALSE(r2.route || r2.gamble);
  EXPECT_TRUE(r2.combo);
  EXPECT_EQ(highlighted(r2), highlighted(r));
}

// A screen whose middle strip looks like a card (dark with a little bright), or not.
class ProbeScreen : public platform::ScreenService {
 public:
  bool card_like = true;
  std::vector<platform::ScreenRect> displays() override { return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}; }
  std::unique_ptr<platform::ScreenGrabber> open() override {
    struct G : platform::ScreenGrabber {
      bool card;
      explicit G(bool c) : card(c) {}
      platform::PixelImage grab(const platform::ScreenRect& r) override {
        platform::PixelImage img{r.width, r.height, std::vector<std::uint8_t>(static_cast<std::size_t>(r.width) * r.height * 4, 10)};
        if (card)  // a bright bar through the middle: about 10 % of the samples
          for (int y = r.height * 45 / 100; y < r.height * 55 / 100; ++y)
            std::fill_n(img.bgra.begin() + static_cast<std::ptrdiff_t>(y) * r.width * 4, r.width * 4, 240);
        return img;
      }
    };
    return std::make_unique<G>(card_like);
  }
};

class CountingOcr : public OcrEngine {
 public:
  std::string text;
  int reads = 0;
  OcrResult read(const cv::Mat&, bool) override {
    ++reads;
    return text.empty() ? OcrResult{} : OcrResult{{{}, text, 0.9}};
  }
};

TEST(Probe, MissStreakSpacesOutReads) {
  test::AugmentData data;
  auto screen = std::make_shared<ProbeScreen>();
  auto ocr = std::make_shared<CountingOcr>();
  double clock = 1000.0;
  GameAnalyzer::Deps deps;
  deps.ocr = ocr;
  deps.screen = screen;
  deps.clock = [&] { return clock; };
  GameAnalyzer a(data.dm, deps);

  for (int i = 0; i < 5; ++i) EXPECT_FALSE(a.probe_ui());
  EXPECT_EQ(ocr->reads, 5);
  EXPECT_EQ(a.probe_miss_streak(), 5);
  clock += 1.9;
  EXPECT_FALSE(a.probe_ui());  // within 2 s of the last read: no read at all
  EXPECT_EQ(ocr->reads, 5);
  clock += 0.2;
  ocr->text = "大";  // one character is a miss
  EXPECT_FALSE(a.probe_ui());
  EXPECT_EQ(ocr->reads, 6);
  EXPECT_EQ(a.probe_miss_streak(), 6);

  screen->card_like = false;  // a frame that is not card-like resets the streak, without reading
  EXPECT_FALSE(a.probe_ui());
  EXPECT_EQ(a.probe_miss_streak(), 0);
  EXPECT_EQ(ocr->reads, 6);

  screen->card_like = true;
  ocr->text = "大力";  // two characters are a hit
  EXPECT_TRUE(a.probe_ui());
  EXPECT_EQ(a.probe_miss_streak(), 0);
}

// A display query that fails for a moment (the X server refused one connection) keeps the regions
// found before and is asked again at the next capture, instead of leaving zero-sized regions until
// the next scheduled refresh.
class FlakyDisplays : public platform::ScreenService {
 public:
  std::deque<std::vector<platform::ScreenRect>> answers;  // the next displays() answers; then the normal one
  int queries = 0;
  std::vector<platform::ScreenRect> grabbed;

  std::vector<platform::ScreenRect> displays() override {
    ++queries;
    if (answers.empty()) return {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
  std::unique_ptr<platform::ScreenGrabber> open() override;
};

class RecordingGrabber : public platform::ScreenGrabber {
 public:
  explicit RecordingGrabber(FlakyDisplays& s) : screen_(s) {}
  platform::PixelImage grab(const platform::ScreenRect& r) override {
    if (r.width <= 0 || r.height <= 0) throw std::runtime_error("截图区域超出屏幕");
    screen_.grabbed.push_back(r);
    platform::PixelImage img;
    img.width = r.width;
    img.height = r.height;
    img.bgra.assign(static_cast<std::size_t>(r.width) * r.height * 4, 0);
    return img;
  }

 private:
  FlakyDisplays& screen_;
};

std::unique_ptr<platform::ScreenGrabber> FlakyDisplays::open() { return std::make_unique<RecordingGrabber>(*this); }

TEST(Regions, AFailedDisplayQueryKeepsTheRegionsAndIsRetriedAtTheNextCapture) {
  test::AugmentData data;
  auto screen = std::make_shared<FlakyDisplays>();
  double clock = 100;
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<test::ScriptedOcr>();
  deps.screen = screen;
  deps.sleep = [](double) {};
  deps.clock = [&] { return clock; };
  GameAnalyzer a(data.dm, deps);
  const Regions full_hd = regions_for_size(1920, 1080);
  ASSERT_EQ(a.regions(), full_hd);

  screen->answers = {{}};  // the next query fails
  clock += REGIONS_REFRESH_INTERVAL;
  test::LogCapture log;
  EXPECT_EQ(a.capture_all_regions().size(), 3u);
  EXPECT_EQ(a.regions(), full_hd);
  ASSERT_EQ(screen->grabbed.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Region& r = full_hd[i].second;
    EXPECT_EQ(screen->grabbed[i], (platform::ScreenRect{r.left, r.top, r.width, r.height})) << i;
  }
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  const int queries = screen->queries;
  a.capture_all_regions();  // no time has passed: asked again all the same
  EXPECT_EQ(screen->queries, queries + 1);
  a.capture_all_regions();  // answered: back to the usual interval
  EXPECT_EQ(screen->queries, queries + 1);
}

}  // namespace
