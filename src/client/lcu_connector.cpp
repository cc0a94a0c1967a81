#include "client/lcu_connector.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/config.hpp"
#include "core/fuzzy.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/processes.hpp"

namespace vantrel {

namespace fs = std::filesystem;

const std::vector<std::string> COMMON_INSTALL_PATHS = {
    "C:\\Riot Games\\League of Legends",
    "D:\\Riot Games\\League of Legends",
    "E:\\Riot Games\\League of Legends",
    "C:\\Program Files\\Riot Games\\League of Legends",
    "D:\\Program Files\\Riot Games\\League of Legends",
    "C:\\Riot Games\\英雄联盟",
    "D:\\Riot Games\\英雄联盟",
    "D:\\WeGameApps\\英雄联盟",
    "D:\\WeGame\\英雄联盟",
    "E:\\WeGame\\英雄联盟",
    "D:\\腾讯游戏\\英雄联盟",
    "E:\\腾讯游戏\\英雄联盟",
};

std::vector<fs::path> default_install_paths() {
  std::vector<fs::path> out;
#ifdef _WIN32
  for (const auto& p : COMMON_INSTALL_PATHS) out.push_back(fs::u8path(p));
#else
  fs::path prefix;
  if (const char* wp = std::getenv("WINEPREFIX"); wp && *wp) prefix = wp;
  else if (const char* home = std::getenv("HOME"); home && *home) prefix = fs::path(home) / ".wine";
  if (prefix.empty()) return out;
  for (std::string p : COMMON_INSTALL_PATHS) {
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    std::string rest = p.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    out.push_back(drive == 'c' ? prefix / "drive_c" / rest : prefix / "dosdevices" / (std::string(1, drive) + ":") / rest);
  }
#endif
  return out;
}

namespace {

constexpr std::int64_t NO_SUMMONER = std::numeric_limits<std::int64_t>::min();
constexpr const char* ENDPOINT_SUMMONER = "/lol-summoner/v1/current-summoner";
constexpr const char* ENDPOINT_CHAMPION_SUMMARY = "/lol-game-data/assets/v1/champion-summary.json";
constexpr const char* ENDPOINT_PHASE = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* ENDPOINT_CHAMP_SELECT = "/lol-champ-select/v1/session";
constexpr const char* ENDPOINT_GAMEFLOW_SESSION = "/lol-gameflow/v1/session";
constexpr const char* LIVE_ACTIVE_PLAYER = "/liveclientdata/activeplayer";
constexpr const char* LIVE_PLAYER_LIST = "/liveclientdata/playerlist";
// The player list's language-independent champion name, e.g. "game_character_displayname_MonkeyKing".
constexpr std::string_view RAW_CHAMPION_PREFIX = "game_character_displayname_";

const std::pair<const char*, const char*> ALIAS_ALIASES[] = {
    {"renataglasc", "renata"}, {"nunuwillump", "nunu"}, {"wukong", "monkeyking"}, {"chogath", "chogath"},
    {"belveth", "belveth"},    {"kaisa", "kaisa"},       {"khazix", "khazix"},     {"leblanc", "leblanc"},
    {"velkoz", "velkoz"},      {"reksai", "reksai"},     {"monkeyking", "monkeyking"},
};

long ms(double seconds) { return static_cast<long>(seconds * 1000); }

// A whole number from a JSON value; missing, empty or non-numeric values give 0.
long long as_int(const ojson* v) {
  if (!v) return 0;
  if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? static_cast<long long>(d) : 0;
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_string()) {
    const std::string s = trim(v->get_ref<const std::string&>());
    if (s.empty()) return 0;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos || s.size() > 18) return 0;
    return std::stoll(s);
  }
  return 0;
}

const ojson* member(const ojson& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text_member(const ojson& obj, const char* key) {
  const ojson* v = member(obj, key);
  return v ? json_text_form(*v) : std::string();
}

std::optional<double> as_number(const ojson* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const std::string s = trim(v->get_ref<const std::string&>());
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) return d;
  }
  return std::nullopt;
}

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

