#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <functional>

#include "client/connector_fixture.hpp"

using namespace vantrel;
using fakes::Reply;
using test::ConnectorRig;

namespace {

TEST(LcuConnect, LockfileRulesAndNoClient) {
  fakes::FakeServer lcu(std::string("pw"));
  lcu.set_default(Reply::json(ojson::object()));
  lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json(fakes::client_fixture("lcu/current-summoner.json")));
  test::TempDir a, b;
  test::write_file(a / "lockfile", "LeagueClient:1:" + std::to_string(lcu.port()) + ":pw");  // four fields
  test::write_lockfile(b.path(), lcu.port(), "pw");
  LCUOptions options;
  options.install_paths = {a / "missing", a.path(), b.path()};
  options.scan_processes = false;
  test::LogCapture log;
  LCUConnector c(test::shipped_champions(), options);
  ASSERT_TRUE(c.connect());
  EXPECT_TRUE(c.is_connected());
  EXPECT_EQ(c.port(), std::to_string(lcu.port()));
  EXPECT_EQ(c.connection()->auth_token, "pw");
  EXPECT_EQ(c.connection()->base_url, "https://127.0.0.1:" + std::to_string(lcu.port()));
  EXPECT_EQ(c.found_via(), "lockfile");
  EXPECT_TRUE(log.contains("   [OK] 已连接客户端（端口: " + std::to_string(lcu.port()) + "）")) << testing::PrintToString(log.lines);
  for (const auto& r : lcu.requests()) EXPECT_TRUE(r.authorized) << r.path;

  // Nothing to find: false, and no request can be made.
  LCUOptions none;
  none.install_paths = {a / "missing"};
  none.scan_processes = false;
  LCUConnector lost(test::shipped_champions(), none);
  lcu.clear_requests();
  EXPECT_FALSE(lost.connect());
  EXPECT_FALSE(lost.is_connected());
  EXPECT_FALSE(lost.connection().has_value());
  EXPECT_FALSE(lost.get_json("/lol-gameflow/v1/gameflow-phase").has_value());
  EXPECT_FALSE(lost.post_ok("/x", ojson(true)));
  EXPECT_TRUE(lcu.requests().empty());
}

// A lockfile left by a crashed client, a port that takes connections but never completes the TLS
// handshake, and a client that refuses the password: none of them is a connection.
TEST(LcuConnect, UnreachableAddressIsNoConnection) {
  struct Dead {
    const char* name;
    std::function<int()> port;  // starts whatever stands behind the address
    const char* password;
  };
  std::unique_ptr<fakes::FakeServer> stopped, other;
  std::unique_ptr<fakes::SilentListener> silent;
  const Dead cases[] = {
      {"stale lockfile", [&] { stopped = std::make_unique<fakes::FakeServer>(std::string("pw")); stopped->stop(); return stopped->port(); }, "pw"},
      {"never speaks TLS", [&] { silent = std::make_unique<fakes::SilentListener>(); return silent->port(); }, "pw"},
      {"password refused", [&] { other = std::make_unique<fakes::FakeServer>(std::string("new")); return other->port(); }, "old"},
  };
  for (const auto& dead : cases) {
    fakes::FakeServer good(std::string("good"));
    good.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 5}}));
    test::TempDir install;
    test::write_lockfile(install.path(), dead.port(), dead.password);
    test::ManualClock clock;
    LCUOptions options;
    options.install_paths = {install.path()};
    options.scan_processes = false;
    options.clock = clock.source();
    test::LogCapture log;
    LCUConnector c(test::shipped_champions(), options);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.connect()) << dead.name;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(elapsed, LCU_TIMEOUT + 2.0) << dead.name;  // the handshake is bounded by the time-out
    EXPECT_FALSE(c.is_connected()) << dead.name;
    EXPECT_FALSE(c.port().has_value()) << dead.name;  // the dead address is not kept
    EXPECT_FALSE(log.contains("[OK] 已连接客户端")) << dead.name;
    EXPECT_FALSE(log.contains("[OK] 英雄 ID 表")) << dead.name;

    // The client comes up; within the spacing connect answers at once without looking.
    test::write_lockfile(install.path(), good.port(), "good");
    EXPECT_FALSE(c.connect()) << dead.name;
    EXPECT_TRUE(good.requests().empty()) << dead.name;
    clock.advance(CONNECT_RETRY_SPACING);
    EXPECT_TRUE(c.connect()) << dead.name;
    EXPECT_EQ(c.port(), std::to_string(good.port()));
    EXPECT_EQ(c.summoner_id(), 5);
    EXPECT_TRUE(log.contains("   [OK] 已连接客户端（端口: " + std::to_string(good.port()) + "）")) << dead.name;
  }
}

