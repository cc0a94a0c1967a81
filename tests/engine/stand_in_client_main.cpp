// vantrel-stand-in-client: the stand-in League client and Live Client as a program of their own,
// for running the engine by hand or measuring it. It writes the lockfile into the folder given,
// prints the environment that points the program at it, and answers until interrupted.
//   vantrel-stand-in-client DIR [lobby|match|dead7|events|redirect|stream]
// "match": a match in progress, the player's champion 探险家 at level 3 and alive, no offer.
// "dead7": the same match with 探险家 at level 7 and dead, when the game shows an offer.
// "events": the lobby, and on the event stream a script: once the three topics are subscribed, the
// phase "ChampSelect" in three fragments, then a close frame 2 s later; once subscribed again, the
// phase "InProgress". (No ping: Wine's WinHTTP answers one with an empty pong and then drops the
// stream; Windows' answers pings itself, and the Linux tests send them.)
// "redirect": the lobby, but the phase is answered with a redirect (302) to a second server on
// 127.0.0.1, and so is every upgrade of the event stream; on its end it also prints what reached
// the second server ("elsewhere requests N", "elsewhere authorization N") and "redirected N".
// "stream": the lobby, and on the event stream a phase event every 20 ms to every subscriber until
// a file "quiet" appears in DIR; DIR/stream-state says "open N" (the stream's open connections)
// and "quiet 0|1", renewed every 20 ms.
// On its end it prints to standard error the pongs and the subscriptions of its event stream and
// how often the phase was asked for.
// Every answer comes from the shared real-shaped payloads; paths it does not know get 404.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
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
    std::cerr << "用法: vantrel-stand-in-client 目录 [lobby|match|dead7|events|redirect|stream]\n";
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
  const std::set<std::string> scenarios = {"lobby", "match", "dead7", "events", "redirect", "stream"};
  if (!scenarios.count(scenario)) {
    std::cerr << "未知场景: " << scenario << "\n";
    return 2;
  }
  const bool match = scenario == "match" || scenario == "dead7";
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
  constexpr const char* PHASE = "/lol-gameflow/v1/gameflow-phase";
  FakeServer elsewhere;  // where the redirects point
  if (scenario == "redirect") {
    lcu.set("GET", PHASE, Reply::redirect(302, elsewhere.base_url() + PHASE));
    events.redirect_upgrades(302, elsewhere.base_url() + "/");
  }
  std::cout << "VANTREL_LCU_INSTALL_PATHS=" << dir << "\nVANTREL_LIVE_CLIENT_URL=" << live.base_url()
            << "\nVANTREL_LCU_EVENT_PORT=" << events.port() << std::endl;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  int step = 0;
  std::size_t closed_with = 0;  // subscriptions when the stream was closed
  auto closed_at = std::chrono::steady_clock::now();
  int published = 0;
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario == "stream" ? 20 : 100));
    if (scenario == "stream") {
      const bool quiet = std::filesystem::exists(std::filesystem::path(dir) / "quiet");
      if (!quiet) events.publish(PHASE, "Update", ++published % 2 ? "Lobby" : "Matchmaking");
      const auto state = std::filesystem::path(dir) / "stream-state";
      std::ofstream(state.string() + ".tmp", std::ios::binary)
          << "open " << events.open_connections() << "\nquiet " << quiet << "\n";
      std::filesystem::rename(state.string() + ".tmp", state);
      continue;
    }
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
  if (scenario == "redirect") {
    const auto reached = elsewhere.requests();
    std::size_t with_auth = 0;
    for (const auto& r : reached) with_auth += r.authorization.empty() ? 0 : 1;
    std::cerr << "redirected " << events.upgrades_redirected() << "\nelsewhere requests " << reached.size()
              << "\nelsewhere authorization " << with_auth << "\n";
  }
  return 0;
}
