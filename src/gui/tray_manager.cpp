#include "gui/tray_manager.hpp"

#include <QAction>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPolygonF>
#include <QSystemTrayIcon>

#include <cmath>
#include <numbers>

namespace vantrel {

namespace {

QPolygonF hexagon(double cx, double cy, double r) {
  QPolygonF poly;
  // Corners at 60 * i - 30 degrees with y pointing down: points at the top and bottom.
  for (int i = 0; i < 6; ++i) {
    const double a = (60.0 * i - 30.0) * std::numbers::pi / 180.0;
    poly << QPointF(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return poly;
}

}  // namespace

TrayManager::TrayManager(GuiQueue& gui_queue, std::filesystem::path icon_png)
    : gui_queue_(gui_queue), icon_png_(std::move(icon_png)) {}

TrayManager::~TrayManager() { stop(); }

const char* TrayManager::event_for_activation(QSystemTrayIcon::ActivationReason reason) {
  return reason == QSystemTrayIcon::Trigger ? "tray_show" : nullptr;
}

bool TrayManager::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QImage TrayManager::create_tray_image(const std::filesystem::path& icon_png) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(icon_png, ec)) {
    QImageReader reader(QString::fromStdU16String(icon_png.u16string()));
    const QImage img = reader.read();
    if (!img.isNull())
      return img.convertToFormat(QImage::Format_RGBA8888)
          .scaled(IMAGE_SIZE, IMAGE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QImage img(IMAGE_SIZE, IMAGE_SIZE, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double c = IMAGE_SIZE / 2.0, r = IMAGE_SIZE / 2.0 - 4;
  p.setPen(QPen(QColor(200, 170, 110, 255), 1));
  p.setBrush(QColor(10, 14, 23, 255));
  p.drawPolygon(hexagon(c, c, r));
  // The inner hexagon's colour replaces what is under it, translucency included.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 155, 60, 220));
  p.drawPolygon(hexagon(c, c, r * 0.55));
  return img;
}

bool TrayManager::start() {
  stop();
  if (!available()) return false;
  const QImage image = create_tray_image(icon_png_);
  menu_ = std::make_unique<QMenu>();
  GuiQueue* queue = &gui_queue_;
  QObject::connect(menu_->addAction(QStringLiteral("显示窗口")), &QAction::triggered,
                   [queue] { queue->put(GuiEvent::named("tray_show")); });
  QObject::connect(menu_->addAction(QStringLiteral("退出程序")), &QAction::triggered,
                   [queue] { queue->put(GuiEvent::named("tray_quit")); });
  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
  icon_->setToolTip(QStringLiteral("Vantrel"));
  icon_->setContextMenu(menu_.get());
  // A left click on the icon brings the window back, as players expect of a tray icon; the right
  // button opens the menu.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [queue](QSystemTrayIcon::ActivationReason reason) {
    if (const char* event = event_for_activation(reason)) queue->put(GuiEvent::named(event));
  });
  icon_->show();
  return true;
}

void TrayManager::stop() {
  try {
    if (icon_) icon_->hide();
    icon_.reset();
    menu_.reset();
  } catch (...) {
  }
}

void TrayManager::notify(const std::string& title, const std::string& message) {
  try {
    if (icon_ && icon_->isVisible())
      icon_->showMessage(QString::fromStdString(title), QString::fromStdString(message));
  } catch (...) {
  }
}

}  // namespace vantrel