// Only the League client's own answer makes a connection: another service left on the lockfile's
// port answers the summoner route in its own way, whatever its status, and the real client is
// looked for again after the spacing. A client still logging in answers with its error record.
TEST(LcuConnect, OnlyTheClientsOwnAnswerIsAConnection) {
  const std::string me = "/lol-summoner/v1/current-summoner";
  Reply disagreeing = Reply::lcu_error(404, "RPC_ERROR", "You are not logged in.");
  disagreeing.status = 500;
  struct Case {
    const char* name;
    Reply reply;
    bool client;
  };
  const Case cases[] = {
      {"the logged-in summoner", Reply::json(fakes::client_fixture("lcu/current-summoner.json")), true},
      {"logging in: the client's 404", Reply::lcu_error(404, "RPC_ERROR", "You are not logged in."), true},
      {"a bare 404", Reply::empty(404), false},
      {"a 500 page", Reply::make(500, "<html><body>Internal Server Error</body></html>", "text/html"), false},
      {"an empty object", Reply::json(ojson::object()), false},
      {"another service's error", Reply::json({{"error", "Not Found"}, {"status", 404}}, 404), false},
      {"an error record whose status is not the answer's", disagreeing, false},
      {"a summoner record without anyone in it", Reply::json({{"summonerLevel", 30}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeServer found(std::string("pw"));
    found.set("GET", me, c.reply);
    fakes::FakeServer real(std::string("real"));
    fakes::serve_client_basics(real);
    test::TempDir install;
    test::write_lockfile(install.path(), found.port(), "pw");
    test::ManualClock clock;
    LCUOptions options;
    options.install_paths = {install.path()};
    options.scan_processes = false;
    options.clock = clock.source();
    options.event_stream = false;
    test::LogCapture log;
    LCUConnector conn(test::shipped_champions(), options);
    EXPECT_EQ(conn.connect(), c.client);
    EXPECT_EQ(conn.is_connected(), c.client);
    EXPECT_EQ(log.contains("   [OK] 已连接客户端（端口: " + std::to_string(found.port()) + "）"), c.client);
    if (c.client) continue;
    EXPECT_FALSE(conn.port().has_value());
    // The real client writes its lockfile: after the spacing it is found.
    test::write_lockfile(install.path(), real.port(), "real");
    EXPECT_FALSE(conn.connect());
    clock.advance(CONNECT_RETRY_SPACING);
    ASSERT_TRUE(conn.connect());
    EXPECT_EQ(conn.port(), std::to_string(real.port()));
    EXPECT_EQ(conn.summoner_id(), fakes::LOCAL_SUMMONER_ID);
  }
}

// Malformed fields are passed over as if the file were not there, so a good client found later
// is still reached.
TEST(LcuConnect, MalformedCredentialsDoNotWedge) {
  fakes::FakeServer lcu(std::string("pw"));
  lcu.set("GET", "/ok", Reply::json({{"a", 1}}));
  test::TempDir a, b, c, later;
  test::write_file(a / "lockfile", "LeagueClient:1:abc:pw:https");
  test::write_file(b / "lockfile", "LeagueClient:1:1@0.0.0.0:pw:https");
  test::write_file(c / "lockfile", "LeagueClient:1:" + std::to_string(lcu.port()) + "::https");
  LCUOptions options;
  options.install_paths = {a.path(), b.path(), c.path(), later.path()};
  options.scan_processes = false;
  test::LogCapture log;
  LCUConnector conn(test::shipped_champions(), options);
  EXPECT_FALSE(conn.connect());
  EXPECT_FALSE(conn.connection().has_value());
  EXPECT_TRUE(lcu.requests().empty());

  test::write_lockfile(later.path(), lcu.port(), "pw");
  ASSERT_TRUE(conn.connect());
  EXPECT_EQ(conn.get_json("/ok"), (ojson{{"a", 1}}));
  for (const auto& r : lcu.requests()) EXPECT_TRUE(r.authorized) << r.path;
}

// A client restarted on the same port answers 401 to the old password: the connection is lost,
// and the next connect reads the new one.
TEST(LcuRequests, RefusedPasswordIsALostConnection) {
  ConnectorRig rig;
  rig.lcu.set("GET", "/ok", Reply::json({{"a", 1}}));
  ASSERT_TRUE(rig.c().connect());
  rig.lcu.set_password("fresh");
  EXPECT_EQ(rig.c().get_json("/ok"), std::nullopt);
  EXPECT_FALSE(rig.c().is_connected());
  test::write_lockfile(rig.install.path(), rig.lcu.port(), "fresh");
  ASSERT_TRUE(rig.c().connect());
  EXPECT_EQ(rig.c().get_json("/ok"), (ojson{{"a", 1}}));
  EXPECT_EQ(rig.c().connection()->auth_token, "fresh");
}

// An answer that points elsewhere is a refusal: never followed (the password would go with it),
// the call's value absent or false, the connection lost (what answered is not the client), and one
// line per route however often it is asked. A connect whose first answer is a redirect connects
// nothing. The second server, on this machine too, hears nothing at all.
TEST(LcuRequests, RedirectsAreRefusedAndNeverFollowed) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  fakes::FakeServer elsewhere;
  struct Case {
    const char* method;
    int status;
  } cases[] = {{"GET", 302}, {"POST", 307}, {"PUT", 308}, {"DELETE", 301}, {"GET", 303}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    ASSERT_TRUE(rig.c().connect());
    const std::string path = "/moved/" + std::to_string(c.status);
    rig.lcu.set(c.method, path, Reply::redirect(c.status, elsewhere.base_url() + path));
    for (int i = 0; i < 2; ++i) {
      const std::string m = c.method;
      if (m == "GET") {
        EXPECT_EQ(rig.c().get_json(path), std::nullopt);
      } else if (m == "POST") {
        EXPECT_FALSE(rig.c().post_ok(path, ojson{{"a", 1}}));
        EXPECT_EQ(rig.c().post_json(path), std::nullopt);
      } else if (m == "PUT") {
        EXPECT_FALSE(rig.c().put_ok(path, ojson::array({1})));
      } else {
        EXPECT_FALSE(rig.c().delete_ok(path));
      }
      EXPECT_FALSE(rig.c().is_connected());
    }
    expected.push_back(lcu_redirect_refused_line(path, c.status));
  }
  const std::string summoner = "/lol-summoner/v1/current-summoner";
  rig.lcu.set("GET", summoner, Reply::redirect(302, elsewhere.base_url() + summoner));
  EXPECT_FALSE(rig.c().connect());
  expected.push_back(lcu_redirect_refused_line(summoner, 302));
  EXPECT_TRUE(elsewhere.requests().empty());
  std::vector<std::string> told;
  for (const auto& l : rig.log.lines)
    if (l.find("重定向") != std::string::npos) told.push_back(l);
  EXPECT_EQ(told, expected);
  EXPECT_EQ(expected.front(), "   [WARN] 客户端对 /moved/302 的回答是重定向（HTTP 302），未跟随：密码只发往本机客户端");
}

TEST(LcuRequests, ResultCallTable) {
  ConnectorRig rig;
  ASSERT_TRUE(rig.c().connect());
  auto& lcu = rig.lcu;
  lcu.set("GET", "/ok", Reply::json({{"a", 1}}));
  lcu.set("GET", "/nocontent", Reply::empty(204));
  lcu.set("GET", "/notjson", Reply::text("<html>"));
  lcu.set("GET", "/missing", Reply::empty(404));
  lcu.set("POST", "/created-text", Reply::text("created", 201));
  lcu.set("POST", "/created-json", Reply::json({{"id", 5}}, 201));
  lcu.set("POST", "/nocontent", Reply::empty(204));
  lcu.set("POST", "/bad", Reply::json({{"error", 1}}, 500));
  lcu.set("PUT", "/put", Reply::empty(204));
  lcu.set("DELETE", "/del", Reply::json({}, 200));
  lcu.set("DELETE", "/created", Reply::empty(201));

  auto& c = rig.c();
  EXPECT_EQ(c.get_json("/ok"), (ojson{{"a", 1}}));
  EXPECT_EQ(c.get_json("/nocontent"), ojson::object());  // an empty map, not absent
  EXPECT_EQ(c.get_json("/notjson"), std::nullopt);
  EXPECT_EQ(c.get_json("/missing"), std::nullopt);
  EXPECT_EQ(c.post_json("/created-text"), ojson::object());
  EXPECT_EQ(c.post_json("/created-json", ojson{{"q", 1}}), (ojson{{"id", 5}}));
  EXPECT_EQ(c.post_json("/nocontent"), std::nullopt);
  EXPECT_TRUE(c.post_ok("/nocontent", ojson(true)));
  EXPECT_TRUE(c.post_ok("/created-text"));
  EXPECT_FALSE(c.post_ok("/bad"));
  EXPECT_TRUE(c.put_ok("/put", ojson::array({1, 2})));
  EXPECT_TRUE(c.delete_ok("/del"));
  EXPECT_FALSE(c.delete_ok("/created"));
  EXPECT_TRUE(c.is_connected());

  // Bodies as sent: the bare literal true, no body at all when none is given.
  std::vector<std::string> bodies;
  for (const auto& r : lcu.requests())
    if (r.method == "POST" && r.path == "/nocontent") bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"", "true"}));
}

