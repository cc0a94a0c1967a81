#include "gui/launcher_app.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>

#include "client/lcu_environment.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "gui/design.hpp"
#include "gui/overlay_app.hpp"
#include "gui/tray_manager.hpp"
#include "gui/update_dialog.hpp"
#include "gui/update_job.hpp"
#include "gui/wegame_actions.hpp"
#include "gui/widgets.hpp"
#include "maintenance/context.hpp"
#include "maintenance/updater.hpp"

namespace vantrel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }


// The switches, left to right: settings key and caption.
constexpr std::pair<const char*, const char*> SWITCHES[] = {
    {"auto_accept", "自动接受"},
    {"auto_ready", "自动准备"},
    {"auto_apply_runes", "自动符文"},
    {"auto_hex", "海克斯识别"},
};

constexpr std::pair<const char*, int> DELAY_SEGMENTS[] = {{"立即", 0}, {"3s", 3}, {"5s", 5}, {"10s", 10}};

bool* settings_flag(Settings& s, const std::string& key) {
  if (key == "auto_accept") return &s.auto_accept;
  if (key == "auto_ready") return &s.auto_ready;
  if (key == "auto_hex") return &s.auto_hex;
  if (key == "auto_apply_runes") return &s.auto_apply_runes;
  if (key == "overlay_topmost") return &s.overlay_topmost;
  return nullptr;
}

QString label_style(std::string_view color) {
  return QString("color: %1; background: transparent;").arg(design::css(color));
}

QLabel* make_label(const QString& text, std::string_view font_key, std::string_view color, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setFont(design::font(font_key));
  l->setStyleSheet(label_style(color));
  l->setTextFormat(Qt::PlainText);
  return l;
}

struct ButtonLook {
  std::string_view fill, hover, text;
  bool border;
  int height;
  int radius;
};

QPushButton* make_button(const QString& text, std::string_view font_key, const ButtonLook& look) {
  auto* b = new QPushButton(text);
  b->setFont(design::font(font_key));
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(look.height);
  const QString fill = look.fill.empty() ? QStringLiteral("transparent") : design::css(look.fill);
  const QString border =
      look.border ? QString("1px solid %1").arg(design::css(design::BORDER)) : QStringLiteral("none");
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %3; border-radius: %4px; padding: 0 10px; }"
                           "QPushButton:hover { background: %5; }"
                           "QPushButton:disabled { color: %6; }")
                       .arg(fill, design::css(look.text), border)
                       .arg(look.radius)
                       .arg(design::css(look.hover), design::css(design::TEXT_DIM)));
  return b;
}

QFont glyph_font(int points) {
  QFont f;
  f.setFamilies(QStringList{"Segoe UI", "Segoe UI Symbol", "DejaVu Sans", "Noto Sans CJK SC"});
  f.setPointSize(points);
  return f;
}

std::string delay_log_text(int v) {
  switch (v) {
    case 0: return "立即";
    case 3: return "3秒";
    case 5: return "5秒";
    case 10: return "10秒";
    default: return std::to_string(v);
  }
}

}  // namespace

// ---------------------------------------------------------------------- pure rules

WindowFit fit_window_to_screen(int width, int height, double factor) {
  const WindowFit fallback{QRect(0, 0, 700, 680), QSize(620, 600), false};
  if (width <= 0 || height <= 0 || !std::isfinite(factor) || factor < 0) return fallback;
  if (factor == 0) factor = 1.0;
  int lw = width, lh = height;
  if (factor > 1.2) {
    lw = static_cast<int>(std::floor(width / factor));
    lh = static_cast<int>(std::floor(height / factor));
  }
  const int w = std::min(720, std::max(640, lw - 80));
  const int h = std::min(760, std::max(560, lh - 150));
  const int x = std::max(0, (lw - w) / 2);
  const int y = std::max(20, (lh - h) / 3);
  return {QRect(x, y, w, h), QSize(620, std::min(640, h)), true};
}

std::string_view log_line_color(std::string_view text) {
  auto has = [text](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("✅") || has("成功")) return design::SUCCESS;
  if (has("❌") || has("失败") || has("错误")) return design::ERROR;
  if (has("⚠") || has("警告")) return design::WARNING;
  return design::TEXT_DIM;
}

QColor pulse_color(int step) {
  const double b = std::abs(step - 10) / 10.0;
  const QColor c0 = design::qcolor(design::SUCCESS);
  auto lift = [b](int c) { return std::min(255, static_cast<int>(c + (255 - c) * 0.35 * b)); };
  return QColor(lift(c0.red()), lift(c0.green()), lift(c0.blue()));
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

std::string setting_log_name(const std::string& key) {
  if (key == "auto_accept") return "自动接受";
  if (key == "auto_ready") return "自动开始/准备";
  if (key == "auto_hex") return "自动海克斯识别";
  if (key == "auto_apply_runes") return "套用符文";
  return key;
}

// ---------------------------------------------------------------------- workers

void LauncherApp::Workers::start(std::function<void()> job) {
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([job = std::move(job), done] {
    try {
      job();
    } catch (...) {
      // Each job reports its own failures; nothing may escape a thread.
    }
    done->store(true);
  });
  workers_.push_back({std::move(t), std::move(done)});
}

void LauncherApp::Workers::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void LauncherApp::Workers::join_all() {
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
}

// ---------------------------------------------------------------------- construction

LauncherApp::LauncherApp(Options options) : options_(std::move(options)) {
  if (options_.assets_dir.empty()) options_.assets_dir = options_.base_dir / ASSETS_DIRNAME;
  // Only quitting ends the program: a dialog closed while the window sits in the tray must not.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // 1. The window: title, size, background, icon.
  setWindowTitle(QString::fromUtf8(TITLE));
  fit_to_screen();
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, design::qcolor(design::BG));
  setPalette(pal);
  set_window_icon(this);
  // 2-3. No engine yet; the tray icon is made, not shown.
  tray_ = std::make_unique<TrayManager>(gui_queue_, asset_path("icon.png"));
  // 4-5. Settings, and the rune service without a connector.
  settings_ = vantrel::load_settings(options_.settings_file);
  delay_choice_ = normalize_delay(settings_.auto_accept_delay);
  rune_service_ = std::make_unique<RuneService>(nullptr, options_.base_dir / "data" / ARAM_RUNES_FILENAME,
                                                options_.base_dir / "data" / CHAMPION_ID_FILENAME);
  // 7. Displayed texts.
  status_color_ = design::qcolor(design::TEXT_DIM);
  // 8. Every printed line from here on reaches the log pane.
  if (options_.capture_streams) capture_ = std::make_unique<StdStreamCapture>(log_queue_);
  // 9. The layout; the power button starts disabled.
  build_layout();
  // 10. Queue polling, the data load and the self-check.
  schedule_poll(FIRST_POLL_MS);
  QTimer::singleShot(DATA_LOAD_MS, this, [this] { load_data(); });
  if (options_.self_check) QTimer::singleShot(SELF_CHECK_MS, this, [this] { auto_check_official_augments(); });
}

