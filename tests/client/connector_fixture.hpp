#pragma once
// A connector wired to stand-in servers: the LCU found through a lockfile in a temporary install
// folder, the Live Client at its own fake, the shipped champion map.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "client/lcu_connector.hpp"
#include "fakes/client_fixtures.hpp"
#include "fakes/fake_server.hpp"
#include "support/test_support.hpp"

namespace vantrel::test {

inline const char* LCU_PASSWORD = "s3cr3t-Pa55=word";

inline std::filesystem::path shipped_champions() {
  return std::filesystem::path(VANTREL_SOURCE_DIR) / "data/champions.json";
}

inline void write_lockfile(const std::filesystem::path& folder, int port, const std::string& password) {
  write_file(folder / "lockfile", "LeagueClient:4242:" + std::to_string(port) + ":" + password + ":https");
}

// A time source that moves only when told, for the spacing of retries.
class ManualClock {
 public:
  SteadyClock source() const {
    auto ns = ns_;
    return [ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(double seconds) { *ns_ += static_cast<std::int64_t>(seconds * 1e9); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ns_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
};

// Sets (or, with nullopt, removes) an environment variable for the life of the guard.
class EnvVar {
 public:
  EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ~EnvVar() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct ConnectorRig {
  fakes::FakeServer lcu{std::string(LCU_PASSWORD)};
  fakes::FakeServer live;
  TempDir install;
  LogCapture log;
  ManualClock clock;
  std::shared_ptr<LCUConnector> connector;

  ConnectorRig() {
    write_lockfile(install.path(), lcu.port(), LCU_PASSWORD);
    LCUOptions options;
    options.install_paths = {install.path()};
    options.live_client_url = live.base_url();
    options.scan_processes = false;
    options.clock = clock.source();
    connector = std::make_unique<LCUConnector>(shipped_champions(), options);
  }

  // The logged-in summoner and the champion summary (cut to a few records) as the client serves them.
  void serve_champion_summary() { fakes::serve_client_basics(lcu); }

  LCUConnector& c() { return *connector; }
};

}  // namespace vantrel::test
