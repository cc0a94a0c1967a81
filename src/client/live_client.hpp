#pragma once
// The running match's Live Client Data API: https on the loopback address, no authentication, a
// self-signed certificate. One reading (active player + player list) serves both the local
// player's state and their champion.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "client/champion_names.hpp"
#include "core/json_io.hpp"

namespace vantrel {

inline constexpr double LIVE_API_TIMEOUT = 2.0;  // seconds, every Live Client Data API request
inline constexpr const char* DEFAULT_LIVE_CLIENT_URL = "https://127.0.0.1:2999";
// The largest answer taken from the running match; its player list is some tens of kilobytes. A
// larger one is dropped as it arrives.
inline constexpr std::uint64_t MAX_LIVE_BODY_BYTES = 4u << 20;

// The running match's view of the local player.
struct LivePlayerState {
  int level = 0;
  bool is_dead = false;
  std::optional<double> respawn_timer;
  std::optional<double> current_health;
  std::string champion;
  std::optional<bool> near_fountain;  // never known: the API gives no position
  bool pick_window_likely = false;
  ojson to_json() const;
};

// A player's Riot id: the game name, and the tag line when the payload names one.
struct RiotName {
  std::string game_name;
  std::optional<std::string> tag_line;
};

// One reading of the Live Client: the active player record (an object) and, when it could be read,
// the player list.
struct LiveSnapshot {
  ojson active;
  std::optional<ojson> players;
};

class LiveClient {
 public:
  explicit LiveClient(std::string base_url = DEFAULT_LIVE_CLIENT_URL) : base_url_(std::move(base_url)) {}

  // Absent when no match runs (refused, any status but 200, or an active player that is not an
  // object). A player list that cannot be read only leaves `players` absent.
  std::optional<LiveSnapshot> fetch() const;

  // A record's Riot id: "riotId", else "riotIdGameName" + "riotIdTagLine", else "summonerName"
  // (a tagless name before Riot ids, "gameName#tagLine" since late 2023).
  static RiotName riot_name(const ojson& record);
  // The local player's entry of the player list, matched by the full Riot id whenever a tag is known.
  static std::optional<ojson> local_entry(const LiveSnapshot& snapshot);
  static LivePlayerState player_state(const LiveSnapshot& snapshot);
  // The local player's champion as a Chinese name: the active player's "championName", else the
  // list entry's display name, else its language-independent key; exact answers before guesses.
  static std::optional<std::string> champion(const LiveSnapshot& snapshot, const ChampionNames& names);

 private:
  std::optional<ojson> get(const std::string& path) const;
  std::string base_url_;
  // Routes whose answers were past the bound, told once each.
  mutable std::mutex too_large_mutex_;
  mutable std::set<std::string> too_large_told_;
};

}  // namespace vantrel
