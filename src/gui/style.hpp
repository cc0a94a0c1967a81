#pragma once
// How the shell's windows dress their labels and buttons: colour and font as a style sheet (a
// parent's style sheet would otherwise win over setFont), and the one button look with its hover.
#include <QColor>
#include <QFont>
#include <QString>
#include <filesystem>
#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace vantrel::style {

// Colour (a "#RRGGBB" token), a transparent background and the font, as style-sheet declarations.
QString text_css(std::string_view color, const QFont& font);

// A plain-text label in that font and colour.
QLabel* label(const QString& text, const QFont& font, std::string_view color, QWidget* parent = nullptr);
// Paints the label's text in another colour, keeping its font.
void recolor(QLabel* label, const QColor& color);

struct ButtonLook {
  std::string_view fill;   // empty: transparent
  std::string_view hover;
  std::string_view text;
  bool border = false;     // 1 px BORDER
  int height = 0;          // 0: the style's own
  int radius = 0;
};
QPushButton* button(const QString& text, const QFont& font, const ButtonLook& look, QWidget* parent = nullptr);

// The window icon from `assets`: icon.ico, else icon.png. A missing or unreadable file leaves the
// toolkit's icon; neither is worth a message.
void set_window_icon(QWidget* window, const std::filesystem::path& assets);

}  // namespace vantrel::style
