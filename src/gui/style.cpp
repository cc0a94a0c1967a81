#include "gui/style.hpp"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "gui/design.hpp"
#include "gui/fonts.hpp"

namespace vantrel::style {

QString text_css(std::string_view color, const QFont& font) {
  return QString("color: %1; background: transparent; %2").arg(design::css(color), font_css(font));
}

QLabel* label(const QString& text, const QFont& font, std::string_view color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(text_css(color, font));
  l->setTextFormat(Qt::PlainText);
  return l;
}

void recolor(QLabel* label, const QColor& color) {
  const QByteArray name = color.name().toLatin1();
  label->setStyleSheet(text_css(std::string_view(name.constData(), name.size()), label->font()));
}

QPushButton* button(const QString& text, const QFont& font, const ButtonLook& look, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  if (look.height > 0) b->setFixedHeight(look.height);
  const QString fill = look.fill.empty() ? QStringLiteral("transparent") : design::css(look.fill);
  const QString border =
      look.border ? QString("1px solid %1").arg(design::css(design::BORDER)) : QStringLiteral("none");
  b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %3; border-radius: %4px; padding: 0 10px; %7 }"
                           "QPushButton:hover { background: %5; }"
                           "QPushButton:disabled { color: %6; }")
                       .arg(fill, design::css(look.text), border)
                       .arg(look.radius)
                       .arg(design::css(look.hover), design::css(design::TEXT_DIM), font_css(font)));
  return b;
}

void set_window_icon(QWidget* window, const std::filesystem::path& assets) {
  try {
    for (const char* name : {"icon.ico", "icon.png"}) {
      // Read here, so that a damaged file counts as missing.
      const QPixmap picture(QString::fromStdU16String((assets / name).u16string()));
      if (picture.isNull()) continue;
      window->setWindowIcon(QIcon(picture));
      return;
    }
  } catch (...) {
  }
}

}  // namespace vantrel::style
