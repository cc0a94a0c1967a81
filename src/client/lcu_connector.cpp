#include "client/lcu_connector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* ENDPOINT_SUMMONER = "/lol-summoner/v1/current-summoner";
constexpr const char* ENDPOINT_CHAMPION_SUMMARY = "/lol-game-data/assets/v1/champion-summary.json";
constexpr const char* ENDPOINT_PHASE = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* ENDPOINT_CHAMP_SELECT = "/lol-champ-select/v1/session";
constexpr const char* ENDPOINT_GAMEFLOW_SESSION = "/lol-gameflow/v1/session";
constexpr const char* ENDPOINT_READY_CHECK = "/lol-matchmaking/v1/ready-check";

// What the event stream keeps current: the resources polled most often.
bool followed(const std::string& endpoint) {
  return endpoint == ENDPOINT_PHASE || endpoint == ENDPOINT_CHAMP_SELECT || endpoint == ENDPOINT_READY_CHECK;
}

long ms(double seconds) { return static_cast<long>(seconds * 1000); }

// A champion id field: missing, non-numeric and out-of-range values count as 0.
int id_field(const ojson& obj, std::string_view key) { return json_int<int>(obj, key).value_or(0); }

// Whether an answer of the summoner route comes from the League client itself: the summoner
// record (an object with one of the fields that name the player, whatever their values), or the
// client's own error record (an object with "errorCode" and the answer's status as "httpStatus"),
// as while it is still logging in. Any other service that happens to speak TLS on the lockfile's
// port answers neither.
bool from_the_client(const net::HttpResponse& r) {
  const auto body = r.json();
  if (!body || !body->is_object()) return false;
  if (r.status == 200) {
    for (const char* key : {"summonerId", "puuid", "accountId", "displayName", "gameName", "internalName"})
      if (json_member(*body, key)) return true;
    return false;
  }
  const auto status = json_int<long>(*body, "httpStatus");
  return status && *status == r.status && !json_string(*body, "errorCode").empty();
}

// An answer that sends the request elsewhere; it is not followed (see is_redirect_status).
bool redirected(const net::HttpResult& r) { return r.response && is_redirect_status(r.response->status); }

// The request reached the client: no connection failure, no refusal of the password (a 401 means
// the client restarted with a new one) and no redirect (the client never sends one: what answered
// is not the client).
bool reached(const net::HttpResult& r) {
  return r.error != net::HttpError::Connect && !(r.response && r.response->status == 401) && !redirected(r);
}

}  // namespace

LCUConnector::LCUConnector(const fs::path& champions_file, LCUOptions options)
    : cn_to_en(names_.cn_to_en),
      en_to_cn(names_.en_to_cn),
      norm_to_cn(names_.norm_to_cn),
      options_(std::move(options)),
      live_(options_.live_client_url),
      next_events_(std::numeric_limits<Ticks>::min()),
      next_connect_(std::numeric_limits<Ticks>::min()),
      next_id_map_(std::numeric_limits<Ticks>::min()),
      next_summoner_(std::numeric_limits<Ticks>::min()) {
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  _load_champions_map(champions_file);
}

LCUConnector::~LCUConnector() {
  // The stream's thread calls back into this object: it ends first, and its end is no news.
  std::lock_guard lock(events_mutex_);
  ++events_generation_;
  if (events_) events_->stop();
}

void LCUConnector::_load_champions_map(const fs::path& path) { names_.load(path); }

// ---------------------------------------------------------------- spacing

LCUConnector::Ticks LCUConnector::now() const { return options_.clock().time_since_epoch().count(); }

LCUConnector::Ticks LCUConnector::after(double seconds) const {
  return now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)).count();
}

