#pragma once
// The client's game settings with state: tests/fixtures/client/lcu/game-settings.json to start
// with (the window mode set as asked), a PATCH merged into them as the client merges a partial
// record, and the save request. Tests look at what it holds and how often it was saved.
#include <mutex>
#include <optional>
#include <string>

#include "fakes/client_fixtures.hpp"

namespace vantrel::fakes {

class GameSettingsStandIn {
 public:
  // Serves /lol-game-settings/v1/* on `lcu` from now on (other paths keep their scripts).
  GameSettingsStandIn(FakeServer& lcu, int window_mode);
  ~GameSettingsStandIn();
  GameSettingsStandIn(const GameSettingsStandIn&) = delete;
  GameSettingsStandIn& operator=(const GameSettingsStandIn&) = delete;

  fixture_json settings() const;
  int saves() const;
  // Changes are refused with the client's error record (a client that is patching itself).
  void set_refused(bool refused);

 private:
  std::optional<Reply> handle(const std::string& method, const std::string& path, const std::string& body);

  FakeServer& lcu_;
  mutable std::mutex mutex_;
  fixture_json settings_;
  int saves_ = 0;
  bool refused_ = false;
};

}  // namespace vantrel::fakes
