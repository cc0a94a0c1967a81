#pragma once
// The League client's event stream: the WebSocket on the LCU's own port, where the client pushes
// every change of a resource it serves as a WAMP 1.0 event. The connector follows a few resources
// (the game-flow phase, champion select, the ready check) through it instead of asking for them
// again and again; while the stream is down the polls carry on as before.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.hpp"

namespace vantrel {

struct LcuEvent {
  std::string uri;         // the resource, as its request path: "/lol-gameflow/v1/gameflow-phase"
  std::string event_type;  // "Create", "Update" or "Delete"
  ojson data;              // the resource's new body (null when deleted)
};

struct LcuEventStreamConfig {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string password;              // the LCU password; sent only to the loopback address
  std::vector<std::string> topics;   // WAMP topics to subscribe to
};

class LcuEventStream {
 public:
  using OnEvent = std::function<void(const LcuEvent&)>;
  // true once subscribed; false when the stream ends (refused, closed by the client, stopped).
  using OnState = std::function<void(bool up)>;

  virtual ~LcuEventStream() = default;
  // Opens the stream on a thread of its own and returns at once. A running stream is stopped first.
  virtual void start(const LcuEventStreamConfig& config, OnEvent on_event, OnState on_state) = 0;
  // Ends the stream and waits for its thread.
  virtual void stop() = 0;
};

// The stream this build has, or null where it has none (then the connector polls only).
std::unique_ptr<LcuEventStream> make_lcu_event_stream();

// The WAMP topic of a resource's events: "/lol-gameflow/v1/gameflow-phase" gives
// "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase".
std::string lcu_event_topic(std::string_view uri);
// The event of a WAMP message `[8, topic, {"uri", "eventType", "data"}]`; absent for anything else.
std::optional<LcuEvent> parse_lcu_event(std::string_view message);
// The subscribe message `[5, topic]`.
std::string lcu_subscribe_message(std::string_view topic);

// An answer that points elsewhere (3xx). Nothing that carries the client's password follows one:
// the client never redirects, and the next address need not be this machine's. Such an answer is a
// refusal, told once in the log with this line; `what` names the request ("事件流", an endpoint).
inline bool is_redirect_status(long status) { return status >= 300 && status < 400; }
std::string lcu_redirect_refused_line(std::string_view what, long status);

}  // namespace vantrel
