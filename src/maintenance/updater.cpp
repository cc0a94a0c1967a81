#include "maintenance/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/config.hpp"
#include "core/csv_io.hpp"
#include "core/datafiles.hpp"
#include "core/json_fields.hpp"
#include "core/text.hpp"
#include "maintenance/augment_builder.hpp"
#include "net/http.hpp"

namespace vantrel::maintenance {

namespace fs = std::filesystem;

namespace {

void say(const LogSink& log, std::string_view line) {
  if (log) log(line);
  else log_line(line);
}

// Headers of the statistics file: the current layout and the two older ones still read.
const std::vector<std::vector<std::string>>& known_csv_headers() {
  static const std::vector<std::vector<std::string>> headers{
      CSV_HEADER,
      {"中文名", "英文名", "等级", "等级内序号", "海克斯名称"},
      {"中文名", "英文名", "序号", "海克斯名称"},
  };
  return headers;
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

std::optional<std::string> check_data_file(std::string_view file_name, std::string_view body) {
  if (body.size() > MAX_DATA_FILE_BYTES) return "文件过大";
  if (!is_valid_utf8(body)) return "不是 UTF-8 文本";
  if (file_name == CSV_FILENAME) {
    CsvReader reader(body);
    CsvRow header;
    if (!reader.next(header)) return "不是海克斯统计表（没有表头）";
    for (auto& field : header) field = trim(field);
    const auto& known = known_csv_headers();
    if (std::find(known.begin(), known.end(), header) == known.end()) return "不是海克斯统计表（表头不符）";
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
  }
  return std::nullopt;
}

bool download_from_github(const MaintenanceContext& ctx, const LogSink& log, const std::vector<std::string>& only) {
  if (ctx.endpoints.repo.empty()) {
    say(log, fmt::format("❌ 未配置数据仓库地址：请在 {} 中填写 \"repo\"，或设置环境变量 VANTREL_REPO_URL",
                         (ctx.data_dir / ENDPOINTS_FILENAME).string()));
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
    const net::HttpResult result = net::perform(req);
    if (!result.ok()) {
      say(log, fmt::format("❌ {} 下载异常: {}", f.label, result.error_text));
      continue;
    }
    const auto& response = *result.response;
    if (response.status != 200) {
      say(log, fmt::format("❌ {} 下载失败 (HTTP {})", f.label, response.status));
      continue;
    }
    // A portal's login page or a cut-off body also comes with 200: it must not replace a good file.
    if (const auto problem = check_data_file(f.file_name, response.body)) {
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
    if (!state.is_object()) throw std::runtime_error(state_path.string() + " 的顶层不是对象");
    double last_check = 0;
    if (const ojson* v = json_member(state, "last_check")) {
      if (v->is_number()) last_check = v->get<double>();
      else if (v->is_boolean()) last_check = v->get<bool>() ? 1 : 0;
      else throw std::runtime_error(state_path.string() + " 的 last_check 不是数字");
    }
    if (now - last_check < interval_days * 86400) return false;
  }

  try {
    say(log, "🔎 正在自检官方海克斯库（CommunityDragon）…");
    if (!state.is_object()) throw std::runtime_error(state_path.string() + " 的顶层不是对象");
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
