#include "gui/fonts.hpp"

#include "gui/design.hpp"

namespace vantrel {

QStringList font_families(Face face) {
  static const QStringList cjk{"Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  switch (face) {
    case Face::mono:
      return QStringList{design::css(design::F_MONO), "DejaVu Sans Mono", "Noto Sans Mono CJK SC"} + cjk;
    case Face::symbol:
      return QStringList{"Segoe UI", "Segoe UI Symbol", "DejaVu Sans"} + cjk;
    case Face::ui:
      break;
  }
  return QStringList{design::css(design::F_FAMILY), "Microsoft YaHei"} + cjk;
}

namespace {

QFont face_font(Face face, bool bold) {
  QFont font;
  font.setFamilies(font_families(face));
  if (face == Face::mono) font.setStyleHint(QFont::Monospace);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont ui_font(int points, bool bold) {
  QFont font = face_font(Face::ui, bold);
  font.setPointSize(points);
  return font;
}

QFont symbol_font(int points, bool bold) {
  QFont font = face_font(Face::symbol, bold);
  font.setPointSize(points);
  return font;
}

QFont pixel_font(Face face, int pixels, bool bold) {
  QFont font = face_font(face, bold);
  font.setPixelSize(pixels);
  return font;
}

QString font_css(const QFont& font) {
  QStringList quoted;
  for (const QString& family : font.families()) quoted << "'" + family + "'";
  const QString size = font.pixelSize() > 0 ? QString("%1px").arg(font.pixelSize()) : QString("%1pt").arg(font.pointSize());
  return QString("font-family: %1; font-size: %2; font-weight: %3;")
      .arg(quoted.join(", "), size, font.bold() ? "bold" : "normal");
}

}  // namespace vantrel
