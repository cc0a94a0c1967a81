#pragma once
// The console mode's controller: a background thread that alternates between choosing the hero
// (asking the client, or typed in the console) and listening for the hot keys F6 (analyse the offer
// on screen), F7 (ask the client for the hero again) and F8 (type a hero) and for the client's
// phase changes. Results go to the overlay as commands on its queue.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "automation/clock.hpp"
#include "client/game_settings.hpp"
#include "client/lcu_connector.hpp"
#include "core/data_manager.hpp"
#include "engine/records.hpp"
#include "platform/console.hpp"
#include "platform/hotkeys.hpp"
#include "recognition/game_analyzer.hpp"

namespace vantrel {

struct InputControllerOptions {
  Clock clock = Clock::real();
};

class InputController {
 public:
  static constexpr int AUTO_ATTEMPTS = 15;
  static constexpr double AUTO_WAIT = 2.0;
  static constexpr double KEY_REPEAT = 1.0;  // a held key acts again after this long
  static constexpr double LISTEN_SLEEP = 0.05;
  static constexpr double F8_SETTLE = 0.5;
  static constexpr double SHOW_SETTLE = 0.1;

  using Options = InputControllerOptions;

  // `lcu` may be null (no client: the hero is typed); `analyzer` must be set.
  InputController(OverlayQueue& queue, std::shared_ptr<const DataManager> dm, GameAnalyzer* analyzer,
                  LCUConnector* lcu, platform::Console& console, platform::HotKeys& keys, Options options = {});

  // Runs `run` on a background thread that does not keep the process alive.
  void start();
  // Chooses a hero, listens, and again after F8, until stop().
  void run();
  void stop() { running_ = false; }

  std::optional<std::string> current_hero() const;

  // The overlay's refresh button (on a worker thread): analyse for the current hero.
  void analyze_for_overlay();

  // --- the loop's pieces, public so that tests can drive one.
  // `manual`: straight to typing (F8 pressed while listening), without asking the client first.
  void select_hero_phase(bool manual = false);
  // Returns true when F8 ended it (the player wants to type the hero).
  bool listening_phase();
  std::pair<std::optional<std::string>, std::string> _try_auto_detect();

 private:
  void print(const std::string& line) { console_.write(line + "\n"); }
  void status(const std::string& text) { queue_.put(OverlayCommand::text("STATUS", text)); }
  void set_hero(std::optional<std::string> hero);
  void lock_hero(const std::string& hero);
  bool manual_input();
  void wait(double seconds);  // the clock's sleep, cut into steps that a stop ends
  void _forget_match_hero(const std::string& reason);
  bool in_live_game();
  void watch_phase();
  void watch_window_mode(double now);  // a fullscreen game told once, changes after that
  bool on_f6();  // false: refused (no match or no hero)
  void on_f7();
  bool due(double& last, double now) const;

  OverlayQueue& queue_;
  std::shared_ptr<const DataManager> dm_;
  GameAnalyzer* analyzer_;
  LCUConnector* lcu_;
  platform::Console& console_;
  platform::HotKeys& keys_;
  Clock clock_;

  mutable std::mutex hero_mutex_;
  std::optional<std::string> current_hero_;
  std::optional<std::string> last_phase_;
  WindowModeMonitor window_mode_;
  bool phase_seen_ = false;  // a phase was read in this listening run
  double last_f6_ = 0, last_f7_ = 0, last_f8_ = 0;
  std::atomic<bool> running_{true};
};

}  // namespace vantrel
