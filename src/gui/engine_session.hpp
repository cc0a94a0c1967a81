#pragma once
// The engine as the desktop shell runs it, without any widget: the data store loaded on a worker,
// the two-phase start (analyzer and connector on a worker, then the controller on the GUI thread),
// the stop, the official augment self-check and the hand-over of what workers built. It reacts to
// its own GUI events (data_loaded, data_error, create_overlay, engine_error, reload_data) and tells
// the window what happened through signals.
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "automation/runes.hpp"
#include "client/lcu_connector.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "engine/gui_controller.hpp"
#include "engine/records.hpp"
#include "gui/log_redirector.hpp"
#include "recognition/game_analyzer.hpp"

namespace vantrel {

class GuiEventRouter;

// What the status card says while the store has no champion statistics, and while a running
// engine still works on such a store after an update brought them.
inline constexpr const char* MISSING_STATISTICS_NOTICE = "缺少海克斯统计：点击「数据更新」";
inline constexpr const char* STATISTICS_AFTER_RESTART_NOTICE = "海克斯统计已更新：停止并重新开始识别后生效";

// Threads of one job each, joined when they are done or when their owner goes. A job's failure
// never escapes its thread: each job reports its own.
class Workers {
 public:
  ~Workers() { join_all(); }
  void start(std::function<void()> job);
  void reap();  // joins those that have finished
  void join_all();
  bool idle();  // none left running (finished ones are joined)

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

// One thread that runs the player's client actions in the order they were asked for, so that a
// champion locked and then its runes applied reach the client in that order. Started on first use.
class ActionQueue {
 public:
  ~ActionQueue();  // drops what has not begun and waits for the running action
  void post(std::function<void()> job);
  // Forgets the actions not begun yet; the running one goes on.
  void drop_pending();
  bool idle();  // nothing queued, nothing running

 private:
  void loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread thread_;
};

class EngineSession : public QObject {
  Q_OBJECT

 public:
  using AnalyzerFactory = std::function<std::unique_ptr<GameAnalyzer>(std::shared_ptr<const DataManager>)>;
  struct Options {
    // data/ (the store) and models/ (the OCR engine) beneath it.
    std::filesystem::path base_dir = BASE_DIR;
    // Builds the analyzer on the engine-start worker. Empty: the PP-OCR analyzer on the desktop.
    AnalyzerFactory make_analyzer;
    // Where the connector looks for the client. Empty: the program's defaults and environment.
    std::optional<LCUOptions> lcu_options;
  };

  // `settings` is the window's record: the controller starts from it. Lines of workers go to
  // `log_queue`, lines of the GUI thread leave as `message`.
  EngineSession(Options options, const Settings& settings, OverlayQueue& overlay_queue, GuiQueue& gui_queue,
                LogQueue& log_queue, QObject* parent = nullptr);
  // Stops a running engine and joins every thread it started.
  ~EngineSession() override;
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Takes its events from the router.
  void attach(GuiEventRouter& router);

  // --- data
  // Logs "正在加载数据资源..." and builds a new store on a worker; data_loaded follows.
  void load_data();
  std::shared_ptr<const DataManager> data_store() const { return dm_; }
  // A store the engine can start on is in place: champion names, with or without statistics.
  bool has_data() const { return dm_ && (!dm_->hero_data.empty() || !dm_->cn_to_en.empty()); }
  // The store in place has champion statistics.
  bool has_statistics() const { return dm_ && !dm_->hero_data.empty(); }
  // The running engine was started on a store with champion statistics.
  bool engine_has_statistics() const { return run_ && run_->dm && !run_->dm->hero_data.empty(); }

  // --- engine
  // The first phase: false (and nothing happens) while an engine runs or starts, or without data.
  bool start();
  // Marks the engine stopped, asks its controller to end (its threads are joined in the
  // background) and emits stopped.
  void stop();
  bool running() const { return running_; }
  bool starting() const { return starting_; }
  // The running engine's controller; null when none runs.
  std::shared_ptr<GUIController> controller() const;
  // Runs `job` with the running controller on a worker; the controller lives until the job ends.
  // False when no engine runs.
  bool on_worker(std::function<void(GUIController&)> job);
  // Runs `job` on a worker of its own.
  void on_worker(std::function<void()> job);
  // Without an engine the rune service uses the connector of the last start.
  RuneService& rune_service() { return *rune_service_; }

