#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "automation/watcher_scene.hpp"

using namespace vantrel;
using test::WatcherScene;

namespace {

constexpr double CYCLE = 0.6;  // just over the watcher's poll interval

struct Rig {
  WatcherScene scene;
  std::unique_ptr<AutoHexWatcher> w;
  explicit Rig(bool enabled = true) { w = scene.make(enabled); }
  void step(double dt = CYCLE) {
    scene.time.advance(dt);
    w->tick();
  }
  void set(std::function<void(WatcherScene&)> f) { scene.locked([&] { return f(scene), 0; }); }
  AutoHexWatcher::State st() const { return w->state(); }
};

const std::vector<std::string> CARDS{"大法师", "术士果汁盒", "尤里卡"};
const std::vector<std::string> REROLLED{"巨人", "利刃华尔兹", "连锁闪电"};

TEST(HexWatcher, LevelCrossingAliveOwesWithoutAFullLook) {
  Rig rig;
  rig.set([](auto& s) { s.level = 6; });
  rig.step();
  rig.set([](auto& s) { s.level = 7; });
  rig.step();
  EXPECT_TRUE(rig.scene.said("⚡ 到达海克斯检查点 Lv.7，选牌窗口未开 — 已记欠账，待死亡/泉水或 UI 出现后兑现…"));
  EXPECT_TRUE(rig.st().owed.count(7));
  EXPECT_EQ(rig.scene.captures, 0);  // only the cheap probe ran
  EXPECT_EQ(rig.scene.ocr_reads, 0);
  EXPECT_EQ(rig.scene.analyses, 0);
}

TEST(HexWatcher, JoiningLateOwesOnlyTheHighestCheckpoint) {
  Rig rig;
  rig.set([](auto& s) { s.level = 9; });
  rig.step();
  rig.step();
  EXPECT_EQ(rig.st().owed, (std::set<int>{7}));
  EXPECT_FALSE(rig.scene.said("⚡ 到达海克斯检查点 Lv.1，选牌窗口未开 — 已记欠账，待死亡/泉水或 UI 出现后兑现…"));
  // A level read as 0 for a moment cannot bring checkpoint 1 back.
  rig.set([](auto& s) { s.level = 0; });
  rig.step();
  rig.set([](auto& s) { s.level = 9; });
  rig.step();
  EXPECT_FALSE(rig.st().owed.count(1));
}

TEST(HexWatcher, DeathRedeemsKeepsRefreshingAndClosesThePick) {
  Rig rig;
  rig.set([](auto& s) { s.level = 9; });
  rig.step();
  rig.set([](auto& s) {
    s.dead = true;
    s.cards = CARDS;
  });
  rig.step();
  EXPECT_TRUE(rig.scene.said("💎 兑现检查点 Lv.7（死亡/泉水），开始识别…"));
  EXPECT_TRUE(rig.scene.said("🔎 自动识别海克斯 (检查点 Lv.7 / 探险家)…"));
  EXPECT_TRUE(rig.scene.said("✅ 检查点 Lv.7 推荐已更新（待选定）"));
  ASSERT_EQ(rig.scene.analyses, 1);
  const int reads_after_first = rig.scene.ocr_reads;

  // Cards standing still: analysed again at the keep-refresh pace, never read twice by the snapshot.
  for (int i = 0; i < 5; ++i) rig.step();  // 3.0 s
  EXPECT_EQ(rig.scene.analyses, 2);
  EXPECT_EQ(rig.scene.ocr_reads, reads_after_first);
  EXPECT_EQ(rig.scene.count_said("💎 兑现检查点 Lv.7（死亡/泉水），开始识别…") +
                rig.scene.count_said("💎 兑现检查点 Lv.7（选牌 UI），开始识别…"),
            1);

  // Respawn with the cards still up, then they go away: the pick is done.
  rig.set([](auto& s) { s.dead = false; });
  rig.step();
  rig.step();
  rig.set([](auto& s) { s.cards.clear(); });
  rig.step();
  EXPECT_TRUE(rig.scene.said("✅ 检查点 Lv.7 选牌完成（欠账已清）"));
  EXPECT_TRUE(rig.st().fired.count(7));
  EXPECT_TRUE(rig.st().owed.empty());

  // Never owed again in this match, even through a death and the card window reappearing.
  const int analyses = rig.scene.analyses;
  rig.set([](auto& s) {
    s.level = 10;
    s.dead = true;
  });
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.st().owed.empty());
  EXPECT_EQ(rig.scene.analyses, analyses);
  EXPECT_EQ(rig.scene.count_said("✅ 检查点 Lv.7 选牌完成（欠账已清）"), 1);
}

