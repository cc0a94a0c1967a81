#include "automation/matchmaking.hpp"

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"

namespace vantrel {

namespace {

bool is_object(const std::optional<ojson>& v) { return v && v->is_object(); }
bool is_true(const ojson* v) { return v && v->is_boolean() && v->get<bool>(); }

}  // namespace

MatchmakingService::MatchmakingService(LCUConnector* lcu, const std::optional<ojson>& flags, EventCallback on_event,
                                       CountdownCallback on_countdown, Clock clock)
    : lcu_(lcu), on_event_(std::move(on_event)), on_countdown_(std::move(on_countdown)), clock_(std::move(clock)) {
  if (flags && flags->is_object())
    for (const auto& [key, value] : flags->items()) set_flag(key, value);
}

MatchmakingService::~MatchmakingService() {
  if (thread_.joinable()) {
    running_ = false;
    thread_.join();
  }
}

void MatchmakingService::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void MatchmakingService::stop() {
  running_ = false;
  tick(std::nullopt, "");
}

void MatchmakingService::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MatchmakingService::set_flag(const std::string& key, const ojson& value) {
  std::lock_guard lock(flags_mutex_);
  if (key == "auto_accept_delay") delay_ = normalize_delay(value, 5);
  else flags_[key] = json_truthy(value);
}

bool MatchmakingService::flag(const std::string& key) const {
  std::lock_guard lock(flags_mutex_);
  auto it = flags_.find(key);
  return it == flags_.end() || it->second;
}

int MatchmakingService::get_delay() const {
  std::lock_guard lock(flags_mutex_);
  return normalize_delay(ojson(delay_), 5);
}

void MatchmakingService::log(const std::string& line) {
  log_line(line);
  if (!on_event_) return;
  try {
    on_event_(line);
  } catch (...) {
  }
}

void MatchmakingService::tick(std::optional<int> seconds, const std::string& label) {
  if (!on_countdown_) return;
  try {
    on_countdown_(seconds, label);
  } catch (...) {
  }
}

void MatchmakingService::run() {
  log("匹配助手已启动 (自动接受/准备)");
  while (running_) {
    try {
      _tick();
    } catch (const std::exception& e) {
      // At most one line every 30 s: a client that keeps failing must not flood the log.
      const double now = clock_.now();
      if (now - last_error_line_ >= ERROR_LINE_SPACING) {
        last_error_line_ = now;
        log_line(fmt::format("[matchmaking] tick error: {}", e.what()));
      }
    }
    // Sleep in steps so that stop() ends the thread promptly.
    for (double slept = 0; slept < POLL_INTERVAL && running_; slept += COUNTDOWN_STEP) clock_.sleep(COUNTDOWN_STEP);
  }
  tick(std::nullopt, "");
  log("匹配助手已停止");
}

bool MatchmakingService::_ensure_lcu() {
  if (!lcu_) return false;
  return lcu_->is_connected() || lcu_->connect();
}

void MatchmakingService::_tick() {
  // Each step may wait on the client: after a stop none is begun.
  if (!_ensure_lcu() || !running_) return;
  if (flag("auto_accept")) _try_accept_ready_check();
  if (!flag("auto_ready") || !running_) return;
  // Champion select has nothing to declare: the client has no ready action there and ARAM's
  // selection ends on its timer.
  const auto phase = lcu_->get_gameflow_phase();
  if (!running_) return;
  if (!phase || *phase == "Lobby" || *phase == "None") {
    _try_party_ready();
    if (running_) _try_start_matchmaking();
  }
}

bool MatchmakingService::_countdown_wait(const std::string& flag_key, const std::string& label,
                                         const std::function<bool()>& still_valid) {
  const int delay = get_delay();
  if (delay <= 0) return running_ && flag(flag_key);
  std::lock_guard lock(countdown_mutex_);
  log(fmt::format("⏳ {} 将在 {} 秒后执行…", label, delay));
  auto cancelled = [&] {
    tick(std::nullopt, "");
    log(fmt::format("⏹ 已取消 {} 倒计时", label));
    return false;
  };
  for (int left = delay; left >= 1; --left) {
    if (!running_ || !flag(flag_key)) return cancelled();
    if (still_valid) {
      bool valid = false;
      try {
        valid = still_valid();
      } catch (...) {
        tick(std::nullopt, "");
        return false;
      }
      if (!valid) {
        tick(std::nullopt, "");
        log(fmt::format("⏹ {} 条件已失效，取消倒计时", label));
        return false;
      }
    }
    tick(left, label);
    for (int step = 0; step < 20; ++step) {
      clock_.sleep(COUNTDOWN_STEP);
      if (!running_ || !flag(flag_key)) return cancelled();
    }
  }
  tick(std::nullopt, "");
  return running_ && flag(flag_key);
}

bool MatchmakingService::_ready_check_needs_accept() {
  const auto rc = lcu_->get_json("/lol-matchmaking/v1/ready-check");
  if (!is_object(rc)) return false;
  const std::string state = json_text(*rc, "state");
  if (state != "InProgress" && state != "EveryoneReady") return false;
  // Only an unanswered check: a player who declined is not overridden.
  return json_text(*rc, "playerResponse") == "None";
}

bool MatchmakingService::_party_needs_ready() {
  const auto lobby = lcu_->get_json("/lol-lobby/v2/lobby");
  if (!is_object(lobby)) return false;
  const ojson* member = json_member(*lobby, "localMember");
  const ojson* ready = member ? json_member(*member, "ready") : nullptr;
  return !(ready && ready->is_boolean() && ready->get<bool>());
}

bool MatchmakingService::_can_start_matchmaking() {
  const auto phase = lcu_->get_gameflow_phase();
  if (!phase || *phase != "Lobby") return false;
  const auto search = lcu_->get_json("/lol-lobby/v2/lobby/matchmaking/search-state");
  if (is_object(search)) {
    const std::string state = json_text(*search, "searchState");
    if (state == "Searching" || state == "Found") return false;
  }
  const auto lobby = lcu_->get_json("/lol-lobby/v2/lobby");
  if (!is_object(lobby) || !is_true(json_member(*lobby, "canStartActivity"))) return false;
  // Only a member the lobby lets start (the leader, in clients without allowedStartActivity).
  const ojson* member = json_member(*lobby, "localMember");
  if (!member || !member->is_object()) return false;
  if (const ojson* allowed = json_member(*member, "allowedStartActivity")) return is_true(allowed);
  return is_true(json_member(*member, "isLeader"));
}

void MatchmakingService::try_action(double& last_attempt, double spacing, const std::function<bool()>& test,
                                    const std::string& flag_key, const std::string& label,
                                    const std::function<bool()>& act, const std::string& success_line) {
  if (clock_.now() - last_attempt < spacing) return;
  if (!test()) return;
  last_attempt = clock_.now();
  if (!_countdown_wait(flag_key, label, test)) return;
  if (!test()) return;
  const bool ok = act();
  last_attempt = clock_.now();
  if (ok) log(success_line);
}

void MatchmakingService::_try_accept_ready_check() {
  try_action(
      last_accept_, ACCEPT_SPACING, [this] { return _ready_check_needs_accept(); }, "auto_accept", "自动接受",
      [this] { return lcu_->post_ok("/lol-matchmaking/v1/ready-check/accept"); },
      "✅ 已自动接受对局确认 (ready-check)");
}

void MatchmakingService::_try_party_ready() {
  try_action(
      last_ready_, PARTY_READY_SPACING, [this] { return _party_needs_ready(); }, "auto_ready", "自动准备",
      // The client takes the ready flag as a number (1: ready).
      [this] { return lcu_->put_ok("/lol-lobby/v1/parties/ready", ojson(1)); },
      "✅ 已自动准备 (party ready)");
}

void MatchmakingService::_try_start_matchmaking() {
  try_action(
      last_search_, SEARCH_SPACING, [this] { return _can_start_matchmaking(); }, "auto_ready", "自动开始",
      [this] { return lcu_->post_ok("/lol-lobby/v2/lobby/matchmaking/search"); },
      "✅ 已发起匹配搜索 (matchmaking/search)");
}

}  // namespace vantrel
