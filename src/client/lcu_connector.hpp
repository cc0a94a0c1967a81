#pragma once
// The link to the League client: the connection to its local HTTPS API (the LCU) and its requests,
// and the queries built on it: champion resolution across the match lifecycle and the running
// match's state. Finding the client lives in lcu_discovery, the names in champion_names, the
// running match's API in live_client; this class ties them together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/champion_names.hpp"
#include "client/lcu_discovery.hpp"
#include "client/lcu_events.hpp"
#include "client/live_client.hpp"
#include "core/datafiles.hpp"
#include "core/json_io.hpp"
#include "net/http.hpp"

namespace vantrel {

inline constexpr double LCU_TIMEOUT = 3.0;  // seconds, connect and read, every LCU request
// The largest answer taken from the client; its largest real ones (the champion summary, a
// match's session) are a few hundred kilobytes. A larger one is dropped as it arrives.
inline constexpr std::uint64_t MAX_LCU_BODY_BYTES = 4u << 20;
// After a connect whose address did not answer (a stale lockfile, a client still starting), the
// next attempt waits this long: callers poll connect far more often.
inline constexpr double CONNECT_RETRY_SPACING = 2.0;
// While the champion id map is empty or the player unknown, the client is asked again at most this often.
inline constexpr double LCU_REFRESH_SPACING = 5.0;
// The event stream: while it is down, a new attempt comes this long after the last one, the wait
// doubling with each attempt up to the longest; it starts over once a stream was up. A resource it
// keeps is read again through a request when nothing was heard of it for EVENT_STREAM_TRUST (a
// missed event, a client that froze), so a stale answer lasts no longer.
inline constexpr double EVENT_STREAM_RETRY_FIRST = 1.0;
inline constexpr double EVENT_STREAM_RETRY_MAX = 30.0;
inline constexpr double EVENT_STREAM_TRUST = 5.0;
// Without the stream the phase is read by request, and a reading is shared for this long: the
// engine, the matchmaking helper and the console each ask on their own beat, which used to be a
// request each (about nine a second in the lobby). A write through this connector (accepting,
// starting the search) and a new connection make the next reading a fresh one.
inline constexpr double PHASE_SHARE = 0.5;

inline constexpr const char* DEFAULT_LCU_HOST = "https://127.0.0.1";

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct LCUOptions {
  std::vector<std::filesystem::path> install_paths = default_install_paths();
  std::string lcu_host = DEFAULT_LCU_HOST;               // scheme and host; the port comes from the client
  std::string live_client_url = DEFAULT_LIVE_CLIENT_URL;  // scheme, host and port
  bool scan_processes = true;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };  // for the retry spacing
  // Follow the phase, champion select and the ready check through the client's event stream.
  bool event_stream = true;
  // The stream's port when it is not the LCU's own (stand-ins serving it apart).
  std::optional<int> event_stream_port;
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
  // Who is logged in, as the client's current-summoner answer names them. Match records carry one
  // or another of these depending on the client's version.
  struct Summoner {
    std::optional<std::int64_t> summoner_id;
    std::string puuid;
    std::string internal_name;
  };

  explicit LCUConnector(const std::filesystem::path& champions_file, LCUOptions options = {});
  ~LCUConnector();
  LCUConnector(const LCUConnector&) = delete;
  LCUConnector& operator=(const LCUConnector&) = delete;

  // Whether the event stream is up: the followed resources then cost no request.
  bool events_up() const { return events_up_.load(); }

  // --- connection
  bool connect();
  bool is_connected() const { return connected_.load(); }
  // A copy of the current connection details (all three from the same connect), absent before one.
  std::optional<Connection> connection() const;
  std::optional<std::string> port() const;
  std::optional<std::int64_t> summoner_id() const;
  std::optional<Summoner> summoner() const;
  // How the last successful connect found the client: "process" or "lockfile"; empty before.
  std::string found_via() const;
  // The client's folder as the last successful connect found it: where its lockfile was read, or
  // the folder of the client's executable for a connect through its command line. Absent when
  // it could not be named.
  std::optional<std::filesystem::path> install_folder() const;

  std::optional<net::HttpResponse> _request(net::Method method, const std::string& endpoint,
                                            const std::optional<ojson>& body = std::nullopt);
  std::optional<ojson> get_json(const std::string& endpoint);
  bool post_ok(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);
  bool put_ok(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);
  bool delete_ok(const std::string& endpoint);
  bool patch_ok(const std::string& endpoint, const ojson& body);  // success as put_ok
  std::optional<ojson> post_json(const std::string& endpoint, const std::optional<ojson>& body = std::nullopt);

  // --- champion resolution
  std::optional<std::string> resolve_to_cn(std::string_view raw_name) const { return names_.resolve(raw_name); }
  std::optional<std::string> _fuzzy_en_to_cn(std::string_view raw_name, double threshold = 70) const {
    return names_.fuzzy(raw_name, threshold);
  }
  void _build_champion_id_map();
  std::optional<std::string> champion_by_id(int id) const { return names_.by_id(id); }
  std::size_t id_map_size() const { return names_.id_count(); }

  std::optional<std::string> get_gameflow_phase();
  std::pair<std::optional<std::string>, bool> get_champ_select_pick_state();
  std::optional<std::string> get_champ_select_champion();
  std::optional<std::string> get_gameflow_champion();
  std::optional<std::string> get_ingame_champion();
  // The player's champion from the first source that knows it (champion select, the game flow,
  // the Live Client), with the source's label. `stopped` is asked between the requests: a caller
  // that is ending gets (absent, "") without waiting for the rest of them.
  std::pair<std::optional<std::string>, std::string> get_champion_auto(const std::function<bool()>& stopped = {});

