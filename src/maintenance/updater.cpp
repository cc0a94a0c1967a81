#include "maintenance/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/config.hpp"
#include "core/csv_io.hpp"
#include "core/datafiles.hpp"
#include "core/json_fields.hpp"
#include "core/text.hpp"
#include "maintenance/augment_builder.hpp"
#include "maintenance/champion_sync.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "net/http.hpp"
#include "platform/text.hpp"

namespace vantrel::maintenance {

namespace fs = std::filesystem;

namespace {

void say(const LogSink& log, std::string_view line) {
  if (log) log(line);
  else log_line(line);
}

// The state as the interval test sees it: missing, unreadable, invalid or empty gives {}; any
// other value is handed on as it is, so that a wrong shape can be told.
ojson read_state_raw(const fs::path& path) {
  try {
    ojson value = read_json_file(path, MAX_DATA_FILE_BYTES);
    if (!json_truthy(value)) return ojson::object();
    return value;
  } catch (const DataFileError&) {
    return ojson::object();
  }
}

}  // namespace

namespace {

bool is_name_map_file(std::string_view file_name) {
  return file_name == CHAMPION_ID_FILENAME || file_name == PINYIN_FILENAME;
}

// What a statistics text holds, as far as it can be read (the rows of a damaged file that still
// read count too): its champions (English keys, any case) and its rows.
struct CsvContent {
  std::set<std::string> champions;
  std::size_t rows = 0;
};

CsvContent csv_content(std::string_view text) {
  CsvContent out;
  for (const auto& [en, rows] : parse_history(text)) {
    out.champions.insert(to_lower_ascii(en));
    out.rows += rows.size();
  }
  return out;
}

// Statistics must cover the champions the local statistics still show and the champions of the
// local champion list. Both measures stand alone, so a local statistics file that is damaged, cut
// or unreadable lets no download with fewer champions through. Every champion with a row or two
// is still a loss against a full file: fewer than half of the local rows that read is refused too.
std::optional<std::string> csv_champion_problem(std::string_view body, const fs::path& local) {
  CsvContent mine;
  try {
    mine = csv_content(read_file_bytes(local, MAX_DATA_FILE_BYTES));
  } catch (const DataFileError&) {
  }
  std::set<std::string> expected = mine.champions;
  for (const auto& [cn, en] : read_name_map_lenient(local.parent_path() / CHAMPION_ID_FILENAME).map)
    if (!en.empty()) expected.insert(to_lower_ascii(en));
  const CsvContent fresh = csv_content(body);
  std::size_t lost = 0;
  for (const auto& en : expected) lost += !fresh.champions.count(en);
  if (lost > MAX_CHAMPIONS_REMOVED)
    return fmt::format("只有 {} 个英雄的数据，缺少本地已有的 {} 个英雄", fresh.champions.size(), lost);
  if (fresh.rows * 2 < mine.rows)
    return fmt::format("只有 {} 行数据，不到本地 {} 行的一半", fresh.rows, mine.rows);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_data_file(std::string_view file_name, std::string_view body) {
  if (body.size() > MAX_DATA_FILE_BYTES) return "文件过大";
  if (!is_valid_utf8(body)) return "不是 UTF-8 文本";
  if (file_name == CSV_FILENAME) {
    if (!body.ends_with("\r\n")) return "不完整（最后一行没有 CR LF 结尾，可能在传输中被截断）";
    for (std::size_t at = body.find('\n'); at != std::string_view::npos; at = body.find('\n', at + 1))
      if (at == 0 || body[at - 1] != '\r') return "不是海克斯统计表（行尾不是 CR LF）";
    CsvReader reader(body);
    CsvRow row;
    if (!reader.next(row)) return "不是海克斯统计表（没有表头）";
    for (auto& field : row) field = trim(field);
    if (row != CSV_HEADER) return "不是海克斯统计表（表头不符）";
    std::size_t rows = 0;
    while (reader.next(row)) {
      if (row.size() != CSV_HEADER.size())
        return fmt::format("不是海克斯统计表（第 {} 行有 {} 个字段，应为 {} 个）", reader.line(), row.size(), CSV_HEADER.size());
      ++rows;
    }
    if (!reader.broken_lines().empty()) return "不是海克斯统计表（引号没有闭合）";
    if (rows == 0) return "没有数据行";
    return std::nullopt;
  }
  // Read as the program reads its files: a byte order mark counts as damage.
  ojson parsed;
  try {
    parsed = parse_json_text(body);
  } catch (const DataFileError&) {
    return "不是有效的 JSON";
  }
  if (!parsed.is_object()) return "不是 JSON 对象";
  if (file_name == AUGMENTS_FILENAME) {
    const ojson* list = json_member(parsed, "augments");
    if (!list || !list->is_array()) return "没有 augments 列表";
    if (usable_pool_size(parsed) == 0) return "海克斯池是空的";
    return std::nullopt;
  }
  if (is_name_map_file(file_name) || file_name == AUGMENT_ALIAS_FILENAME) {
    if (parsed.empty()) return "是空表";
    for (const auto& [key, value] : parsed.items()) {
      const bool text = value.is_string() && !value.get_ref<const std::string&>().empty();
      const bool list = file_name == AUGMENT_ALIAS_FILENAME && value.is_array() && !value.empty();
      if (key.empty() || !(text || list)) return "有不是文本的条目";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_not_less(std::string_view file_name, std::string_view body, const fs::path& local) {
  // Champions first: fewer champions with more rows each still loses whole champions.
  if (file_name == CSV_FILENAME) return csv_champion_problem(body, local);
  std::string old;
  try {
    old = read_file_bytes(local, MAX_DATA_FILE_BYTES);
  } catch (const DataFileError&) {
    return std::nullopt;  // nothing there to keep
  }
  // A local file that is itself damaged is no measure.
  if (check_data_file(file_name, old)) return std::nullopt;
  const ojson fresh = parse_json_text(body), mine = parse_json_text(old);
  if (file_name == AUGMENTS_FILENAME) return pool_shrink_problem(fresh, &mine);
  if (is_name_map_file(file_name)) {
    std::size_t lost = 0;
    for (const auto& [key, value] : mine.items())
      if (!fresh.contains(key)) ++lost;
    if (lost > MAX_CHAMPIONS_REMOVED) return fmt::format("缺少本地已有的 {} 个英雄", lost);
    return std::nullopt;
  }
  if (fresh.size() * 2 < mine.size()) return fmt::format("只有 {} 条，不到本地 {} 条的一半", fresh.size(), mine.size());
  return std::nullopt;
}

std::size_t remove_leftover_temp_files(const fs::path& data_dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_utf8(it->path().filename());
    if (!name.ends_with(".tmp") || !it->is_regular_file(ec)) continue;
    // A write in progress in another of our processes (a tool run beside the program) takes well
    // under a second; a minute-old temporary file has no writer left.
    const auto written = it->last_write_time(ec);
    if (ec || fs::file_time_type::clock::now() - written < LEFTOVER_TEMP_AGE) continue;
    // ".hero_augments.csv.Ab12Cd.tmp" / "hero_augments.csv.1234.5678.tmp": a data file's name, one
    // more dotted piece or two, then ".tmp".
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    const bool hidden = stem.starts_with(".");
    const std::string_view rest = hidden ? stem.substr(1) : stem;
    const auto last_dot = rest.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) continue;
    std::string_view target = rest.substr(0, last_dot);
    if (!hidden) {  // the Windows form carries two numbers
      const auto dot = target.rfind('.');
      if (dot == std::string_view::npos) continue;
      target = target.substr(0, dot);
    }
    if (target.empty() || !(target.ends_with(".json") || target.ends_with(".csv"))) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) {
      ++removed;
      log_line(fmt::format("🧹 已删除上次中断写入留下的临时文件: {}", platform::path_utf8(it->path())));
    }
  }
  return removed;
}

bool download_from_github(const MaintenanceContext& ctx, const LogSink& log, const std::vector<std::string>& only) {
  if (ctx.endpoints.repo.empty()) {
    say(log, fmt::format("❌ 未配置数据仓库地址：请在 {} 中填写 \"repo\"，或设置环境变量 VANTREL_REPO_URL",
                         platform::path_utf8((ctx.data_dir / ENDPOINTS_FILENAME))));
    return false;
  }
  std::vector<const RepositoryFile*> files;
  for (const auto& f : REPOSITORY_FILES)
    if (only.empty() || std::find_if(only.begin(), only.end(), [&](const std::string& name) {
                          return name == f.file_name || name == f.relative_path;
                        }) != only.end())
      files.push_back(&f);

  std::size_t ok = 0;
  const std::size_t total = files.size();
  for (std::size_t i = 0; i < total; ++i) {
    const RepositoryFile& f = *files[i];
    say(log, fmt::format("下载中 [{}/{}]: {}...", i + 1, total, f.label));
    net::HttpRequest req;
    req.url = ctx.endpoints.repo + "/" + f.relative_path;
    req.headers = {{"User-Agent", USER_AGENT}};
    req.connect_timeout_ms = REPOSITORY_TIMEOUT_S * 1000;
    req.idle_timeout_s = REPOSITORY_TIMEOUT_S;
    req.follow_redirects = true;
    req.max_body_bytes = f.max_bytes;
    const net::HttpResult result = net::perform(req);
    if (!result.ok() || result.response->status != 200) {
      say(log, fmt::format("❌ {} 下载失败：{}", f.label, net::failure_summary(req.url, result)));
      continue;
    }
    const auto& response = *result.response;
    // A portal's login page or a cut-off body also comes with 200: it must not replace a good file.
    if (const auto problem = check_data_file(f.file_name, response.body)) {
      say(log, fmt::format("❌ {} 下载失败 (内容{}，本地文件未改动)", f.label, *problem));
      continue;
    }
    if (const auto problem = check_not_less(f.file_name, response.body, ctx.data_dir / f.file_name)) {
      say(log, fmt::format("❌ {} 下载失败 (内容{}，本地文件未改动)", f.label, *problem));
      continue;
    }
    std::string error;
    if (!write_text_file(ctx.data_dir / f.file_name, response.body, error)) {
      say(log, fmt::format("❌ {} 下载异常: {}", f.label, error));
      continue;
    }
    say(log, fmt::format("✅ {} 下载成功 ({} bytes)", f.label, response.body.size()));
    ++ok;
  }
  say(log, fmt::format("下载完成: {}/{} 成功", ok, total));
  return ok == total;
}

bool auto_check_official_augments(const MaintenanceContext& ctx, const LogSink& log, double interval_days, bool force) {
  const fs::path state_path = ctx.data_dir / SYNC_STATE_FILENAME;
  ojson state = read_state_raw(state_path);
  const double now = epoch_seconds(ctx.current_time());
  if (!force) {
    if (!state.is_object()) throw std::runtime_error(platform::path_utf8(state_path) + " 的顶层不是对象");
    double last_check = 0;
    if (const ojson* v = json_member(state, "last_check")) {
      if (v->is_number()) last_check = v->get<double>();
      else if (v->is_boolean()) last_check = v->get<bool>() ? 1 : 0;
      else throw std::runtime_error(platform::path_utf8(state_path) + " 的 last_check 不是数字");
    }
    // A check stamped in the future (a clock set back, a hand-edited state) is due: otherwise the
    // check would stay off until that moment came.
    if (last_check <= now && now - last_check < interval_days * 86400) return false;
  }

  try {
    say(log, "🔎 正在自检官方海克斯库（CommunityDragon）…");
    if (!state.is_object()) throw std::runtime_error(platform::path_utf8(state_path) + " 的顶层不是对象");
    const fs::path db_path = ctx.data_dir / AUGMENTS_FILENAME;
    AugmentBuilder builder(ctx);
    const ojson fresh = builder.build_minimal(ctx.augdata_dir(), DEFAULT_LOCALE, DEFAULT_MODE, db_path);
    const std::string fresh_sig = pool_signature(fresh);
    const auto pool_size = json_int<std::int64_t>(fresh["counts"], "aramPool").value_or(0);

    std::optional<ojson> local;
    try {
      local = read_json_file(db_path, MAX_DATA_FILE_BYTES);
    } catch (const DataFileError&) {
    }
    const bool same = local && pool_signature(*local) == fresh_sig;

    state["last_check"] = now;
    std::string error;
    if (same) {
      if (!write_sync_state(state_path, state, error)) say(log, fmt::format("自检状态写入失败: {}", error));
      say(log, fmt::format("✅ 官方海克斯库已是最新（{} 个海克斯）", pool_size));
      return false;
    }
    // A cut or hostile source must not switch recognition off until the next check.
    if (const auto problem = pool_shrink_problem(fresh, local ? &*local : nullptr)) throw std::runtime_error(*problem);
    if (!write_augments_official(db_path, fresh, error)) throw std::runtime_error(error);
    write_alias_index(fresh, ctx.data_dir);
    state["last_update"] = now;
    state["patch"] = fresh["patch"];
    state["aramPool"] = pool_size;
    state["sig"] = fresh_sig;
    if (!write_sync_state(state_path, state, error)) say(log, fmt::format("自检状态写入失败: {}", error));
    say(log, fmt::format("⬆ 官方海克斯库已更新 → {}（{} 个海克斯）", json_text(fresh, "patch"), pool_size));
    return true;
  } catch (const std::exception& e) {
    say(log, fmt::format("⚠ 官方库自检失败（忽略，不影响使用）: {}", e.what()));
    return false;
  }
}

}  // namespace vantrel::maintenance
