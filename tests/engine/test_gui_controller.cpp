#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine_rig.hpp"

using namespace vantrel;
using test::count_of;
using test::EngineRig;
using test::index_of;

namespace {

constexpr int EZREAL = 81;  // 探险家 in the stand-in's champion summary

// Times (engine clock) at which `count` went up, sampled after every engine sleep.
struct Sampler {
  std::function<std::size_t()> count;
  std::optional<std::size_t> last;  // the first sample only sets the baseline
  std::vector<double> times;
  void sample(double at) {
    const std::size_t n = count();
    if (last && n > *last) times.push_back(at);
    last = n;
  }
};

// ---------------------------------------------------------------- the client is closed

TEST(EngineDetection, ClientClosedGivesFortyAttemptsThenIdleAndSlowPolling) {
  EngineRig rig;
  std::filesystem::remove(rig.client.install / "lockfile");
  rig.no_match();
  rig.make();
  // Every quiet detection asks the Live Client once (the match may run without the client).
  Sampler polls{[&] { return rig.client.live.count("GET", "/liveclientdata/activeplayer"); }, {}, {}};
  rig.on_sleep = [&] { polls.sample(rig.time.now()); };
  rig.run_for(80);

  // Verbose attempts are 0, 5, ... 35.
  EXPECT_EQ(rig.printed("尝试连接 LCU..."), 8u);
  EXPECT_EQ(rig.printed("⚠ LCU 未连接 (客户端可能未启动或需要管理员权限)"), 8u);
  EXPECT_EQ(rig.printed("   未获取到游戏阶段信息"), 8u);

  const auto waiting = rig.events_named("status");
  std::vector<int> attempts;
  for (const auto& e : waiting)
    if (e.item.status == "waiting") attempts.push_back(e.item.attempt.value_or(-1));
  ASSERT_EQ(attempts.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(attempts[i], i);

  const auto statuses = rig.statuses();
  const std::size_t idle = index_of(statuses, "idle");
  ASSERT_LT(idle, statuses.size());
  EXPECT_EQ(index_of(statuses, "listening"), idle + 1);
  EXPECT_EQ(rig.printed("暂未检测到英雄，可在上方手动输入英雄名"), 1u);
  EXPECT_EQ(rig.printed("提示: 如果客户端已打开，请尝试以管理员身份运行本程序"), 1u);
  EXPECT_EQ(count_of(rig.command_list(), "STATUS:暂无英雄\n点击识别英雄或手动输入"), 1u);

  // Listening: one champion poll every 4.0 s (the 30 s of fast polling ended during detection).
  const double listening_at = [&] {
    for (const auto& e : rig.events_named("status"))
      if (e.item.status == "listening") return e.at;
    return 0.0;
  }();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < polls.times.size(); ++i)
    if (polls.times[i - 1] > listening_at + 0.01) gaps.push_back(polls.times[i] - polls.times[i - 1]);
  ASSERT_GE(gaps.size(), 5u);
  for (double g : gaps) {
    EXPECT_GE(g, 4.0 - 1e-6);
    EXPECT_LE(g, 4.0 + GUIController::LISTEN_SLEEP + 1e-6);
  }
}

// ---------------------------------------------------------------- phases

TEST(EngineListening, EndOfGameAfterInProgressEndsTheMatchModeAndClearsTheChampion) {
  EngineRig rig;
  rig.phase("InProgress");
  rig.gameflow_champion(EZREAL);
  rig.live(3, false);
  rig.make();
  rig.on_sleep = [&] {
    if (rig.time.now() - rig.start >= 2.0) rig.phase("EndOfGame");
  };
  rig.run_for(4);

  EXPECT_EQ(rig.printed("✅ 自动识别到英雄: [探险家] (来源: GameFlow)"), 1u);
  const auto logs = rig.gui_logs();
  const std::size_t entered = index_of(logs, "🎮 已进入对局 — 可识别海克斯（右上角读秒出现后）");
  const std::size_t ended = index_of(logs, "⏹ 对局结束，已停止海克斯识别并清空推荐");
  const std::size_t cleared = index_of(logs, "局间清理 — 已清除上场英雄 [探险家]，等待本局识别");
  ASSERT_LT(entered, logs.size());
  ASSERT_LT(ended, logs.size());
  ASSERT_LT(cleared, logs.size());
  EXPECT_LT(entered, ended);
  EXPECT_LT(ended, cleared);
  EXPECT_EQ(count_of(logs, "⏹ 对局结束，已停止海克斯识别并清空推荐"), 1u);

  const auto cmds = rig.command_list();
  EXPECT_EQ(count_of(cmds, "FAB_SHOW"), 1u);
  EXPECT_EQ(count_of(cmds, "FAB_HIDE"), 1u);
  EXPECT_LT(index_of(cmds, "FAB_SHOW"), index_of(cmds, "FAB_HIDE"));
  EXPECT_EQ(cmds.back(), "STATUS:等待识别本局英雄\n自动接受后将重新识别");
  ASSERT_EQ(rig.events_named("hero_cleared").size(), 1u);
  EXPECT_EQ(rig.events_named("hero_cleared")[0].item.label, "等待识别本局英雄");
  // The session still names the champion after the match: "GameFlow" is the last match's word.
  EXPECT_EQ(rig.engine->current_hero(), std::nullopt);
  EXPECT_EQ(rig.events_named("hero_found").size(), 1u);
}

TEST(EngineListening, ChampSelectWithoutChampionStillClearsAndPollsFastUntilLocked) {
  EngineRig rig;
  rig.phase("Lobby");
  rig.no_champ_select();
  rig.no_match();
  rig.make();
  ASSERT_TRUE(rig.client.c().connect());
  Sampler polls{[&] { return rig.client.lcu.count("GET", "/lol-champ-select/v1/session"); }, {}, {}};
  rig.on_sleep = [&] {
    const double t = rig.time.now() - rig.start;
    if (t >= 0.2) rig.phase("ChampSelect");
    if (t >= 0.2) polls.sample(rig.time.now());
    // Locked late enough for four fast polls after the phase change is read (a shared reading of
    // the phase may be up to PHASE_SHARE old).
    if (t >= 2.8 + PHASE_SHARE) rig.pick(EZREAL, true);
  };
  rig.listen_for(6.2 + PHASE_SHARE);

  // Forced: the window is cleared though no champion was current, and nothing is said about one.
  ASSERT_EQ(rig.events_named("hero_cleared").size(), 1u);
  const auto cmds = rig.command_list();
  EXPECT_EQ(count_of(cmds, "STATUS:等待识别本局英雄\n自动接受后将重新识别"), 1u);
  for (const auto& line : rig.gui_logs()) EXPECT_EQ(line.find("已清除上场英雄"), std::string::npos) << line;

  // Two requests per poll before the lock (detection and pick state), every 0.55 s; 1.0 s after it.
  std::vector<double> before, after;
  const double lock_at = rig.events_named("hero_found").at(0).at;
  for (std::size_t i = 1; i < polls.times.size(); ++i)
    (polls.times[i] <= lock_at ? before : after).push_back(polls.times[i] - polls.times[i - 1]);
  ASSERT_GE(before.size(), 4u);
  ASSERT_GE(after.size(), 3u);
  for (double g : before) EXPECT_NEAR(g, 0.55 + GUIController::LISTEN_SLEEP / 2, GUIController::LISTEN_SLEEP / 2 + 1e-6);
  for (std::size_t i = 1; i < after.size(); ++i)
    EXPECT_NEAR(after[i], 1.0 + GUIController::LISTEN_SLEEP / 2, GUIController::LISTEN_SLEEP / 2 + 1e-6);
  EXPECT_EQ(rig.events_named("hero_found").at(0).item.source, "ChampSelect");
}

TEST(EngineListening, BetweenMatchesAChampionFromTheLastMatchIsIgnored) {
  // In the lobby the client went away, while the last match's Live Client still answers: its
  // champion ("Live API") belongs to the match that ended.
  EngineRig rig;
  rig.phase("Lobby");
  rig.no_champ_select();
  rig.live(18, false);
  rig.make();
  ASSERT_TRUE(rig.client.c().connect());
  bool stopped = false;
  rig.on_sleep = [&] {
    if (!stopped && rig.time.now() - rig.start >= 1.0) {
      rig.client.lcu.stop();
      rig.client.c().get_json("/x");  // another user of the connector notices first (the matchmaking thread)
      stopped = true;
    }
  };
  rig.listen_for(9);

  EXPECT_GE(rig.client.live.count("GET", "/liveclientdata/activeplayer"), 2u);
  EXPECT_TRUE(rig.events_named("hero_found").empty());
  EXPECT_EQ(rig.engine->current_hero(), std::nullopt);
}

TEST(EngineListening, ALockAppliesTheRunePageOncePerLock) {
  EngineRig rig;
  rig.phase("ChampSelect");
  rig.no_match();
  Settings s = EngineRig::quiet_settings();
  s.auto_apply_runes = true;
  rig.make(s);
  ASSERT_TRUE(rig.client.c().connect());
  // Pages written: the first one created, later ones written over the program's own page.
  auto applied = [&] {
    std::size_t n = 0;
    for (const auto& r : rig.client.lcu.requests())
      n += (r.method == "POST" && r.path == "/lol-perks/v1/pages") ||
           (r.method == "PUT" && r.path.rfind("/lol-perks/v1/pages/", 0) == 0);
    return n;
  };

  // step: what the slot shows from this time on, and the pages written by then.
  struct Step {
    double at;
    std::optional<bool> locked;  // absent: nobody picked
    std::size_t pages_after;
  };
  // The champion arrives already locked: one page; it stays locked: no more; hover and lock again:
  // one more (the hover keeps the same champion, so it writes nothing by itself).
  const std::vector<Step> steps{{0, std::nullopt, 0}, {0.5, true, 1}, {2, false, 1}, {3, true, 2}, {4.5, true, 2}};
  std::size_t next = 0;
  std::vector<std::size_t> seen;
  rig.on_sleep = [&] {
    const double t = rig.time.now() - rig.start;
    while (next < steps.size() && t >= steps[next].at) {
      if (next > 0) seen.push_back(applied());
      if (steps[next].locked) rig.pick(EZREAL, *steps[next].locked);
      else rig.no_champ_select();
      ++next;
    }
  };
  rig.listen_for(5.5);
  seen.push_back(applied());

  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(seen[i], steps[i].pages_after) << "after step at " << steps[i].at << " s";
  // The page applied is the champion's own, and its line stands on the overlay.
  EXPECT_GE(count_of(rig.command_list(), "RUNE_STRIP:符文: 精密·致命节奏 / 巫术"), 1u);
  EXPECT_EQ(count_of(rig.gui_logs(), "已创建并套用符文页: Vantrel-探险家"), 1u);
  EXPECT_EQ(count_of(rig.gui_logs(), "已更新并套用符文页: Vantrel-探险家"), 1u);
  EXPECT_EQ(rig.client.lcu.count("POST", "/lol-perks/v1/pages"), 1u);
  EXPECT_EQ(rig.perks.pages().size(), fakes::client_fixture("lcu/perks-pages.json").size() + 1);
}

TEST(EngineListening, AFailedPhaseReadThenInProgressKeepsTheWatchersMatch) {
  // The watcher owes checkpoint 1 once per match; a reset would make it owe it again. The failed
  // read lasts one pass, between two in-match gate checks, so only the phase tracking sees it.
  for (const bool fail_once : {false, true}) {
    SCOPED_TRACE(fail_once ? "one failed read" : "steady phase");
    EngineRig rig;
    rig.phase("InProgress");
    rig.live(1, false);
    rig.make();
    ASSERT_TRUE(rig.client.c().connect());
    rig.engine->set_hero("探险家");
    rig.on_sleep = [&] {
      if (fail_once && rig.sleeps == 1) rig.phase_fails();
      if (rig.sleeps == 2) rig.phase("InProgress");
    };
    rig.listen_for(3);

    const auto logs = rig.gui_logs();
    EXPECT_EQ(count_of(logs, "⚡ 到达海克斯检查点 Lv.1，选牌窗口未开 — 已记欠账，待死亡/泉水或 UI 出现后兑现…"), 1u);
    // The in-match mode itself never closed.
    EXPECT_EQ(count_of(rig.command_list(), "FAB_HIDE"), 0u);
  }
}

// ---------------------------------------------------------------- the user's actions

TEST(EngineActions, ManualAnalysisRunsOnlyInAMatchWithAChampion) {
  struct Case {
    const char* name;
    bool in_match;
    bool hero;
    bool ran;
    const char* status_text;
    const char* gui_status;
  };
  const Case cases[] = {
      {"outside a match", false, true, false, "STATUS:⚠ 尚未进入对局\n进入对局且右上角读秒出现后再识别海克斯", "idle"},
      {"no champion", true, false, false, "STATUS:⚠ 尚未锁定英雄\n请点击识别英雄", "no_hero_warning"},
      {"in a match", true, true, true, "STATUS:🔎 分析 [探险家]...", "analyzed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    rig.phase(c.in_match ? "InProgress" : "Lobby");
    if (c.in_match) rig.live(7, true);
    else rig.no_match();
    rig.analysis.ocr->always = {{1, {"大力士", "大力士"}}, {2, {"海克斯核心", "海克斯核心"}}, {3, {"大法师", "大法师"}}};
    rig.make();
    ASSERT_TRUE(rig.client.c().connect());
    if (c.hero) rig.engine->set_hero("探险家");

    EXPECT_EQ(rig.engine->trigger_analyze(), c.ran);
    EXPECT_EQ(count_of(rig.command_list(), c.status_text), 1u);
    EXPECT_EQ(rig.statuses().back(), c.gui_status);
    const int reads = rig.analysis.ocr->det_reads + rig.analysis.ocr->fast_reads;
    if (!c.ran) {
      EXPECT_EQ(reads, 0);
      EXPECT_EQ(rig.analysis.screen->passes, 0);
      continue;
    }
    EXPECT_GT(reads, 0);
    const auto updates = [&] {
      std::lock_guard lock(rig.m);
      std::vector<AnalysisResult> out;
      for (const auto& cmd : rig.commands)
        if (const auto* r = cmd.item.result_data()) out.push_back(*r);
      return out;
    }();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].cards.size(), 3u);
    const auto results = rig.events_named("hex_results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].item.data->find("● 【大力士】 白银 · 总榜 3 / 6  (总No.3)  ⭐推荐"), std::string::npos)
        << *results[0].item.data;
  }
}

TEST(EngineActions, ResetDuringDetectionGoesToListeningAndDuringListeningStartsDetectionAgain) {
  {
    SCOPED_TRACE("during detection");
    EngineRig rig;
    rig.phase("Lobby");
    rig.no_champ_select();
    rig.no_match();
    rig.make();
    rig.on_sleep = [&] {
      if (rig.sleeps == 3) rig.engine->request_reset();
    };
    rig.run_for(5);
    const auto statuses = rig.statuses();
    // Attempts 0, 1, 2 slept; the fourth saw the request and ended detection.
    EXPECT_EQ(count_of(statuses, "waiting"), 3u);
    const std::size_t idle = index_of(statuses, "idle");
    ASSERT_LT(idle, statuses.size());
    EXPECT_EQ(statuses[idle + 1], "listening");
    EXPECT_EQ(count_of(statuses, "connecting"), 1u);
    EXPECT_EQ(rig.printed("暂未检测到英雄，可在上方手动输入英雄名"), 1u);
  }
  {
    SCOPED_TRACE("during listening");
    EngineRig rig;
    rig.phase("ChampSelect");
    rig.pick(EZREAL, true);
    rig.no_match();
    rig.make();
    double reset_at = 0;
    rig.on_sleep = [&] {
      if (reset_at == 0 && rig.engine->current_hero() && rig.time.now() - rig.start > 1) {
        reset_at = rig.time.now();
        rig.engine->request_reset();
      }
    };
    rig.run_for(3);
    EXPECT_EQ(rig.printed("重置: 重新进入自动检测阶段"), 1u);
    const auto statuses = rig.statuses();
    // connecting → listening (champion found at once) → resetting → connecting again.
    const std::size_t resetting = index_of(statuses, "resetting");
    ASSERT_LT(resetting, statuses.size());
    EXPECT_EQ(index_of(statuses, "connecting", resetting), resetting + 1);
    EXPECT_EQ(count_of(statuses, "connecting"), 2u);
    // The new detection finds the locked champion again.
    ASSERT_FALSE(rig.events_named("hero_found").empty());
    EXPECT_GT(rig.events_named("hero_found").back().at, reset_at);
  }
}

TEST(EngineActions, AFailureEscapingAHeroChangeDuringDetectionIsPrintedAndTheEngineGoesOn) {
  // Whoever reads the GUI events fails on the champion's arrival (a broken pipe of the headless
  // engine, say): the failure leaves the hero change through the queue.
  EngineRig rig;
  rig.phase("InProgress");
  rig.gameflow_champion(EZREAL);
  rig.no_match();
  rig.make();
  rig.gui_queue.set_listener([&] {
    for (auto& e : rig.gui_queue.drain()) {
      const bool fail = e.event == "hero_found";
      {
        std::lock_guard lock(rig.m);
        rig.events.push_back({rig.time.now(), std::move(e)});
      }
      if (fail) throw std::runtime_error("输出管道已关闭");
    }
  });
  rig.run_for(3);
  EXPECT_EQ(rig.printed("[auto_detect] 输出管道已关闭"), 1u);
  const auto listening = [&] {
    for (const auto& e : rig.events_named("status"))
      if (e.item.status == "listening") return e.item.hero;
    return std::optional<std::string>();
  }();
  EXPECT_EQ(listening, "探险家");
  EXPECT_EQ(rig.engine->current_hero(), "探险家");
}

TEST(EngineActions, SettingsReachTheServicesTheyDrive) {
  EngineRig rig;
  rig.make();
  rig.engine->update_setting("auto_accept_delay", 7);  // snapped to the nearest choice
  rig.engine->update_setting("auto_hex", false);
  rig.engine->update_setting("auto_ready", "");
  rig.engine->update_setting("auto_apply_runes", 1);
  EXPECT_EQ(rig.engine->matchmaking().get_delay(), 5);
  EXPECT_EQ(rig.engine->settings().auto_accept_delay, 5);
  EXPECT_FALSE(rig.engine->watcher().enabled());
  EXPECT_FALSE(rig.engine->matchmaking().flag("auto_ready"));
  EXPECT_TRUE(rig.engine->settings().auto_apply_runes);
}

// ---------------------------------------------------------------- records

TEST(EngineRecords, CardTextForTheMainWindow) {
  auto card = [](const char* key, bool valid, bool error, const char* text, std::optional<int> overall,
                 std::optional<int> t_rank, bool highlight) {
    CardEntry e;
    e.key = key;
    e.valid = valid;
    e.error = error;
    e.text = text;
    e.overall_rank = overall;
    e.t_rank = t_rank;
    e.highlight = highlight;
    return e;
  };
  AnalysisResult r;
  // Settled out of order; the text follows hex_1, hex_2, hex_3.
  r.cards.push_back(card("hex_3", false, true, "❌ 无文字", std::nullopt, std::nullopt, false));
  r.cards.push_back(card("hex_1", true, false, " 【大力士】\n白银 · 总榜 3 / 6 ", 3, 1, true));
  r.cards.push_back(card("hex_2", true, false, "【大法师】\n棱彩 · 暂无排名", std::nullopt, 4, false));
  r.route = ojson{{"text", "路线: 法强"}};
  r.gamble = ojson{{"text", ""}};
  r.combo = StyleHint{"ap", "法术", 2, {}};
  r.combo_text = "流派: 法术";
  EXPECT_EQ(GUIController::_format_hex_results(r),
            "● 【大力士】 白银 · 总榜 3 / 6  (总No.3)  ⭐推荐\n"
            "● 【大法师】 棱彩 · 暂无排名  (总No.4)\n"
            "○ 未识别\n"
            "\n路线: 法强\n"
            "\n流派: 法术");
  EXPECT_EQ(GUIController::_format_hex_results(AnalysisResult{}), "");
  // A rank of 0 is no rank.
  AnalysisResult zero;
  zero.cards.push_back(card("hex_1", true, false, "A", 0, 2, false));
  EXPECT_EQ(GUIController::_format_hex_results(zero), "● A");
}

TEST(EngineRecords, EventsAndCommandsPrintAsOneJsonObject) {
  GuiEvent countdown = GuiEvent::named("countdown");
  countdown.label = "";
  GuiEvent runes = GuiEvent::named("rune_info");
  runes.text = "符文: 等待识别本局英雄";
  runes.cleared = true;
  GuiEvent waiting = GuiEvent::make_status("waiting", "");
  waiting.attempt = 3;
  AnalysisResult result;
  CardEntry e;
  e.key = "hex_1";
  e.valid = true;
  e.text = "【大力士】";
  result.cards.push_back(e);

  const std::vector<std::pair<ojson, std::string>> cases{
      {GuiEvent::log("⏳ 接受对局 将在 5 秒后执行…").to_json(), R"({"event":"log","text":"⏳ 接受对局 将在 5 秒后执行…"})"},
      {countdown.to_json(), R"({"event":"countdown","label":""})"},
      {runes.to_json(), R"({"event":"rune_info","text":"符文: 等待识别本局英雄","cleared":true})"},
      {waiting.to_json(), R"({"event":"status","status":"waiting","hero":"","attempt":3})"},
      {GuiEvent::named("hex_refresh_reminder").to_json(), R"({"event":"hex_refresh_reminder"})"},
      {OverlayCommand::bare("CLEAR").to_json(), R"({"cmd":"CLEAR","data":null})"},
      {OverlayCommand::text("STATUS", "当前: 探险家\n点击刷新识别").to_json(),
       R"({"cmd":"STATUS","data":"当前: 探险家\n点击刷新识别"})"},
      {OverlayCommand::update(result).to_json(),
       R"({"cmd":"UPDATE","data":{"hex_1":{"key":"hex_1","valid":true,"error":false,"text":"【大力士】"}}})"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(dump_json(json, -1), text);
}

TEST(EngineRecords, QueueKeepsEachProducersOrderAcrossThreads) {
  Fifo<std::pair<int, int>> q;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&q, p] {
      for (int i = 0; i < 2000; ++i) q.put({p, i});
    });
  std::vector<std::pair<int, int>> got;
  while (got.size() < 8000) {
    if (auto item = q.try_get()) got.push_back(*item);
  }
  for (auto& t : producers) t.join();
  std::vector<int> next(4, 0);
  for (const auto& [p, i] : got) EXPECT_EQ(i, next[p]++);
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
