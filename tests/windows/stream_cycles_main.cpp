// The WinHTTP event stream started and stopped again and again while the stand-in client pushes an
// event every 20 ms ("vantrel-stand-in-client DIR stream"): stopped while it connects, as soon as
// it is up, and while events arrive. After every stop nothing more is told; after all cycles a new
// stream still comes up and hears the events (a handle closed under the old thread and handed to
// the new connection would lose them); and once the client is quiet, a stream blocked in its
// receive ends at stop and its connection closes at the client.
//   vantrel_stream_cycles PORT PASSWORD DIR
// Prints what failed; exit status 0 when nothing did.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/lcu_events.hpp"
#include "platform/text.hpp"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

int failures = 0;

void fail(const std::string& what) {
  std::printf("FAIL %s\n", what.c_str());
  ++failures;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What one stream told, and whether anything came after its stop() returned.
struct Heard {
  std::atomic<bool> up{false};
  std::atomic<int> events{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> after_stop{0};
};

void start(LcuEventStream& stream, const LcuEventStreamConfig& config, Heard& heard) {
  stream.start(
      config,
      [&heard](const LcuEvent& e) {
        if (heard.stopped) ++heard.after_stop;
        if (e.uri == "/lol-gameflow/v1/gameflow-phase") ++heard.events;
      },
      [&heard](bool up) {
        if (heard.stopped) ++heard.after_stop;
        heard.up = up;
      });
}

// The stand-in's "key value" lines.
std::string state_of(const std::string& dir, const std::string& key) {
  std::ifstream in(platform::utf8_path(dir + "\\stream-state"), std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = platform::utf8_arguments(argc, argv);
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: vantrel_stream_cycles PORT PASSWORD DIR\n");
    return 2;
  }
  LcuEventStreamConfig config;
  config.port = std::stoi(args[1]);
  config.password = args[2];
  config.topics = {lcu_event_topic("/lol-gameflow/v1/gameflow-phase")};
  const std::string dir = args[3];
  auto stream = make_lcu_event_stream();

  constexpr int CYCLES = 30;
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    Heard heard;
    start(*stream, config, heard);
    const std::string name = "cycle " + std::to_string(cycle);
    switch (cycle % 3) {
      case 0: break;  // stopped while it connects
      case 1:
        if (!eventually([&] { return heard.up.load(); })) fail(name + ": the stream never came up");
        break;
      default:
        if (!eventually([&] { return heard.up && heard.events >= 3; })) fail(name + ": no events while up");
    }
    stream->stop();
    heard.stopped = true;
    std::this_thread::sleep_for(30ms);  // an event or two would have come meanwhile
    if (heard.after_stop) fail(name + ": told " + std::to_string(heard.after_stop) + " things after stop");
  }

  // A stream after all those still hears everything it is sent.
  {
    Heard heard;
    start(*stream, config, heard);
    if (!eventually([&] { return heard.up && heard.events >= 10; }))
      fail("after the cycles: up " + std::to_string(heard.up) + ", " + std::to_string(heard.events) + " events");
    stream->stop();
  }

  // The client goes quiet; a stream blocked in its receive ends at stop, and its connection closes.
  std::ofstream(platform::utf8_path(dir + "\\quiet")) << "quiet\n";
  if (!eventually([&] { return state_of(dir, "quiet") == "1"; })) fail("the stand-in did not go quiet");
  if (!eventually([&] { return state_of(dir, "open") == "0"; }))
    fail("connections of earlier streams still open: " + state_of(dir, "open"));
  {
    Heard heard;
    start(*stream, config, heard);
    if (!eventually([&] { return heard.up.load() && state_of(dir, "open") == "1"; })) fail("the quiet stream never came up");
    std::this_thread::sleep_for(100ms);  // in its receive by now
    stream->stop();
    heard.stopped = true;
    if (!eventually([&] { return state_of(dir, "open") == "0"; }))
      fail("the stopped stream's connection is still open: " + state_of(dir, "open"));
    if (heard.after_stop) fail("the quiet stream told things after stop");
  }
  stream.reset();
  std::printf("%d cycles, %d failures\n", CYCLES, failures);
  return failures == 0 ? 0 : 1;
}
