// What the offer watcher costs the player's machine while a match runs and no cards are on screen:
// every cycle asks the client (gate, live state) and runs the cheap probe on the middle card.
// The benchmark's CPU time is the calling thread's, so the stand-in servers' work is not counted;
// divided by the poll interval it gives the share of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include "automation/hex_watcher.hpp"
#include "client/connector_fixture.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "recognition/scripted.hpp"
#include "support/fake_clock.hpp"
#include "support/offer_frame.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_IdleWatcherCycle(benchmark::State& state) {
  test::Xvfb x(1920, 1080);
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  x.paint(test::terrain_frame(1920, 1080));
  test::ConnectorRig rig;
  rig.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", fakes::Reply::json("InProgress"));
  rig.live.set("GET", "/liveclientdata/activeplayer",
               fakes::Reply::json({{"summonerName", "我"}, {"level", 9}, {"championName", "探险家"}}));
  rig.live.set("GET", "/liveclientdata/playerlist",
               fakes::Reply::json(ojson::array({{{"summonerName", "我"}, {"isDead", false}, {"level", 9}}})));
  rig.c().connect();

  test::AugmentData data;
  GameAnalyzer::Deps deps;
  deps.ocr = std::make_shared<OnnxOcrEngine>(VANTREL_MODELS_DIR);
  deps.screen = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  deps.sleep = [](double) {};
  GameAnalyzer analyzer(data.dm, deps);

  test::FakeClock time;
  AutoHexWatcher::Callbacks cb;
  cb.get_hero = [] { return std::optional<std::string>("探险家"); };
  AutoHexWatcher watcher(&rig.c(), &analyzer, cb, std::vector<int>{1}, true, time.clock());  // nothing owed at 9
  const double start = thread_cpu_seconds();
  for (auto _ : state) {
    time.advance(AutoHexWatcher::POLL_INTERVAL);
    watcher.tick();
  }
  const double per_cycle = (thread_cpu_seconds() - start) / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_cycle"] = per_cycle * 1000;
  state.counters["share_of_one_core_pct"] = per_cycle / AutoHexWatcher::POLL_INTERVAL * 100;
}
BENCHMARK(BM_IdleWatcherCycle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
