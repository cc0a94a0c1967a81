#pragma once
// The main window: the champion and the engine's status, the automation switches and the delay,
// the manual champion entry and actions, the last recognition, the WeGame buttons and the log.
// It owns the engine for the time it runs: a worker builds the analyzer and the client connector,
// then, on the GUI thread, the overlay, the engine controller and the tray icon follow. Everything
// other threads have to say reaches it through the GUI queue and the log queue, drained every 80 ms.
#include <QColor>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTimer;

namespace vantrel {

class CardFrame;
class OverlayApp;
class RoundPowerButton;
class SegmentedControl;
class ToggleSwitch;
class TrayManager;
class WegameActions;

// ---------------------------------------------------------------------- pure rules, tested alone

// Where the window goes on a screen of `width` by `height` pixels whose toolkit scale factor
// (pixels per point, DPI / 72) is `factor`; 0 counts as 1. `placed` is false for the fallback
// (700 by 680, minimum 620 by 600, position left to the window system) that a screen without a
// usable size or factor gets.
struct WindowFit {
  QRect geometry;
  QSize minimum;
  bool placed = true;
};
WindowFit fit_window_to_screen(int width, int height, double factor);

// The colour token of a log line: SUCCESS, ERROR, WARNING or TEXT_DIM, by the first rule that
// matches ("✅"/"成功", then "❌"/"失败"/"错误", then "⚠"/"警告").
std::string_view log_line_color(std::string_view text);

// The status dot's colour at pulse step `step` (0..19) while the status is SUCCESS.
QColor pulse_color(int step);

// A `status` event's status text and colour token; nothing for a status not in the table.
struct StatusLook {
  const char* text;
  std::string_view color;
};
std::optional<StatusLook> status_look(std::string_view status);

// The log name of a settings key ("自动接受", ...; any other key itself).
std::string setting_log_name(const std::string& key);

// ---------------------------------------------------------------------- the window

struct LauncherOptions {
  using AnalyzerFactory = std::function<std::unique_ptr<GameAnalyzer>(std::shared_ptr<const DataManager>)>;

  // data/ (the store), models/ (the OCR engine) and assets/ beneath it.
  std::filesystem::path base_dir = BASE_DIR;
  // Empty: base_dir / "assets".
  std::filesystem::path assets_dir;
  std::filesystem::path settings_file = SETTINGS_FILE;
  // Builds the analyzer on the engine-start worker. Empty: the PP-OCR analyzer on the desktop.
  AnalyzerFactory make_analyzer;
  // Where the connector looks for the client. Empty: the program's defaults and environment.
  std::optional<LCUOptions> lcu_options;
  // Swap standard output and standard error for the log pane.
  bool capture_streams = true;
  // Run the official augment self-check 4000 ms after construction.
  bool self_check = true;
  // The very last step of quitting. Empty: the process ends at once with this code.
  std::function<void(int)> exit_process;
};

class LauncherApp : public QWidget {
 public:
  static constexpr int FIRST_POLL_MS = 100, POLL_MS = 80, DATA_LOAD_MS = 300, SELF_CHECK_MS = 4000;
  static constexpr int PULSE_MS = 100, BANNER_CLEAR_MS = 3500, OVERLAY_RAISE_MS = 100;
  static constexpr int LOG_MIN_HEIGHT = 60;
  static constexpr const char* TITLE = "Vantrel · 海克斯 / 匹配 / 符文";

  using Options = LauncherOptions;

  explicit LauncherApp(Options options = {});
  ~LauncherApp() override;
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // Shows the window and runs the event loop (which ends only by quitting).
  int run();

  // --- log and status (GUI thread, except log_safe)
  void log(const std::string& msg);
  void log_safe(const std::string& msg);
  void append_log(const std::string& text);
  void set_status(const std::string& text, const QColor& color);
  void start_pulse();
  void set_power_mode(const std::string& mode);
  void set_countdown_ui(std::optional<int> seconds, const std::string& label);
  void sync_hex_card_visibility();
  void flash_hex_refresh_banner();
  std::filesystem::path asset_path(const std::string& name) const;
  QDialog* show_donate_dialog();

  // --- engine and events
  void load_data();
  void toggle_engine();
  void start_engine();
  void create_overlay_and_start();
  void stop_engine();
  void engine_cleanup();
  void poll_queues();
  void handle_gui_message(const GuiEvent& event);

  // --- the champion card, settings, update, tray, close
  void manual_set_hero();
  void manual_refresh_ocr();
  void manual_refresh_hero();
  void manual_reset();
  void manual_apply_runes();
  void on_toggle(const std::string& key, bool state);
  void on_delay_select_idx(const QString& segment);
  void on_delay_select(int seconds);
  void save_settings();
  void run_update(const std::string& mode, const std::vector<std::string>& hero_names);
  void auto_check_official_augments();
  void minimize_to_tray();
  void ensure_overlay_visible();
  void restore_from_tray();
  void on_close();
  void quit_app();

