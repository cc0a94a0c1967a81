/*
 * Compares the fuzzy scorers and the best-match search with stored reference results, and the LCS
 * routine with a simple second implementation. Text from the fixtures is converted from UTF-8 to
 * code points before scoring, so a Chinese character counts as one unit. The pair vectors are
 * loaded once and serve both the reference and the symmetry tests. Random inputs then cover needle
 * lengths on both sides of a machine word.
 */
#include <gtest/gtest.h>

#include "core/fuzzy.hpp"
#include "core/json_io.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using namespace vantrel::fuzzy;

namespace {

constexpr double TOL = 1e-9;

const ojson& pair_vectors() {
  // The static local is parsed on the first call and lives until the program ends, so the returned
  // reference stays valid.
  static const ojson v = read_json_file(test::fixture("fuzz_vectors.json"));
  return v;
}

TEST(Fuzzy, EveryPairVectorMatchesTheReferenceScores) {
  const ojson& vectors = pair_vectors();
  // The exact count makes a shortened fixture fail instead of passing with fewer checks.
  ASSERT_EQ(vectors.size(), 347u);
  struct Fn {
    const char* key;
    double (*fn)(std::u32string_view, std::u32string_view);
  };
  const Fn fns[] = {{"ratio", ratio},
                    {"partial_ratio", partial_ratio},
                    {"wratio", wratio},
                    {"token_sort_ratio", token_sort_ratio},
                    {"token_set_ratio", token_set_ratio},
                    {"token_ratio", token_ratio},
                    {"partial_token_ratio", partial_token_ratio}};
  int failures = 0;
  for (const auto& v : vectors) {
    const auto a = utf8_to_u32(v["a"].get<std::string>());
    const auto b = utf8_to_u32(v["b"].get<std::string>());
    for (const auto& f : fns) {
      // A vector may hold expected values for some of the scorers only.
      if (!v.contains(f.key)) continue;
      const double expected = v[f.key].get<double>();
      const double got = f.fn(a, b);
      // The counter rises on each mismatch, but only the first 20 are printed. The check after the
      // loops still sees the full total.
      if (std::abs(got - expected) > TOL && failures++ < 20)
        ADD_FAILURE() << f.key << "(" << v["a"] << ", " << v["b"] << ") = " << got << ", expected " << expected
                      << " [" << v.value("tag", "") << "]";
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Fuzzy, ScoresAreSymmetric) {
  for (const auto& v : pair_vectors()) {
    const auto a = utf8_to_u32(v["a"].get<std::string>());
    const auto b = utf8_to_u32(v["b"].get<std::string>());
    EXPECT_NEAR(partial_ratio(a, b), partial_ratio(b, a), TOL) << v["a"] << " / " << v["b"];
    EXPECT_NEAR(wratio(a, b), wratio(b, a), TOL) << v["a"] << " / " << v["b"];
  }
}

TEST(Fuzzy, EveryBestMatchVectorPicksTheReferenceWinner) {
  const ojson vectors = read_json_file(test::fixture("fuzz_extract_vectors.json"));
  ASSERT_EQ(vectors.size(), 32u);
  const std::pair<const char*, Scorer> scorers[] = {
      {"ratio", Scorer::Ratio}, {"partial_ratio", Scorer::PartialRatio}, {"wratio", Scorer::WRatio}};
  for (const auto& v : vectors) {
    std::vector<std::u32string> choices;
    for (const auto& c : v["candidates"]) choices.push_back(utf8_to_u32(c.get<std::string>()));
    const auto query = utf8_to_u32(v["query"].get<std::string>());
    for (const auto& [key, scorer] : scorers) {
      const auto& expected = v[key];
      const auto m = extract_one(query, choices, scorer);
      ASSERT_TRUE(m.has_value()) << v["query"];
      EXPECT_EQ(m->index, expected["index"].get<std::size_t>()) << key << " " << v["query"] << " (" << v["note"] << ")";
      EXPECT_NEAR(m->score, expected["score"].get<double>(), TOL) << key << " " << v["query"];
      // Checking each candidate's score as well shows whether a wrong winner comes from the
      // scoring or from the selection.
      for (std::size_t i = 0; i < choices.size(); ++i)
        EXPECT_NEAR(score(scorer, query, choices[i]), expected["all_scores"][i].get<double>(), TOL)
            << key << " " << v["query"] << " #" << i;
    }
  }
}

TEST(Fuzzy, BestMatchCutoffAndEmptyChoices) {
  EXPECT_FALSE(extract_one(U"卡莎", {}, Scorer::WRatio).has_value());
  const std::vector<std::u32string> choices{U"海克斯核心", U"术士果汁盒"};
  EXPECT_FALSE(extract_one(U"xyz", choices, Scorer::WRatio, 60).has_value());
  // Four of the five characters match the first choice in order, enough to pass the cutoff of 60,
  // while xyz above shares none.
  const auto m = extract_one(U"海克斯核芯", choices, Scorer::WRatio, 60);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, 0u);
}

TEST(Fuzzy, LongNeedlesAcrossWordBoundaries) {
  // Needles over 64 code points take the multi-word path of the bit-parallel LCS; check it
  // against a plain dynamic-programming LCS.
  std::mt19937 rng(7);
  // With just 11 symbols, random texts share long subsequences, so the comparison is not dominated
  // by results near zero.
  const std::u32string alphabet = U"ab 海克斯核心xyz";
  auto random_text = [&](std::size_t n) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  auto dp_lcs = [](const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j)
        cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
      std::swap(prev, cur);
    }
    // The swap after each row leaves the finished row in prev, so the answer is read there and not
    // from cur.
    return prev[b.size()];
  };
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 1 to 200 code points, which is one to four 64-bit words.
    const auto a = random_text(1 + rng() % 200);
    const auto b = random_text(1 + rng() % 200);
    ASSERT_EQ(lcs_length(a, b), dp_lcs(a, b)) << "round " << round;
  }
}

}  // namespace
