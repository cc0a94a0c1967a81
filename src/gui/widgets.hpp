#pragma once
// The main window's own controls, drawn with the design tokens: the round start/stop button, the
// on/off switch, the segmented delay selector and the card frame with its accent bar.
#include <QAbstractButton>
#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

namespace vantrel {

// A 60 by 60 circular button. Mode "idle", "starting" or "running" picks the look together with
// the disabled flag; a left press runs the command unless the button is disabled.
class RoundPowerButton : public QWidget {
 public:
  static constexpr int SIZE = 60;

  explicit RoundPowerButton(std::function<void()> command, QWidget* parent = nullptr);

  void set_mode(const std::string& mode);
  const std::string& mode() const { return mode_; }
  // Greyed and deaf to clicks (the button starts this way).
  void set_disabled(bool disabled);
  bool disabled() const { return disabled_; }
  bool hovered() const { return hover_; }

  // What the current state paints: ring, fill and glyph colours, and the glyph.
  struct Look {
    QColor ring, fill, glyph;
    QString symbol;
  };
  Look look() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> command_;
  std::string mode_ = "idle";
  bool disabled_ = true;
  bool hover_ = false;
};

// An on/off switch: a 48 by 24 track with a round knob, the caption to its right.
class ToggleSwitch : public QAbstractButton {
 public:
  static constexpr int TRACK_W = 48, TRACK_H = 24, CAPTION_GAP = 8;

  ToggleSwitch(const QString& caption, bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool hover_ = false;
};

// A row of segments of which one is selected. A click on a segment calls `on_select` with the
// segment's text; the owner decides what becomes selected (select()).
class SegmentedControl : public QWidget {
 public:
  static constexpr int HEIGHT = 30, PAD_X = 12;

  SegmentedControl(QStringList segments, std::function<void(const QString&)> on_select, QWidget* parent = nullptr);

  void select(const QString& segment);  // a text that is no segment selects nothing
  QString selected() const { return selected_ < 0 ? QString() : segments_.at(selected_); }
  QRect segment_rect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int index_at(const QPoint& p) const;

  QStringList segments_;
  std::function<void(const QString&)> on_select_;
  int selected_ = -1;
  int hover_ = -1;
};

// The shared card look: BG_CARD fill, a 1 px BORDER, radius R_MD, a 3 px ACCENT bar down the left
// edge and the content 8 px right of the bar, 12 px from the other edges.
class CardFrame : public QFrame {
 public:
  static constexpr int BAR_W = 3;

  explicit CardFrame(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace vantrel
