#pragma once
// The League client's and the Live Client's answers as the real ones are shaped (tests/fixtures/client/:
// field names and types from the published API descriptions, our own values), and small helpers that
// serve them from the stand-in servers. Every rig starts from these payloads and changes only the
// values a test is about.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace vantrel::fakes {

using fixture_json = nlohmann::ordered_json;

// The local player of every payload: 晨光#77777, summoner id 777, playing 探险家 (Ezreal, id 81).
inline constexpr const char* LOCAL_GAME_NAME = "晨光";
inline constexpr const char* LOCAL_TAG_LINE = "77777";
inline constexpr long long LOCAL_SUMMONER_ID = 777;
inline constexpr int LOCAL_CHAMPION_ID = 81;

std::filesystem::path client_fixtures_dir();
// One payload by its path under the fixture folder, e.g. "lcu/lobby-leader.json". A missing or
// damaged file throws naming the file.
fixture_json client_fixture(const std::string& name);

// The three ways a match has named its players over the years, and today's payload carrying all of
// them: "riotId" only; "riotIdGameName" + "riotIdTagLine" only; the old tagless "summonerName" only.
enum class LiveNames { Current, RiotIdOnly, GameNameTagLine, SummonerName };

struct LiveMatch {
  fixture_json active;   // /liveclientdata/activeplayer
  fixture_json players;  // /liveclientdata/playerlist
};
// The match with the local player at `level`, dead (health 0, a respawn timer) or alive. The first
// list entry is a teammate who shares the local player's game name (another tag), dead at level 9.
LiveMatch live_match(int level, bool dead, LiveNames names = LiveNames::Current);
void serve_live_match(FakeServer& live, const LiveMatch& match);
inline void serve_live_match(FakeServer& live, int level, bool dead, LiveNames names = LiveNames::Current) {
  serve_live_match(live, live_match(level, dead, names));
}
// No match: the Live Client answers nothing useful.
void serve_no_match(FakeServer& live);

// The client's standing answers: the logged-in summoner and the champion summary.
void serve_client_basics(FakeServer& lcu);
void serve_phase(FakeServer& lcu, const std::string& phase);
// Champion select with the local player's slot hovering (`locked` false) or locking `champion_id`.
fixture_json champ_select_session(int champion_id, bool locked);

}  // namespace vantrel::fakes