TEST(LcuRequests, RefusedStalledAndTheLastAddress) {
  ConnectorRig rig;
  ASSERT_TRUE(rig.c().connect());
  auto& c = rig.c();

  rig.lcu.set("GET", "/stall", Reply::stall(10000));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.get_json("/stall"), std::nullopt);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(elapsed, LCU_TIMEOUT + 2.0);  // bounded by the time-out, with room for a slow machine
  EXPECT_TRUE(c.is_connected());          // a read time-out is no lost connection

  // A failed connect keeps the last address: requests still go there.
  std::filesystem::remove(rig.install / "lockfile");
  EXPECT_FALSE(c.connect());
  EXPECT_FALSE(c.is_connected());
  rig.lcu.set("GET", "/ok", Reply::json({{"a", 1}}));
  EXPECT_EQ(c.get_json("/ok"), (ojson{{"a", 1}}));
  EXPECT_EQ(rig.lcu.count("GET", "/ok"), 1u);

  // Refused: the connection is marked lost.
  test::write_lockfile(rig.install.path(), rig.lcu.port(), test::LCU_PASSWORD);
  ASSERT_TRUE(c.connect());
  rig.lcu.stop();
  EXPECT_EQ(c.get_json("/ok"), std::nullopt);
  EXPECT_FALSE(c.is_connected());
}

