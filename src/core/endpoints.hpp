#pragma once
// Addresses of the outside services the data maintenance talks to. They are settings: an optional
// endpoints.json in the data directory, then the environment (VANTREL_DDRAGON_URL,
// VANTREL_CDRAGON_URL, VANTREL_STATS_URL, VANTREL_REPO_URL), which wins. Stand-in servers of the
// tests and support's own mirrors come in this way.
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr const char* ENDPOINTS_FILENAME = "endpoints.json";

// A mirror of a browser driver download service: an https index laid out as the official one, and
// the one host its archives may come from.
struct DriverMirror {
  std::string index_url;
  std::string download_host;
};

struct Endpoints {
  std::string ddragon = "https://ddragon.leagueoflegends.com";  // Data Dragon
  std::string cdragon = "https://raw.communitydragon.org";      // CommunityDragon raw files
  std::string stats = "https://op.gg";                          // the statistics website
  // Raw-file view of the program's data repository at its main branch. No public one exists yet,
  // so the repository download stays off until someone configures it.
  std::string repo;
  // Driver mirrors the player added, tried after the official index, per browser kind.
  std::vector<DriverMirror> chrome_driver_mirrors;
  std::vector<DriverMirror> edge_driver_mirrors;
};

struct EndpointsRead {
  Endpoints endpoints;
  // One Chinese line per setting that was refused (damaged file, an address that is not http(s));
  // the compiled-in address stands for it.
  std::vector<std::string> warnings;
};

// Reads `data_dir`/endpoints.json (missing is fine) and the environment. Members of the file:
// "ddragon", "cdragon", "stats", "repo", each an http:// or https:// address (a trailing "/" is
// dropped), and "driver_mirrors": {"chrome": [{"index": "https://...", "host": "..."}], "edge": [...]},
// each mirror an https index with the host its archives come from. Never throws.
EndpointsRead read_endpoints(const std::filesystem::path& data_dir);
// The same, with every warning printed as a log line.
Endpoints load_endpoints(const std::filesystem::path& data_dir);

}  // namespace vantrel
