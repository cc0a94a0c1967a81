#include "recognition/ctc_score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/text.hpp"

namespace vantrel {

namespace {

constexpr double IMPOSSIBLE = -std::numeric_limits<double>::infinity();

bool is_name_char(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
         (cp >= '0' && cp <= '9');
}

}  // namespace

NameScorer::NameScorer(const std::vector<std::string>& classes) {
  name_class_.assign(classes.size(), 0);
  for (std::size_t c = 1; c < classes.size(); ++c) {
    const std::u32string cps = utf8_to_u32(classes[c]);
    if (cps.size() != 1 || !is_name_char(cps[0])) continue;
    name_class_[c] = 1;
    class_of_.emplace(cps[0], static_cast<int>(c));
  }
}

NameScorer::Labels NameScorer::labels(std::string_view name) const {
  Labels out;
  for (char32_t cp : utf8_to_u32(name)) {
    if (cp >= 0xFF10 && cp <= 0xFF5A) cp -= 0xFEE0;  // full-width letters and digits
    if (!is_name_char(cp)) continue;
    if (cp >= 'A' && cp <= 'Z') cp += 32;  // a letter as its lower case, the upper case beside it
    auto lower = class_of_.find(cp);
    auto upper = cp >= 'a' && cp <= 'z' ? class_of_.find(cp - 32) : class_of_.end();
    if (lower == class_of_.end() && upper == class_of_.end()) return {};
    if (lower == class_of_.end()) std::swap(lower, upper);
    out.push_back({lower->second, upper == class_of_.end() ? -1 : upper->second});
  }
  return out;
}

NameScorer::Line NameScorer::prepare(const LineScores& scores) const {
  Line line;
  line.scores = &scores;
  if (scores.empty() || scores.classes != static_cast<int>(name_class_.size())) return line;
  line.free.resize(scores.steps);
  for (int t = 0; t < scores.steps; ++t) {
    const float* p = scores.step(t);
    double name = 0;
    for (int c = 1; c < scores.classes; ++c)
      if (name_class_[c]) name += p[c];
    line.free[t] = std::clamp(1.0 - name, 0.0, 1.0);
  }
  return line;
}

double NameScorer::log_likelihood(const Line& line, const Labels& labels) const {
  const int steps = static_cast<int>(line.free.size());
  const int n = static_cast<int>(labels.size());
  if (steps == 0 || n == 0 || n > steps) return IMPOSSIBLE;
  // States: 2i is name character i, 2i + 1 the free stretch after it; one more free state (-1 in
  // the formulas, kept apart as `lead`) comes before the first character.
  const int states = 2 * n;
  auto emit = [&](const float* p, int i) {
    const auto& [c, other] = labels[i];
    return static_cast<double>(p[c]) + (other >= 0 ? p[other] : 0.0);
  };
  std::vector<double> alpha(states, 0.0), next(states, 0.0);
  const float* p = line.scores->step(0);
  double lead = line.free[0];
  alpha[0] = emit(p, 0);
  double log_scale = 0;
  auto normalise = [&](std::vector<double>& a, double& l) {
    double sum = l;
    for (double v : a) sum += v;
    if (!(sum > 0)) return false;
    for (double& v : a) v /= sum;
    l /= sum;
    log_scale += std::log(sum);
    return true;
  };
  if (!normalise(alpha, lead)) return IMPOSSIBLE;
  for (int t = 1; t < steps; ++t) {
    p = line.scores->step(t);
    const double free = line.free[t];
    for (int i = 0; i < n; ++i) {
      // Character i: stay on it, come from the free stretch before it, or straight from the
      // previous character when the two differ (a repeat needs something between).
      double v = alpha[2 * i] + (i == 0 ? lead : alpha[2 * i - 1]);
      if (i > 0 && labels[i][0] != labels[i - 1][0]) v += alpha[2 * i - 2];
      next[2 * i] = v * emit(p, i);
      next[2 * i + 1] = (alpha[2 * i + 1] + alpha[2 * i]) * free;
    }
    lead *= free;
    alpha.swap(next);
    if (!normalise(alpha, lead)) return IMPOSSIBLE;
  }
  const double end = alpha[states - 2] + alpha[states - 1];
  return end > 0 ? log_scale + std::log(end) : IMPOSSIBLE;
}

}  // namespace vantrel
