#include "gui/cards.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "gui/design.hpp"
#include "gui/fonts.hpp"
#include "gui/qt_text.hpp"
#include "gui/style.hpp"

namespace vantrel {

// ---------------------------------------------------------------------- tables

const SwitchSpec* find_switch(std::string_view key) {
  for (const auto& s : SWITCHES)
    if (key == s.key) return &s;
  return nullptr;
}

std::string setting_log_name(const std::string& key) {
  const SwitchSpec* s = find_switch(key);
  return s ? s->log_name : key;
}

const DelaySpec* find_delay(int seconds) {
  for (const auto& d : DELAYS)
    if (d.seconds == seconds) return &d;
  return nullptr;
}

int delay_of_segment(const QString& segment) {
  for (const auto& d : DELAYS)
    if (segment == QString::fromUtf8(d.segment)) return d.seconds;
  return 5;
}

std::optional<StatusLook> status_look(std::string_view status) {
  static constexpr std::pair<std::string_view, StatusLook> TABLE[] = {
      {"connecting", {"连接客户端...", design::WARNING}},
      {"waiting", {"等待选取英雄...", design::WARNING}},
      {"listening", {"监听中", design::SUCCESS}},
      {"analyzing", {"分析中...", design::ACCENT}},
      {"analyzed", {"分析完成", design::SUCCESS}},
      {"refreshing", {"刷新英雄...", design::WARNING}},
      {"no_hero_warning", {"未锁定英雄", design::ERROR}},
      {"idle", {"运行中 (无英雄)", design::TEXT_DIM}},
      {"resetting", {"重置中...", design::WARNING}},
  };
  for (const auto& [name, look] : TABLE)
    if (name == status) return look;
  return std::nullopt;
}

QColor pulse_color(int step) {
  const double b = std::abs(step - 10) / 10.0;
  const QColor c0 = design::qcolor(design::SUCCESS);
  auto lift = [b](int c) { return std::min(255, static_cast<int>(c + (255 - c) * 0.35 * b)); };
  return QColor(lift(c0.red()), lift(c0.green()), lift(c0.blue()));
}

// ---------------------------------------------------------------------- banner

QPixmap Banner::brand_logo(const std::filesystem::path& assets) {
  for (const char* name : {"logo_round_192.png", "logo_round.png", "logo.png", "icon.png"}) {
    const auto path = assets / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    QImageReader reader(QString::fromStdU16String(path.u16string()));
    QImage img = reader.read();
    if (img.isNull()) continue;  // there but unreadable: the next one
    // Twice the shown size, for sharpness on scaled displays.
    QPixmap pm = QPixmap::fromImage(img.convertToFormat(QImage::Format_RGBA8888)
                                        .scaled(2 * design::LOGO_PX, 2 * design::LOGO_PX, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation));
    pm.setDevicePixelRatio(2.0);
    return pm;
  }
  return QPixmap();
}

Banner::Banner(const std::filesystem::path& assets, std::function<void()> on_donate, QWidget* parent) : QFrame(parent) {
  setObjectName("banner");
  setFixedHeight(HEIGHT);
  setStyleSheet(QString("#banner { background: %1; border: none; border-radius: %2px; }")
                    .arg(design::css(design::BG_CARD))
                    .arg(design::R_MD));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(design::S_MD, design::S_SM, design::S_MD, design::S_SM);
  row->setSpacing(0);
  const QPixmap logo = brand_logo(assets);
  if (!logo.isNull()) {
    logo_ = new QLabel;
    logo_->setPixmap(logo);
    logo_->setFixedSize(design::LOGO_PX, design::LOGO_PX);
    logo_->setStyleSheet("background: transparent;");
  } else {
    logo_ = style::label(QStringLiteral("⬡"), symbol_font(24), design::ACCENT_HVR);
    logo_->setFixedWidth(design::LOGO_PX);
    logo_->setAlignment(Qt::AlignCenter);
  }
  row->addWidget(logo_);
  row->addSpacing(design::S_MD);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addStretch();
  titles->addWidget(style::label("Vantrel", design::font("title"), design::TEXT));
  titles->addWidget(style::label(QStringLiteral("自动化 · 符文 · 海克斯 · 玩法推荐"), design::font("small"), design::TEXT_DIM));
  titles->addStretch();
  row->addLayout(titles, 1);
  auto* donate = style::button(QStringLiteral("打赏"), design::font("small"),
                               {design::GOLD, design::GOLD_HVR, design::ACCENT_TEXT, false, 32, 16});
  donate->setFixedWidth(76);
  connect(donate, &QPushButton::clicked, this, [on_donate = std::move(on_donate)] {
    if (on_donate) on_donate();
  });
  row->addWidget(donate, 0, Qt::AlignVCenter);
}

// ---------------------------------------------------------------------- status card

StatusCard::StatusCard(QWidget* parent, std::function<void()> on_borderless)
    : CardFrame(parent), status_color_(design::qcolor(design::TEXT_DIM)) {
  auto* col = new QVBoxLayout(this);
  col->setSpacing(0);
  col->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  auto* chip = style::label(QStringLiteral("当前英雄"), design::font("micro"), design::ACCENT_HVR);
  chip->setStyleSheet(QString("color: %1; background: %2; border-radius: %3px; padding: 2px 8px; %4")
                          .arg(design::css(design::ACCENT_HVR), design::css(design::BG_SEG))
                          .arg(design::R_SM)
                          .arg(font_css(chip->font())));
  row->addWidget(chip, 0, Qt::AlignVCenter);
  row->addSpacing(design::S_MD);
  hero_ = style::label(QStringLiteral("—"), design::font("hero"), design::TEXT);
  row->addWidget(hero_, 1, Qt::AlignVCenter);
  status_ = style::label(QStringLiteral("等待启动"), design::font("small"), design::TEXT_DIM);
  row->addWidget(status_, 0, Qt::AlignVCenter);
  dot_ = new QLabel(QStringLiteral("●"));
  dot_->setFont(symbol_font(11));
  dot_->setContentsMargins(6, 0, 2, 0);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  col->addLayout(row);
  notice_ = style::label(QString(), design::font("small"), design::WARNING);
  notice_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  notice_->setContentsMargins(0, design::S_XS, 0, 0);
  notice_->hide();
  col->addWidget(notice_);
  window_row_ = new QWidget;
  auto* window_row = new QHBoxLayout(window_row_);
  window_row->setContentsMargins(0, design::S_XS, 0, 0);
  window_row->setSpacing(design::S_SM);
  window_mode_ = style::label(QString(), design::font("small"), design::WARNING);
  window_row->addWidget(window_mode_, 1, Qt::AlignVCenter);
  borderless_ = style::button(QStringLiteral("改为无边框"), design::font("small"),
                              {design::BG_SEG, design::BG_CARD_HVR, design::TEXT, true, design::H_BTN, design::R_SM});
  connect(borderless_, &QPushButton::clicked, this, [on_borderless = std::move(on_borderless)] {
    if (on_borderless) on_borderless();
  });
  window_row->addWidget(borderless_, 0, Qt::AlignVCenter);
  window_row_->hide();
  col->addWidget(window_row_);
  countdown_ = style::label(QString(), design::font("title"), design::ACCENT);
  countdown_->setContentsMargins(0, design::S_SM, 0, 0);
  countdown_->hide();
  col->addWidget(countdown_);
  paint_dot(status_color_);
}

void StatusCard::set_hero_text(const std::string& text) { hero_->setText(qstr(text)); }
QString StatusCard::hero_text() const { return hero_->text(); }
QString StatusCard::status_text() const { return status_->text(); }
QColor StatusCard::dot_color() const { return dot_->palette().color(QPalette::WindowText); }

void StatusCard::paint_dot(const QColor& color) {
  QPalette pal = dot_->palette();
  pal.setColor(QPalette::WindowText, color);
  dot_->setPalette(pal);
  style::recolor(dot_, color);
}

void StatusCard::set_status(const std::string& text, const QColor& color) {
  status_->setText(qstr(text));
  style::recolor(status_, color);
  paint_dot(color);
  status_color_ = color;
}

void StatusCard::start_pulse(std::function<bool()> running) {
  pulse_running_ = std::move(running);
  if (!pulse_timer_) {
    pulse_timer_ = new QTimer(this);
    pulse_timer_->setInterval(PULSE_MS);
    connect(pulse_timer_, &QTimer::timeout, this, [this] {
      if (!pulse_running_ || !pulse_running_()) {
        pulse_timer_->stop();
        return;
      }
      pulse_step_ = (pulse_step_ + 1) % 20;
      if (status_color_ == design::qcolor(design::SUCCESS)) paint_dot(pulse_color(pulse_step_));
    });
  }
  pulse_timer_->start();
}

bool StatusCard::set_notice(const std::string& text) {
  const bool was_shown = !notice_->isHidden();
  notice_->setText(qstr(text));
  notice_->setVisible(!text.empty());
  return was_shown == text.empty();
}

bool StatusCard::set_window_mode(const std::string& mode) {
  const bool was_shown = !window_row_->isHidden();
  const bool fullscreen = mode == "fullscreen";
  QString text;
  if (fullscreen) text = QStringLiteral("游戏窗口模式: 全屏 — 悬浮窗无法显示在全屏游戏上");
  else if (mode == "borderless") text = QStringLiteral("游戏窗口模式: 无边框");
  else if (mode == "windowed") text = QStringLiteral("游戏窗口模式: 窗口");
  window_mode_->setText(text);
  style::recolor(window_mode_, design::qcolor(fullscreen ? design::WARNING : design::TEXT_DIM));
  borderless_->setVisible(fullscreen);
  window_row_->setVisible(!text.isEmpty());
  return !was_shown && !text.isEmpty();
}

QString StatusCard::window_mode_text() const { return window_row_->isHidden() ? QString() : window_mode_->text(); }

QString StatusCard::notice_text() const { return notice_->isHidden() ? QString() : notice_->text(); }

bool StatusCard::set_countdown(std::optional<int> seconds, const std::string& label) {
  if (!seconds) {
    countdown_->clear();
    countdown_->hide();
    return false;
  }
  countdown_->setText(qstr(fmt::format("⏳ {}  「{}…」", label, *seconds)));
  if (!countdown_->isHidden()) return false;
  countdown_->show();
  return true;
}

// ---------------------------------------------------------------------- automation card

AutomationCard::AutomationCard(const Settings& settings, Actions actions, QWidget* parent)
    : CardFrame(parent), actions_(std::move(actions)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(design::S_SM);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  power_ = new RoundPowerButton([this] {
    if (actions_.toggle_engine) actions_.toggle_engine();
  });
  row->addWidget(power_);
  row->addSpacing(design::S_SM);
  caption_ = style::label(QStringLiteral("开始识别"), design::font("small"), design::TEXT_DIM);
  row->addWidget(caption_, 1, Qt::AlignVCenter);
  auto* delay_word = style::label(QStringLiteral("延迟"), design::font("small"), design::TEXT_DIM);
  delay_word->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(delay_word, 0, Qt::AlignVCenter);
  row->addSpacing(design::S_XS);
  QStringList segments;
  for (const auto& d : DELAYS) segments << QString::fromUtf8(d.segment);
  delay_ = new SegmentedControl(segments, [this](const QString& s) {
    if (actions_.delay_chosen) actions_.delay_chosen(s);
  });
  show_delay(normalize_delay(settings.auto_accept_delay));
  row->addWidget(delay_, 0, Qt::AlignVCenter);
  col->addLayout(row);
  auto* switches = new QHBoxLayout;
  switches->setSpacing(design::S_MD);
  for (const auto& spec : SWITCHES) {
    const std::string key = spec.key;
    auto* sw = new ToggleSwitch(QString::fromUtf8(spec.caption), settings.*spec.member);
    connect(sw, &QAbstractButton::toggled, this, [this, key](bool on) {
      if (actions_.switched) actions_.switched(key, on);
    });
    switches_.emplace_back(key, sw);
    switches->addWidget(sw);
  }
  switches->addStretch();
  col->addLayout(switches);
}

void AutomationCard::set_power_mode(const std::string& mode) {
  power_->set_mode(mode);
  const char* caption = mode == "idle" ? "开始识别" : mode == "starting" ? "启动中…" : mode == "running" ? "点击停止" : "";
  caption_->setText(QString::fromUtf8(caption));
}

QString AutomationCard::power_caption() const { return caption_->text(); }

void AutomationCard::show_delay(int seconds) {
  const DelaySpec* d = find_delay(seconds);
  delay_->select(QString::fromUtf8(d ? d->segment : "5s"));
}

ToggleSwitch* AutomationCard::switch_for(const std::string& key) const {
  for (const auto& [k, sw] : switches_)
    if (k == key) return sw;
  return nullptr;
}

// ---------------------------------------------------------------------- champion card

ChampionCard::ChampionCard(Actions actions, QWidget* parent) : CardFrame(parent), actions_(std::move(actions)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* entry_row = new QHBoxLayout;
  entry_row->setSpacing(design::S_SM);
  entry_ = new QLineEdit;
  entry_->setPlaceholderText(QStringLiteral("输入英雄名/拼音…"));
  entry_->setFont(design::font("body"));
  entry_->setFixedHeight(design::H_INPUT);
  QPalette pal = entry_->palette();
  pal.setColor(QPalette::PlaceholderText, design::qcolor(design::TEXT_DIM));
  entry_->setPalette(pal);
  entry_->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                                "padding: 0 8px; %6 } QLineEdit:focus { border: 1px solid %5; }")
                            .arg(design::css(design::BG_INPUT), design::css(design::TEXT), design::css(design::BORDER))
                            .arg(design::R_SM)
                            .arg(design::css(design::ACCENT), font_css(entry_->font())));
  const auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  connect(entry_, &QLineEdit::returnPressed, this, [this, run] { run(actions_.lock); });
  entry_row->addWidget(entry_, 1);
  auto* lock = style::button(QStringLiteral("锁定英雄"), design::font("btn"),
                             {design::ACCENT, design::ACCENT_HVR, design::ACCENT_TEXT, false, design::H_INPUT, design::R_SM});
  connect(lock, &QPushButton::clicked, this, [this, run] { run(actions_.lock); });
  entry_row->addWidget(lock);
  col->addLayout(entry_row);
  col->addSpacing(design::S_XS);
  auto* row = new QHBoxLayout;
  row->setSpacing(design::S_XS);
  const std::pair<const char*, std::function<void()> Actions::*> BUTTONS[] = {
      {"🔄 刷新识别", &Actions::refresh_ocr},
      {"识别英雄", &Actions::refresh_hero},
      {"重置", &Actions::reset},
      {"⚔ 套用符文", &Actions::apply_runes},
  };
  for (const auto& [text, action] : BUTTONS) {
    auto* b = style::button(QString::fromUtf8(text), design::font("small"),
                            {design::BG_SEG, design::BG_CARD_HVR, design::TEXT, true, design::H_BTN, design::R_SM});
    connect(b, &QPushButton::clicked, this, [this, run, action = action] { run(actions_.*action); });
    row->addWidget(b, 1);
  }
  col->addLayout(row);
  col->addSpacing(design::S_XS);
  rune_ = style::label(QStringLiteral("符文: 锁定英雄后显示推荐"), design::font("small"), design::TEXT_DIM);
  rune_->setWordWrap(true);
  rune_->setMaximumWidth(640);
  col->addWidget(rune_);
}

