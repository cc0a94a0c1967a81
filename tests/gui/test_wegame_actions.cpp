// The WeGame buttons on a private X server: the hint line, starting (with the drive scan on its
// worker), the manual choice and the desktop shortcut, with the real message boxes answered as a
// user would. Drives are folders of a temporary tree; the file-open dialog is stood in for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "gui/design.hpp"
#include "gui/wegame_actions.hpp"
#include "platform/shell.hpp"
#include "support/test_support.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct GuiWorld {
  test::Xvfb x{1024, 768};
  std::unique_ptr<QApplication> app;
  GuiWorld() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "wegame_actions_tests";
    static char* argv[] = {name, nullptr};
    if (x.ok()) app = std::make_unique<QApplication>(argc, argv);
  }
  // Before main returns, while Qt's own globals still exist.
  void shut_down() {
    if (!app) return;
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    app.reset();
  }
};

GuiWorld& world() {
  static GuiWorld w;
  return w;
}

class GuiEnvironment : public testing::Environment {
 public:
  void TearDown() override { world().shut_down(); }
};
[[maybe_unused]] testing::Environment* const gui_environment = testing::AddGlobalTestEnvironment(new GuiEnvironment);

bool pump_until(const std::function<bool()>& done, int max_ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Drives are folders "<root>/<letter>".
class TreeSystem : public WegameSystem {
 public:
  explicit TreeSystem(fs::path root) : root_(std::move(root)) {}
  std::vector<std::string> drives;
  std::optional<std::string> registry_text(platform::RegistryHive, const std::string&, const std::string&) const override {
    return std::nullopt;
  }
  std::vector<std::string> fixed_drives() const override { return drives; }
  std::optional<fs::path> local_path(const std::string& path) const override {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return WegameSystem::local_path(path);
    std::string rest = path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return path_from_utf8(utf8_of(root_ / std::string(1, path[0])) + "/" + rest);
  }
  std::string put(const std::string& windows_path) const {
    const fs::path p = *local_path(windows_path);
    test::write_file(p, "MZ");
    return utf8_of(p);
  }

 private:
  fs::path root_;
};

struct Box {
  QString title, text;
};

// Answers the message boxes the actions open, in order, and keeps what they said.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      seen.push_back({box->windowTitle(), box->text()});
      QMessageBox::StandardButton answer = QMessageBox::Ok;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      QAbstractButton* button = box->button(answer);
      if (!button) button = box->buttons().value(0);
      button->click();
    });
    timer_.start();
  }
  std::deque<QMessageBox::StandardButton> answers;
  std::vector<Box> seen;

 private:
  QTimer timer_;
};

class WegameActionsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!world().app) GTEST_SKIP() << "Xvfb could not be started";
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(50, 50, 600, 400);
    window_->show();
    system_ = std::make_shared<TreeSystem>(tmp_.path() / "drives");
    services_.system = system_;
    services_.open_program = [this](const fs::path& p, std::string& error) {
      started_.push_back(utf8_of(p));
      if (start_error_) error = *start_error_;
      return !start_error_;
    };
    services_.desktop_folder = [this] { return tmp_ / "Desktop"; };
    services_.create_shortcut = [](const fs::path& s, const fs::path& t, const fs::path& d, std::string& e) {
      return platform::create_shortcut(s, t, d, e);
    };
    services_.choose_file = [this](QWidget*, const QString& title, const QString& dir, const QString& filters) {
      chooser_calls_.push_back({title, dir, filters});
      return chosen_;
    };
  }

  std::unique_ptr<WegameActions> make() {
    WegameActions::Hooks hooks;
    hooks.log = [this](const std::string& line) { log_.push_back(line); };
    hooks.set_status = [this](const std::string& text, const QColor& c) { status_.push_back({text, c}); };
    hooks.save_settings = [this] { saved_.push_back(settings_.wegame_path); };
    hooks.set_hint = [this](const QString& hint) { hint_ = hint; };
    return std::make_unique<WegameActions>(window_.get(), settings_, hooks, services_);
  }

  bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

  test::TempDir tmp_;
  std::unique_ptr<QWidget> window_;
  std::shared_ptr<TreeSystem> system_;
  WegameServices services_;
  Settings settings_;
  std::vector<std::string> log_, started_, saved_;
  std::vector<std::pair<std::string, QColor>> status_;
  QString hint_;
  std::optional<std::string> start_error_;
  QString chosen_;
  std::vector<std::vector<QString>> chooser_calls_;
};

