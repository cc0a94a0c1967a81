#include "gui/wegame_actions.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QWidget>
#include <exception>
#include <thread>

#include "gui/design.hpp"
#include "gui/dialogs.hpp"
#include "gui/qt_text.hpp"
#include "platform/shell.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

const char* const SHORTCUT_TITLE = "启动 WeGame";

}  // namespace

WegameServices WegameServices::system_services() {
  WegameServices s;
  s.open_program = [](const fs::path& program, std::string& error) { return platform::open_program(program, error); };
  s.desktop_folder = [] { return platform::desktop_folder(); };
  s.create_shortcut = [](const fs::path& shortcut, const fs::path& target, const fs::path& dir, std::string& error) {
    return platform::create_shortcut(shortcut, target, dir, error);
  };
  s.choose_file = [](QWidget* parent, const QString& title, const QString& dir, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, title, dir, filters);
  };
  return s;
}

WegameActions::WegameActions(QWidget* window, Settings& settings, Hooks hooks, WegameServices services)
    : window_(window), settings_(settings), hooks_(std::move(hooks)), services_(std::move(services)),
      guard_(new QObject) {
  if (!services_.system) services_.system = std::make_shared<WegameSystem>();
}

WegameActions::~WegameActions() { delete guard_.data(); }

void WegameActions::log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

bool WegameActions::names_file(const std::string& path) const {
  if (path.empty()) return false;
  const auto local = services_.system->local_path(path);
  std::error_code ec;
  return local && fs::is_regular_file(*local, ec);
}

void WegameActions::remember(const std::string& path) {
  settings_.wegame_path = path;
  // The path is used for this action either way; a failed save only means it is not remembered.
  try {
    if (hooks_.save_settings) hooks_.save_settings();
  } catch (const std::exception&) {
  }
}

void WegameActions::update_hint() {
  QString hint;
  if (names_file(settings_.wegame_path)) {
    hint = "WeGame 路径: " + qstr(settings_.wegame_path);
  } else if (auto hit = find_wegame_path(settings_.wegame_path, false, *services_.system)) {
    remember(*hit);
    hint = "已自动找到 WeGame: " + qstr(*hit);
  } else {
    hint = QStringLiteral("未找到 WeGame，点「启动 WeGame」自动查找或「选择路径…」手动指定");
  }
  if (hooks_.set_hint) hooks_.set_hint(hint);
}

void WegameActions::start(const std::string& path) {
  std::string error;
  const auto local = services_.system->local_path(path);
  bool ok = false;
  if (!local) error = "无法定位文件: " + path;
  else if (!services_.open_program) error = "没有可用的启动方式";
  else ok = services_.open_program(*local, error);
  if (ok) {
    log("🚀 已启动 WeGame: " + path);
    if (hooks_.set_status) hooks_.set_status("WeGame 已启动", design::color("SUCCESS"));
    return;
  }
  log("❌ 启动 WeGame 失败: " + error);
  show_message(window_, QMessageBox::Critical, QStringLiteral("启动失败"), QStringLiteral("无法启动 WeGame，原因见主界面日志。"));
}

void WegameActions::launch() {
  if (auto hit = find_wegame_path(settings_.wegame_path, false, *services_.system)) {
    start(*hit);
    return;
  }
  if (scanning_) return;
  log("⏳ 快速查找未命中，正在扫描磁盘定位 WeGame…");
  scanning_ = true;
  // The worker only searches; the result goes back to the GUI thread, which alone touches the
  // settings and the widgets. It does not keep the process alive.
  std::thread([system = services_.system, remembered = settings_.wegame_path, guard = guard_, self = this] {
    std::optional<std::string> hit;
    try {
      hit = find_wegame_path(remembered, true, *system);
    } catch (const std::exception&) {
    }
    QMetaObject::invokeMethod(
        qApp,
        [guard, self, hit] {
          if (guard) self->scan_finished(hit);
        },
        Qt::QueuedConnection);
  }).detach();
}

void WegameActions::scan_finished(const std::optional<std::string>& hit) {
  scanning_ = false;
  if (!hit) {
    prompt_manual();
    return;
  }
  remember(*hit);
  update_hint();
  start(*hit);
}

void WegameActions::prompt_manual() {
  update_hint();
  if (ask_yes_no(window_, QStringLiteral("未找到 WeGame"),
                 QStringLiteral("自动查找未找到 WeGame。\n\n是否手动选择 wegame.exe 的位置？")))
    choose_path(true);
}

void WegameActions::choose_path(bool launch_after) {
  QString start_dir;
  if (!settings_.wegame_path.empty()) {
    if (auto local = services_.system->local_path(settings_.wegame_path))
      start_dir = QString::fromStdU16String(local->parent_path().u16string());
  }
  if (start_dir.isEmpty()) {
    // "C:\", which under Wine is the prefix's drive_c.
    if (auto local = services_.system->local_path("C:\\")) start_dir = QString::fromStdU16String(local->u16string());
  }
  if (!services_.choose_file) return;
  const QString chosen = services_.choose_file(window_, QStringLiteral("选择 WeGame 启动程序 (wegame.exe)"), start_dir,
                                               QStringLiteral("WeGame 程序 (*.exe);;所有文件 (*.*)"));
  if (chosen.isEmpty()) return;
  const std::string path = QDir::toNativeSeparators(chosen).toStdString();
  if (!is_wegame_exe(path)) {
    log("⚠ 选择的不是 wegame.exe，请重新选择");
    show_message(window_, QMessageBox::Warning, QStringLiteral("路径无效"), QStringLiteral("请选择 WeGame 的可执行文件 wegame.exe"));
    return;
  }
  remember(path);
  update_hint();
  log("✅ 已记录 WeGame 路径: " + path);
  if (launch_after) start(path);
}

void WegameActions::create_shortcut() {
  std::string path;
  if (names_file(settings_.wegame_path)) path = settings_.wegame_path;
  else if (auto hit = find_wegame_path(settings_.wegame_path, true, *services_.system)) path = *hit;
  if (path.empty()) {
    if (ask_yes_no(window_, QStringLiteral("未找到 WeGame"),
                   QStringLiteral("自动查找未找到 WeGame，是否手动选择 wegame.exe 位置？"))) {
      choose_path(false);
      path = settings_.wegame_path;
    }
  }
  if (!names_file(path)) {
    log("⚠ 未设置 WeGame 路径，无法创建快捷方式");
    return;
  }

  std::string error;
  fs::path shortcut;
  bool ok = false;
  try {
    const fs::path target = *services_.system->local_path(path);
    const fs::path desktop = services_.desktop_folder ? services_.desktop_folder() : fs::path();
    shortcut = desktop / path_from_utf8(platform::shortcut_file_name(SHORTCUT_TITLE));
    ok = services_.create_shortcut && services_.create_shortcut(shortcut, target, target.parent_path(), error);
    if (!ok && error.empty()) error = "没有可用的快捷方式服务";
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ok) {
    log("❌ 创建快捷方式失败: " + error);
    show_message(window_, QMessageBox::Critical, QStringLiteral("创建失败"), QStringLiteral("无法创建桌面快捷方式，原因见主界面日志。"));
    return;
  }
  remember(path);
  update_hint();
  const std::string where = utf8_of(shortcut);
  log("✅ 已创建桌面快捷方式: " + where);
  show_message(window_, QMessageBox::Information, QStringLiteral("创建成功"), "已在桌面创建「启动 WeGame」快捷方式:\n" + qstr(where));
}

}  // namespace vantrel
