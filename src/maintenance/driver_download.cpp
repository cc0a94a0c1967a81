#include "maintenance/driver_download.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#if __has_include(<zlib.h>)
#include <zlib.h>
#define VANTREL_HAVE_ZLIB 1
#endif

#include "core/json_io.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"

namespace vantrel::maintenance {

namespace fs = std::filesystem;

namespace {

const char* platform_name() {
#ifdef _WIN32
  return "win64";
#elif defined(__APPLE__)
  return "mac-x64";
#else
  return "linux64";
#endif
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) throw std::runtime_error("压缩包已损坏");
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) throw std::runtime_error("压缩包已损坏");
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

fs::path default_driver_cache_dir() {
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local) / "vantrel" / "chromedriver";
#else
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "vantrel" / "chromedriver";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "vantrel" / "chromedriver";
#endif
  std::error_code ec;
  return fs::temp_directory_path(ec) / "vantrel" / "chromedriver";
}

std::optional<fs::path> find_cached_driver(const fs::path& cache_dir) {
  std::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (fs::recursive_directory_iterator it(cache_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != DRIVER_FILE_NAME || !it->is_regular_file(ec)) continue;
    const auto t = it->last_write_time(ec);
    if (ec) continue;
    if (!best || t > best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

std::optional<fs::path> find_driver_on_path() {
  if (auto on_path = platform::find_on_path(DRIVER_FILE_NAME)) return on_path;
  std::error_code ec;
#ifndef _WIN32
  for (const char* known : {"/usr/lib/chromium/chromedriver", "/usr/lib/chromium-browser/chromedriver",
                            "/snap/bin/chromium.chromedriver"}) {
    if (fs::is_regular_file(known, ec)) return fs::path(known);
  }
#endif
  return std::nullopt;
}

std::string unzip_member(std::string_view zip, std::string_view file_name) {
  // The end-of-central-directory record sits in the last 64 KiB + 22 bytes.
  constexpr std::uint32_t EOCD = 0x06054b50, CENTRAL = 0x02014b50, LOCAL = 0x04034b50;
  if (zip.size() < 22) throw std::runtime_error("不是 zip 压缩包");
  std::size_t eocd = std::string_view::npos;
  const std::size_t lowest = zip.size() > 65557 ? zip.size() - 65557 : 0;
  for (std::size_t at = zip.size() - 22 + 1; at-- > lowest;) {
    if (le32(zip, at) == EOCD) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) throw std::runtime_error("不是 zip 压缩包");
  const std::uint16_t entries = le16(zip, eocd + 10);
  std::size_t at = le32(zip, eocd + 16);
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (le32(zip, at) != CENTRAL) throw std::runtime_error("压缩包目录已损坏");
    const std::uint16_t method = le16(zip, at + 10);
    const std::uint32_t packed = le32(zip, at + 20), size = le32(zip, at + 24);
    const std::uint16_t name_len = le16(zip, at + 28), extra_len = le16(zip, at + 30), comment_len = le16(zip, at + 32);
    const std::uint32_t local = le32(zip, at + 42);
    if (at + 46 + name_len > zip.size()) throw std::runtime_error("压缩包目录已损坏");
    const std::string_view name = zip.substr(at + 46, name_len);
    at += 46u + name_len + extra_len + comment_len;
    const bool hit = name == file_name ||
                     (name.size() > file_name.size() && name.substr(name.size() - file_name.size()) == file_name &&
                      name[name.size() - file_name.size() - 1] == '/');
    if (!hit) continue;
    if (le32(zip, local) != LOCAL) throw std::runtime_error("压缩包条目已损坏");
    const std::size_t data = local + 30u + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + packed > zip.size()) throw std::runtime_error("压缩包条目被截断");
    const std::string_view body = zip.substr(data, packed);
    if (method == 0) {
      if (body.size() != size) throw std::runtime_error("压缩包条目已损坏");
      return std::string(body);
    }
    if (method != 8) throw std::runtime_error(fmt::format("不支持的压缩方式 {}", method));
#ifdef VANTREL_HAVE_ZLIB
    std::string out(size, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib 初始化失败");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const auto produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != size) throw std::runtime_error("压缩包条目解压失败");
    return out;
#else
    throw std::runtime_error("此版本不带 zlib，无法解压驱动");
#endif
  }
  throw std::runtime_error(fmt::format("压缩包里没有 {}", file_name));
}

fs::path download_driver(const std::string& base_url, const fs::path& cache_dir) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest index_req;
  index_req.url = base + "/last-known-good-versions-with-downloads.json";
  index_req.connect_timeout_ms = 5000;
  index_req.timeout_ms = 20000;
  index_req.follow_redirects = true;
  const net::HttpResult index = net::perform(index_req);
  if (!index.ok()) throw std::runtime_error(index.error_text);
  if (index.response->status != 200) throw std::runtime_error(fmt::format("HTTP {}", index.response->status));
  const auto json = try_parse_json(index.response->body);
  if (!json || !json->is_object()) throw std::runtime_error("驱动版本索引无法识别");
  std::string version, url;
  try {
    const auto& stable = json->at("channels").at("Stable");
    version = stable.at("version").get<std::string>();
    for (const auto& d : stable.at("downloads").at("chromedriver"))
      if (d.at("platform").get<std::string>() == platform_name()) url = d.at("url").get<std::string>();
  } catch (const std::exception&) {
    throw std::runtime_error("驱动版本索引缺少稳定版的下载地址");
  }
  if (url.empty() || version.empty() || version.find_first_of("/\\") != std::string::npos)
    throw std::runtime_error(fmt::format("驱动版本索引没有 {} 平台的驱动", platform_name()));

  net::HttpRequest zip_req;
  zip_req.url = url;
  zip_req.connect_timeout_ms = 5000;
  zip_req.idle_timeout_s = 30;
  zip_req.follow_redirects = true;
  const net::HttpResult zip = net::perform(zip_req);
  if (!zip.ok()) throw std::runtime_error(zip.error_text);
  if (zip.response->status != 200) throw std::runtime_error(fmt::format("HTTP {}", zip.response->status));
  const std::string driver = unzip_member(zip.response->body, DRIVER_FILE_NAME);

  const fs::path dir = cache_dir / version;
  fs::create_directories(dir);
  const fs::path target = dir / DRIVER_FILE_NAME;
  const fs::path part = dir / (std::string(DRIVER_FILE_NAME) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(driver.data(), static_cast<std::streamsize>(driver.size()));
    if (!out) throw std::runtime_error("无法写入 " + part.string());
  }
  fs::permissions(part, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::rename(part, target);
  return target;
}

}  // namespace vantrel::maintenance