// An answer past the bound (a runaway or hostile service) is dropped as it arrives: a failed
// request told in one line per route, not a lost client.
TEST(LcuRequests, AnswersPastTheBoundAreDropped) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  // Real records padded with blanks (still valid JSON) to five megabytes, past the bound.
  const std::size_t padding = 5u << 20;
  const std::string session = "/lol-gameflow/v1/session";
  rig.lcu.set("GET", session,
              Reply::make(200, fakes::client_fixture("lcu/gameflow-session.json").dump() + std::string(padding, ' '),
                          "application/json"));
  fakes::serve_live_match(rig.live, 3, false);
  rig.live.set("GET", "/liveclientdata/activeplayer",
               Reply::make(200, fakes::client_fixture("live/activeplayer.json").dump() + std::string(padding, ' '),
                           "application/json"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rig.c().get_json(session), std::nullopt);
    EXPECT_EQ(rig.c().get_live_player_state(), std::nullopt);
  }
  EXPECT_TRUE(rig.c().is_connected());
  const std::vector<std::string> expected = {
      "   [WARN] 客户端对 /lol-gameflow/v1/session 的回答超过 4 MB，已丢弃",
      "   [WARN] 对局数据接口对 /liveclientdata/activeplayer 的回答超过 4 MB，已丢弃",
  };
  std::vector<std::string> dropped;
  for (const auto& l : rig.log.lines)
    if (l.find("超过") != std::string::npos) dropped.push_back(l);
  EXPECT_EQ(dropped, expected);
  // Within the bound the same records are read again.
  rig.lcu.set("GET", session, Reply::json(fakes::client_fixture("lcu/gameflow-session.json")));
  fakes::serve_live_match(rig.live, 3, false);
  EXPECT_TRUE(rig.c().get_json(session).has_value());
  EXPECT_TRUE(rig.c().get_live_player_state().has_value());
}

TEST(LcuRequests, PasswordNeverPrinted) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::string> lines;
  {
    ConnectorRig rig;
    rig.serve_champion_summary();
    rig.connector->connect();
    rig.c().get_json("/lol-gameflow/v1/gameflow-phase");
    rig.lcu.set("GET", "/stall", Reply::stall(5000));
    rig.c().get_json("/stall");
    rig.c().get_champion_auto();
    rig.c().is_in_live_game();
    rig.lcu.stop();
    rig.live.stop();
    rig.c().get_json("/x");
    rig.c().connect();
    rig.c().get_champion_auto();
    lines = rig.log.lines;
  }
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  for (const auto& l : lines) printed += l + "\n";
  EXPECT_NE(printed.find("[OK] 已连接客户端"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(test::LCU_PASSWORD), std::string::npos) << printed;
  EXPECT_EQ(printed.find("s3cr3t"), std::string::npos);
}

