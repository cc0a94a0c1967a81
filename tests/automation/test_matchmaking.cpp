#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "automation/matchmaking.hpp"
#include "client/connector_fixture.hpp"
#include "support/fake_clock.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

constexpr const char* READY_CHECK = "/lol-matchmaking/v1/ready-check";
constexpr const char* ACCEPT = "/lol-matchmaking/v1/ready-check/accept";
constexpr const char* PHASE = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* LOBBY = "/lol-lobby/v2/lobby";
constexpr const char* PARTY_READY = "/lol-lobby/v1/parties/ready";
constexpr const char* SEARCH_STATE = "/lol-lobby/v2/lobby/matchmaking/search-state";
constexpr const char* SEARCH = "/lol-lobby/v2/lobby/matchmaking/search";
constexpr const char* CS_READY = "/lol-champ-select/v1/session/my-selection/ready";

struct Tick {
  std::optional<int> seconds;
  std::string label;
  double at;
};

// The service on the stand-in client with a fake clock; everything it logs and ticks is kept.
struct MatchRig : test::ConnectorRig {
  test::FakeClock time;
  // The service calls back from its own thread and, on stop(), from the caller's.
  mutable std::mutex m;
  std::vector<std::string> events;
  std::vector<Tick> ticks;
  std::function<void(const Tick&)> on_tick;
  std::unique_ptr<MatchmakingService> service;

  explicit MatchRig(int delay, ojson extra = ojson::object()) {
    ojson flags = {{"auto_accept", true}, {"auto_ready", true}, {"auto_accept_delay", delay}};
    for (auto& [k, v] : extra.items()) flags[k] = v;
    service = std::make_unique<MatchmakingService>(
        connector.get(), flags,
        [this](const std::string& line) {
          std::lock_guard lock(m);
          events.push_back(line);
        },
        [this](std::optional<int> s, const std::string& label) {
          Tick t{s, label, time.now()};
          {
            std::lock_guard lock(m);
            ticks.push_back(t);
          }
          if (on_tick) on_tick(t);
        },
        time.clock());
    lcu.set("GET", PHASE, Reply::json("ReadyCheck"));
  }
  void ready_check(const char* state, const char* response) {
    lcu.set("GET", READY_CHECK, Reply::json({{"state", state}, {"playerResponse", response}}));
  }
  bool logged(const std::string& line) const {
    std::lock_guard lock(m);
    return std::find(events.begin(), events.end(), line) != events.end();
  }
};

TEST(Matchmaking, DelayZeroAcceptsInTheSameCycleWithoutTicks) {
  MatchRig rig(0);
  rig.ready_check("InProgress", "None");
  rig.lcu.set("POST", ACCEPT, Reply::empty(204));
  rig.service->_tick();
  EXPECT_EQ(rig.lcu.count("POST", ACCEPT), 1u);
  EXPECT_TRUE(rig.ticks.empty());
  EXPECT_TRUE(rig.logged("✅ 已自动接受对局确认 (ready-check)"));
  // The spacing holds the next attempt back, and once accepted it is never accepted again.
  rig.ready_check("InProgress", "Accepted");
  rig.time.advance(2.0);
  rig.service->_tick();
  EXPECT_EQ(rig.lcu.count("POST", ACCEPT), 1u);
}

TEST(Matchmaking, CountdownShowsEverySecondThenClears) {
  MatchRig rig(3);
  rig.ready_check("EveryoneReady", "");
  rig.lcu.set("POST", ACCEPT, Reply::empty(200));
  rig.service->_tick();
  ASSERT_EQ(rig.ticks.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.ticks[i].seconds, 3 - i);
  EXPECT_EQ(rig.ticks[0].label, "自动接受");
  EXPECT_FALSE(rig.ticks[3].seconds.has_value());
  EXPECT_NEAR(rig.ticks[3].at - rig.ticks[0].at, 3.0, 1e-3);
  EXPECT_TRUE(rig.logged("⏳ 自动接受 将在 3 秒后执行…"));
  EXPECT_EQ(rig.lcu.count("POST", ACCEPT), 1u);
}

TEST(Matchmaking, DeclinedReadyCheckCancelsTheCountdownAndPostsNothing) {
  MatchRig rig(5);
  rig.ready_check("InProgress", "None");
  // Another player declines while "4" is shown; the test at the next whole second sees it.
  rig.on_tick = [&](const Tick& t) {
    if (t.seconds == 4) rig.ready_check("Invalid", "None");
  };
  rig.service->_tick();
  EXPECT_TRUE(rig.logged("⏹ 自动接受 条件已失效，取消倒计时"));
  EXPECT_EQ(rig.lcu.count("POST", ACCEPT), 0u);
  EXPECT_FALSE(rig.ticks.back().seconds.has_value());
}

