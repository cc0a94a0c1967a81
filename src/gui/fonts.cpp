#include "gui/fonts.hpp"

#include <QStringList>

namespace vantrel {

QFont ui_font(int points, bool bold) {
  QFont font;
  font.setFamilies(QStringList{"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

}  // namespace vantrel
