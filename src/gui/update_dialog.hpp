#pragma once
// The data update dialog: five rows, one per update mode, a name input for the precise update and
// a help box. It only chooses; the main window runs the chosen update.
#include <QDialog>
#include <QFrame>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace vantrel {

// The dialog's own light palette; the same names as the main window's tokens, other values.
namespace theme {
inline constexpr std::string_view BG = "#F5F5F7";
inline constexpr std::string_view BG_CARD = "#FFFFFF";
inline constexpr std::string_view ACCENT = "#0071E3";
inline constexpr std::string_view TEXT = "#1D1D1F";
inline constexpr std::string_view TEXT_DIM = "#86868B";
inline constexpr std::string_view BORDER = "#D2D2D7";
inline constexpr std::string_view WARNING = "#FF9500";
}  // namespace theme

// The names of the precise input: split at ASCII commas, each piece trimmed, empty pieces dropped
// ("a, ,b" -> {a, b}). A full-width comma does not split.
std::vector<std::string> split_hero_names(std::string_view text);

// The help box's text, line by line as the box shows it.
QString update_help_text();

// One mode's row: the whole frame, its labels included, highlights under the pointer and runs its
// action on a click.
class UpdateOptionRow : public QFrame {
 public:
  UpdateOptionRow(std::string_view icon, std::string_view title, std::string_view tag, std::string_view description,
                  std::function<void()> action, QWidget* parent);
  bool highlighted() const { return highlighted_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void set_highlighted(bool on);
  std::function<void()> action_;
  bool highlighted_ = false;
};

class UpdateDialog : public QDialog {
 public:
  using RunUpdate = std::function<void(const std::string& mode, const std::vector<std::string>& hero_names)>;
  using SetParallel = std::function<void(int readers)>;
  // Builds the dialog over `main_window`, shows it and returns at once; it deletes itself when closed.
  // `parallel`: the pages a crawl reads at once, shown in the selector "crawl_parallel"; each
  // change of it goes to `set_parallel` at once.
  UpdateDialog(QWidget* main_window, RunUpdate run_update, int parallel = 3, SetParallel set_parallel = {});

  // Row `mode` (objectName "update_row_<mode>"), for tests and keyboard-less automation.
  UpdateOptionRow* row(std::string_view mode) const;
  QSpinBox* parallel_selector() const { return parallel_; }

 private:
  void select(const std::string& mode);
  void precise_input();
  void show_help();
  // Closes the dialogs first, then hands the choice over.
  void run(const std::string& mode, const std::vector<std::string>& names);

  RunUpdate run_update_;
  QSpinBox* parallel_ = nullptr;
};

}  // namespace vantrel
