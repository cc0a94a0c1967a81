#pragma once
// Build-style hints: keyword heuristics over an augment's API name, Chinese name and description.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recognition/records.hpp"

namespace vantrel {

struct StylePattern {
  const char* code;
  const char* label;
  std::vector<std::string> api_keywords;  // matched case-insensitively in the API name
  std::vector<std::string> zh_keywords;   // matched in the Chinese name or description
};

extern const std::vector<StylePattern> STYLE_PATTERNS;

// Style codes of one official record, in table order; empty for none or a null record.
std::vector<std::string> tag_augment(const ojson* rec);
std::optional<StyleHint> dominant_style(const std::vector<CardEntry>& results, int min_overlap = 2);
std::string format_hint(const std::optional<StyleHint>& hint);
std::pair<std::optional<StyleHint>, std::string> analyze_combo(const std::vector<CardEntry>& results,
                                                               int min_overlap = 2);

}  // namespace vantrel
