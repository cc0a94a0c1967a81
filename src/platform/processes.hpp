#pragma once
// The list of running processes with their command lines.
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

struct ProcessInfo {
  long pid = 0;
  std::string name;               // base name of the executable as the process was started
  std::vector<std::string> args;  // the command line, argument 0 included
};

// Every process whose command line can be read; processes that end, deny access or are zombies
// while being read are left out. Absent when the list itself cannot be had.
std::optional<std::vector<ProcessInfo>> list_processes();

// Base name of a path written with / or \ separators ("C:\Riot\LeagueClientUx.exe" -> "LeagueClientUx.exe").
std::string executable_base_name(const std::string& path);

}  // namespace vantrel::platform
