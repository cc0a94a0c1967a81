#include "gui/log_pane.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "gui/design.hpp"
#include "gui/qt_text.hpp"

namespace vantrel {

namespace {

// "[HH:MM:SS] " and the message; a text without the stamp is all message.
std::pair<std::string_view, std::string_view> split_stamp(std::string_view stamped) {
  if (stamped.size() >= 11 && stamped[0] == '[' && stamped[9] == ']' && stamped[10] == ' ')
    return {stamped.substr(0, 11), stamped.substr(11)};
  return {std::string_view(), stamped};
}

unsigned bit(LogPane::Source s) { return 1u << static_cast<unsigned>(s); }

}  // namespace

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
  setUndoRedoEnabled(false);
  // The lines plus the empty block after the last one.
  document()->setMaximumBlockCount(MAX_LINES + 1);
  setStyleSheet(QString("QTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px; "
                        "padding: 4px; }")
                    .arg(design::css(design::BG_INPUT), design::css(design::TEXT_DIM), design::css(design::BORDER))
                    .arg(design::R_SM));
  // The lines, the document's margins, the padding and the border.
  setMinimumHeight(MIN_LINES * QFontMetrics(font()).lineSpacing() +
                   2 * (static_cast<int>(document()->documentMargin()) + 4 + 1));
}

void LogPane::insert_at_end(const std::string& text, std::string_view color_of) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat fmt;
  fmt.setForeground(design::qcolor(log_line_color(color_of)));
  cursor.insertText(qstr(text) + "\n", fmt);
}

void LogPane::remove_recent(std::size_t index) {
  // Its blocks sit before those of the newer recent lines and the final empty block.
  int after = 1;
  for (std::size_t i = index + 1; i < recent_.size(); ++i) after += recent_[i].blocks;
  const int last = document()->blockCount() - 1 - after;
  const int first = last - recent_[index].blocks + 1;
  if (first >= 0) {
    QTextCursor cursor(document()->findBlockByNumber(first));
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, recent_[index].blocks);
    cursor.removeSelectedText();
  }
  recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(index));
}

void LogPane::append_line(const std::string& stamped, Source source, Clock::time_point now) {
  const auto [stamp, message] = split_stamp(stamped);
  Recent entry;
  entry.message = std::string(message);
  entry.sources = bit(source);
  entry.shown = now;
  entry.blocks = 1 + static_cast<int>(std::count(stamped.begin(), stamped.end(), '\n'));
  for (std::size_t i = recent_.size(); i-- > 0;) {
    Recent& r = recent_[i];
    if (r.message != entry.message) continue;
    // The same line from another channel (the engine prints its lines and posts them too).
    if (!(r.sources & entry.sources) && now - r.shown < SAME_LINE) {
      r.sources |= entry.sources;
      return;
    }
    if (now - r.shown < FOLD_WINDOW && entry.blocks == 1) {
      entry.count = r.count + 1;
      remove_recent(i);
    }
    break;
  }
  const std::string shown =
      entry.count > 1 ? fmt::format("{}{} (×{})", stamp, entry.message, entry.count) : stamped;
  insert_at_end(shown, stamped);
  recent_.push_back(std::move(entry));
  if (recent_.size() > FOLD_DEPTH) recent_.pop_front();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::vector<std::string> LogPane::lines() const {
  std::vector<std::string> out;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    if (!b.text().isEmpty()) out.push_back(b.text().toStdString());
  return out;
}

}  // namespace vantrel
