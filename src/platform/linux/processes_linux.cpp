#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/processes.hpp"

namespace vantrel::platform {

std::optional<std::vector<ProcessInfo>> list_processes() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ProcessInfo> out;
  for (const auto& entry : it) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between listing and reading; a zombie or a kernel thread has an empty cmdline.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string raw = ss.str();
    if (raw.empty()) continue;
    ProcessInfo info;
    info.pid = std::stol(pid_text);
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      info.args.emplace_back(raw.substr(start, end - start));
      start = end + 1;
    }
    info.name = executable_base_name(info.args.front());
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace vantrel::platform
