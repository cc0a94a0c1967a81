#include "automation/hex_watcher.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace vantrel {

const std::map<std::string, std::pair<int, std::string>> AutoHexWatcher::REASONS{
    {"option_change", {5, "选项刷新"}}, {"manual", {5, "手动"}},         {"death", {4, "死亡/泉水"}},
    {"checkpoint", {3, "检查点"}},      {"ui", {2, "选牌 UI"}},          {"ui_keep", {1, "选牌持续刷新"}},
};

namespace {

int priority_of(const std::string& reason) {
  auto it = AutoHexWatcher::REASONS.find(reason);
  return it == AutoHexWatcher::REASONS.end() ? 0 : it->second.first;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The snapshot form of one card's text: spaces and "." removed, trimmed.
std::string snapshot_text(const OcrResult& result) {
  std::string joined;
  for (const auto& item : result) joined += item.text;
  std::string out;
  for (char32_t cp : utf8_to_u32(joined))
    if (!is_unicode_space(cp) && cp != U'.') append_utf8(out, cp);
  return trim(out);
}

// Some card read, or said something other than "no text".
bool has_signal(const AnalysisResult& results) {
  if (results.empty()) return false;
  for (const auto& e : results.cards)
    if (!e.error || !contains(e.text, "无文字")) return true;
  return false;
}

}  // namespace

AutoHexWatcher::AutoHexWatcher(LCUConnector* lcu, GameAnalyzer* analyzer, Callbacks callbacks,
                               std::optional<std::vector<int>> checkpoints, bool enabled, Clock clock)
    : AutoHexWatcher(Sources{}, std::move(callbacks), std::move(checkpoints), enabled, std::move(clock)) {
  if (lcu) {
    src_.in_live_game = [lcu] { return lcu->is_in_live_game(); };
    src_.live_state = [lcu] { return lcu->get_live_player_state(); };
  }
  if (analyzer) {
    src_.capture = [analyzer] { return analyzer->capture_all_regions(); };
    src_.probe = [analyzer] { return analyzer->probe_ui_screen(); };
    src_.ocr = [analyzer](const cv::Mat& img) { return analyzer->ocr().read(img, true); };
    src_.analyze = [analyzer](const std::string& hero) { return analyzer->analyze(hero); };
  }
}

AutoHexWatcher::AutoHexWatcher(Sources sources, Callbacks callbacks, std::optional<std::vector<int>> checkpoints,
                               bool enabled, Clock clock)
    : src_(std::move(sources)),
      cb_(std::move(callbacks)),
      checkpoints_(checkpoints ? *checkpoints
                               : std::vector<int>(HEX_LEVEL_CHECKPOINTS.begin(), HEX_LEVEL_CHECKPOINTS.end())),
      clock_(std::move(clock)),
      enabled_(enabled) {}

// --- small helpers -------------------------------------------------------------------------------

void AutoHexWatcher::later(std::function<void()> call) { outbox_.push_back(std::move(call)); }

void AutoHexWatcher::report(const std::string& line) {
  later([this, line] {
    log_line(line);
    if (cb_.on_status) cb_.on_status(line);
  });
}

void AutoHexWatcher::flush(Lock& lock) {
  if (outbox_.empty()) return;
  auto calls = std::move(outbox_);
  outbox_.clear();
  lock.unlock();
  for (auto& call : calls) {
    try {
      call();
    } catch (...) {
      // A failing notification must not stop the watcher.
    }
  }
  lock.lock();
}

std::string AutoHexWatcher::label_of(const std::string& reason) const {
  if (reason == "checkpoint")
    return pending_cp_ ? fmt::format("检查点 Lv.{}", *pending_cp_) : std::string("检查点");
  auto it = REASONS.find(reason);
  return it == REASONS.end() ? reason : it->second.second;
}

bool AutoHexWatcher::gate() {
  if (!src_.in_live_game) return false;
  try {
    return src_.in_live_game();
  } catch (...) {
    return false;
  }
}

UiProbe AutoHexWatcher::probe() {
  if (!src_.probe) return {};
  try {
    return src_.probe();
  } catch (...) {
    return {};
  }
}

void AutoHexWatcher::note_read(bool black, double now) {
  last_read_at_ = now;
  if (black_told_) return;
  black_reads_ = black ? black_reads_ + 1 : 0;
  if (black_reads_ >= BLACK_READS) {
    black_told_ = true;
    report(BLACK_CAPTURE_NOTICE);
  }
}

// --- state steps (lock held) ---------------------------------------------------------------------

void AutoHexWatcher::owe_checkpoint(int cp) {
  if (fired_.count(cp) || owed_.count(cp)) return;
  owed_.insert(cp);
  idle_until_next_ = false;
  report(fmt::format("⚡ 到达海克斯检查点 Lv.{}，选牌窗口未开 — 已记欠账，待死亡/泉水或 UI 出现后兑现…", cp));
}

bool AutoHexWatcher::redeem_owed_if_ready(bool dead, bool visible, const char* source) {
  if (owed_.empty() || (!dead && !visible)) return false;
  std::optional<int> best;
  for (int cp : owed_)
    if (!fired_.count(cp)) best = best ? std::max(*best, cp) : cp;
  if (!best) {
    owed_.clear();
    return false;
  }
  // While dead every cycle with cards redeems again; say so only for a new redemption.
  const bool again = pending_cp_ == *best && (pending_reason_ || pick_cycle_active_);
  // Its recommendation is on screen already: the keep-refresh keeps it current, quietly.
  if (again && pick_cycle_active_) return true;
  pending_cp_ = *best;
  idle_until_next_ = false;
  // Cards seen go at once; a death alone waits out the hold of an analysis that found nothing.
  retry_after_ = visible ? 0 : hold_until_;
  queue_reason("checkpoint");
  if (!again) report(fmt::format("💎 兑现检查点 Lv.{}（{}），开始识别…", *best, source));
  return true;
}

void AutoHexWatcher::queue_reason(const std::string& reason) {
  if (!pending_reason_ || priority_of(reason) >= priority_of(*pending_reason_)) pending_reason_ = reason;
  if (reason != "checkpoint") idle_until_next_ = false;
}

void AutoHexWatcher::continue_or_stop_refresh(bool still_there, double now) {
  if (still_there) {
    pending_reason_ = "ui_keep";
    retry_after_ = now + UI_KEEP_REFRESH_INTERVAL;
  } else {
    pending_reason_.reset();
  }
}

void AutoHexWatcher::settle_pick_cycle_on_ui_gone() {
  if (pending_reason_ == "ui_keep") pending_reason_.reset();
  if (!pick_cycle_active_) return;
  pick_cycle_active_ = false;
  death_pick_done_ = true;
  if (pending_cp_) {
    // The pick settles every lower debt too: a player who joined late owes nothing below it.
    for (auto it = owed_.begin(); it != owed_.end();) {
      if (*it <= *pending_cp_) {
        fired_.insert(*it);
        it = owed_.erase(it);
      } else {
        ++it;
      }
    }
    fired_.insert(*pending_cp_);
    report(fmt::format("✅ 检查点 Lv.{} 选牌完成（欠账已清）", *pending_cp_));
    pending_cp_.reset();
    idle_until_next_ = true;
    pending_reason_.reset();  // nothing queued for an offer that is gone
  }
}

void AutoHexWatcher::reset_locked() {
  black_reads_ = 0;
  black_told_ = false;
  fired_.clear();
  owed_.clear();
  last_level_ = 0;
  idle_until_next_ = false;
  pending_cp_.reset();
  clear_offer_locked();
}

void AutoHexWatcher::pause_locked() {
  if (pending_cp_ && !fired_.count(*pending_cp_)) owed_.insert(*pending_cp_);
  pending_cp_.reset();
  clear_offer_locked();
}

// What one offer and one life hold; a reset and a pause both drop it.
void AutoHexWatcher::clear_offer_locked() {
  pending_reason_.reset();
  retry_after_ = 0;
  in_game_ = false;
  was_dead_ = false;
  dead_until_ = 0;
  last_option_snapshot_.reset();
  option_change_since_.reset();
  ui_was_visible_ = false;
  pick_cycle_active_ = false;
  suppress_retry_ = false;
  death_pick_done_ = false;
  dead_no_text_ = false;
  hold_until_ = 0;
  gap_since_.reset();
  gap_reads_ = 0;
  snapshot_cache_.reset();
  ++epoch_;
}

bool AutoHexWatcher::gap_too_long(double now) {
  if (!gap_since_ || now < *gap_since_) gap_since_ = now;
  ++gap_reads_;
  return gap_reads_ >= LIVE_GAP_READS && now - *gap_since_ >= LIVE_GAP_TOLERANCE;
}

// --- public --------------------------------------------------------------------------------------

void AutoHexWatcher::set_enabled(bool value) {
  std::lock_guard lock(m_);
  enabled_ = value;
}

bool AutoHexWatcher::enabled() const {
  std::lock_guard lock(m_);
  return enabled_;
}

void AutoHexWatcher::reset_match() {
  std::lock_guard lock(m_);
  reset_locked();
}

void AutoHexWatcher::pause_match() {
  Lock lock(m_);
  if (in_game_) pause_locked();
}

void AutoHexWatcher::set_gate(std::function<bool()> gate) {
  std::lock_guard lock(m_);
  src_.in_live_game = std::move(gate);
}

void AutoHexWatcher::clear_offer_tracking() {
  std::lock_guard lock(m_);
  last_option_snapshot_.reset();
  option_change_since_.reset();
  ui_was_visible_ = false;
  idle_until_next_ = false;
  pending_cp_.reset();
  pending_reason_.reset();
  pick_cycle_active_ = false;
  ++epoch_;
}

AutoHexWatcher::State AutoHexWatcher::state() const {
  std::lock_guard lock(m_);
  State s;
  s.fired = fired_;
  s.owed = owed_;
  s.last_level = last_level_;
  s.idle_until_next = idle_until_next_;
  s.pending_cp = pending_cp_;
  s.pending_reason = pending_reason_;
  s.retry_after = retry_after_;
  s.in_game = in_game_;
  s.was_dead = was_dead_;
  s.ui_was_visible = ui_was_visible_;
  s.pick_cycle_active = pick_cycle_active_;
  s.suppress_retry = suppress_retry_;
  s.last_option_snapshot = last_option_snapshot_;
  s.option_change_since = option_change_since_;
  return s;
}

std::pair<std::optional<std::string>, bool> AutoHexWatcher::_snapshot_options() {
  bool black = false;
  return snapshot_options(black);
}

std::pair<std::optional<std::string>, bool> AutoHexWatcher::snapshot_options(bool& black) {
  black = false;
  std::map<std::string, cv::Mat> shots;
  try {
    if (src_.capture) shots = src_.capture();
  } catch (...) {
    return {std::nullopt, false};
  }
  if (shots.empty()) return {std::nullopt, false};
  black = strips_all_black(shots);
  if (black) return {std::nullopt, false};  // nothing can be read from it

  // Key: every image's size, type and pixels. Cards standing still are not read again.
  std::string key;
  for (const auto& [name, img] : shots) {
    key += fmt::format("{}:{}x{}:{};", name, img.cols, img.rows, img.type());
    if (img.empty()) continue;
    const cv::Mat c = img.isContinuous() ? img : img.clone();
    key.append(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize());
  }
  {
    std::lock_guard lock(m_);
    if (snapshot_cache_ && snapshot_cache_->first == key)
      return {snapshot_cache_->second.text, snapshot_cache_->second.visible};
  }

  std::map<std::string, std::string> texts;
  try {
    for (const auto& [name, img] : shots) texts[name] = src_.ocr && !img.empty() ? snapshot_text(src_.ocr(img)) : "";
  } catch (...) {
    return {std::nullopt, false};
  }
  std::vector<std::string> cards;
  for (const auto& k : REGION_KEYS) cards.push_back(texts.count(k) ? texts[k] : std::string());
  if (std::all_of(cards.begin(), cards.end(), [](const std::string& t) { return t.empty(); })) {
    cards.clear();
    for (const auto& [name, t] : texts) cards.push_back(t);
  }
  Snapshot snap;
  if (std::any_of(cards.begin(), cards.end(), [](const std::string& t) { return utf8_to_u32(t).size() >= 2; })) {
    std::string joined;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      if (i) joined += '|';
      joined += cards[i].empty() ? std::string("_") : cards[i];
    }
    snap.text = std::move(joined);
    snap.visible = true;
  }
  std::lock_guard lock(m_);
  snapshot_cache_ = std::make_pair(std::move(key), snap);
  return {snap.text, snap.visible};
}

