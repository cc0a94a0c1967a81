// The data update dialog on a private X server, driven by real pointer and key events: its rows,
// what a click hands to the main window, the precise input, the help box and how it looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "gui/design.hpp"
#include "gui/update_dialog.hpp"
#include "gui/update_job.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Complex...) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace vantrel;

namespace {

constexpr int W = 1280, H = 900;

struct GuiWorld {
  test::Xvfb x{W, H};
  std::unique_ptr<QApplication> app;
  Display* dpy = nullptr;
  GuiWorld() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "update_dialog_tests";
    static char* argv[] = {name, nullptr};
    if (!x.ok()) return;
    app = std::make_unique<QApplication>(argc, argv);
    dpy = XOpenDisplay(nullptr);
  }
  // Before main returns: Qt's own globals are gone by the time static objects are destroyed, and
  // a window left to ~QApplication then crashes the process (leaving its X server running).
  void shut_down() {
    if (app) {
      for (QWidget* w : QApplication::topLevelWidgets()) delete w;
      app.reset();
    }
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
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

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool pump_until(const std::function<bool()>& done, int max_ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

void move_pointer(QPoint p) {
  XTestFakeMotionEvent(world().dpy, -1, p.x(), p.y(), 0);
  XSync(world().dpy, False);
}

void click(QPoint p) {
  move_pointer(p);
  pump(50);
  XTestFakeButtonEvent(world().dpy, 1, True, 0);
  XTestFakeButtonEvent(world().dpy, 1, False, 0);
  XSync(world().dpy, False);
}

void press_key(KeySym sym) {
  const KeyCode code = XKeysymToKeycode(world().dpy, sym);
  XTestFakeKeyEvent(world().dpy, code, True, 0);
  XTestFakeKeyEvent(world().dpy, code, False, 0);
  XSync(world().dpy, False);
}

QPoint center_on_screen(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// What the dialog handed to the main window.
struct Choice {
  int calls = 0;
  std::string mode;
  std::vector<std::string> names;
};

class UpdateDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!world().app || !world().dpy) GTEST_SKIP() << "Xvfb could not be started";
    main_ = std::make_unique<QWidget>();
    main_->setWindowTitle("主窗口");
    main_->setGeometry(100, 80, 900, 720);
    main_->show();
    pump_until([&] { return main_->isVisible(); });
  }
  void TearDown() override {
    if (dialog_) delete dialog_.data();
    main_.reset();
    pump(50);
  }

  UpdateDialog* open(int parallel = 3) {
    dialog_ = new UpdateDialog(
        main_.get(),
        [this](const std::string& mode, const std::vector<std::string>& names) {
          ++choice_.calls;
          choice_.mode = mode;
          choice_.names = names;
          // The dialog is closed before the update is handed over.
          closed_before_run_ = !dialog_ || !dialog_->isVisible();
        },
        parallel, [this](int readers) { parallel_set_.push_back(readers); });
    pump_until([&] { return dialog_ && dialog_->isVisible(); });
    pump(150);  // mapped and painted
    return dialog_;
  }

  QDialog* precise_input() const { return dialog_ ? dialog_->findChild<QDialog*>("precise_input") : nullptr; }

  std::unique_ptr<QWidget> main_;
  QPointer<UpdateDialog> dialog_;
  Choice choice_;
  bool closed_before_run_ = false;
  std::vector<int> parallel_set_;  // each value the selector handed over
};

std::vector<QString> label_texts(const QWidget* w) {
  std::vector<QString> texts;
  for (const QLabel* l : w->findChildren<QLabel*>()) texts.push_back(l->text());
  return texts;
}

bool has_text(const QWidget* w, const QString& text) {
  for (const auto& t : label_texts(w))
    if (t == text) return true;
  return false;
}

TEST_F(UpdateDialogTest, RowsAndLayout) {
  UpdateDialog* d = open();
  EXPECT_EQ(d->windowTitle(), "数据更新");
  EXPECT_TRUE(d->isModal());
  EXPECT_GE(d->width(), 440);
  EXPECT_EQ(d->minimumSize(), d->maximumSize());  // not resizable
  // Centred on the main window.
  const QRect m = main_->geometry();
  EXPECT_EQ(d->geometry().x(), m.x() + (m.width() - d->width()) / 2);
  EXPECT_EQ(d->geometry().y(), m.y() + (m.height() - d->height()) / 2);

  EXPECT_TRUE(has_text(d, "选择更新方式"));
  EXPECT_TRUE(has_text(d, "🌐 本地爬虫更新 (需要 Chrome 浏览器)"));
  EXPECT_TRUE(has_text(d, "📦 在线下载 (无需浏览器)"));
  int previous_y = -1;
  for (const auto& m : UPDATE_MODES) {
    SCOPED_TRACE(std::string(m.mode));
    UpdateOptionRow* row = d->row(m.mode);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    EXPECT_GT(row->y(), previous_y);  // in the table's order, top to bottom
    previous_y = row->y();
    EXPECT_TRUE(has_text(row, QString::fromUtf8(m.icon.data(), m.icon.size()) + "  " +
                                  QString::fromUtf8(m.title.data(), m.title.size())));
    EXPECT_TRUE(has_text(row, QString::fromUtf8(m.description.data(), m.description.size())));
    const QLabel* tag = row->findChild<QLabel*>("tag");
    EXPECT_EQ(tag != nullptr, !m.tag.empty());
    if (tag) {
      EXPECT_EQ(tag->text(), "推荐");
    }
  }
}

// The selector shows the number it was given, brought into 1-6, and hands over only what the user changes.
TEST_F(UpdateDialogTest, TheReadersSelectorShowsTheNumberAndHandsEachChangeOver) {
  const std::pair<int, int> shown[] = {{1, 1}, {3, 3}, {6, 6}, {0, 1}, {9, 6}};
  for (const auto& [given, expected] : shown) {
    SCOPED_TRACE(given);
    UpdateDialog* d = open(given);
    QSpinBox* s = d->parallel_selector();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->value(), expected);
    EXPECT_EQ(s->minimum(), 1);
    EXPECT_EQ(s->maximum(), 6);
    EXPECT_TRUE(has_text(d, "同时读取页面数"));
    delete dialog_.data();
    pump(20);
  }
  EXPECT_TRUE(parallel_set_.empty()) << "showing a number is no change";

