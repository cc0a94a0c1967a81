#include <gtest/gtest.h>

#include "core/json_io.hpp"
#include "maintenance/pinyin.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;

namespace {

// libime's dictionary is loaded once for the suite (about a second).
class PinyinOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { converter_ = std::make_unique<PinyinConverter>(PinyinConverter::load_default()); }
  static void TearDownTestSuite() { converter_.reset(); }
  static std::unique_ptr<PinyinConverter> converter_;
};
std::unique_ptr<PinyinConverter> PinyinOracle::converter_;

// Every champion name and character name of Data Dragon's zh_CN list (357 texts), readings
// chosen in context: 酋长 zhang, 投弹 dan, 典狱长 zhang, 祭司 ji, 堕落 duo; "·" and blanks give nothing.
TEST_F(PinyinOracle, AllChampionAndCharacterNamesGiveTheReferenceInitials) {
  const ojson oracle = read_json_file(test::fixture("pinyin_vectors.json"));
  const ojson& initials = oracle.at("initials");
  ASSERT_EQ(initials.size(), 357u);
  std::vector<std::string> wrong;
  for (const auto& [text, expected] : initials.items()) {
    const std::string got = converter_->initials(text);
    if (got != expected.get<std::string>()) wrong.push_back(text + " -> " + got + " (应为 " + expected.get<std::string>() + ")");
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_EQ(converter_->initials("魂锁典狱长"), "hsdyz");  // the oracle's one correction
}

// The converter's own rules on a small hand dictionary, so each rule shows alone.
TEST(PinyinConverter, SegmentationAndFallbackRules) {
  const PinyinDictionary dict = PinyinDictionary::parse_text(
      "长 chang -0.2\n长 zhang -0.4\n酋 qiu 0\n酋长 qiu'zhang 0\n"
      "行 xing -0.1\n行 hang -0.9\n银 yin 0\n银行 yin'hang -3\n银行家 yin'hang'gu -9\n家 jia 0\n"
      "甲 jia 0\n乙 yi 0\n甲乙 jia'yi -5\n乙丙 yi'ping -1\n丙 bing 0\n"
      "坏 huai'le 0\n");  // a reading that does not line up with its word is ignored
  const auto fake_icu = [](char32_t c) -> std::optional<std::string> {
    if (c == U'鑫') return std::string("xin");
    return std::nullopt;
  };
  const PinyinConverter conv(dict, fake_icu);
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"酋长", {"qiu", "zhang"}},                 // the word's reading, not the character's usual one
      {"长", {"chang"}},                          // alone: the more probable reading
      {"银行家", {"yin", "hang", "gu"}},          // one word beats two more probable ones
      {"甲乙丙", {"jia", "yi", "ping"}},          // 甲+乙丙 and 甲乙+丙 are both two words: the more probable wins
      {"鑫长", {"xin", "chang"}},                 // a character the dictionary lacks: the fallback reader
      {"坏", {"坏"}},                             // no reading anywhere: passed through
      {"R长 2号", {"R", "chang", "2", "号"}},     // Latin and digit runs are one item each; the blank gives nothing
      {"银·行", {"yin", "xing"}},                 // the middle dot splits the run
  };
  for (const auto& c : cases) EXPECT_EQ(conv.convert(c.text), c.items) << c.text;
  EXPECT_EQ(conv.initials("R长 2号"), "rc2号");
}

// Windows builds read the pinyin table instead of libime's dictionary (tested below).
#ifndef _WIN32
TEST(PinyinConverter, MissingDictionaryIsAClearError) {
  try {
    PinyinDictionary::load_libime("/nonexistent/sc.dict");
    FAIL() << "loaded a dictionary that does not exist";
  } catch (const PinyinError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/sc.dict"), std::string::npos) << e.what();
  }
}
#endif

// The table a Linux build writes for builds without libime: the same readings back, the fallback
// reader's readings included; a missing, damaged or foreign file is a clear error naming it.
TEST(PinyinTable, ReadsBackWhatWasWrittenAndRefusesDamage) {
  const PinyinDictionary dict = PinyinDictionary::parse_text(
      "长 chang -0.2\n长 zhang -0.4\n酋长 qiu'zhang 0\n行 xing -0.1\n银 yin 0\n银行 yin'hang -3\n"
      "甲乙 jia'yi -5\n乙丙 yi'ping -1\n甲 jia 0\n丙 bing 0\n乙 yi 0\n");
  const auto fake_icu = [](char32_t c) -> std::optional<std::string> {
    if (c == U'鑫') return std::string("xin");
    if (c == U'长') return std::string("never");  // in the dictionary: its reading wins
    return std::nullopt;
  };
  const PinyinConverter direct(dict, fake_icu);
  test::TempDir dir;
  const auto table = dir / "pinyin.table";
  test::write_file(table, export_pinyin_table(dict, fake_icu));
  const PinyinConverter loaded = PinyinConverter::load_table(table);
  for (const char* text : {"酋长", "长", "银行", "甲乙丙", "鑫长", "坏", "R长 2号"})
    EXPECT_EQ(loaded.convert(text), direct.convert(text)) << text;
  EXPECT_EQ(loaded.convert("鑫"), (std::vector<std::string>{"xin"}));

  const std::string packed = test::read_file(table);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"truncated", packed.substr(0, packed.size() / 2)},
      {"not compressed", "# vantrel pinyin table 1\nW 长 chang 0\n"},
      {"foreign", export_pinyin_table(PinyinDictionary{}, nullptr).substr(0, 2) + std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    const auto damaged = dir / (std::string(c.name) + ".table");
    test::write_file(damaged, c.content);
    try {
      PinyinConverter::load_table(damaged);
      ADD_FAILURE() << c.name << ": a damaged table was loaded";
    } catch (const PinyinError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
  try {
    PinyinConverter::load_table(dir / "missing.table");
    ADD_FAILURE() << "a missing table was loaded";
  } catch (const PinyinError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.table"), std::string::npos) << e.what();
  }
}

}  // namespace
