#pragma once
// The main window's three WeGame buttons: start the launcher (finding it first, scanning the
// drives on a worker thread when the quick search misses), choose its path by hand, and put a
// shortcut to it on the desktop; and the footer's hint line about the known path.
#include <QColor>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "gui/wegame_search.hpp"

class QObject;
class QWidget;

namespace vantrel {

// The system services the actions use; the defaults are this machine's, tests swap them.
struct WegameServices {
  std::shared_ptr<const WegameSystem> system = std::make_shared<WegameSystem>();
  std::function<bool(const std::filesystem::path& program, std::string& error)> open_program;
  std::function<std::filesystem::path()> desktop_folder;
  std::function<bool(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                     const std::filesystem::path& working_dir, std::string& error)>
      create_shortcut;
  // The file-open dialog: (parent, title, start folder, filters) -> chosen file, empty when cancelled.
  std::function<QString(QWidget*, const QString&, const QString&, const QString&)> choose_file;

  static WegameServices system_services();
};

class WegameActions {
 public:
  struct Hooks {
    std::function<void(const std::string&)> log;
    std::function<void(const std::string& text, const QColor&)> set_status;
    std::function<void()> save_settings;
    std::function<void(const QString&)> set_hint;
  };

  // `settings` is the window's record; the actions write its `wegame_path` and save it by the hook.
  WegameActions(QWidget* window, Settings& settings, Hooks hooks,
                WegameServices services = WegameServices::system_services());
  ~WegameActions();
  WegameActions(const WegameActions&) = delete;
  WegameActions& operator=(const WegameActions&) = delete;

  void update_hint();
  void launch();                         // "启动 WeGame"
  void choose_path(bool launch_after);   // "路径…"
  void create_shortcut();                // "快捷方式"

  // True while the drive scan of launch() runs; a second press meanwhile starts no second scan.
  bool scanning() const { return scanning_; }

 private:
  void scan_finished(const std::optional<std::string>& hit);
  void prompt_manual();
  void start(const std::string& path);
  void remember(const std::string& path);
  bool names_file(const std::string& path) const;
  void log(const std::string& line) const;

  QWidget* window_;
  Settings& settings_;
  Hooks hooks_;
  WegameServices services_;
  QPointer<QObject> guard_;  // queued results of the scan are dropped once this is gone
  bool scanning_ = false;
};

}  // namespace vantrel
