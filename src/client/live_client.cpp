#include "client/live_client.hpp"

#include <fmt/format.h>

#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/http.hpp"

namespace vantrel {

namespace {

constexpr const char* LIVE_ACTIVE_PLAYER = "/liveclientdata/activeplayer";
constexpr const char* LIVE_PLAYER_LIST = "/liveclientdata/playerlist";
// The player list's language-independent champion name, e.g. "game_character_displayname_MonkeyKing".
constexpr std::string_view RAW_CHAMPION_PREFIX = "game_character_displayname_";

const ojson* present(const ojson* v) { return v && !v->is_null() ? v : nullptr; }

}  // namespace

ojson LivePlayerState::to_json() const {
  ojson j = ojson::object();
  j["level"] = level;
  j["is_dead"] = is_dead;
  j["respawn_timer"] = respawn_timer ? ojson(*respawn_timer) : ojson();
  j["current_health"] = current_health ? ojson(*current_health) : ojson();
  j["champion"] = champion;
  j["near_fountain"] = near_fountain ? ojson(*near_fountain) : ojson();
  j["pick_window_likely"] = pick_window_likely;
  return j;
}

std::optional<ojson> LiveClient::get(const std::string& path) const {
  net::HttpRequest req;
  req.url = base_url_ + path;
  req.connect_timeout_ms = static_cast<long>(LIVE_API_TIMEOUT * 1000);
  req.timeout_ms = static_cast<long>(LIVE_API_TIMEOUT * 1000);
  req.verify_tls = false;     // the game's certificate is self-signed
  req.loopback_only = true;   // the game is on this machine; a proxy would only answer for it wrongly
  req.max_body_bytes = MAX_LIVE_BODY_BYTES;
  const auto result = net::perform(req);
  if (result.error == net::HttpError::TooLarge) {
    bool first = false;
    {
      std::lock_guard lock(too_large_mutex_);
      first = too_large_told_.insert(path).second;
    }
    if (first) log_line(fmt::format("   [WARN] 对局数据接口对 {} 的回答超过 {} MB，已丢弃", path, MAX_LIVE_BODY_BYTES >> 20));
  }
  if (!result.response || result.response->status != 200) return std::nullopt;
  return result.response->json();
}

std::optional<LiveSnapshot> LiveClient::fetch() const {
  auto active = get(LIVE_ACTIVE_PLAYER);
  if (!active || !active->is_object()) return std::nullopt;
  LiveSnapshot snapshot{std::move(*active), get(LIVE_PLAYER_LIST)};
  if (snapshot.players && !snapshot.players->is_array()) snapshot.players.reset();
  return snapshot;
}

RiotName LiveClient::riot_name(const ojson& record) {
  // "gameName#tagLine" as one text: game names cannot hold "#", so the first one splits.
  auto split = [](const std::string& full) {
    RiotName n;
    const auto hash = full.find('#');
    n.game_name = trim(full.substr(0, hash));
    if (hash != std::string::npos) {
      const std::string tag = trim(full.substr(hash + 1));
      if (!tag.empty()) n.tag_line = tag;
    }
    return n;
  };
  if (const std::string id = trim(json_text(record, "riotId")); !id.empty()) return split(id);
  if (const std::string game = trim(json_text(record, "riotIdGameName")); !game.empty()) {
    RiotName n{game, std::nullopt};
    if (const std::string tag = trim(json_text(record, "riotIdTagLine")); !tag.empty()) n.tag_line = tag;
    return n;
  }
  // Before Riot ids this was the unique summoner name; since late 2023 it may carry "#tag" too.
  return split(trim(json_text(record, "summonerName")));
}

std::optional<ojson> LiveClient::local_entry(const LiveSnapshot& snapshot) {
  if (!snapshot.players) return std::nullopt;
  const RiotName own = riot_name(snapshot.active);
  if (own.game_name.empty()) return std::nullopt;
  // With a tag known, only the full Riot id identifies the player: two players may share a game
  // name. An entry that names no tag is taken only when no other entry could be the same player.
  const ojson* untagged = nullptr;
  int same_name = 0;
  for (const auto& e : *snapshot.players) {
    if (!e.is_object()) continue;
    const RiotName n = riot_name(e);
    if (n.game_name != own.game_name) continue;
    ++same_name;
    if (own.tag_line && n.tag_line) {
      if (*n.tag_line == *own.tag_line) return e;
    } else if (!untagged) {
      untagged = &e;
    }
  }
  if (untagged && (!own.tag_line || same_name == 1)) return *untagged;
  return std::nullopt;
}

LivePlayerState LiveClient::player_state(const LiveSnapshot& snapshot) {
  const ojson& active = snapshot.active;
  const ojson* stats = json_member(active, "championStats");
  const ojson* level = present(json_member(active, "level"));
  if (!level && stats) level = present(json_member(*stats, "level"));

  const ojson* health = stats ? json_member(*stats, "currentHealth") : nullptr;
  if (!health) health = json_member(active, "currentHealth");
  const auto health_value = health ? json_number(*health) : std::nullopt;

  LivePlayerState state;
  state.is_dead = health_value && *health_value <= 0;
  state.champion = json_text(active, "championName");

  const auto entry = local_entry(snapshot);
  if (entry) {
    if (const ojson* dead = json_member(*entry, "isDead")) state.is_dead = json_truthy(*dead);
    if (!level) level = present(json_member(*entry, "level"));
    if (const ojson* timer = json_member(*entry, "respawnTimer")) state.respawn_timer = json_number(*timer);
    if (state.champion.empty()) state.champion = json_text(*entry, "championName");
  }

  // A level that is not a whole number in int's range counts as no level.
  state.level = level ? json_int<int>(*level).value_or(0) : 0;
  if (present(health)) state.current_health = health_value;
  state.pick_window_likely = state.is_dead;
  return state;
}

std::optional<std::string> LiveClient::champion(const LiveSnapshot& snapshot, const ChampionNames& names) {
  // A championName the active player carries decides alone.
  if (const std::string name = json_text(snapshot.active, "championName"); !name.empty())
    return names.resolve_reported(name, 70);

  // The game's own active player record carries no champion; the player list does, in the
  // client's language and as a language-independent key.
  const auto entry = local_entry(snapshot);
  if (!entry) return std::nullopt;
  const std::string display = json_text(*entry, "championName");
  std::string raw = json_text(*entry, "rawChampionName");
  raw = raw.rfind(RAW_CHAMPION_PREFIX, 0) == 0 ? raw.substr(RAW_CHAMPION_PREFIX.size()) : std::string();
  if (auto cn = names.resolve(display)) return cn;
  if (auto cn = names.resolve(raw)) return cn;
  if (auto cn = names.fuzzy(display, 70)) return cn;
  return names.fuzzy(raw, 70);
}

}  // namespace vantrel
