#pragma once
// What the browser tests count: live processes whose command line names a folder (the browser's
// profile folder and the driver's log path both sit under the folder a test gives the scraper).
#include <string>
#include <vector>

namespace vantrel::fakes {

struct LiveProcess {
  long pid = 0;
  std::string command;  // argument 0
};

// Live (not zombie) processes whose command line contains `marker`, this process excluded.
std::vector<LiveProcess> processes_mentioning(const std::string& marker);
bool process_alive(long pid);
// Live processes of a browser or its driver, by their program's name (chromium, chrome,
// chromedriver), in this process's session: ours, wherever their parents went, and not those of
// another session's test run on the same machine.
std::vector<LiveProcess> browser_processes();
// Resident memory in KiB of the processes mentioning `marker`, added up.
long resident_kib(const std::string& marker);

}  // namespace vantrel::fakes
