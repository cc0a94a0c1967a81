#include "recognition/combo_recipes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/json_fields.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace {

constexpr const char* DEFAULT_GAMBLE_HINT = "🎲 赌狗玩法：「{names}」开出来是随机的！";

// At most MAX_HINT_CHARS code points; a longer text keeps the first ones and ends in "…".
std::string bounded_hint(const std::string& text) {
  const std::u32string cps = utf8_to_u32(text);
  if (cps.size() <= MAX_HINT_CHARS) return text;
  return u32_to_utf8(std::u32string_view(cps).substr(0, MAX_HINT_CHARS - 1)) + "…";
}

using Placeholders = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Fills the placeholders in one pass over the template: substituted text is never scanned again,
// so a name that itself holds "{names}" stays as written, and the work stops once the hint is
// long enough to be cut.
std::string fill_template(std::string_view templ, Placeholders values) {
  constexpr std::size_t ENOUGH_BYTES = MAX_HINT_CHARS * 4 + 8;  // more than MAX_HINT_CHARS code points
  std::string out;
  std::size_t i = 0;
  while (i < templ.size() && out.size() <= ENOUGH_BYTES) {
    bool substituted = false;
    if (templ[i] == '{') {
      for (const auto& [placeholder, value] : values) {
        if (templ.substr(i, placeholder.size()) != placeholder) continue;
        out.append(value.substr(0, ENOUGH_BYTES + 1 - out.size()));
        i += placeholder.size();
        substituted = true;
        break;
      }
    }
    if (!substituted) out.push_back(templ[i++]);
  }
  return bounded_hint(out);
}

// A list member that must be a list when present.
const ojson& list_member(const ojson& obj, const char* key) {
  static const ojson empty = ojson::array();
  const ojson* member = json_member(obj, key);
  if (!member || member->is_null()) return empty;
  if (!member->is_array()) throw std::runtime_error(std::string(key) + " 不是列表");
  return *member;
}

// API names of an item list, and the display name of each object item.
struct Items {
  std::vector<std::string> apis;
  std::map<std::string, std::string> display;
};

Items items_of(const ojson& list) {
  Items out;
  for (const auto& item : list) {
    if (item.is_string()) {
      out.apis.push_back(item.get<std::string>());
    } else if (item.is_object()) {
      const std::string api = json_text(item, "apiName");
      if (api.empty()) continue;
      const std::string zh = json_text(item, "nameZh");
      out.apis.push_back(api);
      out.display[api] = zh.empty() ? api : zh;
    }
  }
  return out;
}

std::string joined_names(const std::vector<std::string>& hits, const Items& items) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto it = items.display.find(hits[i]);
    out += (i ? "、" : "") + (it == items.display.end() ? hits[i] : it->second);
  }
  return out;
}

std::vector<std::string> hits_of(const std::set<std::string>& offered, const std::vector<std::string>& apis) {
  std::set<std::string> hits;
  for (const auto& a : apis)
    if (offered.count(a)) hits.insert(a);
  return {hits.begin(), hits.end()};  // ascending
}

std::set<std::string> non_empty(const std::set<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names)
    if (!n.empty()) out.insert(n);
  return out;
}

RouteRandom& process_random() {
  static RouteRandom random;
  return random;
}

}  // namespace

RouteRandom::RouteRandom(std::mt19937* source) : source_(source) {
  if (!source_) {
    own_.seed(std::random_device{}());
    source_ = &own_;
  }
}

std::size_t RouteRandom::below(std::size_t n) {
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  std::lock_guard lock(mutex_);
  return pick(*source_);
}

ComboRecipes& ComboRecipes::for_file(const std::filesystem::path& file) {
  static std::mutex m;
  static std::map<std::filesystem::path, std::unique_ptr<ComboRecipes>> instances;
  std::lock_guard lock(m);
  auto& slot = instances[file];
  if (!slot) slot = std::make_unique<ComboRecipes>(file);
  return *slot;
}

ojson ComboRecipes::load() {
  std::error_code ec;
  // Time and size together: where file times are coarse, an edit within the same tick still shows.
  const auto mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) return ojson::object();
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return ojson::object();
  std::lock_guard lock(mutex_);
  if (mtime == cached_time_ && size == cached_size_ && !cached_.empty()) return cached_;
  try {
    ojson content = read_json_file(file_, MAX_RECIPES_BYTES);
    cached_time_ = mtime;
    cached_size_ = size;
    cached_ = content;
    return content;
  } catch (const std::exception&) {
    return ojson::object();
  }
}

