#pragma once
// A stand-in for the statistics website on http://127.0.0.1:<port>: one page per champion at
// /zh-cn/lol/modes/aram-mayhem/{key}/augments whose augment list is built by script after load,
// tab buttons 全部 / 银 / 黄金 / 棱镜 that swap the list after a delay, a consent banner, and pages
// that are empty, slow or broken on purpose. Other static files (a Data Dragon stand-in) can be
// served beside them.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_stop.hpp"

namespace httplib {
class Server;
}

namespace vantrel::fakes {

struct StatsPage {
  std::vector<std::string> all, silver, gold, prismatic;  // the lists of the four tabs
  std::vector<std::string> missing_tabs;  // tab texts that have no button on this page
  std::vector<std::string> frozen_tabs;   // tabs whose click never changes the list
  int list_delay_ms = 150;      // the first list appears this long after load
  int tab_delay_ms = 250;       // a tab's list replaces the old one this long after the click
  int response_delay_ms = 0;    // the server waits this long before answering
  // From the first tier tab click on, the page's script keeps the page busy this long at a time,
  // again and again, so that every browser command on it waits about as long (a cancel then comes
  // in the middle of one).
  int busy_ms = 0;
  bool never_lists = false;     // no augment element ever appears
  bool broken = false;          // answered with status 500 and a page without the app

  static StatsPage of(std::vector<std::string> all, std::vector<std::string> silver,
                      std::vector<std::string> gold, std::vector<std::string> prismatic) {
    StatsPage p;
    p.all = std::move(all);
    p.silver = std::move(silver);
    p.gold = std::move(gold);
    p.prismatic = std::move(prismatic);
    return p;
  }
};

class StatsSite {
 public:
  StatsSite();
  ~StatsSite();
  StatsSite(const StatsSite&) = delete;
  StatsSite& operator=(const StatsSite&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string page_path(const std::string& key);

  void set_page(const std::string& key, StatsPage page);
  void set_file(const std::string& path, std::string body, std::string content_type = "application/json");

  // How often a path was asked for (page paths, "/consent", image paths...).
  int hits(const std::string& path) const;
  int image_hits() const;
  // When each champion page was asked for, in order.
  std::vector<std::chrono::steady_clock::time_point> page_loads() const;
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  ServerThread thread_;  // runs *server_
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, StatsPage> pages_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  std::map<std::string, int> hits_;
  std::vector<std::chrono::steady_clock::time_point> page_loads_;
  bool stopping_ = false;
};

// The page's HTML (exposed for the stand-alone site program).
std::string stats_page_html(const std::string& key, const StatsPage& page);

}  // namespace vantrel::fakes