  static ChampIds _champ_ids_from_player(const ojson& entry);

  // --- live game state
  std::optional<LivePlayerState> get_live_player_state();
  // Phase "InProgress" and live player data; `stopped` is asked between the two requests.
  bool is_in_live_game(const std::function<bool()>& stopped = {});
  // The state and the champion from one reading of the Live Client; absent when no match runs.
  struct LiveGame {
    LivePlayerState state;
    std::optional<std::string> champion;
  };
  std::optional<LiveGame> get_live_game();

 private:
  ChampionNames names_;  // declared before the references below, which point into it

 public:
  // Name maps; filled by the constructor and not changed afterwards (id_to_cn is behind champion_by_id).
  const NameMap& cn_to_en;
  const std::unordered_map<std::string, std::string>& en_to_cn;
  const std::unordered_map<std::string, std::string>& norm_to_cn;

 private:
  using Ticks = std::chrono::steady_clock::rep;

  void _load_champions_map(const std::filesystem::path& path);
  void _finalize_connection(Connection c, const std::string& via, const std::optional<net::HttpResponse>& summoner,
                            std::optional<std::filesystem::path> folder = std::nullopt);
  void _cache_summoner_id();
  void store_summoner(const net::HttpResponse& response);
  void set_connection(Connection c, const std::string& via, std::optional<std::filesystem::path> folder);
  net::HttpResult send(const Connection& conn, net::Method method, const std::string& endpoint,
                       const std::optional<ojson>& body);
  // Tells a line about a route's answers once (past the size bound, a redirect).
  void tell_once(const std::string& endpoint, const std::string& line);
  std::optional<ojson> _champ_select_local_player();
  // The Chinese name of a champion id; while the id map is empty it is rebuilt first (spaced).
  std::optional<std::string> champion_name(int id);
  // The champion of the player matching `who` in a gameflow session: absent when no player
  // matches; a matching player with no usable champion or an unknown id gives an empty name.
  std::optional<std::optional<std::string>> gameflow_champion_of(const ojson& game, const Summoner& who);
  Ticks now() const;
  Ticks after(double seconds) const;  // now() plus that many seconds
  // Takes the slot for a spaced action: true (and the next slot moved on) when it is due.
  bool claim(std::atomic<Ticks>& next_due, double spacing);

  // --- the event stream
  // The followed resource's value as the stream last told it: outer absent when not known (ask
  // the client), inner absent when the resource does not exist (the client would answer 404).
  std::optional<std::optional<ojson>> from_stream(const std::string& endpoint);
  // Keeps an answer read by request for a followed resource, unless an event came in meanwhile.
  void remember(const std::string& endpoint, std::optional<ojson> value, std::uint64_t seen);
  void start_events(const Connection& c);
  void on_event(const LcuEvent& e);
  void on_stream_state(std::uint64_t generation, bool up);
  // A GET of a followed resource: from the stream when it knows, else by request (kept after).
  struct Got {
    std::optional<net::HttpResponse> response;  // by request
    std::optional<std::optional<ojson>> pushed;  // from the stream
  };
  Got get_followed(const std::string& endpoint);
  // Opens the stream again when it is down and its next attempt is due.
  void retry_events();

  LCUOptions options_;
  LiveClient live_;
  std::unique_ptr<LcuEventStream> events_;
  std::mutex events_mutex_;  // start and stop of the stream
  std::atomic<bool> events_up_{false};
  std::atomic<std::uint64_t> event_seq_{0};
  std::atomic<Ticks> next_events_;
  // The stream started last; the callbacks of streams stopped since (by a new start or by the
  // destructor) are no news.
  std::atomic<std::uint64_t> events_generation_{0};
  std::mutex retry_mutex_;
  double events_backoff_ = EVENT_STREAM_RETRY_FIRST;  // behind retry_mutex_
  bool down_told_ = false;                            // behind retry_mutex_
  struct Pushed {
    std::optional<ojson> value;
    Ticks at;
  };
  mutable std::mutex pushed_mutex_;
  std::map<std::string, Pushed> pushed_;
  mutable std::mutex connection_mutex_;
  std::shared_ptr<const Connection> connection_;
  std::string found_via_;
  std::optional<std::filesystem::path> install_folder_;  // behind connection_mutex_
  std::atomic<bool> connected_{false};
  std::shared_ptr<const Summoner> summoner_;  // behind connection_mutex_
  std::atomic<Ticks> next_connect_;
  std::atomic<Ticks> next_id_map_;
  std::atomic<Ticks> next_summoner_;
  std::mutex told_mutex_;
  std::set<std::pair<std::string, std::string>> told_;
  // The phase as last read by request, shared by the callers (see PHASE_SHARE). The mutex is held
  // over the request, so readers arriving meanwhile take its answer instead of asking again.
  struct PhaseReading {
    std::optional<std::string> value;
    Ticks at = 0;
    std::uint64_t writes = 0;  // writes_ when the request began
  };
  std::mutex phase_mutex_;
  std::optional<PhaseReading> phase_reading_;  // behind phase_mutex_
  std::atomic<std::uint64_t> writes_{0};       // writes and connections made so far
};

}  // namespace vantrel
