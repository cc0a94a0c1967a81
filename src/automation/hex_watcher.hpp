#pragma once
// The augment offer watcher: decides by itself when an offer is on screen (level checkpoints owed
// until the player dies or the card window shows), runs the offer analysis, re-analyses while the
// cards stay and when they are re-rolled, and closes the pick when they are gone.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "automation/clock.hpp"
#include "client/lcu_connector.hpp"
#include "core/config.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/records.hpp"

namespace vantrel {

class AutoHexWatcher {
 public:
  static constexpr double POLL_INTERVAL = 0.55;
  static constexpr double DEAD_SUPPRESS_WINDOW = 2.5;
  static constexpr double OPTION_CHANGE_DEBOUNCE = 0.7;
  static constexpr double AUTO_ANALYZE_COOLDOWN = 1.5;
  static constexpr double UI_KEEP_REFRESH_INTERVAL = 1.5;
  static constexpr double OWED_LIGHT_WAIT = 2.0;
  static constexpr double NO_HERO_WAIT = 3.0;
  static constexpr double FAILED_ANALYSIS_WAIT = 2.0;
  static constexpr double NO_TEXT_WAIT = 1.0;
  static constexpr double NOT_LIKELY_WAIT = 1.2;  // "death" and "ui" reasons when the cards are not likely
  // The Live Client may miss an answer or two; only this long a run of failed reads (and at least
  // LIVE_GAP_READS of them) ends the watch. The engine's in-match gate uses the same bound.
  static constexpr double LIVE_GAP_TOLERANCE = 2.0;
  static constexpr int LIVE_GAP_READS = 3;
  // BLACK_READS black captures of the card strips in a row (strips_all_black) are told once a
  // match: a game in fullscreen. After a black read the screen is read again at least every
  // BLACK_FOLLOW_UP seconds, whatever else the watcher is doing.
  static constexpr int BLACK_READS = 3;
  static constexpr double BLACK_FOLLOW_UP = 1.0;
  static constexpr const char* BLACK_CAPTURE_NOTICE =
      "⚠ 截取到的游戏画面全黑：游戏很可能处于全屏模式，悬浮窗无法显示，海克斯也无法识别。"
      "请在游戏中按 Esc → 设置 → 视频 → 窗口模式 → 无边框";

  // reason -> (priority, label); "checkpoint" labels carry the level.
  static const std::map<std::string, std::pair<int, std::string>> REASONS;

  // What the watcher needs of the client and the analyzer. Built from the real ones by the main
  // constructor; tests script them.
  struct Sources {
    std::function<bool()> in_live_game;
    std::function<std::optional<LivePlayerState>()> live_state;
    std::function<std::map<std::string, cv::Mat>()> capture;  // the three card strips, grey
    std::function<UiProbe()> probe;                            // the cheap card-window test
    std::function<OcrResult(const cv::Mat&)> ocr;              // detection + recognition
    std::function<AnalysisResult(const std::string& hero)> analyze;
  };
  struct Callbacks {
    std::function<std::optional<std::string>()> get_hero;
    std::function<void(const AnalysisResult&)> on_results;
    std::function<void(const std::string&)> on_status;
    std::function<void()> on_refresh_reminder;
    std::function<void()> on_invalidate;
  };

  AutoHexWatcher(LCUConnector* lcu, GameAnalyzer* analyzer, Callbacks callbacks,
                 std::optional<std::vector<int>> checkpoints = std::nullopt, bool enabled = true,
                 Clock clock = Clock::real());
  AutoHexWatcher(Sources sources, Callbacks callbacks, std::optional<std::vector<int>> checkpoints = std::nullopt,
                 bool enabled = true, Clock clock = Clock::real());

