#include "core/json_fields.hpp"

#include <cmath>
#include <cstdlib>

#include "core/text.hpp"

namespace vantrel {

const ojson* json_member(const ojson& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string json_text(const ojson& obj, std::string_view key) {
  const ojson* v = json_member(obj, key);
  return v ? json_text_form(*v) : std::string();
}

std::string json_string(const ojson& obj, std::string_view key) {
  const ojson* v = json_member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool json_truthy(const ojson& value) {
  switch (value.type()) {
    case ojson::value_t::null: return false;
    case ojson::value_t::boolean: return value.get<bool>();
    case ojson::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case ojson::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case ojson::value_t::number_float: return value.get<double>() != 0.0;
    case ojson::value_t::string: return !value.get_ref<const std::string&>().empty();
    case ojson::value_t::array:
    case ojson::value_t::object: return !value.empty();
    default: return true;
  }
}

bool json_truthy(const ojson& obj, std::string_view key) {
  const ojson* v = json_member(obj, key);
  return v && json_truthy(*v);
}

namespace {

std::optional<std::int64_t> from_double(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  d = std::trunc(d);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> from_digits(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (n > (LIMIT - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (!negative && n == LIMIT) return std::nullopt;
  if (negative) return n == LIMIT ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

}  // namespace

std::optional<std::int64_t> json_int64(const ojson& value) {
  switch (value.type()) {
    case ojson::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case ojson::value_t::number_integer: return value.get<std::int64_t>();
    case ojson::value_t::number_unsigned: {
      const std::uint64_t u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case ojson::value_t::number_float: return from_double(value.get<double>());
    case ojson::value_t::string: return from_digits(trim(value.get_ref<const std::string&>()));
    default: return std::nullopt;
  }
}

std::optional<double> json_number(const ojson& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (value.is_string()) {
    const std::string s = trim(value.get_ref<const std::string&>());
    if (s.empty() || s.size() > 64) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

}  // namespace vantrel
