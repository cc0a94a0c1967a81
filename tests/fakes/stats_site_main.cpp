// The stand-in statistics site as a program of its own, for timing crawls by hand:
//   vantrel-stats-site N   serves N champion pages (keys Champ1..ChampN, 40 augments each) and
//                          prints its address; it runs until it is ended.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fakes/stats_site.hpp"

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10;
  vantrel::fakes::StatsSite site;
  for (int c = 1; c <= n; ++c) {
    vantrel::fakes::StatsPage page;
    for (int i = 1; i <= 40; ++i) {
      const std::string name = "海克斯" + std::to_string(c) + "号" + std::to_string(i);
      page.all.push_back(name);
      (i % 3 == 0 ? page.silver : i % 3 == 1 ? page.gold : page.prismatic).push_back(name);
    }
    site.set_page("Champ" + std::to_string(c), page);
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