  void tick();
  void set_enabled(bool value);
  bool enabled() const;
  // A new match: every checkpoint, debt and level is forgotten.
  void reset_match();
  // The match goes on elsewhere (the in-match mode closed for a while: a reconnect, a client
  // restart): stop looking at the screen, keep the checkpoints done and owed and the level.
  void pause_match();
  // The in-match gate, instead of the connector's own (the engine passes its tolerant one).
  void set_gate(std::function<bool()> gate);
  void clear_offer_tracking();
  void notify_manual_refresh(const AnalysisResult& results, bool skip_snapshot = true);
  void mark_ui_gone_if_needed(const AnalysisResult& results);

  // A consistent copy of the state, for the engine's status and for tests.
  struct State {
    std::set<int> fired, owed;
    int last_level = 0;
    bool idle_until_next = false;
    std::optional<int> pending_cp;
    std::optional<std::string> pending_reason;
    double retry_after = 0;
    bool in_game = false, was_dead = false, ui_was_visible = false, pick_cycle_active = false,
         suppress_retry = false;
    std::optional<std::string> last_option_snapshot;
    std::optional<double> option_change_since;
  };
  State state() const;

  // The option snapshot of the current screen: (snapshot text or absent, cards visible).
  std::pair<std::optional<std::string>, bool> _snapshot_options();

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct Snapshot {
    std::optional<std::string> text;
    bool visible = false;
  };

  // --- state steps; called with the lock held. Reports go to the outbox and leave after unlocking.
  void owe_checkpoint(int cp);
  bool redeem_owed_if_ready(bool dead, bool visible, const char* source);
  void queue_reason(const std::string& reason);
  void continue_or_stop_refresh(bool still_there, double now);
  void settle_pick_cycle_on_ui_gone();
  void reset_locked();
  void clear_offer_locked();
  void pause_locked();
  // A failed gate or live read at `now`: true once the failures have lasted long enough.
  bool gap_too_long(double now);
  std::string label_of(const std::string& reason) const;

  void report(const std::string& line);  // queues a status line
  void flush(Lock& lock);                // unlocks, delivers queued reports and calls, relocks
  void later(std::function<void()> call);

  bool gate();
  UiProbe probe();
  // One look at the screen (a probe, a snapshot or a follow-up capture) and whether it was black.
  void note_read(bool black, double now);
  std::pair<std::optional<std::string>, bool> snapshot_options(bool& black);
  void tick_locked(Lock& lock, double now);

  Sources src_;
  Callbacks cb_;
  std::vector<int> checkpoints_;
  Clock clock_;

  mutable std::mutex m_;
  std::vector<std::function<void()>> outbox_;
  bool enabled_ = true;
  std::set<int> fired_, owed_;
  int last_level_ = 0;
  bool idle_until_next_ = false;
  std::optional<int> pending_cp_;
  std::optional<std::string> pending_reason_;
  double last_poll_ = 0, last_analyze_ = 0, retry_after_ = 0;
  bool in_game_ = false, was_dead_ = false;
  double dead_until_ = 0;
  std::optional<std::string> last_option_snapshot_;
  std::optional<double> option_change_since_;
  bool ui_was_visible_ = false, pick_cycle_active_ = false, suppress_retry_ = false;
  bool death_pick_done_ = false;  // a pick closed during the current death
  // An analysis that found no text (or cards not likely) holds redemption until then, also while dead.
  double hold_until_ = 0;
  bool dead_no_text_ = false;  // an analysis during the current death found no cards
  std::optional<double> gap_since_;  // first of a run of failed gate/live reads
  int gap_reads_ = 0;
  std::optional<std::pair<std::string, Snapshot>> snapshot_cache_;
  int black_reads_ = 0;      // black captures in a row, this match
  double last_read_at_ = 0;  // the last look at the screen
  bool black_told_ = false;  // this match's black picture was told
  bool ticking_ = false;  // one cycle at a time, even if two threads call tick
  std::uint64_t epoch_ = 0;  // bumped by a match reset or hero change: voids an analysis in flight
};

}  // namespace vantrel
