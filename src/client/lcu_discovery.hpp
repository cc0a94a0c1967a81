#pragma once
// Finding the League client on this machine: the port and password of its local API, from the
// client's command line or from its lockfile. Nothing here sends a request; what is found is
// checked for shape, and anything malformed is passed over as if it were not there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace vantrel {

// The folders where the client's lockfile is looked for, in this order.
extern const std::vector<std::string> COMMON_INSTALL_PATHS;

// COMMON_INSTALL_PATHS as folders of this machine: on Windows as they are; elsewhere the same folders
// inside the Wine prefix ($WINEPREFIX or ~/.wine), where players run the client.
std::vector<std::filesystem::path> default_install_paths();

// A lockfile is a few dozen bytes; anything far larger is not one.
inline constexpr std::uintmax_t MAX_LOCKFILE_BYTES = 4096;

struct LcuCredentials {
  std::string port;      // decimal digits, 1 to 65535
  std::string password;  // never printed
};

// Decimal digits only (no sign, no blanks), value 1 to 65535.
bool is_valid_lcu_port(std::string_view port);
// Non-empty, without white space or control characters (it travels in an HTTP header).
bool is_valid_lcu_password(std::string_view password);

// From the arguments of one client process: "--app-port=" and "--remoting-auth-token=" (value after
// the first "="; a later argument overwrites an earlier one). Absent unless both end up valid.
std::optional<LcuCredentials> credentials_from_args(const std::vector<std::string>& args);
// From a lockfile's text "name:pid:port:password:protocol": absent with fewer than five fields or
// an invalid port or password.
std::optional<LcuCredentials> credentials_from_lockfile(std::string_view content);

// The folders to look for a lockfile in, in order and without repeats: first the folder of each
// running client executable (LeagueClientUx.exe, LeagueClient.exe) that can be named, then, for
// each install folder, the folder itself and its LeagueClient subfolder (the Chinese client keeps
// its executables and lockfile there).
std::vector<std::filesystem::path> lockfile_folders(const std::vector<platform::ProcessInfo>& processes,
                                                    const std::vector<std::filesystem::path>& install_paths);

struct DiscoveredClient {
  LcuCredentials credentials;
  std::string via;  // "process" or "lockfile"
  // The lockfile's folder, or for "process" the folder of that client's executable (where its
  // lockfile lies); absent when the executable's folder cannot be named.
  std::optional<std::filesystem::path> folder;
};

// The process scan (when `scan_processes`), then the lockfile folders.
std::optional<DiscoveredClient> discover_client(const std::vector<std::filesystem::path>& install_paths,
                                                bool scan_processes);

}  // namespace vantrel
