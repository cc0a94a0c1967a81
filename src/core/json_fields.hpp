#pragma once
// The one set of helpers for reading fields out of JSON that comes from files and services.
// Everything here is total: a missing member, a wrong type or an out-of-range number gives the
// empty text, false or absent, never an exception or an undefined cast.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

using ojson = nlohmann::ordered_json;

// The member `key` of an object, or nullptr (also when `obj` is not an object).
const ojson* json_member(const ojson& obj, std::string_view key);

// The text form of a member (see json_text_form): strings as they are, null or missing as "",
// booleans as True/False, numbers as digits.
std::string json_text(const ojson& obj, std::string_view key);
// The member only when it is a string; anything else gives "".
std::string json_string(const ojson& obj, std::string_view key);

// JSON truth: false, null, 0, "", [] and {} are false; everything else (the string "false" too) is true.
bool json_truthy(const ojson& value);
// A missing member is false.
bool json_truthy(const ojson& obj, std::string_view key);

// A checked whole number: JSON integers, finite floats (the fraction dropped, as int() does) and
// decimal digit strings with an optional sign and blanks around them; booleans count as 0/1.
// Anything outside int64, any other type and any other text give absent.
std::optional<std::int64_t> json_int64(const ojson& value);

// The same, narrowed to T: a value outside T's range is absent.
template <typename T>
std::optional<T> json_int(const ojson& value) {
  static_assert(std::numeric_limits<T>::is_integer);
  const auto n = json_int64(value);
  if (!n) return std::nullopt;
  if constexpr (std::numeric_limits<T>::is_signed) {
    if (*n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
  } else {
    if (*n < 0) return std::nullopt;
  }
  if (static_cast<std::uint64_t>(*n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) && *n > 0)
    return std::nullopt;
  return static_cast<T>(*n);
}

template <typename T>
std::optional<T> json_int(const ojson& obj, std::string_view key) {
  const ojson* v = json_member(obj, key);
  return v ? json_int<T>(*v) : std::nullopt;
}

// A finite number: JSON numbers and numeric strings; anything else absent.
std::optional<double> json_number(const ojson& value);

}  // namespace vantrel
