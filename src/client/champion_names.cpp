/*
 * Champion spellings are turned into one Chinese name through string maps built at load time, and
 * numeric ids through a separate map filled later from the client's summary. Loading ends by
 * indexing the ASCII keys for scoring; lookups then go from exact to approximate. Only the id map
 * is guarded by the mutex, so a load must not overlap with lookups on other threads.
 */
#include "client/champion_names.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>

#include "core/fuzzy.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// Normalised alias -> normalised canonical key.
const std::pair<const char*, const char*> ALIAS_ALIASES[] = {
    {"renataglasc", "renata"}, {"nunuwillump", "nunu"}, {"wukong", "monkeyking"}, {"chogath", "chogath"},
    {"belveth", "belveth"},    {"kaisa", "kaisa"},       {"khazix", "khazix"},     {"leblanc", "leblanc"},
    {"velkoz", "velkoz"},      {"reksai", "reksai"},     {"monkeyking", "monkeyking"},
};

}  // namespace

ChampionNames::ChampionNames(const fs::path& champions_file) { load(champions_file); }

void ChampionNames::load(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    log_line(fmt::format("   [WARN] LCU: champions.json not found: {}", platform::path_utf8(path)));
    // The index is rebuilt here too, so it matches en_to_cn as it stands; with empty maps, fuzzy
    // returns nothing.
    index_fuzzy_keys();
    return;
  }
  // The one lenient reader of name maps: entries whose value is not text are skipped, the rest kept.
  NameMapRead read = read_name_map_lenient(path);
  if (!read.error.empty()) log_line(fmt::format("   [WARN] champions.json error: {}", read.error));
  if (const std::string note = skipped_entries_message(path, read); !note.empty()) log_line(note);
  cn_to_en = std::move(read.map);
  for (const auto& [cn, en] : cn_to_en) {
    // An entry without an English id stays in cn_to_en, so its Chinese name still resolves to
    // itself.
    if (en.empty()) continue;
    const std::string norm = normalize_champion_key(en);
    en_to_cn[to_lower_ascii(en)] = cn;
    en_to_cn[norm] = cn;
    norm_to_cn[norm] = cn;
    // A name that normalises to nothing lands under the empty key, which resolve never looks up.
    norm_to_cn[normalize_champion_key(cn)] = cn;
  }
  for (const auto& [alias, canonical] : ALIAS_ALIASES) {
    // With an entry whose id normalises to "monkeyking", "wukong" gets the same Chinese name; an
    // alias whose canonical key was not loaded is skipped.
    if (auto it = norm_to_cn.find(canonical); it != norm_to_cn.end()) {
      // Copied first, because inserting the alias can rehash norm_to_cn and invalidate the
      // iterator.
      const std::string cn = it->second;
      norm_to_cn[alias] = cn;
      en_to_cn[alias] = cn;
    }
  }
  log_line(fmt::format("   [OK] 英雄名称已加载: {} 个", cn_to_en.size()));
  index_fuzzy_keys();
}

void ChampionNames::index_fuzzy_keys() {
  fuzzy_choices_.clear();
  fuzzy_keys_.clear();
  std::vector<std::string> keys;
  for (const auto& [key, cn] : en_to_cn)
    if (!key.empty() && is_ascii(key)) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // a fixed order, so ties always go the same way
  for (auto& k : keys) {
    // Both vectors share one index, and the key must be converted before the next line moves it
    // away.
    fuzzy_choices_.push_back(utf8_to_u32(k));
    fuzzy_keys_.push_back(std::move(k));
  }
}

std::optional<std::string> ChampionNames::resolve(std::string_view raw_name) const {
  const std::string stripped = trim(raw_name);
  if (stripped.empty()) return std::nullopt;
  if (cn_to_en.contains(stripped)) return stripped;
  if (auto it = en_to_cn.find(to_lower_ascii(stripped)); it != en_to_cn.end()) return it->second;
  const std::string norm = normalize_champion_key(stripped);
  if (norm.empty()) return std::nullopt;
  if (auto it = norm_to_cn.find(norm); it != norm_to_cn.end()) return it->second;
  if (auto it = en_to_cn.find(norm); it != en_to_cn.end()) return it->second;
  for (const auto& [alias, canonical] : ALIAS_ALIASES) {
    if (norm != alias) continue;
    if (auto it = norm_to_cn.find(canonical); it != norm_to_cn.end()) return it->second;
  }
  if (cn_to_en.contains(norm)) return norm;
  return std::nullopt;
}

std::optional<std::string> ChampionNames::fuzzy(std::string_view raw_name, double threshold) const {
  if (trim(raw_name).empty() || fuzzy_keys_.empty()) return std::nullopt;
  std::string query = normalize_champion_key(raw_name);
  // A name that normalises to nothing is scored as it was given.
  if (query.empty()) query = std::string(raw_name);
  const auto m = fuzzy::extract_one(utf8_to_u32(query), fuzzy_choices_, fuzzy::Scorer::WRatio);
  // A score equal to the threshold passes: with 70, 70 is accepted and 69.9 is not.
  if (!m || m->score < threshold) return std::nullopt;
  // at() throws if a key was removed from en_to_cn after indexing.
  return en_to_cn.at(fuzzy_keys_[m->index]);
}

std::optional<std::string> ChampionNames::resolve_reported(std::string_view name, double threshold) const {
  if (name.empty()) return std::nullopt;
  if (auto cn = resolve(name)) return cn;
  return fuzzy(name, threshold);
}

std::optional<std::string> ChampionNames::name_of_summary_record(const std::string& alias, const std::string& name) const {
  if (cn_to_en.contains(name)) return name;
  if (auto cn = resolve(alias)) return cn;
  if (auto cn = resolve(name)) return cn;
  if (alias.empty()) return std::nullopt;
  const std::string norm_alias = normalize_champion_key(alias);
  // Compares normalised ids in file order, so the first match wins.
  for (const auto& [cn, en] : cn_to_en)
    if (normalize_champion_key(en) == norm_alias) return cn;
  // Stricter than the default 70, since the result is stored under an id: a score of 80 is refused
  // here.
  return fuzzy(alias, 85);
}

void ChampionNames::add_ids_from_summary(const ojson& summary) {
  if (!summary.is_array()) return;
  for (const auto& rec : summary) {
    if (!rec.is_object()) break;  // an unexpected shape ends the loop, keeping what was filled
    // A missing id, one that is not a whole number in int's range, and the placeholder -1 are passed over.
    const auto id = json_int<int>(rec, "id");
    if (!id || *id == -1) continue;
    if (auto cn = name_of_summary_record(json_text(rec, "alias"), json_text(rec, "name"))) {
      // Locked per record and only after the name is found, so slow matching doesn't hold up
      // readers.
      std::unique_lock lock(id_mutex_);
      id_to_cn_[*id] = std::move(*cn);
    }
  }
}

std::optional<std::string> ChampionNames::by_id(int id) const {
  std::shared_lock lock(id_mutex_);
  auto it = id_to_cn_.find(id);
  if (it == id_to_cn_.end()) return std::nullopt;
  // The copy is made while the lock is still held.
  return it->second;
}

std::size_t ChampionNames::id_count() const {
  // LCUConnector::champion_name takes a count of zero as the sign to request the summary again.
  std::shared_lock lock(id_mutex_);
  return id_to_cn_.size();
}

}  // namespace vantrel
