#pragma once
// The tray icon that exists while the engine runs: a two-entry menu ("显示窗口", "退出程序") whose
// handlers only post GUI events, and balloon notifications. Where the desktop has no system tray
// the icon is simply not shown: the engine runs all the same and balloons are dropped. A left click
// on the icon shows the window, as "显示窗口" does.
#include <QImage>
#include <QSystemTrayIcon>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/records.hpp"

class QMenu;

namespace vantrel {

class TrayManager {
 public:
  static constexpr int IMAGE_SIZE = 64;

  // `icon_png`: assets/icon.png; a missing or unreadable file gives the drawn hexagon.
  TrayManager(GuiQueue& gui_queue, std::filesystem::path icon_png);
  ~TrayManager();
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  // Builds the image and the menu and shows a new icon. False when the desktop has no system tray
  // (nothing is shown then).
  bool start();
  // Removes the icon; balloons sent afterwards are dropped.
  void stop();
  // A balloon, when an icon is showing; otherwise nothing.
  void notify(const std::string& title, const std::string& message);

  bool running() const { return icon_ != nullptr; }
  static bool available();
  // The GUI event a click on the icon posts: "tray_show" for a left click; none for the others
  // (the right button opens the menu, and a double click begins with a left click).
  static const char* event_for_activation(QSystemTrayIcon::ActivationReason reason);
  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }

  // The tray picture: icon.png resampled to 64 by 64 (proportions not kept), else the dark
  // hexagon with a gold outline and a gold inner hexagon.
  static QImage create_tray_image(const std::filesystem::path& icon_png);

 private:
  GuiQueue& gui_queue_;
  std::filesystem::path icon_png_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace vantrel
