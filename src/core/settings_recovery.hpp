#pragma once
// Reading the settings file so that damage costs nothing that can still be read: a damaged file
// is copied aside as settings.json.bad-{time}, the fields whose values are still whole are kept and
// written back as a whole file over it, and what happened comes back as a Chinese line for the log
// (what the file system said goes to the detail log).
#include <filesystem>
#include <string>

#include "core/config.hpp"

namespace vantrel {

struct SettingsLoad {
  Settings settings;
  std::string problem;                 // a line for the log; empty when the file was sound or absent
  std::string detail;                  // a second Chinese line: which file and what to expect; may be empty
  std::filesystem::path damaged_copy;  // where the damaged file was copied; empty when no copy was made
};

SettingsLoad load_settings_checked(const std::filesystem::path& path);

}  // namespace vantrel
