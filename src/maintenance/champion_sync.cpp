#include "maintenance/champion_sync.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/config.hpp"
#include "core/json_fields.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "platform/text.hpp"

namespace vantrel::maintenance {

namespace {

constexpr long REQUEST_TIMEOUT_MS = 25'000;
// Data Dragon's champion list is about 180 KB.
constexpr std::size_t MAX_ANSWER_BYTES = 16u << 20;

ojson fetch_json(const std::string& url) {
  net::HttpRequest req;
  req.max_body_bytes = MAX_ANSWER_BYTES;
  req.url = url;
  req.headers = {{"User-Agent", USER_AGENT}};
  req.timeout_ms = REQUEST_TIMEOUT_MS;
  req.follow_redirects = true;
  const net::HttpResult result = net::perform(req);
  if (!result.ok() || result.response->status != 200) throw std::runtime_error(net::failure_summary(url, result));
  auto parsed = result.response->json();
  if (!parsed) throw std::runtime_error(net::url_host(url) + "（回答不是有效的 JSON）");
  return std::move(*parsed);
}

std::string names_of(const std::vector<std::string>& keys, const NameMap& en_to_cn) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += ", ";
    out += en_to_cn.at(key);
  }
  return out;
}

}  // namespace

OfficialChampionData sync_official_data(const MaintenanceContext& ctx) {
  log_line(">>> [1/4] 正在同步官方英雄数据...");
  try {
    const ojson versions = fetch_json(ctx.endpoints.ddragon + "/api/versions.json");
    if (!versions.is_array() || versions.empty() || !versions[0].is_string() ||
        versions[0].get_ref<const std::string&>().empty())
      throw std::runtime_error("版本列表格式不对");
    const std::string version = versions[0].get<std::string>();
    log_line(fmt::format("    当前游戏版本: {}", version));

    const ojson list = fetch_json(ctx.endpoints.ddragon + "/cdn/" + version + "/data/zh_CN/champion.json");
    const ojson* data = json_member(list, "data");
    if (!data || !data->is_object()) throw std::runtime_error("英雄列表没有 data 对象");

    OfficialChampionData out;
    NameMap titles;
    for (const auto& [key, record] : data->items()) {
      if (key.starts_with(JADE_PREFIX)) continue;
      const std::string name = json_string(record, "name");
      if (name.empty()) throw std::runtime_error("英雄 " + key + " 没有中文名");
      out.en_to_cn.insert_or_assign(key, name);
      out.cn_to_en.insert_or_assign(name, key);  // two keys with one name: the later one wins
      if (const std::string title = json_string(record, "title"); !title.empty()) titles.insert_or_assign(name, title);
    }
    if (out.en_to_cn.empty()) throw std::runtime_error("英雄列表是空的");

    // The previous map, reversed; a missing file is a first run. One that cannot be read stops the
    // sync before anything is written.
    const auto champions_path = ctx.data_dir / CHAMPION_ID_FILENAME;
    NameMap previous;
    std::error_code ec;
    if (std::filesystem::exists(champions_path, ec)) {
      const ojson old = read_json_file(champions_path, MAX_DATA_FILE_BYTES);
      if (!old.is_object()) throw std::runtime_error(platform::path_utf8(champions_path) + " 不是 JSON 对象");
      for (const auto& [cn, en] : old.items()) previous.insert_or_assign(json_text_form(en), cn);
    }

    std::vector<std::string> gone;
    for (const auto& [key, name] : previous)
      if (!out.en_to_cn.find(key)) gone.push_back(name);
    if (gone.size() > MAX_CHAMPIONS_REMOVED)
      throw std::runtime_error(fmt::format("英雄列表缺少本地已有的 {} 个英雄（如 {}），不像是完整的列表，本地文件未改动",
                                           gone.size(), gone.front()));

    std::string error;
    if (!write_name_map(champions_path, out.cn_to_en, error)) throw std::runtime_error(error);
    // The character names ride along: players call champions by them.
    if (!write_name_map(ctx.data_dir / CHAMPION_TITLES_FILENAME, titles, error))
      log_line(fmt::format("⚠ 英雄称号文件写入失败: {}", error));

    for (const auto& [key, name] : out.en_to_cn) {
      const std::string* old = previous.find(key);
      if (!old) out.new_heroes.push_back(key);
      else if (*old != name) out.renamed_heroes.push_back(key);
    }
    log_line(fmt::format("    同步完成。共 {} 个英雄。", out.en_to_cn.size()));
    if (!out.new_heroes.empty())
      log_line(fmt::format("    🌟 发现 {} 个全新英雄: {}", out.new_heroes.size(), names_of(out.new_heroes, out.en_to_cn)));
    if (!out.renamed_heroes.empty())
      log_line(fmt::format("    ✏️ 发现 {} 个改名英雄: {}", out.renamed_heroes.size(),
                           names_of(out.renamed_heroes, out.en_to_cn)));
    return out;
  } catch (const std::exception& e) {
    log_line(fmt::format("!!! 官方数据同步失败，请检查网络: {}", e.what()));
    return {};
  }
}

void update_pinyin_file(const MaintenanceContext& ctx, const NameMap& cn_to_en, const PinyinConverter& converter) {
  log_line(">>>[2/4] 更新拼音检索文件...");
  NameMap index;
  for (const auto& [cn, en] : cn_to_en) index.insert_or_assign(cn, converter.initials(cn));
  std::string error;
  if (!write_name_map(ctx.data_dir / PINYIN_FILENAME, index, error)) throw std::runtime_error(error);
  log_line("    拼音文件已更新。");
}

void update_pinyin_file(const MaintenanceContext& ctx, const NameMap& cn_to_en) {
  update_pinyin_file(ctx, cn_to_en, PinyinConverter::load_default());
}

bool run_champion_sync(const MaintenanceContext& ctx) {
  const OfficialChampionData data = sync_official_data(ctx);
  if (data.cn_to_en.empty()) {
    log_line("❌ 官方数据同步失败，请检查网络");
    return false;
  }
  try {
    update_pinyin_file(ctx, data.cn_to_en);
  } catch (const std::exception& e) {
    log_line(fmt::format("❌ 拼音文件更新失败: {}", e.what()));
    return false;
  }
  log_line("✅ 拼音映射已更新");
  return true;
}

}  // namespace vantrel::maintenance
