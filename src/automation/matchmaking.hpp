#pragma once
// Matchmaking automation: on its own thread, accepts the ready check, readies the party lobby and
// starts the search, each after a countdown the user chose (0, 3, 5 or 10 s) and can cancel. Works
// only through LCU requests; champion select is left to its own timer.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/clock.hpp"
#include "client/lcu_connector.hpp"
#include "core/json_io.hpp"

namespace vantrel {

class MatchmakingService {
 public:
  static constexpr double POLL_INTERVAL = 0.8;
  static constexpr double ACCEPT_SPACING = 1.5;
  static constexpr double PARTY_READY_SPACING = 3.0;
  static constexpr double SEARCH_SPACING = 5.0;
  static constexpr double COUNTDOWN_STEP = 0.05;
  static constexpr double ERROR_LINE_SPACING = 30.0;

  using EventCallback = std::function<void(const std::string& line)>;
  // (seconds left, label); (absent, "") clears the countdown display.
  using CountdownCallback = std::function<void(std::optional<int> seconds, const std::string& label)>;

  // `flags`: "auto_accept", "auto_ready" (flags, missing = true), "auto_accept_delay" (missing = 5).
  MatchmakingService(LCUConnector* lcu, const std::optional<ojson>& flags = std::nullopt,
                     EventCallback on_event = nullptr, CountdownCallback on_countdown = nullptr,
                     Clock clock = Clock::real());
  ~MatchmakingService();
  MatchmakingService(const MatchmakingService&) = delete;
  MatchmakingService& operator=(const MatchmakingService&) = delete;

  // Runs the poll loop on the service's own thread (once).
  void start();
  // Ends the loop after the current cycle and sleep; clears the countdown display.
  void stop();
  // Waits for the thread to end (stop() first). The destructor stops and joins.
  void join();
  bool running() const { return running_.load(); }

  void set_flag(const std::string& key, const ojson& value);
  bool flag(const std::string& key) const;
  int get_delay() const;

  // One poll cycle; the loop calls it every POLL_INTERVAL. Public so that tests drive cycles.
  void _tick();
  // The countdown before an action; true means go ahead.
  bool _countdown_wait(const std::string& flag_key, const std::string& label,
                       const std::function<bool()>& still_valid = nullptr);

  bool _ready_check_needs_accept();
  bool _party_needs_ready();
  bool _can_start_matchmaking();

 private:
  void run();
  bool _ensure_lcu();
  void _try_accept_ready_check();
  void _try_party_ready();
  void _try_start_matchmaking();
  // The shared shape of the three tested actions.
  void try_action(double& last_attempt, double spacing, const std::function<bool()>& test, const std::string& flag_key,
                  const std::string& label, const std::function<bool()>& act, const std::string& success_line);

  void log(const std::string& line);
  void tick(std::optional<int> seconds, const std::string& label);

  LCUConnector* lcu_;
  EventCallback on_event_;
  CountdownCallback on_countdown_;
  Clock clock_;
  std::atomic<bool> running_{true};
  mutable std::mutex flags_mutex_;
  std::map<std::string, bool> flags_;
  int delay_ = 5;
  std::mutex countdown_mutex_;
  double last_accept_ = 0, last_ready_ = 0, last_search_ = 0;
  double last_error_line_ = -1e18;
  std::thread thread_;
};

}  // namespace vantrel
