#pragma once
// What every data maintenance step works on: the base and data directories, the outside
// addresses, and the three things a test or the desktop shell replaces (the overwriting progress
// line, the pauses between download attempts and the clock).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/log.hpp"

namespace vantrel::maintenance {

// Every request to an outside service introduces itself with this.
inline constexpr const char* USER_AGENT = "Vantrel/1.0";

struct MaintenanceContext {
  std::filesystem::path base_dir;
  std::filesystem::path data_dir;
  Endpoints endpoints;
  // A line that overwrites itself (download progress). Empty: standard output, ended by "\r".
  std::function<void(std::string_view)> progress;
  // Pauses between download attempts. Empty: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;

  // The program's own directories (BASE_DIR, DATA_DIR) and the endpoints configured there; removes
  // the temporary files that interrupted writes left in DATA_DIR.
  static MaintenanceContext from_config();
  // Another base directory (tools run with $VANTREL_HOME, tests): data/ under it.
  static MaintenanceContext for_base_dir(const std::filesystem::path& base_dir);

  std::filesystem::path augdata_dir() const;  // the download cache, beside data/
  void show_progress(std::string_view line) const;
  void pause(std::chrono::milliseconds how_long) const;
  std::chrono::system_clock::time_point current_time() const;
};

// Seconds since the Unix epoch with fraction, as the self-check state stores times.
double epoch_seconds(std::chrono::system_clock::time_point t);

}  // namespace vantrel::maintenance
