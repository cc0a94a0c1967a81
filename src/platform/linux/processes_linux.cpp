#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/processes.hpp"

namespace vantrel::platform {

std::optional<std::vector<ProcessInfo>> list_processes(const ProcessNameFilter& wanted) {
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
    if (wanted && !wanted(info.name)) continue;
    // Under Wine /proc/<pid>/exe is the Wine loader; argument 0 is the Windows program's own path.
    info.image_path = info.args.front();
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::filesystem::path> from_windows_path(std::string_view windows_path) {
  if (!is_windows_drive_path(windows_path)) return std::nullopt;
  std::filesystem::path prefix;
  if (const char* wp = std::getenv("WINEPREFIX"); wp && *wp) prefix = wp;
  else if (const char* home = std::getenv("HOME"); home && *home) prefix = std::filesystem::path(home) / ".wine";
  else return std::nullopt;
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
  std::string rest(windows_path.substr(3));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const std::filesystem::path root =
      drive == 'c' ? prefix / "drive_c" : prefix / "dosdevices" / (std::string(1, drive) + ":");
  return rest.empty() ? root : root / rest;
}

}  // namespace vantrel::platform
