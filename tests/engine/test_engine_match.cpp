// The engine through a match as a player meets it: champion select with a champion the statistics
// lack, a Live Client that misses answers, a reconnect, a restarted client, a new match.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "engine/engine_rig.hpp"
#include "fakes/client_fixtures.hpp"

using namespace vantrel;
using test::count_of;
using test::EngineRig;
using test::index_of;

namespace {

constexpr int EZREAL = 81;
constexpr int KAISA = 145;
constexpr int VELKOZ = 161;

const char* OWES_LV1 = "⚡ 到达海克斯检查点 Lv.1，选牌窗口未开 — 已记欠账，待死亡/泉水或 UI 出现后兑现…";

// The match's session (the local player on 探险家) under another game id.
ojson session_of(std::int64_t game_id) {
  ojson s = fakes::client_fixture("lcu/gameflow-session.json");
  s["gameData"]["gameId"] = game_id;
  return s;
}
void session(EngineRig& rig, std::int64_t game_id) {
  rig.client.lcu.set("GET", "/lol-gameflow/v1/session", fakes::Reply::json(session_of(game_id)));
}

// Match 1001 with 探险家 alive at level 3, the engine built and connected.
void start_in_match(EngineRig& rig) {
  session(rig, 1001);
  rig.live(3, false);
  rig.make();
  ASSERT_TRUE(rig.client.c().connect());
  rig.engine->set_hero("探险家");
}

std::vector<std::string> rune_strips(const EngineRig& rig) {
  std::vector<std::string> out;
  for (const auto& c : rig.command_list())
    if (c.rfind("RUNE_STRIP:", 0) == 0) out.push_back(c.substr(std::string("RUNE_STRIP:").size()));
  return out;
}

TEST(EngineMatch, ALockedChampionStaysOneChampionFromTheStartInChampionSelect) {
  // Kai'Sa (虚空之女) has no statistics, Vel'Koz (虚空之眼), a look-alike name, has: the engine,
  // started during champion select with the lock already made, keeps Kai'Sa, writes one page.
  struct Case {
    const char* name;
    int champion;
    const char* hero;
    bool stats;
  };
  for (const Case c : {Case{"no statistics", KAISA, "虚空之女", false}, Case{"statistics", EZREAL, "探险家", true}}) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    test::write_file(rig.analysis.data.dir / "data/hero_augments.csv",
                     test::read_file(rig.analysis.data.dir / "data/hero_augments.csv") + "虚空之眼,Velkoz,白银,3,1,大力士\r\n");
    {
      test::LogCapture quiet;
      rig.analysis.data.dm = std::make_shared<const DataManager>(rig.analysis.data.dir.path());
    }
    ASSERT_TRUE(rig.analysis.data.dm->has_stats("虚空之眼"));
    ojson summary = fakes::client_fixture("lcu/champion-summary.json");
    for (const auto& [id, name, alias] : {std::tuple{KAISA, "虚空之女", "Kaisa"}, std::tuple{VELKOZ, "虚空之眼", "Velkoz"}})
      summary.push_back({{"id", id},
                         {"name", name},
                         {"alias", alias},
                         {"squarePortraitPath", "/lol-game-data/assets/v1/champion-icons/" + std::to_string(id) + ".png"},
                         {"roles", ojson::array({"marksman"})}});
    rig.client.lcu.set("GET", "/lol-game-data/assets/v1/champion-summary.json", fakes::Reply::json(summary));
    rig.phase("ChampSelect");
    rig.client.lcu.set("GET", "/lol-champ-select/v1/session", fakes::Reply::json(fakes::champ_select_session(c.champion, true)));
    rig.no_match();
    Settings s = EngineRig::quiet_settings();
    s.auto_apply_runes = true;
    rig.make(s);
    rig.run_for(8);

    const auto found = rig.events_named("hero_found");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].item.hero, c.hero);
    EXPECT_TRUE(rig.events_named("hero_cleared").empty());
    EXPECT_EQ(rig.engine->current_hero(), c.hero);
    EXPECT_EQ(rig.client.lcu.count("POST", "/lol-perks/v1/pages"), 1u);
    const std::string shown = std::string("STATUS:当前: ") + c.hero + (c.stats ? "" : "（暂无统计）") + "\n点击刷新识别";
    EXPECT_EQ(count_of(rig.command_list(), shown), 1u);
    const std::string no_stats = std::string("⚠ 英雄 [") + c.hero + "] 暂无统计，海克斯推荐不排名";
    EXPECT_EQ(count_of(rig.gui_logs(), no_stats), c.stats ? 0u : 1u);
  }
}