  // --- the champion card's actions on the engine. What is said at once leaves as `message`; what
  // asks the client (the hero change with its rune write, a rune apply) runs on the action thread
  // and reports through log events, so a client that does not answer never holds the window.
  // Looks the typed champion up and hands it to the running engine; true when it took it.
  bool lock_hero(const std::string& query);
  // Writes the recommended rune page: with an engine, for its champion; without one, for
  // `shown_hero` through the last start's connector.
  void apply_runes(const std::string& shown_hero);
  // The status card's 「改为无边框」: the game's window mode to borderless, on the action thread
  // (refused while a game runs); its lines leave as log events.
  void switch_to_borderless();
  // Quitting: the client actions not begun are dropped.
  void drop_pending_actions() { actions_.drop_pending(); }
  // True when no stopped engine's thread and no client action is left running.
  bool client_work_ended() { return engine_reapers_.idle() && actions_.idle(); }

  // Once, on a worker: the official augment database self-check; reload_data when it replaced it.
  void run_self_check();
  // Waits for the threads of stopped engines.
  void join_stopped_engines();
  // True when the threads of every stopped engine have ended.
  bool stopped_engines_ended() { return engine_reapers_.idle(); }

  // Lines for the log on the calling thread's behalf: any thread.
  void log_safe(const std::string& line);

 signals:
  // A line for the log pane, from the GUI thread.
  void message(const QString& line);
  // A data load ended; `usable` when the engine can start on the store (champion names or
  // statistics; has_statistics says which).
  void data_loaded(bool usable);
  // The second phase is done: the controller runs.
  void started();
  // The first phase failed (its worker said why).
  void start_failed();
  // The second phase failed: the error's message and its full description.
  void launch_failed(const QString& message, const QString& description);
  // The engine was stopped (also when none ran).
  void stopped();

 private:
  // One engine run: the controller and what it was built on. The controller goes first.
  struct EngineRun {
    std::shared_ptr<const DataManager> dm;
    std::shared_ptr<GameAnalyzer> analyzer;
    std::shared_ptr<LCUConnector> lcu;
    std::shared_ptr<GUIController> controller;
  };
  // What the engine-start worker built, handed over with `create_overlay`.
  struct StartedParts {
    std::shared_ptr<const DataManager> dm;
    std::shared_ptr<GameAnalyzer> analyzer;
    std::shared_ptr<LCUConnector> lcu;
  };

  void say(const std::string& line);
  void take_loaded_store(bool usable);
  void launch();
  void stop_threads();

  Options options_;
  const Settings& settings_;
  OverlayQueue& overlay_queue_;
  GuiQueue& gui_queue_;
  LogQueue& log_queue_;
  // Shared with the actions that use it: a queued apply holds the service, and the service hands
  // each apply its own reference to the connector.
  std::shared_ptr<RuneService> rune_service_;

  bool running_ = false;
  bool starting_ = false;
  std::shared_ptr<const DataManager> dm_;
  // The last start's analyzer and connector stay after a stop: runes can still be applied.
  std::shared_ptr<GameAnalyzer> analyzer_;
  std::shared_ptr<LCUConnector> lcu_;
  std::shared_ptr<EngineRun> run_;

  // Handed from workers to the GUI thread; taken when their event is handled.
  std::mutex pending_m_;
  std::optional<std::shared_ptr<const DataManager>> pending_dm_;
  std::optional<StartedParts> pending_parts_;

  Workers engine_reapers_;  // the stopped engines' threads, joined in the background
  Workers workers_;
  ActionQueue actions_;  // goes first: its actions use the rune service and the queues
};

}  // namespace vantrel