std::vector<RouteMatch> ComboRecipes::match_routes(const std::set<std::string>& api_names) {
  const auto offered = non_empty(api_names);
  if (offered.empty()) return {};
  const ojson data = load();
  if (!data.is_object()) throw std::runtime_error("配方文件顶层不是对象");
  std::vector<RouteMatch> matches;
  for (const auto& route : list_member(data, "routes")) {
    if (!route.is_object()) continue;
    const auto core = hits_of(offered, items_of(list_member(route, "core")).apis);
    const auto linked = hits_of(offered, items_of(list_member(route, "linked")).apis);
    if (!core.empty()) matches.push_back({route, "core", core});
    else if (linked.size() >= 2) matches.push_back({route, "linked", linked});
  }
  std::stable_sort(matches.begin(), matches.end(), [](const RouteMatch& a, const RouteMatch& b) {
    const int la = a.level == "core" ? 0 : 1, lb = b.level == "core" ? 0 : 1;
    if (la != lb) return la < lb;
    if (a.hits.size() != b.hits.size()) return a.hits.size() > b.hits.size();
    return json_text(a.route, "title") < json_text(b.route, "title");
  });
  return matches;
}

std::string ComboRecipes::format_route_hint(const RouteMatch& match) const {
  const bool core = match.level == "core";
  const Items items = items_of(list_member(match.route, core ? "core" : "linked"));
  const std::string names = joined_names(match.hits, items);
  const std::string templ = json_text(match.route, core ? "hintCore" : "hintLinked");
  const std::string title = json_text(match.route, "title");
  if (templ.empty()) {
    const std::string shown = title.empty() ? std::string("热门玩法") : title;
    return fill_template("⚔ {title}：{names}", {{"{title}", shown}, {"{names}", names}});
  }
  return fill_template(templ, {{"{hit}", names}, {"{names}", names}, {"{title}", title}});
}

std::optional<ojson> ComboRecipes::pick_route_hint(const std::set<std::string>& api_names, std::mt19937* rng) {
  if (!rng) return pick_route_hint(api_names, process_random());
  return pick_with(api_names, [rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(*rng); });
}

std::optional<ojson> ComboRecipes::pick_route_hint(const std::set<std::string>& api_names, RouteRandom& random) {
  return pick_with(api_names, [&random](std::size_t n) { return random.below(n); });
}

std::optional<ojson> ComboRecipes::pick_with(const std::set<std::string>& api_names,
                                             const std::function<std::size_t(std::size_t)>& below) {
  const auto matches = match_routes(api_names);
  if (matches.empty()) return std::nullopt;
  std::vector<const RouteMatch*> pool;
  for (const auto& m : matches)
    if (m.level == "core") pool.push_back(&m);
  if (pool.empty())
    for (const auto& m : matches) pool.push_back(&m);
  const RouteMatch* chosen = pool.front();
  if (pool.size() > 1) chosen = pool[below(pool.size())];
  const auto& r = chosen->route;
  ojson hint = ojson::object();
  hint["id"] = json_text(r, "id");
  hint["title"] = json_text(r, "title");
  hint["tagline"] = json_text(r, "tagline");
  hint["level"] = chosen->level;
  hint["hits"] = chosen->hits;
  hint["text"] = format_route_hint(*chosen);
  const ojson* tips = json_member(r, "tips");
  hint["tips"] = tips ? *tips : ojson("");
  return hint;
}

std::optional<ojson> ComboRecipes::detect_gamble(const std::set<std::string>& api_names) {
  const auto offered = non_empty(api_names);
  if (offered.empty()) return std::nullopt;
  const ojson data = load();
  if (!data.is_object()) throw std::runtime_error("配方文件顶层不是对象");
  const Items items = items_of(list_member(data, "gambleAugments"));
  const auto hits = hits_of(offered, items.apis);
  if (hits.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& h : hits) {
    auto it = items.display.find(h);
    names.push_back(it == items.display.end() ? h : it->second);
  }
  std::string templ = json_text(data, "gambleHint");
  if (templ.empty()) templ = DEFAULT_GAMBLE_HINT;
  ojson hint = ojson::object();
  hint["names"] = names;
  hint["apis"] = hits;
  hint["text"] = fill_template(templ, {{"{names}", joined_names(hits, items)}});
  return hint;
}

OfferHints ComboRecipes::analyze_offers(const std::set<std::string>& api_names, std::mt19937* rng) {
  return {detect_gamble(api_names), pick_route_hint(api_names, rng)};
}

OfferHints ComboRecipes::analyze_offers(const std::set<std::string>& api_names, RouteRandom& random) {
  return {detect_gamble(api_names), pick_route_hint(api_names, random)};
}

}  // namespace vantrel