TEST(EngineMatch, ALiveClientGapIsNoEndOfTheMatchUnlessItLasts) {
  struct Case {
    double gap;
    bool leaves;
  };
  for (const Case c : {Case{0.6, false}, Case{3.0, true}}) {
    SCOPED_TRACE(c.gap);
    EngineRig rig;
    rig.phase("InProgress");
    ASSERT_NO_FATAL_FAILURE(start_in_match(rig));
    double entered_at = 0;
    rig.on_sleep = [&] {
      const double t = rig.time.now() - rig.start;
      if (t >= 2.0 && t < 2.0 + c.gap) rig.no_match();
      else rig.live(3, false);
      if (entered_at == 0 && !rig.events_named("log").empty()) entered_at = rig.time.now();
    };
    rig.listen_for(8);

    const auto logs = rig.gui_logs();
    EXPECT_EQ(count_of(logs, "⏹ 已离开对局，已停止海克斯识别并清空推荐"), c.leaves ? 1u : 0u);
    EXPECT_EQ(count_of(logs, "⏹ Live Client 已断开，停止海克斯识别"), 0u);
    EXPECT_EQ(count_of(logs, "🎮 已进入对局 — 可识别海克斯（右上角读秒出现后）"), c.leaves ? 2u : 1u);
    // Checkpoint 1 is owed once in the match, however the gap went.
    EXPECT_EQ(count_of(logs, OWES_LV1), 1u);
    const auto cmds = rig.command_list();
    const std::size_t shown = index_of(cmds, "FAB_SHOW");
    ASSERT_LT(shown, cmds.size());
    EXPECT_EQ(count_of(cmds, "FAB_HIDE"), c.leaves ? 1u : 0u);
    if (!c.leaves) {
      EXPECT_EQ(index_of(cmds, "CLEAR", shown), cmds.size()) << "the overlay was cleared";
    }
    // The rune line stands at the end, also after a real gap: entering again sends it again.
    const auto strips = rune_strips(rig);
    ASSERT_FALSE(strips.empty());
    EXPECT_EQ(strips.back(), "符文: 精密·致命节奏 / 巫术");
  }
}

// A read asked by hand (the refresh button) takes the match as the engine's gate does: one missed
// Live Client answer mid-match still reads the cards; once the match has really ended it does not.
TEST(EngineMatch, AManualReadRidesOutAMissedLiveClientAnswer) {
  EngineRig rig;
  rig.phase("InProgress");
  rig.analysis.ocr->always = {{1, {"大力士", "大力士"}}, {2, {"海克斯核心", "海克斯核心"}}, {3, {"大法师", "大法师"}}};
  ASSERT_NO_FATAL_FAILURE(start_in_match(rig));
  struct Ask {
    double at;       // engine seconds after the start
    bool expected;   // the read ran
    std::optional<bool> ran;
  };
  // The Live Client misses its answers from 2.0 to 2.6 s, and is gone for good from 4.0 s.
  Ask asks[] = {{2.2, true, {}}, {7.5, false, {}}};
  rig.on_sleep = [&] {
    const double t = rig.time.now() - rig.start;
    if ((t >= 2.0 && t < 2.6) || t >= 4.0) rig.no_match();
    else rig.live(3, false);
    for (auto& a : asks)
      if (!a.ran && t >= a.at) a.ran = rig.engine->trigger_analyze();
  };
  rig.listen_for(8);
  for (const auto& a : asks) EXPECT_EQ(a.ran, std::optional<bool>(a.expected)) << "asked at " << a.at << " s";
  const auto logs = rig.gui_logs();
  EXPECT_EQ(count_of(logs, "⚠ 尚未进入对局 — 进入对局且右上角读秒出现后再识别海克斯"), 1u);
  EXPECT_LT(index_of(logs, "⏹ 已离开对局，已停止海克斯识别并清空推荐"),
            index_of(logs, "⚠ 尚未进入对局 — 进入对局且右上角读秒出现后再识别海克斯"));
}

