#include "maintenance/augment_builder.hpp"


#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/detail_log.hpp"
#include "core/json_fields.hpp"
#include "core/ordered_map.hpp"
#include "core/text.hpp"
#include "maintenance/list_text.hpp"
#include "net/http.hpp"
#include "platform/digest.hpp"
#include "platform/text.hpp"

// Header-only use of the packaged xxHash: nothing to link, on every platform that has the header.
#if __has_include(<xxhash.h>)
#define XXH_INLINE_ALL
#include <xxhash.h>
#define VANTREL_HAVE_XXHASH 1
#endif

namespace vantrel::maintenance {

namespace fs = std::filesystem;

namespace {

constexpr std::pair<const char*, const char*> RARITY_ZH[] = {
    {"kSilver", "白银"}, {"kGold", "黄金"}, {"kPrismatic", "棱彩"}, {"kEventChoice", "事件抉择"}, {"kUnknown", ""},
};
// The mode data's numeric rarity, used only when the augment table gives no label.
constexpr const char* NUM_RARITY_ZH[] = {"白银", "黄金", "棱彩", "黄金", "棱彩", "棱彩"};

constexpr long PATCH_TIMEOUT_MS = 25'000;
constexpr long DOWNLOAD_TIMEOUT_S = 300;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

std::string lower(std::string_view s) { return to_lower_ascii(s); }

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

ojson read_source(const fs::path& path) { return read_json_file(path, MAX_SOURCE_BYTES); }

// The two large sources hold objects with tens of thousands of members (the string table's
// entries, the mode data's top level). The member-order-keeping JSON type finds members by a
// linear search, which takes minutes there, so they are read with the map-based type and with a
// streaming reader instead.
using fast_json = nlohmann::json;

// Numeric augment id (the table's `id`) -> API name, from a source that has both.
using IdNames = std::map<std::string, std::string>;

// The augment table (either locale) by lower-cased augmentNameId; later rows win. A row without
// augmentNameId (the neutral tables list only id, name, icon and rarity) takes its API name from
// `by_id`, and keeps it in the row, so that the records read it as they read any other.
std::map<std::string, ojson> index_augment_table(const ojson& table, const char* what, const IdNames& by_id = {}) {
  if (!table.is_array()) throw BuildError(fmt::format("{} 不是 JSON 列表", what));
  std::map<std::string, ojson> index;
  for (const auto& row : table) {
    if (!row.is_object()) continue;
    std::string api = json_text(row, "augmentNameId");
    if (api.empty()) {
      const auto it = by_id.find(json_text(row, "id"));
      if (it == by_id.end()) continue;  // nothing to know it by
      ojson named = row;
      named["augmentNameId"] = it->second;
      index[lower(it->second)] = std::move(named);
      continue;
    }
    index[lower(api)] = row;
  }
  return index;
}

// Mode name -> API names of its list, in the order of the lists; a later list with the same name
// replaces the earlier one in its place.
OrderedMap<std::string, std::vector<std::string>> read_pools(const ojson& lists) {
  if (!lists.is_array()) throw BuildError("augment-lists.json 不是 JSON 列表");
  OrderedMap<std::string, std::vector<std::string>> pools;
  for (const auto& entry : lists) {
    if (!entry.is_object()) continue;
    std::string mode = json_text(entry, "modeName");
    if (mode.empty()) mode = "?";
    std::vector<std::string> apis;
    if (const ojson* items = json_member(entry, "augmentList"); items && items->is_array())
      for (const auto& item : *items) apis.push_back(path_to_api(json_text_form(item)));
    pools.insert_or_assign(mode, std::move(apis));
  }
  return pools;
}

std::vector<std::string> split_modes(const std::string& mode) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto comma = mode.find(',', start);
    std::string piece = trim(mode.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

ojson all_modes(const OrderedMap<std::string, std::vector<std::string>>& pools) {
  ojson out = ojson::object();
  for (const auto& [name, apis] : pools) out[name] = apis.size();
  return out;
}

// Candidate names -> their canonical spelling: the augment table's own id when the table has the
// name (in any case), else the first spelling met. Sorted by code point.
std::set<std::string> canonical_names(const std::vector<std::string>& candidates,
                                      const std::map<std::string, ojson>& table) {
  std::map<std::string, std::string> by_lower;
  for (const auto& name : candidates) {
    if (name.empty()) continue;
    const std::string key = lower(name);
    if (by_lower.count(key)) continue;
    const auto row = table.find(key);
    by_lower[key] = row != table.end() ? json_text(row->second, "augmentNameId") : name;
  }
  std::set<std::string> out;
  for (const auto& [key, name] : by_lower)
    if (!name.empty()) out.insert(name);
  return out;
}

const ojson& row_or_empty(const std::map<std::string, ojson>& index, const std::string& key) {
  static const ojson empty = ojson::object();
  const auto it = index.find(key);
  return it == index.end() ? empty : it->second;
}

ojson member_or_null(const ojson& obj, std::string_view key) {
  const ojson* v = json_member(obj, key);
  return v ? *v : ojson();
}

std::string without_leading_slashes(std::string s) {
  const auto first = s.find_first_not_of('/');
  return first == std::string::npos ? std::string() : s.substr(first);
}

std::string tex_to_png(std::string s) {
  replace_all(s, ".tex", ".png");
  return s;
}

ojson make_record(const std::string& api, const ojson& lcu_id, const ojson& platform_id, const std::string& name_zh,
                  const std::string& name_en, const std::string& desc_zh, const std::string& rarity,
                  const std::string& rarity_zh, bool in_pool, const std::string& icon_small,
                  const std::string& icon_large, const std::string& root_spell) {
  ojson rec = ojson::object();
  rec["apiName"] = api;
  rec["lcuId"] = lcu_id;
  rec["platformId"] = platform_id;
  rec["nameZh"] = name_zh;
  rec["nameEn"] = name_en;
  rec["descZh"] = desc_zh;
  rec["rarity"] = rarity;
  rec["rarityZh"] = rarity_zh;
  rec["inAramPool"] = in_pool;
  rec["aramSpecific"] = api.starts_with("ARAM_");
  rec["iconSmall"] = icon_small;
  rec["iconLarge"] = icon_large;
  rec["rootSpell"] = root_spell;
  return rec;
}

// Pool records first, each group by apiName in code-point order (UTF-8 byte order is the same).
void sort_records(std::vector<ojson>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ojson& a, const ojson& b) {
    const bool pa = a["inAramPool"].get<bool>(), pb = b["inAramPool"].get<bool>();
    if (pa != pb) return pa;
    return a["apiName"].get_ref<const std::string&>() < b["apiName"].get_ref<const std::string&>();
  });
}

struct PoolCounts {
  std::size_t pool = 0, specific = 0;
};
PoolCounts count_pool(const std::vector<ojson>& records) {
  PoolCounts c;
  for (const auto& r : records) {
    if (!r["inAramPool"].get<bool>()) continue;
    ++c.pool;
    if (r["aramSpecific"].get<bool>()) ++c.specific;
  }
  return c;
}

std::vector<std::string> first_sorted(std::vector<std::string> names, std::size_t limit) {
  std::sort(names.begin(), names.end());
  if (names.size() > limit) names.resize(limit);
  return names;
}

constexpr std::size_t MISSING_LIST_LIMIT = 80;

// What a build knows besides its records: where they came from and what is missing.
struct BuildHeader {
  const char* source = "";
  ojson source_urls;
  std::string locale, mode, patch, generated_at;
  ojson all_modes;
  std::size_t missing_zh = 0, missing_desc = 0;
  ojson missing_zh_names = ojson::array(), missing_desc_names = ojson::array();
};

// The database file of both builds: the header, the pool's counts, then the records.
ojson database_document(BuildHeader h, std::vector<ojson> records) {
  const PoolCounts counts = count_pool(records);
  ojson db = ojson::object();
  db["schema"] = SCHEMA;
  db["source"] = h.source;
  db["sourceUrls"] = std::move(h.source_urls);
  db["locale"] = h.locale;
  db["modeName"] = h.mode;
  db["patch"] = h.patch;
  db["generatedAt"] = h.generated_at;
  db["counts"] = ojson{{"definitions", records.size()},
                       {"aramPool", counts.pool},
                       {"aramSpecific", counts.specific},
                       {"shared", counts.pool - counts.specific},
                       {"missingZhName", h.missing_zh},
                       {"missingDesc", h.missing_desc}};
  db["allModes"] = std::move(h.all_modes);
  db["missingZhName"] = std::move(h.missing_zh_names);
  db["missingDesc"] = std::move(h.missing_desc_names);
  db["augments"] = ojson(std::move(records));
  return db;
}

}  // namespace

