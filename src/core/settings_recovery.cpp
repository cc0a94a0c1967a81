#include "core/settings_recovery.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <cctype>
#include <optional>
#include <string_view>

#include "core/detail_log.hpp"
#include "core/json_io.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

bool ends_value(char c) { return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value that follows `"key":` in a damaged text, when it parses on its own. Scanned by hand:
// a regular expression over a long string value recurses once per character and can exhaust the
// stack of the GUI thread.
std::optional<ojson> salvage_value(const std::string& text, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  auto space = [&](std::size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'); };
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
    std::size_t i = at + quoted.size();
    while (space(i)) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (space(i)) ++i;
    std::size_t end = i;
    if (i < text.size() && text[i] == '"') {
      for (end = i + 1; end < text.size() && text[end] != '"' && text[end] != '\n' && text[end] != '\r'; ++end)
        if (text[end] == '\\') ++end;
      if (end >= text.size() || text[end] != '"') continue;
      ++end;
    } else {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '.'))
        ++end;
      // A number is whole only when something ends it: a file cut inside "15" shows "1". The
      // literals cannot be cut into another valid word.
      const std::string_view word = std::string_view(text).substr(i, end - i);
      if (word != "true" && word != "false" && (end >= text.size() || !ends_value(text[end]))) continue;
    }
    if (auto value = try_parse_json(std::string_view(text).substr(i, end - i))) return value;
  }
  return std::nullopt;
}

// The fields a damaged file still shows: each `"key": value` whose value parses on its own.
ojson salvage_settings(const std::string& text) {
  ojson record = ojson::object();
  for (const char* key : {"auto_accept", "auto_ready", "auto_hex", "auto_apply_runes", "overlay_topmost",
                          "auto_accept_delay", "wegame_path"}) {
    if (auto value = salvage_value(text, key)) record[key] = *value;
  }
  return record;
}

// settings.json.bad-20261216-020304, beside the file.
// A second damage within the same second gets "-2", "-3"…, so an earlier copy is never overwritten.
fs::path damaged_copy_name(const fs::path& path) {
  const fs::path base = fs::path(path).concat(fmt::format(".bad-{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr))));
  fs::path name = base;
  std::error_code ec;
  for (int n = 2; fs::exists(name, ec) && n < 1000; ++n) name = fs::path(base).concat(fmt::format("-{}", n));
  return name;
}

std::string path_text(const fs::path& path) { return platform::path_utf8(path); }

std::string file_name(const fs::path& path) { return path_text(path.filename()); }

}  // namespace

SettingsLoad load_settings_checked(const fs::path& path) {
  SettingsLoad out;
  std::string text;
  try {
    text = read_file_bytes(path, MAX_SETTINGS_BYTES);
  } catch (const DataFileError& e) {
    if (e.missing) return out;
    std::error_code ec;
    const bool oversized = fs::is_regular_file(path, ec) && fs::file_size(path, ec) > MAX_SETTINGS_BYTES;
    if (!oversized) {
      // Not readable at all (a folder, no permission): left where it is, the defaults serve.
      out.problem = "⚠ 设置文件无法读取，本次使用默认设置";
      out.detail = fs::is_directory(path, ec) ? "路径是文件夹而不是文件: " + path_text(path)
                                              : "无法打开 " + path_text(path) + "（没有读取权限，或正被其他程序占用）";
      log_detail(fmt::format("[设置] {}", e.what()));
      return out;
    }
  }
  if (auto record = try_parse_json(text); record && record->is_object()) {
    out.settings = settings_from_json(*record);
    return out;
  }
  // Damaged: the fields that can still be read are kept. A copy of the damaged file is made first
  // and the repaired file then replaces it in one rename, so that at every moment one of the two
  // holds the player's settings: a failure anywhere leaves the damaged file to be read again.
  out.settings = settings_from_json(salvage_settings(text));
  const fs::path aside = damaged_copy_name(path);
  std::error_code ec;
  if (!fs::copy_file(path, aside, fs::copy_options::none, ec) || ec) {
    log_detail(fmt::format("[设置] 另存 {} 失败: {}", path_text(aside), ec.message()));
    std::error_code ignored;
    fs::remove(aside, ignored);  // a partial copy is no copy
    out.problem = "⚠ 设置文件已损坏且无法另存，能读出的设置已沿用，其余恢复默认";
    out.detail = fmt::format("无法在 {} 写入损坏文件的副本（磁盘已满或没有写入权限），原文件保持原样",
                             path_text(aside.parent_path()));
    return out;
  }
  out.damaged_copy = aside;
  std::string error;
  if (!write_text_file(path, settings_file_text(out.settings), error)) {
    log_detail(fmt::format("[设置] 写回 {} 失败: {}", path_text(path), error));
    out.problem = fmt::format("⚠ 设置文件已损坏，副本已另存为 {}；能读出的设置本次沿用，但修复后的设置未能写回，原文件保持原样",
                              file_name(aside));
    out.detail = fmt::format("无法写入 {}（磁盘已满或没有写入权限），下次启动会再次修复", path_text(path));
    return out;
  }
  out.problem = fmt::format("⚠ 设置文件已损坏，原文件已另存为 {}；能读出的设置已沿用，其余恢复默认", file_name(aside));
  return out;
}

}  // namespace vantrel