bool LCUConnector::claim(std::atomic<Ticks>& next_due, double spacing) {
  Ticks due = next_due.load();
  if (now() < due) return false;
  return next_due.compare_exchange_strong(due, after(spacing));  // one thread wins a due slot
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

std::optional<LCUConnector::Summoner> LCUConnector::summoner() const {
  std::lock_guard lock(connection_mutex_);
  if (!summoner_) return std::nullopt;
  return *summoner_;
}

std::optional<std::int64_t> LCUConnector::summoner_id() const {
  const auto s = summoner();
  return s ? s->summoner_id : std::nullopt;
}

std::string LCUConnector::found_via() const {
  std::lock_guard lock(connection_mutex_);
  return found_via_;
}

std::optional<fs::path> LCUConnector::install_folder() const {
  std::lock_guard lock(connection_mutex_);
  return install_folder_;
}

void LCUConnector::set_connection(Connection c, const std::string& via, std::optional<fs::path> folder) {
  auto next = std::make_shared<const Connection>(std::move(c));
  {
    std::lock_guard lock(connection_mutex_);
    connection_ = std::move(next);
    found_via_ = via;
    install_folder_ = std::move(folder);
  }
  ++writes_;  // another client (or the same one restarted): nothing read before holds
}

bool LCUConnector::connect() {
  // Right after an address that did not answer, the same scan would most likely find it again.
  if (now() < next_connect_.load()) {
    connected_ = false;
    return false;
  }
  auto found = discover_client(options_.install_paths, options_.scan_processes);
  if (!found) {
    connected_ = false;
    return false;
  }
  Connection candidate{found->credentials.port, std::move(found->credentials.password), {}};
  candidate.base_url = options_.lcu_host + ":" + candidate.port;
  // The first request decides: an address that cannot be reached (a lockfile left by a crashed
  // client, a port that never completes the TLS handshake), that refuses the password or that
  // answers as some other service would is no connection. Its connect time-out bounds the handshake.
  auto probe = send(candidate, net::Method::Get, ENDPOINT_SUMMONER, std::nullopt);
  if (!reached(probe) || !probe.response || !from_the_client(*probe.response)) {
    connected_ = false;
    next_connect_ = after(CONNECT_RETRY_SPACING);
    return false;
  }
  _finalize_connection(std::move(candidate), found->via, probe.response, std::move(found->folder));
  return true;
}

void LCUConnector::_finalize_connection(Connection c, const std::string& via,
                                        const std::optional<net::HttpResponse>& summoner,
                                        std::optional<fs::path> folder) {
  set_connection(std::move(c), via, std::move(folder));
  connected_ = true;
  _build_champion_id_map();
  next_summoner_ = after(LCU_REFRESH_SPACING);
  if (summoner) store_summoner(*summoner);
  if (const auto now_connected = connection()) start_events(*now_connected);
  log_line(fmt::format("   [OK] 已连接客户端（端口: {}）", port().value_or("")));
}

void LCUConnector::store_summoner(const net::HttpResponse& response) {
  if (response.status != 200) return;
  const auto body = response.json();
  if (!body || !body->is_object()) return;
  Summoner s;
  // An id that is not a positive whole number in range identifies nobody.
  if (auto id = json_int<std::int64_t>(*body, "summonerId"); id && *id > 0) s.summoner_id = id;
  s.puuid = json_string(*body, "puuid");
  s.internal_name = json_string(*body, "internalName");
  auto next = (s.summoner_id || !s.puuid.empty() || !s.internal_name.empty())
                  ? std::make_shared<const Summoner>(std::move(s))
                  : nullptr;
  std::lock_guard lock(connection_mutex_);
  summoner_ = std::move(next);
}

void LCUConnector::_cache_summoner_id() {
  next_summoner_ = after(LCU_REFRESH_SPACING);
  if (const auto resp = _request(net::Method::Get, ENDPOINT_SUMMONER)) store_summoner(*resp);
}

net::HttpResult LCUConnector::send(const Connection& conn, net::Method method, const std::string& endpoint,
                                   const std::optional<ojson>& body) {
  net::HttpRequest req;
  req.method = method;
  req.url = conn.base_url + endpoint;
  req.json_body = body;
  req.basic_auth = std::make_pair(std::string("riot"), conn.auth_token);
  req.connect_timeout_ms = ms(LCU_TIMEOUT);
  req.timeout_ms = ms(LCU_TIMEOUT);
  req.verify_tls = false;        // the client's certificate is self-signed
  req.follow_redirects = false;  // the password goes nowhere but the client
  req.loopback_only = true;
  req.max_body_bytes = MAX_LCU_BODY_BYTES;
  auto result = net::perform(req);
  if (result.error == net::HttpError::TooLarge)
    tell_once(endpoint, fmt::format("   [WARN] 客户端对 {} 的回答超过 {} MB，已丢弃", endpoint, MAX_LCU_BODY_BYTES >> 20));
  if (redirected(result)) tell_once(endpoint, lcu_redirect_refused_line(endpoint, result.response->status));
  return result;
}

void LCUConnector::tell_once(const std::string& endpoint, const std::string& line) {
  {
    std::lock_guard lock(told_mutex_);
    if (!told_.insert({endpoint, line}).second) return;
  }
  log_line(line);
}

std::optional<net::HttpResponse> LCUConnector::_request(net::Method method, const std::string& endpoint,
                                                        const std::optional<ojson>& body) {
  const auto conn = connection();
  if (!conn || conn->base_url.empty() || conn->auth_token.empty()) return std::nullopt;
  auto result = send(*conn, method, endpoint, body);
  if (!reached(result)) connected_ = false;  // gone, or restarted with a new password: rediscover
  if (method != net::Method::Get) ++writes_;  // it may have moved the phase on: read it afresh
  if (redirected(result)) return std::nullopt;
  return std::move(result.response);
}

// ---------------------------------------------------------------- event stream

void LCUConnector::start_events(const Connection& c) {
  if (!options_.event_stream) return;
  std::lock_guard lock(events_mutex_);
  {
    // The next attempt waits longer than this one did, until a stream is up.
    std::lock_guard retry(retry_mutex_);
    next_events_ = after(events_backoff_);
    events_backoff_ = std::min(events_backoff_ * 2, EVENT_STREAM_RETRY_MAX);
  }
  if (!events_) events_ = make_lcu_event_stream();
  if (!events_) return;
  const std::uint64_t generation = ++events_generation_;
  events_->stop();
  events_up_ = false;
  {
    std::lock_guard pushed_lock(pushed_mutex_);
    pushed_.clear();
  }
  LcuEventStreamConfig config;
  try {
    config.port = options_.event_stream_port.value_or(std::stoi(c.port));
  } catch (...) {
    return;
  }
  config.password = c.auth_token;
  for (const char* uri : {ENDPOINT_PHASE, ENDPOINT_CHAMP_SELECT, ENDPOINT_READY_CHECK})
    config.topics.push_back(lcu_event_topic(uri));
  events_->start(
      config, [this](const LcuEvent& e) { on_event(e); },
      [this, generation](bool up) { on_stream_state(generation, up); });
}

void LCUConnector::on_stream_state(std::uint64_t generation, bool up) {
  if (generation != events_generation_.load()) return;
  if (up) {
    std::lock_guard retry(retry_mutex_);
    events_backoff_ = EVENT_STREAM_RETRY_FIRST;
    down_told_ = false;
  } else {
    {
      std::lock_guard pushed_lock(pushed_mutex_);
      pushed_.clear();
    }
    bool tell = false;
    {
      std::lock_guard retry(retry_mutex_);
      // A stream that was up and went down is tried again after the first wait, counted from now.
      if (events_up_) next_events_ = after(events_backoff_);
      tell = !down_told_;
      down_told_ = true;
    }
    if (tell) log_line("   [WARN] 客户端事件流已断开，改为定时查询，稍后自动重连");
  }
  events_up_ = up;
}

void LCUConnector::on_event(const LcuEvent& e) {
  if (!followed(e.uri)) return;
  std::optional<ojson> value;
  if (e.event_type != "Delete") value = e.data;
  std::lock_guard lock(pushed_mutex_);
  pushed_[e.uri] = Pushed{std::move(value), now()};
  ++event_seq_;
}

std::optional<std::optional<ojson>> LCUConnector::from_stream(const std::string& endpoint) {
  if (!events_up_ || !followed(endpoint)) return std::nullopt;
  const auto trust = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(EVENT_STREAM_TRUST))
                         .count();
  std::lock_guard lock(pushed_mutex_);
  const auto it = pushed_.find(endpoint);
  if (it == pushed_.end() || now() - it->second.at > trust || now() < it->second.at) return std::nullopt;
  return it->second.value;
}

