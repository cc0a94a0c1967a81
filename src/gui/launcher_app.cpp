#include "gui/launcher_app.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/settings_recovery.hpp"
#include "core/text.hpp"
#include "gui/design.hpp"
#include "gui/dialogs.hpp"
#include "gui/donate_dialog.hpp"
#include "gui/gui_events.hpp"
#include "gui/overlay_app.hpp"
#include "gui/style.hpp"
#include "gui/tray_manager.hpp"
#include "gui/update_dialog.hpp"
#include "gui/update_job.hpp"
#include "gui/wegame_actions.hpp"
#include "platform/text.hpp"

namespace vantrel {

// ---------------------------------------------------------------------- construction

LauncherApp::LauncherApp(Options options) : options_(std::move(options)) {
  if (options_.assets_dir.empty()) {
    // A read-only program folder keeps its data elsewhere; the pictures stay beside the program.
    std::error_code ec;
    options_.assets_dir = options_.base_dir / ASSETS_DIRNAME;
    if (!std::filesystem::is_directory(options_.assets_dir, ec)) options_.assets_dir = PROGRAM_DIR / ASSETS_DIRNAME;
  }
  // Only quitting ends the program: a dialog closed while the window sits in the tray must not.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  install_chinese_translations();
  // 1. The window: title, size, background, icon.
  setWindowTitle(QString::fromUtf8(TITLE));
  fit_to_screen();
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, design::qcolor(design::BG));
  setPalette(pal);
  style::set_window_icon(this, options_.assets_dir);
  // 2-3. No engine yet; the tray icon is made, not shown.
  tray_ = std::make_unique<TrayManager>(gui_queue_, asset_path("icon.png"));
  // 4-6. Settings, the engine session with its rune service, the queues' delivery.
  SettingsLoad loaded;
  try {
    loaded = load_settings_checked(options_.settings_file);
  } catch (const std::exception& e) {
    loaded.problem = "⚠ 设置加载失败，本次使用默认设置";
    loaded.detail = e.what();
  }
  settings_ = loaded.settings;
  saver_ = std::make_unique<SettingsSaver>(options_.settings_file, [this](const std::filesystem::path& file) {
    log_safe("⚠ 设置保存失败: " + platform::path_utf8(file));
  });
  delay_choice_ = normalize_delay(settings_.auto_accept_delay);
  session_ = std::make_unique<EngineSession>(
      EngineSession::Options{options_.base_dir, options_.make_analyzer, options_.lcu_options}, settings_,
      overlay_queue_, gui_queue_, log_queue_);
  events_ = std::make_unique<GuiEventRouter>(gui_queue_, log_queue_, this);
  updates_ = std::make_unique<UpdateRunner>([this](std::string line) { log_safe(line); }, gui_queue_);
  // 8. Every printed line from here on reaches the log pane.
  if (options_.capture_streams) capture_ = std::make_unique<StdStreamCapture>(log_queue_);
  // 9. The layout; the power button starts disabled.
  build_layout();
  route_events();
  // Said in the pane, where the player looks; the line would reach no one on a windowed program's console.
  if (options_.base_dir == BASE_DIR)
    for (const std::string& line : data_location_lines()) log(line);
  if (!loaded.problem.empty()) log(loaded.problem);
  if (!loaded.detail.empty()) log("   详情: " + loaded.detail);
  parts_.session = session_.get();
  parts_.events = events_.get();
  parts_.gui_queue = &gui_queue_;
  parts_.log_queue = &log_queue_;
  parts_.tray = tray_.get();
  // 10. The data load and the self-check.
  QTimer::singleShot(DATA_LOAD_MS, this, [this] { session_->load_data(); });
  if (options_.self_check) QTimer::singleShot(SELF_CHECK_MS, this, [this] { session_->run_self_check(); });
}

LauncherApp::~LauncherApp() {
  quitting_ = true;
  events_->stop();
  session_->stop();
  session_.reset();  // joins the engine's and the workers' threads
  updates_.reset();  // a crawl stops at its next step; its worker is joined
  saver_.reset();    // the last change is written before the streams go back
  if (capture_) capture_->restore();
}

int LauncherApp::run() {
  show();
  // Once the window system has put its frame around the window, the frame too must be on the
  // screen: the placement counts the client area, and on a scaled display a title bar above the
  // screen's top edge could not be grabbed to move the window.
  QTimer::singleShot(0, this, [this] { keep_frame_on_screen(); });
  return QApplication::exec();
}