TEST(ChampionResolution, NamesAndAliases) {
  test::LogCapture log;
  LCUOptions options;
  options.scan_processes = false;
  options.install_paths = {};
  LCUConnector c(test::shipped_champions(), options);
  EXPECT_TRUE(log.contains("   [OK] 英雄名称已加载: 173 个")) << testing::PrintToString(log.lines);
  const std::string wukong = c.cn_to_en.size() ? std::string("齐天大圣") : "";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Wukong", wukong},         {"wu kong", wukong},       {"MonkeyKing", wukong},     {"monkeyking", wukong},
      {"Nunu & Willump", "雪原双子"}, {"Kai'Sa", "虚空之女"},   {" 探险家 ", "探险家"},      {"FiddleSticks", "远古恐惧"},
      {"Renata Glasc", "炼金男爵"}, {"", std::nullopt},        {"  ", std::nullopt},       {"!!!", std::nullopt},
      {"Ezrael", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(c.resolve_to_cn(in), out) << in;
  EXPECT_EQ(c._fuzzy_en_to_cn("Ezrael"), "探险家");
  EXPECT_EQ(c._fuzzy_en_to_cn("Ezrael", 95), std::nullopt);
  EXPECT_EQ(c._fuzzy_en_to_cn("探险"), std::nullopt);  // Chinese keys never take part
}

TEST(ChampionResolution, MissingMapFile) {
  test::LogCapture log;
  LCUConnector c("/nonexistent/champions.json", LCUOptions{{}, DEFAULT_LCU_HOST, DEFAULT_LIVE_CLIENT_URL, false});
  EXPECT_TRUE(log.contains("   [WARN] LCU: champions.json not found: /nonexistent/champions.json"));
  EXPECT_EQ(c.resolve_to_cn("Ezreal"), std::nullopt);
}

// A damaged map file costs only its damaged entries; an unreadable one is reported.
TEST(ChampionResolution, DamagedMapFile) {
  test::TempDir dir;
  const LCUOptions none{{}, DEFAULT_LCU_HOST, DEFAULT_LIVE_CLIENT_URL, false};
  test::write_file(dir / "champions.json", R"({"探险家": "Ezreal", "坏": 5, "九尾妖狐": "Ahri"})");
  {
    test::LogCapture log;
    LCUConnector c(dir / "champions.json", none);
    EXPECT_TRUE(log.contains("   [OK] 英雄名称已加载: 2 个"));
    EXPECT_TRUE(log.contains("已跳过: 坏"));
    EXPECT_EQ(c.resolve_to_cn("Ahri"), "九尾妖狐");
  }
  test::write_file(dir / "champions.json", R"({"探险家": "Ezreal",)");
  test::LogCapture log;
  LCUConnector c(dir / "champions.json", none);
  EXPECT_TRUE(log.contains("   [WARN] champions.json error: "));
  EXPECT_TRUE(log.contains("   [OK] 英雄名称已加载: 0 个"));
  EXPECT_EQ(c.resolve_to_cn("Ezreal"), std::nullopt);
}

TEST(ChampionResolution, IdMapFromTheClient) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  auto& c = rig.c();
  EXPECT_EQ(c.champion_by_id(62), "齐天大圣");
  EXPECT_EQ(c.champion_by_id(103), "九尾妖狐");
  EXPECT_EQ(c.champion_by_id(9), "远古恐惧");
  EXPECT_EQ(c.champion_by_id(81), "探险家");
  EXPECT_EQ(c.champion_by_id(20), "雪原双子");
  EXPECT_EQ(c.champion_by_id(-1), std::nullopt);  // the placeholder record never enters
  EXPECT_EQ(c.id_map_size(), 5u);
  EXPECT_TRUE(rig.log.contains("   [OK] 英雄 ID 表: 5 个英雄")) << testing::PrintToString(rig.log.lines);
  EXPECT_EQ(c.summoner_id(), 777);
}

TEST(ChampionSelect, IdsFromAPlayerEntry) {
  struct Case {
    const char* entry;
    int locked, display;
  };
  const Case cases[] = {
      {R"({"championId": 0, "championPickIntent": 0, "selectedSkinId": 103002})", 0, 103},
      {R"({"championId": 22, "championPickIntent": 5, "selectedSkinId": 1000})", 22, 22},
      {R"({"championId": 0, "championPickIntent": 64, "selectedSkinId": 103002})", 0, 64},
      {R"({"championId": "", "championPickIntent": "x", "selectedSkinId": 999})", 0, 0},
      {R"({})", 0, 0},
  };
  for (const auto& c : cases) {
    const auto ids = LCUConnector::_champ_ids_from_player(ojson::parse(c.entry));
    EXPECT_EQ(ids.locked, c.locked) << c.entry;
    EXPECT_EQ(ids.display, c.display) << c.entry;
  }
}

TEST(ChampionSelect, PickState) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  auto session = [&](const char* body) {
    rig.lcu.set("GET", "/lol-champ-select/v1/session", Reply::json(ojson::parse(body)));
  };
  session(R"({"localPlayerCellId": 3, "myTeam": [{"cellId": 1, "championId": 62},
             {"cellId": 3, "championId": 0, "championPickIntent": 0, "selectedSkinId": 103002}]})");
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>("九尾妖狐"), false));
  session(R"({"myTeam": [{"cellId": 1, "championId": 62}, {"cellId": 2, "championId": 22, "isLocalPlayer": true}]})");
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>(), true));
  session(R"({"localPlayerCellId": 9, "myTeam": [{"cellId": 4, "championId": 62}]})");
  EXPECT_EQ(rig.c().get_champ_select_champion(), "齐天大圣");  // one entry: that is us
  session(R"({"myTeam": [{"cellId": 1, "championId": 62}, {"cellId": 2, "championId": 81}]})");
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>(), false));
  rig.lcu.set("GET", "/lol-champ-select/v1/session", Reply::json({{"message", "No active delegate"}}, 404));
  EXPECT_EQ(rig.c().get_champ_select_champion(), std::nullopt);
}