TEST(Matchmaking, SwitchingTheFlagOffCancelsWithinOneStep) {
  MatchRig rig(10);
  rig.ready_check("InProgress", "None");
  double switched_at = 0;
  rig.on_tick = [&](const Tick& t) {
    if (t.seconds == 7) {
      rig.time.advance(0.31);  // part-way into the second
      switched_at = rig.time.now();
      rig.service->set_flag("auto_accept", false);
    }
  };
  rig.service->_tick();
  ASSERT_GT(switched_at, 0);
  const Tick& cleared = rig.ticks.back();
  EXPECT_FALSE(cleared.seconds.has_value());
  EXPECT_LE(cleared.at - switched_at, MatchmakingService::COUNTDOWN_STEP + 1e-3);
  EXPECT_TRUE(rig.logged("⏹ 已取消 自动接受 倒计时"));
  EXPECT_EQ(rig.lcu.count("POST", ACCEPT), 0u);
}

TEST(Matchmaking, LobbyReadyFallsBackToTheObjectBodyAndLogsOnce) {
  MatchRig rig(0, {{"auto_accept", false}});
  rig.lcu.set("GET", PHASE, Reply::json("Lobby"));
  rig.lcu.set("GET", LOBBY, Reply::json({{"localMember", {{"ready", false}}}, {"canStartActivity", false}}));
  rig.lcu.set_default(Reply::empty(404));
  // PUT true is refused, PUT {"ready": true} accepted: the stand-in answers by body.
  rig.lcu.set("PUT", PARTY_READY, Reply::empty(400));
  rig.lcu.set_body_reply("PUT", PARTY_READY, R"({"ready":true})", Reply::empty(204));
  rig.service->_tick();
  std::vector<std::string> bodies;
  for (const auto& r : rig.lcu.requests())
    if (r.method == "PUT" && r.path == PARTY_READY) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"true", R"({"ready":true})"}));
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "✅ 已自动准备 (party ready)"), 1);
  // canStartActivity false: never searched.
  EXPECT_EQ(rig.lcu.count("POST", SEARCH), 0u);
}

TEST(Matchmaking, SearchStartsOnlyFromAnIdleLobby) {
  struct Case {
    const char* name;
    ojson search_state;
    ojson lobby;
    bool searches;
  };
  const Case cases[] = {
      {"idle lobby", {{"searchState", "Invalid"}}, {{"localMember", {{"ready", true}}}}, true},
      {"already searching", {{"searchState", "Searching"}}, {{"localMember", {{"ready", true}}}}, false},
      {"phase field", {{"phase", "Found"}}, {{"localMember", {{"ready", true}}}}, false},
      {"cannot start", {{"searchState", "Invalid"}}, {{"localMember", {{"ready", true}}}, {"canStartActivity", false}},
       false},
  };
  for (const auto& c : cases) {
    MatchRig rig(0, {{"auto_accept", false}});
    rig.lcu.set("GET", PHASE, Reply::json("Lobby"));
    rig.lcu.set("GET", SEARCH_STATE, Reply::json(c.search_state));
    rig.lcu.set("GET", LOBBY, Reply::json(c.lobby));
    rig.lcu.set("POST", SEARCH, Reply::empty(204));
    rig.service->_tick();
    EXPECT_EQ(rig.lcu.count("POST", SEARCH), c.searches ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.lcu.count("PUT", PARTY_READY), 0u) << c.name;  // already ready
  }
}

TEST(Matchmaking, ChampSelectReadyIsTriedEveryFourSeconds) {
  MatchRig rig(0, {{"auto_accept", false}});
  rig.lcu.set("GET", PHASE, Reply::json("ChampSelect"));
  rig.lcu.set("POST", CS_READY, Reply::empty(204));
  for (int i = 0; i < 7; ++i) {  // 7 cycles 0.8 s apart (4.8 s): attempts at 0 and about 4 s
    rig.service->_tick();
    rig.time.advance(0.8);
  }
  EXPECT_EQ(rig.lcu.count("POST", CS_READY), 2u);
  EXPECT_TRUE(rig.logged("✅ 选人阶段已声明准备 (champ-select ready)"));
}

TEST(Matchmaking, DelayIsNormalised) {
  MatchRig rig(5);
  const std::pair<ojson, int> cases[] = {{4, 3}, {"x", 5}, {8, 10}, {0, 0}, {ojson(), 5}, {"10", 10}};
  for (const auto& [value, expected] : cases) {
    rig.service->set_flag("auto_accept_delay", value);
    EXPECT_EQ(rig.service->get_delay(), expected) << value.dump();
  }
}

TEST(Matchmaking, ThreadStartsAndStopsPromptly) {
  MatchRig rig(0, {{"auto_accept", false}, {"auto_ready", false}});
  rig.service->start();
  // The fake clock makes the poll sleep instant, so let the loop run a moment for real.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rig.service->stop();
  rig.service->join();
  EXPECT_TRUE(rig.logged("匹配助手已启动 (自动接受/准备)"));
  EXPECT_TRUE(rig.logged("匹配助手已停止"));
  EXPECT_FALSE(rig.ticks.back().seconds.has_value());
}

}  // namespace
