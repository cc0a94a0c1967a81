#pragma once
// The link to the League client: finding it, its local HTTPS API (the LCU), champion resolution
// across the match lifecycle, and the running match's Live Client Data API.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datafiles.hpp"
#include "core/json_io.hpp"
#include "net/http.hpp"

namespace vantrel {

inline constexpr double LCU_TIMEOUT = 3.0;       // seconds, connect and read, every LCU request
inline constexpr double LIVE_API_TIMEOUT = 2.0;  // seconds, every Live Client Data API request

// The folders where the client's lockfile is looked for, in this order.
extern const std::vector<std::string> COMMON_INSTALL_PATHS;

// COMMON_INSTALL_PATHS as folders of this machine: on Windows as they are; elsewhere the same folders
// inside the Wine prefix ($WINEPREFIX or ~/.wine), where players run the client.
std::vector<std::filesystem::path> default_install_paths();

inline constexpr const char* DEFAULT_LCU_HOST = "https://127.0.0.1";
inline constexpr const char* DEFAULT_LIVE_CLIENT_URL = "https://127.0.0.1:2999";

struct LCUOptions {
  std::vector<std::filesystem::path> install_paths = default_install_paths();
  std::string lcu_host = DEFAULT_LCU_HOST;               // scheme and host; the port comes from the client
  std::string live_client_url = DEFAULT_LIVE_CLIENT_URL;  // scheme, host and port
  bool scan_processes = true;
};

// The running match's view of the local player.
struct LivePlayerState {
  int level = 0;
  bool is_dead = false;
  std::optional<double> respawn_timer;
  std::optional<double> current_health;
  std::string champion;
  std::optional<bool> near_fountain;  // never known: the API gives no position
  bool pick_window_likely = false;
  ojson to_json() const;
};

class LCUConnector {
 public:
  struct Connection {
    std::string port;
    std::string auth_token;
    std::string base_url;
  };
  struct ChampIds {
    int locked = 0;
    int display = 0;
  };

  explicit LCUConnector(const std::filesystem::path& champions_file, LCUOptions options = {});

  // --- connection
  bool connect();
  bool is_connected() const { return connected_.load(); }
  // A copy of the current connection details (all three from the same connect), absent before one.
  std::optional<Connection> connection() const;
  std::optional<std::string> port() const;
  std::optional<std::int64_t> summoner_id() const;
  // How the last successful connect found the client: "process" or "lockfile"; empty before.
  std::string found_via() const;

  std::optional<net::HttpResponse> _request(net::Method method, const std::string& endpoint,
                                            const std::optional<ojson>& body = std::nullopt);
  std::optional<ojson> get_json(const std::string& endpoint);
  bool post_ok(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);
  bool put_ok(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);
  bool delete_ok(const std::string& endpoint);
  std::optional<ojson> post_json(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);

  // --- champion resolution
  std::optional<std::string> resolve_to_cn(std::string_view raw_name) const;
  std::optional<std::string> _fuzzy_en_to_cn(std::string_view raw_name, double threshold = 70) const;
  void _build_champion_id_map();
  std::optional<std::string> champion_by_id(int id) const;
  std::size_t id_map_size() const;

  std::optional<std::string> get_gameflow_phase();
  std::pair<std::optional<std::string>, bool> get_champ_select_pick_state();
  std::optional<std::string> get_champ_select_champion();
  std::optional<std::string> get_gameflow_champion();
  std::optional<std::string> get_ingame_champion();
  std::pair<std::optional<std::string>, std::string> get_champion_auto();

  static ChampIds _champ_ids_from_player(const ojson& entry);

  // --- live game state
  std::optional<LivePlayerState> get_live_player_state();
  bool is_in_live_game();

  // Name maps; filled by the constructor and not changed afterwards (id_to_cn is behind champion_by_id).
  NameMap cn_to_en;
  std::unordered_map<std::string, std::string> en_to_cn;
  std::unordered_map<std::string, std::string> norm_to_cn;

 private:
  void _load_champions_map(const std::filesystem::path& path);
  bool _connect_via_process();
  bool _connect_via_lockfile();
  void _finalize_connection();
  void _cache_summoner_id();
  void set_connection(Connection c, const char* via);
  std::optional<ojson> _champ_select_local_player();
  std::optional<net::HttpResponse> live_get(const std::string& path);
  // The local player's entry of the Live Client player list, given the active player record.
  std::optional<ojson> live_local_entry(const ojson& active, const ojson& players) const;

  LCUOptions options_;
  mutable std::mutex connection_mutex_;
  std::shared_ptr<const Connection> connection_;
  std::string found_via_;
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> summoner_id_;
  mutable std::shared_mutex id_mutex_;
  std::map<int, std::string> id_to_cn_;
  std::vector<std::u32string> fuzzy_choices_;
  std::vector<std::string> fuzzy_keys_;
};

}  // namespace vantrel