void LCUConnector::remember(const std::string& endpoint, std::optional<ojson> value, std::uint64_t seen) {
  if (!events_up_ || !followed(endpoint)) return;
  std::lock_guard lock(pushed_mutex_);
  if (event_seq_.load() != seen) return;  // an event came in meanwhile: it is newer
  pushed_[endpoint] = Pushed{std::move(value), now()};
}

void LCUConnector::retry_events() {
  // The stream is down: try it again now and then while the client answers (start_events spaces
  // the attempts; the claim only keeps two threads from starting one at once).
  if (options_.event_stream && !events_up_ && is_connected() && claim(next_events_, EVENT_STREAM_RETRY_FIRST))
    if (const auto c = connection()) start_events(*c);
}

LCUConnector::Got LCUConnector::get_followed(const std::string& endpoint) {
  Got got;
  if (auto pushed = from_stream(endpoint)) {
    got.pushed = std::move(*pushed);
    return got;
  }
  retry_events();
  const std::uint64_t seen = event_seq_.load();
  got.response = _request(net::Method::Get, endpoint);
  if (got.response && got.response->status == 200) {
    if (auto body = got.response->json()) remember(endpoint, std::move(body), seen);
  } else if (got.response && got.response->status == 404) {
    remember(endpoint, std::nullopt, seen);
  }
  return got;
}

