/*
 * Checks the limits on parsing JSON text and files, and the helpers that read single values of
 * uncertain type. Damaged, oversized or too deeply nested input must end in a DataFileError that
 * says why. The field helpers instead answer with an empty optional, empty text or false, so
 * callers can handle bad values without exceptions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/json_fields.hpp"
#include "core/json_io.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

// Wraps inner in depth pairs of brackets: nested(2) gives [[1]], and nested(0) gives 1.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, DeepNestingIsRefusedAsDamageOnASmallStack) {
  // 50,000 levels used to overflow the stack while copying the parsed value.
  const std::string deep = R"({"augments":[{"descZh":)" + nested(50'000) + "}]}";
  // The outcome is carried out of the lambda in these variables and asserted once the small-stack
  // run is over.
  bool refused = false;
  std::string what;
  test::run_on_small_stack([&] {
    try {
      (void)parse_json_text(deep);
    } catch (const DataFileError& e) {
      refused = true;
      what = e.what();
    }
  });
  EXPECT_TRUE(refused);
  EXPECT_NE(what.find("嵌套"), std::string::npos) << what;
  // The non-throwing variant reports the same refusal as an empty optional.
  EXPECT_FALSE(try_parse_json(deep).has_value());
}

TEST(JsonDepth, BoundCountsOnlyRealBrackets) {
  // The bound is inclusive: exactly MAX_JSON_DEPTH levels pass and one more is refused.
  EXPECT_NO_THROW(parse_json_text(nested(MAX_JSON_DEPTH)));
  EXPECT_THROW(parse_json_text(nested(MAX_JSON_DEPTH + 1)), DataFileError);
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string in_string = "{\"a\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}";
  // 500 brackets, one unescaped quote and 500 braces make 1001 characters. A scanner that ended
  // the string at the escaped quote would count the braces as nesting.
  EXPECT_EQ(parse_json_text(in_string)["a"].get<std::string>().size(), 1001u);
}

TEST(JsonFile, SizeLimitAndWrongKinds) {
  test::TempDir dir;
  // The file has 2,002 bytes, which fits the default limit but not the limit of 1,000 passed
  // below.
  test::write_file(dir / "big.json", "[" + std::string(2000, ' ') + "]");
  EXPECT_NO_THROW(read_json_file(dir / "big.json"));
  try {
    read_json_file(dir / "big.json", 1000);
    FAIL() << "a file over the limit was read";
  } catch (const DataFileError& e) {
    EXPECT_NE(std::string(e.what()).find("过大"), std::string::npos) << e.what();
  }
  std::filesystem::create_directories(dir / "folder.json");
  try {
    read_json_file(dir / "folder.json");
    FAIL();
  } catch (const DataFileError& e) {
    EXPECT_NE(std::string(e.what()).find("文件夹"), std::string::npos) << e.what();
  }
  try {
    read_json_file(dir / "missing.json");
    FAIL();
  } catch (const DataFileError& e) {
    EXPECT_NE(std::string(e.what()).find("不存在"), std::string::npos) << e.what();
  }
}

TEST(JsonFields, CheckedWholeNumbers) {
  struct Case {
    const char* json;
    // Expected result for a 64-bit target, with an empty optional where the value is refused. The
    // next field holds the same for int, so a value may fit one and not the other.
    std::optional<std::int64_t> as64;
    std::optional<int> as32;
  };
  const Case cases[] = {
      {"7", 7, 7},
      {"-3", -3, -3},
      {"7.9", 7, 7},                      // fraction dropped
      {"1e300", std::nullopt, std::nullopt},  // used to be an undefined cast
      {"-1e300", std::nullopt, std::nullopt},
      {"4294967399", 4294967399LL, std::nullopt},  // must not wrap to 103
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"\" 42 \"", 42, 42},
      {"\"+5\"", 5, 5},
      {"\"9223372036854775808\"", std::nullopt, std::nullopt},
      {"\"-9223372036854775808\"", INT64_MIN, std::nullopt},
      {"\"12a\"", std::nullopt, std::nullopt},
      {"\"\"", std::nullopt, std::nullopt},
      {"true", 1, 1},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ojson v = ojson::parse(c.json);
    EXPECT_EQ(json_int64(v), c.as64) << c.json;
    EXPECT_EQ(json_int<int>(v), c.as32) << c.json;
  }
  // A negative value is refused for an unsigned target; it must not wrap to a large positive
  // number.
  EXPECT_EQ(json_int<unsigned>(ojson(-1)), std::nullopt);
}

TEST(JsonFields, MembersTextAndTruth) {
  const ojson rec = ojson::parse(R"({"a":"x","n":null,"b":false,"z":0,"s":"false","l":[],"num":12})");
  EXPECT_EQ(json_text(rec, "a"), "x");
  EXPECT_EQ(json_text(rec, "n"), "");
  EXPECT_EQ(json_text(rec, "num"), "12");
  EXPECT_EQ(json_text(rec, "missing"), "");
  // Unlike json_text, which renders the number 12 as text, json_string accepts text values only.
  EXPECT_EQ(json_string(rec, "num"), "");
  EXPECT_EQ(json_text(ojson::array(), "a"), "");  // not an object
  for (const char* k : {"n", "b", "z", "l", "missing"}) EXPECT_FALSE(json_truthy(rec, k)) << k;
  // The text "false" counts as true because it is a non-empty string; its wording is not
  // interpreted.
  for (const char* k : {"a", "s", "num"}) EXPECT_TRUE(json_truthy(rec, k)) << k;
  EXPECT_EQ(json_number(ojson("2.5")), 2.5);
  // Numeric text is accepted, but infinity is refused even though common number parsers understand
  // it.
  EXPECT_EQ(json_number(ojson("inf")), std::nullopt);
  EXPECT_EQ(json_number(ojson("x")), std::nullopt);
}

}  // namespace
