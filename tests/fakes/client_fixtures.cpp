#include "fakes/client_fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::fakes {

std::filesystem::path client_fixtures_dir() { return VANTREL_CLIENT_FIXTURES_DIR; }

fixture_json client_fixture(const std::string& name) {
  const auto path = client_fixtures_dir() / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("client fixture missing: " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    return fixture_json::parse(text.str());
  } catch (const std::exception& e) {
    throw std::runtime_error("client fixture damaged: " + path.string() + ": " + e.what());
  }
}

namespace {

const char* suffix(LiveNames names) {
  switch (names) {
    case LiveNames::RiotIdOnly: return "-riotid";
    case LiveNames::GameNameTagLine: return "-gamename-tagline";
    case LiveNames::SummonerName: return "-summonername";
    case LiveNames::Current: break;
  }
  return "";
}

// The fixture's own knowledge of who the local player is, in whichever naming the file uses.
bool is_local_entry(const fixture_json& e) {
  const std::string full = std::string(LOCAL_GAME_NAME) + "#" + LOCAL_TAG_LINE;
  if (e.contains("riotId")) return e["riotId"] == full;
  if (e.contains("riotIdGameName")) return e["riotIdGameName"] == LOCAL_GAME_NAME && e["riotIdTagLine"] == LOCAL_TAG_LINE;
  return e.value("summonerName", "") == LOCAL_GAME_NAME;
}

}  // namespace

LiveMatch live_match(int level, bool dead, LiveNames names) {
  LiveMatch m{client_fixture(std::string("live/activeplayer") + suffix(names) + ".json"),
              client_fixture(std::string("live/playerlist") + suffix(names) + ".json")};
  m.active["level"] = level;
  m.active["championStats"]["currentHealth"] = dead ? 0.0 : 640.0;
  for (auto& e : m.players) {
    if (!is_local_entry(e)) continue;
    e["level"] = level;
    e["isDead"] = dead;
    e["respawnTimer"] = dead ? 9.5 : 0.0;
  }
  return m;
}

void serve_live_match(FakeServer& live, const LiveMatch& match) {
  live.set("GET", "/liveclientdata/activeplayer", Reply::json(match.active));
  live.set("GET", "/liveclientdata/playerlist", Reply::json(match.players));
}

void serve_no_match(FakeServer& live) {
  live.set("GET", "/liveclientdata/activeplayer", Reply::empty(404));
  live.set("GET", "/liveclientdata/playerlist", Reply::empty(404));
}

void serve_client_basics(FakeServer& lcu) {
  lcu.set("GET", "/lol-summoner/v1/current-summoner", Reply::json(client_fixture("lcu/current-summoner.json")));
  lcu.set("GET", "/lol-game-data/assets/v1/champion-summary.json",
          Reply::json(client_fixture("lcu/champion-summary.json")));
}

void serve_phase(FakeServer& lcu, const std::string& phase) {
  lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(phase));
}

fixture_json champ_select_session(int champion_id, bool locked) {
  fixture_json s = client_fixture("lcu/champ-select-session.json");
  for (auto& member : s["myTeam"]) {
    if (member["cellId"] != s["localPlayerCellId"]) continue;
    member["championId"] = locked ? champion_id : 0;
    member["championPickIntent"] = locked ? 0 : champion_id;
    member["selectedSkinId"] = champion_id * 1000;
  }
  return s;
}

}  // namespace vantrel::fakes
