// The connector on the client's event stream: a stand-in speaking the real protocol (TLS, Basic
// auth on the upgrade, WAMP 1.0 subscribe and event messages) beside the stand-in LCU.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/connector_fixture.hpp"
#include "client/lcu_events.hpp"
#include "fakes/client_fixtures.hpp"
#include "fakes/lcu_event_server.hpp"

using namespace vantrel;
using fakes::Reply;

namespace {

constexpr const char* PHASE = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* SESSION = "/lol-champ-select/v1/session";

template <class F>
bool eventually(F done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct StreamRig {
  fakes::FakeServer lcu{std::string(test::LCU_PASSWORD)};
  test::TempDir install;
  test::ManualClock clock;
  std::unique_ptr<LCUConnector> connector;

  explicit StreamRig(const std::string& stream_password) : events(stream_password) {
    test::write_lockfile(install.path(), lcu.port(), test::LCU_PASSWORD);
    lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 777}}));
    lcu.set("GET", PHASE, Reply::json("Lobby"));
    lcu.set("GET", "/lol-game-data/assets/v1/champion-summary.json",
            Reply::json(ojson::parse(R"([{"id": 81, "name": "探险家", "alias": "Ezreal"}])")));
    LCUOptions options;
    options.install_paths = {install.path()};
    options.scan_processes = false;
    options.clock = clock.source();
    options.event_stream_port = events.port();
    connector = std::make_unique<LCUConnector>(test::shipped_champions(), options);
  }
  ~StreamRig() { connector.reset(); }  // the stream ends before its server

  fakes::LcuEventServer events;
  LCUConnector& c() { return *connector; }
  std::size_t phase_reads() const { return lcu.count("GET", PHASE); }
};

