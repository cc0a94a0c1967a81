// vantrel-stand-in-client: the stand-in League client and Live Client as a program of their own,
// for running the engine by hand or measuring it. It writes the lockfile into the folder given,
// prints the environment that points the program at it, and answers until interrupted.
//   vantrel-stand-in-client DIR [lobby|match|dead7|events]
// "match": a match in progress, the player's champion 探险家 at level 3 and alive, no offer.
// "dead7": the same match with 探险家 at level 7 and dead, when the game shows an offer.
// "events": the lobby, and on the event stream a script: once the three topics are subscribed, the
// phase "ChampSelect" in three fragments, then a close frame 2 s later; once subscribed again, the
// phase "InProgress". (No ping: Wine's WinHTTP answers one with an empty pong and then drops the
// stream; Windows' answers pings itself, and the Linux tests send them.)
// On its end it prints to standard error the pongs and the subscriptions of its event stream and
// how often the phase was asked for.
// Every answer comes from the shared real-shaped payloads; paths it does not know get 404.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "fakes/client_fixtures.hpp"
#include "fakes/lcu_event_server.hpp"

using vantrel::fakes::FakeServer;
using vantrel::fakes::Reply;

namespace {
volatile std::sig_atomic_t stop = 0;
extern "C" void on_signal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "用法: vantrel-stand-in-client 目录 [lobby|match|dead7|events]\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string scenario = argc > 2 ? argv[2] : "match";
  const std::string password = "stand-in-password";
  FakeServer lcu{password};
  FakeServer live;
  vantrel::fakes::LcuEventServer events{password};  // the client's event stream
  std::filesystem::create_directories(dir);
  std::ofstream(std::filesystem::path(dir) / "lockfile", std::ios::binary)
      << "LeagueClient:4242:" << lcu.port() << ":" << password << ":https";
  vantrel::fakes::serve_client_basics(lcu);
  if (scenario != "lobby" && scenario != "match" && scenario != "dead7" && scenario != "events") {
    std::cerr << "未知场景: " << scenario << "\n";
    return 2;
  }
  const bool match = scenario != "lobby" && scenario != "events";
  vantrel::fakes::serve_phase(lcu, match ? "InProgress" : "Lobby");
  if (match) {
    lcu.set("GET", "/lol-gameflow/v1/session", Reply::json(vantrel::fakes::client_fixture("lcu/gameflow-session.json")));
    if (scenario == "dead7") vantrel::fakes::serve_live_match(live, 7, true);
    else vantrel::fakes::serve_live_match(live, 3, false);
  } else {
    lcu.set("GET", "/lol-lobby/v2/lobby", Reply::json(vantrel::fakes::client_fixture("lcu/lobby-leader.json")));
    lcu.set("GET", "/lol-lobby/v2/lobby/matchmaking/search-state",
            Reply::json(vantrel::fakes::client_fixture("lcu/search-state.json")));
  }
  std::cout << "VANTREL_LCU_INSTALL_PATHS=" << dir << "\nVANTREL_LIVE_CLIENT_URL=" << live.base_url()
            << "\nVANTREL_LCU_EVENT_PORT=" << events.port() << std::endl;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  constexpr const char* PHASE = "/lol-gameflow/v1/gameflow-phase";
  int step = 0;
  std::size_t closed_with = 0;  // subscriptions when the stream was closed
  auto closed_at = std::chrono::steady_clock::now();
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (scenario != "events") continue;
    const std::size_t subscribed = events.subscriptions().size();
    if (step == 0 && subscribed >= 3) {
      events.publish_fragmented(PHASE, "Update", "ChampSelect", 3);
      closed_at = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      step = 1;
    } else if (step == 1 && std::chrono::steady_clock::now() >= closed_at) {
      closed_with = subscribed;
      events.close_all();
      step = 2;
    } else if (step == 2 && subscribed >= closed_with + 3) {
      events.publish(PHASE, "Update", "InProgress");
      step = 3;
    }
  }
  for (const auto& p : events.pongs()) std::cerr << "pong " << p << "\n";
  for (const auto& t : events.subscriptions()) std::cerr << "subscribed " << t << "\n";
  std::cerr << "phase asked " << lcu.count("GET", PHASE) << "\n";
  return 0;
}
