#pragma once
// The donate dialog: a title, the donate picture (or a line saying why there is none), a thank-you
// line and a close button; modal over the main window, centred across it.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

namespace vantrel {

class DonateDialog : public QDialog {
 public:
  static constexpr int PICTURE_MAX = 360, MIN_WIDTH = 400;

  // Builds the dialog over `main_window`, shows it and returns at once; it deletes itself when closed.
  // `log` receives the reason an image file could not be read.
  DonateDialog(QWidget* main_window, const std::filesystem::path& assets,
               std::function<void(const std::string&)> log = {});
};

}  // namespace vantrel
