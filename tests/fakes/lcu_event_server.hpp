#pragma once
// A stand-in for the League client's event stream: a TLS WebSocket server on 127.0.0.1 that asks
// for Basic auth "riot:<password>" on the upgrade, takes WAMP 1.0 subscriptions `[5, topic]` and
// sends the events it is given as `[8, topic, {"data", "eventType", "uri"}]` to the subscribers of
// the resource's topic (or of "OnJsonApiEvent", all of them), as the client does.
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
  // Topics subscribed, in the order they came, over all connections.
  std::vector<std::string> subscriptions() const;
  int upgrades_refused() const;  // upgrade requests without the right password
  int open_connections() const;
  // Closes every connection, as a client that quits does; new ones are still taken.
  void drop_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::fakes