  // Keys on the selector: up from 5 to 6, up again stays at 6, down to 5; the dialog stays open.
  UpdateDialog* d = open(5);
  QSpinBox* s = d->parallel_selector();
  click(center_on_screen(s));
  ASSERT_TRUE(pump_until([&] { return s->hasFocus(); }));
  for (KeySym key : {XK_Up, XK_Up, XK_Down}) {
    press_key(key);
    pump(50);
  }
  EXPECT_TRUE(pump_until([&] { return parallel_set_.size() == 2; }));
  EXPECT_EQ(parallel_set_, (std::vector<int>{6, 5}));
  EXPECT_EQ(s->value(), 5);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(choice_.calls, 0);
}

TEST_F(UpdateDialogTest, ClickingARowHandsItsModeOverAndCloses) {
  for (const std::string mode : {"spot_check", "smart", "full", "github"}) {
    SCOPED_TRACE(mode);
    choice_ = {};
    UpdateDialog* d = open();
    click(center_on_screen(d->row(mode)));
    ASSERT_TRUE(pump_until([&] { return choice_.calls > 0; }));
    EXPECT_EQ(choice_.calls, 1);
    EXPECT_EQ(choice_.mode, mode);
    EXPECT_TRUE(choice_.names.empty());
    EXPECT_TRUE(closed_before_run_);
    EXPECT_TRUE(pump_until([&] { return dialog_.isNull(); })) << "the dialog deletes itself when closed";
  }
}

