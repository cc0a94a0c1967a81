// How long a cancel takes to end the two waits of a browser start that do not depend on a page: the
// driver's download (an archive trickling in from a stand-in index on https://127.0.0.1, or one
// that never starts) and the wait for a driver that never comes up. The time is from the cancel
// being raised to the call giving up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_server.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/zip_maker.hpp"
#include "net/webdriver.hpp"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Raises the cancel `after` the moment `begun` first holds, on this thread, while `work` runs on
// another; the time from the cancel to the end of `work` is the iteration's, and the longest
// one so far is kept in the counter "max_ms".
template <typename Begun, typename Work>
void time_cancel(benchmark::State& state, Begun begun, Work work, std::chrono::milliseconds after) {
  std::atomic<bool> cancel{false};
  std::atomic<Clock::rep> ended{0};
  std::thread worker([&] {
    work([&] { return cancel.load(); });
    ended = Clock::now().time_since_epoch().count();
  });
  while (!begun()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(after);
  const auto raised = Clock::now();
  cancel = true;
  worker.join();
  const Clock::time_point end{Clock::duration(ended.load())};
  const double seconds = std::chrono::duration<double>(end - raised).count();
  state.SetIterationTime(seconds);
  state.counters["max_ms"] = std::max<double>(state.counters["max_ms"], seconds * 1000);
}

// The cancel comes at another moment of each iteration (0.5 s to about 1.5 s in), so that a wait
// that is only looked at now and then shows its longest delay.
std::chrono::milliseconds moment(int iteration) { return std::chrono::milliseconds(500 + 97 * (iteration % 11)); }

// Arg 0: the archive trickles in (4 KiB every 100 ms); 1: its answer never starts.
void BM_CancelDuringDriverDownload(benchmark::State& state) {
  fakes::FakeServer host;
  const fs::path dir = scratch("vantrel-bench-cancel-dl");
  std::ofstream(dir / "ca.pem") << host.certificate_pem();
  maintenance::DriverSource source;
  source.index_url = host.base_url() + "/cft";
  source.download_host = "127.0.0.1:" + std::to_string(host.port());
  source.ca_file = dir / "ca.pem";
  const nlohmann::ordered_json milestone = {
      {"milestone", "156"}, {"version", "156.0.1.2"},
      {"downloads", {{"chromedriver", {{{"platform", "linux64"}, {"url", host.base_url() + "/zip"}}}}}}};
  host.set("GET", "/cft/latest-versions-per-milestone-with-downloads.json", fakes::Reply::json({{"milestones", {{"156", milestone}}}}));
  const std::string zip = testing_support::make_zip("chromedriver-linux64/chromedriver", std::string(8u << 20, '#'), false);
  host.set("GET", "/zip", state.range(0) == 0 ? fakes::Reply::trickle(zip, "application/zip", 4096, 100)
                                              : fakes::Reply::make(200, zip, "application/zip", 60000));
  int i = 0;
  for (auto _ : state) {
    const std::size_t asked = host.count("GET", "/zip");
    time_cancel(
        state, [&] { return host.count("GET", "/zip") > asked; },
        [&](const std::function<bool()>& abandon) {
          try {
            maintenance::download_driver(maintenance::BrowserKind::Chromium, source, dir / "cache", 156, abandon);
          } catch (const std::exception&) {
          }
        },
        moment(i++));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CancelDuringDriverDownload)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

// A driver that starts and never answers on its port.
void BM_CancelDuringDriverStart(benchmark::State& state) {
  const fs::path dir = scratch("vantrel-bench-cancel-start");
  const fs::path driver = dir / "chromedriver";
  std::ofstream(driver) << "#!/bin/sh\necho started >> " << (dir / "starts").string() << "\nexec sleep 120\n";
  fs::permissions(driver, fs::perms::owner_all);
  int i = 0;
  for (auto _ : state) {
    fs::remove(dir / "starts");
    time_cancel(
        state, [&] { return fs::exists(dir / "starts"); },
        [&](const std::function<bool()>& abandon) {
          net::ChromeBrowser::Options o;
          o.driver = driver;
          o.profile_parent = dir / "profiles";
          o.abandon = abandon;
          try {
            net::ChromeBrowser browser(std::move(o));
          } catch (const std::exception&) {
          }
        },
        moment(i++));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CancelDuringDriverStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