// ---------------------------------------------------------------- requests

std::optional<ojson> LCUConnector::get_json(const std::string& endpoint) {
  if (followed(endpoint)) {
    auto got = get_followed(endpoint);
    if (got.pushed) return *got.pushed;
    const auto& resp = got.response;
    if (!resp) return std::nullopt;
    if (resp->status == 204) return ojson::object();
    if (resp->status == 200) return resp->json();
    return std::nullopt;
  }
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

bool LCUConnector::patch_ok(const std::string& endpoint, const ojson& body) {
  const auto resp = _request(net::Method::Patch, endpoint, body);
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

// ---------------------------------------------------------------- champion ids

void LCUConnector::_build_champion_id_map() {
  next_id_map_ = after(LCU_REFRESH_SPACING);
  const auto resp = _request(net::Method::Get, ENDPOINT_CHAMPION_SUMMARY);
  if (!resp || resp->status != 200) return;
  const auto body = resp->json();
  if (!body || !body->is_array()) return;
  names_.add_ids_from_summary(*body);
  log_line(fmt::format("   [OK] 英雄 ID 表: {} 个英雄", id_map_size()));
}

std::optional<std::string> LCUConnector::champion_name(int id) {
  // A client that was still starting at connect answers the summary later; ask again, spaced.
  if (names_.id_count() == 0 && is_connected() && claim(next_id_map_, LCU_REFRESH_SPACING)) _build_champion_id_map();
  return names_.by_id(id);
}

// ---------------------------------------------------------------- client state

std::optional<std::string> LCUConnector::get_gameflow_phase() {
  if (!is_connected()) return std::nullopt;
  const auto text = [](const std::optional<ojson>& body) -> std::optional<std::string> {
    if (!body || !body->is_string()) return std::nullopt;
    return body->get<std::string>();
  };
  // What the stream told is newer than any shared reading.
  if (auto pushed = from_stream(ENDPOINT_PHASE)) return text(*pushed);
  std::lock_guard lock(phase_mutex_);
  const auto share = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(PHASE_SHARE))
                         .count();
  const Ticks t = now();
  if (phase_reading_ && phase_reading_->writes == writes_.load() && t >= phase_reading_->at &&
      t - phase_reading_->at < share) {
    retry_events();  // the stream's attempts keep their own spacing, asked or not
    return phase_reading_->value;
  }
  const std::uint64_t writes = writes_.load();
  auto value = text(get_json(ENDPOINT_PHASE));
  // Read while the connection was lost: the next caller finds it gone instead of this answer.
  // Stamped when the answer came: readers that queued behind a slow request take it too.
  if (is_connected()) phase_reading_ = PhaseReading{value, now(), writes};
  else phase_reading_.reset();
  return value;
}

std::optional<ojson> LCUConnector::_champ_select_local_player() {
  if (!is_connected()) return std::nullopt;
  const auto session = get_json(ENDPOINT_CHAMP_SELECT);
  if (!session || !session->is_object()) return std::nullopt;
  const ojson* team = json_member(*session, "myTeam");
  if (!team || !team->is_array()) return std::nullopt;
  if (const ojson* cell = json_member(*session, "localPlayerCellId"); cell && !cell->is_null()) {
    for (const auto& e : *team) {
      const ojson* c = json_member(e, "cellId");
      if (c && *c == *cell) return e;
    }
  }
  for (const auto& e : *team)
    if (json_truthy(e, "isLocalPlayer") || json_text(e, "playerType") == "LOCAL") return e;
  if (team->size() == 1) return (*team)[0];
  return std::nullopt;
}

LCUConnector::ChampIds LCUConnector::_champ_ids_from_player(const ojson& entry) {
  const int champion = id_field(entry, "championId");
  const int intent = id_field(entry, "championPickIntent");
  const int skin = id_field(entry, "selectedSkinId");
  const int skin_champion = skin >= 1000 ? skin / 1000 : 0;
  ChampIds ids;
  ids.locked = champion > 0 ? champion : 0;
  ids.display = champion > 0 ? champion : intent > 0 ? intent : skin_champion;
  return ids;
}

std::pair<std::optional<std::string>, bool> LCUConnector::get_champ_select_pick_state() {
  const auto player = _champ_select_local_player();
  if (!player) return {std::nullopt, false};
  const ChampIds ids = _champ_ids_from_player(*player);
  if (ids.display <= 0) return {std::nullopt, false};
  return {champion_name(ids.display), ids.locked > 0};
}

std::optional<std::string> LCUConnector::get_champ_select_champion() { return get_champ_select_pick_state().first; }

std::optional<std::optional<std::string>> LCUConnector::gameflow_champion_of(const ojson& game, const Summoner& who) {
  auto same_text = [](const ojson& record, std::string_view key, const std::string& mine) {
    return !mine.empty() && json_string(record, key) == mine;
  };
  auto same_id = [&](const ojson& record) {
    const auto id = json_int<std::int64_t>(record, "summonerId");
    return who.summoner_id && id && *id == *who.summoner_id;
  };
  auto champion_of = [&](const ojson& record) -> std::optional<std::string> {
    const int id = id_field(record, "championId");
    return id > 0 ? champion_name(id) : std::nullopt;
  };
  // Team entries name the player by id, puuid and internal name alike.
  for (const char* team : {"teamOne", "teamTwo"}) {
    const ojson* players = json_member(game, team);
    if (!players || !players->is_array()) continue;
    for (const auto& p : *players) {
      if (id_field(p, "championId") <= 0) continue;
      if (same_id(p) || same_text(p, "puuid", who.puuid) || same_text(p, "summonerInternalName", who.internal_name) ||
          same_text(p, "internalName", who.internal_name))
        return champion_of(p);
    }
  }
  // Selections carry the puuid (newer clients) or the internal name (older ones); rarely an id.
  if (const ojson* picks = json_member(game, "playerChampionSelections"); picks && picks->is_array()) {
    for (const auto& p : *picks) {
      if (id_field(p, "championId") <= 0) continue;
      if (same_text(p, "puuid", who.puuid) || same_text(p, "summonerInternalName", who.internal_name) || same_id(p))
        return champion_of(p);
    }
  }
  return std::nullopt;
}

std::optional<std::string> LCUConnector::get_gameflow_champion() {
  if (!is_connected()) return std::nullopt;
  const auto resp = _request(net::Method::Get, ENDPOINT_GAMEFLOW_SESSION);
  if (!resp || resp->status != 200) return std::nullopt;
  const auto session = resp->json();
  if (!session) return std::nullopt;
  const ojson* game = json_member(*session, "gameData");
  if (!game || !game->is_object()) return std::nullopt;

  // Unknown player (the client was logging in at connect), or a match that does not list the one we
  // know (another account logged in since): ask the client who is logged in, spaced.
  auto who = summoner();
  std::optional<std::optional<std::string>> found;
  if (who) found = gameflow_champion_of(*game, *who);
  auto lists_players = [&] {
    for (const char* key : {"teamOne", "teamTwo", "playerChampionSelections"})
      if (const ojson* list = json_member(*game, key); list && list->is_array() && !list->empty()) return true;
    return false;
  };
  if (!found && (!who || lists_players()) && claim(next_summoner_, LCU_REFRESH_SPACING)) {
    _cache_summoner_id();
    auto again = summoner();
    if (again && (!who || again->summoner_id != who->summoner_id || again->puuid != who->puuid ||
                  again->internal_name != who->internal_name))
      found = gameflow_champion_of(*game, *again);
  }
  return found ? *found : std::nullopt;
}

std::optional<std::string> LCUConnector::get_ingame_champion() {
  const auto snapshot = live_.fetch();
  return snapshot ? LiveClient::champion(*snapshot, names_) : std::nullopt;
}

std::pair<std::optional<std::string>, std::string> LCUConnector::get_champion_auto(const std::function<bool()>& stopped) {
  // Against a client that stalls each request takes its whole time-out; a stop waits for one.
  const auto halt = [&] { return stopped && stopped(); };
  const std::pair<std::optional<std::string>, std::string> none{std::nullopt, ""};
  if (!is_connected() && !connect()) {
    if (halt()) return none;
    if (auto cn = get_ingame_champion()) return {cn, "Live API"};
    return none;
  }
  if (halt()) return none;
  const auto phase = get_gameflow_phase();
  if (halt()) return none;
  if (phase == "ChampSelect") return {get_champ_select_champion(), "ChampSelect"};
  if (phase == "InProgress" || phase == "GameStart") {
    if (auto cn = get_gameflow_champion()) return {cn, "GameFlow"};
    if (halt()) return none;
    if (auto cn = get_ingame_champion()) return {cn, "Live API"};
    if (halt()) return none;
    if (auto cn = get_champ_select_champion()) return {cn, "ChampSelect"};
    return {std::nullopt, *phase};
  }
  if (auto cn = get_champ_select_champion()) return {cn, "ChampSelect"};
  return {std::nullopt, phase.value_or("")};
}

// ---------------------------------------------------------------- live game state

std::optional<LivePlayerState> LCUConnector::get_live_player_state() {
  const auto snapshot = live_.fetch();
  if (!snapshot) return std::nullopt;
  return LiveClient::player_state(*snapshot);
}

std::optional<LCUConnector::LiveGame> LCUConnector::get_live_game() {
  const auto snapshot = live_.fetch();
  if (!snapshot) return std::nullopt;
  return LiveGame{LiveClient::player_state(*snapshot), LiveClient::champion(*snapshot, names_)};
}

bool LCUConnector::is_in_live_game(const std::function<bool()>& stopped) {
  if (get_gameflow_phase() != "InProgress") return false;
  if (stopped && stopped()) return false;
  const auto state = get_live_player_state();
  return state && (state->level >= 1 || !trim(state->champion).empty());
}

}  // namespace vantrel
