#include "gui/donate_dialog.hpp"

#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/design.hpp"
#include "gui/qt_text.hpp"
#include "gui/style.hpp"
#include "platform/text.hpp"

namespace vantrel {

DonateDialog::DonateDialog(QWidget* main_window, const std::filesystem::path& assets,
                           std::function<void(const std::string&)> log)
    : QDialog(main_window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("打赏支持"));
  setModal(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, design::qcolor(design::BG));
  setPalette(pal);
  style::set_window_icon(this, assets);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(design::S_LG, design::S_LG, design::S_LG, design::S_LG);
  col->setSpacing(0);
  auto* title = style::label(QStringLiteral("支持作者，让工具更完美"), design::font("h2"), design::TEXT);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  col->addSpacing(design::S_SM);

  std::filesystem::path image = assets / "donate.jpg";
  std::error_code ec;
  if (!std::filesystem::exists(image, ec)) image = assets / "donate.png";
  QLabel* picture = nullptr;
  if (!std::filesystem::exists(image, ec)) {
    picture = style::label(QStringLiteral("(未找到 assets/donate.jpg)"), design::font("small"), design::TEXT_DIM);
  } else {
    QImageReader reader(QString::fromStdU16String(image.u16string()));
    QImage img = reader.read();
    if (img.isNull()) {
      // The reader's reason is English library text: it goes to the log, the dialog says it in Chinese.
      picture = style::label(QStringLiteral("(无法加载打赏图片: 文件已损坏或不是图片)"), design::font("small"),
                             design::TEXT_DIM);
      if (log) log("⚠ 打赏图片无法读取: " + platform::path_utf8(image.filename()) + " (" + reader.errorString().toStdString() + ")");
    } else {
      if (img.width() > PICTURE_MAX || img.height() > PICTURE_MAX)
        img = img.scaled(PICTURE_MAX, PICTURE_MAX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      picture = new QLabel;
      picture->setPixmap(QPixmap::fromImage(img));
      picture->setFixedSize(img.size());
    }
  }
  picture->setObjectName("donate_picture");
  col->addWidget(picture, 0, Qt::AlignHCenter);
  col->addSpacing(design::S_SM);
  auto* thanks = style::label(QStringLiteral("感谢支持 · 打赏纯属自愿"), design::font("small"), design::TEXT_DIM);
  thanks->setAlignment(Qt::AlignCenter);
  col->addWidget(thanks);
  col->addSpacing(design::S_SM);
  auto* close = style::button(QStringLiteral("关闭"), design::font("small"),
                              {design::BG_SEG, design::BG_CARD_HVR, design::TEXT, false, design::H_BTN, design::R_SM});
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  col->addWidget(close);
  setSizeGripEnabled(false);
  const QSize hint = sizeHint();
  const int w = std::max(MIN_WIDTH, hint.width()), h = hint.height();
  setFixedSize(w, h);
  if (main_window) {
    const QRect main = main_window->geometry();
    move(main.x() + (main.width() - w) / 2, main.y() + std::max(0, main.height() - h) / 2);
  }
  show();
}

}  // namespace vantrel
