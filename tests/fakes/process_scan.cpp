#include "fakes/process_scan.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrel::fakes {

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string status_field(long pid, const std::string& field) {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  return {};
}

}  // namespace

bool process_alive(long pid) {
  const std::string state = status_field(pid, "State");
  return !state.empty() && state.find('Z') == std::string::npos && state.find('X') == std::string::npos;
}

std::vector<LiveProcess> processes_mentioning(const std::string& marker) {
  std::vector<LiveProcess> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(name);
    if (pid == getpid()) continue;
    std::string cmdline = read_all(entry.path() / "cmdline");
    if (cmdline.find(marker) == std::string::npos || !process_alive(pid)) continue;
    out.push_back({pid, cmdline.substr(0, cmdline.find('\0'))});
  }
  return out;
}

std::vector<LiveProcess> browser_processes() {
  std::vector<LiveProcess> out;
  const pid_t session = getsid(0);
  for (const auto& p : processes_mentioning("")) {
    const std::string base = std::filesystem::path(p.command).filename().string();
    if (base.find("chrom") != std::string::npos && getsid(static_cast<pid_t>(p.pid)) == session) out.push_back(p);
  }
  return out;
}

long resident_kib(const std::string& marker) {
  long total = 0;
  for (const auto& p : processes_mentioning(marker)) {
    const std::string rss = status_field(p.pid, "VmRSS");
    try {
      total += std::stol(rss);
    } catch (...) {
    }
  }
  return total;
}

}  // namespace vantrel::fakes
