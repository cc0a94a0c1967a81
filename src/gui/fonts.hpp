#pragma once
// The program's fonts, built in one place: the face the design names where the system has it,
// then the installed stand-ins, so that no Chinese text or symbol renders as boxes.
#include <QFont>
#include <QString>
#include <QStringList>

namespace vantrel {

enum class Face {
  ui,      // Microsoft YaHei UI, then the installed CJK sans (Noto Sans CJK SC, WenQuanYi)
  mono,    // Cascadia Code, then DejaVu Sans Mono and the CJK monospace face
  symbol,  // Segoe UI / Segoe UI Symbol, then DejaVu Sans and the CJK sans
};

// The families of a face, the preferred one first.
QStringList font_families(Face face);

// A face at `points` typographic points.
QFont ui_font(int points, bool bold = false);
QFont symbol_font(int points, bool bold = false);
// A face at `pixels` pixels (the design tokens are pixel sizes).
QFont pixel_font(Face face, int pixels, bool bold = false);

// The font as style-sheet declarations (family list, size, weight). A style sheet set on a parent
// reaches its children and wins over setFont, so widgets that need their font kept say it here too.
QString font_css(const QFont& font);

}  // namespace vantrel