TEST(GameflowChampion, BySummonerId) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  rig.lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"displayName", "x"}}));
  ASSERT_TRUE(rig.c().connect());
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(R"({"gameData": {
      "teamOne": [{"summonerId": 1, "championId": 62}],
      "teamTwo": [{"summonerId": 777, "championId": 103}],
      "playerChampionSelections": [{"summonerId": 777, "championId": 81}]}})")));
  EXPECT_EQ(rig.c().get_gameflow_champion(), std::nullopt);  // summoner id unknown

  rig.lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 777}}));
  ASSERT_TRUE(rig.c().connect());
  EXPECT_EQ(rig.c().get_gameflow_champion(), "九尾妖狐");

  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(R"({"gameData": {
      "teamOne": [{"summonerId": 777, "championId": 0}], "teamTwo": [],
      "playerChampionSelections": [{"summonerId": 777, "championId": 81}]}})")));
  EXPECT_EQ(rig.c().get_gameflow_champion(), "探险家");
}

// A client still starting (or logging in) answers 404 at connect; the id map and the player are
// asked for again later, spaced, not on every poll.
TEST(ChampionIds, RetriedWhileMissing) {
  ConnectorRig rig;
  rig.lcu.set("GET", "/lol-champ-select/v1/session",
              Reply::json(ojson::parse(R"({"localPlayerCellId": 0, "myTeam": [{"cellId": 0, "championId": 62}]})")));
  ASSERT_TRUE(rig.c().connect());  // summary and current summoner: 404
  EXPECT_EQ(rig.c().id_map_size(), 0u);
  const std::string summary = "/lol-game-data/assets/v1/champion-summary.json";
  const std::string me = "/lol-summoner/v1/current-summoner";
  EXPECT_EQ(rig.lcu.count("GET", summary), 1u);

  rig.serve_champion_summary();  // now the client is ready
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>(), true));
  EXPECT_EQ(rig.lcu.count("GET", summary), 1u);  // too soon after the last try
  rig.clock.advance(LCU_REFRESH_SPACING);
  EXPECT_EQ(rig.c().get_champ_select_champion(), "齐天大圣");
  EXPECT_EQ(rig.lcu.count("GET", summary), 2u);
  rig.clock.advance(LCU_REFRESH_SPACING);
  rig.c().get_champ_select_champion();
  EXPECT_EQ(rig.lcu.count("GET", summary), 2u);  // filled: never asked again without a reconnect

  // The player, unknown at connect, then another account logging in.
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(
      R"({"gameData": {"teamOne": [{"summonerId": 777, "championId": 103}], "teamTwo": [{"summonerId": 888, "championId": 81}]}})")));
  rig.lcu.clear_requests();
  rig.lcu.set("GET", me, Reply::empty(404));
  rig.clock.advance(LCU_REFRESH_SPACING);
  EXPECT_EQ(rig.c().get_gameflow_champion(), std::nullopt);
  EXPECT_EQ(rig.c().get_gameflow_champion(), std::nullopt);
  EXPECT_EQ(rig.lcu.count("GET", me), 1u);  // once, then spaced
  rig.lcu.set("GET", me, Reply::json({{"summonerId", 777}}));
  EXPECT_EQ(rig.c().get_gameflow_champion(), std::nullopt);
  rig.clock.advance(LCU_REFRESH_SPACING);
  EXPECT_EQ(rig.c().get_gameflow_champion(), "九尾妖狐");
  EXPECT_EQ(rig.lcu.count("GET", me), 2u);
  rig.clock.advance(LCU_REFRESH_SPACING);
  EXPECT_EQ(rig.c().get_gameflow_champion(), "九尾妖狐");
  EXPECT_EQ(rig.lcu.count("GET", me), 2u);  // found: no need to ask

  rig.lcu.set("GET", me, Reply::json({{"summonerId", 999}}));  // another account, another match
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(
      R"({"gameData": {"teamOne": [{"summonerId": 999, "championId": 62}], "teamTwo": []}})")));
  EXPECT_EQ(rig.c().get_gameflow_champion(), "齐天大圣");
  EXPECT_EQ(rig.c().summoner_id(), 999);
}

