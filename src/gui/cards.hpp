#pragma once
// The main window's parts, top to bottom: the banner, the status card, the automation card, the
// champion card, the result card and the footer. Each builds its own widgets from the design
// tokens and hands clicks to the actions its owner gives it; none of them knows the engine.
#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "gui/widgets.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vantrel {

// ---------------------------------------------------------------------- tables

// The automation switches, left to right.
struct SwitchSpec {
  const char* key;       // settings key
  const char* caption;   // under the switch
  const char* log_name;  // in "✅ 开启 …" / "⏸ 关闭 …"
  bool Settings::*member;
};
inline constexpr SwitchSpec SWITCHES[] = {
    {"auto_accept", "自动接受", "自动接受", &Settings::auto_accept},
    {"auto_ready", "自动准备", "自动开始/准备", &Settings::auto_ready},
    {"auto_apply_runes", "自动符文", "套用符文", &Settings::auto_apply_runes},
    {"auto_hex", "海克斯识别", "自动海克斯识别", &Settings::auto_hex},
};
const SwitchSpec* find_switch(std::string_view key);
// The log name of a settings key ("自动接受", ...; any other key itself).
std::string setting_log_name(const std::string& key);

// The delay selector's segments.
struct DelaySpec {
  const char* segment;
  int seconds;
  const char* log_text;  // in "⏱ 执行延迟已设为 …"
};
inline constexpr DelaySpec DELAYS[] = {{"立即", 0, "立即"}, {"3s", 3, "3秒"}, {"5s", 5, "5秒"}, {"10s", 10, "10秒"}};
// The segment of a delay; null for a value without one.
const DelaySpec* find_delay(int seconds);
// The seconds of a segment's text; 5 for a text that is no segment.
int delay_of_segment(const QString& segment);

// A `status` event's status text and colour token; nothing for a status not in the table.
struct StatusLook {
  const char* text;
  std::string_view color;
};
std::optional<StatusLook> status_look(std::string_view status);

// The status dot's colour at pulse step `step` (0..19) while the status is SUCCESS.
QColor pulse_color(int step);

// ---------------------------------------------------------------------- cards

// The strip at the top: logo (or the glyph), the program's name and tag line, the donate button.
class Banner : public QFrame {
 public:
  static constexpr int HEIGHT = 76;
  Banner(const std::filesystem::path& assets, std::function<void()> on_donate, QWidget* parent = nullptr);
  QLabel* logo() const { return logo_; }

  // The first readable of logo_round_192.png, logo_round.png, logo.png, icon.png, at twice LOGO_PX;
  // null when none loads.
  static QPixmap brand_logo(const std::filesystem::path& assets);

 private:
  QLabel* logo_ = nullptr;
};

// The champion, the engine's status with its dot, and the countdown line while one runs.
class StatusCard : public CardFrame {
 public:
  static constexpr int PULSE_MS = 100;
  // `on_borderless`: the 「改为无边框」 button of the window-mode line.
  explicit StatusCard(QWidget* parent = nullptr, std::function<void()> on_borderless = {});

  void set_hero_text(const std::string& text);
  QString hero_text() const;
  void set_status(const std::string& text, const QColor& color);
  QString status_text() const;
  QColor status_color() const { return status_color_; }
  QColor dot_color() const;
  // A step every PULSE_MS; the pulse stops at the first step at which `running` says no.
  void start_pulse(std::function<bool()> running);
  int pulse_step() const { return pulse_step_; }
  // No seconds: the line is emptied and hidden. True when the line has just appeared.
  bool set_countdown(std::optional<int> seconds, const std::string& label);
  QLabel* countdown_label() const { return countdown_; }
  // A standing line under the status (what the engine lacks and what to do); empty hides it.
  // True when the line appeared or went.
  bool set_notice(const std::string& text);
  QString notice_text() const;
  QLabel* notice_label() const { return notice_; }
  // The game's window mode ("fullscreen", "windowed", "borderless"): a line under the status,
  // with the 「改为无边框」 button while it is fullscreen. True when the line appeared.
  bool set_window_mode(const std::string& mode);
  QString window_mode_text() const;
  QPushButton* borderless_button() const { return borderless_; }

