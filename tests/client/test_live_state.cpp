#include <gtest/gtest.h>

#include "client/connector_fixture.hpp"

using namespace vantrel;
using fakes::Reply;
using test::ConnectorRig;

namespace {

struct LiveRig : ConnectorRig {
  LiveRig() {
    serve_champion_summary();
    connector->connect();
  }
  void phase(const char* p) { lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(p)); }
  void active(const char* body) { live.set("GET", "/liveclientdata/activeplayer", Reply::json(ojson::parse(body))); }
  void players(const char* body) { live.set("GET", "/liveclientdata/playerlist", Reply::json(ojson::parse(body))); }
};

constexpr const char* TWO_PLAYERS = R"([
  {"summonerName": "别人", "riotId": "别人#1", "isDead": true, "level": 9, "respawnTimer": 12.5, "championName": "安妮"},
  {"summonerName": "我", "riotId": "我#1", "riotIdGameName": "我", "isDead": false, "level": 7, "respawnTimer": 0.0,
   "championName": "九尾妖狐", "rawChampionName": "game_character_displayname_Ahri"}])";

TEST(LiveState, FieldsFromBothEndpoints) {
  struct Case {
    const char* name;
    const char* active;
    const char* players;  // nullptr: the list cannot be read
    int level;
    bool dead;
    std::optional<double> respawn;
    std::optional<double> health;
  };
  const Case cases[] = {
      {"isDead false overrides health 0", R"({"summonerName": "我", "level": 5, "championStats": {"currentHealth": 0}})",
       TWO_PLAYERS, 5, false, 0.0, 0.0},
      {"list down: dead from health, no timer", R"({"summonerName": "我", "level": 5, "championStats": {"currentHealth": 0.0}})",
       nullptr, 5, true, std::nullopt, 0.0},
      {"level from the list", R"({"summonerName": "我", "championStats": {"currentHealth": 300}})", TWO_PLAYERS, 7, false,
       0.0, 300.0},
      {"level from championStats first", R"({"summonerName": "我", "championStats": {"level": 4, "currentHealth": 1}})",
       TWO_PLAYERS, 4, false, 0.0, 1.0},
      {"isDead true overrides health", R"({"riotId": " 别人#1 ", "level": 9, "currentHealth": 500})", TWO_PLAYERS, 9, true,
       12.5, 500.0},
      // The list's 我 is 我#1: another player of the same game name, whose death is not ours.
      {"same game name, other tag", R"({"riotId": "我#9", "riotIdGameName": "我", "level": 3})", TWO_PLAYERS, 3, false,
       std::nullopt, std::nullopt},
      {"no own name: no entry", R"({"level": 2, "championStats": {"currentHealth": -1}})", TWO_PLAYERS, 2, true, std::nullopt,
       -1.0},
      {"nothing", R"({})", "[]", 0, false, std::nullopt, std::nullopt},
      {"level out of range", R"({"summonerName": "我", "level": 1e300, "championStats": {"currentHealth": 5}})", TWO_PLAYERS, 0,
       false, 0.0, 5.0},
      {"list level out of range", R"({"summonerName": "我"})", R"([{"summonerName": "我", "level": 4294967297, "respawnTimer": "soon"}])",
       0, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LiveRig rig;
    rig.active(c.active);
    if (c.players) rig.players(c.players);
    else rig.live.set("GET", "/liveclientdata/playerlist", Reply::text("oops", 500));
    const auto s = rig.c().get_live_player_state();
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_EQ(s->level, c.level) << c.name;
    EXPECT_EQ(s->is_dead, c.dead) << c.name;
    EXPECT_EQ(s->pick_window_likely, c.dead) << c.name;
    EXPECT_EQ(s->respawn_timer, c.respawn) << c.name;
    EXPECT_EQ(s->current_health, c.health) << c.name;
    EXPECT_FALSE(s->near_fountain.has_value());
  }
}

TEST(LiveState, AbsentWithoutAMatch) {
  LiveRig rig;
  rig.live.set("GET", "/liveclientdata/activeplayer", Reply::text("not json"));
  EXPECT_FALSE(rig.c().get_live_player_state().has_value());
  rig.live.set("GET", "/liveclientdata/activeplayer", Reply::empty(404));
  EXPECT_FALSE(rig.c().get_live_player_state().has_value());
  rig.live.stop();  // refused
  EXPECT_FALSE(rig.c().get_live_player_state().has_value());
  EXPECT_FALSE(rig.c().get_ingame_champion().has_value());
}

TEST(LiveGate, Table) {
  struct Case {
    const char* name;
    const char* phase;
    const char* active;  // nullptr: the Live Client refuses
    bool expected;
  };
  const Case cases[] = {
      {"in progress with a level", "InProgress", R"({"level": 1})", true},
      {"in progress with a champion only", "InProgress", R"({"level": 0, "championName": "Ahri"})", true},
      {"loading screen", "GameStart", R"({"level": 3, "championName": "Ahri"})", false},
      {"live client refused", "InProgress", nullptr, false},
      {"level 0, no champion", "InProgress", R"({"level": 0, "championName": "  "})", false},
      {"lobby", "Lobby", R"({"level": 5})", false},
  };
  for (const auto& c : cases) {
    LiveRig rig;
    rig.phase(c.phase);
    rig.players("[]");
    if (c.active) rig.active(c.active);
    else rig.live.stop();
    EXPECT_EQ(rig.c().is_in_live_game(), c.expected) << c.name;
  }
  // Phase unreadable: not in a match.
  LiveRig rig;
  rig.active(R"({"level": 5})");
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::empty(500));
  EXPECT_FALSE(rig.c().is_in_live_game());
}

