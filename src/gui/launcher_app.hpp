#pragma once
// The main window: the champion and the engine's status, the automation switches and the delay,
// the manual champion entry and actions, the last recognition, the WeGame buttons and the log.
// It is put together from its parts: the cards (cards.hpp), the log pane, the engine session
// (the engine without widgets) and the router that brings other threads' events and log lines
// to the GUI thread. What stays here is what ties them: the window's own state, the overlay and
// the tray that live while the engine runs, the manual actions, the settings and closing.
#include <QColor>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "core/settings_saver.hpp"
#include "platform/files.hpp"
#include "engine/records.hpp"
#include "gui/cards.hpp"
#include "gui/engine_session.hpp"
#include "gui/log_pane.hpp"
#include "gui/log_redirector.hpp"
#include "gui/update_job.hpp"
#include "gui/update_progress.hpp"
#include "gui/window_fit.hpp"

class QDialog;

namespace vantrel {

class GuiEventRouter;
class OverlayApp;
class TrayManager;
class WegameActions;

struct LauncherOptions {
  // data/ (the store), models/ (the OCR engine) and assets/ beneath it.
  std::filesystem::path base_dir = BASE_DIR;
  // Empty: base_dir / "assets".
  std::filesystem::path assets_dir;
  std::filesystem::path settings_file = SETTINGS_FILE;
  // Builds the analyzer on the engine-start worker. Empty: the PP-OCR analyzer on the desktop.
  EngineSession::AnalyzerFactory make_analyzer;
  // Where the connector looks for the client. Empty: the program's defaults and environment.
  std::optional<LCUOptions> lcu_options;
  // Swap standard output and standard error for the log pane.
  bool capture_streams = true;
  // Run the official augment self-check 4000 ms after construction.
  bool self_check = true;
  // How the statistics crawl of an update reads the pages (the website, the browser, its waits).
  // Defaults: the configured website and the installed browser.
  maintenance::ScraperOptions scraper;
  // The very last step of quitting. Empty: the process ends at once with this code.
  std::function<void(int)> exit_process;
};

class LauncherApp : public QWidget {
 public:
  static constexpr int DATA_LOAD_MS = 300, SELF_CHECK_MS = 4000, OVERLAY_RAISE_MS = 100, SHUTDOWN_POLL_MS = 50;
  // How long quitting waits, out of sight, for the engine's threads and a client action under way
  // (a client request times out after 3 s); the process is gone within 4 s of the player's quit.
  static constexpr std::chrono::milliseconds SHUTDOWN_BOUND{3000};
  // A statistics crawl stops within about a second of the quit, then closes its browser and saves
  // the champions it finished; the process waits for that, out of sight, up to this long.
  static constexpr std::chrono::milliseconds UPDATE_SHUTDOWN_BOUND{20000};
  // The settings saved last are written before the process ends: the replace of a file another
  // program holds is retried for REPLACE_RETRY_MS (5 s), then the new content is kept beside it.
  static constexpr std::chrono::milliseconds SETTINGS_SHUTDOWN_BOUND{platform::REPLACE_RETRY_MS + 2000};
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
  void set_status(const std::string& text, const QColor& color);
  void flash_hex_refresh_banner();
  QDialog* show_donate_dialog();

  // --- engine
  void toggle_engine();
  void start_engine();
  void stop_engine();

  // --- the champion card, settings, update, tray, close
  void manual_set_hero();
  void manual_refresh_ocr();
  void manual_refresh_hero();
  void manual_reset();
  void manual_apply_runes();
  // The status card's 「改为无边框」.
  void switch_to_borderless();
  void on_toggle(const std::string& key, bool state);
  void on_delay_select_idx(const QString& segment);
  void on_delay_select(int seconds);
  // Hands the settings to the saver's thread and returns at once.
  void save_settings();
  // Waits until the settings handed over are written (quitting does this before the process ends).
  void flush_settings();
  void run_update(const std::string& mode, const std::vector<std::string>& hero_names);
  // The update dialog's 「同时读取页面数」: kept in the settings (1 to 6) for the next crawl.
  void set_crawl_parallel(int readers);
  // How the next update's crawl reads the pages: the window's scraper options with the readers
  // of the settings.
  maintenance::ScraperOptions crawl_options() const;
  void minimize_to_tray();
  void ensure_overlay_visible();
  void restore_from_tray();
  void on_close();
  void quit_app();

  // What the window is made of: for its tests and for whatever drives it from outside.
  struct Parts {
    EngineSession* session = nullptr;
    GuiEventRouter* events = nullptr;
    GuiQueue* gui_queue = nullptr;
    LogQueue* log_queue = nullptr;
    TrayManager* tray = nullptr;
    Banner* banner = nullptr;
    StatusCard* status = nullptr;
    AutomationCard* automation = nullptr;
    ChampionCard* champion = nullptr;
    ResultCard* result = nullptr;
    Footer* footer = nullptr;
    UpdateProgress* progress = nullptr;
    LogPane* log = nullptr;
  };
  const Parts& parts() const { return parts_; }
  const Settings& settings() const { return settings_; }
  bool engine_running() const { return session_->running(); }
  // The overlay and its window while the engine runs; null otherwise.
  OverlayApp* overlay() const { return overlay_.get(); }
  QWidget* overlay_window() const { return overlay_window_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_layout();
  void route_events();
  void fit_to_screen();
  void keep_content_room();
  void keep_frame_on_screen();
  std::filesystem::path asset_path(const std::string& name) const;
  void set_power_mode(const std::string& mode);
  void on_data_loaded(bool usable);
  // The status card's notice: what the store or the running engine lacks.
  void show_statistics_notice();
  void on_engine_started();
  void fail_launch(const QString& message, const QString& description);
  void drop_engine_widgets();
  void finish_quit();
  bool require_engine();  // logs the hint when there is none

  Options options_;
  Settings settings_;
  OverlayQueue overlay_queue_;
  GuiQueue gui_queue_;
  LogQueue log_queue_;
  std::unique_ptr<StdStreamCapture> capture_;
  std::unique_ptr<TrayManager> tray_;
  std::unique_ptr<EngineSession> session_;
  std::unique_ptr<GuiEventRouter> events_;
  std::unique_ptr<WegameActions> wegame_;
  std::unique_ptr<QWidget> overlay_window_;
  std::unique_ptr<OverlayApp> overlay_;
  Parts parts_;

  int delay_choice_ = 5;
  QSize min_size_;
  std::unique_ptr<UpdateRunner> updates_;
  bool quitting_ = false;
  std::chrono::steady_clock::time_point quit_started_;
  std::unique_ptr<SettingsSaver> saver_;  // last: its thread logs into log_queue_ until it ends
};

}  // namespace vantrel