// Level 9 alive with the cards up: redeemed by the card window and analysed in the first cycle.
void shown(Rig& rig) {
  rig.set([](auto& s) {
    s.level = 9;
    s.cards = CARDS;
  });
  rig.step();
  ASSERT_TRUE(rig.scene.said("💎 兑现检查点 Lv.7（选牌 UI），开始识别…"));
  ASSERT_EQ(rig.scene.analyses, 1);
  ASSERT_EQ(rig.st().last_option_snapshot, "大法师|术士果汁盒|尤里卡");
}

TEST(HexWatcher, RerolledCardsInvalidateAtOnceAndRefreshAfterTheDebounce) {
  Rig rig;
  shown(rig);
  rig.set([](auto& s) { s.cards = REROLLED; });
  rig.step();  // sees the change 0.6 s after the analysis
  EXPECT_EQ(rig.scene.invalidates, 1);
  EXPECT_TRUE(rig.scene.said("🔄 海克斯选项已变化，即将更新推荐…"));
  EXPECT_EQ(rig.scene.analyses, 1);
  rig.step();  // 0.6 s into the change: not yet
  EXPECT_EQ(rig.scene.analyses, 1);
  rig.step();  // 1.2 s: option_change wins over ui_keep and runs
  EXPECT_EQ(rig.scene.analyses, 2);
  EXPECT_EQ(rig.scene.reminders, 1);
  EXPECT_TRUE(rig.scene.said("✅ 刷新后已更新推荐"));
  EXPECT_EQ(rig.st().last_option_snapshot, "巨人|利刃华尔兹|连锁闪电");
  EXPECT_EQ(rig.scene.invalidates, 1);
}

TEST(HexWatcher, AChangeThatRevertsQueuesNothing) {
  Rig rig;
  shown(rig);
  rig.set([](auto& s) { s.cards = REROLLED; });
  rig.step();
  rig.set([](auto& s) { s.cards = CARDS; });
  rig.step();
  EXPECT_EQ(rig.scene.invalidates, 1);
  EXPECT_FALSE(rig.st().option_change_since.has_value());
  for (int i = 0; i < 4; ++i) rig.step();
  EXPECT_EQ(rig.scene.reminders, 0);
  EXPECT_FALSE(rig.scene.said("✅ 刷新后已更新推荐"));
}

TEST(HexWatcher, NoTextCheckpointIsOwedAgainAndWaits) {
  Rig rig;
  rig.set([](auto& s) {
    s.level = 9;
    s.cards = CARDS;
    s.outcome = WatcherScene::Outcome::NoText;
  });
  // The cards are gone by the time the analysis reads them.
  rig.scene.during_analysis = [&] { rig.set([](auto& s) { s.cards.clear(); }); };
  rig.step();
  ASSERT_EQ(rig.scene.analyses, 1);
  const auto st = rig.st();
  EXPECT_TRUE(st.owed.count(7));
  EXPECT_FALSE(st.pending_reason.has_value());
  EXPECT_DOUBLE_EQ(st.retry_after, rig.scene.time.now() + AutoHexWatcher::OWED_LIGHT_WAIT);
  rig.scene.during_analysis = nullptr;
  const int probes = rig.scene.probes;
  rig.step();
  rig.step();
  EXPECT_EQ(rig.scene.probes, probes);  // waiting out the 2 s
  rig.step();
  rig.step();
  EXPECT_EQ(rig.scene.probes, probes + 1);
}

