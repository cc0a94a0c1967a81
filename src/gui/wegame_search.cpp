#include "gui/wegame_search.hpp"

#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "platform/processes.hpp"
#include "platform/shell.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) { return platform::utf8_path(text); }

std::string utf8_of(const fs::path& path) { return platform::path_utf8(path); }

bool is_wegame_exe(std::string_view path) {
  if (path.empty()) return false;
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return to_lower_ascii(name) == "wegame.exe";
}

std::vector<std::string> expand_wegame_candidates(const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  std::string text = trim(*value);
  // Quotes first at both ends as far as they go, as a value such as "\"C:\\WeGame\"" is stored.
  while (!text.empty() && text.front() == '"') text.erase(text.begin());
  while (!text.empty() && text.back() == '"') text.pop_back();
  if (text.empty()) return {};
  if (text.size() >= 4 && to_lower_ascii(text.substr(text.size() - 4)) == ".exe") return {text};
  std::string folder = text;
  // "C:\WeGame\" and "C:\WeGame" name the same folder; keep a bare root ("C:\") whole.
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const std::string sep = folder.back() == '\\' || folder.back() == '/' ? "" : "\\";
  return {folder + sep + "wegame.exe", folder + sep + "WeGame\\wegame.exe", folder + sep + "wegame\\wegame.exe",
          folder + sep + "Tencent\\wegame\\wegame.exe"};
}

std::vector<fs::path> list_dirs(const fs::path& path) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return dirs;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) dirs.push_back(it->path());
  }
  return dirs;
}

std::optional<std::string> WegameSystem::registry_text(platform::RegistryHive hive, const std::string& key,
                                                       const std::string& value) const {
  return platform::read_registry_text(hive, key, value);
}

std::vector<std::string> WegameSystem::fixed_drives() const { return platform::list_fixed_drives(); }

std::optional<fs::path> WegameSystem::local_path(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  if (platform::is_windows_drive_path(path)) return platform::from_windows_path(path);
  return path_from_utf8(path);
}

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The local form of `path` when it is an existing file.
std::optional<fs::path> existing(const WegameSystem& system, const std::string& path) {
  auto local = system.local_path(path);
  if (local && is_file(*local)) return local;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_wegame_path(const std::string& remembered, bool scan_drives,
                                            const WegameSystem& system) {
  if (!remembered.empty() && is_wegame_exe(remembered) && existing(system, remembered)) return remembered;

  for (const auto& [hive, key] : WEGAME_REG_KEYS) {
    for (const auto value_name : WEGAME_REG_VALUES) {
      const auto value = system.registry_text(hive, std::string(key), std::string(value_name));
      for (const auto& candidate : expand_wegame_candidates(value))
        if (auto hit = existing(system, candidate)) return utf8_of(*hit);
    }
  }

  for (const auto path : WEGAME_COMMON_PATHS)
    if (auto hit = existing(system, std::string(path))) return utf8_of(*hit);

  if (!scan_drives) return std::nullopt;
  for (const auto& drive : system.fixed_drives()) {
    const std::string root = drive + "\\";
    for (const auto sub : WEGAME_DRIVE_PATHS)
      if (auto hit = existing(system, root + std::string(sub))) return utf8_of(*hit);
    const auto local_root = system.local_path(root);
    if (!local_root) continue;
    for (const auto& dir : list_dirs(*local_root)) {
      const fs::path candidate = dir / "WeGame" / "wegame.exe";
      if (is_file(candidate)) return utf8_of(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