void LauncherApp::keep_frame_on_screen() {
  const QScreen* s = screen();
  if (!s) return;
  const QRect room = s->availableGeometry();
  const QRect frame = frameGeometry();
  QPoint to = frame.topLeft();
  if (frame.bottom() > room.bottom()) to.setY(room.bottom() - frame.height() + 1);
  if (to.y() < room.top()) to.setY(room.top());
  if (frame.right() > room.right()) to.setX(room.right() - frame.width() + 1);
  if (to.x() < room.left()) to.setX(room.left());
  if (to != frame.topLeft()) move(to);  // a top-level widget's position is its frame's
}

void LauncherApp::fit_to_screen() {
  const WindowFit fit = fit_to_primary_screen();
  if (fit.placed) setGeometry(fit.geometry);
  else resize(fit.geometry.size());
  min_size_ = fit.minimum;
  setMinimumSize(fit.minimum);
}

void LauncherApp::keep_content_room() {
  // The placement's minimum, raised to what the content needs: a countdown line or a result card
  // that appears on a short window makes it taller instead of pushing the controls into each other.
  if (!layout()) return;
  layout()->activate();
  const int need = layout()->minimumSize().height();
  setMinimumSize(min_size_.width(), std::max(min_size_.height(), need));
}

std::filesystem::path LauncherApp::asset_path(const std::string& name) const { return options_.assets_dir / name; }

void LauncherApp::build_layout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(design::S_LG, design::S_LG, design::S_LG, design::S_MD);
  root->setSpacing(0);
  parts_.banner = new Banner(options_.assets_dir, [this] { show_donate_dialog(); });
  parts_.status = new StatusCard(nullptr, [this] { switch_to_borderless(); });
  parts_.automation = new AutomationCard(settings_, {[this] { toggle_engine(); },
                                                     [this](const std::string& key, bool on) { on_toggle(key, on); },
                                                     [this](const QString& s) { on_delay_select_idx(s); }});
  parts_.champion = new ChampionCard({[this] { manual_set_hero(); }, [this] { manual_refresh_ocr(); },
                                      [this] { manual_refresh_hero(); }, [this] { manual_reset(); },
                                      [this] { manual_apply_runes(); }});
  parts_.result = new ResultCard([this] { keep_content_room(); });
  parts_.footer = new Footer({[this] {
                                new UpdateDialog(
                                    this,
                                    [this](const std::string& m, const std::vector<std::string>& n) { run_update(m, n); },
                                    settings_.crawl_parallel, [this](int readers) { set_crawl_parallel(readers); });
                              },
                              [this] { wegame_->launch(); }, [this] { wegame_->choose_path(false); },
                              [this] { wegame_->create_shortcut(); }, [this] { minimize_to_tray(); }});
  parts_.progress = new UpdateProgress([this] {
    if (!updates_->running()) return;
    updates_->cancel();
    log("⏹ 正在取消数据更新…");
  });
  parts_.log = new LogPane;
  for (QWidget* card : std::initializer_list<QWidget*>{parts_.banner, parts_.status, parts_.automation, parts_.champion}) {
    root->addWidget(card);
    root->addSpacing(design::S_SM);
  }
  root->addWidget(parts_.result);
  root->addWidget(parts_.footer);
  root->addSpacing(design::S_SM);
  root->addWidget(parts_.progress);
  root->addWidget(parts_.log, 1);

  WegameActions::Hooks hooks;
  hooks.log = [this](const std::string& s) { log(s); };
  hooks.set_status = [this](const std::string& text, const QColor& c) { set_status(text, c); };
  hooks.save_settings = [this] { save_settings(); };
  hooks.set_hint = [this](const QString& text) { parts_.footer->set_hint(text); };
  wegame_ = std::make_unique<WegameActions>(this, settings_, std::move(hooks));
  wegame_->update_hint();
  keep_content_room();
}

// ---------------------------------------------------------------------- log and status

void LauncherApp::log(const std::string& msg) { parts_.log->append_line(timestamped(msg)); }

void LauncherApp::log_safe(const std::string& msg) { log_queue_.put(timestamped(msg)); }

void LauncherApp::set_status(const std::string& text, const QColor& color) { parts_.status->set_status(text, color); }

void LauncherApp::set_power_mode(const std::string& mode) {
  try {
    parts_.automation->set_power_mode(mode);
  } catch (...) {
  }
}

void LauncherApp::flash_hex_refresh_banner() {
  const std::string message = "刷新后已更新推荐";
  set_status(message, design::qcolor(design::GOLD));
  log("✅ " + message);
  try {
    parts_.result->flash_banner("✨ " + message);
  } catch (...) {
  }
  if (tray_->running()) tray_->notify("海克斯推荐", message);
}

QDialog* LauncherApp::show_donate_dialog() {
  return new DonateDialog(this, options_.assets_dir, [this](const std::string& line) { log(line); });
}

// ---------------------------------------------------------------------- engine start and stop

void LauncherApp::toggle_engine() {
  if (session_->running()) stop_engine();
  else start_engine();
}

