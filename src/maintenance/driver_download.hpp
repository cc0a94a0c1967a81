#pragma once
// Where the scraper gets its ChromeDriver: a driver the download service fetched earlier (kept in
// a cache folder of the user's), a fresh download from the Chrome for Testing index, or the driver
// installed on this machine (the PATH, then the usual package locations).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel::maintenance {

inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_URL = "https://googlechromelabs.github.io/chrome-for-testing";
// The one host the index may send us to for the archive (Chrome for Testing's downloads today).
inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_HOST = "storage.googleapis.com";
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

// What the download trusts: the index's address (https only) and the host its archive addresses
// must name. `ca_file`: a certificate to trust besides the system's (a stand-in index).
struct DriverSource {
  std::string index_url = DEFAULT_DRIVER_DOWNLOAD_URL;
  std::string download_host = DEFAULT_DRIVER_DOWNLOAD_HOST;
  std::optional<std::filesystem::path> ca_file;
};

#ifdef _WIN32
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver.exe";
#else
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver";
#endif

// ~/.cache/vantrel/chromedriver ($XDG_CACHE_HOME when set); %LOCALAPPDATA%\vantrel\chromedriver.
std::filesystem::path default_driver_cache_dir();

// The most recently modified driver file anywhere under `cache_dir`; with `major`, only one kept
// for that major version (its folder is named by its version).
std::optional<std::filesystem::path> find_cached_driver(const std::filesystem::path& cache_dir, int major = 0);

// The driver on the PATH, else where Debian's and other distributions' packages put it.
std::optional<std::filesystem::path> find_driver_on_path();

// A version as the index and the programs give it: digits and dots only ("120.0.6099.109").
bool is_version_text(std::string_view text);
// The first version in a program's "--version" line ("Chromium 120.0.6099.109 built on ...").
std::optional<std::string> version_in_text(std::string_view text);
int major_version(std::string_view version);  // 0 when there is none
// `program --version`, read; absent when it cannot be run (and on Windows).
std::optional<std::string> program_version(const std::filesystem::path& program);
// The browser the scraper drives: `configured` when given, else the first of the usual names on the
// PATH.
std::optional<std::filesystem::path> find_browser(const std::optional<std::filesystem::path>& configured);

// The driver for the browser's major version (`major`; 0: the stable channel) for this platform,
// from the index of `source`: https only, also through redirects, the archive only from the
// trusted host (also where its redirects end), the version digits and dots, and the driver taken
// from its expected place in the archive ("chromedriver-<platform>/chromedriver") into
// `cache_dir`/<version>/ and nowhere else; it is renamed into place only once every byte was
// written. Returns its path. Throws DriverSaveError when it cannot be kept, std::runtime_error with
// the reason otherwise.
std::filesystem::path download_driver(const DriverSource& source, const std::filesystem::path& cache_dir, int major = 0);

// The member of a zip archive named exactly `member`, unpacked. Throws std::runtime_error when the
// archive is damaged, lacks it, declares it larger than `max_size`, or names any entry that would
// leave the folder it is unpacked into (an absolute path, a drive, a ".." step).
std::string unzip_member(std::string_view archive, std::string_view member,
                         std::uint64_t max_size = MAX_DRIVER_UNPACKED_BYTES);

}  // namespace vantrel::maintenance