TEST_F(WegameActionsTest, HintLineSaysWhatIsKnown) {
  auto actions = make();
  actions->update_hint();
  EXPECT_EQ(hint_, "未找到 WeGame，点「启动 WeGame」自动查找或「选择路径…」手动指定");
  EXPECT_TRUE(saved_.empty());

  // Found by the quick search: remembered and saved, and said so.
  const std::string usual = system_->put("C:\\Program Files\\WeGame\\wegame.exe");
  actions->update_hint();
  EXPECT_EQ(hint_.toStdString(), "已自动找到 WeGame: " + usual);
  EXPECT_EQ(settings_.wegame_path, usual);
  EXPECT_EQ(saved_, std::vector<std::string>{usual});

  // The next time (the next start) the path is simply known.
  actions->update_hint();
  EXPECT_EQ(hint_.toStdString(), "WeGame 路径: " + usual);
  EXPECT_EQ(saved_.size(), 1u);

  // A remembered file that has gone: the quick search decides again.
  settings_.wegame_path = utf8_of(tmp_ / "gone" / "wegame.exe");
  const std::string other = system_->put("C:\\WeGame\\wegame.exe");
  fs::remove(*system_->local_path("C:\\Program Files\\WeGame\\wegame.exe"));
  actions->update_hint();
  EXPECT_EQ(hint_.toStdString(), "已自动找到 WeGame: " + other);
}

TEST_F(WegameActionsTest, QuickHitStartsAtOnce) {
  const std::string usual = system_->put("C:\\WeGame\\wegame.exe");
  auto actions = make();
  actions->launch();
  EXPECT_EQ(started_, std::vector<std::string>{usual});
  EXPECT_TRUE(logged("🚀 已启动 WeGame: " + usual));
  ASSERT_EQ(status_.size(), 1u);
  EXPECT_EQ(status_[0].first, "WeGame 已启动");
  EXPECT_EQ(status_[0].second, design::color("SUCCESS"));
  EXPECT_FALSE(actions->scanning());
}

TEST_F(WegameActionsTest, StartWithoutWineIsRefusedWithABox) {
  const std::string usual = system_->put("C:\\WeGame\\wegame.exe");
  // The machine's own start: wine is looked for on a PATH that has none.
  services_.open_program = [](const fs::path& p, std::string& e) { return platform::open_program(p, e); };
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  fs::create_directories(tmp_ / "bin");
  setenv("PATH", (tmp_ / "bin").c_str(), 1);
  BoxAnswerer boxes;
  auto actions = make();
  actions->launch();
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "启动失败");
  EXPECT_EQ(boxes.seen[0].text, "无法启动 WeGame，原因见主界面日志。");
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back().rfind("❌ 启动 WeGame 失败: 未找到 wine", 0), 0u) << log_.back();
  EXPECT_TRUE(status_.empty());
}

TEST_F(WegameActionsTest, DriveScanRunsOnItsWorkerThenStarts) {
  system_->drives = {"D:", "E:"};
  const std::string found = system_->put("E:\\Games\\WeGame\\wegame.exe");
  auto actions = make();
  actions->launch();
  EXPECT_TRUE(actions->scanning());
  EXPECT_EQ(log_, std::vector<std::string>{"⏳ 快速查找未命中，正在扫描磁盘定位 WeGame…"});
  // The result comes back through the GUI loop only; a second press meanwhile starts nothing.
  actions->launch();
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_TRUE(started_.empty());
  ASSERT_TRUE(pump_until([&] { return !started_.empty(); }));
  EXPECT_FALSE(actions->scanning());
  EXPECT_EQ(started_, std::vector<std::string>{found});
  EXPECT_EQ(settings_.wegame_path, found);
  EXPECT_EQ(saved_, std::vector<std::string>{found});
  EXPECT_EQ(hint_.toStdString(), "WeGame 路径: " + found);
  EXPECT_TRUE(logged("🚀 已启动 WeGame: " + found));
}

TEST_F(WegameActionsTest, NowhereAsksForTheManualChoice) {
  system_->drives = {"D:"};
  fs::create_directories(tmp_ / "drives" / "D" / "Games");
  auto actions = make();
  {
    // "No" leaves everything as it was.
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::No};
    actions->launch();
    ASSERT_TRUE(pump_until([&] { return !boxes.seen.empty(); }));
    pump_until([&] { return !actions->scanning(); });
    EXPECT_EQ(boxes.seen[0].title, "未找到 WeGame");
    EXPECT_EQ(boxes.seen[0].text, "自动查找未找到 WeGame。\n\n是否手动选择 wegame.exe 的位置？");
    EXPECT_TRUE(chooser_calls_.empty());
    EXPECT_TRUE(settings_.wegame_path.empty());
    EXPECT_TRUE(saved_.empty());
    EXPECT_TRUE(started_.empty());
  }
  {
    // "Yes" opens the file dialog; the chosen launcher is remembered and started.
    const fs::path exe = tmp_ / "elsewhere" / "WeGame.EXE";
    test::write_file(exe, "MZ");
    chosen_ = QString::fromStdString(exe.string());
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::Yes};
    actions->launch();
    ASSERT_TRUE(pump_until([&] { return !started_.empty(); }));
    ASSERT_EQ(chooser_calls_.size(), 1u);
    EXPECT_EQ(chooser_calls_[0][0], "选择 WeGame 启动程序 (wegame.exe)");
    EXPECT_EQ(chooser_calls_[0][2], "WeGame 程序 (*.exe);;所有文件 (*.*)");
    EXPECT_EQ(settings_.wegame_path, exe.string());
    EXPECT_TRUE(logged("✅ 已记录 WeGame 路径: " + exe.string()));
    EXPECT_EQ(started_, std::vector<std::string>{exe.string()});
  }
}

