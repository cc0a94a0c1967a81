/*
 * Checks UTF-8 conversion, trimming and the two key normalisers that let differently typed names
 * compare equal.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace vantrel;
using ojson = nlohmann::ordered_json;

TEST(Text, Utf8RoundTripAndInvalidBytes) {
  // The rare character lies outside the 16-bit range: four bytes in UTF-8, one code point after
  // conversion.
  const std::string s = "卡莎 𠮷a";
  EXPECT_EQ(utf8_to_u32(s), U"卡莎 𠮷a");
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(s)), s);
  EXPECT_TRUE(is_valid_utf8(s));
  EXPECT_FALSE(is_valid_utf8("\xFF\xFE"));
  EXPECT_FALSE(is_valid_utf8("\xE5\x8D"));      // truncated
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  // One bad byte becomes one replacement character and its neighbours survive.
  EXPECT_EQ(utf8_to_u32("a\xFF" "b"), U"a\uFFFDb");
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 术士果汁盒\t\n"), "术士果汁盒");
  EXPECT_EQ(trim("  "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Text, ChampionKey) {
  // Latin letters are lowered and spaces and punctuation dropped, in Chinese names too.
  const std::pair<std::string, std::string> cases[] = {
      {"Kai'Sa", "kaisa"},      {"kai sa", "kaisa"},          {"  Nunu & Willump ", "nunuwillump"},
      {"Dr. Mundo", "drmundo"}, {"Jarvan_IV-2", "jarvaniv2"}, {"奥瑞利安·索尔", "奥瑞利安索尔"},
      {"Kog'Maw！", "kogmaw"},  {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_champion_key(in), out) << in;
  EXPECT_EQ(normalize_champion_key(json_text_form(ojson())), "");
  EXPECT_EQ(normalize_champion_key(json_text_form(ojson(103))), "103");
}

TEST(Text, AugmentKey) {
  // Full-width punctuation becomes ASCII and inner spaces go, but letter case stays, unlike in
  // champion keys.
  const std::pair<std::string, std::string> cases[] = {
      {" 术士 果汁盒（强化）", "术士果汁盒(强化)"},
      {"蛋白粉：力量", "蛋白粉:力量"},
      {"海克斯\u3000核心", "海克斯核心"},
      {"Big Brain", "BigBrain"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_augment_key(in), out) << in;
  EXPECT_EQ(normalize_augment_key(json_text_form(ojson())), "");
}