void AutoHexWatcher::notify_manual_refresh(const AnalysisResult& results, bool skip_snapshot) {
  const bool in_game = gate();
  Lock lock(m_);
  if (!in_game) {
    report("⚠ 尚未进入对局 — 进入对局且右上角读秒出现后再识别海克斯");
    flush(lock);
    return;
  }
  suppress_retry_ = false;
  bool visible = false;
  std::optional<std::string> snapshot;
  if (skip_snapshot) {
    visible = has_signal(results);
    snapshot = last_option_snapshot_;
  } else {
    lock.unlock();
    const auto [text, vis] = _snapshot_options();
    lock.lock();
    visible = vis;
    snapshot = text;
    if (vis && text) last_option_snapshot_ = text;
  }
  option_change_since_.reset();
  pending_reason_.reset();
  const double now = clock_.now();
  if (has_signal(results) || (visible && snapshot)) {
    later([this] {
      if (cb_.on_refresh_reminder) cb_.on_refresh_reminder();
    });
    report("✅ 刷新后已更新推荐");
    pick_cycle_active_ = true;
  }
  if (visible) continue_or_stop_refresh(true, now);
  flush(lock);
}

void AutoHexWatcher::mark_ui_gone_if_needed(const AnalysisResult& results) {
  bool gone = results.empty();
  if (!gone) {
    gone = true;
    for (const auto& e : results.cards)
      if (!(e.error && contains(e.text, "无文字"))) gone = false;
  }
  if (!gone) return;
  Lock lock(m_);
  last_option_snapshot_.reset();
  settle_pick_cycle_on_ui_gone();
  idle_until_next_ = true;
  flush(lock);
}