TEST(LcuEventStream, FollowsThePhaseAndChampionSelectWithoutAsking) {
  test::LogCapture quiet;
  StreamRig rig(test::LCU_PASSWORD);
  ASSERT_TRUE(rig.c().connect());
  ASSERT_TRUE(eventually([&] { return rig.c().events_up() && rig.events.subscriptions().size() == 3; }));
  EXPECT_EQ(rig.events.subscriptions(),
            (std::vector<std::string>{"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase",
                                      "OnJsonApiEvent_lol-champ-select_v1_session",
                                      "OnJsonApiEvent_lol-matchmaking_v1_ready-check"}));

  // The first read asks; the answer is kept, and the next reads cost nothing.
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  const std::size_t asked = rig.phase_reads();
  EXPECT_EQ(asked, 1u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  EXPECT_EQ(rig.phase_reads(), asked);

  // Pushed changes arrive without a request, also for a resource never asked for.
  ASSERT_EQ(rig.events.publish(PHASE, "Update", "ChampSelect"), 1);
  EXPECT_TRUE(eventually([&] { return rig.c().get_gameflow_phase() == "ChampSelect"; }));
  // Champion select, first asked before anything was pushed: one request (nobody picks), then events.
  EXPECT_FALSE(rig.c().get_champ_select_pick_state().second);
  ASSERT_EQ(rig.lcu.count("GET", SESSION), 1u);
  rig.events.publish(SESSION, "Create", fakes::champ_select_session(fakes::LOCAL_CHAMPION_ID, true));
  EXPECT_TRUE(eventually([&] { return rig.c().get_champ_select_pick_state().second; }));
  rig.events.publish(SESSION, "Delete", nullptr);
  EXPECT_TRUE(eventually([&] { return !rig.c().get_champ_select_pick_state().second; }));
  EXPECT_EQ(rig.lcu.count("GET", SESSION), 1u);
  EXPECT_EQ(rig.phase_reads(), asked);

  // Nothing heard for a while: the client is asked again, once.
  rig.clock.advance(EVENT_STREAM_TRUST + 1);
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");  // the stand-in's own answer
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  EXPECT_EQ(rig.phase_reads(), asked + 1);

  // The client closes the stream: the next read asks the client, and a second later the stream
  // is opened anew.
  rig.events.drop_all();
  ASSERT_TRUE(eventually([&] { return !rig.c().events_up(); }));
  rig.clock.advance(1.0);
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  EXPECT_EQ(rig.phase_reads(), asked + 2);
  EXPECT_TRUE(eventually([&] { return rig.c().events_up() && rig.events.subscriptions().size() == 6; }));
}

std::size_t lines_with(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

constexpr const char* STREAM_DOWN = "   [WARN] 客户端事件流已断开，改为定时查询，稍后自动重连";

// A stream the client refuses is tried again after 1 s, then 2, 4, 8, 16 and at most 30 s, however
// often the resources are read meanwhile (also when the reads take a shared answer); the polls go
// on, and the log says it once.
TEST(LcuEventStream, ARefusedStreamIsTriedAgainWithABackoffAndToldOnce) {
  test::LogCapture log;
  StreamRig rig("not-the-password");
  ASSERT_TRUE(rig.c().connect());
  ASSERT_TRUE(eventually([&] { return rig.events.upgrades_refused() == 1; }));
  int attempts = 1;
  std::size_t polls = 0;
  auto poll = [&](int times) {
    for (int i = 0; i < times; ++i, ++polls) EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  };
  for (const double spacing : {1.0, 2.0, 4.0, 8.0, 16.0, 30.0, 30.0}) {
    SCOPED_TRACE(spacing);
    // Until the spacing has passed, reads try nothing (the clock stands still meanwhile).
    rig.clock.advance(spacing - 0.1);
    poll(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.events.upgrades_refused(), attempts);
    rig.clock.advance(0.2);
    poll(10);
    ++attempts;
    ASSERT_TRUE(eventually([&] { return rig.events.upgrades_refused() >= attempts; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.events.upgrades_refused(), attempts);
  }
  EXPECT_FALSE(rig.c().events_up());
  EXPECT_TRUE(rig.events.subscriptions().empty());
  // Without the stream the client is asked, once per shared reading: the first read after each
  // longer step of the clock asked, the ten after it and the ten 0.2 s later took its answer.
  EXPECT_EQ(polls, 140u);
  EXPECT_EQ(rig.phase_reads(), 7u);
  rig.connector.reset();  // the stream's thread has ended: its lines are all in
  EXPECT_EQ(lines_with(log.lines, "事件流"), 1u) << testing::PrintToString(log.lines);
  EXPECT_EQ(lines_with(log.lines, STREAM_DOWN), 1u);
}

// A stream whose upgrade is answered with a redirect follows it nowhere: the address it names
// (another server on this machine) hears nothing, the stream stays down, the polls go on, and the
// log says so once however often the stream is tried again.
TEST(LcuEventStream, ARedirectedUpgradeIsARefusal) {
  test::LogCapture log;
  fakes::FakeServer elsewhere;
  StreamRig rig(test::LCU_PASSWORD);
  rig.events.redirect_upgrades(302, "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/");
  ASSERT_TRUE(rig.c().connect());
  for (int attempts = 1; attempts <= 3; ++attempts) {
    ASSERT_TRUE(eventually([&] { return rig.events.upgrades_redirected() >= attempts; }));
    rig.clock.advance(EVENT_STREAM_RETRY_MAX);
    EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  }
  rig.connector.reset();
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(rig.events.upgrades_accepted(), 0);
  EXPECT_EQ(lines_with(log.lines, lcu_redirect_refused_line("事件流", 302)), 1u) << testing::PrintToString(log.lines);
}

// The frames a WebSocket peer may send besides whole messages: a ping is answered with a pong of
// the same payload, a message in fragments arrives whole, and a close frame ends the stream, which
// is told once and opened again a second later (the spacing starts over after a stream that was up).
TEST(LcuEventStream, PingsFragmentsAndCloseFrames) {
  test::LogCapture log;
  StreamRig rig(test::LCU_PASSWORD);
  ASSERT_TRUE(rig.c().connect());
  ASSERT_TRUE(eventually([&] { return rig.c().events_up() && rig.events.subscriptions().size() == 3; }));

  ASSERT_EQ(rig.events.ping("vantrel-ping-1"), 1);
  EXPECT_TRUE(eventually([&] { return rig.events.pongs() == std::vector<std::string>{"vantrel-ping-1"}; }))
      << testing::PrintToString(rig.events.pongs());

  // A champion select session in five frames.
  EXPECT_EQ(rig.c().get_champ_select_pick_state().second, false);
  ASSERT_EQ(rig.events.publish_fragmented(SESSION, "Create", fakes::champ_select_session(fakes::LOCAL_CHAMPION_ID, true), 5),
            1);
  EXPECT_TRUE(eventually([&] { return rig.c().get_champ_select_pick_state().second; }));
  EXPECT_EQ(rig.c().get_champ_select_pick_state().first, "探险家");
  EXPECT_EQ(rig.lcu.count("GET", SESSION), 1u);

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(rig.events.close_all(), 1);
    ASSERT_TRUE(eventually([&] { return !rig.c().events_up(); }));
    rig.clock.advance(0.9);
    rig.c().get_gameflow_phase();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.events.upgrades_accepted(), round);  // not yet
    rig.clock.advance(0.2);
    rig.c().get_gameflow_phase();
    ASSERT_TRUE(eventually([&] { return rig.c().events_up(); }));
    EXPECT_EQ(rig.events.upgrades_accepted(), round + 1);
    EXPECT_TRUE(eventually([&] { return rig.events.subscriptions().size() == 3u * (round + 1); }));
  }
  rig.connector.reset();
  // Told once per time it went down, not per attempt.
  EXPECT_EQ(lines_with(log.lines, STREAM_DOWN), 3u) << testing::PrintToString(log.lines);
}

TEST(LcuEventStream, OnlyEventMessagesAreEvents) {
  const auto e = parse_lcu_event(
      R"([8, "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase", {"data": "InProgress", "eventType": "Update", "uri": "/lol-gameflow/v1/gameflow-phase"}])");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->uri, PHASE);
  EXPECT_EQ(e->event_type, "Update");
  EXPECT_EQ(e->data, "InProgress");
  for (const char* other : {R"([5, "OnJsonApiEvent"])", R"([8, "x", "not an object"])", R"([8, "x", {"data": 1}])",
                            R"({"uri": "/a"})", "[8, ", ""})
    EXPECT_FALSE(parse_lcu_event(other)) << other;
  EXPECT_EQ(lcu_subscribe_message(lcu_event_topic("/lol-matchmaking/v1/ready-check")),
            R"([5,"OnJsonApiEvent_lol-matchmaking_v1_ready-check"])");
}

}  // namespace
