#pragma once
// Reading the settings file so that damage costs nothing that can still be read: a damaged file
// is put aside as settings.json.bad-{time}, the fields that still parse are kept and written back
// as a whole file, and what happened comes back as a Chinese line for the log.
#include <filesystem>
#include <string>

#include "core/config.hpp"

namespace vantrel {

struct SettingsLoad {
  Settings settings;
  std::string problem;                 // a line for the log; empty when the file was sound or absent
  std::string detail;                  // what the reader or the file system said; may be empty
  std::filesystem::path damaged_copy;  // where the damaged file was put; empty when none was
};

SettingsLoad load_settings_checked(const std::filesystem::path& path);

}  // namespace vantrel