  // --- what is on screen and in hand, for the shell's own tests
  bool engine_running() const { return engine_running_; }
  const Settings& settings() const { return settings_; }
  std::shared_ptr<const DataManager> data_store() const { return dm_; }
  std::weak_ptr<GUIController> controller() const;
  OverlayApp* overlay() const { return overlay_.get(); }
  QWidget* overlay_window() const { return overlay_window_.get(); }
  TrayManager& tray() { return *tray_; }
  GuiQueue& gui_queue() { return gui_queue_; }
  LogQueue& log_queue() { return log_queue_; }
  RoundPowerButton* power_button() const { return power_; }
  QString power_caption() const;
  QString hero_text() const;
  QString status_text() const;
  QColor status_color() const { return status_color_; }
  QColor status_dot_color() const;
  QLabel* countdown_label() const { return countdown_; }
  QString rune_text() const;
  QString result_banner() const;
  QString result_text() const;
  CardFrame* result_card() const { return result_card_; }
  bool result_card_shown() const;  // in the layout
  QTextEdit* log_view() const { return log_view_; }
  ToggleSwitch* switch_for(const std::string& key) const;
  SegmentedControl* delay_control() const { return delay_; }
  int delay_choice() const { return delay_choice_; }
  QLineEdit* hero_entry() const { return entry_; }
  QPushButton* update_button() const { return update_button_; }
  QLabel* logo_label() const { return logo_; }
  int pulse_step() const { return pulse_step_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Threads of one job each, joined when they are done or when the window goes.
  class Workers {
   public:
    ~Workers() { join_all(); }
    void start(std::function<void()> job);
    void reap();  // joins those that have finished
    void join_all();

   private:
    struct Worker {
      std::thread thread;
      std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
  };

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

  void build_layout();
  QWidget* build_banner();
  CardFrame* build_status_card();
  CardFrame* build_automation_card();
  CardFrame* build_champion_card();
  QWidget* build_result_card();
  QWidget* build_footer();
  QPixmap brand_logo();
  void fit_to_screen();
  void keep_content_room();
  void set_window_icon(QWidget* w) const;
  void set_hero_text(const std::string& text);
  void set_rune_text(const std::string& text);
  void set_result_banner(const std::string& text);
  void set_result_text(const std::string& text);
  void paint_dot(const QColor& color);
  void schedule_poll(int ms);
  // Runs `job` with the current controller on a worker.
  void with_controller_on_worker(std::function<void(GUIController&)> job);
  bool have_engine() const;
  bool require_engine();  // logs the hint when there is none

  Options options_;
  Settings settings_;
  std::unique_ptr<RuneService> rune_service_;
  OverlayQueue overlay_queue_;
  GuiQueue gui_queue_;
  LogQueue log_queue_;
  std::unique_ptr<StdStreamCapture> capture_;

  bool engine_running_ = false;
  bool starting_ = false;
  std::shared_ptr<const DataManager> dm_;
  std::shared_ptr<GameAnalyzer> analyzer_;
  std::shared_ptr<LCUConnector> lcu_;
  std::shared_ptr<EngineRun> run_;
  std::unique_ptr<QWidget> overlay_window_;
  std::unique_ptr<OverlayApp> overlay_;
  std::unique_ptr<TrayManager> tray_;
  std::unique_ptr<WegameActions> wegame_;

  // Handed from workers to the GUI thread; taken when their event is handled.
  std::mutex pending_m_;
  std::optional<std::shared_ptr<const DataManager>> pending_dm_;
  std::optional<StartedParts> pending_parts_;

  std::string hero_text_ = "—";
  QColor status_color_;
  int pulse_step_ = 0;
  int delay_choice_ = 5;
  std::optional<QPixmap> logo_cache_;
  QSize min_size_;

  RoundPowerButton* power_ = nullptr;
  QLabel* power_caption_ = nullptr;
  QLabel* hero_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* rune_ = nullptr;
  QLabel* result_banner_ = nullptr;
  QLabel* result_text_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* logo_ = nullptr;
  CardFrame* result_card_ = nullptr;
  QWidget* result_box_ = nullptr;
  QTextEdit* log_view_ = nullptr;
  QLineEdit* entry_ = nullptr;
  SegmentedControl* delay_ = nullptr;
  QPushButton* update_button_ = nullptr;
  std::vector<std::pair<std::string, ToggleSwitch*>> switches_;
  QTimer* pulse_timer_ = nullptr;
  QTimer* banner_timer_ = nullptr;

  std::thread update_thread_;
  Workers engine_reapers_;  // the stopped engines' threads, joined in the background
  Workers workers_;
  bool quitting_ = false;
};

}  // namespace vantrel
