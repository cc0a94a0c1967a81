#include "client/lcu_discovery.hpp"

#include <algorithm>

#include "core/json_io.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

const std::vector<std::string> COMMON_INSTALL_PATHS = {
    "C:\\Riot Games\\League of Legends",
    "D:\\Riot Games\\League of Legends",
    "E:\\Riot Games\\League of Legends",
    "C:\\Program Files\\Riot Games\\League of Legends",
    "D:\\Program Files\\Riot Games\\League of Legends",
    "C:\\Riot Games\\英雄联盟",
    "D:\\Riot Games\\英雄联盟",
    "D:\\WeGameApps\\英雄联盟",
    "D:\\WeGame\\英雄联盟",
    "E:\\WeGame\\英雄联盟",
    "D:\\腾讯游戏\\英雄联盟",
    "E:\\腾讯游戏\\英雄联盟",
};

std::vector<fs::path> default_install_paths() {
  std::vector<fs::path> out;
  for (const auto& p : COMMON_INSTALL_PATHS)
    if (auto folder = platform::from_windows_path(p)) out.push_back(std::move(*folder));
  return out;
}

bool is_valid_lcu_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

bool is_valid_lcu_password(std::string_view password) {
  if (password.empty()) return false;
  return std::none_of(password.begin(), password.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7f;
  });
}

namespace {

std::optional<LcuCredentials> checked(std::string port, std::string password) {
  if (!is_valid_lcu_port(port) || !is_valid_lcu_password(password)) return std::nullopt;
  return LcuCredentials{std::move(port), std::move(password)};
}

std::optional<LcuCredentials> read_lockfile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    return credentials_from_lockfile(read_file_bytes(file, MAX_LOCKFILE_BYTES));
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable or too large: the next folder
  }
}

bool is_client_executable(const std::string& name) {
  const std::string lower = to_lower_ascii(name);
  return lower == "leagueclientux.exe" || lower == "leagueclient.exe";
}

}  // namespace

std::optional<LcuCredentials> credentials_from_args(const std::vector<std::string>& args) {
  std::string port, token;
  for (const auto& arg : args) {
    if (arg.find("--app-port=") != std::string::npos) port = arg.substr(arg.find('=') + 1);
    else if (arg.find("--remoting-auth-token=") != std::string::npos) token = arg.substr(arg.find('=') + 1);
  }
  return checked(std::move(port), std::move(token));
}

std::optional<LcuCredentials> credentials_from_lockfile(std::string_view content) {
  const std::string text = trim(content);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(':', start);
    fields.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  if (fields.size() < 5) return std::nullopt;
  return checked(fields[2], fields[3]);
}

std::vector<fs::path> lockfile_folders(const std::vector<platform::ProcessInfo>& processes,
                                       const std::vector<fs::path>& install_paths) {
  std::vector<fs::path> out;
  auto add = [&out](fs::path folder) {
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // no trailing separator
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  };
  for (const auto& p : processes) {
    if (!is_client_executable(p.name)) continue;
    if (auto folder = platform::executable_folder(p)) add(std::move(*folder));
  }
  for (const auto& root : install_paths) {
    add(root);
    add(root / "LeagueClient");
  }
  return out;
}

std::optional<DiscoveredClient> discover_client(const std::vector<fs::path>& install_paths, bool scan_processes) {
  std::vector<platform::ProcessInfo> processes;
  if (scan_processes) {
    if (auto listed = platform::list_processes(is_client_executable)) processes = std::move(*listed);
    for (const auto& p : processes) {
      if (p.name.empty() || to_lower_ascii(p.name) != "leagueclientux.exe" || p.args.empty()) continue;
      if (auto found = credentials_from_args(p.args)) {
        auto folder = platform::executable_folder(p);
        if (folder) folder = folder->lexically_normal();
        return DiscoveredClient{std::move(*found), "process", std::move(folder)};
      }
    }
  }
  for (const auto& folder : lockfile_folders(processes, install_paths))
    if (auto found = read_lockfile(folder / "lockfile")) return DiscoveredClient{std::move(*found), "lockfile", folder};
  return std::nullopt;
}

}  // namespace vantrel
