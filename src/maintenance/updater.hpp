#pragma once
// Refreshing data files without the browser: the download of the prepared files from the
// program's data repository, and the augment database self-check (a light build from
// CommunityDragon at most every three days, replacing the local database when its pool changed).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "maintenance/context.hpp"

namespace vantrel::maintenance {

struct RepositoryFile {
  const char* relative_path;  // under the repository's base address
  const char* file_name;      // in the data directory
  const char* label;          // in the log
  std::uint64_t max_bytes;    // the download is cut off past this (the real files are far smaller)
};

// In the order they are fetched.
inline constexpr RepositoryFile REPOSITORY_FILES[] = {
    {"data/hero_augments.csv", "hero_augments.csv", "英雄海克斯数据", 16u << 20},
    {"data/champions.json", "champions.json", "英雄名称映射", 1u << 20},
    {"data/pinyin_map.json", "pinyin_map.json", "拼音检索索引", 1u << 20},
    {"data/augments_official.json", "augments_official.json", "官方海克斯数据库", 16u << 20},
    {"data/augment_alias_zh.json", "augment_alias_zh.json", "海克斯中文别名索引", 4u << 20},
};

inline constexpr long REPOSITORY_TIMEOUT_S = 30;
inline constexpr double DEFAULT_CHECK_INTERVAL_DAYS = 3;

// Why `body` is not a whole, usable file of the kind `file_name` names; nothing when it is one.
// The statistics file: the current header, at least one row, six fields in every row, CR LF after
// every row (a body cut off mid-row fails here even when no length was announced). Name maps and
// the name index: a non-empty JSON object of texts. The database: at least one usable pool record.
std::optional<std::string> check_data_file(std::string_view file_name, std::string_view body);

// Why `body` would put less in place of the local file `local` holds; nothing when it would not.
// Champions never leave the game, so a name map may lose at most MAX_CHAMPIONS_REMOVED of the local
// keys, and the statistics may lack at most as many of the champions that the local statistics
// (as far as they can be read) and the local champion list name, counted as champions, not rows:
// without a readable local statistics file the champion list alone is the measure; nor may they
// hold fewer than half of the local rows that read. The database's
// pool and the name index may not shrink below half of a readable, valid local file.
std::optional<std::string> check_not_less(std::string_view file_name, std::string_view body,
                                          const std::filesystem::path& local);

// Interrupted writes leave their temporary files beside the data files (".NAME.XXXXXX.tmp", on
// Windows "NAME.<pid>.<ticks>.tmp"); removes those of `data_dir` older than LEFTOVER_TEMP_AGE.
// Called at the start of the program and of the data tools. Returns how many were removed.
inline constexpr std::chrono::seconds LEFTOVER_TEMP_AGE{60};
std::size_t remove_leftover_temp_files(const std::filesystem::path& data_dir);

// Fetches the repository files (all five, or those named by `only`, by file name or relative
// path) and puts each one that is a valid file of its kind in place of the local one, atomically.
// True when every one succeeded. With no repository address configured it says so and returns
// false.
bool download_from_github(const MaintenanceContext& ctx, const LogSink& log = {},
                          const std::vector<std::string>& only = {});

// The self-check. True only when the local database was replaced. Reports its own failures; only
// a state file of the wrong shape (a non-empty top level that is no object, a `last_check` that is
// no number) throws std::runtime_error from the interval test.
bool auto_check_official_augments(const MaintenanceContext& ctx, const LogSink& log = {},
                                  double interval_days = DEFAULT_CHECK_INTERVAL_DAYS, bool force = false);

}  // namespace vantrel::maintenance
