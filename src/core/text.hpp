#pragma once
// Text helpers: UTF-8 <-> code points, Unicode-aware trimming and the two name keys
// that every champion and augment comparison goes through.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

// Decodes UTF-8; every invalid byte becomes U+FFFD so that a damaged text still compares.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view text);

// The white space set of Python's str.isspace (U+3000 included).
bool is_unicode_space(char32_t cp);
bool is_ascii(std::string_view text);

std::string trim(std::string_view text);  // Unicode white space on both ends
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
// Lower-case hexadecimal of raw bytes (digests).
std::string hex_lower(std::span<const std::uint8_t> bytes);

// A JSON value in the text form that the data files and settings use:
// strings unchanged, null as empty, booleans as True/False, numbers as digits.
std::string json_text_form(const nlohmann::ordered_json& value);

// For JSON values pass json_text_form(value) (null gives the empty key).
// Champion key: trimmed, lower case, only a-z, 0-9 and CJK unified ideographs kept.
// "Kai'Sa" and "kai sa" both give "kaisa".
std::string normalize_champion_key(std::string_view value);

// Augment name key: trimmed, full-width colon and brackets made half-width, all white space removed.
std::string normalize_augment_key(std::string_view name);

}  // namespace vantrel