TEST(HexWatcher, FailuresAreReportedAndRetried) {
  struct Case {
    const char* name;
    WatcherScene::Outcome outcome;
    bool has_hero;
    const char* line;
    double wait;
  };
  const Case cases[] = {
      {"analysis fails", WatcherScene::Outcome::Fail, true, "❌ 自动识别失败: OCR 引擎崩溃",
       AutoHexWatcher::FAILED_ANALYSIS_WAIT},
      {"no champion", WatcherScene::Outcome::Valid, false, "⚠ 自动海克斯: 尚未锁定英雄，跳过",
       AutoHexWatcher::NO_HERO_WAIT},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.set([&](auto& s) {
      s.level = 9;
      s.cards = CARDS;
      s.outcome = c.outcome;
      if (!c.has_hero) s.hero.reset();
    });
    rig.step();
    EXPECT_TRUE(rig.scene.said(c.line)) << c.name;
    EXPECT_EQ(rig.st().pending_reason, "checkpoint") << c.name;  // kept for the retry
    EXPECT_DOUBLE_EQ(rig.st().retry_after, rig.scene.time.now() + c.wait) << c.name;
  }
}

TEST(HexWatcher, TextWithoutAMatchIsReportedOnceUntilANewOpening) {
  Rig rig;
  rig.set([](auto& s) {
    s.level = 9;
    s.cards = CARDS;
    s.outcome = WatcherScene::Outcome::NoMatch;
  });
  for (int i = 0; i < 6; ++i) rig.step();
  EXPECT_EQ(rig.scene.count_said("🔍 识别到海克斯文字但未匹配数据库 — 未出推荐（可点「刷新识别」重试）"), 1);
  EXPECT_EQ(rig.scene.analyses, 1);
  EXPECT_TRUE(rig.st().suppress_retry);
}

TEST(HexWatcher, TicksWithinThePollIntervalRunOneCycle) {
  Rig rig;
  for (int i = 0; i < 20; ++i) rig.step(0.025);  // 20 calls in 0.5 s
  EXPECT_EQ(rig.scene.gates, 1);
}

TEST(HexWatcher, AMissedAnswerIsNoEndAndLeavingKeepsTheDebts) {
  for (const bool gate_fails : {true, false}) {
    SCOPED_TRACE(gate_fails ? "the gate fails" : "the live data fails");
    const std::string line = gate_fails ? "⏹ 已离开对局，停止海克斯识别" : "⏹ Live Client 已断开，停止海克斯识别";
    auto fail = [&](bool failing) {
      return [=](auto& s) { (gate_fails ? s.gate : s.live) = !failing; };
    };
    Rig rig;
    rig.set([](auto& s) { s.level = 9; });
    rig.step();
    ASSERT_EQ(rig.st().owed, (std::set<int>{7}));
    // Two missed answers in a row (1.2 s): the watch goes on.
    rig.set(fail(true));
    rig.step();
    rig.step();
    rig.set(fail(false));
    rig.step();
    EXPECT_FALSE(rig.scene.said(line));
    EXPECT_TRUE(rig.st().in_game);
    // Failing for longer than the tolerance ends the watch, not the match.
    rig.set(fail(true));
    for (int i = 0; i < 5; ++i) rig.step();
    EXPECT_EQ(rig.scene.count_said(line), 1);
    EXPECT_FALSE(rig.st().in_game);
    EXPECT_EQ(rig.st().owed, (std::set<int>{7}));
    rig.set(fail(false));
    rig.step();
    EXPECT_TRUE(rig.st().in_game);
    EXPECT_EQ(rig.st().owed, (std::set<int>{7}));
    // Only a match reset forgets.
    rig.w->reset_match();
    EXPECT_TRUE(rig.st().owed.empty());
  }
}

TEST(HexWatcher, APickSettlesLowerDebtsAndNothingFollowsIt) {
  // Joined at level 6 (owes 1), reached 7 (owes 7), died with the cards up and picked.
  Rig rig;
  rig.set([](auto& s) { s.level = 6; });
  rig.step();
  rig.set([](auto& s) { s.level = 7; });
  rig.step();
  ASSERT_EQ(rig.st().owed, (std::set<int>{1, 7}));
  rig.set([](auto& s) {
    s.dead = true;
    s.cards = CARDS;
  });
  rig.step();
  ASSERT_TRUE(rig.scene.said("✅ 检查点 Lv.7 推荐已更新（待选定）"));
  rig.set([](auto& s) { s.cards.clear(); });
  rig.step();
  ASSERT_TRUE(rig.scene.said("✅ 检查点 Lv.7 选牌完成（欠账已清）"));
  EXPECT_TRUE(rig.st().owed.empty());
  EXPECT_FALSE(rig.st().pending_reason.has_value());
  const int analyses = rig.scene.analyses;
  // Still dead, then alive, then a death with no cards: nothing is owed, nothing is analysed.
  for (int i = 0; i < 4; ++i) rig.step();
  rig.set([](auto& s) { s.dead = false; });
  rig.step();
  rig.set([](auto& s) { s.dead = true; });
  for (int i = 0; i < 10; ++i) rig.step();
  EXPECT_EQ(rig.scene.analyses, analyses);
  EXPECT_FALSE(rig.scene.said("💎 兑现检查点 Lv.1（死亡/泉水），开始识别…"));
}

