// The stand-in statistics site as a program of its own, for timing crawls by hand and in bench/:
//   vantrel-stats-site N [--list-delay MS] [--tab-delay MS] [--busy MS] [--data-dragon]
// serves N champion pages (keys Champ1..ChampN, 40 augments each; the list MS after load, a tab's
// list MS after its click; --busy: every browser command waits about MS once a tier tab was
// clicked) and prints its address; it runs until it is ended. --data-dragon also serves a Data
// Dragon whose champion list is those N champions (Chinese names 英雄1..英雄N).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fakes/stats_site.hpp"

int main(int argc, char** argv) {
  int n = 10, list_delay = 150, tab_delay = 250, busy = 0;
  bool data_dragon = false;
  for (int i = 1; i < argc; ++i) {
    const auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (!std::strcmp(argv[i], "--list-delay")) list_delay = value();
    else if (!std::strcmp(argv[i], "--tab-delay")) tab_delay = value();
    else if (!std::strcmp(argv[i], "--busy")) busy = value();
    else if (!std::strcmp(argv[i], "--data-dragon")) data_dragon = true;
    else n = std::atoi(argv[i]);
  }
  vantrel::fakes::StatsSite site;
  nlohmann::json champions = nlohmann::json::object();
  for (int c = 1; c <= n; ++c) {
    vantrel::fakes::StatsPage page;
    for (int i = 1; i <= 40; ++i) {
      const std::string name = "海克斯" + std::to_string(c) + "号" + std::to_string(i);
      page.all.push_back(name);
      (i % 3 == 0 ? page.silver : i % 3 == 1 ? page.gold : page.prismatic).push_back(name);
    }
    page.list_delay_ms = list_delay;
    page.tab_delay_ms = tab_delay;
    page.busy_ms = busy;
    const std::string key = "Champ" + std::to_string(c);
    site.set_page(key, page);
    champions[key] = {{"id", key}, {"name", "英雄" + std::to_string(c)}, {"title", ""}};
  }
  if (data_dragon) {
    site.set_file("/api/versions.json", R"(["15.24.1"])");
    site.set_file("/cdn/15.24.1/data/zh_CN/champion.json",
                  nlohmann::json{{"type", "champion"}, {"data", champions}}.dump());
  }
  std::printf("%s\n", site.base_url().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
