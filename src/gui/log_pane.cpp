#include "gui/log_pane.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "gui/design.hpp"
#include "gui/qt_text.hpp"

namespace vantrel {

std::string_view log_line_color(std::string_view text) {
  auto has = [text](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("✅") || has("成功")) return design::SUCCESS;
  if (has("❌") || has("失败") || has("错误")) return design::ERROR;
  if (has("⚠") || has("警告")) return design::WARNING;
  return design::TEXT_DIM;
}

LogPane::LogPane(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setFont(design::font("log"));
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setMinimumHeight(MIN_HEIGHT);
  setStyleSheet(QString("QTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                        "padding: 4px; }")
                    .arg(design::css(design::BG_INPUT), design::css(design::TEXT_DIM), design::css(design::BORDER))
                    .arg(design::R_SM));
}

void LogPane::append_line(const std::string& stamped) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat fmt;
  fmt.setForeground(design::qcolor(log_line_color(stamped)));
  cursor.insertText(qstr(stamped) + "\n", fmt);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::vector<std::string> LogPane::lines() const {
  std::vector<std::string> out;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    if (!b.text().isEmpty()) out.push_back(b.text().toStdString());
  return out;
}

}  // namespace vantrel