LCUConnector::LCUConnector(const fs::path& champions_file, LCUOptions options)
    : options_(std::move(options)), summoner_id_(NO_SUMMONER) {
  _load_champions_map(champions_file);
  std::vector<std::string> keys;
  for (const auto& [key, cn] : en_to_cn)
    if (!key.empty() && is_ascii(key)) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // a fixed order, so ties always go the same way
  for (auto& k : keys) {
    fuzzy_choices_.push_back(utf8_to_u32(k));
    fuzzy_keys_.push_back(std::move(k));
  }
}

// ---------------------------------------------------------------- champion map

void LCUConnector::_load_champions_map(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    log_line(fmt::format("   [WARN] LCU: champions.json not found: {}", path.string()));
    return;
  }
  if (const std::string error = read_name_map_keeping_partial(path, cn_to_en); !error.empty())
    log_line(fmt::format("   [WARN] champions.json error: {}", error));
  for (const auto& [cn, en] : cn_to_en) {
    if (en.empty()) continue;
    const std::string norm = normalize_champion_key(en);
    en_to_cn[to_lower_ascii(en)] = cn;
    en_to_cn[norm] = cn;
    norm_to_cn[norm] = cn;
    norm_to_cn[normalize_champion_key(cn)] = cn;
  }
  for (const auto& [alias, canonical] : ALIAS_ALIASES) {
    if (auto it = norm_to_cn.find(canonical); it != norm_to_cn.end()) {
      const std::string cn = it->second;
      norm_to_cn[alias] = cn;
      en_to_cn[alias] = cn;
    }
  }
  log_line(fmt::format("   [OK] heroes loaded: {}", cn_to_en.size()));
}

std::optional<std::string> LCUConnector::resolve_to_cn(std::string_view raw_name) const {
  const std::string stripped = trim(raw_name);
  if (stripped.empty()) return std::nullopt;
  if (cn_to_en.contains(stripped)) return stripped;
  if (auto it = en_to_cn.find(to_lower_ascii(stripped)); it != en_to_cn.end()) return it->second;
  const std::string norm = normalize_champion_key(stripped);
  if (norm.empty()) return std::nullopt;
  if (auto it = norm_to_cn.find(norm); it != norm_to_cn.end()) return it->second;
  if (auto it = en_to_cn.find(norm); it != en_to_cn.end()) return it->second;
  for (const auto& [alias, canonical] : ALIAS_ALIASES) {
    if (norm != alias) continue;
    if (auto it = norm_to_cn.find(canonical); it != norm_to_cn.end()) return it->second;
  }
  if (cn_to_en.contains(norm)) return norm;
  return std::nullopt;
}

std::optional<std::string> LCUConnector::_fuzzy_en_to_cn(std::string_view raw_name, double threshold) const {
  if (trim(raw_name).empty() || en_to_cn.empty()) return std::nullopt;
  std::string query = normalize_champion_key(raw_name);
  if (query.empty()) query = std::string(raw_name);
  const auto m = fuzzy::extract_one(utf8_to_u32(query), fuzzy_choices_, fuzzy::Scorer::WRatio);
  if (!m || m->score < threshold) return std::nullopt;
  return en_to_cn.at(fuzzy_keys_[m->index]);
}

void LCUConnector::_build_champion_id_map() {
  const auto resp = _request(net::Method::Get, ENDPOINT_CHAMPION_SUMMARY);
  if (!resp || resp->status != 200) return;
  const auto body = resp->json();
  if (!body || !body->is_array()) return;
  try {
    for (const auto& rec : *body) {
      const ojson* idv = member(rec, "id");
      if (!idv) continue;
      if (!idv->is_number_integer()) break;  // an unexpected shape ends the loop
      const int id = idv->get<int>();
      if (id == -1) continue;
      const std::string alias = text_member(rec, "alias");
      const std::string name = text_member(rec, "name");
      std::optional<std::string> cn;
      if (cn_to_en.contains(name)) cn = name;
      if (!cn) cn = resolve_to_cn(alias);
      if (!cn) cn = resolve_to_cn(name);
      if (!cn && !alias.empty()) {
        const std::string norm_alias = normalize_champion_key(alias);
        for (const auto& [c, en] : cn_to_en)
          if (normalize_champion_key(en) == norm_alias) {
            cn = c;
            break;
          }
      }
      if (!cn && !alias.empty()) cn = _fuzzy_en_to_cn(alias, 85);
      if (cn) {
        std::unique_lock lock(id_mutex_);
        id_to_cn_[id] = *cn;
      }
    }
  } catch (const std::exception&) {
    // keep what was filled
  }
  log_line(fmt::format("   [OK] ID map: {} champions", id_map_size()));
}

