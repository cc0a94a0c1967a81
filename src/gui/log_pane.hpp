#pragma once
// The main window's log pane: time-stamped lines, each coloured by the first rule its text
// matches, always scrolled to the newest; read-only for the user. It keeps at most MAX_LINES
// lines (the oldest go first), shows a line that arrives both printed and posted as an event only
// once, and folds a line repeated within a minute into one line with its count ("… (×12)").
#include <QTextEdit>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The colour token of a log line: SUCCESS, ERROR, WARNING or TEXT_DIM, by the first rule that
// matches ("✅"/"成功", then "❌"/"失败"/"错误", then "⚠"/"警告").
std::string_view log_line_color(std::string_view text);

class LogPane : public QTextEdit {
 public:
  // The pane never shows fewer lines than this, however short the window.
  static constexpr int MIN_LINES = 4;
  static constexpr int MAX_LINES = 3000;
  // A copy from another source within this time is the same line, not a repeat.
  static constexpr std::chrono::seconds SAME_LINE{3};
  // A repeat within this time of the line's last showing is folded into it.
  static constexpr std::chrono::seconds FOLD_WINDOW{60};
  // How far back a repeat is looked for (a stalled client repeats a short cycle of lines).
  static constexpr std::size_t FOLD_DEPTH = 4;

  // Where a line comes from: printed by any thread, posted as a `log` event, or the window's own.
  enum class Source { printed, posted, window };
  using Clock = std::chrono::steady_clock;

  explicit LogPane(QWidget* parent = nullptr);

  // Appends one already time-stamped text ("[HH:MM:SS] message"; it may span lines).
  void append_line(const std::string& stamped, Source source = Source::window, Clock::time_point now = Clock::now());
  // The shown lines, oldest first (the empty last block left out).
  std::vector<std::string> lines() const;

 private:
  struct Recent {
    std::string message;  // without the time stamp
    int count = 1;
    int blocks = 1;
    unsigned sources = 0;  // the sources seen for the current occurrence
    Clock::time_point shown;
  };
  void insert_at_end(const std::string& text, std::string_view color_of);
  void remove_recent(std::size_t index);

  std::deque<Recent> recent_;  // the last lines shown, newest last
};

}  // namespace vantrel
