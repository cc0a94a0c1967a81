#pragma once
// The official augment database (augments_official.json), its name index and its rarity
// reference, built from the game's own files as CommunityDragon mirrors them.
//
// Full build: the client's augment lists and augment table, the mode data (kiwi.bin.json, about
// 12 MB) and the client's string table (about 31 MB), cached in a folder. Light build: only the
// two small client files and the English table; descriptions and mode-data fields are carried
// over from the previous database by API name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"
#include "maintenance/context.hpp"

namespace vantrel::maintenance {

inline constexpr const char* SCHEMA = "zerrowin.augments.official/v2";
inline constexpr const char* FULL_BUILD_SOURCE =
    "CommunityDragon（Riot 官方数据镜像）· LCU augment-lists + cherry-augments + kiwi.bin";
inline constexpr const char* LIGHT_BUILD_SOURCE = "CommunityDragon · LCU augment-lists + cherry-augments（轻量自检，无描述）";
inline constexpr const char* DEFAULT_LOCALE = "zh_cn";
inline constexpr const char* DEFAULT_MODE = "KIWI,KIWI_JADE";
// The full build on its own defaults to the plain mode; the command line passes DEFAULT_MODE.
inline constexpr const char* DEFAULT_FULL_BUILD_MODE = "KIWI";

// A cached source of this size or less is taken for a broken earlier download and fetched again.
inline constexpr std::uintmax_t CACHE_REUSE_ABOVE_BYTES = 1024;
inline constexpr std::uint64_t DOWNLOAD_CHUNK_BYTES = 262144;     // 256 KiB
inline constexpr std::uint64_t PROGRESS_EVERY_BYTES = 4194304;   // 4 MiB
inline constexpr int DOWNLOAD_TRIES = 4;
inline constexpr int OPTIONAL_DOWNLOAD_TRIES = 2;
// The string table is about 31 MB; a source this large is not one of ours.
inline constexpr std::uintmax_t MAX_SOURCE_BYTES = 512ull << 20;
// The augment lists and the augment tables are about 140 KB together.
inline constexpr std::uintmax_t MAX_SMALL_SOURCE_BYTES = 16ull << 20;

// A build that cannot go on: a required source that could not be had, a pool missing from the
// lists. what() is the line to show.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Markup removed: <br> forms become newlines, &nbsp; a blank, &amp; "&", tags deleted, trimmed.
std::string strip_tags(std::string_view text);
std::string strip_tags_value(const ojson& value);  // any JSON value in its text form; null: ""
// "/a/b/ARAM_Foo/" -> "ARAM_Foo".
std::string path_to_api(std::string_view path);
// AugmentData objects of the mode data (JSON text) by AugmentNameId, met depth-first in document
// order; a later object with the same id replaces the stored one only when it has more members.
// Throws DataFileError on text that is not JSON.
std::map<std::string, ojson> collect_augment_data(std::string_view mode_data);
// The string table's `entries` (JSON text) by string_table_key_form of the key; a later key wins.
// Throws DataFileError on text that is not JSON or has no `entries` object.
std::map<std::string, std::string> read_string_table(std::string_view text);
// How the string table's index spells a key: lower-cased; a hash form "{hex}" with its digits in
// lower case and without leading zeros.
std::string string_table_key_form(std::string_view key);
// The index keys under which the text of `key` may stand: the key itself, then the hash forms that
// CommunityDragon writes for keys it has not resolved. Its tooling hashes the lower-cased key with
// XXH3-64 (game files from patch 14.15 on; XXH64 with seed 0 before) and keeps the low 39 bits
// (string tables of format 4 and 5; 40 bits for older ones). All four forms are tried, newest first.
std::vector<std::string> string_table_keys(std::string_view key);
// Throws DataFileError unless `text` is JSON as the program reads it (no byte order mark, bounded
// nesting). Checks without building the value, so it is quick on the 31 MB string table.
void check_json_text(std::string_view text);

// 16 lower-case hex characters of the SHA-1 of the pool's sorted "apiName|nameZh|rarity" lines.
std::string pool_signature(const ojson& db);
// Write augment_alias_zh.json / augments_rarity_map.json into `data_dir`, atomically; return the
// path. Throw std::runtime_error when the file cannot be written.
std::filesystem::path write_alias_index(const ojson& db, const std::filesystem::path& data_dir);
std::filesystem::path write_rarity_reference(const ojson& db, const std::filesystem::path& data_dir);

// Why `fresh` must not replace `local`: its usable pool is empty, or less than half of the local
// one's (a cut or hostile source, not a patch). Nothing when it may.
std::optional<std::string> pool_shrink_problem(const ojson& fresh, const ojson* local);

// Label of a rarity code of the augment table ("kGold" -> 黄金); "" for unknown codes.
std::string rarity_label(std::string_view code);

// Where each source lives, for a CommunityDragon base address and a locale.
struct SourceUrls {
  std::string augment_lists;
  std::string augment_table;
  std::string augment_table_en;
  std::string mode_data;
  std::string string_table;
};
SourceUrls source_urls(const std::string& cdragon_base, const std::string& locale);

class AugmentBuilder {
 public:
  explicit AugmentBuilder(MaintenanceContext ctx);

  // Cached download: a destination larger than 1024 bytes is reused unless `refresh`; otherwise
  // the body streams into "<dest>.part", must parse as JSON, and only then replaces `dest`.
  // Throws BuildError "下载失败 {url}: {last error}" after the last try.
  // The body is cut off (a failed attempt) once it passes `max_bytes`.
  std::filesystem::path download(const std::string& url, const std::filesystem::path& dest, bool refresh = false,
                                 int tries = DOWNLOAD_TRIES, std::uintmax_t max_bytes = MAX_SOURCE_BYTES);
  // Two tries; a failure is printed and gives nothing.
  std::optional<std::filesystem::path> download_optional(const std::string& url, const std::filesystem::path& dest,
                                                         bool refresh = false,
                                                         std::uintmax_t max_bytes = MAX_SMALL_SOURCE_BYTES);
  // The game version: versions.json in the cache folder, else Data Dragon's list; "unknown".
  std::string fetch_patch(const std::optional<std::filesystem::path>& cache = std::nullopt);

  ojson build(const std::string& locale = DEFAULT_LOCALE, const std::string& mode = DEFAULT_FULL_BUILD_MODE,
              const std::optional<std::filesystem::path>& cache = std::nullopt, bool refresh = false);
  ojson build_minimal(const std::optional<std::filesystem::path>& cache = std::nullopt,
                      const std::string& locale = DEFAULT_LOCALE, const std::string& mode = DEFAULT_MODE,
                      const std::optional<std::filesystem::path>& preserve_path = std::nullopt);

  const MaintenanceContext& context() const { return ctx_; }

 private:
  std::filesystem::path cache_dir(const std::optional<std::filesystem::path>& cache) const;
  std::string generated_at() const;

  MaintenanceContext ctx_;
};

}  // namespace vantrel::maintenance
