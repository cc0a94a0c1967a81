#include "core/fuzzy.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "core/text.hpp"

namespace vantrel::fuzzy {

namespace {

// Bit masks of the positions of each character in a needle, for Hyyrö's bit-parallel LCS.
class PatternMatch {
 public:
  explicit PatternMatch(std::u32string_view needle) : len_(needle.size()), blocks_((needle.size() + 63) / 64) {
    ascii_.fill(-1);
    for (std::size_t i = 0; i < needle.size(); ++i) {
      const int row = row_for_insert(needle[i]);
      masks_[static_cast<std::size_t>(row) * blocks_ + i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }

  std::size_t blocks() const { return blocks_; }
  std::size_t size() const { return len_; }

  // Null when the character does not occur in the needle.
  const std::uint64_t* row(char32_t c) const {
    int r = -1;
    if (c < ascii_.size()) {
      r = ascii_[c];
    } else {
      for (std::size_t k = 0; k < other_keys_.size(); ++k)
        if (other_keys_[k] == c) {
          r = other_rows_[k];
          break;
        }
    }
    return r < 0 ? nullptr : masks_.data() + static_cast<std::size_t>(r) * blocks_;
  }

 private:
  int row_for_insert(char32_t c) {
    if (c < ascii_.size()) {
      if (ascii_[c] < 0) ascii_[c] = new_row();
      return ascii_[c];
    }
    for (std::size_t k = 0; k < other_keys_.size(); ++k)
      if (other_keys_[k] == c) return other_rows_[k];
    other_keys_.push_back(c);
    other_rows_.push_back(new_row());
    return other_rows_.back();
  }
  int new_row() {
    masks_.resize(masks_.size() + blocks_, 0);
    return static_cast<int>(rows_++);
  }

  std::size_t len_;
  std::size_t blocks_;
  std::size_t rows_ = 0;
  std::array<int, 128> ascii_{};
  std::vector<char32_t> other_keys_;
  std::vector<int> other_rows_;
  std::vector<std::uint64_t> masks_;
};

// Running LCS of a fixed needle against a text fed one character at a time.
class LcsState {
 public:
  explicit LcsState(const PatternMatch& pm) : pm_(pm), s_(pm.blocks(), ~std::uint64_t{0}) {}

  void feed(char32_t c) {
    const std::uint64_t* m = pm_.row(c);
    if (!m) return;  // no match bits: S stays as it is
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < s_.size(); ++w) {
      const std::uint64_t s = s_[w];
      const std::uint64_t u = s & m[w];
      const std::uint64_t sum1 = s + u;
      const std::uint64_t c1 = sum1 < s ? 1 : 0;
      const std::uint64_t sum2 = sum1 + carry;
      const std::uint64_t c2 = sum2 < sum1 ? 1 : 0;
      s_[w] = sum2 | (s - u);
      carry = c1 | c2;
    }
  }

  std::size_t value() const {
    std::size_t zeros = 0;
    const std::size_t n = pm_.size();
    for (std::size_t w = 0; w < s_.size(); ++w) {
      std::uint64_t v = ~s_[w];
      const std::size_t bits = std::min<std::size_t>(64, n - w * 64);
      if (bits < 64) v &= (std::uint64_t{1} << bits) - 1;
      zeros += static_cast<std::size_t>(std::popcount(v));
    }
    return zeros;
  }

 private:
  const PatternMatch& pm_;
  std::vector<std::uint64_t> s_;
};

std::size_t lcs_with(const PatternMatch& pm, std::u32string_view text) {
  if (pm.size() == 0 || text.empty()) return 0;
  LcsState st(pm);
  for (char32_t c : text) st.feed(c);
  return st.value();
}

// RapidFuzz's normalised indel similarity: (1 - d/n) * 100, in that order of operations.
double ratio_from_lcs(std::size_t lcs, std::size_t len1, std::size_t len2) {
  const std::size_t n = len1 + len2;
  if (n == 0) return 100.0;
  const std::size_t d = n - 2 * lcs;
  return (1.0 - static_cast<double>(d) / static_cast<double>(n)) * 100.0;
}

// The token formula (100 - 100*d/n), which differs from ratio's in the last bits.
double norm_distance(std::size_t dist, std::size_t lensum) {
  if (lensum == 0) return 100.0;
  return 100.0 - 100.0 * static_cast<double>(dist) / static_cast<double>(lensum);
}

std::size_t indel_distance(std::u32string_view a, std::u32string_view b) {
  return a.size() + b.size() - 2 * lcs_length(a, b);
}

// Best ratio of `needle` against every window of `hay` (|hay| >= |needle| > 0): full-length windows plus
// the shorter prefixes and suffixes where the needle hangs over an end.
double partial_windows(std::u32string_view needle, std::u32string_view hay) {
  const std::size_t n = needle.size();
  const std::size_t m = hay.size();
  const PatternMatch pm(needle);
  double best = 0.0;

  {  // prefixes shorter than the needle, one incremental pass
    LcsState st(pm);
    for (std::size_t k = 1; k < n && k <= m; ++k) {
      st.feed(hay[k - 1]);
      best = std::max(best, ratio_from_lcs(st.value(), n, k));
    }
  }
  for (std::size_t start = 0; start + n <= m && best < 100.0; ++start)
    best = std::max(best, ratio_from_lcs(lcs_with(pm, hay.substr(start, n)), n, n));

  if (best < 100.0 && n > 1) {  // suffixes: LCS of the reversed strings over reversed prefixes
    std::u32string rneedle(needle.rbegin(), needle.rend());
    const PatternMatch rpm(rneedle);
    LcsState st(rpm);
    for (std::size_t k = 1; k < n && k <= m; ++k) {
      st.feed(hay[m - k]);
      best = std::max(best, ratio_from_lcs(st.value(), n, k));
    }
  }
  return best;
}

std::vector<std::u32string> split_sorted(std::u32string_view s) {
  std::vector<std::u32string> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_unicode_space(s[i])) ++i;
    const std::size_t b = i;
    while (i < s.size() && !is_unicode_space(s[i])) ++i;
    if (i > b) tokens.emplace_back(s.substr(b, i - b));
  }
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

std::u32string join(const std::vector<std::u32string>& tokens) {
  std::u32string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out.push_back(U' ');
    out += tokens[i];
  }
  return out;
}

std::size_t joined_length(const std::vector<std::u32string>& tokens) {
  std::size_t len = tokens.empty() ? 0 : tokens.size() - 1;
  for (const auto& t : tokens) len += t.size();
  return len;
}

struct Decomposition {
  std::vector<std::u32string> intersection, diff_ab, diff_ba;  // each sorted, de-duplicated
};

Decomposition decompose(std::vector<std::u32string> a, std::vector<std::u32string> b) {
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  Decomposition d;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d.intersection));
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d.diff_ab));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(d.diff_ba));
  return d;
}

