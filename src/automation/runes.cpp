/*
 * Picks a rune page for a hero from JSON loaded at construction, turns it into display text and
 * writes it into the client through the connector. reload reads both files before swapping them in
 * under mutex_, and recommend and guess_role read them under that same lock. recommend hands out a
 * copy, so the page can later go to the static formatters or to apply without any lock on the
 * loaded data. apply checks the page, then finds a target, writes it, makes it current and reads
 * it back, with apply_mutex_ held across all of its client requests.
 */
#include "automation/runes.hpp"

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

// Built once, on the first call, and handed out by reference afterwards; C++ makes the
// initialisation of a local static thread-safe. The page has to pass apply by itself: it has both
// style ids and exactly PERK_ID_COUNT perk ids, and its name already starts with the own prefix,
// so page_name leaves it as it is.
const RunePage& builtin_rune_page() {
  static const RunePage page = [] {
    RunePage p = ojson::object();
    p["name"] = std::string(PAGE_PREFIX) + "-通用";
    p["primaryStyleId"] = 8200;
    p["subStyleId"] = 8100;
    // Shards as the shipped rune file uses them since the 2024 shard rework (5002 is gone).
    p["selectedPerkIds"] = {8229, 8226, 8210, 8237, 8139, 8135, 5008, 5008, 5011};
    p["primary_cn"] = "巫术 · 奥术彗星";
    p["secondary_cn"] = "主宰";
    p["note"] = "内置硬编码兜底";
    return p;
  }();
  return page;
}

std::string own_page_prefix() { return std::string(PAGE_PREFIX) + "-"; }

// rfind with start position 0 can only match at the very beginning, so this is a prefix test. The
// dash is part of the prefix: "Vantrel-通用" is an own page, a page called just "Vantrel" is not.
bool is_own_page_name(std::string_view name) { return name.rfind(own_page_prefix(), 0) == 0; }

namespace {

// 8u << 20 is 8,388,608 bytes, or 8 MiB.
constexpr std::uintmax_t MAX_RUNE_FILE_BYTES = 8u << 20;

// Works on code points rather than bytes, so no part of a multi-byte Chinese character is tested
// as a space by itself.
std::string without_spaces(std::string_view text) {
  std::string out;
  for (char32_t cp : utf8_to_u32(text))
    if (!is_unicode_space(cp)) append_utf8(out, cp);
  return out;
}

// A perk or style id as the client takes it: a JSON integer, a float without fraction, or a string
// of digits, within int range. 8229.5, "abc", true or null are not ids.
std::optional<int> whole_id(const ojson& v) {
  if (v.is_boolean()) return std::nullopt;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The cast drops the fraction: 8229.5 becomes 8229 and no longer equals d, while 8229.0
    // survives the round trip.
    if (d != static_cast<double>(static_cast<long long>(d))) return std::nullopt;
  }
  if (v.is_string()) {
    const std::string s = trim(v.get_ref<const std::string&>());
    // Spaces around the digits do not fail this check, but a sign does: "-1" contains a character
    // outside 0-9.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  }
  return json_int<int>(v);
}

// False for a missing key, null, "", [] and {}. A 0 or a false counts as present here; whether it
// is a usable id is left to whole_id.
bool has_nonempty(const ojson& page, const char* key) {
  const ojson* v = json_member(page, key);
  return v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty()) &&
         !((v->is_array() || v->is_object()) && v->empty());
}

// The name written into the client always carries the prefix: it is how later applies find the
// pages this program wrote, and the only pages it will ever write over without asking.
std::string page_name(const RunePage& page) {
  // A blank name becomes "Vantrel-推荐", "Poke" becomes "Vantrel-Poke", and "Vantrel-通用" stays
  // unchanged instead of getting the prefix twice.
  const std::string name = trim(json_text(page, "name"));
  if (name.empty()) return own_page_prefix() + "推荐";
  return is_own_page_name(name) ? name : own_page_prefix() + name;
}

// A missing or non-boolean flag matches neither true nor false. Callers rely on this: !flag_is(p,
// "isEditable", false) accepts a page that lacks the flag, while flag_is(p, "isEditable", true)
// demands it.
bool flag_is(const ojson& record, const char* key, bool value) {
  const ojson* v = json_member(record, key);
  return v && v->is_boolean() && v->get<bool>() == value;
}

std::optional<std::int64_t> page_id(const ojson& record) {
  const ojson* v = json_member(record, "id");
  if (!v || !v->is_number_integer()) return std::nullopt;
  return json_int<std::int64_t>(*v);
}

}  // namespace

