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
#include "platform/process.hpp"
#include "platform/registry.hpp"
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

// The OS as Microsoft's Edge driver host names it in LATEST_RELEASE_<major>_<OS>.
const char* edge_os_name() {
#ifdef _WIN32
  return "WINDOWS";
#elif defined(__APPLE__)
  return "MACOS";
#else
  return "LINUX";
#endif
}

bool is_edge(BrowserKind kind) { return kind == BrowserKind::Edge; }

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

const char* browser_kind_name(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Chrome: return "chrome";
    case BrowserKind::Edge: return "edge";
    case BrowserKind::Chromium: return "chromium";
  }
  return "chrome";
}

const char* browser_label(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Chrome: return "Chrome";
    case BrowserKind::Edge: return "Edge";
    case BrowserKind::Chromium: return "Chromium";
  }
  return "Chrome";
}

std::string driver_file_name(BrowserKind kind) {
#ifdef _WIN32
  return is_edge(kind) ? "msedgedriver.exe" : "chromedriver.exe";
#else
  return is_edge(kind) ? "msedgedriver" : "chromedriver";
#endif
}

const char* driver_label(BrowserKind kind) { return is_edge(kind) ? "msedgedriver" : "ChromeDriver"; }

int BrowserInfo::major() const { return version ? major_version(*version) : 0; }

namespace {

// A folder named by an environment variable (read wide on Windows: user names and folders may hold
// any character).
std::optional<fs::path> env_folder(const char* name) {
  if (const auto value = platform::getenv_nonempty(name)) return platform::utf8_path(*value);
  return std::nullopt;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

BrowserInfo describe_browser(BrowserKind kind, const fs::path& path) {
  BrowserInfo info;
  info.kind = kind;
  info.path = path;
  info.version = program_version(path);
  return info;
}

// A configured browser's kind, from its file name.
BrowserKind kind_of(const fs::path& program) {
  std::string name = path_utf8(program.filename());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("edge") != std::string::npos) return BrowserKind::Edge;
  if (name.find("chromium") != std::string::npos) return BrowserKind::Chromium;
  return BrowserKind::Chrome;
}

#ifdef _WIN32
// Where Windows installers put the browser `exe` (chrome.exe, msedge.exe): the App Paths entry
// the installer registered (per user, then for the machine), then the usual folders.
std::optional<fs::path> find_installed(const char* exe, const char* folder) {
  const std::string key = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (const auto hive : {platform::RegistryHive::CurrentUser, platform::RegistryHive::LocalMachine}) {
    auto text = platform::read_registry_text(hive, key, "");
    if (!text) continue;
    // Some installers write the path quoted.
    if (text->size() >= 2 && text->front() == '"' && text->back() == '"') *text = text->substr(1, text->size() - 2);
    if (const fs::path p = utf8_path(*text); !text->empty() && is_file(p)) return p;
  }
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    const auto base = env_folder(variable);
    if (!base) continue;
    const fs::path p = *base / platform::utf8_path(folder) / exe;
    if (is_file(p)) return p;
  }
  return std::nullopt;
}
#endif

}  // namespace

std::vector<BrowserInfo> find_browsers(const std::optional<fs::path>& configured) {
  std::vector<BrowserInfo> found;
  if (configured) {
    if (is_file(*configured)) found.push_back(describe_browser(kind_of(*configured), *configured));
    return found;
  }
#ifdef _WIN32
  if (auto chrome = find_installed("chrome.exe", "Google\\Chrome\\Application"))
    found.push_back(describe_browser(BrowserKind::Chrome, *chrome));
  if (auto edge = find_installed("msedge.exe", "Microsoft\\Edge\\Application"))
    found.push_back(describe_browser(BrowserKind::Edge, *edge));
#else
  struct Name {
    const char* program;
    BrowserKind kind;
  };
  constexpr Name CHROMES[] = {{"chromium", BrowserKind::Chromium}, {"chromium-browser", BrowserKind::Chromium},
                              {"google-chrome", BrowserKind::Chrome}, {"google-chrome-stable", BrowserKind::Chrome},
                              {"chrome", BrowserKind::Chrome}};
  for (const auto& n : CHROMES) {
    if (auto p = platform::find_on_path(n.program)) {
      found.push_back(describe_browser(n.kind, *p));
      break;
    }
  }
  for (const char* edge : {"microsoft-edge", "microsoft-edge-stable"}) {
    if (auto p = platform::find_on_path(edge)) {
      found.push_back(describe_browser(BrowserKind::Edge, *p));
      break;
    }
  }
#endif
  return found;
}