void LauncherApp::start_engine() {
  if (session_->running() || session_->starting()) return;
  if (!session_->has_data()) {
    show_message(this, QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("数据尚未加载完成，请稍候"));
    return;
  }
  set_power_mode("starting");
  parts_.automation->power_button()->set_disabled(true);
  set_status("启动中...", design::qcolor(design::WARNING));
  session_->start();
}

void LauncherApp::on_engine_started() {
  try {
    overlay_window_ = std::make_unique<QWidget>();
    overlay_ = std::make_unique<OverlayApp>(overlay_window_.get(), overlay_queue_, [this] { manual_refresh_ocr(); });
    set_power_mode("running");
    parts_.automation->power_button()->set_disabled(false);
    set_status("运行中", design::qcolor(design::SUCCESS));
    log("✅ 引擎已启动! 进入对局且右上角读秒出现后再识别海克斯；选人阶段仍可推荐/套用符文");
    if (QWindow* w = overlay_window_->windowHandle()) {
      // The overlay asks to be on top by itself; the setting may say otherwise.
      try {
        w->setFlag(Qt::WindowStaysOnTopHint, settings_.overlay_topmost);
      } catch (...) {
      }
    }
    show_statistics_notice();
    parts_.status->start_pulse([this] { return session_->running(); });
    if (!tray_->start()) log("⚠ 系统托盘不可用：引擎照常运行，但无法最小化到托盘");
  } catch (const std::exception& e) {
    fail_launch(QString::fromStdString(e.what()), QString::fromStdString(describe_exception(e)));
  }
}

void LauncherApp::fail_launch(const QString& message, const QString& description) {
  log("❌ Overlay 创建失败: " + message.toStdString());
  std::cerr << "Overlay 创建失败: " << description.toStdString() << std::endl;
  session_->stop();
  set_power_mode("idle");
  parts_.automation->power_button()->set_disabled(false);
}

void LauncherApp::stop_engine() {
  log("正在停止引擎...");
  session_->stop();
  set_power_mode("idle");
  parts_.automation->power_button()->set_disabled(!session_->has_data());
  set_status("已停止", design::qcolor(design::TEXT_DIM));
  parts_.status->set_hero_text("—");
  show_statistics_notice();
  log("引擎已停止");
}

void LauncherApp::drop_engine_widgets() {
  try {
    overlay_.reset();
    overlay_window_.reset();
  } catch (...) {
  }
  tray_->stop();
}

// ---------------------------------------------------------------------- manual actions

bool LauncherApp::require_engine() {
  if (session_->controller()) return true;
  log("⚠ 请先点击「开始识别」");
  return false;
}

void LauncherApp::manual_set_hero() {
  QLineEdit* entry = parts_.champion->entry();
  const std::string query = trim(entry->text().toStdString());
  if (query.empty()) return;
  if (!session_->lock_hero(query)) return;
  entry->clear();
  setFocus();
}

void LauncherApp::manual_refresh_ocr() {
  if (!require_engine()) return;
  log("点击刷新识别…");
  session_->on_worker([](GUIController& c) { c.trigger_analyze(); });
}

void LauncherApp::manual_refresh_hero() {
  if (!require_engine()) return;
  log("点击识别英雄…");
  session_->on_worker([](GUIController& c) { c.trigger_refresh_hero(); });
}

void LauncherApp::manual_reset() {
  if (!require_engine()) return;
  log("点击重置：重新自动检测英雄…");
  session_->controller()->request_reset();
}

void LauncherApp::manual_apply_runes() { session_->apply_runes(parts_.status->hero_text().toStdString()); }

void LauncherApp::switch_to_borderless() {
  log("正在把游戏的窗口模式改为无边框...");
  session_->switch_to_borderless();
}

// ---------------------------------------------------------------------- settings

void LauncherApp::save_settings() {
  // Off this thread: a settings file held by another program must not freeze the window.
  saver_->save(settings_);
}

void LauncherApp::flush_settings() { saver_->flush(); }

void LauncherApp::on_toggle(const std::string& key, bool state) {
  const SwitchSpec* spec = find_switch(key);
  if (!spec) return;
  settings_.*spec->member = state;
  save_settings();
  if (const auto controller = session_->controller()) controller->update_setting(key, state);
  log(std::string(state ? "✅ 开启" : "⏸ 关闭") + " " + spec->log_name);
}

void LauncherApp::on_delay_select_idx(const QString& segment) { on_delay_select(delay_of_segment(segment)); }

