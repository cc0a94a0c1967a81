#pragma once
// The list of running processes with their command lines and executables.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

struct ProcessInfo {
  long pid = 0;
  std::string name;               // base name of the executable as the process was started
  std::vector<std::string> args;  // the command line, argument 0 included; empty when unreadable
  // The executable's path as the system reports it: on Windows the full image path (readable even
  // when the command line is not, e.g. for an elevated process); elsewhere argument 0, which for a
  // program under Wine is its Windows path. Empty when unknown.
  std::string image_path;
};

// Picks processes by their executable's base name before anything else is read of them.
using ProcessNameFilter = std::function<bool(const std::string& name)>;

// Every process whose command line or executable path can be read; processes that end, deny
// access or are zombies while being read are left out. With `wanted`, only the processes whose
// executable name it accepts: on Windows the others are never opened (an anti-cheat-protected
// game does not like being opened every two seconds). Absent when the list itself cannot be had.
std::optional<std::vector<ProcessInfo>> list_processes(const ProcessNameFilter& wanted = {});

// Base name of a path written with / or \ separators ("C:\Riot\LeagueClientUx.exe" -> "LeagueClientUx.exe").
std::string executable_base_name(const std::string& path);

// True for an absolute Windows path with a drive letter ("C:\..." or "C:/...").
bool is_windows_drive_path(std::string_view path);

// A Windows path with a drive letter as a path of this machine: on Windows as it is; elsewhere
// inside the Wine prefix ($WINEPREFIX, else ~/.wine): drive C: is drive_c/, other drives go
// through dosdevices/. Absent when the path has no drive letter or no prefix can be named.
std::optional<std::filesystem::path> from_windows_path(std::string_view windows_path);

// The folder holding the process's executable on this machine's file system, when known.
std::optional<std::filesystem::path> executable_folder(const ProcessInfo& process);

}  // namespace vantrel::platform