void ChampionCard::set_rune_text(const std::string& text) { rune_->setText(qstr(text)); }
QString ChampionCard::rune_text() const { return rune_->text(); }

// ---------------------------------------------------------------------- result card

ResultCard::ResultCard(std::function<void()> resized, QWidget* parent) : QWidget(parent), resized_(std::move(resized)) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, design::S_SM);
  card_ = new CardFrame;
  box->addWidget(card_);
  auto* col = new QVBoxLayout(card_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(design::S_XS);
  banner_ = style::label(QString(), design::font("h2"), design::ACCENT);
  text_ = style::label(QString(), design::font("small"), design::TEXT_DIM);
  text_->setWordWrap(true);
  text_->setMaximumWidth(640);
  col->addWidget(banner_);
  col->addWidget(text_);
  hide();
}

void ResultCard::set_banner(const std::string& text) { banner_->setText(qstr(text)); }
QString ResultCard::banner() const { return banner_->text(); }
void ResultCard::set_text(const std::string& text) { text_->setText(qstr(text)); }
QString ResultCard::text() const { return text_->text(); }

void ResultCard::sync_visibility() {
  // An empty line of the card takes no room of its own.
  banner_->setVisible(!banner_->text().isEmpty());
  text_->setVisible(!text_->text().isEmpty());
  const bool want = !banner_->text().isEmpty() || !text_->text().isEmpty();
  if (want == shown()) return;
  setVisible(want);
  if (resized_) resized_();
}

