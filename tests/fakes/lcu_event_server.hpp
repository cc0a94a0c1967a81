#pragma once
// A stand-in for the League client's event stream: a TLS WebSocket server on 127.0.0.1 that asks
// for Basic auth "riot:<password>" on the upgrade, takes WAMP 1.0 subscriptions `[5, topic]` and
// sends the events it is given as `[8, topic, {"data", "eventType", "uri"}]` to the subscribers of
// the resource's topic (or of "OnJsonApiEvent", all of them), as the client does. Besides data it
// sends the control frames a WebSocket peer may send at any time: pings (and records the pongs that
// come back), messages split into fragments, and close frames.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::fakes {

class LcuEventServer {
 public:
  explicit LcuEventServer(std::string password);
  ~LcuEventServer();
  LcuEventServer(const LcuEventServer&) = delete;
  LcuEventServer& operator=(const LcuEventServer&) = delete;

  int port() const;
  // Sends the event to every connection subscribed to it; returns how many it went to.
  int publish(const std::string& uri, const std::string& event_type, const nlohmann::ordered_json& data);
  // The same, with the message split into `fragments` frames (a first frame and continuations).
  int publish_fragmented(const std::string& uri, const std::string& event_type, const nlohmann::ordered_json& data,
                         int fragments);
  // Sends a ping with this payload on every open connection; returns how many it went to.
  int ping(const std::string& payload);
  // Payloads of the pongs received, in order, over all connections.
  std::vector<std::string> pongs() const;
  // Sends a close frame (1001, going away) on every open connection, as a client that shuts down.
  int close_all();
  // Topics subscribed, in the order they came, over all connections.
  std::vector<std::string> subscriptions() const;
  // From now on every upgrade request is answered with this redirect (a 3xx and its Location).
  void redirect_upgrades(int status, const std::string& location);
  int upgrades_redirected() const;
  int upgrades_refused() const;  // upgrade requests without the right password
  int upgrades_accepted() const;
  int open_connections() const;
  // Closes every connection, as a client that quits does; new ones are still taken.
  void drop_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::fakes
