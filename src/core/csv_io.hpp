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
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  bool next(CsvRow& row);
  // 1-based number of the line where the last returned row started.
  std::size_t line() const { return row_line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t row_line_ = 0;
};

std::vector<CsvRow> parse_csv(std::string_view text);

std::string csv_escape(std::string_view field);
std::string format_csv(const std::vector<CsvRow>& rows, bool with_bom = true);

}  // namespace vantrel