void ResultCard::flash_banner(const std::string& banner) {
  set_banner(banner);
  sync_visibility();
  if (!banner_timer_) {
    banner_timer_ = new QTimer(this);
    banner_timer_->setSingleShot(true);
    connect(banner_timer_, &QTimer::timeout, this, [this] {
      set_banner("");
      sync_visibility();
    });
  }
  banner_timer_->start(BANNER_CLEAR_MS);  // restarting cancels the pending clear
}

// ---------------------------------------------------------------------- footer

Footer::Footer(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, design::S_SM, 0, design::S_XS);
  col->setSpacing(design::S_XS);
  hint_ = style::label(QString(), design::font("micro"), design::TEXT_DIM);
  hint_->setWordWrap(true);
  hint_->setMaximumWidth(640);
  col->addWidget(hint_);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  const style::ButtonLook look{{}, design::BG_CARD_HVR, design::TEXT_DIM, true, design::H_FOOTER, design::R_SM};
  const struct {
    const char* text;
    int width;
    std::function<void()> Actions::*action;
    bool right;
  } BUTTONS[] = {
      {"数据更新", 104, &Actions::update, false},     {"启动 WeGame", 132, &Actions::launch_wegame, false},
      {"路径…", 72, &Actions::choose_path, false},   {"快捷方式", 104, &Actions::shortcut, false},
      {"最小化", 84, &Actions::minimize, true},
  };
  for (const auto& b : BUTTONS) {
    auto* button = style::button(QString::fromUtf8(b.text), design::font("small"), look);
    button->setFixedWidth(b.width);
    connect(button, &QPushButton::clicked, this, [this, action = b.action] {
      if (actions_.*action) (actions_.*action)();
    });
    if (b.right) {
      row->addStretch();
      // The version players quote in reports: the project's, as in the programs' file properties.
      row->addWidget(style::label(QStringLiteral("v" VANTREL_VERSION), design::font("micro"), design::TEXT_DIM));
    }
    row->addWidget(button);
    if (b.action == &Actions::update) update_ = button;
  }
  col->addLayout(row);
  // The third-party licences (Qt's LGPL asks that players can find it) ship beside the program.
  licence_ = style::label(QString::fromUtf8(LICENCE_NOTE), design::font("micro"), design::TEXT_DIM);
  col->addWidget(licence_);
}

void Footer::set_hint(const QString& text) { hint_->setText(text); }
QString Footer::hint() const { return hint_->text(); }

}  // namespace vantrel
