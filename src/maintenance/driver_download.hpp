#pragma once
// The browser the statistics crawl drives and where its WebDriver comes from. Browsers: the one
// configured, else Chrome, then Microsoft Edge (Windows: the App Paths keys and the usual install
// folders; elsewhere the PATH). Drivers: one the download service fetched earlier for the browser's
// major version (kept in a cache folder of the user's), a fresh download from the kind's sources in
// order (the official index, then mirrors), or the driver installed on this machine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include "platform/text.hpp"

namespace vantrel::maintenance {

enum class BrowserKind { Chrome, Edge, Chromium };

// "chrome", "edge", "chromium": the names `vantrel-updater browser --json` prints.
const char* browser_kind_name(BrowserKind kind);
// "Chrome", "Edge", "Chromium": the names in the log.
const char* browser_label(BrowserKind kind);
// The driver's file name: chromedriver (Chrome and Chromium) or msedgedriver, ".exe" on Windows.
std::string driver_file_name(BrowserKind kind);
// "ChromeDriver" or "msedgedriver", for the log.
const char* driver_label(BrowserKind kind);

struct BrowserInfo {
  BrowserKind kind = BrowserKind::Chrome;
  std::filesystem::path path;
  std::optional<std::string> version;  // digits and dots; absent when the program does not tell
  int major() const;                   // 0 without a version
};

// The browsers the crawl may drive, best first: `configured` alone when given (its kind from its
// file name; absent from the list when no such file exists), else the first Chrome (Chromium on
// Linux) found and then the first Edge. Windows looks for Chrome in the App Paths keys (per user,
// then machine), %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA% under
// Google\Chrome\Application, and for Edge the same under Microsoft\Edge\Application; Linux on the
// PATH. Versions come from each program (platform::program_version_text).
std::vector<BrowserInfo> find_browsers(const std::optional<std::filesystem::path>& configured);
// The first of them.
std::optional<BrowserInfo> find_browser(const std::optional<std::filesystem::path>& configured);

// What a player is told when neither Chrome nor Edge is there: what to install, nothing about networks.
std::string no_browser_message();

// The official download services. Chrome for Testing's JSON index sends the archive to its storage
// host; Microsoft's Edge driver host answers LATEST_RELEASE_<major>_<OS> and keeps the archives.
inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_URL = "https://googlechromelabs.github.io/chrome-for-testing";
inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_HOST = "storage.googleapis.com";
// That host serves every public bucket of its cloud: the official archives are those of one bucket.
inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_PATH = "/chrome-for-testing-public/";
inline constexpr const char* DEFAULT_EDGE_DRIVER_URL = "https://msedgedriver.microsoft.com";
inline constexpr const char* DEFAULT_EDGE_DRIVER_HOST = "msedgedriver.microsoft.com";
// A driver archive is about 10 MB; the index about 1 MB.
inline constexpr std::uint64_t MAX_DRIVER_ARCHIVE_BYTES = 64u << 20;
inline constexpr std::uint64_t MAX_DRIVER_INDEX_BYTES = 16u << 20;
// The driver itself is about 20 MB unpacked; an archive that declares more is refused before any
// memory is set aside for it (the field allows up to 4 GiB).
inline constexpr std::uint64_t MAX_DRIVER_UNPACKED_BYTES = 256u << 20;

// The driver was fetched but could not be kept in the cache: a failure of this machine's disk or
// folders, not of the network. The text is Chinese; the file system's own words go to the detail log.
struct DriverSaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A download that failed; `unreachable` when no connection to the source could be made at all (the
// one case where a proxy may help).
struct DriverDownloadError : std::runtime_error {
  DriverDownloadError(const std::string& what, bool unreachable_)
      : std::runtime_error(what), unreachable(unreachable_) {}
  bool unreachable;
};

// What the download trusts: the index's address (https only) and the host its archive addresses
// must name. `ca_file`: a certificate to trust besides the system's (a stand-in index).
// `download_path`: when set, the path every archive address must begin with (a host shared by
// many owners, such as a cloud storage host, serves theirs as well).
struct DriverSource {
  std::string index_url = DEFAULT_DRIVER_DOWNLOAD_URL;
  std::string download_host = DEFAULT_DRIVER_DOWNLOAD_HOST;
  std::optional<std::filesystem::path> ca_file;
  std::string download_path;
};

// The official source of a kind's drivers (Chrome's archives pinned to the official bucket).
DriverSource official_driver_source(BrowserKind kind);

#ifdef _WIN32
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver.exe";
#else
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver";
#endif

// ~/.cache/vantrel/drivers ($XDG_CACHE_HOME when set); %LOCALAPPDATA%\vantrel\drivers.
std::filesystem::path default_driver_cache_dir();

// The folder that keeps downloads of `kind`'s driver for browsers of major version `major`:
// `cache_dir`/<chrome|edge>-<major> (Chromium shares Chrome's drivers).
std::filesystem::path driver_cache_folder(const std::filesystem::path& cache_dir, BrowserKind kind, int major);

// The most recently modified driver kept for `kind` and `major` (under driver_cache_folder, in a
// folder named by the driver's version). Never one of another major; nothing for major 0.
std::optional<std::filesystem::path> find_cached_driver(const std::filesystem::path& cache_dir, BrowserKind kind,
                                                        int major);

// The driver of `kind` on the PATH, else (Chrome's) where Debian's and other distributions'
// packages put it.
std::optional<std::filesystem::path> find_driver_on_path(BrowserKind kind = BrowserKind::Chromium);

// A version as the index and the programs give it: digits and dots only ("120.0.6099.109").
bool is_version_text(std::string_view text);
// The first version in a program's "--version" line ("Chromium 120.0.6099.109 built on ...").
std::optional<std::string> version_in_text(std::string_view text);
int major_version(std::string_view version);  // 0 when there is none
// The program's version (its version resource on Windows, `--version` elsewhere); absent when it
// does not tell.
std::optional<std::string> program_version(const std::filesystem::path& program);

struct DownloadedDriver {
  std::filesystem::path path;
  std::string version;
};

// The driver of `kind` for the browser's major version (`major`; 0: the stable channel) for this
// platform, from `source`: https only, also through redirects, the index's answer only from its
// own host or the trusted one (where its redirects end), the archive only from the trusted host
// and path (also where its redirects end), the version digits and dots, and the driver taken from
// its expected place in the archive ("chromedriver-<platform>/chromedriver", Edge's "msedgedriver"
// at the top) into driver_cache_folder/<version>/ and nowhere else; it is renamed into place only
// once every byte was written. `abandon` is asked while a fetch waits or takes its answer in;
// true gives the download up (DriverDownloadError, nothing kept).
// Throws DriverSaveError when it cannot be kept, DriverDownloadError with the host and the reason
// otherwise.
DownloadedDriver download_driver(BrowserKind kind, const DriverSource& source, const std::filesystem::path& cache_dir,
                                 int major = 0, const std::function<bool()>& abandon = {});

// The member of a zip archive named exactly `member`, unpacked. Throws std::runtime_error when the
// archive is damaged, lacks it, declares it larger than `max_size`, or names any entry that would
// leave the folder it is unpacked into (an absolute path, a drive, a ".." step).
std::string unzip_member(std::string_view archive, std::string_view member,
                         std::uint64_t max_size = MAX_DRIVER_UNPACKED_BYTES);

// A path as UTF-8 text (Windows paths may hold any Unicode), and back.
using platform::path_utf8;
using platform::utf8_path;

}  // namespace vantrel::maintenance
