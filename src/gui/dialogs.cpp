#include "gui/dialogs.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vantrel {

bool install_chinese_translations() {
  static int installed = -1;  // once per process: the translator lives as long as the application
  if (installed >= 0) return installed == 1;
  installed = 0;
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  auto* translator = new QTranslator(app);
  // The Windows package carries the file beside the program; Linux has Qt's own folder.
  const QString folders[] = {QCoreApplication::applicationDirPath() + "/translations",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && QCoreApplication::installTranslator(translator)) {
      installed = 1;
      return true;
    }
  }
  delete translator;
  return false;
}

void use_chinese_buttons(QMessageBox& box) {
  static const std::pair<QMessageBox::StandardButton, const char*> TEXTS[] = {
      {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"},
      {QMessageBox::Close, "关闭"},
  };
  for (const auto& [which, text] : TEXTS)
    if (QAbstractButton* b = box.button(which)) b->setText(QString::fromUtf8(text));
}

QMessageBox::StandardButton show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  use_chinese_buttons(box);
  if (buttons.testFlag(QMessageBox::No)) box.setEscapeButton(QMessageBox::No);
  const int answer = box.exec();
  return static_cast<QMessageBox::StandardButton>(answer);
}

}  // namespace vantrel