RuneService::RuneService(std::shared_ptr<LCUConnector> lcu, std::optional<fs::path> rune_file,
                         std::optional<fs::path> champions_file)
    : lcu_(std::move(lcu)), rune_file_(rune_file ? *rune_file : ARAM_RUNES_FILE) {
  // The default depends on rune_file_, so that has to be set first, and both paths have to be
  // final before reload reads them. No later method changes them, which is why reload uses them
  // without the lock.
  champions_file_ = champions_file ? *champions_file : rune_file_.parent_path() / CHAMPION_ID_FILENAME;
  reload();
}

void RuneService::set_lcu(std::shared_ptr<LCUConnector> lcu) {
  std::lock_guard lock(mutex_);
  lcu_ = std::move(lcu);
}

// Parsing happens on local values and only the final moves take mutex_, so readers see either the
// old data or the new and are not held up by file access. A missing or broken rune file leaves an
// empty object, replacing what was loaded before, and recommend then ends at the built-in page.
void RuneService::reload() {
  ojson data = ojson::object();
  std::error_code ec;
  if (fs::exists(rune_file_, ec)) {
    try {
      data = read_json_file(rune_file_, MAX_RUNE_FILE_BYTES);
      if (!data.is_object()) {
        log_line("[runes] 加载失败: 顶层不是 JSON 对象");
        data = ojson::object();
      }
    } catch (const std::exception& e) {
      log_line(fmt::format("[runes] 加载失败: {}", e.what()));
      data = ojson::object();
    }
  } else {
    log_line(fmt::format("[runes] 未找到 {}，将仅使用 default", platform::path_utf8(rune_file_)));
  }
  NameMap champions;
  if (fs::exists(champions_file_, ec)) read_name_map_keeping_partial(champions_file_, champions);  // silently
  std::lock_guard lock(mutex_);
  data_ = std::move(data);
  champions_ = std::move(champions);
}

std::optional<std::string> RuneService::guess_role(const std::string& hero) const {
  std::lock_guard lock(mutex_);
  const ojson* hints = json_member(data_, "role_hints");
  if (!hints || !hints->is_object()) return std::nullopt;
  std::string en;
  // Stays empty when the champion map does not know the hero; the comparison below then skips it.
  if (const std::string* id = champions_.find(hero)) en = to_lower_ascii(without_spaces(*id));
  const std::string hero_lower = to_lower_ascii(hero);
  for (const auto& [role, names] : hints->items()) {
    if (!names.is_array()) continue;
    for (const auto& n : names) {
      if (!n.is_string()) continue;
      const std::string name = to_lower_ascii(without_spaces(n.get_ref<const std::string&>()));
      // A hint matches if it equals the hero's mapped id, equals the lower-cased hero, or occurs
      // inside the hero text. For example, the hint "Miss Fortune" is reduced to "missfortune" and
      // so equals a mapped id "MissFortune". The first match ends the search, so the order of the
      // roles decides when several would fit.
      if ((!en.empty() && name == en) || name == hero_lower || hero.find(name) != std::string::npos) return role;
    }
  }
  return std::nullopt;
}

std::pair<RunePage, std::string> RuneService::recommend(const std::string& hero) const {
  // Has to run before the lock below: guess_role takes mutex_ itself, and a std::mutex must not be
  // locked twice by one thread. If a reload slips in between, the role may be absent from the new
  // data, and the lookup falls through to the default.
  const auto role = guess_role(hero);
  std::lock_guard lock(mutex_);
  if (const ojson* champs = json_member(data_, "champions"); champs && champs->is_object()) {
    if (auto it = champs->find(hero); it != champs->end() && it->is_object())
      return {*it, fmt::format("英雄专属 ({})", hero)};
  }
  if (role) {
    if (const ojson* roles = json_member(data_, "roles"); roles && roles->is_object()) {
      if (auto it = roles->find(*role); it != roles->end() && it->is_object())
        return {*it, fmt::format("角色兜底 ({})", *role)};
    }
  }
  const ojson* def = json_member(data_, "default");
  // An empty default object counts as no default, so the built-in page is used under the same
  // source text.
  if (def && def->is_object() && !def->empty()) return {*def, "通用默认"};
  return {builtin_rune_page(), "通用默认"};
}

// Gives one compact line, or an empty string when there is nothing to show. The built-in page
// becomes "符文: 巫术·奥术彗星 / 主宰", since spaces inside each part are removed. The page name is only
// used when both parts are missing.
std::string RuneService::format_strip_line(const RunePage& page) {
  if (!page.is_object() || page.empty()) return {};
  const std::string primary = without_spaces(json_text(page, "primary_cn"));
  const std::string secondary = without_spaces(json_text(page, "secondary_cn"));
  if (primary.empty() && secondary.empty()) {
    const std::string name = json_text(page, "name");
    return name.empty() ? std::string() : "符文: " + name;
  }
  if (!primary.empty() && !secondary.empty()) return fmt::format("符文: {} / {}", primary, secondary);
  return "符文: " + (primary.empty() ? secondary : primary);
}

