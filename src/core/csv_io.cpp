/*
 * Parses CSV text into rows with a character-by-character state machine and writes rows back in
 * the same dialect. A reader keeps a byte position and a line counter between calls; when a row
 * fails, next moves both back to just after that row's first line and tries again. parse_csv
 * drives a reader to the end of the text, and format_csv escapes each field on the way out.
 */
#include "core/csv_io.hpp"

namespace vantrel {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

bool CsvReader::next(CsvRow& row) {
  while (pos_ < text_.size()) {
    // A failed read has run to the end of the text, so the row's start is kept as the place to
    // resume from.
    const std::size_t start = pos_;
    row_line_ = line_;
    if (read_row(row)) return true;
    // Unterminated quote: give up this row and start again after the line it began on, so that
    // one stray quote costs one row, not the rest of the file.
    broken_lines_.push_back(row_line_);
    std::size_t eol = text_.find_first_of("\r\n", start);
    if (eol == std::string_view::npos) {
      pos_ = text_.size();
    } else {
      pos_ = eol + 1;
      if (text_[eol] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    }
    line_ = row_line_ + 1;
  }
  row.clear();
  return false;
}

bool CsvReader::read_row(CsvRow& row) {
  enum class State { FieldStart, Unquoted, Quoted, AfterQuote };
  row.clear();
  std::string field;
  State state = State::FieldStart;
  bool any = false;  // a blank line is a row without fields
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (state == State::Quoted) {
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        state = State::AfterQuote;
        ++pos_;
        continue;
      }
      if (c == '\n') ++line_;
      field.push_back(c);
      ++pos_;
      continue;
    }
    if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      state = State::FieldStart;
      any = true;
      ++pos_;
    } else if (c == '\r' || c == '\n') {
      ++pos_;
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      // After a trailing comma the state is FieldStart but any is set, so "a," gives two fields,
      // the second empty.
      if (any || state != State::FieldStart) row.push_back(std::move(field));
      return true;
    } else if (c == '"' && state == State::FieldStart) {
      state = State::Quoted;
      any = true;
      ++pos_;
    } else {
      // Text after a closing quote is kept too ("ab"c reads as abc), as lenient readers do.
      field.push_back(c);
      state = State::Unquoted;
      any = true;
      ++pos_;
    }
  }
  if (state == State::Quoted) return false;
  if (any || state != State::FieldStart) row.push_back(std::move(field));
  return true;
}

std::vector<CsvRow> parse_csv(std::string_view text, std::vector<std::size_t>* broken_lines) {
  std::vector<CsvRow> rows;
  CsvReader reader(text);
  CsvRow row;
  while (reader.next(row)) rows.push_back(row);
  if (broken_lines) *broken_lines = reader.broken_lines();
  return rows;
}

std::string csv_escape(std::string_view field) {
  // Spaces alone do not cause quoting; a"b is written as "a""b".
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