// Sessions shaped as the client sends them: team entries name the player by summonerId and puuid,
// selections by puuid (newer clients) or summonerInternalName (older ones), without summonerId.
TEST(GameflowChampion, RealShapedSessions) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  rig.lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json(ojson::parse(
      R"({"accountId": 2001, "displayName": "我", "internalName": "wo1", "puuid": "c0ffee-777", "summonerId": 777,
          "summonerLevel": 30})")));
  ASSERT_TRUE(rig.c().connect());
  auto session = [](const char* team_one, const char* selections) {
    return ojson::parse(std::string(R"({"phase": "InProgress", "gameData": {"gameId": 1, "isCustomGame": false,
        "queue": {"id": 2400, "gameMode": "KIWI"}, "teamOne": )") + team_one + R"(, "teamTwo": [],
        "playerChampionSelections": )" + selections + "}}");
  };
  struct Case {
    const char* name;
    const char* team_one;
    const char* selections;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"team entry by puuid, id hidden",
       R"([{"championId": 62, "puuid": "other", "summonerId": 1, "summonerInternalName": "x", "selectedPosition": "NONE"},
           {"championId": 103, "puuid": "c0ffee-777", "summonerId": 0, "summonerInternalName": "", "teamParticipantId": 2}])",
       "[]", "九尾妖狐"},
      {"team entry by internal name",
       R"([{"championId": 81, "puuid": "", "summonerId": 0, "summonerInternalName": "wo1"}])", "[]", "探险家"},
      {"selection by puuid",
       R"([{"championId": 0, "puuid": "c0ffee-777"}])",
       R"([{"championId": 62, "puuid": "other", "selectedSkinIndex": 0, "spell1Id": 4, "spell2Id": 32},
           {"championId": 9, "puuid": "c0ffee-777", "selectedSkinIndex": 2, "spell1Id": 4, "spell2Id": 32}])",
       "远古恐惧"},
      {"selection by internal name",
       "[]",
       R"([{"championId": 20, "selectedSkinIndex": 0, "spell1Id": 4, "spell2Id": 6, "summonerInternalName": "wo1"}])",
       "雪原双子"},
      {"nobody of ours",
       R"([{"championId": 62, "puuid": "other", "summonerId": 1}])",
       R"([{"championId": 62, "summonerInternalName": "someone", "spell1Id": 4, "spell2Id": 6}])", std::nullopt},
      {"empty texts match nothing",
       R"([{"championId": 62, "puuid": "", "summonerInternalName": ""}])", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(session(c.team_one, c.selections)));
    EXPECT_EQ(rig.c().get_gameflow_champion(), c.expected) << c.name;
  }
}

// Numbers out of range are absent, never cast: no level, no id, no match.
TEST(CheckedNumbers, OutOfRangeIsAbsent) {
  const std::pair<const char*, int> entries[] = {
      {R"({"championId": 1e300})", 0},
      {R"({"championId": 4294967399})", 0},  // would wrap to 103
      {R"({"championId": -1e300, "championPickIntent": 1e19})", 0},
      {R"({"championId": 0, "selectedSkinId": 4294967399000})", 0},
      {R"({"championId": 103.0})", 103},
      {R"({"championId": "103"})", 103},
  };
  for (const auto& [entry, display] : entries)
    EXPECT_EQ(LCUConnector::_champ_ids_from_player(ojson::parse(entry)).display, display) << entry;

  ConnectorRig rig;
  rig.lcu.set("GET", "/lol-game-data/assets/v1/champion-summary.json", Reply::json(ojson::parse(
      R"([{"id": 4294967399, "alias": "Ahri", "name": "九尾妖狐"}, {"id": 1e300, "alias": "Ezreal"},
          {"id": 62, "alias": "MonkeyKing", "name": "齐天大圣"}])")));
  rig.lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json(ojson::parse(R"({"summonerId": 1e300})")));
  ASSERT_TRUE(rig.c().connect());
  EXPECT_EQ(rig.c().id_map_size(), 1u);
  EXPECT_EQ(rig.c().champion_by_id(103), std::nullopt);
  EXPECT_EQ(rig.c().summoner_id(), std::nullopt);

  rig.lcu.set("GET", "/lol-champ-select/v1/session",
              Reply::json(ojson::parse(R"({"myTeam": [{"cellId": 0, "championId": 1e300, "championPickIntent": 62}]})")));
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>("齐天大圣"), false));
  rig.lcu.set("GET", "/lol-champ-select/v1/session",
              Reply::json(ojson::parse(R"({"myTeam": [{"cellId": 0, "championId": 4294967358}]})")));  // 2^32 + 62
  EXPECT_EQ(rig.c().get_champ_select_pick_state(), std::make_pair(std::optional<std::string>(), false));

  rig.lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json({{"summonerId", 777}}));
  rig.clock.advance(LCU_REFRESH_SPACING);
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(
      R"({"gameData": {"teamOne": [{"summonerId": 1e300, "championId": 62}, {"summonerId": 777, "championId": 62}]}})")));
  EXPECT_EQ(rig.c().get_gameflow_champion(), "齐天大圣");
}