TEST_F(WegameActionsTest, ManualChoiceAcceptsOnlyWegameExe) {
  const fs::path remembered = tmp_ / "old" / "wegame.exe";
  settings_.wegame_path = remembered.string();
  auto actions = make();
  struct Case {
    std::string file;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {(tmp_ / "x" / "WeGameLauncher.exe").string(), false},
      {(tmp_ / "x" / "wegame.exe.bak").string(), false},
      {(tmp_ / "y" / "WeGame.EXE").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = settings_.wegame_path;
    log_.clear();
    saved_.clear();
    chooser_calls_.clear();
    chosen_ = QString::fromStdString(c.file);
    BoxAnswerer boxes;
    actions->choose_path(false);
    ASSERT_EQ(chooser_calls_.size(), 1u);
    // The dialog opens in the remembered path's folder.
    EXPECT_EQ(chooser_calls_[0][1].toStdString(), remembered.parent_path().string());
    if (c.accepted) {
      EXPECT_EQ(settings_.wegame_path, c.file);
      EXPECT_EQ(saved_, std::vector<std::string>{c.file});
      EXPECT_EQ(log_.back(), "✅ 已记录 WeGame 路径: " + c.file);
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      EXPECT_EQ(settings_.wegame_path, before);
      EXPECT_TRUE(saved_.empty());
      EXPECT_EQ(log_, std::vector<std::string>{"⚠ 选择的不是 wegame.exe，请重新选择"});
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].title, "路径无效");
      EXPECT_EQ(boxes.seen[0].text, "请选择 WeGame 的可执行文件 wegame.exe");
    }
    EXPECT_TRUE(started_.empty());  // choosing alone starts nothing
  }
  // Cancelled: nothing at all.
  chosen_.clear();
  log_.clear();
  actions->choose_path(true);
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(started_.empty());
}

TEST_F(WegameActionsTest, DesktopShortcut) {
  const std::string exe = system_->put("C:\\WeGame\\wegame.exe");
  settings_.wegame_path = exe;
  auto actions = make();
  {
    // The desktop folder is missing: the write fails and says why.
    BoxAnswerer boxes;
    actions->create_shortcut();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "创建失败");
    EXPECT_EQ(boxes.seen[0].text, "无法创建桌面快捷方式，原因见主界面日志。");
    EXPECT_EQ(log_.back().rfind("❌ 创建快捷方式失败: ", 0), 0u);
  }
  fs::create_directories(tmp_ / "Desktop");
  {
    BoxAnswerer boxes;
    actions->create_shortcut();
    const fs::path shortcut = tmp_ / "Desktop" / "启动 WeGame.desktop";
    ASSERT_TRUE(fs::exists(shortcut));
    EXPECT_NE(test::read_file(shortcut).find("Exec=wine \"" + exe + "\"\n"), std::string::npos);
    EXPECT_EQ(log_.back(), "✅ 已创建桌面快捷方式: " + shortcut.string());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "创建成功");
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "已在桌面创建「启动 WeGame」快捷方式:\n" + shortcut.string());
    EXPECT_EQ(hint_.toStdString(), "WeGame 路径: " + exe);
  }
  {
    // Nowhere to be found and no manual choice: only the warning line.
    fs::remove(*system_->local_path("C:\\WeGame\\wegame.exe"));
    BoxAnswerer boxes;
    boxes.answers = {QMessageBox::No};
    log_.clear();
    actions->create_shortcut();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "未找到 WeGame");
    EXPECT_EQ(boxes.seen[0].text, "自动查找未找到 WeGame，是否手动选择 wegame.exe 位置？");
    EXPECT_EQ(log_, std::vector<std::string>{"⚠ 未设置 WeGame 路径，无法创建快捷方式"});
  }
}

}  // namespace
