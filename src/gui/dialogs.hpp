#pragma once
// Chinese in the toolkit's own texts: Qt's Chinese translations (the file chooser's "查找范围",
// "文件名", "打开", "取消", the message boxes' buttons), and message boxes whose buttons say
// 是/否/确定 even where the translation file is missing.
#include <QMessageBox>
#include <QString>

class QCoreApplication;

namespace vantrel {

// Loads qtbase_zh_CN.qm (from translations/ beside the program, then Qt's own folder) into the
// application, once. False when no file could be loaded; the message boxes below are Chinese anyway.
bool install_chinese_translations();

// A modal message box over `parent` with Chinese button texts; the button that was pressed
// (Escape or closing gives No where there is one, else Ok).
QMessageBox::StandardButton show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                         const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok);
inline bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return show_message(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// Gives the box's standard buttons their Chinese texts.
void use_chinese_buttons(QMessageBox& box);

}  // namespace vantrel
