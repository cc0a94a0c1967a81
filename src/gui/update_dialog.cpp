#include "gui/update_dialog.hpp"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "core/config.hpp"
#include "core/text.hpp"
#include "gui/design.hpp"
#include "gui/dialogs.hpp"
#include "gui/fonts.hpp"
#include "gui/qt_text.hpp"
#include "gui/style.hpp"
#include "gui/update_job.hpp"
#include "maintenance/stats_scraper.hpp"

namespace vantrel {

std::vector<std::string> split_hero_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) names.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

QString update_help_text() {
  // "" stands for an empty line of the box.
  static const char* const LINES[] = {
      "📖 更新方式说明",
      "",
      "━━ 本地爬虫 (需要 Chrome) ━━",
      "",
      "🔍 抽样校验 [推荐]",
      "  从所有英雄中随机选取3个，爬取最新数据与本地",
      "  比对。如果发现差异，自动触发全量更新。",
      "  适合游戏版本更新后快速检测数据是否过期。",
      "",
      "🧠 智能增量",
      "  自动检测并爬取: 新出的英雄、近期改名的英雄、",
      "  以及本地缺失数据的英雄。不会重复爬取已有数据。",
      "",
      "🔄 全量更新",
      "  强制重新爬取全部英雄的海克斯数据。",
      "  耗时较长 (约10-20分钟)，适合数据严重过期时使用。",
      "",
      "🎯 精确更新",
      "  手动输入英雄名称 (支持中文名/英文名)，",
      "  仅更新指定英雄的数据。",
      "",
      "━━ 在线下载 (无需 Chrome) ━━",
      "",
      "📥 GitHub 下载",
      "  从项目仓库直接下载预处理好的数据文件。",
      "  ⚠ 注意: 仓库数据由开发者手动更新推送，",
      "  时效性不一定能保证。如果需要最新数据，",
      "  建议优先使用爬虫方式。",
  };
  QStringList lines;
  for (const char* line : LINES) lines << QString::fromUtf8(line);
  return lines.join('\n');
}

