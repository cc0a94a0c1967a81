#pragma once
// What the scraper and update tests share: the stand-in site, a folder of their own for the
// browser's profile (so that leftovers are counted exactly), log capture and short waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.hpp"
#include "fakes/process_scan.hpp"
#include "fakes/stats_site.hpp"
#include "maintenance/stats_scraper.hpp"

namespace vantrel::testing_support {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the browser's singleton socket lives in TMPDIR, which the tool tests point in here,
    // and a socket path may not exceed 107 bytes.
    static int counter = 0;
    dir_ = std::filesystem::path("/tmp") / ("vbt-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "profiles");
    for (const auto& p : fakes::browser_processes()) before_.push_back(p.pid);
    previous_ = set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    set_log_sink(std::move(previous_));
    EXPECT_TRUE(wait_until([&] { return fakes::processes_mentioning(profiles().string()).empty(); },
                           std::chrono::seconds(5)))
        << "browser processes left behind";
    // Also those whose command line does not name the profile folder (renderers, helpers).
    const auto strays = [&] {
      std::string found;
      for (const auto& p : fakes::browser_processes())
        if (std::find(before_.begin(), before_.end(), p.pid) == before_.end())
          found += std::to_string(p.pid) + " " + p.command + "\n";
      return found;
    };
    EXPECT_TRUE(wait_until([&] { return strays().empty(); }, std::chrono::seconds(5))) << strays();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path profiles() const { return dir_ / "profiles"; }

  // The real browser behind a script that gives its version as {major}.0.0.1: a browser the
  // installed driver does not fit.
  std::filesystem::path browser_calling_itself(const std::string& major) const {
    const auto found = maintenance::find_browser(std::nullopt);
    EXPECT_TRUE(found) << "no browser";
    const auto path = dir_ / ("chromium-" + major);
    {
      std::ofstream out(path);
      out << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Chromium " << major << ".0.0.1 built on test'; exit 0; fi\n"
          << "exec " << (found ? found->path.string() : std::string("false")) << " \"$@\"\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // An executable shell script at `path` with `body` after its first line.
  static void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // Short waits where the real ones would only make the suite slow; the tab poll stays real.
  maintenance::ScraperOptions options() const {
    maintenance::ScraperOptions o;
    o.base_url = site_.base_url();
    o.profile_parent = profiles();
    o.driver_cache_dir = dir_ / "driver-cache";
    o.driver_download_url = "http://127.0.0.1:9";  // the discard port: the download fails at once
    o.timings.page_wait = std::chrono::milliseconds(1500);
    o.timings.list_wait = std::chrono::milliseconds(1500);
    o.timings.retry_pause = std::chrono::milliseconds(100);
    o.timings.pause_min = std::chrono::milliseconds(10);
    o.timings.pause_max = std::chrono::milliseconds(30);
    o.seed = 7;
    o.parallel = 1;  // one reader unless a test is about several
    return o;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int count_lines(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines()) n += l == text;
    return n;
  }
  bool has_line(const std::string& text) const { return count_lines(text) > 0; }
  std::string all_lines() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

  fakes::StatsSite site_;
  std::filesystem::path dir_;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
  std::vector<long> before_;
};

}  // namespace vantrel::testing_support