// token_set_ratio without its "0 when a side has no tokens" rule.
double token_set_core(const std::vector<std::u32string>& ta, const std::vector<std::u32string>& tb) {
  const Decomposition d = decompose(ta, tb);
  if (!d.intersection.empty() && (d.diff_ab.empty() || d.diff_ba.empty())) return 100.0;
  const std::u32string ab = join(d.diff_ab);
  const std::u32string ba = join(d.diff_ba);
  const std::size_t t = joined_length(d.intersection);
  const std::size_t g = t > 0 ? 1 : 0;
  const std::size_t l1 = t + g + ab.size();
  const std::size_t l2 = t + g + ba.size();
  double result = norm_distance(indel_distance(ab, ba), l1 + l2);
  if (t > 0) {
    result = std::max(result, norm_distance(g + ab.size(), t + l1));
    result = std::max(result, norm_distance(g + ba.size(), t + l2));
  }
  return result;
}

}  // namespace

std::size_t lcs_length(std::u32string_view a, std::u32string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (a.empty()) return 0;
  return lcs_with(PatternMatch(a), b);
}

double ratio(std::u32string_view a, std::u32string_view b) {
  return ratio_from_lcs(lcs_length(a, b), a.size(), b.size());
}

double partial_ratio(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 100.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() > b.size()) return partial_windows(b, a);
  double best = partial_windows(a, b);
  if (a.size() == b.size() && best < 100.0) best = std::max(best, partial_windows(b, a));
  return best;
}

