#include "maintenance/driver_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#if __has_include(<zlib.h>)
#include <zlib.h>
#define VANTREL_HAVE_ZLIB 1
#endif

#include "core/detail_log.hpp"
#include "core/json_io.hpp"
#include "net/http.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "platform/text.hpp"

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
  // Wide: a Chinese user name is in this path.
  if (const auto local = platform::getenv_nonempty("LOCALAPPDATA")) return platform::utf8_path(*local) / "vantrel" / "chromedriver";
#else
  if (const auto xdg = platform::getenv_nonempty("XDG_CACHE_HOME")) return platform::utf8_path(*xdg) / "vantrel" / "chromedriver";
  if (const auto home = platform::getenv_nonempty("HOME")) return platform::utf8_path(*home) / ".cache" / "vantrel" / "chromedriver";
#endif
  std::error_code ec;
  return fs::temp_directory_path(ec) / "vantrel" / "chromedriver";
}

std::optional<fs::path> find_cached_driver(const fs::path& cache_dir, int major) {
  std::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (fs::recursive_directory_iterator it(cache_dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != DRIVER_FILE_NAME || !it->is_regular_file(ec)) continue;
    // Downloads are kept under a folder named by their version.
    if (major > 0 && major_version(platform::path_utf8(*it->path().lexically_relative(cache_dir).begin())) != major) continue;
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

namespace {

// An entry name that would leave the folder it is unpacked into.
bool leaves_folder(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view step = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (step == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string unzip_member(std::string_view zip, std::string_view file_name, std::uint64_t max_size) {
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
  // Every entry is looked at before anything is unpacked: one that would leave the folder refuses
  // the whole archive.
  std::optional<std::uint32_t> hit_local;
  std::uint16_t hit_method = 0;
  std::uint32_t hit_packed = 0, hit_size = 0;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (le32(zip, at) != CENTRAL) throw std::runtime_error("压缩包目录已损坏");
    const std::uint16_t method = le16(zip, at + 10);
    const std::uint32_t packed = le32(zip, at + 20), size = le32(zip, at + 24);
    const std::uint16_t name_len = le16(zip, at + 28), extra_len = le16(zip, at + 30), comment_len = le16(zip, at + 32);
    const std::uint32_t local = le32(zip, at + 42);
    if (at + 46 + name_len > zip.size()) throw std::runtime_error("压缩包目录已损坏");
    const std::string_view name = zip.substr(at + 46, name_len);
    at += 46u + name_len + extra_len + comment_len;
    if (leaves_folder(name)) throw std::runtime_error(fmt::format("压缩包条目 {} 会解压到目标文件夹之外，已拒绝", name));
    if (name != file_name || hit_local) continue;
    hit_local = local;
    hit_method = method;
    hit_packed = packed;
    hit_size = size;
  }
  if (!hit_local) throw std::runtime_error(fmt::format("压缩包里没有 {}", file_name));
  {
    const std::uint32_t local = *hit_local, packed = hit_packed, size = hit_size;
    const std::uint16_t method = hit_method;
    if (le32(zip, local) != LOCAL) throw std::runtime_error("压缩包条目已损坏");
    const std::size_t data = local + 30u + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + packed > zip.size()) throw std::runtime_error("压缩包条目被截断");
    const std::string_view body = zip.substr(data, packed);
    if (size > max_size)
      throw std::runtime_error(fmt::format("压缩包里的 {} 声明解压后有 {} 字节，超过上限 {} 字节，已拒绝", file_name, size, max_size));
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
}

bool is_version_text(std::string_view text) {
  if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
  bool dot = false;
  for (char c : text) {
    if (c == '.') {
      if (dot) return false;  // "1..2"
      dot = true;
    } else if (c >= '0' && c <= '9') {
      dot = false;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> version_in_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || (i > 0 && text[i - 1] != ' ')) continue;
    std::size_t end = i;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    const std::string_view candidate = text.substr(i, end - i);
    if (candidate.find('.') != std::string_view::npos && is_version_text(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

int major_version(std::string_view version) {
  int major = 0;
  for (char c : version) {
    if (c < '0' || c > '9') break;
    if (major > 100000) return 0;
    major = major * 10 + (c - '0');
  }
  return major;
}

std::optional<std::string> program_version(const fs::path& program) {
#ifdef _WIN32
  (void)program;
  return std::nullopt;
#else
  const auto out = platform::capture_output({program.string(), "--version"}, std::chrono::seconds(20));
  if (!out) return std::nullopt;
  return version_in_text(*out);
#endif
}

std::optional<fs::path> find_browser(const std::optional<fs::path>& configured) {
  if (configured) return configured;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "chrome"})
    if (auto found = platform::find_on_path(name)) return found;
  return std::nullopt;
}

namespace {

// scheme "https", then the host (with port) up to the path.
std::optional<std::string> https_host(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      }))
    return std::nullopt;
  const std::string rest = url.substr(scheme.size());
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find('@') != std::string::npos) return std::nullopt;  // no user info
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

net::HttpResult fetch(const std::string& url, const DriverSource& source, std::uint64_t max_bytes, long idle_s) {
  net::HttpRequest req;
  req.url = url;
  req.connect_timeout_ms = 5000;
  req.idle_timeout_s = idle_s;
  req.follow_redirects = true;
  req.https_only = true;  // a redirect to http is refused by the transfer itself
  req.max_body_bytes = max_bytes;
  req.ca_file = source.ca_file;
  return net::perform(req);
}

}  // namespace

fs::path download_driver(const DriverSource& source, const fs::path& cache_dir, int major) {
  std::string base = source.index_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!https_host(base)) throw std::runtime_error("驱动下载地址必须是 https: " + base);
  const std::string index_url =
      base + (major > 0 ? "/latest-versions-per-milestone-with-downloads.json" : "/last-known-good-versions-with-downloads.json");
  const net::HttpResult index = fetch(index_url, source, MAX_DRIVER_INDEX_BYTES, 20);
  if (!index.ok() || index.response->status != 200) throw std::runtime_error(net::failure_summary(index_url, index));
  const auto json = try_parse_json(index.response->body);
  if (!json || !json->is_object()) throw std::runtime_error("驱动版本索引无法识别");
  std::string version, url;
  try {
    const auto& entry = major > 0 ? json->at("milestones").at(std::to_string(major)) : json->at("channels").at("Stable");
    version = entry.at("version").get<std::string>();
    for (const auto& d : entry.at("downloads").at("chromedriver"))
      if (d.at("platform").get<std::string>() == platform_name()) url = d.at("url").get<std::string>();
  } catch (const std::exception&) {
    if (major > 0) throw std::runtime_error(fmt::format("驱动版本索引里没有浏览器主版本 {} 的驱动", major));
    throw std::runtime_error("驱动版本索引缺少稳定版的下载地址");
  }
  if (url.empty() || version.empty()) throw std::runtime_error(fmt::format("驱动版本索引没有 {} 平台的驱动", platform_name()));
  // The version names a folder of the cache: digits and dots, nothing that could climb out of it.
  if (!is_version_text(version)) throw std::runtime_error(fmt::format("驱动版本号 \"{}\" 不是数字和点，已拒绝", version));
  if (major > 0 && major_version(version) != major)
    throw std::runtime_error(fmt::format("驱动版本 {} 与浏览器主版本 {} 不符", version, major));
  const auto host = https_host(url);
  if (!host) throw std::runtime_error("驱动下载地址必须是 https: " + url);
  if (*host != source.download_host)
    throw std::runtime_error(fmt::format("驱动下载地址的主机 {} 不是受信任的 {}", *host, source.download_host));

  const net::HttpResult zip = fetch(url, source, MAX_DRIVER_ARCHIVE_BYTES, 30);
  if (!zip.ok() || zip.response->status != 200) throw std::runtime_error(net::failure_summary(url, zip));
  // Redirects are followed, so the answer may come from elsewhere: only the trusted host's counts.
  const std::string& final_url = zip.response->effective_url.empty() ? url : zip.response->effective_url;
  if (const auto final_host = https_host(final_url); !final_host || *final_host != source.download_host) {
    log_detail(fmt::format("[Driver] {} → {}", url, final_url));
    throw std::runtime_error(fmt::format("驱动下载被转到了 {}，不是受信任的 {}，已拒绝",
                                         final_host ? *final_host : net::url_host(final_url), source.download_host));
  }
  const std::string expected = std::string("chromedriver-") + platform_name() + "/" + DRIVER_FILE_NAME;
  const std::string driver = unzip_member(zip.response->body, expected);
  if (driver.empty()) throw std::runtime_error("压缩包里的驱动是空文件");

  const fs::path dir = cache_dir / version;
  const fs::path target = dir / DRIVER_FILE_NAME;
  const fs::path part = dir / (std::string(DRIVER_FILE_NAME) + ".part");
  try {
    fs::create_directories(dir);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(driver.data(), static_cast<std::streamsize>(driver.size()));
    // The last bytes leave the stream's buffer only here: a failure now is a cut driver.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(part, ignored);
      log_detail(fmt::format("[Driver] 写入 {} 失败", platform::path_utf8(part)));
      throw DriverSaveError(fmt::format("驱动无法写入 {}（磁盘已满或没有写入权限）", platform::path_utf8(dir)));
    }
    fs::permissions(part, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(part, target);
  } catch (const fs::filesystem_error& e) {
    log_detail(fmt::format("[Driver] {}", e.what()));
    std::error_code ignored;
    fs::remove(part, ignored);
    throw DriverSaveError(fmt::format("驱动无法保存到 {}（磁盘已满、没有写入权限或文件被占用）", platform::path_utf8(dir)));
  }
  return target;
}

}  // namespace vantrel::maintenance
