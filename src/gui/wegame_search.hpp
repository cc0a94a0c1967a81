#pragma once
// Finding the WeGame launcher: the remembered path, the registry, the usual install folders and,
// when asked, a shallow scan of every fixed drive. Plain C++ (no Qt); the system is reached
// through WegameSystem so that tests run the search on a folder tree of their own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace vantrel {

struct WegameRegistryKey {
  platform::RegistryHive hive;
  std::string_view key;
};

// Searched in this order, read-only.
inline constexpr WegameRegistryKey WEGAME_REG_KEYS[] = {
    {platform::RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Tencent\\WeGame"},
    {platform::RegistryHive::LocalMachine, "SOFTWARE\\Tencent\\WeGame"},
    {platform::RegistryHive::CurrentUser, "Software\\Tencent\\WeGame"},
    {platform::RegistryHive::CurrentUser, "Software\\Tencent\\wegame"},
};
// Tried in this order in each key.
inline constexpr std::string_view WEGAME_REG_VALUES[] = {"InstallPath", "Path",      "InstallDir",  "WeGamePath",
                                                          "WegamePath",  "wegame.exe", "InstallDir64"};
inline constexpr std::string_view WEGAME_COMMON_PATHS[] = {
    "C:\\Program Files (x86)\\WeGame\\wegame.exe",
    "C:\\Program Files\\WeGame\\wegame.exe",
    "C:\\WeGame\\wegame.exe",
    "C:\\Program Files (x86)\\Tencent\\WeGame\\wegame.exe",
    "D:\\WeGame\\wegame.exe",
    "E:\\WeGame\\wegame.exe",
    "F:\\WeGame\\wegame.exe",
};
// Under each drive root during the drive scan; then <first-level folder>\WeGame\wegame.exe.
inline constexpr std::string_view WEGAME_DRIVE_PATHS[] = {
    "WeGame\\wegame.exe",        "wegame\\wegame.exe",
    "游戏\\WeGame\\wegame.exe",    "网络游戏\\WeGame\\wegame.exe",
    "Program Files (x86)\\WeGame\\wegame.exe", "Program Files\\WeGame\\wegame.exe",
};

// Paths in settings and messages are UTF-8 text; these convert without the system code page.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// True when the last component of `path` (after "/" or "\") is "wegame.exe" in any letter case.
bool is_wegame_exe(std::string_view path);

// The candidate executables for one registry value, in Windows form: none for an empty value;
// the value itself (trimmed of blanks, then of double quotes) when it ends with ".exe"; otherwise
// folder\wegame.exe, folder\WeGame\wegame.exe, folder\wegame\wegame.exe, folder\Tencent\wegame\wegame.exe.
std::vector<std::string> expand_wegame_candidates(const std::optional<std::string>& value);

// The first-level folders of `path`, full paths, in the order the system lists them; empty when
// it cannot be listed.
std::vector<std::filesystem::path> list_dirs(const std::filesystem::path& path);

// What the search asks of the system. The defaults are this machine's; tests override them.
class WegameSystem {
 public:
  virtual ~WegameSystem() = default;
  virtual std::optional<std::string> registry_text(platform::RegistryHive hive, const std::string& key,
                                                   const std::string& value) const;
  // Drive names ("C:") for the drive scan.
  virtual std::vector<std::string> fixed_drives() const;
  // A path as settings or the registry write it, as a path of this machine: "C:\..." lies in the
  // Wine prefix on Linux. Absent when it cannot be placed.
  virtual std::optional<std::filesystem::path> local_path(const std::string& path) const;
};

// The launcher's path (UTF-8, this machine's form), first hit wins: `remembered` when it is an
// existing file named wegame.exe; the registry's candidates (existing files, any name); the usual
// paths; with `scan_drives`, the drive scan. Without the scan it only checks whether files exist.
std::optional<std::string> find_wegame_path(const std::string& remembered, bool scan_drives,
                                            const WegameSystem& system = WegameSystem{});

}  // namespace vantrel
