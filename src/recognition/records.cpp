#include "recognition/records.hpp"

#include "core/json_fields.hpp"

namespace vantrel {

ojson CardEntry::to_json() const {
  ojson j = ojson::object();
  j["key"] = key;
  if (valid) j["valid"] = *valid;
  j["error"] = error;
  j["text"] = text;
  if (highlight) j["highlight"] = *highlight;
  if (tier) j["tier"] = *tier;
  if (overall_rank) j["overall_rank"] = *overall_rank;
  if (t_rank) j["t_rank"] = *t_rank;
  if (display) j["display"] = *display;
  if (display) j["official_rec"] = official_rec ? *official_rec : ojson();
  return j;
}

const CardEntry* AnalysisResult::card(const std::string& key) const {
  for (const auto& c : cards)
    if (c.key == key) return &c;
  return nullptr;
}

std::vector<std::string> AnalysisResult::hint_texts() const {
  std::vector<std::string> texts;
  for (const auto* part : {&gamble, &route})
    if (*part)
      if (std::string t = json_text(**part, "text"); !t.empty()) texts.push_back(std::move(t));
  if (combo && !combo_text.empty()) texts.push_back(combo_text);
  return texts;
}

ojson AnalysisResult::to_json() const {
  ojson j = ojson::object();
  for (const auto& c : cards) j[c.key] = c.to_json();
  if (combo) {
    j["_combo"] = {{"combo_only", true},
                   {"code", combo->code},
                   {"label", combo->label},
                   {"count", combo->count},
                   {"names", combo->names},
                   {"text", combo_text}};
  }
  for (const auto& [key, part] : {std::pair{"_gamble", &gamble}, std::pair{"_route", &route}}) {
    if (!*part) continue;
    ojson e = {{"combo_only", true}};
    for (const auto& [k, v] : (*part)->items()) e[k] = v;
    j[key] = std::move(e);
  }
  return j;
}

}  // namespace vantrel