TEST(HexWatcher, ADeathWithoutCardsAnalysesOnceThenOnlyLooks) {
  Rig rig;
  rig.set([](auto& s) { s.level = 9; });
  rig.step();
  rig.set([](auto& s) {
    s.dead = true;
    s.outcome = WatcherScene::Outcome::NoText;
  });
  for (int i = 0; i < 34; ++i) rig.step();  // 20 s dead, no cards
  EXPECT_EQ(rig.scene.analyses, 1);
  EXPECT_EQ(rig.scene.count_said("💎 兑现检查点 Lv.7（死亡/泉水），开始识别…"), 1);
  EXPECT_TRUE(rig.st().owed.count(7));
  // The cards come up while still dead: analysed at once.
  rig.set([](auto& s) {
    s.cards = CARDS;
    s.outcome = WatcherScene::Outcome::Valid;
  });
  for (int i = 0; i < 4; ++i) rig.step();
  EXPECT_GE(rig.scene.analyses, 2);
  EXPECT_TRUE(rig.scene.said("✅ 检查点 Lv.7 推荐已更新（待选定）"));
}

TEST(HexWatcher, DeadWithTheCardsUpSaysOnceAndKeepsRefreshing) {
  Rig rig;
  rig.set([](auto& s) { s.level = 9; });
  rig.step();
  rig.set([](auto& s) {
    s.dead = true;
    s.cards = CARDS;
  });
  for (int i = 0; i < 17; ++i) rig.step();  // 10 s
  EXPECT_GE(rig.scene.analyses, 4);
  EXPECT_EQ(rig.scene.count_said("🔎 自动识别海克斯 (检查点 Lv.7 / 探险家)…"), 1);
  EXPECT_EQ(rig.scene.count_said("✅ 检查点 Lv.7 推荐已更新（待选定）"), 1);
  EXPECT_EQ(rig.scene.count_said("💎 兑现检查点 Lv.7（死亡/泉水），开始识别…"), 1);
}

TEST(HexWatcher, AClockSetBackKeepsTheCyclesGoing) {
  Rig rig;
  rig.step();
  rig.scene.time.advance(-3600);
  for (int i = 0; i < 3; ++i) rig.step();
  EXPECT_EQ(rig.scene.gates, 4);
}

AnalysisResult valid_result() {
  AnalysisResult r;
  CardEntry e;
  e.key = "hex_1";
  e.valid = true;
  e.text = "大法师";
  r.cards.push_back(e);
  return r;
}

TEST(HexWatcher, ManualRefreshWorksWhileDisabledAndOutsideTheMatchSaysSo) {
  Rig rig(/*enabled=*/false);
  rig.set([](auto& s) { s.cards = CARDS; });
  rig.w->notify_manual_refresh(valid_result(), true);
  EXPECT_TRUE(rig.scene.said("✅ 刷新后已更新推荐"));
  EXPECT_EQ(rig.scene.reminders, 1);
  EXPECT_EQ(rig.st().pending_reason, "ui_keep");
  EXPECT_TRUE(rig.st().pick_cycle_active);
  rig.step();
  rig.step();
  EXPECT_EQ(rig.scene.analyses, 0);  // nothing runs while disabled
  EXPECT_EQ(rig.scene.gates, 1);     // only the notice asked
  rig.w->set_enabled(true);
  rig.step();
  EXPECT_EQ(rig.scene.analyses, 1);

  Rig outside;
  outside.set([](auto& s) { s.gate = false; });
  outside.w->notify_manual_refresh(valid_result(), true);
  EXPECT_TRUE(outside.scene.said("⚠ 尚未进入对局 — 进入对局且右上角读秒出现后再识别海克斯"));
  EXPECT_FALSE(outside.st().pick_cycle_active);
}