std::optional<std::string> LCUConnector::champion_by_id(int id) const {
  std::shared_lock lock(id_mutex_);
  auto it = id_to_cn_.find(id);
  if (it == id_to_cn_.end()) return std::nullopt;
  return it->second;
}

std::size_t LCUConnector::id_map_size() const {
  std::shared_lock lock(id_mutex_);
  return id_to_cn_.size();
}

// ---------------------------------------------------------------- connection

std::optional<LCUConnector::Connection> LCUConnector::connection() const {
  std::lock_guard lock(connection_mutex_);
  if (!connection_) return std::nullopt;
  return *connection_;
}

std::optional<std::string> LCUConnector::port() const {
  auto c = connection();
  return c ? std::optional<std::string>(c->port) : std::nullopt;
}

std::optional<std::int64_t> LCUConnector::summoner_id() const {
  const auto v = summoner_id_.load();
  return v == NO_SUMMONER ? std::nullopt : std::optional<std::int64_t>(v);
}

std::string LCUConnector::found_via() const {
  std::lock_guard lock(connection_mutex_);
  return found_via_;
}

void LCUConnector::set_connection(Connection c, const char* via) {
  c.base_url = options_.lcu_host + ":" + c.port;
  auto next = std::make_shared<const Connection>(std::move(c));
  std::lock_guard lock(connection_mutex_);
  connection_ = std::move(next);
  found_via_ = via;
}

bool LCUConnector::_connect_via_process() {
  const auto processes = platform::list_processes();
  if (!processes) return false;
  for (const auto& p : *processes) {
    if (p.name.empty() || to_lower_ascii(p.name) != "leagueclientux.exe" || p.args.empty()) continue;
    std::string port, token;
    for (const auto& arg : p.args) {
      if (arg.find("--app-port=") != std::string::npos) port = arg.substr(arg.find('=') + 1);
      else if (arg.find("--remoting-auth-token=") != std::string::npos) token = arg.substr(arg.find('=') + 1);
    }
    if (!port.empty() && !token.empty()) {
      set_connection({std::move(port), std::move(token), {}}, "process");
      return true;
    }
  }
  return false;
}

