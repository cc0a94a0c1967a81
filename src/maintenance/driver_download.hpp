#pragma once
// Where the scraper gets its ChromeDriver: a driver the download service fetched earlier (kept in
// a cache folder of the user's), a fresh download from the Chrome for Testing index, or the driver
// installed on this machine (the PATH, then the usual package locations).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::maintenance {

inline constexpr const char* DEFAULT_DRIVER_DOWNLOAD_URL = "https://googlechromelabs.github.io/chrome-for-testing";

#ifdef _WIN32
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver.exe";
#else
inline constexpr const char* DRIVER_FILE_NAME = "chromedriver";
#endif

// ~/.cache/vantrel/chromedriver ($XDG_CACHE_HOME when set); %LOCALAPPDATA%\vantrel\chromedriver.
std::filesystem::path default_driver_cache_dir();

// The most recently modified driver file anywhere under `cache_dir`.
std::optional<std::filesystem::path> find_cached_driver(const std::filesystem::path& cache_dir);

// The driver on the PATH, else where Debian's and other distributions' packages put it.
std::optional<std::filesystem::path> find_driver_on_path();

// Fetches the stable channel's driver for this platform from the index at `base_url`
// (last-known-good-versions-with-downloads.json), unpacks it into `cache_dir`/<version>/ and
// returns its path. Throws std::runtime_error with the reason.
std::filesystem::path download_driver(const std::string& base_url, const std::filesystem::path& cache_dir);

// The member of a zip archive whose name ends with "/<file_name>" (or is `file_name`), unpacked.
// Throws std::runtime_error when the archive is damaged or lacks it.
std::string unzip_member(std::string_view archive, std::string_view file_name);

}  // namespace vantrel::maintenance