LauncherApp::~LauncherApp() {
  quitting_ = true;
  engine_cleanup();
  engine_reapers_.join_all();
  if (update_thread_.joinable()) update_thread_.join();
  workers_.join_all();
  if (capture_) capture_->restore();
}

int LauncherApp::run() {
  show();
  return QApplication::exec();
}

void LauncherApp::fit_to_screen() {
  WindowFit fit{QRect(0, 0, 700, 680), QSize(620, 600), false};
  try {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // The rule works on device pixels and points per pixel, as the toolkit reports them.
      const double dpr = screen->devicePixelRatio();
      const QSize px = screen->size() * dpr;
      fit = fit_window_to_screen(px.width(), px.height(), screen->logicalDotsPerInch() * dpr / 72.0);
    }
  } catch (...) {
  }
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

void LauncherApp::set_window_icon(QWidget* w) const {
  try {
    for (const char* name : {"icon.ico", "icon.png"}) {
      const auto path = asset_path(name);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) continue;
      QIcon icon(q(path.string()));
      if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
        w->setWindowIcon(icon);
        return;
      }
    }
  } catch (...) {
  }
}

std::filesystem::path LauncherApp::asset_path(const std::string& name) const { return options_.assets_dir / name; }

// ---------------------------------------------------------------------- layout

void LauncherApp::build_layout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(design::S_LG, design::S_LG, design::S_LG, design::S_MD);
  root->setSpacing(0);
  root->addWidget(build_banner());
  root->addSpacing(design::S_SM);
  root->addWidget(build_status_card());
  root->addSpacing(design::S_SM);
  root->addWidget(build_automation_card());
  root->addSpacing(design::S_SM);
  root->addWidget(build_champion_card());
  root->addSpacing(design::S_SM);
  root->addWidget(build_result_card());
  root->addWidget(build_footer());
  root->addSpacing(design::S_SM);
  log_view_ = new QTextEdit;
  log_view_->setReadOnly(true);
  log_view_->setFont(design::font("log"));
  log_view_->setLineWrapMode(QTextEdit::WidgetWidth);
  log_view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  log_view_->setMinimumHeight(LOG_MIN_HEIGHT);
  log_view_->setStyleSheet(QString("QTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                                   "padding: 4px; }")
                               .arg(design::css(design::BG_INPUT), design::css(design::TEXT_DIM),
                                    design::css(design::BORDER))
                               .arg(design::R_SM));
  root->addWidget(log_view_, 1);
  keep_content_room();
}

QPixmap LauncherApp::brand_logo() {
  if (logo_cache_) return *logo_cache_;
  for (const char* name : {"logo_round_192.png", "logo_round.png", "logo.png", "icon.png"}) {
    const auto path = asset_path(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    QImageReader reader(q(path.string()));
    QImage img = reader.read();
    if (img.isNull()) continue;  // there but unreadable: the next one
    // Twice the shown size, for sharpness on scaled displays.
    QPixmap pm = QPixmap::fromImage(img.convertToFormat(QImage::Format_RGBA8888)
                                        .scaled(2 * design::LOGO_PX, 2 * design::LOGO_PX, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation));
    pm.setDevicePixelRatio(2.0);
    logo_cache_ = pm;
    return pm;
  }
  logo_cache_ = QPixmap();
  return *logo_cache_;
}

QWidget* LauncherApp::build_banner() {
  auto* banner = new QFrame;
  banner->setObjectName("banner");
  banner->setFixedHeight(76);
  banner->setStyleSheet(
      QString("#banner { background: %1; border: none; border-radius: %2px; }").arg(design::css(design::BG_CARD)).arg(design::R_MD));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(design::S_MD, design::S_SM, design::S_MD, design::S_SM);
  row->setSpacing(0);
  const QPixmap logo = brand_logo();
  if (!logo.isNull()) {
    logo_ = new QLabel;
    logo_->setPixmap(logo);
    logo_->setFixedSize(design::LOGO_PX, design::LOGO_PX);
    logo_->setStyleSheet("background: transparent;");
  } else {
    logo_ = new QLabel(QStringLiteral("⬡"));
    logo_->setFont(glyph_font(24));
    logo_->setStyleSheet(label_style(design::ACCENT_HVR));
    logo_->setFixedWidth(design::LOGO_PX);
    logo_->setAlignment(Qt::AlignCenter);
  }
  row->addWidget(logo_);
  row->addSpacing(design::S_MD);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addStretch();
  titles->addWidget(make_label("Vantrel", "title", design::TEXT));
  titles->addWidget(make_label(QStringLiteral("自动化 · 符文 · 海克斯 · 玩法推荐"), "small", design::TEXT_DIM));
  titles->addStretch();
  row->addLayout(titles, 1);
  auto* donate = new QPushButton(QStringLiteral("打赏"));
  donate->setFont(design::font("small"));
  donate->setFixedSize(76, 32);
  donate->setCursor(Qt::PointingHandCursor);
  donate->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 16px; }"
                                "QPushButton:hover { background: %3; }")
                            .arg(design::css(design::GOLD), design::css(design::ACCENT_TEXT), design::css(design::GOLD_HVR)));
  connect(donate, &QPushButton::clicked, this, [this] { show_donate_dialog(); });
  row->addWidget(donate, 0, Qt::AlignVCenter);
  return banner;
}