bool LCUConnector::_connect_via_lockfile() {
  for (const auto& folder : options_.install_paths) {
    const fs::path file = folder / "lockfile";
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string content = trim(ss.str());
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const auto pos = content.find(':', start);
      fields.push_back(content.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
    if (fields.size() >= 5) {
      set_connection({fields[2], fields[3], {}}, "lockfile");
      return true;
    }
  }
  return false;
}

bool LCUConnector::connect() {
  const bool found = (options_.scan_processes && _connect_via_process()) || _connect_via_lockfile();
  if (!found) {
    connected_ = false;
    return false;
  }
  _finalize_connection();
  return true;
}

void LCUConnector::_finalize_connection() {
  connected_ = true;
  _build_champion_id_map();
  _cache_summoner_id();
  log_line(fmt::format("   [OK] LCU connected (port: {})", port().value_or("")));
}

void LCUConnector::_cache_summoner_id() {
  const auto resp = _request(net::Method::Get, ENDPOINT_SUMMONER);
  if (!resp || resp->status != 200) return;
  const auto body = resp->json();
  if (!body || !body->is_object()) return;
  const ojson* id = member(*body, "summonerId");
  if (!id) {
    summoner_id_ = NO_SUMMONER;
  } else if (id->is_number_integer() || id->is_number_unsigned()) {
    summoner_id_ = id->get<std::int64_t>();
  }
}

std::optional<net::HttpResponse> LCUConnector::_request(net::Method method, const std::string& endpoint,
                                                        const std::optional<ojson>& body) {
  const auto conn = connection();
  if (!conn || conn->base_url.empty() || conn->auth_token.empty()) return std::nullopt;
  net::HttpRequest req;
  req.method = method;
  req.url = conn->base_url + endpoint;
  req.json_body = body;
  req.basic_auth = std::make_pair(std::string("riot"), conn->auth_token);
  req.connect_timeout_ms = ms(LCU_TIMEOUT);
  req.timeout_ms = ms(LCU_TIMEOUT);
  req.verify_tls = false;        // the client's certificate is self-signed
  req.follow_redirects = false;  // the password goes nowhere but the client
  req.loopback_only = true;
  auto result = net::perform(req);
  if (result.error == net::HttpError::Connect) connected_ = false;
  return std::move(result.response);
}

std::optional<ojson> LCUConnector::get_json(const std::string& endpoint) {
  const auto resp = _request(net::Method::Get, endpoint);
  if (!resp) return std::nullopt;
  if (resp->status == 204) return ojson::object();
  if (resp->status == 200) return resp->json();
  return std::nullopt;
}

bool LCUConnector::post_ok(const std::string& endpoint, const std::optional<ojson>& body) {
  const auto resp = _request(net::Method::Post, endpoint, body);
  return resp && (resp->status == 200 || resp->status == 201 || resp->status == 204);
}

bool LCUConnector::put_ok(const std::string& endpoint, const std::optional<ojson>& body) {
  const auto resp = _request(net::Method::Put, endpoint, body);
  return resp && (resp->status == 200 || resp->status == 201 || resp->status == 204);
}

bool LCUConnector::delete_ok(const std::string& endpoint) {
  const auto resp = _request(net::Method::Delete, endpoint);
  return resp && (resp->status == 200 || resp->status == 204);
}

std::optional<ojson> LCUConnector::post_json(const std::string& endpoint, const std::optional<ojson>& body) {
  const auto resp = _request(net::Method::Post, endpoint, body);
  if (!resp || (resp->status != 200 && resp->status != 201)) return std::nullopt;
  return resp->json().value_or(ojson::object());
}

// ---------------------------------------------------------------- client state

std::optional<std::string> LCUConnector::get_gameflow_phase() {
  if (!is_connected()) return std::nullopt;
  const auto resp = _request(net::Method::Get, ENDPOINT_PHASE);
  if (!resp || resp->status != 200) return std::nullopt;
  const auto body = resp->json();
  if (!body || !body->is_string()) return std::nullopt;
  return body->get<std::string>();
}

std::optional<ojson> LCUConnector::_champ_select_local_player() {
  if (!is_connected()) return std::nullopt;
  const auto resp = _request(net::Method::Get, ENDPOINT_CHAMP_SELECT);
  if (!resp || resp->status != 200) return std::nullopt;
  const auto session = resp->json();
  if (!session || !session->is_object()) return std::nullopt;
  const ojson* team = member(*session, "myTeam");
  if (!team || !team->is_array()) return std::nullopt;
  if (const ojson* cell = member(*session, "localPlayerCellId"); cell && !cell->is_null()) {
    for (const auto& e : *team) {
      const ojson* c = member(e, "cellId");
      if (c && *c == *cell) return e;
    }
  }
  for (const auto& e : *team) {
    const ojson* local = member(e, "isLocalPlayer");
    if ((local && local->is_boolean() && local->get<bool>()) || text_member(e, "playerType") == "LOCAL") return e;
  }
  if (team->size() == 1) return (*team)[0];
  return std::nullopt;
}

LCUConnector::ChampIds LCUConnector::_champ_ids_from_player(const ojson& entry) {
  const long long champion = as_int(member(entry, "championId"));
  const long long intent = as_int(member(entry, "championPickIntent"));
  const long long skin = as_int(member(entry, "selectedSkinId"));
  const long long skin_champion = skin >= 1000 ? skin / 1000 : 0;
  ChampIds ids;
  ids.locked = champion > 0 ? static_cast<int>(champion) : 0;
  ids.display = static_cast<int>(champion > 0 ? champion : intent > 0 ? intent : skin_champion);
  return ids;
}

std::pair<std::optional<std::string>, bool> LCUConnector::get_champ_select_pick_state() {
  const auto player = _champ_select_local_player();
  if (!player) return {std::nullopt, false};
  const ChampIds ids = _champ_ids_from_player(*player);
  if (ids.display <= 0) return {std::nullopt, false};
  return {champion_by_id(ids.display), ids.locked > 0};
}

std::optional<std::string> LCUConnector::get_champ_select_champion() { return get_champ_select_pick_state().first; }

std::optional<std::string> LCUConnector::get_gameflow_champion() {
  if (!is_connected()) return std::nullopt;
  const auto resp = _request(net::Method::Get, ENDPOINT_GAMEFLOW_SESSION);
  if (!resp || resp->status != 200) return std::nullopt;
  const auto session = resp->json();
  const auto sid = summoner_id();
  if (!session || !sid) return std::nullopt;
  const ojson* game = member(*session, "gameData");
  if (!game || !game->is_object()) return std::nullopt;
  auto owner = [&](const ojson& p) -> std::optional<int> {
    const ojson* s = member(p, "summonerId");
    if (!s || !s->is_number() || s->get<std::int64_t>() != *sid) return std::nullopt;
    const long long champion = as_int(member(p, "championId"));
    return champion > 0 ? std::optional<int>(static_cast<int>(champion)) : std::nullopt;
  };
  for (const char* team : {"teamOne", "teamTwo"}) {
    const ojson* players = member(*game, team);
    if (!players || !players->is_array()) continue;
    for (const auto& p : *players)
      if (auto id = owner(p)) return champion_by_id(*id);
  }
  if (const ojson* picks = member(*game, "playerChampionSelections"); picks && picks->is_array()) {
    for (const auto& p : *picks)
      if (auto id = owner(p)) return champion_by_id(*id);
  }
  return std::nullopt;
}

std::optional<net::HttpResponse> LCUConnector::live_get(const std::string& path) {
  net::HttpRequest req;
  req.url = options_.live_client_url + path;
  req.connect_timeout_ms = ms(LIVE_API_TIMEOUT);
  req.timeout_ms = ms(LIVE_API_TIMEOUT);
  req.verify_tls = false;  // the game's certificate is self-signed
  return net::perform(req).response;
}

std::optional<ojson> LCUConnector::live_local_entry(const ojson& active, const ojson& players) const {
  if (!players.is_array()) return std::nullopt;
  const std::string own_name = trim(text_member(active, "summonerName"));
  const std::string own_id = trim(text_member(active, "riotId"));
  const ojson* own_game_name = member(active, "riotIdGameName");
  for (const auto& e : players) {
    if (!e.is_object()) continue;
    bool mine = !own_name.empty() && text_member(e, "summonerName") == own_name;
    if (!mine && !own_id.empty()) {
      const ojson* game_name = member(e, "riotIdGameName");
      mine = text_member(e, "riotId") == own_id ||
             (game_name && own_game_name && !game_name->is_null() && !own_game_name->is_null() && *game_name == *own_game_name);
    }
    if (mine) return e;
  }
  return std::nullopt;
}

std::optional<std::string> LCUConnector::get_ingame_champion() {
  try {
    const auto resp = live_get(LIVE_ACTIVE_PLAYER);
    if (!resp || resp->status != 200) return std::nullopt;
    const auto active = resp->json();
    if (!active || !active->is_object()) return std::nullopt;

    auto exact = [this](const std::string& name) -> std::optional<std::string> {
      if (name.empty()) return std::nullopt;
      if (cn_to_en.contains(name)) return name;
      return resolve_to_cn(name);
    };
    auto fuzzy = [this](const std::string& name) -> std::optional<std::string> {
      return name.empty() ? std::nullopt : _fuzzy_en_to_cn(name, 70);
    };
    const std::string name = text_member(*active, "championName");
    if (auto cn = exact(name)) return cn;
    if (!name.empty()) return fuzzy(name);

    // The game's own active player record carries no champion; the player list does, in the
    // client's language and as a language-independent key. Exact answers before guesses.
    const auto list = live_get(LIVE_PLAYER_LIST);
    if (!list || list->status != 200) return std::nullopt;
    const auto players = list->json();
    if (!players) return std::nullopt;
    const auto entry = live_local_entry(*active, *players);
    if (!entry) return std::nullopt;
    const std::string display = text_member(*entry, "championName");
    std::string raw = text_member(*entry, "rawChampionName");
    raw = raw.rfind(RAW_CHAMPION_PREFIX, 0) == 0 ? raw.substr(RAW_CHAMPION_PREFIX.size()) : std::string();
    if (auto cn = exact(display)) return cn;
    if (auto cn = exact(raw)) return cn;
    if (auto cn = fuzzy(display)) return cn;
    return fuzzy(raw);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> LCUConnector::get_champion_auto() {
  if (!is_connected() && !connect()) {
    if (auto cn = get_ingame_champion()) return {cn, "Live API"};
    return {std::nullopt, ""};
  }
  const auto phase = get_gameflow_phase();
  if (phase == "ChampSelect") return {get_champ_select_champion(), "ChampSelect"};
  if (phase == "InProgress" || phase == "GameStart") {
    if (auto cn = get_gameflow_champion()) return {cn, "GameFlow"};
    if (auto cn = get_ingame_champion()) return {cn, "Live API"};
    if (auto cn = get_champ_select_champion()) return {cn, "ChampSelect"};
    return {std::nullopt, *phase};
  }
  if (auto cn = get_champ_select_champion()) return {cn, "ChampSelect"};
  return {std::nullopt, phase.value_or("")};
}

// ---------------------------------------------------------------- live game state

std::optional<LivePlayerState> LCUConnector::get_live_player_state() {
  std::optional<ojson> active;
  try {
    const auto resp = live_get(LIVE_ACTIVE_PLAYER);
    if (!resp || resp->status != 200) return std::nullopt;
    active = resp->json();
    if (!active || !active->is_object()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }

  const ojson* stats = member(*active, "championStats");
  const ojson* level = member(*active, "level");
  if ((!level || level->is_null()) && stats) level = member(*stats, "level");
  if (level && level->is_null()) level = nullptr;

  const ojson* health = stats ? member(*stats, "currentHealth") : nullptr;
  if (!health) health = member(*active, "currentHealth");
  const auto health_value = as_number(health);

  LivePlayerState state;
  state.is_dead = health_value && *health_value <= 0;
  state.champion = text_member(*active, "championName");

  std::optional<ojson> entry;
  try {
    if (const auto list = live_get(LIVE_PLAYER_LIST); list && list->status == 200) {
      if (const auto players = list->json()) entry = live_local_entry(*active, *players);
    }
  } catch (const std::exception&) {
  }
  std::optional<ojson> entry_level;
  if (entry) {
    if (const ojson* dead = member(*entry, "isDead")) state.is_dead = json_truthy(*dead);
    if (!level) {
      if (const ojson* l = member(*entry, "level"); l && !l->is_null()) entry_level = *l;
    }
    if (const ojson* timer = member(*entry, "respawnTimer")) state.respawn_timer = as_number(timer);
    if (state.champion.empty()) state.champion = text_member(*entry, "championName");
  }

  state.level = static_cast<int>(level ? as_int(level) : entry_level ? as_int(&*entry_level) : 0);
  if (health && !health->is_null()) state.current_health = health_value;
  state.pick_window_likely = state.is_dead;
  return state;
}

bool LCUConnector::is_in_live_game() {
  if (get_gameflow_phase() != "InProgress") return false;
  const auto state = get_live_player_state();
  return state && (state->level >= 1 || !trim(state->champion).empty());
}

}  // namespace vantrel
