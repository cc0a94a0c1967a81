#include <gtest/gtest.h>

#include <chrono>

#include "client/connector_fixture.hpp"

using namespace vantrel;
using fakes::Reply;
using test::ConnectorRig;

namespace {

TEST(LcuConnect, LockfileRulesAndNoClient) {
  fakes::FakeServer lcu(std::string("pw"));
  lcu.set_default(Reply::json(ojson::object()));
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
  EXPECT_TRUE(log.contains("   [OK] LCU connected (port: " + std::to_string(lcu.port()) + ")"));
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
  EXPECT_NE(printed.find("[OK] LCU connected"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(test::LCU_PASSWORD), std::string::npos) << printed;
  EXPECT_EQ(printed.find("s3cr3t"), std::string::npos);
}

TEST(ChampionResolution, NamesAndAliases) {
  test::LogCapture log;
  LCUOptions options;
  options.scan_processes = false;
  options.install_paths = {};
  LCUConnector c(test::shipped_champions(), options);
  EXPECT_TRUE(log.contains("   [OK] heroes loaded: 173"));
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
  EXPECT_TRUE(rig.log.contains("   [OK] ID map: 5 champions"));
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

TEST(ChampionAuto, PhaseDecidesTheSources) {
  ConnectorRig rig;
  rig.serve_champion_summary();
  ASSERT_TRUE(rig.c().connect());
  rig.lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(ojson::parse(
      R"({"gameData": {"teamOne": [{"summonerId": 777, "championId": 62}], "teamTwo": []}})")));
  rig.live.set("GET", "/liveclientdata/activeplayer", Reply::json({{"championName", "Ahri"}, {"level", 3}}));

  auto phase = [&](const char* p) { rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(p)); };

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
