/*
 * Answers the settings requests of a FakeServer from one JSON record kept behind a mutex, so a
 * PATCH changes what later GETs and settings() return, while save requests are only counted.
 */
#include "fakes/game_settings_stand_in.hpp"

namespace vantrel::fakes {

GameSettingsStandIn::GameSettingsStandIn(FakeServer& lcu, int window_mode)
    : lcu_(lcu), settings_(client_fixture("lcu/game-settings.json")) {
  settings_["General"]["WindowMode"] = window_mode;
  lcu_.set_handler("/lol-game-settings/",
                   [this](const std::string& m, const std::string& p, const std::string& b) { return handle(m, p, b); });
}

// The handler holds this object's address, so it is taken off before the members go; the server
// must outlive this object.
GameSettingsStandIn::~GameSettingsStandIn() { lcu_.set_handler("/lol-game-settings/", nullptr); }

fixture_json GameSettingsStandIn::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

int GameSettingsStandIn::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void GameSettingsStandIn::set_refused(bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
}

std::optional<Reply> GameSettingsStandIn::handle(const std::string& method, const std::string& path,
                                                 const std::string& body) {
  std::lock_guard lock(mutex_);
  if (path == "/lol-game-settings/v1/game-settings") {
    if (method == "GET") return Reply::json(settings_);
    if (method == "PATCH") {
      if (refused_) return Reply::lcu_error(500, "RPC_ERROR", "game settings are not ready");
      // Parsing without exceptions turns bad JSON into a discarded value, which is answered with
      // 400.
      const auto patch = fixture_json::parse(body, nullptr, false);
      if (patch.is_discarded() || !patch.is_object())
        return Reply::lcu_error(400, "RPC_ERROR", "Unable to parse the request body");
      // A merge patch goes key by key: {"General":{"WindowMode":1}} changes that one value and
      // leaves the rest of General, while a null removes its key.
      settings_.merge_patch(patch);
      return Reply::json(settings_);
    }
    return Reply::lcu_error(405, "RPC_ERROR", "Method not allowed");
  }
  if (path == "/lol-game-settings/v1/save" && method == "POST") {
    ++saves_;
    return Reply::empty(204);
  }
  return std::nullopt;
}

}  // namespace vantrel::fakes