TEST(EngineMatch, TheMatchsCheckpointsLastUntilANewMatch) {
  // At level 3 checkpoint 1 is owed once per match. Between the two halves of the match: what
  // happened, and whether the checkpoint is owed again.
  struct Case {
    const char* name;
    std::function<void(EngineRig&, fakes::FakeServer&)> between;
    std::function<void(EngineRig&)> after;
    std::size_t owed;
  };
  const std::string new_password = "n3w-Pa55word";
  const std::vector<Case> cases{
      {"steady", [](EngineRig&, fakes::FakeServer&) {}, [](EngineRig&) {}, 1},
      {"a reconnect",
       [](EngineRig& r, fakes::FakeServer&) {
         r.phase("Reconnect");
         r.no_match();
       },
       [](EngineRig& r) {
         r.phase("InProgress");
         r.live(3, false);
       },
       1},
      {"the client restarted with a new port and password",
       [&](EngineRig& r, fakes::FakeServer& restarted) {
         test::write_lockfile(r.client.install.path(), restarted.port(), new_password);
         r.client.lcu.stop();
       },
       [](EngineRig&) {}, 1},
      {"a new match (another game id)", [](EngineRig& r, fakes::FakeServer&) { r.phase_fails(); },
       [](EngineRig& r) {
         session(r, 2002);
         r.phase("InProgress");
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    fakes::FakeServer restarted{new_password};
    fakes::serve_client_basics(restarted);
    for (auto* lcu : {&rig.client.lcu, &restarted}) fakes::serve_phase(*lcu, "InProgress");
    restarted.set("GET", "/lol-gameflow/v1/session", fakes::Reply::json(session_of(1001)));
    ASSERT_NO_FATAL_FAILURE(start_in_match(rig));
    int step = 0;
    rig.on_sleep = [&] {
      const double t = rig.time.now() - rig.start;
      if (step == 0 && t >= 2.0) {
        c.between(rig, restarted);
        ++step;
      } else if (step == 1 && t >= 5.0) {
        c.after(rig);
        ++step;
      }
    };
    rig.listen_for(9);
    EXPECT_EQ(count_of(rig.gui_logs(), OWES_LV1), c.owed);
    EXPECT_TRUE(rig.engine->watcher().state().in_game);
  }
}

TEST(EngineMatch, AClockSetBackAnHourKeepsThePollsGoing) {
  EngineRig rig;
  rig.phase("InProgress");
  ASSERT_NO_FATAL_FAILURE(start_in_match(rig));
  bool moved = false;
  std::size_t live_reads_at_move = 0;
  rig.on_sleep = [&] {
    if (!moved && rig.time.now() - rig.start >= 2.0) {
      rig.time.advance(-3600);
      rig.stop_at -= 3600;
      live_reads_at_move = rig.client.live.count("GET", "/liveclientdata/activeplayer");
      moved = true;
    }
  };
  rig.listen_for(6);
  ASSERT_TRUE(moved);
  // Four more seconds of gate checks (every 0.5 s) and watcher cycles (every 0.55 s).
  EXPECT_GE(rig.client.live.count("GET", "/liveclientdata/activeplayer"), live_reads_at_move + 8);
  EXPECT_EQ(count_of(rig.gui_logs(), "⏹ 已离开对局，已停止海克斯识别并清空推荐"), 0u);
}

TEST(EngineMatch, AStopCutsTheEnginesWaitShort) {
  // The real clock: in the lobby detection waits 1.2 s between attempts. The stop comes just as
  // one such wait begins (right after its "waiting" status).
  EngineRig rig;
  rig.phase("Lobby");
  rig.no_champ_select();
  rig.no_match();
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  rig.gui_queue.set_listener([&] {
    for (auto& e : rig.gui_queue.drain())
      if (e.status == "waiting") {
        std::lock_guard lock(m);
        ++waiting;
        cv.notify_all();
      }
  });
  GUIController engine(rig.overlay_queue, rig.gui_queue, rig.analysis.data.dm, nullptr, &rig.client.c(),
                       EngineRig::quiet_settings());
  engine.start();
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= 2; }));
  }
  const auto asked = std::chrono::steady_clock::now();
  engine.stop();
  engine.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(took, 0.5);
}