std::string RuneService::format_summary(const RunePage& page, const std::string& source) {
  // The reference binds either to the caller's page or to the static built-in one, so nothing is
  // copied. A page that is not an object is shown as the built-in page.
  const RunePage& p = page.is_object() ? page : builtin_rune_page();
  std::vector<std::string> lines;
  const std::string name = json_text(p, "name");
  lines.push_back("📜 " + (name.empty() ? std::string("推荐符文") : name));
  const std::string primary = json_text(p, "primary_cn");
  lines.push_back("   主系: " + (primary.empty() ? "主系 " + json_text(p, "primaryStyleId") : primary));
  const std::string secondary = json_text(p, "secondary_cn");
  lines.push_back("   副系: " + (secondary.empty() ? "副系 " + json_text(p, "subStyleId") : secondary));
  const ojson* ids = json_member(p, "selectedPerkIds");
  std::vector<int> values;
  // The ids are listed all or not at all: one invalid entry switches the line to the "missing"
  // text, so no partial list is shown. The count is not checked here; only apply insists on nine.
  bool all_ids = ids && ids->is_array() && !ids->empty();
  if (all_ids)
    for (const auto& v : *ids) {
      const auto id = whole_id(v);
      if (!id) {
        all_ids = false;
        break;
      }
      values.push_back(*id);
    }
  lines.push_back(all_ids ? fmt::format("   Perk IDs: [{}]", fmt::join(values, ", ")) : "   Perk IDs: （缺失，仅展示）");
  if (!source.empty()) lines.push_back("   来源: " + source);
  const std::string note = json_text(p, "note");
  if (!note.empty()) lines.push_back("   备注: " + note);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::pair<bool, std::string> RuneService::apply(const RunePage& page) {
  std::shared_ptr<LCUConnector> lcu;  // held until the apply ends, whatever set_lcu does meanwhile
  {
    // The lock covers just the pointer copy. Holding it during the client requests would block
    // recommend, reload and set_lcu for as long as the client takes to answer.
    std::lock_guard lock(mutex_);
    lcu = lcu_;
  }
  if (!lcu) return {false, "LCU 未初始化"};

  // The page is checked whole before anything is asked of the client.
  if (!page.is_object() || !has_nonempty(page, "selectedPerkIds") || !has_nonempty(page, "primaryStyleId") ||
      !has_nonempty(page, "subStyleId"))
    return {false, "符文页缺少 ID，无法套用（请完善 data/aram_runes.json）"};
  auto bad_id = [](const ojson& v) { return fmt::format("符文页 ID 无效（{} 不是整数），无法套用（请检查 data/aram_runes.json）", json_text_form(v)); };
  // Indexing a const JSON object with an absent key is not allowed in nlohmann::json; the
  // has_nonempty checks above guarantee that all three keys exist.
  const auto primary = whole_id(page["primaryStyleId"]);
  if (!primary) return {false, bad_id(page["primaryStyleId"])};
  const auto sub = whole_id(page["subStyleId"]);
  if (!sub) return {false, bad_id(page["subStyleId"])};
  const ojson& ids = page["selectedPerkIds"];
  if (!ids.is_array()) return {false, bad_id(ids)};
  // Collects the converted integers, so an id given as "8229" or 8229.0 is sent to the client as
  // the number 8229.
  ojson perk_ids = ojson::array();
  for (const auto& v : ids) {
    const auto id = whole_id(v);
    if (!id) return {false, bad_id(v)};
    perk_ids.push_back(*id);
  }
  if (perk_ids.size() != PERK_ID_COUNT)
    return {false, fmt::format("符文页应有 {} 个符文 ID（6 个符文 + 3 个属性碎片），这里有 {} 个，无法套用（请检查 data/aram_runes.json）",
                               PERK_ID_COUNT, perk_ids.size())};

  // One apply at a time: two at once could each find room and create a page.
  std::lock_guard apply_lock(apply_mutex_);
  if (!lcu->is_connected() && !lcu->connect()) return {false, "LCU 未连接，请先启动客户端"};

  const std::string name = page_name(page);
  ojson body = ojson::object();
  body["name"] = name;
  body["primaryStyleId"] = *primary;
  body["subStyleId"] = *sub;
  body["selectedPerkIds"] = std::move(perk_ids);
  body["current"] = true;

  // Without the list an own page from an earlier apply could not be recognised, and a second one
  // would be created beside it, so a failed read ends here before any write.
  const auto pages = lcu->get_json("/lol-perks/v1/pages");
  if (!pages || !pages->is_array()) return {false, "读取符文页列表失败，未做任何改动，请稍后重试"};

  // Written over, in this order: a page this program wrote before; else a new page when there is
  // room; else the player's current page, when the client lets it be edited and it is no
  // temporary page. Nothing is ever deleted.
  std::optional<std::int64_t> target;
  // Set by whichever write succeeds, but returned only after the checks at the end, because a
  // written page can still be invalid or not current.
  std::string done;
  auto put_page = [&](std::int64_t id) {
    // The id goes into a copy, so body stays the id-less form that the POST for a new page sends.
    ojson with_id = body;
    with_id["id"] = id;
    return lcu->put_ok("/lol-perks/v1/pages/" + std::to_string(id), with_id);
  };
  // Points into pages, which lives until apply returns. The first suitable page in the list is
  // taken; one without an id is passed over, since a PUT needs the id in its path.
  const ojson* own = nullptr;
  for (const auto& p : *pages)
    if (p.is_object() && page_id(p) && is_own_page_name(json_text(p, "name")) && !flag_is(p, "isEditable", false) &&
        !flag_is(p, "isTemporary", true)) {
      own = &p;
      break;
    }
  if (own) {
    const auto id = *page_id(*own);
    if (!put_page(id))
      return {false, fmt::format("客户端拒绝写入符文页「{}」，原页未改动（请检查 data/aram_runes.json 中的符文 ID 是否仍有效）",
                                 json_text(*own, "name"))};
    target = id;
    done = "已更新并套用符文页: " + name;
  } else {
    // A failed inventory read is treated like having no room: nothing is created, and the current
    // page is tried instead.
    const auto inventory = lcu->get_json("/lol-perks/v1/inventory");
    if (inventory && inventory->is_object() && flag_is(*inventory, "canAddCustomPage", true)) {
      const auto created = lcu->post_json("/lol-perks/v1/pages", body);
      if (!created || !created->is_object() || !page_id(*created))
        return {false, "客户端拒绝创建符文页，未做其他改动（请检查 data/aram_runes.json 中的符文 ID 是否仍有效）"};
      target = page_id(*created);
      done = "已创建并套用符文页: " + name;
    } else {
      const auto current = lcu->get_json("/lol-perks/v1/currentpage");
      // Stricter than the test for own pages: this may be a page the player made, so isEditable
      // must be present and true.
      const bool editable = current && current->is_object() && page_id(*current) &&
                            flag_is(*current, "isEditable", true) && !flag_is(*current, "isTemporary", true);
      if (!editable) {
        std::string limit = "符文页已满";
        if (inventory && inventory->is_object()) {
          auto count = [&](const char* key) -> std::optional<int> {
            const ojson* v = json_member(*inventory, key);
            return v ? json_int<int>(*v) : std::nullopt;
          };
          const auto used = count("customPageCount");
          const auto owned = count("ownedPageCount");
          // With 2 pages used out of 2 owned this reads "符文页已满（2/2）"; if either number is
          // unavailable, the text stays without counts.
          if (used && owned) limit = fmt::format("符文页已满（{}/{}）", *used, *owned);
        }
        return {false, limit + "，且当前页不能改写。请在客户端删除一页，或选中一页自己的符文页后重试"};
      }
      const std::string old_name = json_text(*current, "name");
      if (!put_page(*page_id(*current)))
        return {false, fmt::format("客户端拒绝写入当前符文页「{}」，原页未改动（请检查 data/aram_runes.json 中的符文 ID 是否仍有效）",
                                   old_name)};
      target = page_id(*current);
      done = fmt::format("已覆盖当前符文页「{}」: {}", old_name, name);
    }
  }

  // The client answers the page id with 204; anything else leaves another page current.
  const bool made_current = lcu->put_ok("/lol-perks/v1/currentpage", ojson(*target));
  // The client keeps a page whose runes it no longer offers, marked invalid: say so (it is also
  // the likely reason it would not make the page current).
  const auto written = lcu->get_json("/lol-perks/v1/pages/" + std::to_string(*target));
  // Tested before made_current so that the more specific cause is reported when both apply. If the
  // read-back fails, this check is skipped and the result depends on made_current alone.
  if (written && written->is_object() && flag_is(*written, "isValid", false))
    return {false, fmt::format("符文页「{}」已写入，但客户端判定其无效（isValid: false），请检查 data/aram_runes.json 中的符文 ID", name)};
  if (!made_current) return {false, fmt::format("符文页「{}」已写入，但未能设为当前页，请在客户端选中它", name)};
  return {true, done};
}

}  // namespace vantrel