TEST(HexWatcher, ManualNoticesFromAnotherThreadKeepTheStateConsistent) {
  Rig rig;
  std::atomic<bool> done{false};
  std::thread manual([&] {
    AnalysisResult empty;
    for (int i = 0; !done; ++i) {
      switch (i % 4) {
        case 0: rig.w->notify_manual_refresh(valid_result(), true); break;
        case 1: rig.w->notify_manual_refresh(empty, false); break;
        case 2: rig.w->mark_ui_gone_if_needed(empty); break;
        default: rig.w->clear_offer_tracking(); break;
      }
    }
  });
  const std::vector<int> levels{1, 3, 7, 7, 9, 11, 11, 12, 15, 16};
  for (int i = 0; i < 200; ++i) {
    rig.set([&](auto& s) {
      s.level = levels[(i / 20) % levels.size()];
      s.dead = i % 7 < 2;
      s.cards = i % 5 < 3 ? (i % 10 < 5 ? CARDS : REROLLED) : std::vector<std::string>{};
    });
    rig.step();
    const auto st = rig.st();
    for (int cp : st.fired) ASSERT_FALSE(st.owed.count(cp)) << "checkpoint both done and owed at cycle " << i;
    if (st.pending_cp) { ASSERT_FALSE(st.fired.count(*st.pending_cp)) << "done checkpoint still pending at cycle " << i; }
  }
  done = true;
  manual.join();
  EXPECT_GT(rig.scene.analyses, 0);
}

}  // namespace

namespace {

// A game in fullscreen: every capture comes back black. Told once a match, within seconds of the
// first black read whatever the watcher is doing meanwhile (looking every cycle, waiting 2 s
// between probes with a debt, dead at the fountain), and nothing is read from the black picture.
TEST(HexWatcher, ABlackPictureIsToldOnceAMatch) {
  struct Case {
    const char* name;
    std::function<void(WatcherScene&)> scene;
    bool told;
  };
  const Case cases[] = {
      {"black, nothing awaited", [](auto& s) { s.black = true; }, true},
      {"black with a debt (probe every 2 s)", [](auto& s) { s.black = true, s.level = 7; }, true},
      {"black while dead with the cards up", [](auto& s) { s.black = true, s.dead = true, s.level = 7, s.cards = CARDS; },
       true},
      {"an ordinary picture", [](auto& s) { s.level = 3; }, false},
      {"an offer on screen", [](auto& s) { s.level = 7, s.dead = true, s.cards = CARDS; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set([](auto& s) { s.level = 6; });
    rig.step();  // in the match, an ordinary picture
    rig.set(c.scene);
    double first_black = -1, told_at = -1;
    for (double t = 0; t < 20; t += CYCLE) {
      rig.step();
      if (first_black < 0 && rig.scene.locked([&] { return rig.scene.black; })) first_black = t;
      if (told_at < 0 && rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE) > 0) told_at = t;
    }
    EXPECT_EQ(rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE), c.told ? 1 : 0);
    if (c.told) {
      EXPECT_LE(told_at - first_black, 10.0);
      EXPECT_TRUE(rig.scene.results.empty());  // no offer read from a black picture
    }
  }
}

TEST(HexWatcher, ABlackPictureIsToldAgainOnlyInTheNextMatch) {
  Rig rig;
  rig.set([](auto& s) { s.black = true; });
  for (int i = 0; i < 8; ++i) rig.step();
  EXPECT_EQ(rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE), 1);
  rig.w->pause_match();  // a reconnect: the same match
  for (int i = 0; i < 8; ++i) rig.step();
  EXPECT_EQ(rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE), 1);
  rig.w->reset_match();
  for (int i = 0; i < 8; ++i) rig.step();
  EXPECT_EQ(rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE), 2);
}

TEST(HexWatcher, BlackReadsMustFollowEachOther) {
  Rig rig;
  // Black, black, an ordinary picture, black, black: never three in a row.
  for (int round = 0; round < 4; ++round) {
    rig.set([](auto& s) { s.black = true; });
    rig.step();
    rig.step();
    rig.set([](auto& s) { s.black = false; });
    rig.step();
  }
  EXPECT_EQ(rig.scene.count_said(AutoHexWatcher::BLACK_CAPTURE_NOTICE), 0);
}

}  // namespace