std::optional<BrowserInfo> find_browser(const std::optional<fs::path>& configured) {
  auto all = find_browsers(configured);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::string no_browser_message() {
#ifdef _WIN32
  return "没有找到 Chrome 或 Edge 浏览器：统计数据的抓取需要其中之一，请安装 Google Chrome 或 Microsoft Edge 后再试";
#else
  return "没有找到 Chrome、Chromium 或 Edge 浏览器：统计数据的抓取需要其中之一，请安装 chromium（或 Google Chrome、Microsoft Edge）后再试";
#endif
}

DriverSource official_driver_source(BrowserKind kind) {
  DriverSource s;
  if (is_edge(kind)) {
    s.index_url = DEFAULT_EDGE_DRIVER_URL;
    s.download_host = DEFAULT_EDGE_DRIVER_HOST;
  } else {
    s.download_path = DEFAULT_DRIVER_DOWNLOAD_PATH;
  }
  return s;
}

fs::path default_driver_cache_dir() {
#ifdef _WIN32
  if (auto local = env_folder("LOCALAPPDATA")) return *local / "vantrel" / "drivers";
#else
  if (auto xdg = env_folder("XDG_CACHE_HOME")) return *xdg / "vantrel" / "drivers";
  if (auto home = env_folder("HOME")) return *home / ".cache" / "vantrel" / "drivers";
#endif
  std::error_code ec;
  return fs::temp_directory_path(ec) / "vantrel" / "drivers";
}

fs::path driver_cache_folder(const fs::path& cache_dir, BrowserKind kind, int major) {
  return cache_dir / (std::string(is_edge(kind) ? "edge" : "chrome") + "-" + std::to_string(major));
}

std::optional<fs::path> find_cached_driver(const fs::path& cache_dir, BrowserKind kind, int major) {
  if (major <= 0) return std::nullopt;
  const fs::path folder = driver_cache_folder(cache_dir, kind, major);
  const std::string file = driver_file_name(kind);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Downloads are kept under a folder named by their version; that version must be of this major.
    const std::string version = path_utf8(it->path().filename());
    if (!is_version_text(version) || major_version(version) != major) continue;
    const fs::path driver = it->path() / file;
    std::error_code file_ec;
    if (!fs::is_regular_file(driver, file_ec)) continue;
    const auto t = fs::last_write_time(driver, file_ec);
    if (file_ec) continue;
    if (!best || t > best_time) {
      best = driver;
      best_time = t;
    }
  }
  return best;
}