namespace {

// Colour and font also go into the widget's own style sheet: a style sheet the main window sets
// on itself reaches its child windows and would otherwise win over setFont.
QString text_style(std::string_view color, int points, bool bold) { return style::text_css(color, ui_font(points, bold)); }

QLabel* make_label(const QString& text, std::string_view color, int points, bool bold, QWidget* parent) {
  QLabel* label = style::label(text, ui_font(points, bold), color, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QString frame_style(const QString& name, std::string_view fill, std::string_view border) {
  return QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
      .arg(name, design::css(fill), design::css(border));
}

}  // namespace

UpdateOptionRow::UpdateOptionRow(std::string_view icon, std::string_view title, std::string_view tag,
                                 std::string_view description, std::function<void()> action, QWidget* parent)
    : QFrame(parent), action_(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(14, 10, 14, 10);
  box->setSpacing(0);

  auto* first = new QHBoxLayout;
  first->setSpacing(0);
  first->addWidget(make_label(qstr(icon) + "  " + qstr(title), theme::TEXT, 11, true, this));
  first->addStretch(1);
  if (!tag.empty()) {
    QLabel* badge = make_label(qstr(tag), "#FFFFFF", 8, false, this);
    badge->setObjectName("tag");
    badge->setStyleSheet(text_style("#FFFFFF", 8, false) +
                         QStringLiteral("background: %1; padding: 1px 6px;").arg(design::css(theme::ACCENT)));
    first->addWidget(badge);
  }
  box->addLayout(first);
  box->addSpacing(2);
  box->addWidget(make_label(qstr(description), theme::TEXT_DIM, 9, false, this));

  // The labels let the pointer through, so that the row alone sees hovering and clicks.
  for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UpdateOptionRow::set_highlighted(bool on) {
  highlighted_ = on;
  setStyleSheet(frame_style(objectName(), theme::BG_CARD, on ? theme::ACCENT : theme::BORDER));
}

void UpdateOptionRow::enterEvent(QEnterEvent* event) {
  set_highlighted(true);
  QFrame::enterEvent(event);
}

void UpdateOptionRow::leaveEvent(QEvent* event) {
  set_highlighted(false);
  QFrame::leaveEvent(event);
}

void UpdateOptionRow::mousePressEvent(QMouseEvent* event) {
  // Taken here, so that the release comes back to this row and not to the dialog.
  if (event->button() == Qt::LeftButton) event->accept();
  else QFrame::mousePressEvent(event);
}

void UpdateOptionRow::mouseReleaseEvent(QMouseEvent* event) {
  // A press that wanders off the row before release is no click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) {
    event->accept();
    const auto action = action_;  // the action may close and delete the dialog holding this row
    action();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

UpdateDialog::UpdateDialog(QWidget* main_window, RunUpdate run_update, int parallel, SetParallel set_parallel)
    : QDialog(main_window), run_update_(std::move(run_update)) {
  setObjectName("update_dialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("数据更新"));
  // Modal over the main window only: the overlay over the game stays usable meanwhile.
  setWindowModality(main_window ? Qt::WindowModal : Qt::ApplicationModal);
  setStyleSheet(QStringLiteral("QDialog#update_dialog { background: %1; }").arg(design::css(theme::BG)));
  style::set_window_icon(this, PROGRAM_DIR / ASSETS_DIRNAME);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(24, 20, 24, 20);
  box->setSpacing(0);
  box->addWidget(make_label(QStringLiteral("选择更新方式"), theme::TEXT, 16, true, this));
  box->addSpacing(4);
  box->addSpacing(8);
  box->addWidget(make_label(QStringLiteral("🌐 本地爬虫更新 (需要 Chrome 浏览器)"), theme::WARNING, 9, false, this));
  box->addSpacing(6);

  const auto add_row = [&](const UpdateMode& m) {
    const std::string mode(m.mode);
    std::function<void()> action;
    if (mode == "precise") action = [this] { precise_input(); };
    else action = [this, mode] { select(mode); };
    auto* r = new UpdateOptionRow(m.icon, m.title, m.tag, m.description, std::move(action), this);
    r->setObjectName(QStringLiteral("update_row_") + qstr(m.mode));
    r->setStyleSheet(frame_style(r->objectName(), theme::BG_CARD, theme::BORDER));
    box->addWidget(r);
    box->addSpacing(6);
  };
  for (const auto& m : UPDATE_MODES)
    if (m.mode != "github") add_row(m);

  box->addSpacing(8);
  auto* line = new QFrame(this);
  line->setObjectName("separator");
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("QFrame#separator { background: %1; border: none; }").arg(design::css(theme::BORDER)));
  box->addWidget(line);
  box->addSpacing(8);

  box->addWidget(make_label(QStringLiteral("📦 在线下载 (无需浏览器)"), theme::TEXT_DIM, 9, false, this));
  box->addSpacing(6);
  add_row(*find_update_mode("github"));

  box->addSpacing(8);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  // How many pages the browser crawls read at once; saved as soon as it changes.
  bottom->addWidget(make_label(QStringLiteral("同时读取页面数"), theme::TEXT_DIM, 9, false, this));
  parallel_ = new QSpinBox(this);
  parallel_->setObjectName("crawl_parallel");
  parallel_->setRange(1, maintenance::MAX_CRAWL_PARALLEL);
  parallel_->setValue(std::clamp(parallel, 1, maintenance::MAX_CRAWL_PARALLEL));
  parallel_->setFont(ui_font(9));
  parallel_->setCursor(Qt::PointingHandCursor);
  parallel_->setToolTip(QStringLiteral("本地爬虫同时读取的页面数 (1-%1)：同一个浏览器里各用一个标签页，越多越快，每多一页约多占 130 MB 内存")
                            .arg(maintenance::MAX_CRAWL_PARALLEL));
  parallel_->setStyleSheet(QStringLiteral("QSpinBox#crawl_parallel { %1 background: %2; border: 1px solid %3; "
                                          "padding: 1px 4px; }")
                               .arg(text_style(theme::TEXT, 9, false), design::css(theme::BG_CARD),
                                    design::css(theme::BORDER)));
  if (set_parallel)
    connect(parallel_, &QSpinBox::valueChanged, this, [set_parallel = std::move(set_parallel)](int n) { set_parallel(n); });
  bottom->addWidget(parallel_);
  bottom->addStretch(1);
  auto* help = new QPushButton(QStringLiteral(" ？"), this);
  help->setObjectName("help_button");
  help->setFont(ui_font(12, true));
  help->setFlat(true);
  help->setCursor(Qt::PointingHandCursor);
  help->setAutoDefault(false);
  help->setStyleSheet(QStringLiteral("QPushButton#help_button { %1 border: 1px solid %2; padding: 1px 4px; }"
                                     "QPushButton#help_button:hover { color: %3; }")
                          .arg(text_style(theme::TEXT_DIM, 12, true), design::css(theme::BORDER),
                               design::css(theme::ACCENT)));
  help->setFixedWidth(QFontMetrics(help->font()).horizontalAdvance(QStringLiteral(" ？ ")) + 12);
  connect(help, &QPushButton::clicked, this, [this] { show_help(); });
  bottom->addWidget(help);
  box->addLayout(bottom);

  adjustSize();
  const QSize hint = sizeHint();
  const int width = std::max(440, hint.width());
  const int height = hint.height();
  setFixedSize(width, height);
  QRect over;
  if (main_window) over = main_window->geometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen()) over = screen->availableGeometry();
  move(over.x() + (over.width() - width) / 2, over.y() + (over.height() - height) / 2);
  show();
  raise();
  activateWindow();
}

UpdateOptionRow* UpdateDialog::row(std::string_view mode) const {
  // Only rows carry these names.
  return static_cast<UpdateOptionRow*>(findChild<QFrame*>(QStringLiteral("update_row_") + qstr(mode)));
}

void UpdateDialog::select(const std::string& mode) { run(mode, {}); }

void UpdateDialog::run(const std::string& mode, const std::vector<std::string>& names) {
  const RunUpdate run_update = run_update_;  // close() schedules this dialog's deletion
  close();
  if (run_update) run_update(mode, names);
}

void UpdateDialog::precise_input() {
  auto* input = new QDialog(this);
  input->setObjectName("precise_input");
  input->setAttribute(Qt::WA_DeleteOnClose);
  input->setWindowTitle(QStringLiteral("精确更新 - 输入英雄名"));
  input->setWindowModality(Qt::WindowModal);
  input->setFixedSize(360, 150);
  input->setStyleSheet(QStringLiteral("QDialog#precise_input { background: %1; }").arg(design::css(theme::BG)));

  auto* box = new QVBoxLayout(input);
  box->setContentsMargins(20, 16, 20, 16);
  box->setSpacing(0);
  box->addWidget(make_label(QStringLiteral("输入英雄名称 (多个用逗号分隔)"), theme::TEXT, 10, false, input));
  box->addSpacing(8);
  auto* entry = new QLineEdit(input);
  entry->setObjectName("names");
  entry->setFont(ui_font(11));
  entry->setStyleSheet(QStringLiteral("QLineEdit#names { %1 background: %2; border: 1px solid %3; padding: 6px; }")
                           .arg(text_style(theme::TEXT, 11, false), design::css(theme::BG_CARD),
                                design::css(theme::BORDER)));
  box->addWidget(entry);
  box->addSpacing(12);
  auto* start = new QPushButton(QStringLiteral("开始更新"), input);
  start->setObjectName("start");
  start->setCursor(Qt::PointingHandCursor);
  // Enter is handled by the entry alone; a default button would submit a second time.
  start->setAutoDefault(false);
  start->setDefault(false);
  start->setStyleSheet(QStringLiteral("QPushButton#start { %1 background: %2; border: none; padding: 6px; }")
                           .arg(text_style("#FFFFFF", 10, true), design::css(theme::ACCENT)));
  box->addWidget(start);

  const auto submit = [this, input, entry] {
    const std::vector<std::string> names = split_hero_names(entry->text().toStdString());
    if (names.empty()) return;  // nothing usable: the input stays open
    input->close();
    run("precise", names);
  };
  connect(start, &QPushButton::clicked, input, submit);
  connect(entry, &QLineEdit::returnPressed, input, submit);
  input->show();
  input->raise();
  input->activateWindow();
  entry->setFocus();
}

void UpdateDialog::show_help() {
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("更新方式说明"), update_help_text(),
                              QMessageBox::Ok, this);
  box->setObjectName("update_help");
  use_chinese_buttons(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace vantrel
