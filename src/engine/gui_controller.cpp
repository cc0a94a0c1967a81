#include "engine/gui_controller.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/reported_hero.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace {

const std::set<std::string> BETWEEN_MATCHES{"PreEndOfGame", "EndOfGame", "WaitingForStats", "Lobby",
                                           "None",         "Matchmaking", "ReadyCheck"};
// "Reconnect": the player is out of the game for a moment, the match goes on.
const std::set<std::string> MATCH_PHASES{"InProgress", "GameStart", "Reconnect"};
// After these a champion still shown belongs to the last match.
const std::set<std::string> MATCH_SIDE{"InProgress",   "GameStart", "Reconnect",      "ChampSelect",
                                       "PreEndOfGame", "EndOfGame", "WaitingForStats"};
// Entering one of these, the last match is over for good: its checkpoints and debts go. A reconnect,
// a phase that could not be read or a restarted client keep them.
const std::set<std::string> MATCH_OVER{"EndOfGame", "Lobby", "None", "Matchmaking", "ReadyCheck", "ChampSelect"};
const std::set<std::string> MATCH_END_REASON{"PreEndOfGame", "EndOfGame", "WaitingForStats"};

bool in(const std::set<std::string>& group, const std::optional<std::string>& phase) {
  return phase && group.count(*phase) > 0;
}

// Sources that only a running match may give; outside one they name the last match's champion.
bool match_only_source(const std::string& source) { return source == "GameFlow" || source == "Live API"; }

}  // namespace

GUIController::GUIController(OverlayQueue& overlay_queue, GuiQueue& gui_queue, std::shared_ptr<const DataManager> dm,
                             GameAnalyzer* analyzer, LCUConnector* lcu, std::optional<Settings> settings,
                             RuneService* rune_service, Options options)
    : overlay_queue_(overlay_queue),
      gui_queue_(gui_queue),
      dm_(std::move(dm)),
      analyzer_(analyzer),
      lcu_(lcu),
      clock_(options.clock ? std::move(*options.clock) : Clock::real()),
      real_waits_(!options.clock),
      settings_(settings.value_or(DEFAULT_SETTINGS)) {
  if (!rune_service) {
    // The controller's owner keeps the connector for the controller's whole life, and this
    // service is the controller's own: it may borrow the connector without sharing it.
    own_runes_ = std::make_unique<RuneService>(std::shared_ptr<LCUConnector>(std::shared_ptr<LCUConnector>(), lcu_));
    rune_service = own_runes_.get();
  }
  runes_ = rune_service;

  ojson flags = ojson::object();
  flags["auto_accept"] = settings_.auto_accept;
  flags["auto_ready"] = settings_.auto_ready;
  flags["auto_accept_delay"] = normalize_delay(ojson(settings_.auto_accept_delay));
  matchmaking_ = std::make_unique<MatchmakingService>(
      lcu_, flags, [this](const std::string& line) { gui(GuiEvent::log(line)); },
      [this](std::optional<int> seconds, const std::string& label) {
        GuiEvent e = GuiEvent::named("countdown");
        e.seconds = seconds;
        e.label = label;
        gui(std::move(e));
      },
      std::move(options.matchmaking_clock));

  AutoHexWatcher::Callbacks cb;
  cb.get_hero = [this] { return current_hero(); };
  cb.on_results = [this](const AnalysisResult& results) {
    overlay(OverlayCommand::update(results));
    gui(GuiEvent::make_status("analyzed", current_hero().value_or("")));
    GuiEvent e = GuiEvent::named("hex_results");
    e.data = _format_hex_results(results);
    gui(std::move(e));
  };
  cb.on_refresh_reminder = [this] { gui(GuiEvent::named("hex_refresh_reminder")); };
  cb.on_invalidate = [this] { overlay_quietly(OverlayCommand::bare("PENDING")); };
  cb.on_status = [this](const std::string& line) { gui(GuiEvent::log(line)); };
  auto_hex_ = std::make_unique<AutoHexWatcher>(lcu_, analyzer_, std::move(cb), std::nullopt, settings_.auto_hex, clock_);
  // One gate for both: the engine's, which tolerates a missed answer, and costs the watcher no request.
  auto_hex_->set_gate([this] { return hex_ingame_.load(); });
}

