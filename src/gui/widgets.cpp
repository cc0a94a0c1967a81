#include "gui/widgets.hpp"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <exception>

#include "core/log.hpp"
#include "gui/design.hpp"
#include "gui/fonts.hpp"

namespace vantrel {

// ------------------------------------------------------------------------------ RoundPowerButton

RoundPowerButton::RoundPowerButton(std::function<void()> command, QWidget* parent)
    : QWidget(parent), command_(std::move(command)) {
  setFixedSize(SIZE, SIZE);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void RoundPowerButton::set_mode(const std::string& mode) {
  mode_ = mode;
  update();
}

void RoundPowerButton::set_disabled(bool disabled) {
  disabled_ = disabled;
  update();
}

RoundPowerButton::Look RoundPowerButton::look() const {
  using design::power;
  Look l;
  if (disabled_) {
    l = {power("off_ring"), power("off_fill"), power("off_glyph"), QStringLiteral("▶")};
  } else if (mode_ == "running") {
    l = {power("run_ring"), power("run_fill"), power("run_glyph"), QStringLiteral("■")};
  } else {
    l = {power("idle_ring"), power("idle_fill"), power("idle_glyph"), QStringLiteral("▶")};
  }
  if (hover_ && !disabled_) l.fill = power(mode_ == "running" ? "run_hover" : "idle_hover");
  return l;
}

void RoundPowerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), design::qcolor(design::BG_CARD));
  const Look l = look();
  // A 3 px ring on a circle inset 4 px: the pen straddles the path, so the path sits 1.5 px further in.
  QPen pen(l.ring, 3);
  p.setPen(pen);
  p.setBrush(l.fill);
  p.drawEllipse(QRectF(4 + 1.5, 4 + 1.5, SIZE - 8 - 3, SIZE - 8 - 3));
  p.setPen(l.glyph);
  p.setFont(symbol_font(17, true));
  p.drawText(QRect(0, -1, SIZE, SIZE), Qt::AlignCenter, l.symbol);
}

void RoundPowerButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void RoundPowerButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void RoundPowerButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || disabled_ || !command_) return;
  try {
    command_();
  } catch (const std::exception& e) {
    log_line(std::string("电源键回调异常: ") + e.what());
  } catch (...) {
    log_line("电源键回调异常: 未知错误");
  }
}

// ------------------------------------------------------------------------------ ToggleSwitch

ToggleSwitch::ToggleSwitch(const QString& caption, bool on, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  setCheckable(true);
  setChecked(on);
  setFont(design::font("small"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  return {TRACK_W + CAPTION_GAP + fm.horizontalAdvance(text()) + 2, std::max(TRACK_H, fm.height())};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int top = (height() - TRACK_H) / 2;
  const QRectF track(0, top, TRACK_W, TRACK_H);
  p.setPen(Qt::NoPen);
  p.setBrush(design::qcolor(isChecked() ? design::ACCENT : design::ACCENT_DIM));
  p.drawRoundedRect(track, TRACK_H / 2.0, TRACK_H / 2.0);
  const double knob = TRACK_H - 6;
  const double x = isChecked() ? TRACK_W - 3 - knob : 3;
  p.setBrush(design::qcolor(hover_ ? design::SWITCH_KNOB_HVR : design::SWITCH_KNOB_OFF));
  p.drawEllipse(QRectF(x, top + 3, knob, knob));
  p.setPen(design::qcolor(design::TEXT));
  p.drawText(QRect(TRACK_W + CAPTION_GAP, 0, width() - TRACK_W - CAPTION_GAP, height()),
             Qt::AlignLeft | Qt::AlignVCenter, text());
}

void ToggleSwitch::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void ToggleSwitch::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// ------------------------------------------------------------------------------ SegmentedControl

SegmentedControl::SegmentedControl(QStringList segments, std::function<void(const QString&)> on_select,
                                   QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), on_select_(std::move(on_select)) {
  setFont(design::font("small"));
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(HEIGHT);
  setFixedWidth(sizeHint().width());
}

QSize SegmentedControl::sizeHint() const {
  const QFontMetrics fm(font());
  int w = 4;
  for (const auto& s : segments_) w += std::max(36, fm.horizontalAdvance(s) + 2 * PAD_X);
  return {w, HEIGHT};
}

QRect SegmentedControl::segment_rect(int index) const {
  const QFontMetrics fm(font());
  int x = 2;
  for (int i = 0; i < segments_.size(); ++i) {
    const int w = std::max(36, fm.horizontalAdvance(segments_.at(i)) + 2 * PAD_X);
    if (i == index) return {x, 2, w, HEIGHT - 4};
    x += w;
  }
  return {};
}

int SegmentedControl::index_at(const QPoint& pt) const {
  for (int i = 0; i < segments_.size(); ++i)
    if (segment_rect(i).contains(pt)) return i;
  return -1;
}

void SegmentedControl::select(const QString& segment) {
  selected_ = static_cast<int>(segments_.indexOf(segment));
  update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(design::qcolor(design::BG_SEG));
  p.drawRoundedRect(QRectF(rect()), design::R_SM, design::R_SM);
  for (int i = 0; i < segments_.size(); ++i) {
    const QRect r = segment_rect(i);
    if (i == selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(design::qcolor(i == hover_ ? design::ACCENT_HVR : design::ACCENT));
      p.drawRoundedRect(QRectF(r), design::R_SM - 2, design::R_SM - 2);
    }
    p.setPen(design::qcolor(i == selected_ ? design::ACCENT_TEXT : design::TEXT));
    p.drawText(r, Qt::AlignCenter, segments_.at(i));
  }
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* event) {
  const int h = index_at(event->position().toPoint());
  if (h != hover_) {
    hover_ = h;
    update();
  }
}

void SegmentedControl::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int i = index_at(event->position().toPoint());
  if (i >= 0 && on_select_) on_select_(segments_.at(i));
}

// ------------------------------------------------------------------------------ CardFrame

CardFrame::CardFrame(QWidget* parent) : QFrame(parent) {
  // Border (1) + bar (3) + gap (8) on the left; 12 everywhere else.
  setContentsMargins(1 + BAR_W + design::S_SM, design::S_MD, design::S_MD, design::S_MD);
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, design::R_MD, design::R_MD);
  p.fillPath(path, design::qcolor(design::BG_CARD));
  // The bar is square; only the card's own rounded outline trims its two ends.
  p.save();
  p.setClipPath(path);
  p.fillRect(QRectF(1, 0, BAR_W, height()), design::qcolor(design::ACCENT));
  p.restore();
  p.setPen(QPen(design::qcolor(design::BORDER), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

}  // namespace vantrel