CardFrame* LauncherApp::build_status_card() {
  auto* card = new CardFrame;
  auto* col = new QVBoxLayout(card);
  col->setSpacing(0);
  col->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  auto* chip = make_label(QStringLiteral("当前英雄"), "micro", design::ACCENT_HVR);
  chip->setStyleSheet(QString("color: %1; background: %2; border-radius: %3px; padding: 2px 8px;")
                          .arg(design::css(design::ACCENT_HVR), design::css(design::BG_SEG))
                          .arg(design::R_SM));
  row->addWidget(chip, 0, Qt::AlignVCenter);
  row->addSpacing(design::S_MD);
  hero_ = make_label(q(hero_text_), "hero", design::TEXT);
  row->addWidget(hero_, 1, Qt::AlignVCenter);
  status_ = make_label(QStringLiteral("等待启动"), "small", design::TEXT_DIM);
  row->addWidget(status_, 0, Qt::AlignVCenter);
  dot_ = new QLabel(QStringLiteral("●"));
  dot_->setFont(glyph_font(11));
  dot_->setContentsMargins(6, 0, 2, 0);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  col->addLayout(row);
  countdown_ = make_label(QString(), "title", design::ACCENT);
  countdown_->setContentsMargins(0, design::S_SM, 0, 0);
  countdown_->hide();
  col->addWidget(countdown_);
  paint_dot(status_color_);
  return card;
}

CardFrame* LauncherApp::build_automation_card() {
  auto* card = new CardFrame;
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(design::S_SM);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  power_ = new RoundPowerButton([this] { toggle_engine(); });
  row->addWidget(power_);
  row->addSpacing(design::S_SM);
  power_caption_ = make_label(QStringLiteral("开始识别"), "small", design::TEXT_DIM);
  row->addWidget(power_caption_, 1, Qt::AlignVCenter);
  auto* delay_word = make_label(QStringLiteral("延迟"), "small", design::TEXT_DIM);
  delay_word->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(delay_word, 0, Qt::AlignVCenter);
  row->addSpacing(design::S_XS);
  QStringList segments;
  for (const auto& [text, seconds] : DELAY_SEGMENTS) segments << QString::fromUtf8(text);
  delay_ = new SegmentedControl(segments, [this](const QString& s) { on_delay_select_idx(s); });
  QString initial = QStringLiteral("5s");
  for (const auto& [text, seconds] : DELAY_SEGMENTS)
    if (seconds == delay_choice_) initial = QString::fromUtf8(text);
  delay_->select(initial);
  row->addWidget(delay_, 0, Qt::AlignVCenter);
  col->addLayout(row);
  auto* switches = new QHBoxLayout;
  switches->setSpacing(design::S_MD);
  for (const auto& [key, caption] : SWITCHES) {
    const std::string k = key;
    auto* sw = new ToggleSwitch(QString::fromUtf8(caption), *settings_flag(settings_, k));
    connect(sw, &QAbstractButton::toggled, this, [this, k](bool on) { on_toggle(k, on); });
    switches_.emplace_back(k, sw);
    switches->addWidget(sw);
  }
  switches->addStretch();
  col->addLayout(switches);
  return card;
}

CardFrame* LauncherApp::build_champion_card() {
  auto* card = new CardFrame;
  auto* col = new QVBoxLayout(card);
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
                                "padding: 0 8px; } QLineEdit:focus { border: 1px solid %5; }")
                            .arg(design::css(design::BG_INPUT), design::css(design::TEXT), design::css(design::BORDER))
                            .arg(design::R_SM)
                            .arg(design::css(design::ACCENT)));
  connect(entry_, &QLineEdit::returnPressed, this, [this] { manual_set_hero(); });
  entry_row->addWidget(entry_, 1);
  auto* lock = make_button(QStringLiteral("锁定英雄"), "btn",
                           {design::ACCENT, design::ACCENT_HVR, design::ACCENT_TEXT, false, design::H_INPUT, design::R_SM});
  connect(lock, &QPushButton::clicked, this, [this] { manual_set_hero(); });
  entry_row->addWidget(lock);
  col->addLayout(entry_row);
  col->addSpacing(design::S_XS);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(design::S_XS);
  const std::pair<const char*, void (LauncherApp::*)()> ACTIONS[] = {
      {"🔄 刷新识别", &LauncherApp::manual_refresh_ocr},
      {"识别英雄", &LauncherApp::manual_refresh_hero},
      {"重置", &LauncherApp::manual_reset},
      {"⚔ 套用符文", &LauncherApp::manual_apply_runes},
  };
  for (const auto& [text, action] : ACTIONS) {
    auto* b = make_button(QString::fromUtf8(text), "small",
                          {design::BG_SEG, design::BG_CARD_HVR, design::TEXT, true, design::H_BTN, design::R_SM});
    connect(b, &QPushButton::clicked, this, [this, action = action] { (this->*action)(); });
    actions->addWidget(b, 1);
  }
  col->addLayout(actions);
  col->addSpacing(design::S_XS);
  rune_ = make_label(QStringLiteral("符文: 锁定英雄后显示推荐"), "small", design::TEXT_DIM);
  rune_->setWordWrap(true);
  rune_->setMaximumWidth(640);
  col->addWidget(rune_);
  return card;
}

