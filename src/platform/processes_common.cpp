#include "platform/processes.hpp"

#include <cctype>

namespace vantrel::platform {

std::string executable_base_name(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool is_windows_drive_path(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

std::optional<std::filesystem::path> executable_folder(const ProcessInfo& process) {
  const std::string& image = process.image_path;
  const auto sep = image.find_last_of("/\\");
  if (image.empty() || sep == std::string::npos) return std::nullopt;
  const std::string folder = image.substr(0, sep + 1);
  if (is_windows_drive_path(folder)) return from_windows_path(folder);
#ifndef _WIN32
  if (folder.front() == '/') return std::filesystem::path(folder);
#endif
  return std::nullopt;
}

}  // namespace vantrel::platform