std::optional<fs::path> find_driver_on_path(BrowserKind kind) {
  if (auto on_path = platform::find_on_path(driver_file_name(kind))) return on_path;
  std::error_code ec;
#ifndef _WIN32
  if (!is_edge(kind)) {
    for (const char* known : {"/usr/lib/chromium/chromedriver", "/usr/lib/chromium-browser/chromedriver",
                              "/snap/bin/chromium.chromedriver"}) {
      if (fs::is_regular_file(known, ec)) return fs::path(known);
    }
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
  const auto text = platform::program_version_text(program);
  if (!text) return std::nullopt;
  return version_in_text(*text);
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

// The path of an address: from the first "/" after the host up to a query or fragment.
std::string url_path(const std::string& url) {
  const auto scheme = url.find("://");
  const std::size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto path_start = url.find('/', host_start);
  if (path_start == std::string::npos) return "/";
  const auto end = url.find_first_of("?#", path_start);
  return url.substr(path_start, end == std::string::npos ? std::string::npos : end - path_start);
}

// Whether an address's path lies under `prefix`. Dot steps, escapes and backslashes are refused
// outright: the transfer or the server would resolve them to a path outside it.
bool path_within(const std::string& url, const std::string& prefix) {
  if (prefix.empty()) return true;
  const std::string path = url_path(url);
  if (path.rfind(prefix, 0) != 0 || path.find_first_of("%\\") != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string step = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (step == "." || step == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

net::HttpResult fetch(const std::string& url, const DriverSource& source, std::uint64_t max_bytes, long idle_s,
                      const std::function<bool()>& abandon) {
  net::HttpRequest req;
  req.url = url;
  req.connect_timeout_ms = 5000;
  req.idle_timeout_s = idle_s;
  req.follow_redirects = true;
  req.https_only = true;  // a redirect to http is refused by the transfer itself
  req.max_body_bytes = max_bytes;
  req.ca_file = source.ca_file;
  req.abandon = abandon;
  return net::perform(req);
}

// A fetch that did not bring a 200: the host and the reason, and whether the host could be reached.
[[noreturn]] void fetch_failed(const std::string& url, const net::HttpResult& result) {
  throw DriverDownloadError(net::failure_summary(url, result), !result.ok() && result.error == net::HttpError::Connect);
}

[[noreturn]] void refused(const std::string& url, const std::string& reason) {
  throw DriverDownloadError(net::failure_summary(url, reason), false);
}

// Where a fetch's redirects ended.
std::string final_url_of(const std::string& url, const net::HttpResponse& response) {
  return response.effective_url.empty() ? url : response.effective_url;
}

// The index's answer counts only from the index's own host or the trusted download host: a
// redirect elsewhere could name any archive it likes.
void check_index_host(const std::string& index_url, const net::HttpResponse& response, const DriverSource& source) {
  const std::string final_url = final_url_of(index_url, response);
  const auto final_host = https_host(final_url);
  if (final_host && (final_host == https_host(index_url) || *final_host == source.download_host)) return;
  log_detail(fmt::format("[Driver] {} → {}", index_url, final_url));
  refused(index_url, fmt::format("驱动版本索引被转到了 {}，不是索引自己的主机或受信任的 {}，已拒绝",
                                 final_host ? *final_host : net::url_host(final_url), source.download_host));
}

struct Release {
  std::string version;
  std::string archive_url;
  std::string member;  // the driver's place in the archive
};

// Chrome for Testing: a JSON index of versions, each with its downloads per platform.
Release chrome_release(const std::string& base, const DriverSource& source, int major,
                       const std::function<bool()>& abandon) {
  const std::string index_url =
      base + (major > 0 ? "/latest-versions-per-milestone-with-downloads.json" : "/last-known-good-versions-with-downloads.json");
  const net::HttpResult index = fetch(index_url, source, MAX_DRIVER_INDEX_BYTES, 20, abandon);
  if (!index.ok() || index.response->status != 200) fetch_failed(index_url, index);
  check_index_host(index_url, *index.response, source);
  const auto json = try_parse_json(index.response->body);
  if (!json || !json->is_object()) refused(index_url, "驱动版本索引无法识别");
  Release r;
  try {
    const auto& entry = major > 0 ? json->at("milestones").at(std::to_string(major)) : json->at("channels").at("Stable");
    r.version = entry.at("version").get<std::string>();
    for (const auto& d : entry.at("downloads").at("chromedriver"))
      if (d.at("platform").get<std::string>() == platform_name()) r.archive_url = d.at("url").get<std::string>();
  } catch (const std::exception&) {
    if (major > 0) refused(index_url, fmt::format("驱动版本索引里没有浏览器主版本 {} 的驱动", major));
    refused(index_url, "驱动版本索引缺少稳定版的下载地址");
  }
  if (r.archive_url.empty() || r.version.empty())
    refused(index_url, fmt::format("驱动版本索引没有 {} 平台的驱动", platform_name()));
  r.member = std::string("chromedriver-") + platform_name() + "/" + driver_file_name(BrowserKind::Chrome);
  return r;
}

// Microsoft's Edge driver host: a text file names the newest driver of a major version (UTF-16
// with a byte-order mark as Microsoft serves it, or plain text from a mirror); the archive sits in
// a folder named by that version, the driver at its top.
Release edge_release(const std::string& base, const DriverSource& source, int major,
                     const std::function<bool()>& abandon) {
  const std::string index_url =
      base + (major > 0 ? fmt::format("/LATEST_RELEASE_{}_{}", major, edge_os_name()) : std::string("/LATEST_STABLE"));
  const net::HttpResult index = fetch(index_url, source, 4096, 20, abandon);
  if (!index.ok() || index.response->status != 200) fetch_failed(index_url, index);
  check_index_host(index_url, *index.response, source);
  std::string text;
  for (char c : index.response->body)
    if (c != '\0') text.push_back(c);  // UTF-16 digits and dots are ASCII with a zero byte each
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    text.erase(0, 2);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  Release r;
  r.version = text;
  if (!is_version_text(r.version)) refused(index_url, "驱动版本号不是数字和点，已拒绝");
#ifdef _WIN32
  r.archive_url = base + "/" + r.version + "/edgedriver_win64.zip";
#elif defined(__APPLE__)
  r.archive_url = base + "/" + r.version + "/edgedriver_mac64.zip";
#else
  r.archive_url = base + "/" + r.version + "/edgedriver_linux64.zip";
#endif
  r.member = driver_file_name(BrowserKind::Edge);
  return r;
}

}  // namespace

DownloadedDriver download_driver(BrowserKind kind, const DriverSource& source, const fs::path& cache_dir, int major,
                                 const std::function<bool()>& abandon) {
  std::string base = source.index_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!https_host(base)) refused(base, "驱动下载地址必须是 https");
  const Release release =
      is_edge(kind) ? edge_release(base, source, major, abandon) : chrome_release(base, source, major, abandon);
  const std::string& version = release.version;
  const std::string& url = release.archive_url;
  // The version names a folder of the cache: digits and dots, nothing that could climb out of it.
  if (!is_version_text(version)) refused(url, fmt::format("驱动版本号 \"{}\" 不是数字和点，已拒绝", version));
  if (major > 0 && major_version(version) != major)
    refused(url, fmt::format("浏览器与驱动的版本不同：浏览器主版本 {}，驱动 {}", major, version));
  const auto host = https_host(url);
  if (!host) refused(url, "驱动下载地址必须是 https");
  if (*host != source.download_host)
    refused(url, fmt::format("驱动下载地址的主机 {} 不是受信任的 {}", *host, source.download_host));
  if (!path_within(url, source.download_path))
    refused(url, fmt::format("驱动下载地址 {} 不在受信任的 {}{} 之下", url_path(url), source.download_host, source.download_path));

  const net::HttpResult zip = fetch(url, source, MAX_DRIVER_ARCHIVE_BYTES, 30, abandon);
  if (!zip.ok() || zip.response->status != 200) fetch_failed(url, zip);
  // Redirects are followed, so the answer may come from elsewhere: only the trusted host's and
  // path's counts.
  const std::string final_url = final_url_of(url, *zip.response);
  if (const auto final_host = https_host(final_url); !final_host || *final_host != source.download_host) {
    log_detail(fmt::format("[Driver] {} → {}", url, final_url));
    refused(url, fmt::format("驱动下载被转到了 {}，不是受信任的 {}，已拒绝",
                             final_host ? *final_host : net::url_host(final_url), source.download_host));
  }
  if (!path_within(final_url, source.download_path)) {
    log_detail(fmt::format("[Driver] {} → {}", url, final_url));
    refused(url, fmt::format("驱动下载被转到了 {}，不在受信任的 {}{} 之下，已拒绝", url_path(final_url),
                             source.download_host, source.download_path));
  }
  std::string driver;
  try {
    driver = unzip_member(zip.response->body, release.member);
  } catch (const std::runtime_error& e) {
    refused(url, e.what());
  }
  if (driver.empty()) refused(url, "压缩包里的驱动是空文件");

  const std::string file = driver_file_name(kind);
  const fs::path dir = driver_cache_folder(cache_dir, kind, major_version(version)) / version;
  const fs::path target = dir / file;
  const fs::path part = dir / (file + ".part");
  try {
    fs::create_directories(dir);
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(driver.data(), static_cast<std::streamsize>(driver.size()));
    // The last bytes leave the stream's buffer only here: a failure now is a cut driver.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(part, ignored);
      log_detail(fmt::format("[Driver] 写入 {} 失败", path_utf8(part)));
      throw DriverSaveError(fmt::format("驱动无法写入 {}（磁盘已满或没有写入权限）", path_utf8(dir)));
    }
    fs::permissions(part, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(part, target);
  } catch (const fs::filesystem_error& e) {
    log_detail(fmt::format("[Driver] {}", e.what()));
    std::error_code ignored;
    fs::remove(part, ignored);
    throw DriverSaveError(fmt::format("驱动无法保存到 {}（磁盘已满、没有写入权限或文件被占用）", path_utf8(dir)));
  }
  return {target, version};
}

}  // namespace vantrel::maintenance