TEST_F(UpdateDialogTest, TheRecommendedTagIsPartOfItsRow) {
  UpdateDialog* d = open();
  UpdateOptionRow* row = d->row("spot_check");
  const QLabel* tag = row->findChild<QLabel*>("tag");
  ASSERT_NE(tag, nullptr);
  // The pointer over the tag highlights the row; a click on it chooses the row.
  move_pointer(center_on_screen(tag));
  EXPECT_TRUE(pump_until([&] { return row->highlighted(); }));
  EXPECT_FALSE(d->row("smart")->highlighted());
  move_pointer(center_on_screen(d->row("smart")));
  EXPECT_TRUE(pump_until([&] { return !row->highlighted() && d->row("smart")->highlighted(); }));
  // A press that leaves the row before the release is no click.
  move_pointer(center_on_screen(d->row("full")));
  pump(50);
  XTestFakeButtonEvent(world().dpy, 1, True, 0);
  XSync(world().dpy, False);
  pump(50);
  move_pointer(d->mapToGlobal(QPoint(6, d->height() / 2)));
  pump(50);
  XTestFakeButtonEvent(world().dpy, 1, False, 0);
  XSync(world().dpy, False);
  pump(200);
  EXPECT_EQ(choice_.calls, 0);
  EXPECT_TRUE(d->isVisible());

  click(center_on_screen(tag));
  ASSERT_TRUE(pump_until([&] { return choice_.calls > 0; }));
  EXPECT_EQ(choice_.mode, "spot_check");
}

TEST_F(UpdateDialogTest, PreciseInputSubmitsTrimmedNames) {
  struct Case {
    std::string text;
    bool by_enter;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {" 阿狸 , ,盖伦,, Lee Sin ", false, {"阿狸", "盖伦", "Lee Sin"}},
      {"a, ,b", true, {"a", "b"}},
      {"阿狸，盖伦", true, {"阿狸，盖伦"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    choice_ = {};
    UpdateDialog* d = open();
    click(center_on_screen(d->row("precise")));
    ASSERT_TRUE(pump_until([&] { return precise_input() && precise_input()->isVisible(); }));
    QDialog* input = precise_input();
    EXPECT_EQ(choice_.calls, 0);  // the row only opens the input
    EXPECT_EQ(input->windowTitle(), "精确更新 - 输入英雄名");
    EXPECT_EQ(input->size(), QSize(360, 150));
    auto* entry = input->findChild<QLineEdit*>("names");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(pump_until([&] { return entry->hasFocus(); }));
    entry->setText(QString::fromStdString(c.text));
    if (c.by_enter) press_key(XK_Return);
    else click(center_on_screen(input->findChild<QPushButton*>("start")));
    ASSERT_TRUE(pump_until([&] { return choice_.calls > 0; }));
    pump(100);
    EXPECT_EQ(choice_.calls, 1);  // Enter submits once, not again through a default button
    EXPECT_EQ(choice_.mode, "precise");
    EXPECT_EQ(choice_.names, c.names);
    EXPECT_TRUE(closed_before_run_);
    EXPECT_TRUE(pump_until([&] { return dialog_.isNull(); }));
  }
}

TEST_F(UpdateDialogTest, PreciseInputWithoutNamesStaysOpen) {
  UpdateDialog* d = open();
  click(center_on_screen(d->row("precise")));
  ASSERT_TRUE(pump_until([&] { return precise_input() && precise_input()->isVisible(); }));
  QDialog* input = precise_input();
  auto* entry = input->findChild<QLineEdit*>("names");
  pump(150);
  {
    // How the input looks, beside the dialog's own screenshot; its background is the light one.
    const QRect g(input->mapToGlobal(QPoint(0, 0)), input->size());
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    const std::filesystem::path dir = std::filesystem::path(VANTREL_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot.save(QString::fromStdString((dir / "precise_input.png").string())));
    EXPECT_EQ(shot.pixelColor(3, 3), design::qcolor(theme::BG));
  }
  for (const char* text : {" , ,, ", "", "   "}) {
    entry->setText(text);
    click(center_on_screen(input->findChild<QPushButton*>("start")));
    pump(150);
    press_key(XK_Return);
    pump(150);
    EXPECT_EQ(choice_.calls, 0) << "\"" << text << "\"";
    EXPECT_TRUE(input->isVisible());
    EXPECT_TRUE(d->isVisible());
  }
  // Closing the dialogs with the window button starts nothing.
  input->close();
  d->close();
  pump(100);
  EXPECT_EQ(choice_.calls, 0);
}

TEST_F(UpdateDialogTest, HelpBox) {
  UpdateDialog* d = open();
  auto* help = d->findChild<QPushButton*>("help_button");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text(), " ？");
  click(center_on_screen(help));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(pump_until([&] { return (box = d->findChild<QMessageBox*>("update_help")) && box->isVisible(); }));
  EXPECT_EQ(box->windowTitle(), "更新方式说明");
  const QStringList lines = box->text().split('\n');
  ASSERT_EQ(lines.size(), 28);
  EXPECT_EQ(lines[0], "📖 更新方式说明");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[4], "🔍 抽样校验 [推荐]");
  EXPECT_EQ(lines[5], "  从所有英雄中随机选取3个，爬取最新数据与本地");
  EXPECT_EQ(lines[27], "  建议优先使用爬虫方式。");
  box->button(QMessageBox::Ok)->click();
  pump(100);
  EXPECT_EQ(choice_.calls, 0);
  EXPECT_TRUE(d->isVisible());
}

