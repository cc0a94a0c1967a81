#include "gui/update_progress.hpp"

#include <fmt/format.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/design.hpp"
#include "gui/qt_text.hpp"
#include "gui/style.hpp"

namespace vantrel {

UpdateProgress::UpdateProgress(std::function<void()> on_cancel, QWidget* parent) : QWidget(parent) {
  // The panel and the gap below it come and go together.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, design::S_SM);
  auto* panel = new QFrame;
  panel->setObjectName("updateProgress");
  panel->setStyleSheet(QString("#updateProgress { background: %1; border: 1px solid %2; border-radius: %3px; }")
                           .arg(design::css(design::BG_CARD), design::css(design::BORDER))
                           .arg(design::R_MD));
  outer->addWidget(panel);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(design::S_MD, design::S_SM, design::S_MD, design::S_SM);
  col->setSpacing(design::S_XS);
  auto* row = new QHBoxLayout;
  row->setSpacing(design::S_SM);
  row->addWidget(style::label(QStringLiteral("海克斯统计更新中"), design::font("small"), design::TEXT), 0, Qt::AlignVCenter);
  bar_ = new QProgressBar;
  bar_->setRange(0, 1);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  bar_->setFormat(QStringLiteral("%v / %m"));
  bar_->setFixedHeight(18);
  bar_->setFont(design::font("micro"));
  bar_->setStyleSheet(QString("QProgressBar { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                              "text-align: center; } QProgressBar::chunk { background: %4; border-radius: 5px; }")
                          .arg(design::css(design::BG_SEG), design::css(design::TEXT), design::css(design::BORDER),
                               design::css(design::ACCENT)));
  row->addWidget(bar_, 1, Qt::AlignVCenter);
  cancel_ = style::button(QStringLiteral("取消更新"), design::font("small"),
                          {"", design::BG_CARD_HVR, design::TEXT_DIM, true, 26, design::R_SM});
  cancel_->setFixedWidth(84);
  connect(cancel_, &QPushButton::clicked, this, [this, on_cancel = std::move(on_cancel)] {
    if (cancelling_) return;
    cancelling();
    if (on_cancel) on_cancel();
  });
  row->addWidget(cancel_, 0, Qt::AlignVCenter);
  col->addLayout(row);
  detail_ = style::label(QString(), design::font("micro"), design::TEXT_DIM);
  col->addWidget(detail_);
  hide();
}

std::string UpdateProgress::detail_line(const maintenance::CrawlProgress& p) {
  std::string line = fmt::format("{} / {} 个英雄 · 已用 {}", p.done, p.total, maintenance::format_duration(p.elapsed));
  line += p.left ? " · 预计剩余 " + maintenance::format_duration(*p.left) : std::string(" · 正在估算剩余时间");
  if (!p.current.empty()) line += " · 正在读取: " + p.current;
  return line;
}

void UpdateProgress::show_progress(const maintenance::CrawlProgress& p) {
  bar_->setRange(0, static_cast<int>(std::max<std::size_t>(1, p.total)));
  bar_->setValue(static_cast<int>(p.done));
  if (!cancelling_) detail_->setText(qstr(detail_line(p)));
  show();
}

void UpdateProgress::cancelling() {
  cancelling_ = true;
  cancel_->setEnabled(false);
  detail_->setText(QStringLiteral("正在取消：关闭浏览器，已完成的英雄会保存…"));
}

void UpdateProgress::finish() {
  hide();
  cancelling_ = false;
  cancel_->setEnabled(true);
  bar_->setRange(0, 1);
  bar_->setValue(0);
  detail_->clear();
}

QString UpdateProgress::detail_text() const { return detail_->text(); }

}  // namespace vantrel
