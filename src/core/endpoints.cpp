#include "core/endpoints.hpp"

#include <cctype>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/json_fields.hpp"
#include "core/json_io.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace {

// endpoints.json is a handful of lines; anything larger is not one.
constexpr std::uintmax_t MAX_ENDPOINTS_BYTES = 64u << 10;

struct Slot {
  const char* key;
  const char* env;
  std::string Endpoints::*member;
};

constexpr Slot SLOTS[] = {
    {"ddragon", "VANTREL_DDRAGON_URL", &Endpoints::ddragon},
    {"cdragon", "VANTREL_CDRAGON_URL", &Endpoints::cdragon},
    {"stats", "VANTREL_STATS_URL", &Endpoints::stats},
    {"repo", "VANTREL_REPO_URL", &Endpoints::repo},
};

bool is_web_address(const std::string& value) {
  const std::string lower = to_lower_ascii(value);
  for (const char* scheme : {"http://", "https://"})
    if (lower.starts_with(scheme) && lower.size() > std::char_traits<char>::length(scheme)) return true;
  return false;
}

// Addresses are joined as base + "/path", so the base keeps no trailing slash.
std::string without_trailing_slash(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

// The host (with port) an archive address may name: no scheme, path, user or blanks.
bool is_host_text(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

void read_driver_mirrors(const ojson& file, const std::filesystem::path& path, Endpoints& out,
                         std::vector<std::string>& warnings) {
  const ojson* mirrors = json_member(file, "driver_mirrors");
  if (!mirrors || mirrors->is_null()) return;
  if (!mirrors->is_object()) {
    warnings.push_back(fmt::format("⚠ {} 中的 \"driver_mirrors\" 不是对象，已忽略", path.string()));
    return;
  }
  for (const auto& [kind, list] : {std::pair{"chrome", &out.chrome_driver_mirrors}, std::pair{"edge", &out.edge_driver_mirrors}}) {
    const ojson* entries = json_member(*mirrors, kind);
    if (!entries || entries->is_null()) continue;
    if (!entries->is_array()) {
      warnings.push_back(fmt::format("⚠ {} 中的 driver_mirrors.{} 不是列表，已忽略", path.string(), kind));
      continue;
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const ojson& e = (*entries)[i];
      const std::string index = e.is_object() ? trim(json_string(e, "index")) : std::string();
      const std::string host = e.is_object() ? to_lower_ascii(trim(json_string(e, "host"))) : std::string();
      if (!to_lower_ascii(index).starts_with("https://") || index.size() <= 8 || !is_host_text(host)) {
        warnings.push_back(fmt::format("⚠ {} 中 driver_mirrors.{} 的第 {} 项需要 https 的 \"index\" 和 \"host\"，已忽略",
                                       path.string(), kind, i + 1));
        continue;
      }
      list->push_back({without_trailing_slash(index), host});
    }
  }
}

}  // namespace

EndpointsRead read_endpoints(const std::filesystem::path& data_dir) {
  EndpointsRead out;
  const auto path = data_dir / ENDPOINTS_FILENAME;
  try {
    const ojson file = read_json_file(path, MAX_ENDPOINTS_BYTES);
    if (!file.is_object()) {
      out.warnings.push_back(fmt::format("⚠ {} 不是 JSON 对象，使用默认地址", platform::path_utf8(path)));
    } else {
      for (const auto& slot : SLOTS) {
        const ojson* v = json_member(file, slot.key);
        if (!v || v->is_null()) continue;
        const std::string value = v->is_string() ? trim(v->get_ref<const std::string&>()) : std::string();
        // An empty text switches the data repository off on purpose; for the others it is a mistake.
        if (value.empty() && std::string_view(slot.key) == "repo" && v->is_string()) {
          out.endpoints.*slot.member = "";
        } else if (is_web_address(value)) {
          out.endpoints.*slot.member = without_trailing_slash(value);
        } else {
          out.warnings.push_back(fmt::format("⚠ {} 中的 \"{}\" 不是 http(s) 地址，使用默认地址", platform::path_utf8(path), slot.key));
        }
      }
      read_driver_mirrors(file, path, out.endpoints, out.warnings);
    }
  } catch (const DataFileError& e) {
    if (!e.missing) out.warnings.push_back(fmt::format("⚠ 无法读取 {}，使用默认地址: {}", platform::path_utf8(path), e.what()));
  }
  for (const auto& slot : SLOTS) {
    const auto env = platform::getenv_utf8(slot.env);
    if (!env || env->empty()) continue;
    const std::string value = trim(*env);
    if (is_web_address(value)) out.endpoints.*slot.member = without_trailing_slash(value);
    else out.warnings.push_back(fmt::format("⚠ 环境变量 {} 不是 http(s) 地址，已忽略: {}", slot.env, value));
  }
  return out;
}

Endpoints load_endpoints(const std::filesystem::path& data_dir) {
  EndpointsRead read = read_endpoints(data_dir);
  for (const auto& w : read.warnings) log_line(w);
  return read.endpoints;
}

}  // namespace vantrel