 private:
  void paint_dot(const QColor& color);
  QWidget* window_row_ = nullptr;
  QLabel* window_mode_ = nullptr;
  QPushButton* borderless_ = nullptr;
  QLabel* hero_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* countdown_ = nullptr;
  QTimer* pulse_timer_ = nullptr;
  std::function<bool()> pulse_running_;
  QColor status_color_;
  int pulse_step_ = 0;
};

// The power button with its caption, the delay selector and the switches.
class AutomationCard : public CardFrame {
 public:
  struct Actions {
    std::function<void()> toggle_engine;
    std::function<void(const std::string& key, bool on)> switched;
    std::function<void(const QString& segment)> delay_chosen;
  };
  AutomationCard(const Settings& settings, Actions actions, QWidget* parent = nullptr);

  RoundPowerButton* power_button() const { return power_; }
  // "idle" 开始识别, "starting" 启动中…, "running" 点击停止, any other mode no caption.
  void set_power_mode(const std::string& mode);
  QString power_caption() const;
  SegmentedControl* delay_control() const { return delay_; }
  // Selects the segment of `seconds` ("5s" for a value without one).
  void show_delay(int seconds);
  ToggleSwitch* switch_for(const std::string& key) const;

 private:
  Actions actions_;
  RoundPowerButton* power_ = nullptr;
  QLabel* caption_ = nullptr;
  SegmentedControl* delay_ = nullptr;
  std::vector<std::pair<std::string, ToggleSwitch*>> switches_;
};

// The champion entry with its lock button, the four actions and the rune line.
class ChampionCard : public CardFrame {
 public:
  struct Actions {
    std::function<void()> lock, refresh_ocr, refresh_hero, reset, apply_runes;
  };
  explicit ChampionCard(Actions actions, QWidget* parent = nullptr);

  QLineEdit* entry() const { return entry_; }
  void set_rune_text(const std::string& text);
  QString rune_text() const;

 private:
  Actions actions_;
  QLineEdit* entry_ = nullptr;
  QLabel* rune_ = nullptr;
};

// The last recognition: a banner line and the result text; the card (and the gap below it) is
// in the layout only while either says something.
class ResultCard : public QWidget {
 public:
  static constexpr int BANNER_CLEAR_MS = 3500;
  // `resized`: called after the card came or went, so the window can make room.
  explicit ResultCard(std::function<void()> resized = {}, QWidget* parent = nullptr);

  void set_banner(const std::string& text);
  QString banner() const;
  void set_text(const std::string& text);
  QString text() const;
  // Shows `banner` for BANNER_CLEAR_MS; a new flash meanwhile restarts the time.
  void flash_banner(const std::string& banner);
  // Shows or removes the card by what it says; nothing when that does not change.
  void sync_visibility();
  bool shown() const { return !isHidden(); }
  CardFrame* card() const { return card_; }

 private:
  std::function<void()> resized_;
  CardFrame* card_ = nullptr;
  QLabel* banner_ = nullptr;
  QLabel* text_ = nullptr;
  QTimer* banner_timer_ = nullptr;
};

// The WeGame hint and the row of footer buttons.
class Footer : public QWidget {
 public:
  struct Actions {
    std::function<void()> update, launch_wegame, choose_path, shortcut, minimize;
  };
  static constexpr const char* LICENCE_NOTE = "第三方组件的许可证与源代码说明见程序文件夹里的 licenses 文件夹";
  explicit Footer(Actions actions, QWidget* parent = nullptr);

  void set_hint(const QString& text);
  QString hint() const;
  QPushButton* update_button() const { return update_; }
  QLabel* licence_note() const { return licence_; }

 private:
  Actions actions_;
  QLabel* hint_ = nullptr;
  QLabel* licence_ = nullptr;
  QPushButton* update_ = nullptr;
};

}  // namespace vantrel