QWidget* LauncherApp::build_result_card() {
  // The card and the gap below it come and go together.
  result_box_ = new QWidget;
  auto* box = new QVBoxLayout(result_box_);
  box->setContentsMargins(0, 0, 0, design::S_SM);
  result_card_ = new CardFrame;
  box->addWidget(result_card_);
  auto* col = new QVBoxLayout(result_card_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(design::S_XS);
  result_banner_ = make_label(QString(), "h2", design::ACCENT);
  result_text_ = make_label(QString(), "small", design::TEXT_DIM);
  result_text_->setWordWrap(true);
  result_text_->setMaximumWidth(640);
  col->addWidget(result_banner_);
  col->addWidget(result_text_);
  result_box_->hide();
  return result_box_;
}

QWidget* LauncherApp::build_footer() {
  auto* footer = new QWidget;
  auto* col = new QVBoxLayout(footer);
  col->setContentsMargins(0, design::S_SM, 0, design::S_XS);
  col->setSpacing(design::S_XS);
  hint_ = make_label(QString(), "micro", design::TEXT_DIM);
  hint_->setWordWrap(true);
  hint_->setMaximumWidth(640);
  col->addWidget(hint_);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  const ButtonLook look{{}, design::BG_CARD_HVR, design::TEXT_DIM, true, design::H_FOOTER, design::R_SM};
  auto footer_button = [&](const char* text, int width) {
    auto* b = make_button(QString::fromUtf8(text), "small", look);
    b->setFixedWidth(width);
    return b;
  };
  update_button_ = footer_button("数据更新", 104);
  auto* launch = footer_button("启动 WeGame", 132);
  auto* path = footer_button("路径…", 72);
  auto* shortcut = footer_button("快捷方式", 104);
  auto* minimize = footer_button("最小化", 84);
  row->addWidget(update_button_);
  row->addWidget(launch);
  row->addWidget(path);
  row->addWidget(shortcut);
  row->addStretch();
  row->addWidget(minimize);
  col->addLayout(row);

  WegameActions::Hooks hooks;
  hooks.log = [this](const std::string& s) { log(s); };
  hooks.set_status = [this](const std::string& text, const QColor& c) { set_status(text, c); };
  hooks.save_settings = [this] { save_settings(); };
  hooks.set_hint = [this](const QString& text) { hint_->setText(text); };
  wegame_ = std::make_unique<WegameActions>(this, settings_, std::move(hooks));
  wegame_->update_hint();

  connect(update_button_, &QPushButton::clicked, this, [this] {
    new UpdateDialog(this, [this](const std::string& m, const std::vector<std::string>& n) { run_update(m, n); });
  });
  connect(launch, &QPushButton::clicked, this, [this] { wegame_->launch(); });
  connect(path, &QPushButton::clicked, this, [this] { wegame_->choose_path(false); });
  connect(shortcut, &QPushButton::clicked, this, [this] { wegame_->create_shortcut(); });
  connect(minimize, &QPushButton::clicked, this, [this] { minimize_to_tray(); });
  return footer;
}

// ---------------------------------------------------------------------- displayed texts

QString LauncherApp::power_caption() const { return power_caption_->text(); }
QString LauncherApp::hero_text() const { return hero_->text(); }
QString LauncherApp::status_text() const { return status_->text(); }
QString LauncherApp::rune_text() const { return rune_->text(); }
QString LauncherApp::result_banner() const { return result_banner_->text(); }
QString LauncherApp::result_text() const { return result_text_->text(); }
bool LauncherApp::result_card_shown() const { return !result_box_->isHidden(); }
QColor LauncherApp::status_dot_color() const { return dot_->palette().color(QPalette::WindowText); }

ToggleSwitch* LauncherApp::switch_for(const std::string& key) const {
  for (const auto& [k, sw] : switches_)
    if (k == key) return sw;
  return nullptr;
}

std::weak_ptr<GUIController> LauncherApp::controller() const {
  return run_ ? std::weak_ptr<GUIController>(run_->controller) : std::weak_ptr<GUIController>();
}

void LauncherApp::set_hero_text(const std::string& text) {
  hero_text_ = text;
  hero_->setText(q(text));
}

void LauncherApp::set_rune_text(const std::string& text) { rune_->setText(q(text)); }

void LauncherApp::set_result_banner(const std::string& text) { result_banner_->setText(q(text)); }

void LauncherApp::set_result_text(const std::string& text) { result_text_->setText(q(text)); }

void LauncherApp::paint_dot(const QColor& color) {
  QPalette pal = dot_->palette();
  pal.setColor(QPalette::WindowText, color);
  dot_->setPalette(pal);
  dot_->setStyleSheet(QString("color: %1; background: transparent;").arg(color.name()));
}

void LauncherApp::log(const std::string& msg) { append_log(timestamped(msg)); }

void LauncherApp::log_safe(const std::string& msg) { log_queue_.put(timestamped(msg)); }

void LauncherApp::append_log(const std::string& text) {
  QTextCursor cursor(log_view_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat fmt;
  fmt.setForeground(design::qcolor(log_line_color(text)));
  cursor.insertText(q(text) + "\n", fmt);
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

void LauncherApp::set_status(const std::string& text, const QColor& color) {
  status_->setText(q(text));
  status_->setStyleSheet(QString("color: %1; background: transparent;").arg(color.name()));
  paint_dot(color);
  status_color_ = color;
}

void LauncherApp::start_pulse() {
  if (!pulse_timer_) {
    pulse_timer_ = new QTimer(this);
    pulse_timer_->setInterval(PULSE_MS);
    connect(pulse_timer_, &QTimer::timeout, this, [this] {
      if (!engine_running_) {
        pulse_timer_->stop();
        return;
      }
      pulse_step_ = (pulse_step_ + 1) % 20;
      if (status_color_ == design::qcolor(design::SUCCESS)) paint_dot(pulse_color(pulse_step_));
    });
  }
  pulse_timer_->start();
}

void LauncherApp::set_power_mode(const std::string& mode) {
  try {
    power_->set_mode(mode);
    const char* caption = mode == "idle" ? "开始识别" : mode == "starting" ? "启动中…" : mode == "running" ? "点击停止" : "";
    power_caption_->setText(QString::fromUtf8(caption));
  } catch (...) {
  }
}

void LauncherApp::set_countdown_ui(std::optional<int> seconds, const std::string& label) {
  if (!seconds) {
    countdown_->clear();
    countdown_->hide();
    return;
  }
  countdown_->setText(q(fmt::format("⏳ {}  「{}…」", label, *seconds)));
  if (countdown_->isHidden()) {
    countdown_->show();
    keep_content_room();
  }
}

void LauncherApp::sync_hex_card_visibility() {
  try {
    // An empty line of the card takes no room of its own.
    result_banner_->setVisible(!result_banner_->text().isEmpty());
    result_text_->setVisible(!result_text_->text().isEmpty());
    const bool want = !result_banner_->text().isEmpty() || !result_text_->text().isEmpty();
    if (want == !result_box_->isHidden()) return;
    result_box_->setVisible(want);
    keep_content_room();
  } catch (...) {
  }
}

void LauncherApp::flash_hex_refresh_banner() {
  const std::string message = "刷新后已更新推荐";
  set_status(message, design::qcolor(design::GOLD));
  log("✅ " + message);
  try {
    set_result_banner("✨ " + message);
    sync_hex_card_visibility();
    if (!banner_timer_) {
      banner_timer_ = new QTimer(this);
      banner_timer_->setSingleShot(true);
      connect(banner_timer_, &QTimer::timeout, this, [this] {
        set_result_banner("");
        sync_hex_card_visibility();
      });
    }
    banner_timer_->start(BANNER_CLEAR_MS);  // restarting cancels the pending clear
  } catch (...) {
  }
  if (tray_->running()) tray_->notify("海克斯推荐", message);
}

// ---------------------------------------------------------------------- donate dialog

QDialog* LauncherApp::show_donate_dialog() {
  auto* dlg = new QDialog(this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle(QStringLiteral("打赏支持"));
  dlg->setModal(true);
  dlg->setAutoFillBackground(true);
  QPalette pal = dlg->palette();
  pal.setColor(QPalette::Window, design::qcolor(design::BG));
  dlg->setPalette(pal);
  set_window_icon(dlg);
  auto* col = new QVBoxLayout(dlg);
  col->setContentsMargins(design::S_LG, design::S_LG, design::S_LG, design::S_LG);
  col->setSpacing(0);
  auto* title = make_label(QStringLiteral("支持作者，让工具更完美"), "h2", design::TEXT);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  col->addSpacing(design::S_SM);

  std::filesystem::path image = asset_path("donate.jpg");
  std::error_code ec;
  if (!std::filesystem::exists(image, ec)) image = asset_path("donate.png");
  QLabel* picture = nullptr;
  if (!std::filesystem::exists(image, ec)) {
    picture = make_label(QStringLiteral("(未找到 assets/donate.jpg)"), "small", design::TEXT_DIM);
  } else {
    QImageReader reader(q(image.string()));
    QImage img = reader.read();
    if (img.isNull()) {
      picture = make_label(QStringLiteral("(无法加载打赏图片: %1)").arg(reader.errorString()), "small", design::TEXT_DIM);
    } else {
      if (img.width() > 360 || img.height() > 360)
        img = img.scaled(360, 360, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      picture = new QLabel;
      picture->setPixmap(QPixmap::fromImage(img));
      picture->setFixedSize(img.size());
    }
  }
  picture->setObjectName("donate_picture");
  col->addWidget(picture, 0, Qt::AlignHCenter);
  col->addSpacing(design::S_SM);
  auto* thanks = make_label(QStringLiteral("感谢支持 · 打赏纯属自愿"), "small", design::TEXT_DIM);
  thanks->setAlignment(Qt::AlignCenter);
  col->addWidget(thanks);
  col->addSpacing(design::S_SM);
  auto* close = make_button(QStringLiteral("关闭"), "small",
                            {design::BG_SEG, design::BG_CARD_HVR, design::TEXT, false, design::H_BTN, design::R_SM});
  connect(close, &QPushButton::clicked, dlg, &QDialog::close);
  col->addWidget(close);
  dlg->setSizeGripEnabled(false);
  const QSize hint = dlg->sizeHint();
  const int w = std::max(400, hint.width()), h = hint.height();
  dlg->setFixedSize(w, h);
  const QRect main = geometry();
  dlg->move(main.x() + (main.width() - w) / 2, main.y() + std::max(0, main.height() - h) / 2);
  dlg->show();
  return dlg;
}

// ---------------------------------------------------------------------- queues and data

void LauncherApp::schedule_poll(int ms) {
  QTimer::singleShot(ms, this, [this] { poll_queues(); });
}

void LauncherApp::poll_queues() {
  if (quitting_) return;
  // A worker logs before it posts its event, so the lines waiting when an event is taken are
  // shown before the event's own lines.
  while (auto e = gui_queue_.try_get()) {
    for (auto& line : log_queue_.drain()) append_log(line);
    try {
      handle_gui_message(*e);
    } catch (const std::exception& ex) {
      log(fmt::format("⚠ 界面事件 {} 处理失败: {}", e->event, ex.what()));
    }
    if (quitting_) return;
  }
  for (auto& line : log_queue_.drain()) append_log(line);
  workers_.reap();
  engine_reapers_.reap();
  schedule_poll(POLL_MS);
}

void LauncherApp::load_data() {
  log("正在加载数据资源...");
  const std::filesystem::path base = options_.base_dir;
  workers_.start([this, base] {
    std::shared_ptr<const DataManager> store;
    try {
      store = std::make_shared<const DataManager>(base);
    } catch (const std::exception& e) {
      log_safe(std::string("❌ 数据加载失败: ") + e.what());
      gui_queue_.put(GuiEvent::named("data_error"));
      return;
    }
    {
      std::lock_guard lock(pending_m_);
      pending_dm_ = store;
    }
    if (!store->hero_data.empty()) {
      log_safe(fmt::format("✅ 数据加载完毕: {} 个英雄", store->hero_data.size()));
      gui_queue_.put(GuiEvent::named("data_loaded"));
    } else {
      log_safe("❌ 未加载到英雄数据，请检查 data/ 目录");
      std::error_code ec;
      if (!std::filesystem::exists(base / "data" / CSV_FILENAME, ec))
        // Printed rather than queued, so that it reaches the console too.
        log_line("💡 还没有海克斯统计数据：点击下方「数据更新」获取（「GitHub 下载」无需浏览器）");
      gui_queue_.put(GuiEvent::named("data_error"));
    }
  });
}

void LauncherApp::handle_gui_message(const GuiEvent& e) {
  const std::string& name = e.event;
  auto field = [](const std::optional<std::string>& v) { return v.value_or(""); };
  if (name == "data_loaded" || name == "data_error") {
    {
      std::lock_guard lock(pending_m_);
      if (pending_dm_) dm_ = std::move(*pending_dm_);
      pending_dm_.reset();
    }
    // While a start is under way the button stays off until that start ends.
    power_->set_disabled(name == "data_error" || starting_);
  } else if (name == "create_overlay") {
    create_overlay_and_start();
  } else if (name == "engine_error") {
    starting_ = false;
    stop_engine();
  } else if (name == "reload_data") {
    log("重新加载数据...");
    load_data();
  } else if (name == "update_done") {
    update_button_->setEnabled(true);
    if (update_thread_.joinable()) update_thread_.join();
  } else if (name == "tray_show") {
    restore_from_tray();
  } else if (name == "tray_quit") {
    quit_app();
  } else if (name == "log") {
    log(field(e.text));
  } else if (name == "countdown") {
    set_countdown_ui(e.seconds, field(e.label));
  } else if (name == "status") {
    if (e.hero) set_hero_text(e.hero->empty() ? WAITING_HERO_LABEL : *e.hero);
    if (e.status)
      if (auto look = status_look(*e.status)) set_status(look->text, design::qcolor(look->color));
  } else if (name == "hero_found") {
    const std::string hero = field(e.hero);
    set_hero_text(hero.empty() ? "—" : hero);
    set_status("监听中", design::qcolor(design::SUCCESS));
    if (!hero.empty()) tray_->notify("英雄已识别", "当前英雄: " + hero);
  } else if (name == "hero_confirmed") {
    const std::string hero = field(e.hero);
    set_hero_text(hero.empty() ? "—" : hero);
  } else if (name == "hero_cleared") {
    const std::string label = field(e.label);
    set_hero_text(label.empty() ? WAITING_HERO_LABEL : label);
    set_rune_text("符文: 等待识别本局英雄");
  } else if (name == "rune_info") {
    const std::string text = field(e.text);
    if (e.cleared.value_or(false)) {
      set_rune_text(text.empty() ? "符文: 等待识别本局英雄" : text);
    } else {
      set_rune_text(text.empty() ? "符文推荐已更新" : text.substr(0, text.find('\n')));
    }
  } else if (name == "hex_results") {
    set_result_text(field(e.data));
    sync_hex_card_visibility();
  } else if (name == "hex_refresh_reminder") {
    flash_hex_refresh_banner();
  }
}

// ---------------------------------------------------------------------- engine start and stop

void LauncherApp::toggle_engine() {
  if (engine_running_) stop_engine();
  else start_engine();
}

void LauncherApp::start_engine() {
  if (engine_running_ || starting_) return;
  if (!dm_ || dm_->hero_data.empty()) {
    QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("数据尚未加载完成，请稍候"));
    return;
  }
  starting_ = true;
  set_power_mode("starting");
  power_->set_disabled(true);
  set_status("启动中...", design::qcolor(design::WARNING));
  log("正在初始化 OCR 引擎...");
  auto dm = dm_;
  auto make_analyzer = options_.make_analyzer;
  const std::filesystem::path base = options_.base_dir;
  const LCUOptions lcu_options = options_.lcu_options ? *options_.lcu_options : lcu_options_from_environment();
  workers_.start([this, dm, make_analyzer, base, lcu_options] {
    try {
      std::shared_ptr<GameAnalyzer> analyzer;
      if (make_analyzer) {
        analyzer = make_analyzer(dm);
      } else {
        std::filesystem::path models = base / "models";
        std::error_code ec;
        if (!std::filesystem::exists(models, ec)) models = get_install_dir() / "models";
        analyzer = GameAnalyzer::create(dm, models);
      }
      if (!analyzer) throw std::runtime_error("识别器未能创建");
      log_safe("✅ OCR 引擎就绪");
      auto lcu = std::make_shared<LCUConnector>(dm->data_dir / CHAMPION_ID_FILENAME, lcu_options);
      log_safe("✅ LCU 连接器就绪");
      {
        std::lock_guard lock(pending_m_);
        pending_parts_ = StartedParts{dm, std::move(analyzer), std::move(lcu)};
      }
      gui_queue_.put(GuiEvent::named("create_overlay"));
    } catch (const std::exception& e) {
      log_safe(std::string("❌ 引擎启动失败: ") + e.what());
      std::cerr << "引擎启动失败: " << describe_exception(e) << std::endl;
      gui_queue_.put(GuiEvent::named("engine_error"));
    }
  });
}

void LauncherApp::create_overlay_and_start() {
  std::optional<StartedParts> parts;
  {
    std::lock_guard lock(pending_m_);
    parts.swap(pending_parts_);
  }
  starting_ = false;
  try {
    if (!parts) throw std::runtime_error("引擎组件缺失");
    // The connector stays with the window after a stop: runes can still be applied through it.
    analyzer_ = parts->analyzer;
    lcu_ = parts->lcu;
    overlay_queue_.drain();  // what an earlier run left behind
    overlay_window_ = std::make_unique<QWidget>();
    overlay_ = std::make_unique<OverlayApp>(overlay_window_.get(), overlay_queue_, [this] { manual_refresh_ocr(); });
    try {
      overlay_queue_.put(OverlayCommand::bare("FAB_HIDE"));
    } catch (...) {
    }
    rune_service_->set_lcu(lcu_.get());
    auto run = std::make_shared<EngineRun>();
    run->dm = parts->dm;
    run->analyzer = analyzer_;
    run->lcu = lcu_;
    run->controller = std::make_shared<GUIController>(overlay_queue_, gui_queue_, parts->dm, analyzer_.get(), lcu_.get(),
                                                      settings_, rune_service_.get());
    run_ = run;
    run_->controller->start();
    engine_running_ = true;
    set_power_mode("running");
    power_->set_disabled(false);
    set_status("运行中", design::qcolor(design::SUCCESS));
    log("✅ 引擎已启动! 进入对局且右上角读秒出现后再识别海克斯；选人阶段仍可推荐/套用符文");
    if (settings_.overlay_topmost) {
      try {
        if (QWindow* w = overlay_window_->windowHandle()) w->setFlag(Qt::WindowStaysOnTopHint, true);
      } catch (...) {
      }
    } else if (QWindow* w = overlay_window_->windowHandle()) {
      // The overlay asks to be on top by itself; the setting says otherwise.
      w->setFlag(Qt::WindowStaysOnTopHint, false);
    }
    start_pulse();
    if (!tray_->start()) log("⚠ 系统托盘不可用：引擎照常运行，但无法最小化到托盘");
  } catch (const std::exception& e) {
    log(std::string("❌ Overlay 创建失败: ") + e.what());
    std::cerr << "Overlay 创建失败: " << describe_exception(e) << std::endl;
    engine_cleanup();
    set_power_mode("idle");
    power_->set_disabled(false);
  }
}

void LauncherApp::stop_engine() {
  log("正在停止引擎...");
  engine_cleanup();
  set_power_mode("idle");
  power_->set_disabled(!dm_ || dm_->hero_data.empty());
  set_status("已停止", design::qcolor(design::TEXT_DIM));
  set_hero_text("—");
  log("引擎已停止");
}

void LauncherApp::engine_cleanup() {
  engine_running_ = false;
  if (run_) {
    try {
      run_->controller->stop();
    } catch (...) {
    }
    // The engine finishes its current step (a client request may take seconds) on its own
    // thread; it is joined in the background, never on the GUI thread.
    engine_reapers_.start([run = std::move(run_)]() mutable {
      run->controller->join();
      run.reset();
    });
    run_.reset();
  }
  try {
    overlay_.reset();
    overlay_window_.reset();
  } catch (...) {
  }
  tray_->stop();
}

// ---------------------------------------------------------------------- manual actions

bool LauncherApp::have_engine() const { return engine_running_ && run_ && run_->controller; }

bool LauncherApp::require_engine() {
  if (have_engine()) return true;
  log("⚠ 请先点击「开始识别」");
  return false;
}

void LauncherApp::with_controller_on_worker(std::function<void(GUIController&)> job) {
  // The worker holds the run, so a stop meanwhile cannot pull the controller from under it.
  workers_.start([run = run_, job = std::move(job)] { job(*run->controller); });
}

void LauncherApp::manual_set_hero() {
  const std::string query = trim(entry_->text().toStdString());
  if (query.empty()) return;
  if (!dm_ || dm_->hero_data.empty()) {
    log("❌ 数据未加载");
    return;
  }
  const auto [matches, exact] = dm_->search_hero(query);
  if (matches.empty()) {
    log("❌ 未找到英雄: " + query);
    return;
  }
  const std::string candidate = matches.front();
  if (have_engine()) {
    const auto result = run_->controller->set_hero(candidate);
    if (result && !result->empty()) {
      log((exact ? "✅ 已锁定: " : "已匹配: ") + *result);
      entry_->clear();
      setFocus();
    } else {
      log("❌ 英雄 [" + candidate + "] 不在数据库中");
    }
    return;
  }
  log("⚠ 请先点击「开始识别」");
}

void LauncherApp::manual_refresh_ocr() {
  if (!require_engine()) return;
  log("点击刷新识别…");
  with_controller_on_worker([](GUIController& c) { c.trigger_analyze(); });
}

void LauncherApp::manual_refresh_hero() {
  if (!require_engine()) return;
  log("点击识别英雄…");
  with_controller_on_worker([](GUIController& c) { c.trigger_refresh_hero(); });
}

void LauncherApp::manual_reset() {
  if (!require_engine()) return;
  log("点击重置：重新自动检测英雄…");
  run_->controller->request_reset();
}

void LauncherApp::manual_apply_runes() {
  if (have_engine()) {
    GuiQueue* queue = &gui_queue_;
    with_controller_on_worker([queue](GUIController& c) {
      const auto [ok, message] = c.apply_runes_for_current();
      queue->put(GuiEvent::log((ok ? "✅ " : "❌ ") + message));
    });
    return;
  }
  if (hero_text_.empty() || hero_text_ == "—") {
    log("⚠ 请先锁定英雄并启动引擎");
    return;
  }
  const auto [page, source] = rune_service_->recommend(hero_text_);
  log(RuneService::format_summary(page, source));
  const auto [ok, message] = rune_service_->apply(page);
  log(message);
}

// ---------------------------------------------------------------------- settings

void LauncherApp::save_settings() {
  if (!vantrel::save_settings(settings_, options_.settings_file))
    log("⚠ 设置保存失败: " + options_.settings_file.string());
}

void LauncherApp::on_toggle(const std::string& key, bool state) {
  bool* flag = settings_flag(settings_, key);
  if (!flag) return;
  *flag = state;
  save_settings();
  if (have_engine()) run_->controller->update_setting(key, state);
  log(std::string(state ? "✅ 开启" : "⏸ 关闭") + " " + setting_log_name(key));
}

void LauncherApp::on_delay_select_idx(const QString& segment) {
  int seconds = 5;
  for (const auto& [text, value] : DELAY_SEGMENTS)
    if (segment == QString::fromUtf8(text)) seconds = value;
  on_delay_select(seconds);
}

void LauncherApp::on_delay_select(int seconds) {
  const int v = normalize_delay(seconds);
  delay_choice_ = v;
  settings_.auto_accept_delay = v;
  save_settings();
  QString segment = QStringLiteral("5s");
  for (const auto& [text, value] : DELAY_SEGMENTS)
    if (value == v) segment = QString::fromUtf8(text);
  delay_->select(segment);
  if (have_engine()) run_->controller->update_setting("auto_accept_delay", v);
  log("⏱ 执行延迟已设为 " + delay_log_text(v));
}

// ---------------------------------------------------------------------- update and self-check

void LauncherApp::run_update(const std::string& mode, const std::vector<std::string>& hero_names) {
  if (update_thread_.joinable()) {
    log("⚠ 数据更新正在进行中");
    return;
  }
  update_button_->setEnabled(false);
  log(update_start_line(mode));
  update_thread_ = start_update_job(mode, hero_names, [this](std::string line) { log_safe(line); }, gui_queue_,
                                    real_update_functions(options_.base_dir));
}

void LauncherApp::auto_check_official_augments() {
  const std::filesystem::path base = options_.base_dir;
  workers_.start([this, base] {
    try {
      const auto ctx = maintenance::MaintenanceContext::for_base_dir(base);
      // Without a database recognition cannot work at all: fetch it now, whatever the interval says.
      std::error_code ec;
      const bool missing = !std::filesystem::exists(ctx.data_dir / AUGMENTS_FILENAME, ec);
      if (maintenance::auto_check_official_augments(
              ctx, [this](std::string_view line) { log_safe(std::string(line)); },
              maintenance::DEFAULT_CHECK_INTERVAL_DAYS, missing))
        gui_queue_.put(GuiEvent::named("reload_data"));
    } catch (const std::exception& e) {
      log_safe(std::string("⚠ 官方库自检异常（忽略）: ") + e.what());
    }
  });
}

// ---------------------------------------------------------------------- tray, close, quit

void LauncherApp::minimize_to_tray() {
  if (!engine_running_) {
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先点击「开始识别」再最小化到托盘"));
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
  try {
    if (QWidget* w = overlay_window_.get()) {
      if (w->isMinimized()) w->showNormal();
      // A window cut to its labels is withdrawn while it has none; showing it bare would black the screen.
      if (w->isHidden() && (!w->mask().isEmpty() || w->testAttribute(Qt::WA_TranslucentBackground))) w->show();
      if (QWindow* h = w->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, true);
      if (!w->isHidden()) w->raise();
    }
  } catch (...) {
  }
  try {
    if (overlay_) overlay_->ensure_fab_visible();
  } catch (...) {
  }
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
  if (!engine_running_) {
    quit_app();
    return;
  }
  const auto answer = QMessageBox::question(
      this, QStringLiteral("关闭确认"),
      QStringLiteral("引擎正在运行中。\n\n• 点击「是」关闭程序\n• 点击「否」最小化到托盘"),
      QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) quit_app();
  else minimize_to_tray();
}

void LauncherApp::quit_app() {
  if (quitting_) return;
  quitting_ = true;
  engine_cleanup();
  // The engine ends before the process does: a half-finished client request or rune page write
  // is not left behind. Settings need nothing here: every change was saved whole when it was made.
  engine_reapers_.join_all();
  if (capture_) capture_->restore();
  try {
    hide();
  } catch (...) {
  }
  if (options_.exit_process) {
    options_.exit_process(0);
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace vantrel
