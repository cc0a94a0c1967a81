#include "core/datafiles.hpp"

#include <map>
#include <set>

#include "core/csv_io.hpp"
#include "core/json_fields.hpp"
#include "core/text.hpp"
#include "platform/text.hpp"

namespace vantrel {

NameMap name_map_from_json(const ojson& object) {
  if (!object.is_object()) throw DataFileError("顶层不是 JSON 对象");
  NameMap map;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) throw DataFileError("键 " + key + " 的值不是字符串");
    map.insert_or_assign(key, value.get<std::string>());
  }
  return map;
}

NameMap read_name_map(const std::filesystem::path& path) {
  return name_map_from_json(read_json_file(path, MAX_DATA_FILE_BYTES));
}

NameMapRead read_name_map_lenient(const std::filesystem::path& path) {
  NameMapRead out;
  ojson object;
  try {
    object = read_json_file(path, MAX_DATA_FILE_BYTES);
  } catch (const DataFileError& e) {
    out.error = e.what();
    out.missing = e.missing;
    return out;
  }
  if (!object.is_object()) {
    out.error = "顶层不是 JSON 对象";
    return out;
  }
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) out.map.insert_or_assign(key, value.get<std::string>());
    else out.skipped.push_back(key);
  }
  return out;
}

std::string skipped_entries_message(const std::filesystem::path& path, const NameMapRead& read) {
  if (read.skipped.empty()) return {};
  constexpr std::size_t SHOWN = 5;
  std::string keys;
  for (std::size_t i = 0; i < read.skipped.size() && i < SHOWN; ++i) keys += (i ? "、" : "") + read.skipped[i];
  if (read.skipped.size() > SHOWN) keys += " 等";
  return "⚠️ " + platform::path_utf8(path) + " 中 " + std::to_string(read.skipped.size()) + " 个条目的值不是文本，已跳过: " + keys;
}

std::string read_name_map_keeping_partial(const std::filesystem::path& path, NameMap& into) {
  NameMapRead read = read_name_map_lenient(path);
  into = std::move(read.map);
  if (!read.error.empty()) return read.error;
  if (!read.skipped.empty()) return std::to_string(read.skipped.size()) + " 个条目的值不是文本，已跳过（如 " + read.skipped.front() + "）";
  return {};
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

// The builder writes `inAramPool` as a boolean and the names as strings, so those are the only
// types taken: a record with `"inAramPool": 1` or `"false"`, or a numeric API name, was not written
// by it and is left out rather than guessed at (the string "false" would even count as true).
bool is_pool_record(const ojson& record) {
  const ojson* pool = json_member(record, "inAramPool");
  return pool && pool->is_boolean() && pool->get<bool>();
}

bool is_usable_pool_record(const ojson& record) {
  if (!is_pool_record(record) || json_string(record, "apiName").empty()) return false;
  const ojson* zh = json_member(record, "nameZh");
  return zh && zh->is_string() && !is_placeholder_name(zh->get_ref<const std::string&>());
}

bool write_augments_official(const std::filesystem::path& path, const ojson& db, std::string& error) {
  return write_json_file(path, db, AUGMENT_FILES_INDENT, error);
}

namespace {
const ojson& records_of(const ojson& db) {
  static const ojson empty = ojson::array();
  const ojson* list = json_member(db, "augments");
  return list && list->is_array() ? *list : empty;
}
}  // namespace

std::size_t usable_pool_size(const ojson& db) {
  std::size_t n = 0;
  for (const auto& rec : records_of(db))
    if (is_usable_pool_record(rec)) ++n;
  return n;
}

ojson build_alias_index(const ojson& db) {
  std::map<std::string, std::set<std::string>> names;  // byte order of UTF-8 is code-point order
  for (const auto& rec : records_of(db)) {
    // A record without an API name has nothing for its names to point to.
    if (!is_pool_record(rec)) continue;
    const std::string api = json_string(rec, "apiName");
    if (api.empty()) continue;
    for (const char* key : {"nameZh", "nameEn"}) {
      const std::string name = json_string(rec, key);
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
    if (!is_pool_record(rec)) continue;
    std::string label = json_string(rec, "rarityZh");
    if (label.empty()) label = "(无)";
    dist[label] = dist.value(label, 0) + 1;
  }
  ojson out = ojson::object();
  out["note"] = "本模式海克斯池的稀有度分布（来自 LCU cherry-augments.json 的 rarity 字段）";
  const ojson* mode = json_member(db, "modeName");
  out["modeName"] = mode ? *mode : ojson();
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
    ojson j = read_json_file(path, MAX_DATA_FILE_BYTES);
    if (j.is_object()) return j;
  } catch (const DataFileError&) {
  }
  return ojson::object();
}

bool write_sync_state(const std::filesystem::path& path, const ojson& state, std::string& error) {
  return write_json_file(path, state, AUGMENT_FILES_INDENT, error);
}

}  // namespace vantrel
