#include <gtest/gtest.h>

#include "recognition/scripted.hpp"

using namespace vantrel;
using test::AnalyzerRig;

namespace {

TEST(Matching, CleaningAndJoining) {
  const std::pair<const char*, const char*> cases[] = {
      {"★术士果汁盒！", "术士果汁盒"}, {"3术士果汁盒", "3术士果汁盒"}, {"  ◆◆ 大力士 ·· ", "大力士"},
      {"海克斯·核心", "海克斯·核心"},  {"！！", ""},                   {"", ""},
      {"Big Brain.", "Big Brain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(GameAnalyzer::clean_ocr_text(in), out) << in;

  const OcrResult r{{{}, "术士 果汁", 0.9}, {{}, "盒.", 0.8}};
  EXPECT_EQ(GameAnalyzer::_ocr_text_from(r), "术士果汁盒");
  EXPECT_EQ(GameAnalyzer::_ocr_text_from({}), "");
}

TEST(Matching, CascadeStagesAndBands) {
  using R = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Case {
    const char* text;
    std::vector<std::string> keys;
    R expected;
  };
  const Case cases[] = {
      {"海克斯核心", {"大力士", "海克斯核心"}, {"海克斯核心", "exact"}},
      {"海克斯核芯", {"大力士", "海克斯核心"}, {"海克斯核心", "ratio"}},
      // ratio 62.5, but the hanging-over window 灵魂虹吸之 scores 90.9 at length ratio 0.6
      {"完全不同的灵魂虹吸之", {"大力士", "灵魂虹吸之力"}, {"灵魂虹吸之力", "partial"}},
      {"这是术士果汁盒的说明文字", {"术士果汁盒"}, {"术士果汁盒", "contain"}},
      {"术士果汁", {"这是术士果汁盒"}, {"这是术士果汁盒", "ratio"}},  // a close fragment already scores 72.7
      {"这不是一个海克斯", {"海克斯核心"}, {}},  // ratio 46, partial 75, no containment
      {"果汁", {"术士果汁盒"}, {}},              // partial 100 but length ratio 2.5; 2 < 0.7 x 5
      {"", {"大力士"}, {}},
      {"大力士", {}, {}},
      {"Archmage", {"archmage"}, {"archmage", "ratio"}},
  };
  for (const auto& c : cases) EXPECT_EQ(GameAnalyzer::_match_cascade(c.text, c.keys), c.expected) << c.text;
}

TEST(Matching, ResolutionOrder) {
  AnalyzerRig rig;
  auto& a = rig.a();
  struct Case {
    const char* text;
    const char* display;
    std::optional<int> overall;  // absent: pool only
    const char* api;             // "" when no pool record
  };
  const Case cases[] = {
      {"术士 果汁盒", "术士果汁盒", 1, "ARAM_JuiceBox"},      // statistics, exact (record attached)
      {"大力士", "大力士", 3, ""},                           // statistics only
      {"Juice Box", "术士果汁盒", 1, "ARAM_JuiceBox"},       // English pool name -> ranked via nameZh
      {"大法师", "大法师", std::nullopt, "ARAM_Archmage"},  // pool, not in the hero's statistics
      {"海克斯核芯", "海克斯核心", 5, "HexCore"},           // fuzzy pool, then ranked
      {"连锁闪龟", "连锁闪电", 8, ""},                       // fuzzy statistics
      {"完全无关的文字", nullptr, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto hit = a.resolve_augment(c.text, "探险家");
    if (!c.display) {
      EXPECT_FALSE(hit) << c.text;
      continue;
    }
    ASSERT_TRUE(hit) << c.text;
    EXPECT_EQ(hit->display, c.display) << c.text;
    EXPECT_EQ(hit->info ? std::optional<int>(hit->info->overall_rank) : std::nullopt, c.overall) << c.text;
    EXPECT_EQ(hit->official_rec ? (*hit->official_rec)["apiName"].get<std::string>() : "", c.api) << c.text;
  }
  // A hero without statistics: pool matches only, never ranked.
  const auto pool_only = a.resolve_augment("术士果汁盒", "无统计英雄");
  ASSERT_TRUE(pool_only);
  EXPECT_FALSE(pool_only->info);
}

TEST(Matching, CardTexts) {
  AnalyzerRig rig;
  auto& a = rig.a();
  auto text_of = [&](const char* name) { return a.format_hit(a.resolve_augment(name, "探险家"), "探险家")->text; };
  EXPECT_EQ(text_of("术士果汁盒"), "【术士果汁盒】\n棱彩 · 总榜 1 / 6");
  EXPECT_EQ(text_of("灵魂虹吸"), "【灵魂虹吸】\n黄金 · 总榜 999 / 6");
  EXPECT_EQ(text_of("尤里卡"), "【尤里卡】\n黄金 · 暂无排名");
  EXPECT_EQ(text_of("巨人"), "【巨人】\n官方池内 · 暂无排名");
  // A champion without statistics, and a store without any (a first start): the pool's rarity
  // and "no statistics", never a rank nor "unranked".
  AnalyzerRig no_stats(/*with_pool=*/true, /*with_stats=*/false);
  const struct {
    GameAnalyzer* analyzer;
    const char* hero;
    const char* name;
    const char* text;
  } unranked[] = {
      {&a, "无统计英雄", "尤里卡", "【尤里卡】\n黄金 · 暂无统计"},
      {&a, "无统计英雄", "巨人", "【巨人】\n官方池内 · 暂无统计"},
      {&no_stats.a(), "探险家", "术士果汁盒", "【术士果汁盒】\n黄金 · 暂无统计"},
      {&no_stats.a(), "探险家", "大法师", "【大法师】\n棱彩 · 暂无统计"},
  };
  for (const auto& c : unranked)
    EXPECT_EQ(c.analyzer->format_hit(c.analyzer->resolve_augment(c.name, c.hero), c.hero)->text, c.text) << c.name;
  EXPECT_FALSE(a.format_hit(std::nullopt, "探险家").has_value());
  const auto entry = a.format_hit(a.resolve_augment("尤里卡", "探险家"), "探险家");
  EXPECT_EQ(entry->tier, "未知");
  EXPECT_EQ(entry->overall_rank, 999);
  EXPECT_EQ(entry->t_rank, 999);
  // Without statistics there is no count in the tail.
  AnalyzerRig bare(true, false);
  EXPECT_EQ(bare.a().format_hit(AugmentHit{"X", RankRecord{"黄金", 4, 2}, nullptr}, "探险家")->text, "【X】\n黄金 · 总榜 4");
}

TEST(Matching, CardEntryReads) {
  AnalyzerRig rig;
  auto& a = rig.a();
  const cv::Mat img(4, 8, CV_8UC1, cv::Scalar(10));  // region 1, pass 0

  // A fast read that is an exact known name is used without the full read.
  rig.ocr->always[1] = {"★术士果汁盒", "should not be read"};
  auto e = a._ocr_and_match("hex_1", &img, "探险家");
  EXPECT_TRUE(e.is_valid());
  EXPECT_EQ(e.display, "术士果汁盒");
  EXPECT_EQ(rig.ocr->det_reads, 0);
  EXPECT_EQ(e.read, "★术士果汁盒");  // what was read, before cleaning

  // Not exact: the full read decides; if it is empty the fast text is resolved after all.
  rig.ocr->always[1] = {"海克斯核芯", ""};
  e = a._ocr_and_match("hex_1", &img, "探险家");
  EXPECT_EQ(rig.ocr->det_reads, 1);
  EXPECT_EQ(e.display, "海克斯核心");
  EXPECT_EQ(e.read, "海克斯核芯");
  rig.ocr->always[1] = {"海克斯核芯", "大力士"};
  e = a._ocr_and_match("hex_1", &img, "探险家");
  EXPECT_EQ(e.display, "大力士");
  EXPECT_EQ(e.read, "大力士");  // the read that decided

  struct Case {
    std::pair<std::string, std::string> texts;
    const char* text;
  };
  const Case cases[] = {
      {{"", ""}, "⚠ 无文字\n可点左上角「刷新识别」"},
      {{"", "完全无关的文字"}, "⚠ 未识别\n可点左上角「刷新识别」"},
  };
  for (const auto& c : cases) {
    rig.ocr->always[1] = c.texts;
    e = a._ocr_and_match("hex_1", &img, "探险家");
    EXPECT_EQ(e.text, c.text);
    EXPECT_TRUE(e.error);
    EXPECT_EQ(e.valid, false);
    EXPECT_EQ(e.highlight, false);
  }
  e = a._ocr_and_match("hex_1", nullptr, "探险家");
  EXPECT_EQ(e.text, "截图错误");
  EXPECT_TRUE(e.error);
  EXPECT_FALSE(e.valid.has_value());

  // An engine failure is one log line per read and reads as empty.
  rig.ocr->fail = true;
  test::LogCapture log;
  e = a._ocr_and_match("hex_1", &img, "探险家");
  EXPECT_EQ(e.text, "⚠ 无文字\n可点左上角「刷新识别」");
  EXPECT_TRUE(log.contains("OCR 异常 (use_det=False): engine broke"));
  EXPECT_TRUE(log.contains("OCR 异常 (use_det=True): engine broke"));
}

TEST(Capture, RegionsAndProbe) {
  const Regions r = regions_for_size(2560, 1440);
  EXPECT_EQ(r[0].second, (Region{540, 649, 320, 60}));
  EXPECT_EQ(r[1].second, (Region{540, 1129, 320, 60}));
  EXPECT_EQ(r[2].second, (Region{540, 1600, 320, 60}));
  const Regions s = regions_for_size(1920, 1080);
  EXPECT_EQ(s[0].second, (Region{405, 487, 240, 45}));
  EXPECT_EQ(s[1].second, (Region{405, 847, 240, 45}));
  EXPECT_EQ(s[2].second, (Region{405, 1200, 240, 45}));

  // 85 % dark, 10 % bright samples: card-like; all black or all white: not.
  cv::Mat card(20, 20, CV_8UC1, cv::Scalar(20));
  int n = 0;
  for (int y = 0; y < 20; y += 2)
    for (int x = 0; x < 20; x += 2, ++n) {
      if (n % 20 < 2) card.at<uchar>(y, x) = 230;        // 10 %
      else if (n % 20 < 3) card.at<uchar>(y, x) = 120;   // 5 % middle grey
    }
  EXPECT_TRUE(GameAnalyzer::looks_like_card(card));
  EXPECT_FALSE(GameAnalyzer::looks_like_card(cv::Mat(20, 20, CV_8UC1, cv::Scalar(0))));
  EXPECT_FALSE(GameAnalyzer::looks_like_card(cv::Mat(20, 20, CV_8UC1, cv::Scalar(255))));
  EXPECT_FALSE(GameAnalyzer::looks_like_card(cv::Mat()));
}

}  // namespace
