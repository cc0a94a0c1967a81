#pragma once
// String similarity on Unicode code points, score for score the same as RapidFuzz 3.14
// (ratio, partial_ratio, WRatio and the token helpers WRatio uses). Scores are 0..100 doubles,
// never rounded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::fuzzy {

// Length of the longest common subsequence (bit-parallel).
std::size_t lcs_length(std::u32string_view a, std::u32string_view b);

double ratio(std::u32string_view a, std::u32string_view b);
double partial_ratio(std::u32string_view a, std::u32string_view b);
double token_sort_ratio(std::u32string_view a, std::u32string_view b);
double token_set_ratio(std::u32string_view a, std::u32string_view b);
double token_ratio(std::u32string_view a, std::u32string_view b);
double partial_token_ratio(std::u32string_view a, std::u32string_view b);
double wratio(std::u32string_view a, std::u32string_view b);

// UTF-8 conveniences.
double ratio(std::string_view a, std::string_view b);
double partial_ratio(std::string_view a, std::string_view b);
double wratio(std::string_view a, std::string_view b);

enum class Scorer { Ratio, PartialRatio, WRatio };

double score(Scorer scorer, std::u32string_view a, std::u32string_view b);

struct Match {
  std::size_t index = 0;
  double score = 0.0;
};

// Best match of `query` among `choices`: the highest score, the earlier candidate on ties.
// Absent when there are no choices or the best score is below `score_cutoff`.
std::optional<Match> extract_one(std::u32string_view query, const std::vector<std::u32string>& choices,
                                 Scorer scorer, double score_cutoff = 0.0);

}  // namespace vantrel::fuzzy
