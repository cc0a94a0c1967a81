#pragma once
// Saves the settings on a thread of its own, so that the window never waits for the disk: on
// Windows the replace of a settings file that another program holds is retried for up to
// REPLACE_RETRY_MS. The window hands each change over and goes on; the last record handed over is
// the one written (earlier ones still waiting are skipped), and nothing handed over is lost at the
// end: flush() waits for it, and so does the destructor.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/config.hpp"

namespace vantrel {

class SettingsSaver {
 public:
  // Called on the saver's thread after a save failed (save_settings has logged why).
  using OnFailure = std::function<void(const std::filesystem::path& file)>;

  explicit SettingsSaver(std::filesystem::path file, OnFailure on_failure = {});
  ~SettingsSaver();
  SettingsSaver(const SettingsSaver&) = delete;
  SettingsSaver& operator=(const SettingsSaver&) = delete;

  // Returns at once; the record is written soon after.
  void save(const Settings& settings);
  // Waits until every record handed over is written (or has failed to be).
  void flush();
  // Nothing waiting and nothing being written.
  bool idle() const;

 private:
  void run();

  const std::filesystem::path file_;
  const OnFailure on_failure_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::optional<Settings> pending_;  // behind mutex_
  bool writing_ = false;             // behind mutex_
  bool ending_ = false;              // behind mutex_
  std::thread thread_;               // last: started once the rest is ready
};

}  // namespace vantrel