TEST(EngineMatch, AStopWhileAStalledClientHoldsARequestWaitsForThatRequestOnly) {
  // Connected, then the client takes every request and answers none. One detection attempt asks
  // the phase, then champion select (or the match's session, the Live Client and champion select),
  // each up to its time-out; a stop while the first is pending ends the engine when that one gives
  // up, and nothing more is asked.
  EngineRig rig;
  rig.phase("InProgress");
  rig.no_champ_select();
  rig.no_match();
  ASSERT_TRUE(rig.client.c().connect());
  rig.client.lcu.set_silent(true);
  rig.client.live.set_silent(true);
  rig.client.lcu.clear_requests();
  GUIController engine(rig.overlay_queue, rig.gui_queue, rig.analysis.data.dm, nullptr, &rig.client.c(),
                       EngineRig::quiet_settings());
  engine.start();
  const auto phase_asked = [&] { return rig.client.lcu.count("GET", "/lol-gameflow/v1/gameflow-phase") > 0; };
  for (int i = 0; i < 1000 && !phase_asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(phase_asked());
  const auto asked = std::chrono::steady_clock::now();
  engine.stop();
  engine.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(took, 0.5 + LCU_TIMEOUT);
  EXPECT_EQ(rig.client.lcu.count("GET", "/lol-champ-select/v1/session"), 0u);
  EXPECT_EQ(rig.client.lcu.count("GET", "/lol-gameflow/v1/session"), 0u);
  EXPECT_EQ(rig.client.lcu.count("GET", "/lol-gameflow/v1/gameflow-phase"), 1u);
  EXPECT_TRUE(rig.client.live.requests().empty());
  rig.client.lcu.set_silent(false);
  rig.client.live.set_silent(false);
}

}  // namespace

namespace {

// The client reports the game set to fullscreen: the engine says so once, not on every read, and
// again only when the mode changes (the player switched, then went back).
TEST(EngineMatch, AFullscreenGameIsToldOnceAndEveryChange) {
  EngineRig rig;
  rig.phase("Lobby");
  auto mode = [&](int m) {
    ojson settings = fakes::client_fixture("lcu/game-settings.json");
    settings["General"]["WindowMode"] = m;
    rig.client.lcu.set("GET", "/lol-game-settings/v1/game-settings", fakes::Reply::json(settings));
  };
  mode(0);
  rig.make();
  ASSERT_TRUE(rig.client.c().connect());
  rig.on_sleep = [&] {
    const double t = rig.time.now() - rig.start;
    if (t >= 20 && t < 40) mode(2);
    else if (t >= 40) mode(0);
  };
  rig.listen_for(60);
  const std::string fullscreen = fullscreen_notice();
  EXPECT_NE(fullscreen.find("全屏"), std::string::npos);
  EXPECT_NE(fullscreen.find("无边框"), std::string::npos);
  EXPECT_EQ(rig.printed(fullscreen), 2u);  // at the start and after going back
  EXPECT_EQ(rig.printed("✅ 游戏窗口模式已改为无边框，悬浮窗可以显示在游戏上"), 1u);
  std::vector<std::string> modes;
  for (const auto& e : rig.events_named("window_mode")) modes.push_back(e.item.mode.value_or(""));
  EXPECT_EQ(modes, (std::vector<std::string>{"fullscreen", "borderless", "fullscreen"}));
  EXPECT_LE(rig.client.lcu.count("GET", "/lol-game-settings/v1/game-settings"), 60u / 5 + 1);  // every 5 s
}

}  // namespace
