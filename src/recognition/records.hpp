#pragma once
// The records that one offer analysis produces: card entries and the hint entries.
#include <optional>
#include <string>
#include <vector>

#include "core/data_manager.hpp"

namespace vantrel {

inline constexpr const char* UNKNOWN_AUGMENT = "未知海克斯";

// One resolved augment: what to show, its ranking for the hero, its pool record.
struct AugmentHit {
  std::string display;
  std::optional<RankRecord> info;  // absent: known only to the pool
  AugmentRecord official_rec;      // null: not in the pool
};

// One card of the offer. Absent optionals are absent keys in the record.
struct CardEntry {
  std::string key;
  std::optional<bool> valid;
  bool error = false;
  std::string text;
  std::optional<bool> highlight;
  std::optional<std::string> tier;
  std::optional<int> overall_rank;
  std::optional<int> t_rank;
  std::optional<std::string> display;
  AugmentRecord official_rec;
  // What the OCR engine read on the card (before cleaning), for reports of a misread. Not a key of
  // the record.
  std::string read;

  bool is_valid() const { return valid.value_or(false); }
  bool is_highlight() const { return highlight.value_or(false); }
  ojson to_json() const;
};

struct StyleHint {
  std::string code;
  std::string label;
  int count = 0;
  std::vector<std::string> names;
};

// The analysis result: the card entries in the order they were settled, then the hints.
struct AnalysisResult {
  std::vector<CardEntry> cards;
  std::optional<StyleHint> combo;    // "_combo"
  std::string combo_text;
  std::optional<ojson> gamble;       // "_gamble": names, apis, text
  std::optional<ojson> route;        // "_route": id, title, tagline, level, hits, text, tips

  bool empty() const { return cards.empty(); }
  const CardEntry* card(const std::string& key) const;
  // The hints' texts as the overlay and the main window show them: gamble, route, combo; a hint
  // without text is left out.
  std::vector<std::string> hint_texts() const;
  // The result as a map: "hex_n" entries, then "_combo", "_gamble", "_route" with combo_only set.
  ojson to_json() const;
};

}  // namespace vantrel