std::string strip_tags(std::string_view text) {
  if (text.empty()) return {};
  std::string s(text);
  for (const char* br : {"<br>", "<br/>", "<br />"}) replace_all(s, br, "\n");
  replace_all(s, "&nbsp;", " ");
  replace_all(s, "&amp;", "&");
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      const auto close = s.find('>', i + 1);
      if (close != std::string::npos && close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return trim(out);
}

std::string strip_tags_value(const ojson& value) { return strip_tags(json_text_form(value)); }

std::string path_to_api(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void check_json_text(std::string_view text) {
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw DataFileError("文件以字节顺序标记开头，应为无 BOM 的 UTF-8");
  if (!json_depth_within(text)) throw DataFileError("JSON 嵌套过深，按损坏处理");
  if (fast_json::accept(text)) return;
  try {
    (void)fast_json::parse(text);  // for the parser's own description of the fault
  } catch (const nlohmann::json::exception& e) {
    throw DataFileError(e.what());
  }
  throw DataFileError("不是有效的 JSON");
}

std::map<std::string, ojson> collect_augment_data(std::string_view mode_data) {
  check_json_text(mode_data);
  // Objects in the order they start (depth-first, each object before its members); an object is
  // complete only at its end, so the start's number is kept on a stack until then.
  std::vector<std::size_t> open;
  std::size_t started = 0;
  std::vector<std::pair<std::size_t, fast_json>> found;
  const fast_json::parser_callback_t on_event = [&](int, fast_json::parse_event_t event, fast_json& parsed) {
    if (event == fast_json::parse_event_t::object_start) {
      open.push_back(started++);
    } else if (event == fast_json::parse_event_t::object_end) {
      const std::size_t order = open.back();
      open.pop_back();
      const auto type = parsed.find("__type");
      if (type != parsed.end() && type->is_string() && type->get_ref<const std::string&>() == "AugmentData")
        found.emplace_back(order, parsed);
    }
    return true;
  };
  try {
    (void)fast_json::parse(mode_data, on_event);
  } catch (const nlohmann::json::exception& e) {
    throw DataFileError(e.what());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, ojson> out;
  for (auto& [order, object] : found) {
    ojson node = object;
    const std::string id = json_text(node, "AugmentNameId");
    if (id.empty()) continue;
    auto [it, inserted] = out.try_emplace(id, node);
    if (!inserted && node.size() > it->second.size()) it->second = std::move(node);
  }
  return out;
}

std::string string_table_key_form(std::string_view key) {
  // "{0a1b2c3d4e}": a key CommunityDragon could not name, kept as its hash; one spelling for every
  // padding and case of the digits.
  if (key.size() > 2 && key.front() == '{' && key.back() == '}' && key.size() <= 18) {
    const std::string_view digits = key.substr(1, key.size() - 2);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos)
      return fmt::format("{{{:x}}}", std::stoull(std::string(digits), nullptr, 16));
  }
  return to_lower_ascii(key);
}

std::vector<std::string> string_table_keys(std::string_view key) {
  std::vector<std::string> keys{to_lower_ascii(key)};
#ifdef VANTREL_HAVE_XXHASH
  const std::string& lowered = keys.front();
  const std::uint64_t xxh3 = XXH3_64bits(lowered.data(), lowered.size());
  const std::uint64_t xxh64 = XXH64(lowered.data(), lowered.size(), 0);
  for (const int bits : {39, 40})
    for (const std::uint64_t h : {xxh3, xxh64})
      keys.push_back(fmt::format("{{{:x}}}", h & ((std::uint64_t{1} << bits) - 1)));
#endif
  return keys;
}

namespace {
// Streams the string table: only the members of the top-level `entries` object are kept.
class StringTableReader : public nlohmann::json_sax<fast_json> {
 public:
  explicit StringTableReader(std::map<std::string, std::string>& out) : out_(out) {}
  bool saw_entries() const { return saw_entries_; }

  bool null() override { return put(""); }
  bool boolean(bool v) override { return put(v ? "True" : "False"); }
  bool number_integer(number_integer_t v) override { return put(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(std::to_string(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json_text_form(ojson(v))); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return put(""); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (stack_.size() == 1) top_key_ = k;
    else if (stack_.size() == 2) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw DataFileError(e.what());
  }

 private:
  bool in_entries() const { return stack_.size() == 2 && stack_[0] && stack_[1] && top_key_ == "entries"; }
  bool put(std::string value) {
    if (in_entries()) out_[string_table_key_form(key_)] = std::move(value);
    return true;
  }
  bool open(bool is_object) {
    if (in_entries()) put("");  // a nested value where a text belongs: nothing usable
    stack_.push_back(is_object);
    if (in_entries()) saw_entries_ = true;
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::map<std::string, std::string>& out_;
  std::vector<bool> stack_;
  std::string top_key_, key_;
  bool saw_entries_ = false;
};
}  // namespace

std::map<std::string, std::string> read_string_table(std::string_view text) {
  check_json_text(text);
  std::map<std::string, std::string> out;
  StringTableReader reader(out);
  fast_json::sax_parse(text, &reader);
  if (!reader.saw_entries()) throw DataFileError("lol.stringtable.json 没有 entries 对象");
  return out;
}

std::string pool_signature(const ojson& db) {
  std::vector<std::string> lines;
  if (const ojson* list = json_member(db, "augments"); list && list->is_array())
    for (const auto& rec : *list)
      if (is_pool_record(rec))
        lines.push_back(json_text(rec, "apiName") + "|" + json_text(rec, "nameZh") + "|" + json_text(rec, "rarity"));
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return hex_lower(platform::sha1(joined)).substr(0, 16);
}

fs::path write_alias_index(const ojson& db, const fs::path& data_dir) {
  const fs::path path = data_dir / AUGMENT_ALIAS_FILENAME;
  std::string error;
  if (!write_json_file(path, build_alias_index(db), AUGMENT_FILES_INDENT, error))
    throw std::runtime_error("无法写入 " + platform::path_utf8(path) + ": " + error);
  return path;
}

fs::path write_rarity_reference(const ojson& db, const fs::path& data_dir) {
  const fs::path path = data_dir / RARITY_MAP_FILENAME;
  std::string error;
  if (!write_json_file(path, build_rarity_reference(db), AUGMENT_FILES_INDENT, error))
    throw std::runtime_error("无法写入 " + platform::path_utf8(path) + ": " + error);
  return path;
}

std::optional<std::string> pool_shrink_problem(const ojson& fresh, const ojson* local) {
  const std::size_t now = usable_pool_size(fresh);
  if (now == 0) return std::string("新数据库的海克斯池是空的，不替换本地数据库");
  const std::size_t before = local ? usable_pool_size(*local) : 0;
  if (now * 2 < before)
    return fmt::format("新数据库的海克斯池只有 {} 个，不到本地 {} 个的一半，不替换本地数据库", now, before);
  return std::nullopt;
}

std::string rarity_label(std::string_view code) {
  for (const auto& [c, label] : RARITY_ZH)
    if (code == c) return label;
  return {};
}

SourceUrls source_urls(const std::string& base, const std::string& locale) {
  const std::string game_data = base + "/latest/plugins/rcp-be-lol-game-data/global/";
  return SourceUrls{
      game_data + locale + "/v1/augment-lists.json",
      game_data + locale + "/v1/cherry-augments.json",
      game_data + "default/v1/cherry-augments.json",
      base + "/latest/game/maps/modespecificdata/kiwi.bin.json",
      base + "/latest/game/" + locale + "/data/menu/en_us/lol.stringtable.json",
  };
}

AugmentBuilder::AugmentBuilder(MaintenanceContext ctx) : ctx_(std::move(ctx)) {}

fs::path AugmentBuilder::cache_dir(const std::optional<fs::path>& cache) const {
  return cache ? *cache : ctx_.augdata_dir();
}

std::string AugmentBuilder::generated_at() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(ctx_.current_time());
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(t));
}

fs::path AugmentBuilder::download(const std::string& url, const fs::path& dest, bool refresh, int tries,
                                  std::uintmax_t max_bytes) {
  std::error_code ec;
  if (!refresh && fs::is_regular_file(dest, ec) && fs::file_size(dest, ec) > CACHE_REUSE_ABOVE_BYTES && !ec)
    return dest;
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  fs::path part = dest;
  part += ".part";
  // The player's log gets the address once and, when every try failed, one line with the last
  // reason; each try's own failure (in the library's words) goes to the detail log.
  std::string last_reason;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    if (attempt == 1) log_line(fmt::format("    [下载] {}", url));
    // The body is read as if in 256 KiB chunks: after each chunk whose running total falls in the
    // first chunk of a 4 MiB stretch, the line shows the megabytes so far.
    std::uint64_t chunks_done = 0;
    auto show = [this](std::uint64_t total) {
      if (total % PROGRESS_EVERY_BYTES < DOWNLOAD_CHUNK_BYTES)
        ctx_.show_progress(fmt::format("           {:.1f} MB", megabytes(total)));
    };
    net::HttpRequest req;
    req.url = url;
    req.headers = {{"User-Agent", USER_AGENT}};
    req.connect_timeout_ms = DOWNLOAD_TIMEOUT_S * 1000;
    req.idle_timeout_s = DOWNLOAD_TIMEOUT_S;
    req.follow_redirects = true;
    req.output_file = part;
    req.max_body_bytes = max_bytes;
    req.on_body_progress = [&](std::uint64_t received) {
      while ((chunks_done + 1) * DOWNLOAD_CHUNK_BYTES <= received) show(++chunks_done * DOWNLOAD_CHUNK_BYTES);
    };
    const net::HttpResult result = net::perform(req);
    std::string error;
    if (!result.ok() || result.response->status < 200 || result.response->status >= 300) {
      last_reason = net::failure_reason(result);
      error = result.ok() ? last_reason : result.error_text;
    } else {
      const std::uintmax_t bytes = fs::file_size(part, ec);
      if (ec || bytes == 0) {
        // Nothing came: worth another try at once, no pause.
        last_reason = "收到 0 字节";
        log_detail(fmt::format("[下载] 第 {} 次失败: {}: {}", attempt, url, last_reason));
        fs::remove(part, ec);
        continue;
      }
      if (bytes % DOWNLOAD_CHUNK_BYTES != 0) show(bytes);  // the last, shorter chunk
      try {
        check_json_text(read_file_bytes(part, MAX_SOURCE_BYTES));
        fs::rename(part, dest);
        log_line(fmt::format("           完成 {:.2f} MB               ", megabytes(bytes)));
        return dest;
      } catch (const std::exception& e) {
        error = last_reason = e.what();
      }
    }
    log_detail(fmt::format("[下载] 第 {} 次失败: {}: {}", attempt, url, error));
    fs::remove(part, ec);
    ctx_.pause(std::chrono::milliseconds(2000 * attempt));
  }
  throw BuildError("下载失败：" + net::failure_summary(url, last_reason, tries));
}

std::optional<fs::path> AugmentBuilder::download_optional(const std::string& url, const fs::path& dest, bool refresh,
                                                          std::uintmax_t max_bytes) {
  try {
    return download(url, dest, refresh, OPTIONAL_DOWNLOAD_TRIES, max_bytes);
  } catch (const std::exception& e) {
    log_line(fmt::format("    [可选源跳过] {}", e.what()));
    return std::nullopt;
  }
}

std::string AugmentBuilder::fetch_patch(const std::optional<fs::path>& cache) {
  try {
    ojson versions;
    std::error_code ec;
    if (cache && fs::exists(*cache / "versions.json", ec)) {
      versions = read_json_file(*cache / "versions.json", MAX_DATA_FILE_BYTES);
    } else {
      net::HttpRequest req;
      req.url = ctx_.endpoints.ddragon + "/api/versions.json";
      req.headers = {{"User-Agent", USER_AGENT}};
      req.timeout_ms = PATCH_TIMEOUT_MS;
      req.follow_redirects = true;
      const auto result = net::perform(req);
      if (!result.ok() || result.response->status != 200) return "unknown";
      versions = result.response->json().value_or(ojson());
    }
    if (versions.is_array() && !versions.empty() && versions[0].is_string() && !versions[0].get_ref<const std::string&>().empty())
      return versions[0].get<std::string>();
  } catch (const std::exception&) {
  }
  return "unknown";
}

ojson AugmentBuilder::build(const std::string& locale, const std::string& mode, const std::optional<fs::path>& cache,
                            bool refresh) {
  const fs::path dir = cache_dir(cache);
  fs::create_directories(dir);
  const SourceUrls urls = source_urls(ctx_.endpoints.cdragon, locale);

  log_line(">>> [1/5] 拉取官方源文件");
  const fs::path lists_path =
      download(urls.augment_lists, dir / "augment-lists.json", refresh, DOWNLOAD_TRIES, MAX_SMALL_SOURCE_BYTES);
  const fs::path table_path =
      download(urls.augment_table, dir / "cherry-augments.json", refresh, DOWNLOAD_TRIES, MAX_SMALL_SOURCE_BYTES);
  const fs::path mode_path = download(urls.mode_data, dir / "kiwi.bin.json", refresh);
  const fs::path strings_path = download(urls.string_table, dir / "lol.stringtable.json", refresh);
  const auto en_path = download_optional(urls.augment_table_en, dir / "cherry-augments.en_us.json", refresh);

  log_line(fmt::format(">>> [2/5] 读取 LCU 海克斯总表（{}）", locale));
  // The mode data names each augment's numeric id, which joins the tables' rows that carry no
  // augmentNameId. Read here already; its step below only reports it.
  const auto definitions = collect_augment_data(read_file_bytes(mode_path, MAX_SOURCE_BYTES));
  IdNames by_id;
  for (const auto& [api, def] : definitions)
    if (const std::string id = json_text(def, "AugmentPlatformId"); !id.empty()) by_id.emplace(id, api);
  const auto table = index_augment_table(read_source(table_path), "cherry-augments.json", by_id);
  std::map<std::string, ojson> table_en;
  if (en_path) table_en = index_augment_table(read_source(*en_path), "cherry-augments.en_us.json", by_id);
  log_line(fmt::format("    LCU 总表 {} 条，英文名 {} 条", table.size(), table_en.size()));

  log_line(fmt::format(">>> [3/5] 取模式池 modeName={}", mode));
  const auto pools = read_pools(read_source(lists_path));
  std::vector<std::string> wanted = split_modes(mode), missing, available;
  for (const auto& [name, apis] : pools) available.push_back(name);
  for (const auto& m : wanted)
    if (!pools.contains(m)) missing.push_back(m);
  if (!missing.empty())
    throw BuildError(fmt::format("❌ 模式池里没有 {}，可选: {}", bracket_list(missing), bracket_list(available)));
  std::set<std::string> pool;
  for (const auto& m : wanted)
    for (const auto& api : pools.at(m)) pool.insert(api);
  std::vector<std::string> mode_counts;
  for (const auto& [name, apis] : pools) mode_counts.push_back(fmt::format("{}({})", name, apis.size()));
  log_line(fmt::format("    {} → 并集 {} 个；全部模式: {}", mode, pool.size(), fmt::join(mode_counts, ", ")));

  log_line(">>> [4/5] 解析 kiwi.bin.json 与字符串表");
  const auto strings = read_string_table(read_file_bytes(strings_path, MAX_SOURCE_BYTES));
  log_line(fmt::format("    AugmentData {} 个，字符串表 {} 条", definitions.size(), strings.size()));

  log_line(">>> [5/5] 组装数据库");
  std::vector<std::string> candidates(pool.begin(), pool.end());
  for (const auto& [id, def] : definitions) candidates.push_back(id);
  for (const auto& [key, row] : table)
    if (!key.empty()) candidates.push_back(key);
  const auto string_of = [&](const ojson& def, std::string_view member) -> std::string {
    const std::string key = json_text(def, member);
    if (key.empty()) return {};
    for (const auto& form : string_table_keys(key))
      if (const auto it = strings.find(form); it != strings.end()) return strip_tags(it->second);
    return std::string();
  };

  std::vector<ojson> records;
  std::vector<std::string> missing_zh, missing_desc;
  for (const auto& api : canonical_names(candidates, table)) {
    const std::string key = lower(api);
    const ojson& row = row_or_empty(table, key);
    const ojson& row_en = row_or_empty(table_en, key);
    const ojson* def = nullptr;
    if (auto it = definitions.find(api); it != definitions.end()) def = &it->second;
    else if (auto it2 = definitions.find(key); it2 != definitions.end()) def = &it2->second;
    static const ojson no_def = ojson::object();
    const ojson& d = def ? *def : no_def;

    std::string name_zh = strip_tags_value(member_or_null(row, "nameTRA"));
    if (name_zh.empty()) name_zh = string_of(d, "NameTra");
    const std::string desc_zh = string_of(d, "DescriptionTra");
    const std::string rarity = json_text(row, "rarity");
    std::string rarity_zh = rarity_label(rarity);
    if (rarity_zh.empty()) {
      const ojson* num = json_member(d, "rarity");
      if (num && num->is_number_integer()) {
        const auto n = num->get<std::int64_t>();
        if (n >= 0 && n < static_cast<std::int64_t>(std::size(NUM_RARITY_ZH))) rarity_zh = NUM_RARITY_ZH[n];
      }
    }
    records.push_back(make_record(api, member_or_null(row, "id"), member_or_null(d, "AugmentPlatformId"), name_zh,
                                  strip_tags_value(member_or_null(row_en, "nameTRA")), desc_zh, rarity, rarity_zh,
                                  pool.count(api) != 0, without_leading_slashes(json_text(row, "augmentSmallIconPath")),
                                  tex_to_png(json_text(d, "AugmentLargeIconPath")), json_text(d, "RootSpell")));
    if (name_zh.empty()) missing_zh.push_back(api);
    if (desc_zh.empty()) missing_desc.push_back(api);
  }
  sort_records(records);

  BuildHeader header;
  header.source = FULL_BUILD_SOURCE;
  header.source_urls = ojson{{"augmentLists", urls.augment_lists},
                             {"cherryAugments", urls.augment_table},
                             {"kiwiBin", urls.mode_data},
                             {"stringtable", urls.string_table}};
  header.locale = locale;
  header.mode = mode;
  header.patch = fetch_patch(dir);
  header.generated_at = generated_at();
  header.all_modes = all_modes(pools);
  header.missing_zh = missing_zh.size();
  header.missing_desc = missing_desc.size();
  header.missing_zh_names = first_sorted(missing_zh, MISSING_LIST_LIMIT);
  header.missing_desc_names = first_sorted(missing_desc, MISSING_LIST_LIMIT);
  return database_document(std::move(header), std::move(records));
}

ojson AugmentBuilder::build_minimal(const std::optional<fs::path>& cache, const std::string& locale,
                                    const std::string& mode, const std::optional<fs::path>& preserve_path) {
  const fs::path dir = cache_dir(cache);
  fs::create_directories(dir);
  const SourceUrls urls = source_urls(ctx_.endpoints.cdragon, locale);
  // Fetched afresh every time: the point of the check is to see the current files.
  const fs::path lists_path =
      download(urls.augment_lists, dir / "augment-lists.json", true, DOWNLOAD_TRIES, MAX_SMALL_SOURCE_BYTES);
  const fs::path table_path =
      download(urls.augment_table, dir / "cherry-augments.json", true, DOWNLOAD_TRIES, MAX_SMALL_SOURCE_BYTES);
  const auto en_path = download_optional(urls.augment_table_en, dir / "cherry-augments.en_us.json", true);

  std::map<std::string, ojson> previous;
  std::error_code ec;
  if (preserve_path && fs::exists(*preserve_path, ec)) {
    try {
      const ojson old = read_json_file(*preserve_path, MAX_DATA_FILE_BYTES);
      if (const ojson* list = json_member(old, "augments"); list && list->is_array())
        for (const auto& rec : *list)
          if (rec.is_object()) previous[json_text(rec, "apiName")] = rec;
    } catch (const std::exception& e) {
      log_line(fmt::format("⚠ 旧数据库无法读取，不沿用其描述: {}", e.what()));
      previous.clear();
    }
  }
  // Without the mode data, the previous database's ids join the rows that carry no augmentNameId.
  IdNames by_id;
  for (const auto& [api, rec] : previous)
    if (const std::string id = json_text(rec, "lcuId"); !id.empty() && !api.empty()) by_id.emplace(id, api);

  const auto table = index_augment_table(read_source(table_path), "cherry-augments.json", by_id);
  std::map<std::string, ojson> table_en;
  if (en_path) table_en = index_augment_table(read_source(*en_path), "cherry-augments.en_us.json", by_id);
  const auto pools = read_pools(read_source(lists_path));
  std::set<std::string> pool;
  for (const auto& m : split_modes(mode))
    if (const auto* apis = pools.find(m))
      for (const auto& api : *apis) pool.insert(api);

  std::vector<std::string> candidates(pool.begin(), pool.end());
  for (const auto& [key, row] : table)
    if (!key.empty()) candidates.push_back(key);
  for (const auto& [api, rec] : previous) candidates.push_back(api);

  static const ojson none = ojson::object();
  std::vector<ojson> records;
  std::size_t pool_without_desc = 0;
  for (const auto& api : canonical_names(candidates, table)) {
    const std::string key = lower(api);
    const ojson& row = row_or_empty(table, key);
    const ojson& row_en = row_or_empty(table_en, key);
    const auto prev_it = previous.find(api);
    const ojson& prev = prev_it == previous.end() ? none : prev_it->second;

    std::string name_zh = strip_tags_value(member_or_null(row, "nameTRA"));
    if (name_zh.empty()) name_zh = json_text(prev, "nameZh");
    if (name_zh.empty()) continue;  // recognition cannot use a record without a Chinese name
    std::string name_en = strip_tags_value(member_or_null(row_en, "nameTRA"));
    if (name_en.empty()) name_en = json_text(prev, "nameEn");
    std::string rarity = json_text(row, "rarity");
    if (rarity.empty()) rarity = json_text(prev, "rarity");
    std::string rarity_zh = rarity_label(rarity);
    if (rarity_zh.empty()) rarity_zh = json_text(prev, "rarityZh");
    const std::string desc_zh = json_text(prev, "descZh");
    const bool in_pool = pool.count(api) != 0;
    if (in_pool && desc_zh.empty()) ++pool_without_desc;
    records.push_back(make_record(api, member_or_null(row, "id"), member_or_null(prev, "platformId"), name_zh, name_en,
                                  desc_zh, rarity, rarity_zh, in_pool,
                                  without_leading_slashes(json_text(row, "augmentSmallIconPath")),
                                  json_text(prev, "iconLarge"), json_text(prev, "rootSpell")));
  }
  sort_records(records);

  BuildHeader header;
  header.source = LIGHT_BUILD_SOURCE;
  header.source_urls = ojson{{"augmentLists", urls.augment_lists}, {"cherryAugments", urls.augment_table}};
  header.locale = locale;
  header.mode = mode;
  header.patch = fetch_patch(dir);
  header.generated_at = generated_at();
  header.all_modes = all_modes(pools);
  header.missing_desc = pool_without_desc;
  return database_document(std::move(header), std::move(records));
}

}  // namespace vantrel::maintenance
