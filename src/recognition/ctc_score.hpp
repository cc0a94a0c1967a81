#pragma once
// Scoring known names against what a CTC recognition model saw on a line, instead of trusting the
// one text that its greedy decoding gives.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recognition/ocr_engine.hpp"

namespace vantrel {

// Scores names by their name characters (CJK ideographs, ASCII letters and digits) only, the way
// names are compared as text: whatever else the line shows (blanks, spaces, marks such as · or
// brackets, particles read as dots) is free before, between and after them, and a letter may be
// read in either case. So 雷电护盾（强化） is scored as 雷电护盾强化, and a read that is one
// character or a suffix away costs that character's probability.
class NameScorer {
 public:
  // A name as model classes: per character its class and, for a letter, the upper-case class (the
  // first is then the lower case), else -1.
  using Labels = std::vector<std::array<int, 2>>;

  // `classes`: the text of each class of the model, index = class (class 0, the blank, empty).
  explicit NameScorer(const std::vector<std::string>& classes);

  bool empty() const { return name_class_.empty(); }
  // Empty when the name has no name character or one that the model cannot spell.
  Labels labels(std::string_view name) const;

  // A line with, per step, the probability that it shows no name character.
  struct Line {
    const LineScores* scores = nullptr;
    std::vector<double> free;
  };
  Line prepare(const LineScores& scores) const;
  // log of the summed probability of the alignments of `labels` to the line; -infinity when none.
  double log_likelihood(const Line& line, const Labels& labels) const;

 private:
  std::vector<char> name_class_;  // per class: 1 when it spells a name character
  std::unordered_map<char32_t, int> class_of_;
};

}  // namespace vantrel