// A proxy in the environment must not take the game's loopback requests (nor the client's).
TEST(LiveState, ProxiesAreNotUsed) {
  LiveRig rig;
  fakes::FakeServer gone;
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(gone.port());
  gone.stop();
  std::vector<std::unique_ptr<test::EnvVar>> env;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "http_proxy"})
    env.push_back(std::make_unique<test::EnvVar>(name, dead_proxy));
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.push_back(std::make_unique<test::EnvVar>(name, std::nullopt));
  rig.phase("InProgress");
  rig.active(R"({"summonerName": "我", "level": 6})");
  rig.players(TWO_PLAYERS);
  const auto state = rig.c().get_live_player_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->level, 6);
  EXPECT_EQ(rig.c().get_ingame_champion(), "九尾妖狐");
  EXPECT_TRUE(rig.c().is_in_live_game());
}

// The shared payloads: a teammate of the same game name (dead, level 9, 九尾妖狐) is listed before the
// local player 晨光#77777 (探险家), in each way the game has named its players.
TEST(LiveState, LocalPlayerByFullRiotIdInEveryNamingGeneration) {
  const std::pair<fakes::LiveNames, const char*> generations[] = {
      {fakes::LiveNames::Current, "riotId, game name, tag and summonerName with tag"},
      {fakes::LiveNames::RiotIdOnly, "riotId only"},
      {fakes::LiveNames::GameNameTagLine, "riotIdGameName and riotIdTagLine only"},
      {fakes::LiveNames::SummonerName, "old summonerName only"},
  };
  LiveRig rig;
  for (const auto& [names, label] : generations) {
    for (const bool dead : {false, true}) {
      fakes::serve_live_match(rig.live, 6, dead, names);
      const auto s = rig.c().get_live_player_state();
      ASSERT_TRUE(s.has_value()) << label;
      EXPECT_EQ(s->is_dead, dead) << label;
      EXPECT_EQ(s->respawn_timer, dead ? 9.5 : 0.0) << label << " (the list entry was found)";
      EXPECT_EQ(s->champion, "探险家") << label;
      EXPECT_EQ(rig.c().get_ingame_champion(), "探险家") << label;
    }
  }
  // A list that names no tag cannot tell two 晨光 apart: neither is taken for the local player.
  auto match = fakes::live_match(6, false);
  for (auto& e : match.players)
    for (const char* key : {"riotId", "riotIdTagLine", "summonerName"}) e.erase(key);
  fakes::serve_live_match(rig.live, match);
  const auto s = rig.c().get_live_player_state();
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->respawn_timer.has_value());
  EXPECT_FALSE(rig.c().get_ingame_champion().has_value());
}

TEST(LiveChampion, RealActivePlayerHasNoChampionName) {
  // The game's active player record carries no championName; the player list does.
  LiveRig rig;
  rig.active(R"({"summonerName": "我", "riotId": "我#1", "level": 6, "championStats": {"currentHealth": 800}})");
  rig.players(TWO_PLAYERS);
  EXPECT_EQ(rig.c().get_ingame_champion(), "九尾妖狐");
  EXPECT_EQ(rig.c().get_live_player_state()->champion, "九尾妖狐");

  // A name in another language falls back to the language-independent key.
  rig.players(R"([{"summonerName": "我", "championName": "孙悟空",
                   "rawChampionName": "game_character_displayname_MonkeyKing"}])");
  EXPECT_EQ(rig.c().get_ingame_champion(), "齐天大圣");

  rig.active(R"({"summonerName": "我", "championName": "Ezreal"})");
  EXPECT_EQ(rig.c().get_ingame_champion(), "探险家");
  rig.active(R"({"summonerName": "我", "championName": "Ezrael"})");  // fuzzy, 70 or more
  EXPECT_EQ(rig.c().get_ingame_champion(), "探险家");

  // With the gate: level 0 but the champion from the list still opens it.
  rig.phase("InProgress");
  rig.active(R"({"summonerName": "我", "level": 0})");
  rig.players(TWO_PLAYERS);
  EXPECT_TRUE(rig.c().is_in_live_game());
}

}  // namespace
