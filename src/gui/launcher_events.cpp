#include "gui/launcher_app.hpp"

#include <fmt/format.h>

#include <QPushButton>

#include "gui/design.hpp"
#include "gui/gui_events.hpp"
#include "gui/tray_manager.hpp"
#include "gui/widgets.hpp"

// The window's answers to the engine's events and to its session's signals.
namespace vantrel {

void LauncherApp::route_events() {
  GuiEventRouter& r = *events_;
  r.on_line([this](const std::string& line) { parts_.log->append_line(line, LogPane::Source::printed); });
  r.on_failure([this](const std::string& event, const std::string& what) {
    log(fmt::format("⚠ 界面事件 {} 处理失败: {}", event, what));
  });
  session_->attach(r);
  connect(session_.get(), &EngineSession::message, this, [this](const QString& line) { log(line.toStdString()); });
  connect(session_.get(), &EngineSession::data_loaded, this, [this](bool usable) { on_data_loaded(usable); });
  connect(session_.get(), &EngineSession::started, this, [this] { on_engine_started(); });
  connect(session_.get(), &EngineSession::start_failed, this, [this] { stop_engine(); });
  connect(session_.get(), &EngineSession::launch_failed, this, [this](const QString& m, const QString& d) { fail_launch(m, d); });
  connect(session_.get(), &EngineSession::stopped, this, [this] { drop_engine_widgets(); });

  const auto field = [](const std::optional<std::string>& v) { return v.value_or(""); };
  r.on("update_done", [this](const GuiEvent&) {
    parts_.footer->update_button()->setEnabled(true);
    updates_->finished();
    parts_.progress->finish();
  });
  r.on("tray_show", [this](const GuiEvent&) { restore_from_tray(); });
  r.on("tray_quit", [this](const GuiEvent&) { quit_app(); });
  r.on("log", [this, field](const GuiEvent& e) {
    parts_.log->append_line(timestamped(field(e.text)), LogPane::Source::posted);
  });
  r.on("countdown", [this, field](const GuiEvent& e) {
    if (parts_.status->set_countdown(e.seconds, field(e.label))) keep_content_room();
  });
  r.on("status", [this](const GuiEvent& e) {
    if (e.hero) parts_.status->set_hero_text(e.hero->empty() ? WAITING_HERO_LABEL : *e.hero);
    if (e.status)
      if (auto look = status_look(*e.status)) set_status(look->text, design::qcolor(look->color));
  });
  r.on("hero_found", [this, field](const GuiEvent& e) {
    const std::string hero = field(e.hero);
    parts_.status->set_hero_text(hero.empty() ? "—" : hero);
    set_status("监听中", design::qcolor(design::SUCCESS));
    if (!hero.empty()) tray_->notify("英雄已识别", "当前英雄: " + hero);
  });
  r.on("hero_confirmed", [this, field](const GuiEvent& e) {
    const std::string hero = field(e.hero);
    parts_.status->set_hero_text(hero.empty() ? "—" : hero);
  });
  r.on("hero_cleared", [this, field](const GuiEvent& e) {
    const std::string label = field(e.label);
    parts_.status->set_hero_text(label.empty() ? WAITING_HERO_LABEL : label);
    parts_.champion->set_rune_text("符文: 等待识别本局英雄");
  });
  r.on("rune_info", [this, field](const GuiEvent& e) {
    const std::string text = field(e.text);
    if (e.cleared.value_or(false)) parts_.champion->set_rune_text(text.empty() ? "符文: 等待识别本局英雄" : text);
    else parts_.champion->set_rune_text(text.empty() ? "符文推荐已更新" : text.substr(0, text.find('\n')));
  });
  r.on("hex_results", [this, field](const GuiEvent& e) {
    parts_.result->set_text(field(e.data));
    parts_.result->sync_visibility();
  });
  r.on("window_mode", [this, field](const GuiEvent& e) {
    if (parts_.status->set_window_mode(field(e.mode))) keep_content_room();
  });
  r.on("hex_refresh_reminder", [this](const GuiEvent&) { flash_hex_refresh_banner(); });
}

void LauncherApp::on_data_loaded(bool usable) {
  // While a start is under way the button stays off until that start ends.
  parts_.automation->power_button()->set_disabled(!usable || session_->starting());
  show_statistics_notice();
}

void LauncherApp::show_statistics_notice() {
  std::string notice;
  if (session_->running() && !session_->engine_has_statistics())
    notice = session_->has_statistics() ? STATISTICS_AFTER_RESTART_NOTICE : MISSING_STATISTICS_NOTICE;
  else if (!session_->running() && session_->has_data() && !session_->has_statistics())
    notice = MISSING_STATISTICS_NOTICE;
  if (parts_.status->set_notice(notice)) keep_content_room();
}

}  // namespace vantrel
