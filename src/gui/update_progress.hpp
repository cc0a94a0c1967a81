#pragma once
// A long statistics update in the main window: champions done of the total on a bar, the time it
// took so far and the time left, the champion being read, and a way to stop it. Shown while a
// crawl runs, gone when the update ends.
#include <QWidget>

#include <functional>

#include "maintenance/stats_scraper.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel {

class UpdateProgress : public QWidget {
 public:
  explicit UpdateProgress(std::function<void()> on_cancel, QWidget* parent = nullptr);

  // GUI thread only. The first report shows the panel.
  void show_progress(const maintenance::CrawlProgress& p);
  // The cancel was asked for: the button is spent and the line says it is stopping.
  void cancelling();
  // The update ended: hidden and reset for the next one.
  void finish();

  QProgressBar* bar() const { return bar_; }
  QPushButton* cancel_button() const { return cancel_; }
  QString detail_text() const;

  // "12 / 170 个英雄 · 已用 1分02秒 · 预计剩余 3分05秒 · 正在读取: 寒冰射手".
  static std::string detail_line(const maintenance::CrawlProgress& p);

 private:
  QProgressBar* bar_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool cancelling_ = false;
};

}  // namespace vantrel