void LauncherApp::on_delay_select(int seconds) {
  const int v = normalize_delay(seconds);
  delay_choice_ = v;
  settings_.auto_accept_delay = v;
  save_settings();
  parts_.automation->show_delay(v);
  if (const auto controller = session_->controller()) controller->update_setting("auto_accept_delay", v);
  const DelaySpec* d = find_delay(v);
  log(std::string("⏱ 执行延迟已设为 ") + (d ? d->log_text : std::to_string(v)));
}

// ---------------------------------------------------------------------- update

void LauncherApp::run_update(const std::string& mode, const std::vector<std::string>& hero_names) {
  // From the crawling thread to the panel, queued: the window never waits for the crawl.
  auto to_panel = [progress = parts_.progress](const maintenance::CrawlProgress& p) {
    QMetaObject::invokeMethod(progress, [progress, p] { progress->show_progress(p); }, Qt::QueuedConnection);
  };
  const auto functions = [this, scraper = crawl_options()](std::shared_ptr<UpdateControl> control) {
    return real_update_functions(options_.base_dir, std::move(control), scraper);
  };
  if (updates_->running() || !updates_->start(mode, hero_names, to_panel, functions)) {
    log("⚠ 数据更新正在进行中");
    return;
  }
  parts_.footer->update_button()->setEnabled(false);
  log(update_start_line(mode));
}

void LauncherApp::set_crawl_parallel(int readers) {
  const int n = std::clamp(readers, 1, maintenance::MAX_CRAWL_PARALLEL);
  if (n == settings_.crawl_parallel) return;
  settings_.crawl_parallel = n;
  save_settings();
  log("📄 同时读取页面数已设为 " + std::to_string(n));
}

maintenance::ScraperOptions LauncherApp::crawl_options() const {
  maintenance::ScraperOptions o = options_.scraper;
  o.parallel = settings_.crawl_parallel;
  return o;
}

// ---------------------------------------------------------------------- tray, close, quit

void LauncherApp::minimize_to_tray() {
  if (!session_->running()) {
    show_message(this, QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("请先点击「开始识别」再最小化到托盘"));
    return;
  }
  if (tray_->running()) {
    hide();
    tray_->notify("Vantrel", "程序已最小化到系统托盘，可从托盘恢复主界面");
  } else {
    // Without a tray a withdrawn window could never come back: keep its taskbar button.
    showMinimized();
  }
  if (overlay_window_) QTimer::singleShot(OVERLAY_RAISE_MS, this, [this] { ensure_overlay_visible(); });
}

void LauncherApp::ensure_overlay_visible() {
  if (overlay_) overlay_->keep_on_top();
}

void LauncherApp::restore_from_tray() {
  showNormal();
  raise();
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

void LauncherApp::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  on_close();
}

void LauncherApp::on_close() {
  // A statistics update under way would be cut off: asked first. Quitting stops the crawl at once;
  // the champions it finished are saved before the process ends.
  if (updates_->running()) {
    if (ask_yes_no(this, QStringLiteral("关闭确认"),
                   QStringLiteral("数据更新正在进行中。\n\n• 点击「是」停止更新并关闭程序（已完成的英雄会保存）\n"
                                  "• 点击「否」继续更新")))
      quit_app();
    return;
  }
  if (!session_->running()) {
    quit_app();
    return;
  }
  if (ask_yes_no(this, QStringLiteral("关闭确认"),
                 QStringLiteral("引擎正在运行中。\n\n• 点击「是」关闭程序\n• 点击「否」最小化到托盘")))
    quit_app();
  else minimize_to_tray();
}

void LauncherApp::quit_app() {
  if (quitting_) return;
  quitting_ = true;
  events_->stop();
  // Gone from the screen at once; the engine is ended behind it.
  try {
    hide();
  } catch (...) {
  }
  session_->stop();
  session_->drop_pending_actions();
  // A running crawl is asked to end: it closes its browser at its next step.
  updates_->cancel();
  quit_started_ = std::chrono::steady_clock::now();
  finish_quit();
}

void LauncherApp::finish_quit() {
  // The engine ends before the process does where it can, so that a half-finished client request
  // or rune page write is not left behind; a stalled client holds the exit no longer than the bound.
  // The wait is a timer, never a block: the event loop keeps running meanwhile.
  // The last settings change is written first, also to a file another program holds for a while.
  const auto waited = std::chrono::steady_clock::now() - quit_started_;
  if ((!session_->client_work_ended() && waited < SHUTDOWN_BOUND) || (updates_->running() && waited < UPDATE_SHUTDOWN_BOUND) ||
      (!saver_->idle() && waited < SETTINGS_SHUTDOWN_BOUND)) {
    QTimer::singleShot(SHUTDOWN_POLL_MS, this, [this] { finish_quit(); });
    return;
  }
  saver_->flush();
  if (capture_) capture_->restore();
  if (options_.exit_process) {
    options_.exit_process(0);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vantrel
