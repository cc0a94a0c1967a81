#pragma once
// Directories, data file paths, shared constants and the persisted user settings.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.hpp"
#include "core/json_io.hpp"

namespace vantrel {

// Base directory: $VANTREL_HOME when set; else the executable's folder when it holds data/;
// else (a run from the build tree) the nearest ancestor holding data/ and CMakeLists.txt.
std::filesystem::path get_base_dir();
// The same rule without $VANTREL_HOME: where the program itself is installed (or checked out).
std::filesystem::path get_install_dir();
// Why the base directory cannot serve (a $VANTREL_HOME that does not exist or holds no data/, or no
// data/ at all), as one Chinese line naming the variable and the path; nothing when it can.
std::optional<std::string> base_dir_problem();

// Where the program keeps what it writes (data/, logs/, the download caches) when its own folder
// cannot be written to (a zip unpacked under C:\Program Files): %LOCALAPPDATA%\Vantrel on Windows,
// $XDG_DATA_HOME/vantrel (~/.local/share/vantrel) elsewhere. Empty when the system names no such place.
std::filesystem::path user_data_dir();

// The base directory the program works in: `program_dir` when the program can write there (and
// into its data/); otherwise `user_dir`. Once `user_dir` has served a program folder, it stays the
// base of that folder for every later start, elevated or not (an elevated copy can write into
// C:\Program Files, the same player's next start cannot); it is also the base of a program folder
// that holds none of the player's data (settings, statistics) while `user_dir` does (a new release
// unpacked beside the old one), unless the folder was given by $VANTREL_HOME (`chosen_home`) or is a
// checkout. A program folder without data/ stays the base (there is nothing to move).
// Every start in `user_dir` installs the program's shipped data into its data/
// (install_shipped_data; the first time with the player's files of the program folder too). When
// neither can be written to, the program folder all the same (the writes then fail and say so).
// `notice` is the one Chinese line that says where the data is when it is not in the program
// folder; `lines` what the install of shipped data reported.
struct WritableBase {
  std::filesystem::path dir;
  bool fell_back = false;
  std::string notice;
  std::vector<std::string> lines;
};
WritableBase writable_base_dir(const std::filesystem::path& program_dir, const std::filesystem::path& user_dir,
                               bool chosen_home = false);
// In `user_dir`: the program folders whose data it has held, one per line.
inline constexpr const char* PROGRAM_FOLDERS_FILENAME = "program_folders.txt";

// Fixed once, at start-up. Do not use them from other static initialisers.
// PROGRAM_DIR: get_base_dir(), where data/ ships and assets/ and models/ are. BASE_DIR: where the
// program reads and writes its data/, logs/ and caches: PROGRAM_DIR, or the user folder when
// PROGRAM_DIR is read-only (DATA_LOCATION says so).
extern const std::filesystem::path PROGRAM_DIR;
extern const WritableBase DATA_LOCATION;
extern const std::filesystem::path BASE_DIR;
// What the player is told about DATA_LOCATION: its notice when the data is not in the program
// folder, then what the install of shipped data reported.
std::vector<std::string> data_location_lines();
extern const std::filesystem::path DATA_DIR;
extern const std::filesystem::path CHAMPION_ID_FILE;    // champions.json
extern const std::filesystem::path PINYIN_FILE;         // pinyin_map.json
extern const std::filesystem::path CHAMPION_TITLES_FILE;  // champion_titles.json
extern const std::filesystem::path CSV_FILE;            // hero_augments.csv
extern const std::filesystem::path AUGMENTS_FILE;       // augments_official.json
extern const std::filesystem::path AUGMENT_ALIAS_FILE;  // augment_alias_zh.json
extern const std::filesystem::path SETTINGS_FILE;       // settings.json
extern const std::filesystem::path ARAM_RUNES_FILE;     // aram_runes.json

// File names inside the data directory, for code that works on another base directory.
inline constexpr const char* CHAMPION_ID_FILENAME = "champions.json";
inline constexpr const char* PINYIN_FILENAME = "pinyin_map.json";
inline constexpr const char* CHAMPION_TITLES_FILENAME = "champion_titles.json";
inline constexpr const char* CSV_FILENAME = "hero_augments.csv";
inline constexpr const char* AUGMENTS_FILENAME = "augments_official.json";
inline constexpr const char* AUGMENT_ALIAS_FILENAME = "augment_alias_zh.json";
inline constexpr const char* SETTINGS_FILENAME = "settings.json";
inline constexpr const char* ARAM_RUNES_FILENAME = "aram_runes.json";
inline constexpr const char* SYNC_STATE_FILENAME = "augments_sync_state.json";
inline constexpr const char* RARITY_MAP_FILENAME = "augments_rarity_map.json";
inline constexpr const char* COMBO_RECIPES_FILENAME = "combo_recipes.json";
inline constexpr const char* AUGDATA_DIRNAME = "_augdata";
inline constexpr const char* ASSETS_DIRNAME = "assets";

inline constexpr std::array<int, 4> HEX_LEVEL_CHECKPOINTS{1, 7, 11, 15};
// Order matters: on a tie the earlier (smaller) choice wins.
inline constexpr std::array<int, 4> AUTO_DELAY_CHOICES{0, 3, 5, 10};

// Readers (tabs of the one browser) a statistics crawl runs at once: the setting crawl_parallel.
inline constexpr int DEFAULT_CRAWL_PARALLEL = 3;
inline constexpr int MAX_CRAWL_PARALLEL = 6;

struct Settings {
  bool auto_accept = true;
  bool auto_ready = true;
  bool auto_hex = true;
  bool auto_apply_runes = false;
  bool overlay_topmost = true;
  int auto_accept_delay = 5;
  std::string wegame_path;
  // Statistics pages read at once by a data update (1 to MAX_CRAWL_PARALLEL).
  int crawl_parallel = DEFAULT_CRAWL_PARALLEL;

  bool operator==(const Settings&) const = default;
  // The eight fields in their fixed order.
  ojson to_json() const;
};

inline const Settings DEFAULT_SETTINGS{};

// The delay snapped to AUTO_DELAY_CHOICES, or `default_value` when it has no whole-number form.
int normalize_delay(const ojson& value, int default_value = 5);

// A settings record from any JSON value: the known fields normalised, the rest defaults.
Settings settings_from_json(const ojson& record);

// The file content exactly as stored: two-space indentation, no final newline.
std::string settings_file_text(const Settings& settings);

// The settings file is a few hundred bytes; anything past this is damage, refused before it is
// parsed (the load runs on the GUI thread).
inline constexpr std::uintmax_t MAX_SETTINGS_BYTES = 1u << 20;

Settings load_settings(const std::filesystem::path& path = SETTINGS_FILE);
bool save_settings(const Settings& settings, const std::filesystem::path& path = SETTINGS_FILE);
// Takes a loose record (fields may be missing or extra); a non-object writes the defaults.
bool save_settings(const ojson& record, const std::filesystem::path& path = SETTINGS_FILE);

bool lower_process_priority();

}  // namespace vantrel