void AutoHexWatcher::tick() {
  Lock lock(m_);
  if (!enabled_ || ticking_) return;
  const double now = clock_.now();
  if (!elapsed(now, last_poll_, POLL_INTERVAL)) return;
  last_poll_ = now;
  ticking_ = true;
  try {
    tick_locked(lock, now);
  } catch (...) {
    // The engine guards its loop too; a surprise here must not leave the watcher wedged.
  }
  if (!lock.owns_lock()) lock.lock();
  ticking_ = false;
  flush(lock);
}

void AutoHexWatcher::tick_locked(Lock& lock, double now) {
  // Runs `f` without the lock (I/O, OCR, analysis), delivering what was reported so far.
  auto unlocked = [&](auto&& f) {
    flush(lock);
    lock.unlock();
    struct Relock {
      Lock& l;
      ~Relock() { l.lock(); }
    } relock{lock};
    return f();
  };

  // 2. The in-match gate. A missed answer skips the cycle; a run of them ends the watch, but
  // not the match: checkpoints and debts stay until a match reset.
  if (!unlocked([&] { return gate(); })) {
    if (in_game_ && gap_too_long(now)) {
      pause_locked();
      report("⏹ 已离开对局，停止海克斯识别");
    }
    return;
  }
  // 3. Live player data.
  const auto live = unlocked([&]() -> std::optional<LivePlayerState> {
    try {
      return src_.live_state ? src_.live_state() : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  });
  if (!live) {
    if (in_game_ && gap_too_long(now)) {
      pause_locked();
      report("⏹ Live Client 已断开，停止海克斯识别");
    }
    return;
  }
  // 4.
  in_game_ = true;
  gap_since_.reset();
  gap_reads_ = 0;
  const int level = live->level;
  const bool dead = live->is_dead;
  const int prev_level = last_level_;
  last_level_ = level;
  // 5.
  if (dead) {
    dead_until_ = now + DEAD_SUPPRESS_WINDOW;
    last_option_snapshot_.reset();
    option_change_since_.reset();
    ui_was_visible_ = false;
  }
  // 6.
  const bool suppressed = now < dead_until_;
  // 7. Death edge; a respawn also ends the current death's pick record.
  if (dead && !was_dead_) {
    pick_cycle_active_ = false;
    suppress_retry_ = false;
    death_pick_done_ = false;
    dead_no_text_ = false;
    hold_until_ = 0;
    redeem_owed_if_ready(true, false, "死亡/泉水");
  } else if (!dead && was_dead_) {
    death_pick_done_ = false;
    dead_no_text_ = false;
  }
  was_dead_ = dead;
  // 8. Newly reached checkpoints: only the highest is owed; lower ones crossed in the same step
  // are skipped for the match (marked done, so a later level glitch cannot owe them).
  std::vector<int> crossed;
  for (int cp : checkpoints_) {
    if (fired_.count(cp) || owed_.count(cp)) continue;
    if (cp > prev_level && cp <= level) crossed.push_back(cp);
  }
  if (prev_level == 0 && !checkpoints_.empty()) {
    const int first = checkpoints_.front();
    if (!fired_.count(first) && !owed_.count(first) && level >= first &&
        std::find(crossed.begin(), crossed.end(), first) == crossed.end())
      crossed.push_back(first);
  }
  if (!crossed.empty()) {
    const int highest = *std::max_element(crossed.begin(), crossed.end());
    for (int cp : crossed)
      if (cp != highest) fired_.insert(cp);
    owe_checkpoint(highest);
    if (dead) redeem_owed_if_ready(true, false, "死亡/泉水");
  }
  // 9.
  const bool awaiting = !owed_.empty() || pending_reason_ || pick_cycle_active_;
  // Dead with a debt: look every cycle, until an analysis of this death found no cards; from then
  // on one look per hold, and only cards seen start another analysis.
  const bool dead_owing = dead && !owed_.empty();
  const bool full_look = pending_reason_ || ui_was_visible_ || option_change_since_ || last_option_snapshot_ ||
                         pick_cycle_active_ || (dead_owing && !dead_no_text_);
  // 10. Look at the cards.
  std::optional<std::string> snap_text;
  bool visible = false;
  bool took_snapshot = false;
  bool read_this_cycle = false;
  auto take_snapshot = [&] {
    bool black = false;
    const auto [text, vis] = unlocked([&] { return snapshot_options(black); });
    snap_text = text;
    visible = vis;
    took_snapshot = true;
    read_this_cycle = true;
    note_read(black, now);
  };
  // The cheap probe; its capture counts as a read of the screen too.
  auto probe_cards = [&] {
    const UiProbe seen = unlocked([&] { return probe(); });
    read_this_cycle = true;
    note_read(seen.black, now);
    return seen.cards;
  };
  if (full_look) {
    take_snapshot();
  } else if (dead_owing) {
    if (now >= hold_until_) {
      hold_until_ = now + OWED_LIGHT_WAIT;
      take_snapshot();
    }
  } else if (awaiting) {
    if (now >= retry_after_ && !suppressed && probe_cards()) take_snapshot();
    else if (now >= retry_after_) retry_after_ = now + OWED_LIGHT_WAIT;
  } else if (!suppressed && probe_cards()) {
    take_snapshot();
  }
  // A black picture seen once is looked at again soon, however seldom the cards are looked for
  // (while waiting, while dead), so that a black screen is told within seconds.
  if (!read_this_cycle && !black_told_ && black_reads_ > 0 && now - last_read_at_ >= BLACK_FOLLOW_UP) {
    const bool black = unlocked([&] {
      try {
        return src_.capture && strips_all_black(src_.capture());
      } catch (...) {
        return false;
      }
    });
    note_read(black, now);
  }
  // 11.
  if (visible && !ui_was_visible_ && !owed_.empty()) {
    suppress_retry_ = false;
    redeem_owed_if_ready(dead, true, "选牌 UI");
  }
  ui_was_visible_ = visible;
  // 12. Change tracking against the baseline.
  if (visible && snap_text) {
    if (!last_option_snapshot_) {
      if (!owed_.empty() && !pending_reason_) redeem_owed_if_ready(dead, visible, "选牌 UI");
    } else if (*snap_text != *last_option_snapshot_) {
      if (!option_change_since_) {
        option_change_since_ = now;
        later([this] {
          if (cb_.on_invalidate) cb_.on_invalidate();
        });
        report("🔄 海克斯选项已变化，即将更新推荐…");
      } else if (now - *option_change_since_ >= OPTION_CHANGE_DEBOUNCE) {
        queue_reason("option_change");
        option_change_since_.reset();
      }
    } else {
      option_change_since_.reset();
    }
  } else {
    last_option_snapshot_.reset();
    option_change_since_.reset();
    settle_pick_cycle_on_ui_gone();
  }
  // 13.
  if (!owed_.empty() && ((dead && !dead_no_text_) || visible) && !pending_reason_ && !suppress_retry_)
    redeem_owed_if_ready(dead, visible, dead ? "死亡/泉水" : "选牌 UI");
  // 14.
  if (visible && !pending_reason_ && !suppress_retry_ && (pick_cycle_active_ || pending_cp_)) queue_reason("ui_keep");
  // 15.
  if (!pending_reason_ || now < retry_after_ || !elapsed(now, last_analyze_, AUTO_ANALYZE_COOLDOWN)) return;
  // 16.
  const std::string reason = *pending_reason_;
  if (reason == "checkpoint" && idle_until_next_ && owed_.empty()) {
    pending_reason_.reset();
    return;
  }
  if (reason == "death" && death_pick_done_) {
    pending_reason_.reset();
    return;
  }
  // 17. Only analyse when the cards are likely on screen.
  if (reason == "checkpoint" || reason == "ui_keep" || reason == "death" || reason == "ui") {
    const bool likely = dead || visible || (!suppressed && unlocked([&] { return probe().cards; }));
    if (!likely) {
      if (reason == "ui_keep") {
        settle_pick_cycle_on_ui_gone();
      } else if (reason == "checkpoint") {
        if (pending_cp_) owed_.insert(*pending_cp_);
        pending_reason_.reset();
        retry_after_ = hold_until_ = now + OWED_LIGHT_WAIT;
      } else {
        retry_after_ = now + NOT_LIKELY_WAIT;
      }
      return;
    }
  }
  // 18.
  const auto hero = unlocked([&]() -> std::optional<std::string> {
    try {
      return cb_.get_hero ? cb_.get_hero() : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  });
  if (!hero) {
    report("⚠ 自动海克斯: 尚未锁定英雄，跳过");
    retry_after_ = now + NO_HERO_WAIT;
    return;
  }
  // 19. A stop (the watcher switched off) between here and the cycle's start cancels it.
  if (!enabled_) return;
  last_analyze_ = now;
  const std::string label = label_of(reason);
  if (reason != "ui_keep") report(fmt::format("🔎 自动识别海克斯 ({} / {})…", label, *hero));
  // 20. The analysis runs without the lock; a match reset or hero change meanwhile voids it.
  const std::uint64_t epoch = epoch_;
  std::string error;
  std::optional<AnalysisResult> result = unlocked([&]() -> std::optional<AnalysisResult> {
    try {
      if (!src_.analyze) throw std::runtime_error("识别器未就绪");
      return src_.analyze(*hero);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "未知错误";
    }
    return std::nullopt;
  });
  if (epoch != epoch_) return;
  if (!result) {
    report(fmt::format("❌ 自动识别失败: {}", error));
    retry_after_ = now + FAILED_ANALYSIS_WAIT;
    return;
  }
  // 21. The cards as they are after the analysis become the baseline.
  const auto [after_text, after_visible] = unlocked([&] { return _snapshot_options(); });
  if (epoch != epoch_) return;
  if (after_visible && after_text) last_option_snapshot_ = after_text;
  else if (took_snapshot) last_option_snapshot_ = snap_text;
  // 22.
  int valid = 0;
  for (const auto& e : result->cards)
    if (e.is_valid()) ++valid;
  bool no_text = result->empty();
  if (!no_text) {
    no_text = true;
    for (const auto& e : result->cards)
      if (!(e.error && (contains(e.text, "无文字") || contains(e.text, "截图")))) no_text = false;
  }
  // 23.
  if (valid > 0) {
    later([this, r = *result] {
      if (cb_.on_results) cb_.on_results(r);
    });
    if (reason == "option_change" || reason == "manual")
      later([this] {
        if (cb_.on_refresh_reminder) cb_.on_refresh_reminder();
      });
    if (reason == "checkpoint" && pending_cp_) report(fmt::format("✅ 检查点 Lv.{} 推荐已更新（待选定）", *pending_cp_));
    else if (reason == "option_change") report("✅ 刷新后已更新推荐");
    else if (reason == "death") {
      death_pick_done_ = true;
      report("✅ 自动识别完成 (死亡/泉水)");
    } else if (reason != "ui_keep") report(fmt::format("✅ 自动识别完成 ({})", label));
    pick_cycle_active_ = true;
    continue_or_stop_refresh(true, now);
    return;
  }
  // 24.
  if (no_text) {
    if (reason == "checkpoint") {
      if (pending_cp_) owed_.insert(*pending_cp_);
      if (!after_visible) {
        pending_reason_.reset();
        retry_after_ = hold_until_ = now + OWED_LIGHT_WAIT;
        if (dead) dead_no_text_ = true;
        return;
      }
    }
    if (reason == "ui_keep" && !after_visible) {
      settle_pick_cycle_on_ui_gone();
      return;
    }
    retry_after_ = now + NO_TEXT_WAIT;
    return;
  }
  // 25. Text read but nothing matched: no automatic retry until a new opening.
  suppress_retry_ = true;
  if (reason != "ui_keep") report("🔍 识别到海克斯文字但未匹配数据库 — 未出推荐（可点「刷新识别」重试）");
  pick_cycle_active_ = false;
  pending_reason_.reset();
}

}  // namespace vantrel