GUIController::~GUIController() {
  stop();
  join();
}

// ------------------------------------------------------------------------------- small helpers

void GUIController::print(const std::string& line) { log_line(line); }

void GUIController::sleep(double seconds) {
  if (!real_waits_) {
    clock_.sleep(seconds);
    return;
  }
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !running_.load(); });
}

void GUIController::print_and_send(const std::string& line) {
  print(line);
  gui(GuiEvent::log(line));
}

void GUIController::overlay(OverlayCommand command) { overlay_queue_.put(std::move(command)); }

void GUIController::overlay_quietly(OverlayCommand command) {
  try {
    overlay_queue_.put(std::move(command));
  } catch (...) {
  }
}

void GUIController::gui(GuiEvent event) { gui_queue_.put(std::move(event)); }

std::optional<std::string> GUIController::current_hero() const {
  std::lock_guard lock(hero_mutex_);
  return current_hero_;
}

void GUIController::set_current_hero(std::optional<std::string> name) {
  std::lock_guard lock(hero_mutex_);
  current_hero_ = std::move(name);
}

Settings GUIController::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void GUIController::push_fast_poll(double until) {
  double current = fast_poll_until_.load();
  while (current < until && !fast_poll_until_.compare_exchange_weak(current, until)) {
  }
}

void GUIController::_clear_lock_flags() {
  champ_select_locked_ = false;
  runes_applied_on_lock_ = false;
}

bool GUIController::in_live_game() {
  if (!lcu_) return false;
  try {
    return lcu_->is_in_live_game([this] { return !running_.load(); });
  } catch (...) {
    return false;
  }
}