// Without the event stream the engine, the matchmaking helper and the console each read the phase
// on their own beat; they share one reading by request for PHASE_SHARE.
TEST(PhaseReading, SharedWhileTheStreamIsDown) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  ASSERT_FALSE(rig.c().events_up());  // the stand-in LCU has no event stream
  const std::string phase_path = "/lol-gameflow/v1/gameflow-phase";
  auto phase = [&](const char* p) { rig.lcu.set("GET", phase_path, Reply::json(p)); };
  auto reads = [&] { return rig.lcu.count("GET", phase_path); };

  phase("Lobby");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  EXPECT_EQ(reads(), 1u);

  // The client moves on: seen once the reading has aged out, not before.
  phase("Matchmaking");
  rig.clock.advance(PHASE_SHARE * 0.8);
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  rig.clock.advance(PHASE_SHARE * 0.2);
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Matchmaking");
  EXPECT_EQ(reads(), 2u);

  // A write through the connector may have moved the phase on: the next read asks at once.
  rig.lcu.set("POST", "/lol-matchmaking/v1/ready-check/accept", Reply::empty(204));
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Matchmaking");
  ASSERT_TRUE(rig.c().post_ok("/lol-matchmaking/v1/ready-check/accept"));
  phase("ChampSelect");
  EXPECT_EQ(rig.c().get_gameflow_phase(), "ChampSelect");
  EXPECT_EQ(reads(), 3u);

  // An unreadable phase is a reading too: shared, not asked for by every caller.
  rig.clock.advance(PHASE_SHARE);
  rig.lcu.set("GET", phase_path, Reply::empty(500));
  EXPECT_EQ(rig.c().get_gameflow_phase(), std::nullopt);
  EXPECT_EQ(rig.c().get_gameflow_phase(), std::nullopt);
  EXPECT_EQ(reads(), 4u);

  // Readers that arrive while a slow answer is on its way take that answer instead of asking too.
  rig.clock.advance(PHASE_SHARE);
  rig.lcu.set("GET", phase_path, Reply::make(200, "\"InProgress\"", "application/json", 400));
  std::vector<std::optional<std::string>> seen(4);
  {
    std::vector<std::jthread> readers;
    for (auto& s : seen) readers.emplace_back([&rig, &s] { s = rig.c().get_gameflow_phase(); });
  }
  for (const auto& s : seen) EXPECT_EQ(s, "InProgress");
  EXPECT_EQ(reads(), 5u);

  // The client restarts with another password, found out by some other request: no reading of
  // the old client is taken for the new one.
  rig.clock.advance(PHASE_SHARE);
  phase("Lobby");
  EXPECT_EQ(rig.c().get_gameflow_phase(), "Lobby");
  rig.lcu.set_password("another");
  EXPECT_EQ(rig.c().get_json("/lol-champ-select/v1/session"), std::nullopt);
  EXPECT_FALSE(rig.c().is_connected());
  EXPECT_EQ(rig.c().get_gameflow_phase(), std::nullopt);
  test::write_lockfile(rig.install.path(), rig.lcu.port(), "another");
  ASSERT_TRUE(rig.c().connect());
  phase("ChampSelect");
  EXPECT_EQ(rig.c().get_gameflow_phase(), "ChampSelect");
}

TEST(ChampionAuto, PhaseDecidesTheSources) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(
      R"({"gameData": {"teamOne": [{"summonerId": 777, "championId": 62}], "teamTwo": []}})")));
  rig.live.set("GET", "/liveclientdata/activeplayer", Reply::json({{"championName", "Ahri"}, {"level", 3}}));

  // Each change is read after the shared reading of the one before has aged out.
  auto phase = [&](const char* p) {
    rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(p));
    rig.clock.advance(PHASE_SHARE);
  };

  phase("EndOfGame");
  rig.lcu.clear_requests();
  rig.live.clear_requests();
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>(), std::string("EndOfGame")));
  EXPECT_EQ(rig.lcu.count("GET", "/lol-gameflow/v1/session"), 0u);
  EXPECT_EQ(rig.lcu.count("GET", "/lol-champ-select/v1/session"), 1u);
  EXPECT_TRUE(rig.live.requests().empty());

  phase("InProgress");
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>("齐天大圣"), std::string("GameFlow")));

  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::empty(404));
  phase("GameStart");
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>("九尾妖狐"), std::string("Live API")));

  phase("ChampSelect");
  rig.lcu.set("GET", "/lol-champ-select/v1/session",
              Reply::json(ojson::parse(R"({"myTeam": [{"cellId": 0, "championId": 81}]})")));
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>("探险家"), std::string("ChampSelect")));

  // The client closed while a match still runs: the Live Client answers.
  rig.lcu.stop();
  rig.c().get_json("/x");  // notices the lost connection
  std::filesystem::remove(rig.install / "lockfile");
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>("九尾妖狐"), std::string("Live API")));
  rig.live.stop();
  EXPECT_EQ(rig.c().get_champion_auto(), std::make_pair(std::optional<std::string>(), std::string()));
}

TEST(ChampionAuto, BoundedWhenBothServersStall) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  rig.lcu.set_default(Reply::stall(20000));
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::stall(20000));
  rig.live.set_default(Reply::stall(20000));
  const auto t0 = std::chrono::steady_clock::now();
  const auto champ = rig.c().get_champion_auto();
  const auto state = rig.c().get_live_player_state();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(champ.first.has_value());
  EXPECT_FALSE(state.has_value());
  // Phase (3 s), champion select session (3 s), active player (2 s): the sum of the time-outs.
  EXPECT_LT(elapsed, 2 * LCU_TIMEOUT + LIVE_API_TIMEOUT + 3.0);
  std::cout << "[bounded] get_champion_auto + get_live_player_state with both servers stalling: " << elapsed << " s\n";
}

}  // namespace
