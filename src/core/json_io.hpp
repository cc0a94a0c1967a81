#pragma once
// JSON files the way every data file of the program is stored: UTF-8 without byte order mark,
// non-ASCII written as is, no newline after the last bracket, member order kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

using ojson = nlohmann::ordered_json;

// The failure of reading a data file; what() is the description shown in log lines. `missing` tells
// a file that is not there at all (optional files stay silent then) from one that is there but
// cannot be read or is damaged.
struct DataFileError : std::runtime_error {
  explicit DataFileError(const std::string& what, bool missing_file = false)
      : std::runtime_error(what), missing(missing_file) {}
  bool missing = false;
};

// Deeper nesting than this is refused while parsing: no file or answer of ours comes near it, and
// copying or destroying a deeper value recurses once per level.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;
inline constexpr std::uintmax_t NO_SIZE_LIMIT = static_cast<std::uintmax_t>(-1);

// Reads a whole file; throws DataFileError when it cannot be opened or read (the text says why:
// missing, a folder, permission denied...), or when it is larger than `max_bytes`.
std::string read_file_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes = NO_SIZE_LIMIT);

// True when arrays and objects in `text` nest no deeper than `max_depth` (strings are skipped).
// Runs without recursion, so it is safe on any input.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// Parses JSON text strictly as plain UTF-8: a leading byte order mark is an error, so is nesting
// deeper than MAX_JSON_DEPTH. Throws DataFileError.
ojson parse_json_text(std::string_view text);
// The same without exceptions: absent for anything parse_json_text refuses (service answers).
std::optional<ojson> try_parse_json(std::string_view text);
ojson read_json_file(const std::filesystem::path& path, std::uintmax_t max_bytes = NO_SIZE_LIMIT);

std::string dump_json(const ojson& value, int indent);

// Writes atomically (temporary file + rename), creating the folder when missing.
// Returns false with a description in `error`.
bool write_text_file(const std::filesystem::path& path, const std::string& content, std::string& error);
bool write_json_file(const std::filesystem::path& path, const ojson& value, int indent, std::string& error);

}  // namespace vantrel
