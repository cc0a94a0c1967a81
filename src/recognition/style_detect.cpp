#include "recognition/style_detect.hpp"

#include <algorithm>

#include "core/json_fields.hpp"
#include "core/text.hpp"

namespace vantrel {

const std::vector<StylePattern> STYLE_PATTERNS = {
    {"ap", "法术流",
     {"Spell", "Archmage", "Eureka", "ADAPt", "Magic", "Ethereal", "FeyMagic", "Spellslinger", "Spellblade", "Eruption",
      "MagicMissile", "SpellCrit", "ApexInventor", "BreadAndButter", "BreadAndCheese", "BreadAndJam"},
     {"法术", "魔法", "法强", "法师", "法术强度", "法术穿透", "装备急速"}},
    {"crit", "暴击流",
     {"Crit", "FanTheHammer", "DoubleTap", "DualWield", "CriticalHealing", "CriticalMissile", "CriticalRhythm",
      "CritNCast", "Backstab", "BluntForce"},
     {"暴击", "物理攻击", "普通攻击", "暴击率", "暴击几率"}},
    {"ad", "攻速流",
     {"Deft", "DualWield", "FanTheHammer", "CriticalRhythm", "AttackSpeed", "RapidFire", "Onslaught", "Stinger",
      "BluntForce", "HeavyHitter"},
     {"攻击速度", "攻速", "普通攻击", "普攻", "近战攻击"}},
    {"tank", "坦克流",
     {"Tank", "Colossus", "Body", "Goliath", "Heart", "CelestialBody", "SlowCooker", "SlowAndSteady",
      "RestlessRestoration"},
     {"生命值", "护甲", "魔法抗性", "坦克", "体型", "最大生命值"}},
    {"heal", "续航流",
     {"Heal", "Shield", "Vamp", "Lifesteal", "CircleofDeath", "EmpoweredByTheFaithful", "FirstAidKit", "DrinkUp",
      "Restless", "Sustain", "Recuperate", "CriticalHealing", "RestlessRestoration"},
     {"治疗", "护盾", "回复", "吸血", "护体", "持续回复"}},
    {"dash", "机动流",
     {"Dashing", "Escape", "DontBlink", "Earthwake", "Flashbang", "Flashy", "Flash2", "Trailblazer", "Runner"},
     {"冲刺", "位移", "闪现", "闪烁", "传送", "移动速度"}},
    {"melee", "近战流",
     {"Melee", "DrawYourSword", "BladeWaltz", "Dropkick", "Blade", "BiggestSword", "SwordMaster", "FanTheHammer"},
     {"近战", "剑", "刃", "华尔兹", "近战状态", "近战范围"}},
};

namespace {
std::string field(const ojson& rec, const char* key) { return normalize_augment_key(json_text(rec, key)); }
}  // namespace

std::vector<std::string> tag_augment(const ojson* rec) {
  std::vector<std::string> codes;
  if (!rec || !rec->is_object()) return codes;
  const std::string api = to_lower_ascii(field(*rec, "apiName"));
  const std::string name = field(*rec, "nameZh");
  const std::string desc = field(*rec, "descZh");
  for (const auto& p : STYLE_PATTERNS) {
    bool hit = false;
    for (const auto& kw : p.api_keywords)
      if (api.find(to_lower_ascii(kw)) != std::string::npos) hit = true;
    for (const auto& kw : p.zh_keywords)
      if (!hit && (name.find(kw) != std::string::npos || desc.find(kw) != std::string::npos)) hit = true;
    if (hit) codes.emplace_back(p.code);
  }
  return codes;
}

std::optional<StyleHint> dominant_style(const std::vector<CardEntry>& results, int min_overlap) {
  std::vector<StyleHint> counted;  // in the order first counted
  for (const auto& entry : results) {
    if (!entry.is_valid()) continue;
    const auto codes = tag_augment(entry.official_rec.get());
    if (codes.empty()) continue;
    std::string name = entry.display.value_or("");
    if (name.empty() && entry.official_rec) name = json_text(*entry.official_rec, "nameZh");
    if (name.empty() && entry.official_rec) name = json_text(*entry.official_rec, "nameEn");
    if (name.empty()) name = entry.key;
    for (const auto& code : codes) {
      auto it = std::find_if(counted.begin(), counted.end(), [&](const StyleHint& h) { return h.code == code; });
      if (it == counted.end()) {
        std::string label;
        for (const auto& p : STYLE_PATTERNS)
          if (code == p.code) label = p.label;
        counted.push_back({code, label, 0, {}});
        it = counted.end() - 1;
      }
      ++it->count;
      it->names.push_back(name);
    }
  }
  if (counted.empty()) return std::nullopt;
  const StyleHint* best = &counted.front();
  for (const auto& h : counted)
    if (h.count > best->count) best = &h;
  if (best->count < min_overlap) return std::nullopt;
  return *best;
}

std::string format_hint(const std::optional<StyleHint>& hint) {
  if (!hint) return {};
  const std::string label = hint->label.empty() ? "流派" : hint->label;
  std::vector<std::string> names;
  for (const auto& n : hint->names)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  if (names.empty()) return "💡 本局可走" + label;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " + " : "") + names[i];
  return "💡 本局可走" + label + "（" + joined + "）";
}

std::pair<std::optional<StyleHint>, std::string> analyze_combo(const std::vector<CardEntry>& results, int min_overlap) {
  auto hint = dominant_style(results, min_overlap);
  return {hint, format_hint(hint)};
}

}  // namespace vantrel
