#include "recognition/combo_recipes.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "core/text.hpp"

namespace vantrel {

namespace {

constexpr const char* DEFAULT_GAMBLE_HINT = "🎲 赌狗玩法：「{names}」开出来是随机的！";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string text_of(const ojson& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? std::string() : json_text_form(*it);
}

// A list member that must be a list when present.
const ojson& list_member(const ojson& obj, const char* key) {
  static const ojson empty = ojson::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return empty;
  if (!it->is_array()) throw std::runtime_error(std::string(key) + " 不是列表");
  return *it;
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
      const std::string api = text_of(item, "apiName");
      if (api.empty()) continue;
      const std::string zh = text_of(item, "nameZh");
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

std::mt19937& process_rng() {
  static std::mt19937 rng(std::random_device{}());
  return rng;
}

}  // namespace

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
  const auto mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) return ojson::object();
  std::lock_guard lock(mutex_);
  if (mtime == cached_time_ && !cached_.empty()) return cached_;
  try {
    ojson content = read_json_file(file_);
    cached_time_ = mtime;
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
    return text_of(a.route, "title") < text_of(b.route, "title");
  });
  return matches;
}

std::string ComboRecipes::format_route_hint(const RouteMatch& match) const {
  const bool core = match.level == "core";
  const Items items = items_of(list_member(match.route, core ? "core" : "linked"));
  const std::string names = joined_names(match.hits, items);
  const std::string templ = text_of(match.route, core ? "hintCore" : "hintLinked");
  const std::string title = text_of(match.route, "title");
  if (templ.empty()) return "⚔ " + (title.empty() ? std::string("热门玩法") : title) + "：" + names;
  return replace_all(replace_all(replace_all(templ, "{hit}", names), "{names}", names), "{title}", title);
}

std::optional<ojson> ComboRecipes::pick_route_hint(const std::set<std::string>& api_names, std::mt19937* rng) {
  const auto matches = match_routes(api_names);
  if (matches.empty()) return std::nullopt;
  std::vector<const RouteMatch*> pool;
  for (const auto& m : matches)
    if (m.level == "core") pool.push_back(&m);
  if (pool.empty())
    for (const auto& m : matches) pool.push_back(&m);
  const RouteMatch* chosen = pool.front();
  if (pool.size() > 1) {
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    chosen = pool[pick(rng ? *rng : process_rng())];
  }
  const auto& r = chosen->route;
  ojson hint = ojson::object();
  hint["id"] = text_of(r, "id");
  hint["title"] = text_of(r, "title");
  hint["tagline"] = text_of(r, "tagline");
  hint["level"] = chosen->level;
  hint["hits"] = chosen->hits;
  hint["text"] = format_route_hint(*chosen);
  hint["tips"] = r.contains("tips") ? r["tips"] : ojson("");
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
  std::string templ = text_of(data, "gambleHint");
  if (templ.empty()) templ = DEFAULT_GAMBLE_HINT;
  ojson hint = ojson::object();
  hint["names"] = names;
  hint["apis"] = hits;
  hint["text"] = replace_all(templ, "{names}", joined_names(hits, items));
  return hint;
}

OfferHints ComboRecipes::analyze_offers(const std::set<std::string>& api_names, std::mt19937* rng) {
  return {detect_gamble(api_names), pick_route_hint(api_names, rng)};
}

}  // namespace vantrel
