#pragma once
// The engine: one background thread that finds the player's champion, follows the client's phases
// between and into matches, opens and closes the in-match mode in which offers are recognised,
// shows and applies rune pages, drives the offer watcher and owns the matchmaking thread. It never
// touches a widget: what it shows leaves as overlay commands and GUI events on the two queues.
#include <atomic>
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
#include "client/lcu_connector.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "engine/records.hpp"
#include "recognition/game_analyzer.hpp"

namespace vantrel {

// The champion label shown while this match's champion is not known yet.
inline constexpr const char* WAITING_HERO_LABEL = "等待识别本局英雄";

struct GUIControllerOptions {
  Clock clock = Clock::real();              // the engine thread's time and waits, and the watcher's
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
  void sleep(double seconds) { clock_.sleep(seconds); }
  void print(const std::string& line);
  void print_and_send(const std::string& line);
  void overlay(OverlayCommand command);
  void overlay_quietly(OverlayCommand command);  // a failed put is ignored
  void gui(GuiEvent event);
  void set_current_hero(std::optional<std::string> name);

  double _detect_sleep();
  void _track_phase();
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
  void push_fast_poll(double until);

  OverlayQueue& overlay_queue_;
  GuiQueue& gui_queue_;
  std::shared_ptr<const DataManager> dm_;
  GameAnalyzer* analyzer_;
  LCUConnector* lcu_;
  Clock clock_;

  mutable std::mutex settings_mutex_;
  Settings settings_;

  std::unique_ptr<RuneService> own_runes_;
  RuneService* runes_;

  mutable std::mutex hero_mutex_;
  std::optional<std::string> current_hero_;

  std::atomic<bool> running_{true};
  std::atomic<bool> reset_requested_{false};
  std::optional<std::string> last_phase_;  // engine thread only
  std::atomic<double> last_hero_poll_{0};
  std::atomic<double> fast_poll_until_{0};
  std::atomic<bool> champ_select_locked_{false};
  std::atomic<bool> runes_applied_on_lock_{false};
  std::atomic<bool> hex_ingame_{false};
  double last_hex_gate_poll_ = 0;  // engine thread only

  std::unique_ptr<MatchmakingService> matchmaking_;
  std::unique_ptr<AutoHexWatcher> auto_hex_;
  std::thread thread_;
};

}  // namespace vantrel
