#include "core/csv_io.hpp"

namespace vantrel {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool CsvReader::next(CsvRow& row) {
  row.clear();
  if (pos_ >= text_.size()) return false;
  row_line_ = line_;
  std::string field;
  bool any = false;  // a blank line is a row without fields
  bool quoted = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (quoted) {
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        quoted = false;
        ++pos_;
        continue;
      }
      if (c == '\n') ++line_;
      field.push_back(c);
      ++pos_;
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
      ++pos_;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
      ++pos_;
    } else if (c == '\r' || c == '\n') {
      ++pos_;
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      if (any || !field.empty()) row.push_back(std::move(field));
      return true;
    } else {
      field.push_back(c);
      any = true;
      ++pos_;
    }
  }
  if (any || !field.empty()) row.push_back(std::move(field));
  return true;
}

std::vector<CsvRow> parse_csv(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvReader reader(text);
  CsvRow row;
  while (reader.next(row)) rows.push_back(row);
  return rows;
}

std::string csv_escape(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string format_csv(const std::vector<CsvRow>& rows, bool with_bom) {
  std::string out = with_bom ? "\xEF\xBB\xBF" : "";
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out.push_back(',');
      out += csv_escape(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace vantrel
