#pragma once
// JSON files the way every data file of the program is stored: UTF-8 without byte order mark,
// non-ASCII written as is, no newline after the last bracket, member order kept.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

using ojson = nlohmann::ordered_json;

// The failure of reading a data file; what() is the description shown in log lines.
struct DataFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a whole file; throws DataFileError when it cannot be opened or read.
std::string read_file_bytes(const std::filesystem::path& path);

// Parses JSON text strictly as plain UTF-8: a leading byte order mark is an error. Throws DataFileError.
ojson parse_json_text(const std::string& text);
ojson read_json_file(const std::filesystem::path& path);

std::string dump_json(const ojson& value, int indent);

// Writes atomically (temporary file + rename), creating the folder when missing.
// Returns false with a description in `error`.
bool write_text_file(const std::filesystem::path& path, const std::string& content, std::string& error);
bool write_json_file(const std::filesystem::path& path, const ojson& value, int indent, std::string& error);

}  // namespace vantrel
