#pragma once
// The main window's log pane: time-stamped lines, each coloured by the first rule its text
// matches, always scrolled to the newest; read-only for the user.
#include <QTextEdit>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The colour token of a log line: SUCCESS, ERROR, WARNING or TEXT_DIM, by the first rule that
// matches ("✅"/"成功", then "❌"/"失败"/"错误", then "⚠"/"警告").
std::string_view log_line_color(std::string_view text);

class LogPane : public QTextEdit {
 public:
  static constexpr int MIN_HEIGHT = 60;

  explicit LogPane(QWidget* parent = nullptr);

  // Appends one already time-stamped text (it may span lines).
  void append_line(const std::string& stamped);
  // The shown lines, oldest first (the empty last block left out).
  std::vector<std::string> lines() const;
};

}  // namespace vantrel
