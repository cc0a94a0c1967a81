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
    ojson rc = fakes::client_fixture("lcu/ready-check.json");
    rc["state"] = state;
    rc["playerResponse"] = response;
    lcu.set("GET", READY_CHECK, Reply::json(rc));
  }
  // The lobby of the shared payloads, as leader or member, with changes.
  void lobby(bool leader, const std::function<void(ojson&)>& change = nullptr) {
    ojson l = fakes::client_fixture(leader ? "lcu/lobby-leader.json" : "lcu/lobby-member.json");
    if (change) change(l);
    lcu.set("GET", LOBBY, Reply::json(l));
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
  rig.ready_check("InProgress", "None");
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

TEST(Matchmaking, ReadyCheckAcceptedOnlyWhileUnanswered) {
  const std::pair<const char*, std::size_t> cases[] = {{"None", 1}, {"Declined", 0}, {"Accepted", 0}};
  for (const auto& [response, accepts] : cases) {
    MatchRig rig(0);
    rig.ready_check("InProgress", response);
    rig.lcu.set("POST", ACCEPT, Reply::empty(204));
    rig.service->_tick();
    EXPECT_EQ(rig.lcu.count("POST", ACCEPT), accepts) << response;
  }
}

TEST(Matchmaking, LobbyReadySendsTheNumberOnceAndLogsOnce) {
  for (const int status : {204, 400}) {
    MatchRig rig(0, {{"auto_accept", false}});
    rig.lcu.set("GET", PHASE, Reply::json("Lobby"));
    rig.lobby(false);  // a member not yet ready
    rig.lcu.set("PUT", PARTY_READY, Reply::empty(status));
    rig.service->_tick();
    std::vector<std::string> bodies;
    for (const auto& r : rig.lcu.requests())
      if (r.method == "PUT" && r.path == PARTY_READY) bodies.push_back(r.body);
    // One request with the body the client takes, whatever the answer: no second guess.
    EXPECT_EQ(bodies, (std::vector<std::string>{"1"})) << status;
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "✅ 已自动准备 (party ready)"), status == 204 ? 1 : 0);
    // A member may not start the search.
    EXPECT_EQ(rig.lcu.count("POST", SEARCH), 0u) << status;
  }
}

TEST(Matchmaking, SearchStartsOnlyWhenTheLobbyLetsThisPlayerStart) {
  using Change = std::function<void(ojson&)>;
  struct Case {
    const char* name;
    bool leader;
    Change change;
    const char* search_state;
    bool searches;
  };
  const Case cases[] = {
      {"leader, idle lobby", true, nullptr, "Invalid", true},
      {"leader, already searching", true, nullptr, "Searching", false},
      {"leader, match found", true, nullptr, "Found", false},
      {"leader, lobby cannot start", true, [](ojson& l) { l["canStartActivity"] = false; }, "Invalid", false},
      {"member of a lobby that can start", false, [](ojson& l) { l["localMember"]["ready"] = true; }, "Invalid", false},
      {"no allowedStartActivity: the leader", true, [](ojson& l) { l["localMember"].erase("allowedStartActivity"); },
       "Invalid", true},
      {"no allowedStartActivity: a member", false,
       [](ojson& l) {
         l["localMember"].erase("allowedStartActivity");
         l["localMember"]["ready"] = true;
       },
       "Invalid", false},
  };
  for (const auto& c : cases) {
    MatchRig rig(0, {{"auto_accept", false}});
    rig.lcu.set("GET", PHASE, Reply::json("Lobby"));
    ojson state = fakes::client_fixture("lcu/search-state.json");
    state["searchState"] = c.search_state;
    rig.lcu.set("GET", SEARCH_STATE, Reply::json(state));
    rig.lobby(c.leader, c.change);
    rig.lcu.set("POST", SEARCH, Reply::empty(204));
    rig.service->_tick();
    EXPECT_EQ(rig.lcu.count("POST", SEARCH), c.searches ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.lcu.count("PUT", PARTY_READY), 0u) << c.name;  // already ready
  }
}

TEST(Matchmaking, ChampionSelectHasNoReadyAction) {
  MatchRig rig(3, {{"auto_accept", false}});
  rig.lcu.set("GET", PHASE, Reply::json("ChampSelect"));
  rig.lcu.set("GET", "/lol-champ-select/v1/session", Reply::json(fakes::client_fixture("lcu/champ-select-session.json")));
  for (int i = 0; i < 10; ++i) {  // 8 s of cycles with 自动准备 on
    rig.service->_tick();
    rig.time.advance(0.8);
  }
  for (const auto& r : rig.lcu.requests()) EXPECT_EQ(r.method, "GET") << r.path;
  EXPECT_TRUE(rig.ticks.empty());
  EXPECT_TRUE(rig.events.empty());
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
