#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/text.hpp"
#include "recognition/ctc_score.hpp"

using namespace vantrel;

namespace {

// A model of six classes: the blank, two characters, a mark, a letter in both cases.
const std::vector<std::string> CLASSES{"", "甲", "乙", "·", "a", "A"};

LineScores random_line(std::mt19937& rng, int steps, std::vector<float>& store) {
  std::gamma_distribution<float> g(0.7f);
  store.assign(static_cast<std::size_t>(steps) * CLASSES.size(), 0.0f);
  for (int t = 0; t < steps; ++t) {
    float sum = 0;
    for (std::size_t c = 0; c < CLASSES.size(); ++c) sum += store[t * CLASSES.size() + c] = g(rng) + 1e-4f;
    for (std::size_t c = 0; c < CLASSES.size(); ++c) store[t * CLASSES.size() + c] /= sum;
  }
  LineScores s;
  s.data = store.data();
  s.steps = steps;
  s.classes = static_cast<int>(CLASSES.size());
  return s;
}

// What a class path spells: a run of one name character is that character once (either case of a
// letter), anything else separates runs and spells nothing.
std::u32string spelled(const std::vector<int>& path) {
  std::u32string out;
  char32_t previous = 0;
  for (int c : path) {
    char32_t ch = 0;
    if (c == 1) ch = U'甲';
    if (c == 2) ch = U'乙';
    if (c == 4 || c == 5) ch = U'a';
    if (ch && ch != previous) out += ch;
    previous = ch;
  }
  return out;
}

// The same probability by enumerating every path of classes.
double brute_force(const LineScores& s, const std::u32string& name) {
  double total = 0;
  std::vector<int> path(s.steps, 0);
  for (;;) {
    if (spelled(path) == name) {
      double p = 1;
      for (int t = 0; t < s.steps; ++t) p *= s.step(t)[path[t]];
      total += p;
    }
    int t = 0;
    while (t < s.steps && ++path[t] == s.classes) path[t++] = 0;
    if (t == s.steps) break;
  }
  return std::log(total);
}

TEST(NameScoring, SumsEveryAlignmentOfTheNameCharacters) {
  const NameScorer scorer(CLASSES);
  std::mt19937 rng(5);
  std::vector<float> store;
  // The scorer drops marks from names and folds a letter's case; a repeat needs something between.
  const std::vector<std::pair<std::string, std::u32string>> names = {
      {"甲", U"甲"}, {"甲乙", U"甲乙"}, {"甲甲", U"甲甲"}, {"·甲·乙", U"甲乙"}, {"A乙", U"a乙"}, {"乙a甲", U"乙a甲"}};
  for (int steps : {3, 5, 6}) {
    for (int trial = 0; trial < 3; ++trial) {
      const LineScores s = random_line(rng, steps, store);
      const auto line = scorer.prepare(s);
      for (const auto& [name, spelling] : names) {
        const double got = scorer.log_likelihood(line, scorer.labels(name));
        const double want = brute_force(s, spelling);
        if (std::isinf(want)) EXPECT_TRUE(std::isinf(got)) << name;
        else EXPECT_NEAR(got, want, 1e-6) << name << " steps " << steps;
      }
    }
  }
}

TEST(NameScoring, LabelsKeepOnlyNameCharacters) {
  const NameScorer scorer(CLASSES);
  using L = NameScorer::Labels;
  EXPECT_EQ(scorer.labels("·甲（乙）"), (L{{1, -1}, {2, -1}}));
  EXPECT_EQ(scorer.labels("ａ"), (L{{4, 5}}));  // full-width letter
  EXPECT_EQ(scorer.labels("丙"), L{});           // a character the model cannot spell
  EXPECT_EQ(scorer.labels("··"), L{});
  EXPECT_TRUE(NameScorer({}).empty());
}

}  // namespace