std::string GUIController::_format_hex_results(const AnalysisResult& results) {
  std::vector<std::string> lines;
  for (const auto& key : REGION_KEYS) {
    const CardEntry* e = results.card(key);
    if (!e) continue;
    if (e->is_valid()) {
      std::string text = e->text;
      std::replace(text.begin(), text.end(), '\n', ' ');
      std::string line = "● " + trim(text);
      const std::optional<int> rank = e->overall_rank ? e->overall_rank : e->t_rank;
      if (rank && *rank != 0) line += fmt::format("  (总No.{})", *rank);
      if (e->is_highlight()) line += "  ⭐推荐";
      lines.push_back(std::move(line));
    } else if (e->error) {
      lines.emplace_back("○ 未识别");
    }
  }
  for (const std::string& text : results.hint_texts()) {
    lines.emplace_back();
    lines.push_back(text);
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// ------------------------------------------------------------------------------- thread

void GUIController::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void GUIController::stop() {
  {
    std::lock_guard lock(wake_mutex_);
    running_ = false;
  }
  wake_.notify_all();
  // An analysis not yet begun is not begun.
  auto_hex_->set_enabled(false);
  try {
    matchmaking_->stop();
  } catch (...) {
  }
}

void GUIController::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  matchmaking_->join();
}

void GUIController::run() {
  matchmaking_->start();
  while (running_) {
    // A failure that escapes a phase is printed and the engine starts over with detection, so
    // that nothing short of stop() ends the thread.
    try {
      _auto_detect_phase();
      if (!running_) break;
      _listening_phase();
    } catch (const std::exception& e) {
      print(fmt::format("[engine] {}", e.what()));
      sleep(RESET_SLEEP);
    }
  }
  try {
    matchmaking_->stop();
  } catch (...) {
  }
}

// ------------------------------------------------------------------------------- detection

std::pair<std::optional<std::string>, std::string> GUIController::_try_auto_detect(bool verbose) {
  if (!lcu_) {
    if (verbose) print("⚠ LCU 连接器未初始化");
    return {std::nullopt, ""};
  }
  if (!lcu_->is_connected()) {
    if (verbose) print("尝试连接 LCU...");
    const bool ok = lcu_->connect();
    if (verbose)
      print(ok ? fmt::format("✅ LCU 已连接 (端口: {})", lcu_->port().value_or(""))
               : std::string("⚠ LCU 未连接 (客户端可能未启动或需要管理员权限)"));
  }
  // A stop waits for the request under way, not for the rest of the sequence.
  if (!running_) return {std::nullopt, ""};
  auto [name, source] = lcu_->get_champion_auto([this] { return !running_.load(); });
  if (!running_) return {std::nullopt, ""};
  if (verbose && !name) {
    std::optional<std::string> phase;
    if (lcu_->is_connected()) phase = lcu_->get_gameflow_phase();
    print(phase ? fmt::format("   当前阶段: {} (未检测到英雄)", *phase) : std::string("   未获取到游戏阶段信息"));
  }
  if (!name) return {std::nullopt, source};
  return {_reported_hero(*name), source};
}

std::optional<std::string> GUIController::_reported_hero(const std::string& name) const {
  return reported_hero(*dm_, name);
}

std::optional<std::int64_t> GUIController::_read_game_id() {
  const auto session = lcu_->get_json("/lol-gameflow/v1/session");
  if (!session) return std::nullopt;
  const ojson* game = json_member(*session, "gameData");
  if (!game) return std::nullopt;
  const auto id = json_int<std::int64_t>(*game, "gameId");
  return id && *id > 0 ? id : std::nullopt;
}

void GUIController::_new_match() {
  game_id_.reset();
  try {
    auto_hex_->reset_match();
  } catch (...) {
  }
}

double GUIController::_detect_sleep() {
  double wait = 0.75;
  try {
    // After a stop the wait is cut short anyway: no request to size it.
    if (lcu_ && running_ && lcu_->is_connected()) {
      const auto phase = lcu_->get_gameflow_phase();
      if (phase == "ChampSelect") wait = champ_select_locked_ ? 0.9 : 0.55;
      else if (in(MATCH_PHASES, phase)) wait = 1.0;
      else wait = 1.2;
    }
  } catch (...) {
  }
  return wait;
}

void GUIController::_auto_detect_phase() {
  if (!running_) return;
  gui(GuiEvent::make_status("connecting"));
  print("正在连接英雄联盟客户端...");
  push_fast_poll(now() + AUTO_DETECT_FAST_POLL);

  for (int attempt = 0; attempt < AUTO_DETECT_ATTEMPTS; ++attempt) {
    if (!running_) return;
    auto [name, source] = _try_auto_detect(attempt % VERBOSE_EVERY == 0);
    if (name) {
      print(fmt::format("✅ 自动识别到英雄: [{}] (来源: {})", *name, source));
      // The champion is known even when showing it fails (a damaged rune file, a consumer of the
      // queues gone): say so and go on listening with it. In champion select the page is written
      // by the lock's rune pass of the listening loop, once per lock.
      const bool champ_select = source.rfind("ChampSelect", 0) == 0;
      try {
        _apply_hero_change(*name, source, false, champ_select ? std::optional<bool>(false) : std::nullopt);
      } catch (const std::exception& e) {
        print(fmt::format("[auto_detect] {}", e.what()));
      }
      return;
    }
    if (reset_requested_.exchange(false)) {
      set_current_hero(std::nullopt);
      _clear_hero_dependent_state();
      break;
    }
    GuiEvent waiting = GuiEvent::make_status("waiting");
    waiting.attempt = attempt;
    gui(std::move(waiting));
    sleep(_detect_sleep());
  }
  print("暂未检测到英雄，可在上方手动输入英雄名");
  print("提示: 如果客户端已打开，请尝试以管理员身份运行本程序");
  gui(GuiEvent::make_status("idle"));
  overlay(OverlayCommand::text("STATUS", "暂无英雄\n点击识别英雄或手动输入"));
}

// ------------------------------------------------------------------------------- listening

void GUIController::_listening_phase() {
  const auto hero = current_hero();
  gui(GuiEvent::make_status("listening", hero.value_or("")));
  print(fmt::format("引擎运行中... 当前英雄: {}（点击界面按钮操作）", hero.value_or("未指定")));
  // The first phase read of this run is where the engine stands, not a phase newly entered.
  phase_seen_ = false;

  // Each step may wait on the client: a stop is looked at before every one.
  while (running_) {
    if (reset_requested_.exchange(false)) {
      print("重置: 重新进入自动检测阶段");
      set_current_hero(std::nullopt);
      _leave_hex_session("重置");
      _new_match();
      _clear_hero_dependent_state();
      sleep(RESET_SLEEP);
      return;
    }
    _track_phase();
    if (!running_) break;
    try {
      _watch_window_mode();
    } catch (const std::exception& e) {
      print(fmt::format("[window_mode] {}", e.what()));
    }
    if (!running_) break;
    try {
      _sync_hex_ingame_gate();
    } catch (const std::exception& e) {
      print(fmt::format("[hex_gate] {}", e.what()));
    }
    if (!running_) break;
    try {
      _poll_hero();
    } catch (const std::exception& e) {
      print(fmt::format("[hero_poll] {}", e.what()));
    }
    if (!running_) break;
    try {
      auto_hex_->tick();
    } catch (const std::exception& e) {
      print(fmt::format("[auto_hex] {}", e.what()));
    }
    sleep(LISTEN_SLEEP);
  }
}

void GUIController::_track_phase() {
  if (!lcu_ || !lcu_->is_connected()) return;
  const double t = now();
  if (phase_seen_ && !lcu_->events_up() && !elapsed(t, last_phase_read_, PHASE_POLL_FALLBACK)) return;
  last_phase_read_ = t;
  try {
    const std::optional<std::string> phase = lcu_->get_gameflow_phase();  // unreadable: a value of its own
    if (!running_) return;
    if (phase_seen_ && phase == last_phase_) return;
    const bool first = !phase_seen_;
    phase_seen_ = true;
    const std::optional<std::string> previous = last_phase_;
    // The match the checkpoints belong to: a new game id is a new match, the same one (back from
    // a reconnect, a failed read, a restarted client) keeps them.
    if (phase == "InProgress") {
      const auto id = _read_game_id();
      if (id && game_id_ && *id != *game_id_) _new_match();
      if (id) game_id_ = id;
    }
    if (in(MATCH_OVER, phase)) _new_match();
    const bool leaving_side = in(BETWEEN_MATCHES, phase) || phase == "ChampSelect" || phase == "GameStart";
    if (leaving_side && (previous == "InProgress" || hex_ingame_))
      _leave_hex_session(in(MATCH_END_REASON, phase) ? "对局结束" : "已离开对局");
    if (in(BETWEEN_MATCHES, phase) && (in(MATCH_SIDE, previous) || current_hero())) _forget_match_hero("局间清理");
    if (phase == "ChampSelect") {
      push_fast_poll(now() + CHAMP_SELECT_FAST_POLL);
      // Started during champion select: the champion just found stays.
      if (!first) {
        _clear_lock_flags();
        _forget_match_hero("进入选人", true);
      }
    } else if (previous == "ChampSelect") {
      _clear_lock_flags();
    }
    last_phase_ = phase;
  } catch (...) {
    // Phase tracking fails silently: the next pass reads the phase again.
  }
}

void GUIController::_watch_window_mode() {
  if (!lcu_ || !lcu_->is_connected()) return;
  const auto change = window_mode_.poll(*lcu_, now());
  if (!change) return;
  if (change->line) print(*change->line);
  gui(GuiEvent::window_mode(change->mode, change->line));
}

void GUIController::_sync_hex_ingame_gate() {
  const double t = now();
  const double interval = hex_ingame_ ? GATE_POLL_OPEN : GATE_POLL_CLOSED;
  if (!elapsed(t, last_hex_gate_poll_, interval)) return;
  last_hex_gate_poll_ = t;
  if (in_live_game()) {
    gate_gap_reads_ = 0;
    _enter_hex_session();
    return;
  }
  if (!hex_ingame_) return;
  // One missed answer is no end of the match: only a run of failures lasting the tolerance is.
  if (gate_gap_reads_ == 0 || t < gate_gap_since_) gate_gap_since_ = t;
  ++gate_gap_reads_;
  if (gate_gap_reads_ >= GATE_GAP_READS && t - gate_gap_since_ >= GATE_GAP_TOLERANCE) _leave_hex_session("已离开对局");
}

void GUIController::_poll_hero() {
  const double t = now();
  const bool champ_select = last_phase_ == "ChampSelect";
  double period = 4.0;
  if (champ_select && !champ_select_locked_) period = 0.55;
  else if (champ_select || t < fast_poll_until_) period = 1.0;
  else if (in(MATCH_PHASES, last_phase_)) period = 2.0;
  if (!elapsed(t, last_hero_poll_, period)) return;
  last_hero_poll_ = t;

  auto [name, source] = _try_auto_detect(false);
  if (!running_) return;
  if (name && (in(BETWEEN_MATCHES, last_phase_) || champ_select) && match_only_source(source)) name.reset();

  std::optional<std::string> pick;
  bool locked = false;
  if (champ_select && lcu_ && lcu_->is_connected()) std::tie(pick, locked) = lcu_->get_champ_select_pick_state();
  if (pick) pick = _reported_hero(*pick);
  const bool new_lock = locked && !champ_select_locked_;

  // A lock applies the page once, in its rune pass below; the hero change it brings only shows it.
  const std::optional<bool> apply = new_lock ? std::optional<bool>(false) : std::nullopt;
  if (name && name != current_hero()) _apply_hero_change(*name, source, false, apply);
  if (!champ_select || !lcu_ || !lcu_->is_connected()) return;

  if (pick && pick != current_hero()) _apply_hero_change(*pick, locked ? "ChampSelect锁定" : "ChampSelect", false, apply);
  if (!locked) {
    _clear_lock_flags();
    return;
  }
  if (!new_lock) return;
  champ_select_locked_ = true;
  // The pick, when there is one, is the current champion by now.
  _on_champ_select_lock(current_hero().value_or(""));
}

// ------------------------------------------------------------------------------- in-match mode

void GUIController::_enter_hex_session() {
  if (hex_ingame_.exchange(true)) return;
  overlay_quietly(OverlayCommand::bare("FAB_SHOW"));
  gui(GuiEvent::log("🎮 已进入对局 — 可识别海克斯（右上角读秒出现后）"));
  // Leaving the mode took the rune line down; back in the match it shows again.
  if (const auto hero = current_hero()) _push_rune_strip(hero);
}

void GUIController::_leave_hex_session(const std::string& reason) {
  const bool was_open = hex_ingame_.exchange(false);
  gate_gap_reads_ = 0;
  // The watcher stops looking; its checkpoints stay with the match (see _track_phase).
  try {
    auto_hex_->pause_match();
  } catch (...) {
  }
  overlay_quietly(OverlayCommand::bare("CLEAR"));
  overlay_quietly(OverlayCommand::bare("FAB_HIDE"));
  overlay_quietly(OverlayCommand::text("RUNE_STRIP", ""));
  overlay_quietly(OverlayCommand::text("ITEM_STRIP", ""));
  GuiEvent e = GuiEvent::named("hex_results");
  e.data = "";
  gui(std::move(e));
  if (was_open) gui(GuiEvent::log(fmt::format("⏹ {}，已停止海克斯识别并清空推荐", reason)));
}

// ------------------------------------------------------------------------------- champion

std::string GUIController::_apply_hero_change(const std::string& name, const std::string& source, bool manual,
                                              std::optional<bool> apply_runes) {
  const auto old = current_hero();
  if (name != old) {
    if (old) print(fmt::format("英雄已切换 ({}): {} → {}", source, *old, name));
    _clear_hero_dependent_state();
  }
  set_current_hero(name);
  GuiEvent found = GuiEvent::named("hero_found");
  found.hero = name;
  found.source = !source.empty() ? source : manual ? "手动输入" : "";
  gui(std::move(found));
  // A champion the statistics do not know is still the champion; the offers go unranked.
  const bool no_stats = !dm_->has_stats(name);
  if (no_stats) print_and_send(fmt::format("⚠ 英雄 [{}] 暂无统计，海克斯推荐不排名", name));
  overlay(OverlayCommand::text("STATUS", fmt::format("当前: {}{}\n点击刷新识别", name, no_stats ? "（暂无统计）" : "")));
  _maybe_show_runes(name, apply_runes);
  return name;
}

void GUIController::_clear_hero_dependent_state() {
  overlay_quietly(OverlayCommand::bare("CLEAR"));
  try {
    auto_hex_->clear_offer_tracking();
  } catch (...) {
  }
  GuiEvent e = GuiEvent::named("rune_info");
  e.text = "";
  e.hero = current_hero();
  gui(std::move(e));
  overlay(OverlayCommand::text("RUNE_STRIP", ""));
  overlay(OverlayCommand::text("ITEM_STRIP", ""));
}

bool GUIController::_forget_match_hero(const std::string& reason, bool forced) {
  _clear_lock_flags();
  last_hero_poll_ = 0;
  push_fast_poll(now() + CHAMP_SELECT_FAST_POLL);
  const auto old = current_hero();
  if (!old && !forced) return false;
  set_current_hero(std::nullopt);
  _clear_hero_dependent_state();

  GuiEvent cleared = GuiEvent::named("hero_cleared");
  cleared.label = WAITING_HERO_LABEL;
  gui(std::move(cleared));
  GuiEvent runes = GuiEvent::named("rune_info");
  runes.text = fmt::format("符文: {}", WAITING_HERO_LABEL);
  runes.cleared = true;
  gui(std::move(runes));
  gui(GuiEvent::make_status("waiting", WAITING_HERO_LABEL));
  overlay(OverlayCommand::bare("CLEAR"));
  overlay(OverlayCommand::text("STATUS", fmt::format("{}\n自动接受后将重新识别", WAITING_HERO_LABEL)));
  if (old) {
    const std::string line = fmt::format("已清除上场英雄 [{}]，等待本局识别", *old);
    print_and_send(reason.empty() ? line : reason + " — " + line);
  }
  return true;
}

void GUIController::_maybe_show_runes(const std::string& name, std::optional<bool> apply) {
  const auto [page, source] = runes_->recommend(name);
  const std::string summary = RuneService::format_summary(page, source);
  print(summary);
  GuiEvent e = GuiEvent::named("rune_info");
  e.text = summary;
  e.hero = name;
  gui(std::move(e));
  _push_rune_strip(name);
  if (apply.value_or(settings().auto_apply_runes)) {
    const auto [ok, message] = runes_->apply(page);
    print_and_send(message);
  }
}

void GUIController::_push_rune_strip(const std::optional<std::string>& name) {
  try {
    if (!name) {
      overlay(OverlayCommand::text("RUNE_STRIP", ""));
      overlay(OverlayCommand::text("ITEM_STRIP", ""));
      return;
    }
    overlay(OverlayCommand::text("RUNE_STRIP", RuneService::format_strip_line(runes_->recommend(*name).first)));
    overlay(OverlayCommand::text("ITEM_STRIP", ""));
  } catch (const std::exception& e) {
    print(fmt::format("rune strip push: {}", e.what()));
  }
}

void GUIController::_on_champ_select_lock(const std::string& name) {
  if (name.empty() || runes_applied_on_lock_) return;
  runes_applied_on_lock_ = true;
  _maybe_show_runes(name);
}

// ------------------------------------------------------------------------------- the user's actions

std::optional<std::string> GUIController::set_hero(const std::string& name) {
  const auto valid = dm_->validate_hero(name);
  if (!valid) return std::nullopt;
  print(fmt::format("✅ 已手动锁定英雄: {}", *valid));
  return _apply_hero_change(*valid, "手动输入", true);
}

bool GUIController::trigger_analyze() {
  try {
    // The engine's in-match gate rides out a missed Live Client answer or two; a single strict
    // check would call a running match over. Only while the gate is closed is the client asked.
    if (!hex_ingame_.load() && !in_live_game()) {
      overlay(OverlayCommand::text("STATUS", "⚠ 尚未进入对局\n进入对局且右上角读秒出现后再识别海克斯"));
      gui(GuiEvent::log("⚠ 尚未进入对局 — 进入对局且右上角读秒出现后再识别海克斯"));
      gui(GuiEvent::make_status("idle"));
      return false;
    }
    const auto hero = current_hero();
    if (!hero) {
      overlay(OverlayCommand::text("STATUS", "⚠ 尚未锁定英雄\n请点击识别英雄"));
      gui(GuiEvent::make_status("no_hero_warning"));
      return false;
    }
    if (!analyzer_) throw std::runtime_error("分析器未初始化");
    gui(GuiEvent::make_status("analyzing", *hero));
    overlay(OverlayCommand::text("STATUS", fmt::format("🔎 分析 [{}]...", *hero)));
    print(fmt::format("正在分析: {}...", *hero));
    const AnalysisResult result = analyzer_->analyze(*hero);
    overlay(OverlayCommand::update(result));
    gui(GuiEvent::make_status("analyzed", *hero));
    GuiEvent e = GuiEvent::named("hex_results");
    e.data = _format_hex_results(result);
    gui(std::move(e));
    print(fmt::format("分析完成: {}", *hero));
    auto_hex_->notify_manual_refresh(result, true);
    auto_hex_->mark_ui_gone_if_needed(result);
    return true;
  } catch (const std::exception& e) {
    std::cerr << fmt::format("[trigger_analyze] {}", e.what()) << std::endl;
    return false;
  }
}

std::optional<std::string> GUIController::trigger_refresh_hero() {
  try {
    push_fast_poll(now() + REFRESH_FAST_POLL);
    last_hero_poll_ = 0;
    gui(GuiEvent::make_status("refreshing"));
    overlay(OverlayCommand::text("STATUS", "刷新英雄..."));
    print("点击识别英雄: 正在从 LCU / Live Client 获取…");
    auto [name, source] = _try_auto_detect(false);
    const auto current = current_hero();
    if (name && name != current) {
      _apply_hero_change(*name, source);
      overlay(OverlayCommand::text("STATUS", fmt::format("已切换: {}\n点击刷新识别", *name)));
    } else if (name) {
      GuiEvent e = GuiEvent::named("hero_confirmed");
      e.hero = *name;
      gui(std::move(e));
      overlay(OverlayCommand::text("STATUS", fmt::format("当前: {}\n点击刷新识别", *name)));
    } else {
      overlay(OverlayCommand::text("STATUS", fmt::format("当前: {}\n点击刷新识别", current.value_or("未知"))));
    }
    return name;
  } catch (const std::exception& e) {
    std::cerr << fmt::format("[trigger_refresh_hero] {}", e.what()) << std::endl;
    return std::nullopt;
  }
}

void GUIController::request_reset() {
  print("重置: 请求重新进入自动检测阶段");
  gui(GuiEvent::make_status("resetting"));
  reset_requested_ = true;
}

std::pair<bool, std::string> GUIController::apply_runes_for_current() {
  const auto hero = current_hero();
  if (!hero) return {false, "尚未锁定英雄"};
  try {
    const auto [page, source] = runes_->recommend(*hero);
    print(RuneService::format_summary(page, source));
    auto result = runes_->apply(page);
    print_and_send(result.second);
    return result;
  } catch (const std::exception& e) {
    std::cerr << fmt::format("[apply_runes] {}", e.what()) << std::endl;
    return {false, e.what()};
  }
}

void GUIController::update_setting(const std::string& key, const ojson& value) {
  if (key == "auto_accept_delay") {
    const int delay = normalize_delay(value);
    {
      std::lock_guard lock(settings_mutex_);
      settings_.auto_accept_delay = delay;
    }
    matchmaking_->set_flag(key, ojson(delay));
    return;
  }
  const bool on = json_truthy(value);
  {
    std::lock_guard lock(settings_mutex_);
    if (key == "auto_accept") settings_.auto_accept = on;
    else if (key == "auto_ready") settings_.auto_ready = on;
    else if (key == "auto_hex") settings_.auto_hex = on;
    else if (key == "auto_apply_runes") settings_.auto_apply_runes = on;
    else if (key == "overlay_topmost") settings_.overlay_topmost = on;
  }
  if (key == "auto_accept" || key == "auto_ready") matchmaking_->set_flag(key, ojson(on));
  else if (key == "auto_hex") auto_hex_->set_enabled(on);
}

}  // namespace vantrel
