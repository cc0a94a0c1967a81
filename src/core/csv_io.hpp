#pragma once
// Comma-separated text as the statistics file uses it: UTF-8 with a byte order mark,
// quotes only where needed, CR LF after every row.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using CsvRow = std::vector<std::string>;

// Reads rows one at a time from CSV text (a leading BOM is skipped; CR LF or LF line ends;
// quoted fields may hold commas, doubled quotes and line breaks). A blank line gives an empty row.
// As in common CSV readers, a double quote opens a quoted field only as the field's first
// character; anywhere else in an unquoted field it is an ordinary character.
// A row that cannot be read (a quoted field still open at the end of the text) is skipped: its
// line is added to broken_lines() and reading goes on with the line after the one it started on.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  bool next(CsvRow& row);
  // 1-based number of the line where the last returned row started.
  std::size_t line() const { return row_line_; }
  // 1-based first lines of the rows skipped so far, in order.
  const std::vector<std::size_t>& broken_lines() const { return broken_lines_; }

 private:
  // Reads one row from pos_; false when it runs into the end of the text inside quotes.
  bool read_row(CsvRow& row);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t row_line_ = 0;
  std::vector<std::size_t> broken_lines_;
};

// Every readable row; the lines of skipped rows go to `broken_lines` when given.
std::vector<CsvRow> parse_csv(std::string_view text, std::vector<std::size_t>* broken_lines = nullptr);

std::string csv_escape(std::string_view field);
std::string format_csv(const std::vector<CsvRow>& rows, bool with_bom = true);

}  // namespace vantrel
