#pragma once
// The game's window mode: read from the client's game settings, else from the game's own
// game.cfg beside the client, and switched to borderless while no game runs. In fullscreen the
// game owns the display: no window of ours draws over it and screen captures come back black.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/lcu_connector.hpp"

namespace vantrel {

enum class WindowMode { Fullscreen = 0, Windowed = 1, Borderless = 2 };

inline constexpr const char* ENDPOINT_GAME_SETTINGS = "/lol-game-settings/v1/game-settings";
inline constexpr const char* ENDPOINT_GAME_SETTINGS_SAVE = "/lol-game-settings/v1/save";
inline constexpr const char* GAME_CFG_BACKUP_SUFFIX = ".vantrel-bak";
// game.cfg is a few kilobytes; anything far larger is not one.
inline constexpr std::uintmax_t MAX_GAME_CFG_BYTES = 1u << 20;
// The game's own executable: while it runs, it writes its settings back when it exits.
inline constexpr const char* GAME_EXECUTABLE = "League of Legends.exe";

// The phases in which no game runs and the settings may be changed.
extern const std::set<std::string> WINDOW_MODE_SWITCH_PHASES;

// 0, 1, 2 as a mode; absent for any other value.
std::optional<WindowMode> window_mode_of(long long value);
// "fullscreen", "windowed", "borderless".
const char* window_mode_key(WindowMode mode);
// "全屏", "窗口", "无边框".
const char* window_mode_zh(WindowMode mode);

// How to leave fullscreen: in the game, or before it starts.
inline constexpr const char* FULLSCREEN_ADVICE =
    "在游戏中按 Esc → 设置 → 视频 → 窗口模式 → 无边框；或在开局前运行 vantrel-client borderless / 点主窗口的「改为无边框」";
// The line told about a fullscreen game.
std::string fullscreen_notice();

// --- game.cfg

// WindowMode= of the [General] section (section and key matched without regard to case, blanks
// around them ignored); absent when missing or not a whole number.
std::optional<long long> game_cfg_window_mode(std::string_view text);
// The same text with every WindowMode= value of [General] set to `value` and every other byte as
// it was. Without the key it is added under [General] (the section is appended when missing), with
// the file's own line ending.
std::string game_cfg_with_window_mode(std::string_view text, int value);
// Where game.cfg lies relative to the client's folder: Config/game.cfg (one folder holds client
// and game), then ../Game/Config/game.cfg (the Chinese client: LeagueClient/ beside Game/).
std::vector<std::filesystem::path> game_cfg_candidates(const std::filesystem::path& client_folder);
// The first candidate that is a regular file.
std::optional<std::filesystem::path> find_game_cfg(const std::filesystem::path& client_folder);

// --- reading

struct WindowModeReading {
  std::optional<WindowMode> mode;
  std::string source;                         // "client", "game.cfg" or empty (unknown)
  bool client_serves = false;                 // the client answered the game settings with the key
  std::optional<std::filesystem::path> game_cfg;  // the file found beside the client, when any
  std::optional<WindowMode> game_cfg_mode;        // its value, when readable
};

// The client's General.WindowMode when it answers it (while connected); else the game.cfg found
// beside the client's folder. Unknown stays unknown.
WindowModeReading read_window_mode(LCUConnector& lcu);

// --- switching

// Whether the game's process runs on this machine.
bool game_process_running();

struct SwitchOutcome {
  int exit_code = 1;
  std::vector<std::string> lines;  // Chinese, one a line, in the order they happened
};

// To borderless, only in a phase of WINDOW_MODE_SWITCH_PHASES and with no game process: the
// client's settings (PATCH, then save) when it serves them, and the game.cfg found (that one value,
// through a temporary file and a rename, the previous file kept once beside it as
// game.cfg.vantrel-bak); both read back. `game_running` is asked for the game's process.
SwitchOutcome switch_to_borderless(LCUConnector& lcu, const std::function<bool()>& game_running = game_process_running);

// Follows the mode for a program that runs beside the client (the engine, the console): reads it
// at most every POLL seconds and has a line to tell when a fullscreen game is first seen and when
// the mode changes after that. Unknown readings change nothing.
class WindowModeMonitor {
 public:
  static constexpr double POLL = 5.0;
  struct Change {
    WindowMode mode;
    std::optional<std::string> line;  // what to tell, when anything
  };
  // A change when the reading (taken when due) is known and differs from the last known one.
  std::optional<Change> poll(LCUConnector& lcu, double now);
  // The same decision for a reading already taken.
  std::optional<Change> observe(std::optional<WindowMode> mode);
  std::optional<WindowMode> mode() const { return mode_; }

 private:
  std::optional<WindowMode> mode_;
  std::optional<double> last_read_;
};

}  // namespace vantrel
