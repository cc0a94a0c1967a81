#pragma once
// The engine: one background thread that finds the player's champion, follows the client's phases
// between and into matches, opens and closes the in-match mode in which offers are recognised,
// shows and applies rune pages, drives the offer watcher and owns the matchmaking thread. It never
// touches a widget: what it shows leaves as overlay commands and GUI events on the two queues.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "automation/clock.hpp"
#include "automation/hex_watcher.hpp"
#include "automation/matchmaking.hpp"
#include "automation/runes.hpp"
#include "client/game_settings.hpp"
#include "client/lcu_connector.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "engine/records.hpp"
#include "recognition/game_analyzer.hpp"

namespace vantrel {

// The champion label shown while this match's champion is not known yet.
inline constexpr const char* WAITING_HERO_LABEL = "等待识别本局英雄";

struct GUIControllerOptions {
  // The engine thread's time and waits, and the watcher's. Absent: the steady clock, with waits
  // that a stop cuts short.
  std::optional<Clock> clock;
  Clock matchmaking_clock = Clock::real();  // the matchmaking thread runs on its own
};

class GUIController {
 public:
  static constexpr int AUTO_DETECT_ATTEMPTS = 40;
  static constexpr int VERBOSE_EVERY = 5;
  static constexpr double AUTO_DETECT_FAST_POLL = 30.0;
  static constexpr double CHAMP_SELECT_FAST_POLL = 45.0;
  static constexpr double REFRESH_FAST_POLL = 20.0;
  static constexpr double LISTEN_SLEEP = 0.05;
  static constexpr double RESET_SLEEP = 0.3;
  static constexpr double GATE_POLL_OPEN = 0.5;
  static constexpr double GATE_POLL_CLOSED = 0.8;
  // The phase is read every pass while the client's event stream keeps it (no request); without
  // the stream, by request at most this often.
  static constexpr double PHASE_POLL_FALLBACK = 0.25;
  // How long the in-match gate may fail in a row before the in-match mode ends (a Live Client
  // that misses an answer or two is still the same match).
  static constexpr double GATE_GAP_TOLERANCE = AutoHexWatcher::LIVE_GAP_TOLERANCE;
  static constexpr int GATE_GAP_READS = AutoHexWatcher::LIVE_GAP_READS;

  using Options = GUIControllerOptions;

  // `settings`: absent gives the defaults. `rune_service`: absent gives one of the controller's own
  // on the connector. `dm` must be set; `analyzer` and `lcu` may be null (nothing to recognise with,
  // no client).
  GUIController(OverlayQueue& overlay_queue, GuiQueue& gui_queue, std::shared_ptr<const DataManager> dm,
                GameAnalyzer* analyzer, LCUConnector* lcu, std::optional<Settings> settings = std::nullopt,
                RuneService* rune_service = nullptr, Options options = {});
  // Stops and waits for the engine and matchmaking threads.
  ~GUIController();
  GUIController(const GUIController&) = delete;
  GUIController& operator=(const GUIController&) = delete;

  // Runs `run` on the engine thread (once).
  void start();
  // The engine loop on the calling thread, until stop().
  void run();
  // Asks the loop to end and stops the matchmaking service; returns at once.
  void stop();
  // Waits for the engine thread and the matchmaking thread to end (stop() first).
  void join();
  bool running() const { return running_.load(); }

  // --- the user's actions
  void update_setting(const std::string& key, const ojson& value);
  std::optional<std::string> set_hero(const std::string& name);
  bool trigger_analyze();
  std::optional<std::string> trigger_refresh_hero();
  void request_reset();
  std::pair<bool, std::string> apply_runes_for_current();

  std::optional<std::string> current_hero() const;
  Settings settings() const;
  AutoHexWatcher& watcher() { return *auto_hex_; }
  MatchmakingService& matchmaking() { return *matchmaking_; }

  // The main window's text of a result: one line per card, then the hint texts.
  static std::string _format_hex_results(const AnalysisResult& results);

  // --- the loop's pieces; public so that tests can drive a phase or one attempt.
  std::pair<std::optional<std::string>, std::string> _try_auto_detect(bool verbose);
  void _auto_detect_phase();
  void _listening_phase();

 private:
  double now() const { return clock_.now(); }
  void sleep(double seconds);
  void print(const std::string& line);
  void print_and_send(const std::string& line);
  void overlay(OverlayCommand command);
  void overlay_quietly(OverlayCommand command);  // a failed put is ignored
  void gui(GuiEvent event);
  void set_current_hero(std::optional<std::string> name);

  double _detect_sleep();
  void _track_phase();
  // Tells a fullscreen game once and every change of the window mode after that.
  void _watch_window_mode();
  void _sync_hex_ingame_gate();
  void _poll_hero();
  void _enter_hex_session();
  void _leave_hex_session(const std::string& reason = "对局结束");
  std::string _apply_hero_change(const std::string& name, const std::string& source, bool manual = false,
                                 std::optional<bool> apply_runes = std::nullopt);
  void _clear_hero_dependent_state();
  bool _forget_match_hero(const std::string& reason, bool forced = false);
  void _maybe_show_runes(const std::string& name, std::optional<bool> apply = std::nullopt);
  void _push_rune_strip(const std::optional<std::string>& name);
  void _on_champ_select_lock(const std::string& name);
  void _clear_lock_flags();
  bool in_live_game();
  // The client-reported name as the hero: never replaced by a look-alike from the statistics.
  std::optional<std::string> _reported_hero(const std::string& name) const;
  // A new match begins (or the last one is over): the watcher forgets checkpoints and debts.
  void _new_match();
  std::optional<std::int64_t> _read_game_id();
  void push_fast_poll(double until);

  OverlayQueue& overlay_queue_;
  GuiQueue& gui_queue_;
  std::shared_ptr<const DataManager> dm_;
  GameAnalyzer* analyzer_;
  LCUConnector* lcu_;
  Clock clock_;
  bool real_waits_ = false;  // sleep on the stop condition instead of the clock's own sleep
  std::mutex wake_mutex_;
  std::condition_variable wake_;

  mutable std::mutex settings_mutex_;
  Settings settings_;

  std::unique_ptr<RuneService> own_runes_;
  RuneService* runes_;

  mutable std::mutex hero_mutex_;
  std::optional<std::string> current_hero_;

  std::atomic<bool> running_{true};
  std::atomic<bool> reset_requested_{false};
  std::optional<std::string> last_phase_;  // engine thread only
  bool phase_seen_ = false;
  double last_phase_read_ = 0;              // engine thread only                 // engine thread only: a phase was read in this listening run
  std::optional<std::int64_t> game_id_;     // engine thread only: the match the watcher's checkpoints belong to
  double gate_gap_since_ = -1;              // engine thread only: first failed gate check of a run (-1: none)
  int gate_gap_reads_ = 0;
  std::atomic<double> last_hero_poll_{0};
  std::atomic<double> fast_poll_until_{0};
  std::atomic<bool> champ_select_locked_{false};
  std::atomic<bool> runes_applied_on_lock_{false};
  std::atomic<bool> hex_ingame_{false};
  double last_hex_gate_poll_ = 0;  // engine thread only

  WindowModeMonitor window_mode_;  // engine thread only

  std::unique_ptr<MatchmakingService> matchmaking_;
  std::unique_ptr<AutoHexWatcher> auto_hex_;
  std::thread thread_;
};

}  // namespace vantrel
