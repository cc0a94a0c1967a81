#include "core/datafiles.hpp"

#include <map>
#include <set>

#include "core/csv_io.hpp"
#include "core/text.hpp"

namespace vantrel {

NameMap name_map_from_json(const ojson& object, NameMap* partial) {
  if (!object.is_object()) throw DataFileError("顶层不是 JSON 对象");
  NameMap map;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) {
      if (partial) *partial = map;
      throw DataFileError("键 " + key + " 的值不是字符串");
    }
    map.insert_or_assign(key, value.get<std::string>());
  }
  return map;
}

NameMap read_name_map(const std::filesystem::path& path) { return name_map_from_json(read_json_file(path)); }

std::string read_name_map_keeping_partial(const std::filesystem::path& path, NameMap& into) {
  NameMap partial;
  try {
    into = name_map_from_json(read_json_file(path), &partial);
    return {};
  } catch (const std::exception& e) {
    into = std::move(partial);
    return e.what();
  }
}

ojson name_map_to_json(const NameMap& map) {
  ojson j = ojson::object();
  for (const auto& [k, v] : map) j[k] = v;
  return j;
}

bool write_name_map(const std::filesystem::path& path, const NameMap& map, std::string& error) {
  return write_json_file(path, name_map_to_json(map), NAME_MAP_INDENT, error);
}

std::string format_hero_augments(const std::vector<HeroAugmentRow>& rows) {
  std::vector<CsvRow> table;
  table.reserve(rows.size() + 1);
  table.push_back(CSV_HEADER);
  for (const auto& r : rows)
    table.push_back({r.hero, r.en, r.tier, std::to_string(r.overall_rank), std::to_string(r.t_rank), r.name});
  return format_csv(table, true);
}

bool write_hero_augments(const std::filesystem::path& path, const std::vector<HeroAugmentRow>& rows,
                         std::string& error) {
  return write_text_file(path, format_hero_augments(rows), error);
}

int parse_rank(std::string_view field) {
  const std::string s = trim(field);
  if (s.empty() || s.size() > 9) return NO_RANK;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return NO_RANK;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool is_placeholder_name(std::string_view name) {
  for (char32_t cp : utf8_to_u32(name))
    if (cp != U'?' && cp != U'？' && !is_unicode_space(cp)) return false;
  return true;  // the empty name counts too
}

bool is_usable_pool_record(const ojson& record) {
  if (!record.is_object()) return false;
  const auto pool = record.find("inAramPool");
  if (pool == record.end() || !pool->is_boolean() || !pool->get<bool>()) return false;
  const auto api = record.find("apiName");
  if (api == record.end() || !api->is_string() || api->get_ref<const std::string&>().empty()) return false;
  const auto zh = record.find("nameZh");
  return zh != record.end() && zh->is_string() && !is_placeholder_name(zh->get_ref<const std::string&>());
}

bool write_augments_official(const std::filesystem::path& path, const ojson& db, std::string& error) {
  return write_json_file(path, db, AUGMENT_FILES_INDENT, error);
}

namespace {
std::string string_member(const ojson& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool in_pool(const ojson& record) {
  auto it = record.find("inAramPool");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}
const ojson& records_of(const ojson& db) {
  static const ojson empty = ojson::array();
  if (!db.is_object()) return empty;
  auto it = db.find("augments");
  return it != db.end() && it->is_array() ? *it : empty;
}
}  // namespace

ojson build_alias_index(const ojson& db) {
  std::map<std::string, std::set<std::string>> names;  // byte order of UTF-8 is code-point order
  for (const auto& rec : records_of(db)) {
    if (!rec.is_object() || !in_pool(rec)) continue;
    const std::string api = string_member(rec, "apiName");
    for (const char* key : {"nameZh", "nameEn"}) {
      const std::string name = string_member(rec, key);
      if (!is_placeholder_name(name)) names[name].insert(api);
    }
  }
  ojson out = ojson::object();
  for (const auto& [name, apis] : names) {
    if (apis.size() == 1) out[name] = *apis.begin();
    else out[name] = ojson(std::vector<std::string>(apis.begin(), apis.end()));
  }
  return out;
}

ojson build_rarity_reference(const ojson& db) {
  ojson dist = ojson::object();
  for (const auto& rec : records_of(db)) {
    if (!rec.is_object() || !in_pool(rec)) continue;
    std::string label = string_member(rec, "rarityZh");
    if (label.empty()) label = "(无)";
    dist[label] = dist.value(label, 0) + 1;
  }
  ojson out = ojson::object();
  out["note"] = "本模式海克斯池的稀有度分布（来自 LCU cherry-augments.json 的 rarity 字段）";
  out["modeName"] = db.is_object() ? db.value("modeName", ojson()) : ojson();
  out["dist"] = std::move(dist);
  ojson codes = ojson::object();
  codes["kSilver"] = "白银";
  codes["kGold"] = "黄金";
  codes["kPrismatic"] = "棱彩";
  codes["kEventChoice"] = "事件抉择";
  codes["kUnknown"] = "";
  out["rarityZhMap"] = std::move(codes);
  return out;
}

ojson read_sync_state(const std::filesystem::path& path) {
  try {
    ojson j = read_json_file(path);
    if (j.is_object()) return j;
  } catch (const DataFileError&) {
  }
  return ojson::object();
}

bool write_sync_state(const std::filesystem::path& path, const ojson& state, std::string& error) {
  return write_json_file(path, state, AUGMENT_FILES_INDENT, error);
}

}  // namespace vantrel