double token_sort_ratio(std::u32string_view a, std::u32string_view b) {
  return ratio(join(split_sorted(a)), join(split_sorted(b)));
}

double token_set_ratio(std::u32string_view a, std::u32string_view b) {
  const auto ta = split_sorted(a);
  const auto tb = split_sorted(b);
  if (ta.empty() || tb.empty()) return 0.0;
  return token_set_core(ta, tb);
}

double token_ratio(std::u32string_view a, std::u32string_view b) {
  const auto ta = split_sorted(a);
  const auto tb = split_sorted(b);
  return std::max(ratio(join(ta), join(tb)), token_set_core(ta, tb));
}

double partial_token_ratio(std::u32string_view a, std::u32string_view b) {
  const auto ta = split_sorted(a);
  const auto tb = split_sorted(b);
  const Decomposition d = decompose(ta, tb);
  if (!d.intersection.empty()) return 100.0;
  const double result = partial_ratio(join(ta), join(tb));
  // Without repeated tokens the de-duplicated lists are the same strings again.
  if (ta.size() == d.diff_ab.size() && tb.size() == d.diff_ba.size()) return result;
  return std::max(result, partial_ratio(join(d.diff_ab), join(d.diff_ba)));
}

double wratio(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0.0;
  constexpr double UNBASE_SCALE = 0.95;
  const std::size_t lcs = lcs_length(a, b);
  const double r = ratio_from_lcs(lcs, a.size(), b.size());
  const double lr = static_cast<double>(std::max(a.size(), b.size())) / static_cast<double>(std::min(a.size(), b.size()));
  // Names without white space are one token each, so the token scores reduce to plain ones;
  // this skips the splitting and joining for nearly every name we compare.
  const bool single_tokens = std::none_of(a.begin(), a.end(), is_unicode_space) &&
                             std::none_of(b.begin(), b.end(), is_unicode_space);
  if (lr < 1.5) {
    if (!single_tokens) return std::max(r, token_ratio(a, b) * UNBASE_SCALE);
    const double token = a == b ? 100.0 : std::max(r, norm_distance(a.size() + b.size() - 2 * lcs, a.size() + b.size()));
    return std::max(r, token * UNBASE_SCALE);
  }
  const double scale = lr <= 8.0 ? 0.9 : 0.6;
  const double partial = partial_ratio(a, b);
  double result = std::max(r, partial * scale);
  const double partial_token = single_tokens ? (a == b ? 100.0 : partial) : partial_token_ratio(a, b);
  return std::max(result, partial_token * UNBASE_SCALE * scale);
}

double ratio(std::string_view a, std::string_view b) { return ratio(utf8_to_u32(a), utf8_to_u32(b)); }
double partial_ratio(std::string_view a, std::string_view b) { return partial_ratio(utf8_to_u32(a), utf8_to_u32(b)); }
double wratio(std::string_view a, std::string_view b) { return wratio(utf8_to_u32(a), utf8_to_u32(b)); }

double score(Scorer scorer, std::u32string_view a, std::u32string_view b) {
  switch (scorer) {
    case Scorer::Ratio: return ratio(a, b);
    case Scorer::PartialRatio: return partial_ratio(a, b);
    case Scorer::WRatio: return wratio(a, b);
  }
  return 0.0;
}

std::optional<Match> extract_one(std::u32string_view query, const std::vector<std::u32string>& choices, Scorer scorer,
                                 double score_cutoff) {
  std::optional<Match> best;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const double s = score(scorer, query, choices[i]);
    if (!best || s > best->score) best = Match{i, s};
    if (s >= 100.0) break;  // nothing can beat it, and ties keep the earlier one
  }
  if (best && best->score < score_cutoff) return std::nullopt;
  return best;
}

}  // namespace vantrel::fuzzy