// Colour distance on the three channels.
int distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST_F(UpdateDialogTest, ScreenshotShowsTheLightPalette) {
  UpdateDialog* d = open();
  move_pointer({5, 5});  // away from every row
  pump(200);
  // The screen as the X server shows it, not the widget's own rendering.
  const QRect g(d->mapToGlobal(QPoint(0, 0)), d->size());
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  ASSERT_FALSE(shot.isNull());
  const std::filesystem::path dir = std::filesystem::path(VANTREL_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(shot.save(QString::fromStdString((dir / "update_dialog.png").string())));

  const auto at = [&](QPoint p) { return shot.pixelColor(p); };
  const QColor bg = design::qcolor(theme::BG), card = design::qcolor(theme::BG_CARD);
  // The padding around the content is the background.
  for (const QPoint p : {QPoint(4, 4), QPoint(g.width() - 5, 4), QPoint(4, g.height() - 5), QPoint(12, g.height() / 2)})
    EXPECT_LE(distance(at(p), bg), 6) << p.x() << "," << p.y() << " " << at(p).name().toStdString();
  // Inside a row, right of its texts: the row fill; its edge: the border colour.
  const UpdateOptionRow* row = d->row("full");
  const QPoint row_at = row->mapTo(d, QPoint(0, 0));
  EXPECT_LE(distance(at(row_at + QPoint(row->width() - 30, row->height() - 6)), card), 6);
  EXPECT_LE(distance(at(row_at + QPoint(row->width() / 2, 0)), design::qcolor(theme::BORDER)), 6);
  // The tag's box is the accent colour.
  const QLabel* tag = d->row("spot_check")->findChild<QLabel*>("tag");
  const QPoint tag_at = tag->mapTo(d, QPoint(1, 1));
  EXPECT_LE(distance(at(tag_at), design::qcolor(theme::ACCENT)), 6);
  // The title is dark text on the light background.
  int dark = 0;
  const QLabel* title = nullptr;
  for (QLabel* l : d->findChildren<QLabel*>())
    if (l->text() == "选择更新方式") title = l;
  ASSERT_NE(title, nullptr);
  const QRect tr(title->mapTo(d, QPoint(0, 0)), title->size());
  for (int y = tr.top(); y <= tr.bottom(); ++y)
    for (int x = tr.left(); x <= tr.right(); ++x)
      if (distance(at({x, y}), design::qcolor(theme::TEXT)) < 60) ++dark;
  EXPECT_GT(dark, 50);

  // The pointer over a row turns its edge to the accent colour on screen.
  move_pointer(row->mapToGlobal(QPoint(row->width() - 30, row->height() / 2)));
  ASSERT_TRUE(pump_until([&] { return row->highlighted(); }));
  pump(150);
  const QImage hover = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  EXPECT_LE(distance(hover.pixelColor(row_at + QPoint(row->width() / 2, 0)), design::qcolor(theme::ACCENT)), 6);
}

}  // namespace
