// The main window on a private X server: its placement rule, the engine started against the
// stand-in client and stopped again, the GUI event table, log colours, settings written at once,
// screenshots checked against the design tokens, and quitting with the engine running.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "client/game_settings.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/game_settings_stand_in.hpp"
#include "gui/design.hpp"
#include "gui/gui_events.hpp"
#include "gui/launcher_app.hpp"
#include "gui/overlay_app.hpp"
#include "gui/tray_manager.hpp"
#include "gui/update_dialog.hpp"
#include "gui/widgets.hpp"
#include "recognition/scripted.hpp"
#include "support/event_delay_probe.hpp"
#include "support/offer_frame.hpp"
#include "core/csv_io.hpp"
#include "fakes/process_scan.hpp"
#include "fakes/stats_site.hpp"
#include "gui/update_progress.hpp"
#include "maintenance/browser_fixture.hpp"
#include "maintenance/stats_data.hpp"
#include "support/test_support.hpp"
#include "support/xvfb.hpp"
#include "gui/shell_fixture.hpp"

using namespace vantrel;
using test::TempDir;
using test::read_file;
using test::write_file;

namespace {

// The X server's size; the small-screen run sets VANTREL_TEST_SCREEN=1366x768.
std::pair<int, int> screen_size() {
  int w = 1920, h = 1080;
  if (const char* s = std::getenv("VANTREL_TEST_SCREEN")) std::sscanf(s, "%dx%d", &w, &h);
  return {w, h};
}
const int W = screen_size().first, H = screen_size().second;
const std::filesystem::path SCREENSHOTS = std::filesystem::path(VANTREL_BUILD_DIR) / "screenshots";

// ---------------------------------------------------------------------- rules without a screen

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}


TEST(WindowFit, PlacementForScreenAndScale) {
  struct Case {
    int width, height;
    double factor;
    QRect geometry;
    QSize minimum;
    bool placed;
  };
  const Case cases[] = {
      {1920, 1080, 96.0 / 72, QRect(360, 50, 720, 660), QSize(620, 640), true},   // logical 1440 x 810
      {2560, 1600, 192.0 / 72, QRect(120, 20, 720, 560), QSize(620, 560), true},  // logical 960 x 600
      {1366, 768, 96.0 / 72, QRect(152, 20, 720, 560), QSize(620, 560), true},    // the room is too small
      {1920, 1080, 1.2, QRect(600, 106, 720, 760), QSize(620, 640), true},       // at 1.2 nothing is divided
      {1920, 1080, 0.0, QRect(600, 106, 720, 760), QSize(620, 640), true},       // 0 counts as 1
      {0, 0, 1.33, QRect(0, 0, 700, 680), QSize(620, 600), false},                // no screen size
      {1920, 1080, std::nan(""), QRect(0, 0, 700, 680), QSize(620, 600), false},  // no factor
      {1920, 1080, -2.0, QRect(0, 0, 700, 680), QSize(620, 600), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.factor);
    const WindowFit fit = fit_window_to_screen(c.width, c.height, c.factor);
    EXPECT_EQ(fit.placed, c.placed);
    EXPECT_EQ(fit.minimum, c.minimum);
    if (c.placed) EXPECT_EQ(fit.geometry, c.geometry);
    else EXPECT_EQ(fit.geometry.size(), c.geometry.size());
  }
}

TEST(WindowRules, LogColourStatusTableAndPulse) {
  const std::pair<const char*, std::string_view> lines[] = {
      {"✅ 下载完成，但有 2 个失败", design::SUCCESS},  // success wins over failure
      {"同步成功", design::SUCCESS},
      {"❌ 引擎启动失败: x", design::ERROR},
      {"网络错误", design::ERROR},
      {"⚠ 请先点击「开始识别」", design::WARNING},
      {"警告: 数据较旧", design::WARNING},
      {"正在加载数据资源...", design::TEXT_DIM},
  };
  for (const auto& [line, color] : lines) EXPECT_EQ(log_line_color(line), color) << line;

  const std::tuple<const char*, const char*, std::string_view> statuses[] = {
      {"connecting", "连接客户端...", design::WARNING}, {"waiting", "等待选取英雄...", design::WARNING},
      {"listening", "监听中", design::SUCCESS},         {"analyzing", "分析中...", design::ACCENT},
      {"analyzed", "分析完成", design::SUCCESS},        {"refreshing", "刷新英雄...", design::WARNING},
      {"no_hero_warning", "未锁定英雄", design::ERROR}, {"idle", "运行中 (无英雄)", design::TEXT_DIM},
      {"resetting", "重置中...", design::WARNING},
  };
  for (const auto& [status, text, color] : statuses) {
    const auto look = status_look(status);
    ASSERT_TRUE(look) << status;
    EXPECT_STREQ(look->text, text);
    EXPECT_EQ(look->color, color);
  }
  EXPECT_FALSE(status_look("bogus"));

  // Brightest at the ends of the cycle, the plain success colour in its middle.
  EXPECT_EQ(pulse_color(10), design::qcolor(design::SUCCESS));
  EXPECT_EQ(pulse_color(0), QColor(151, 226, 197));
  EXPECT_EQ(pulse_color(5), QColor(123, 218, 181));

  EXPECT_EQ(setting_log_name("auto_ready"), "自动开始/准备");
  EXPECT_EQ(setting_log_name("auto_apply_runes"), "套用符文");
  EXPECT_EQ(setting_log_name("overlay_topmost"), "overlay_topmost");
}

TEST(TrayImage, DrawnHexagonWithoutIconFile) {
  TempDir dir;
  const QImage img = TrayManager::create_tray_image(dir / "icon.png");
  ASSERT_EQ(img.size(), QSize(64, 64));
  const QColor inner(200, 155, 60, 220);
  // The inner hexagon (its colour kept as drawn, give or take the rounding of translucency).
  EXPECT_TRUE(near(img.pixelColor(32, 32), inner, 1) && img.pixelColor(32, 32).alpha() == 220);
  EXPECT_EQ(img.pixelColor(32, 12), QColor(10, 14, 23, 255));    // between the two
  EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0);                    // outside: transparent
  const QColor outline = img.pixelColor(32, 4);                  // the top corner
  EXPECT_GT(outline.red(), 100);
  EXPECT_GT(outline.alpha(), 0);

  // An icon file is used whatever its proportions; a damaged one falls back to the drawing.
  QImage wide(128, 32, QImage::Format_RGBA8888);
  wide.fill(QColor(10, 200, 30));
  ASSERT_TRUE(wide.save(QString::fromStdString((dir / "icon.png").string())));
  const QImage from_file = TrayManager::create_tray_image(dir / "icon.png");
  EXPECT_EQ(from_file.size(), QSize(64, 64));
  EXPECT_EQ(from_file.pixelColor(32, 32), QColor(10, 200, 30));
  write_file(dir / "icon.png", "not a png");
  EXPECT_TRUE(near(TrayManager::create_tray_image(dir / "icon.png").pixelColor(32, 32), inner, 1));
}

TEST(TrayImage, ALeftClickOnTheIconShowsTheWindowAndOtherClicksLeaveItToTheMenu) {
  const std::pair<QSystemTrayIcon::ActivationReason, const char*> clicks[] = {
      {QSystemTrayIcon::Trigger, "tray_show"},
      {QSystemTrayIcon::Context, nullptr},
      {QSystemTrayIcon::DoubleClick, nullptr},  // its first click has shown the window already
      {QSystemTrayIcon::MiddleClick, nullptr},
  };
  for (const auto& [reason, event] : clicks) {
    const char* got = TrayManager::event_for_activation(reason);
    EXPECT_EQ(got ? std::string(got) : "", event ? std::string(event) : "") << reason;
  }
}

// ---------------------------------------------------------------------- the window on Xvfb

// One X server and one QApplication for the whole program, made on first use.
struct GuiWorld {
  test::Xvfb x{W, H};
  std::unique_ptr<QApplication> app;
  GuiWorld() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "launcher_app_tests";
    static char* argv[] = {name, nullptr};
    if (x.ok()) app = std::make_unique<QApplication>(argc, argv);
  }
};

// Ended before the program's static objects go: Qt's clean-up routines need Qt still loaded.
std::unique_ptr<GuiWorld>& world_holder() {
  static std::unique_ptr<GuiWorld> w;
  return w;
}

GuiWorld& world() {
  auto& w = world_holder();
  if (!w) w = std::make_unique<GuiWorld>();
  return *w;
}

struct EndWorld : ::testing::Environment {
  void TearDown() override { world_holder().reset(); }
};
[[maybe_unused]] const auto* const end_world = ::testing::AddGlobalTestEnvironment(new EndWorld);

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool pump_until(const std::function<bool()>& done, int max_ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

void click(QWidget* w, QPoint at = {-1, -1}) {
  if (at.x() < 0) at = w->rect().center();
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// Answers the next message box with `button` once it is up; what it said lands in `seen`.
struct BoxAnswer {
  QString title, text;
  QStringList buttons;  // the texts of its buttons
  QImage picture;
  bool answered = false;
};
void answer_next_box(QMessageBox::StandardButton button, BoxAnswer& seen, int tries = 100) {
  QTimer::singleShot(30, [button, &seen, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (tries > 0) answer_next_box(button, seen, tries - 1);
      return;
    }
    seen.title = box->windowTitle();
    seen.text = box->text();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    seen.picture = box->grab().toImage();
    seen.answered = true;
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->close();
  });
}

using test::write_shell_data;

// The window with its own data folder, settings file and the stand-in client (a match in
// progress with 探险家); the OCR reads nothing.
// Three champions on the stand-in site, the second and third slow enough (20 s) that a crawl is
// surely inside a page load when it is cancelled or the window closed; their statistics are old.
struct CrawlRig {
  fakes::StatsSite site;
  std::filesystem::path profiles;
  const std::vector<CsvRow> old_rows{{"复仇焰魂", "Brand", "未知", "999", "999", "旧一"},
                                     {"黑暗之女", "Annie", "未知", "999", "999", "旧二"},
                                     {"寒冰射手", "Ashe", "未知", "999", "999", "旧三"}};
  // The first champion's fresh rows, the others' old ones: what a crawl stopped during the second leaves.
  std::vector<CsvRow> first_one_saved() const {
    std::vector<CsvRow> expected{CSV_HEADER};
    for (auto& r : testing_support::rows_for("复仇焰魂", "Brand")) expected.push_back(r);
    expected.push_back(old_rows[1]);
    expected.push_back(old_rows[2]);
    return expected;
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  TempDir home;
  test::StandInClient client;
  fakes::FakeServer& lcu = client.lcu;
  fakes::FakeServer& live = client.live;
  std::unique_ptr<LauncherApp> app;
  std::vector<int> exits;

  // Lines printed with log_line by any thread while capture is off.
  std::mutex printed_m;
  std::vector<std::string> printed;
  LogSink previous_sink;

  void SetUp() override {
    if (!world().app) GTEST_SKIP() << "Xvfb did not start";
    previous_sink = set_log_sink([this](std::string_view line) {
      std::lock_guard lock(printed_m);
      printed.emplace_back(line);
    });
  }
  void TearDown() override {
    app.reset();
    pump(20);
    set_log_sink(std::move(previous_sink));
  }

  // The window on a data set whose statistics come from the stand-in site of `rig`, crawled in
  // headless Chromium with the installed driver.
  // `readers`: the settings' pages read at once.
  LauncherApp& make_for_crawl(CrawlRig& rig, std::chrono::milliseconds page_wait = std::chrono::milliseconds(25000),
                              int readers = 1) {
    testing_support::serve_data_dragon(rig.site);
    rig.site.set_page("Brand", testing_support::page_for("复仇焰魂"));
    for (const auto& [en, cn] : {std::pair{"Annie", "黑暗之女"}, std::pair{"Ashe", "寒冰射手"}}) {
      fakes::StatsPage slow = testing_support::page_for(cn);
      // Long enough to look at the window and act meanwhile, and far longer than a cancel may take.
      slow.response_delay_ms = 20000;
      rig.site.set_page(en, slow);
    }
    auto o = options(/*with_stats=*/false);
    write_file(home / "data/champions.json", R"({"复仇焰魂": "Brand", "黑暗之女": "Annie", "寒冰射手": "Ashe"})");
    write_file(home / "data/endpoints.json",
               R"({"stats": ")" + rig.site.base_url() + R"(", "ddragon": ")" + rig.site.base_url() + R"("})");
    std::vector<CsvRow> file{CSV_HEADER};
    file.insert(file.end(), rig.old_rows.begin(), rig.old_rows.end());
    testing_support::write_csv(home / "data/hero_augments.csv", file);
    rig.profiles = home / "profiles";
    std::filesystem::create_directories(rig.profiles);
    o.scraper.profile_parent = rig.profiles;
    o.scraper.driver_cache_dir = home / "driver-cache";
    o.scraper.driver_download_url = "http://127.0.0.1:9";  // the discard port: no download, the installed driver
    o.scraper.timings.page_wait = page_wait;
    // One reader by default: the second champion is the one being read when the cancel comes.
    write_file(home / "data/settings.json", R"({"crawl_parallel": )" + std::to_string(readers) + "}");
    o.scraper.timings.retry_pause = std::chrono::milliseconds(100);
    o.scraper.timings.pause_min = std::chrono::milliseconds(10);
    o.scraper.timings.pause_max = std::chrono::milliseconds(30);
    return make(std::move(o));
  }

  LauncherApp::Options options(bool with_stats = true) {
    write_shell_data(home.path(), with_stats);
    LauncherApp::Options o;
    o.base_dir = home.path();
    o.assets_dir = home / "assets";  // none: the fallbacks
    o.settings_file = home / "data/settings.json";
    o.capture_streams = false;
    o.self_check = false;
    o.make_analyzer = test::silent_analyzer;
    o.lcu_options = client.options();
    o.exit_process = [this](int code) { exits.push_back(code); };
    return o;
  }

  // The update dialog the footer's button opens.
  UpdateDialog* open_update_dialog() {
    click(app->parts().footer->update_button());
    UpdateDialog* d = nullptr;
    pump_until([&] { return (d = app->findChild<UpdateDialog*>()) && d->isVisible(); }, 3000);
    return d;
  }

  LauncherApp& make(LauncherApp::Options o) {
    app = std::make_unique<LauncherApp>(std::move(o));
    app->show();
    pump(50);
    return *app;
  }
  LauncherApp& make() { return make(options()); }

  bool wait_ready() {
    return pump_until([this] { return !app->parts().automation->power_button()->disabled(); }, 15000);
  }
  bool start_engine() {
    click(app->parts().automation->power_button());
    return pump_until([this] { return app->engine_running(); }, 15000);
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (QTextBlock b = app->parts().log->document()->begin(); b.isValid(); b = b.next())
      if (!b.text().isEmpty()) out.push_back(b.text().toStdString());
    return out;
  }
  // Index of the first log line (after `from`) containing `text`; -1 when there is none.
  int log_index(const std::string& text, int from = 0) const {
    const auto lines = log_lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return -1;
  }
  bool logged(const std::string& text) const { return log_index(text) >= 0; }

  void post(GuiEvent e) {
    app->parts().gui_queue->put(std::move(e));
    app->parts().events->deliver();
  }

  QImage shot(QWidget* w, const std::string& name) {
    pump(100);
    const QImage img = w->grab().toImage();
    std::filesystem::create_directories(SCREENSHOTS);
    EXPECT_TRUE(img.save(QString::fromStdString((SCREENSHOTS / name).string()), "PNG")) << name;
    return img;
  }
  // A point of `child` in the coordinates of the window's own picture.
  QPoint at(QWidget* child, QPoint p) const { return child->mapTo(app.get(), p); }
};

TEST_F(LauncherTest, PowerButtonWaitsForDataThenRunsTheEngineAgainstTheStandInClient) {
  LauncherApp& w = make();
  // Before the data is in, a click does nothing.
  ASSERT_TRUE(w.parts().automation->power_button()->disabled());
  EXPECT_EQ(w.parts().automation->power_button()->look().ring, design::power("off_ring"));
  click(w.parts().automation->power_button());
  pump(20);
  EXPECT_EQ(w.parts().status->status_text(), "等待启动");
  EXPECT_FALSE(logged("正在初始化 OCR 引擎..."));

  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(logged("✅ 数据加载完毕: 3 个英雄"));
  EXPECT_EQ(w.parts().automation->power_caption(), "开始识别");

  click(w.parts().automation->power_button());
  EXPECT_EQ(w.parts().status->status_text(), "启动中...");
  EXPECT_EQ(w.parts().automation->power_caption(), "启动中…");
  EXPECT_TRUE(w.parts().automation->power_button()->disabled());
  ASSERT_TRUE(pump_until([&] { return w.engine_running(); }, 15000));
  EXPECT_EQ(w.parts().automation->power_caption(), "点击停止");
  EXPECT_FALSE(w.parts().automation->power_button()->disabled());
  EXPECT_EQ(w.parts().automation->power_button()->look().ring, design::power("run_ring"));
  for (const char* line : {"正在初始化 OCR 引擎...", "✅ OCR 引擎就绪", "✅ LCU 连接器就绪",
                           "✅ 引擎已启动! 进入对局且右上角读秒出现后再识别海克斯；选人阶段仍可推荐/套用符文"})
    EXPECT_TRUE(logged(line)) << line;
  ASSERT_NE(w.overlay(), nullptr);
  ASSERT_NE(w.overlay_window(), nullptr);
  EXPECT_NE(w.parts().session->controller(), nullptr);
  // Xvfb has no system tray: no icon, a line saying so, and the engine runs all the same.
  EXPECT_EQ(w.parts().tray->running(), TrayManager::available());
  if (!TrayManager::available()) { EXPECT_TRUE(logged("⚠ 系统托盘不可用")); }

  // The engine finds the champion in the stand-in's match and says so through the GUI queue.
  ASSERT_TRUE(pump_until([&] { return w.parts().status->hero_text() == "探险家"; }, 15000)) << w.parts().status->hero_text().toStdString();
  EXPECT_GT(lcu.count("GET", "/lol-gameflow/v1/gameflow-phase"), 0u);
  EXPECT_GT(live.count("GET", "/liveclientdata/activeplayer"), 0u);
  // The dot pulses while the status is a success one.
  w.set_status("监听中", design::qcolor(design::SUCCESS));
  const int step = w.parts().status->pulse_step();
  ASSERT_TRUE(pump_until([&] { return w.parts().status->pulse_step() != step; }, 2000));
  EXPECT_EQ(w.parts().status->dot_color(), pulse_color(w.parts().status->pulse_step()));
  w.set_status("刷新后已更新推荐", design::qcolor(design::GOLD));
  pump(250);
  EXPECT_EQ(w.parts().status->dot_color(), design::qcolor(design::GOLD));

  // Manual actions reach the running engine.
  w.parts().champion->entry()->setText("jwyh");  // pinyin initials of 九尾妖狐
  w.manual_set_hero();
  EXPECT_TRUE(logged("九尾妖狐")) << "no lock line";
  EXPECT_TRUE(w.parts().champion->entry()->text().isEmpty());
  // Rune apply runs on a worker and reports back through a log event.
  w.manual_apply_runes();
  EXPECT_TRUE(pump_until([&] { return logged("✅ 已创建并套用符文页"); }, 10000));

  const std::weak_ptr<GUIController> engine = w.parts().session->controller();
  click(w.parts().automation->power_button());
  EXPECT_GE(log_index("引擎已停止"), log_index("正在停止引擎..."));
  EXPECT_EQ(w.parts().status->status_text(), "已停止");
  EXPECT_EQ(w.parts().status->hero_text(), "—");
  EXPECT_EQ(w.parts().automation->power_caption(), "开始识别");
  EXPECT_FALSE(w.engine_running());
  EXPECT_EQ(w.overlay(), nullptr);
  EXPECT_EQ(w.overlay_window(), nullptr);
  EXPECT_FALSE(w.parts().tray->running());
  // The engine's threads end in the background; the controller goes with them.
  EXPECT_TRUE(pump_until([&] { return engine.expired(); }, 10000));
  // Without an engine the manual actions only say so.
  w.manual_refresh_ocr();
  EXPECT_TRUE(logged("⚠ 请先点击「开始识别」"));
  w.manual_apply_runes();
  EXPECT_TRUE(logged("⚠ 请先锁定英雄并启动引擎"));
  // With a champion shown, runes go through the connector of the last start, at once.
  lcu.clear_requests();
  GuiEvent confirmed = GuiEvent::named("hero_confirmed");
  confirmed.hero = "探险家";
  post(confirmed);
  w.manual_apply_runes();
  // Off the GUI thread too; the lines come back as log events.
  EXPECT_TRUE(pump_until([&] { return logged("已更新并套用符文页"); }, 10000));
  // The page written while the engine ran is the program's own: written over, no second page.
  EXPECT_EQ(lcu.count("POST", "/lol-perks/v1/pages"), 0u);
  EXPECT_EQ(lcu.count("PUT", "/lol-perks/v1/pages/2001"), 1u);
}

TEST_F(LauncherTest, SelfCheckFailuresAreLoggedAndIgnored) {
  auto o = options();
  o.self_check = true;
  // A database in place (so the check waits for its interval), and a state file of the wrong
  // shape, which makes the interval test throw.
  write_file(home / "data/augments_official.json", R"({"augments": []})");
  write_file(home / "data/augments_sync_state.json", "[1, 2]");
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(pump_until([&] { return logged("⚠ 官方库自检异常（忽略）: "); }, 8000))
      << testing::PrintToString(log_lines());
  EXPECT_FALSE(w.parts().automation->power_button()->disabled());
  EXPECT_FALSE(logged("重新加载数据..."));
}

TEST_F(LauncherTest, AnAnalyzerThatCannotBeBuiltStopsTheStart) {
  auto o = options();
  o.make_analyzer = [](std::shared_ptr<const DataManager>) -> std::unique_ptr<GameAnalyzer> {
    throw std::runtime_error("模型目录缺失");
  };
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(wait_ready());
  click(w.parts().automation->power_button());
  ASSERT_TRUE(pump_until([&] { return logged("引擎已停止"); }, 10000));
  const int failed = log_index("❌ 引擎启动失败: 模型目录缺失");
  ASSERT_GE(failed, 0);
  const int stopping = log_index("正在停止引擎...", failed);
  EXPECT_GT(stopping, failed);
  EXPECT_GT(log_index("引擎已停止", stopping), stopping);
  EXPECT_EQ(w.parts().status->status_text(), "已停止");
  EXPECT_EQ(w.parts().status->hero_text(), "—");
  EXPECT_FALSE(w.engine_running());
  EXPECT_FALSE(w.parts().automation->power_button()->disabled());
  EXPECT_EQ(w.parts().automation->power_caption(), "开始识别");
  EXPECT_EQ(w.overlay(), nullptr);
  EXPECT_FALSE(logged("✅ OCR 引擎就绪"));
}

// A first start: the shipped champion files and the augment database, no statistics yet. The
// engine runs all the same, the status card says what is missing and what to do, and an offer on
// the screen is read by the real OCR engine with every card marked as having no statistics.
TEST_F(LauncherTest, AFirstStartWithoutStatisticsRunsTheEngineAndReadsTheOfferUnranked) {
  auto o = options(/*with_stats=*/false);
  write_file(home / "data/augments_official.json", R"({"augments": [
    {"apiName": "HexCore", "nameZh": "海克斯核心", "nameEn": "Hex Core", "rarityZh": "白银", "inAramPool": true},
    {"apiName": "ARAM_Goliath", "nameZh": "大力士", "nameEn": "Goliath", "rarityZh": "黄金", "inAramPool": true},
    {"apiName": "ARAM_Archmage", "nameZh": "大法师", "nameEn": "Archmage", "rarityZh": "棱彩", "inAramPool": true}
  ]})");
  o.make_analyzer = [](std::shared_ptr<const DataManager> dm) { return GameAnalyzer::create(dm, VANTREL_MODELS_DIR); };
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(wait_ready()) << testing::PrintToString(log_lines());
  EXPECT_EQ(w.parts().status->notice_text().toStdString(), MISSING_STATISTICS_NOTICE);
  {
    std::lock_guard lock(printed_m);
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [](const std::string& l) {
      return l.rfind("⚠ 缺少海克斯统计：点击「数据更新」获取", 0) == 0;
    })) << testing::PrintToString(printed);
  }
  EXPECT_FALSE(logged("❌ 未加载到英雄数据"));
  // The notice is drawn in the warning colour, on the status card.
  const QImage first = shot(&w, "launcher_first_start.png");
  QLabel* notice = w.parts().status->notice_label();
  ASSERT_TRUE(notice->isVisible());
  int warning_pixels = 0;
  for (int y = 0; y < notice->height(); ++y)
    for (int x = 0; x < notice->width(); ++x)
      warning_pixels += near(first.pixelColor(at(notice, {x, y})), design::qcolor(design::WARNING), 30);
  EXPECT_GT(warning_pixels, 50);

  ASSERT_TRUE(start_engine()) << testing::PrintToString(log_lines());
  EXPECT_EQ(w.parts().status->notice_text().toStdString(), MISSING_STATISTICS_NOTICE);
  ASSERT_TRUE(pump_until([&] { return w.parts().status->hero_text() == "探险家"; }, 30000));
  EXPECT_TRUE(pump_until([&] { return logged("⚠ 英雄 [探险家] 暂无统计，海克斯推荐不排名"); }, 5000));

  // The offer on screen, the window out of its way (as in the tray), a refresh as the overlay's
  // button asks for it.
  world().x.paint(test::offer_frame(W, H, {"海克斯核心", "大力士", "大法师"}));
  w.hide();
  pump(100);
  w.manual_refresh_ocr();
  ASSERT_TRUE(pump_until([&] { return w.parts().result->text().count(QStringLiteral("暂无统计")) == 3; }, 60000))
      << w.parts().result->text().toStdString() << testing::PrintToString(log_lines());
  const std::string read = w.parts().result->text().toStdString();
  for (const char* card : {"【海克斯核心】 白银 · 暂无统计", "【大力士】 黄金 · 暂无统计", "【大法师】 棱彩 · 暂无统计"})
    EXPECT_NE(read.find(card), std::string::npos) << card << " in " << read;
  EXPECT_EQ(read.find("暂无排名"), std::string::npos) << read;
  w.show();

  // An update brings statistics while the engine runs: it keeps its store until it is started
  // again, and the notice says so; stopped, the notice goes.
  write_shell_data(home.path() / "more");
  std::filesystem::copy_file(home / "more/data/hero_augments.csv", home / "data/hero_augments.csv",
                             std::filesystem::copy_options::overwrite_existing);
  post(GuiEvent::named("reload_data"));
  ASSERT_TRUE(pump_until([&] { return logged("✅ 数据加载完毕: 3 个英雄"); }, 15000));
  pump(100);
  EXPECT_EQ(w.parts().status->notice_text().toStdString(), STATISTICS_AFTER_RESTART_NOTICE);
  click(w.parts().automation->power_button());
  EXPECT_FALSE(w.engine_running());
  EXPECT_TRUE(w.parts().status->notice_text().isEmpty());
  EXPECT_FALSE(w.parts().status->notice_label()->isVisible());
}

// A data folder without champion names or statistics gives the engine nothing to work with.
TEST_F(LauncherTest, ADataFolderWithNothingInItKeepsThePowerButtonOff) {
  auto o = options(/*with_stats=*/false);
  for (const char* f : {"champions.json", "pinyin_map.json", "champion_titles.json"})
    std::filesystem::remove(home / "data" / f);
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(pump_until([&] { return logged("❌ 未加载到英雄数据，请检查 data/ 目录"); }, 10000));
  pump(100);
  EXPECT_TRUE(w.parts().automation->power_button()->disabled());
  w.parts().champion->entry()->setText("探险家");
  w.manual_set_hero();
  EXPECT_TRUE(logged("❌ 数据未加载"));
  write_shell_data(home.path());
  post(GuiEvent::named("reload_data"));
  EXPECT_TRUE(logged("重新加载数据..."));
  EXPECT_TRUE(wait_ready());
  EXPECT_TRUE(w.parts().status->notice_text().isEmpty());
}

// A statistics crawl against the stand-in site in headless Chromium, run from the window: the
// panel shows champions done of the total and the time left while the window goes on working, and
// its cancel ends the crawl (no browser left) keeping the champion it finished. Needs the browser,
// so it runs on its own under the browser lock (launcher_update_progress in the test list).
TEST_F(LauncherTest, ALongUpdateShowsItsProgressAndItsCancelEndsTheCrawl) {
  if (!std::getenv("VANTREL_BROWSER_RUN")) GTEST_SKIP() << "the browser run only (launcher_update_progress)";
  CrawlRig rig;
  LauncherApp& w = make_for_crawl(rig);
  ASSERT_TRUE(wait_ready());
  UpdateProgress* panel = w.parts().progress;
  EXPECT_FALSE(panel->isVisible());

  w.run_update("full", {});
  EXPECT_FALSE(w.parts().footer->update_button()->isEnabled());
  // The first champion done, the second one loading.
  ASSERT_TRUE(pump_until([&] { return panel->isVisible() && panel->bar()->value() == 1; }, 120000))
      << testing::PrintToString(log_lines());
  EXPECT_EQ(panel->bar()->maximum(), 3);
  const std::string detail = panel->detail_text().toStdString();
  EXPECT_EQ(detail.rfind("1 / 3 个英雄 · 已用 ", 0), 0u) << detail;
  EXPECT_NE(detail.find("预计剩余"), std::string::npos) << detail;
  EXPECT_NE(detail.find("正在读取: 黑暗之女"), std::string::npos) << detail;
  // The picture: a third of the bar in the accent colour, the rest in the track's.
  const QImage picture = shot(&w, "launcher_update_progress.png");
  QProgressBar* bar = panel->bar();
  const int y = bar->height() / 2;
  int accent = 0, track = 0;
  for (int x = 2; x < bar->width() - 2; ++x) {
    const QColor c = picture.pixelColor(at(bar, {x, y}));
    accent += near(c, design::qcolor(design::ACCENT), 20);
    track += near(c, design::qcolor(design::BG_SEG), 12);
  }
  const int inner = bar->width() - 4;
  EXPECT_GT(accent, inner / 5) << accent << " of " << inner;
  EXPECT_LT(accent, inner / 2) << accent << " of " << inner;
  EXPECT_GT(track, inner / 3) << track << " of " << inner;

  // The window keeps working while the crawl waits for a page.
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(pump_until([&] { return fired; }, 1000));

  QElapsedTimer cancelling;
  cancelling.start();
  click(panel->cancel_button());
  EXPECT_TRUE(logged("⏹ 正在取消数据更新…"));
  EXPECT_FALSE(panel->cancel_button()->isEnabled());
  ASSERT_TRUE(pump_until([&] { return w.parts().footer->update_button()->isEnabled(); }, 60000))
      << testing::PrintToString(log_lines());
  // From the click to the crawl ended and the button back (the browser closed meanwhile): the
  // page still loading is given up, not waited for (a bound that only a wait for it would pass).
  const qint64 cancel_ms = cancelling.elapsed();
  RecordProperty("cancel_ms", static_cast<int>(cancel_ms));
  std::printf("取消用时 %lld ms\n", static_cast<long long>(cancel_ms));
  EXPECT_LT(cancel_ms, 8000) << "the cancel waited for the page";
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(logged("⏹ 更新已中断：已完成的 1 个英雄已保存，其余英雄保持原样")) << testing::PrintToString(log_lines());
  EXPECT_TRUE(logged("⏹ 数据更新已取消"));
  EXPECT_FALSE(logged("⚠ 更新完成 (部分失败)"));
  EXPECT_EQ(rig.site.hits(fakes::StatsSite::page_path("Ashe")), 0);
  // The finished champion's fresh rows, the others' old ones.
  EXPECT_EQ(parse_csv(read_file(home / "data/hero_augments.csv")), rig.first_one_saved());
  EXPECT_TRUE(testing_support::wait_until([&] { return fakes::processes_mentioning(rig.profiles.string()).empty(); },
                                          std::chrono::seconds(5)))
      << "a browser left running";
  // The data was loaded again after the cancel.
  EXPECT_TRUE(pump_until([&] { return logged("重新加载数据..."); }, 10000));
}

// Closing the window while a crawl runs asks first: "否" lets the update go on; "是" hides the
// window, stops the crawl in the middle of a page load, and the process ends only once the
// champion finished before is saved (through the statistics file's usual checks) and no browser
// is left. Under the browser lock with the test above (launcher_update_progress).
TEST_F(LauncherTest, QuittingDuringAnUpdateAsksAndKeepsTheFinishedChampions) {
  if (!std::getenv("VANTREL_BROWSER_RUN")) GTEST_SKIP() << "the browser run only (launcher_update_progress)";
  CrawlRig rig;
  LauncherApp& w = make_for_crawl(rig);
  ASSERT_TRUE(wait_ready());
  w.run_update("full", {});
  ASSERT_TRUE(pump_until([&] { return w.parts().progress->bar()->value() == 1; }, 120000))
      << testing::PrintToString(log_lines());

  BoxAnswer no;
  answer_next_box(QMessageBox::No, no);
  w.close();
  ASSERT_TRUE(no.answered);
  EXPECT_EQ(no.title, "关闭确认");
  EXPECT_EQ(no.text, "数据更新正在进行中。\n\n• 点击「是」停止更新并关闭程序（已完成的英雄会保存）\n• 点击「否」继续更新");
  pump(300);
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(logged("⏹ 正在取消数据更新…"));
  EXPECT_FALSE(fakes::processes_mentioning(rig.profiles.string()).empty()) << "the crawl did not go on";

  BoxAnswer yes;
  answer_next_box(QMessageBox::Yes, yes);
  QElapsedTimer quitting;
  quitting.start();
  w.close();
  ASSERT_TRUE(yes.answered);
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(pump_until([&] { return !exits.empty(); }, 30000)) << testing::PrintToString(log_lines());
  const qint64 quit_ms = quitting.elapsed();
  RecordProperty("quit_ms", static_cast<int>(quit_ms));
  std::printf("退出用时 %lld ms\n", static_cast<long long>(quit_ms));
  EXPECT_EQ(exits, std::vector<int>{0});
  // By the time the process would end: the finished champion saved, the rest as it was, no browser.
  EXPECT_EQ(parse_csv(read_file(home / "data/hero_augments.csv")), rig.first_one_saved());
  EXPECT_TRUE(fakes::processes_mentioning(rig.profiles.string()).empty()) << "a browser outlived the quit";
  EXPECT_EQ(rig.site.hits(fakes::StatsSite::page_path("Ashe")), 0);
}

// A spot check whose sampled pages all fail has compared nothing: the window says the update
// failed, never that the data agree or that the update completed, and the file stays as it was.
// Under the browser lock with the tests above (launcher_update_progress).
TEST_F(LauncherTest, AnUpdateThatReadsNoPageIsAFailureInTheWindow) {
  if (!std::getenv("VANTREL_BROWSER_RUN")) GTEST_SKIP() << "the browser run only (launcher_update_progress)";
  CrawlRig rig;
  LauncherApp& w = make_for_crawl(rig, std::chrono::milliseconds(300));
  fakes::StatsPage never;
  never.never_lists = true;
  for (const char* key : {"Brand", "Annie", "Ashe"}) rig.site.set_page(key, never);
  ASSERT_TRUE(wait_ready());
  const std::string before = read_file(home / "data/hero_augments.csv");

  // Started from the dialog, with two readers chosen there: the crawl runs two.
  UpdateDialog* d = open_update_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parallel_selector()->value(), 1);
  d->parallel_selector()->setValue(2);
  click(d->row("spot_check"));
  ASSERT_TRUE(pump_until([&] { return w.parts().footer->update_button()->isEnabled(); }, 120000))
      << testing::PrintToString(log_lines());
  EXPECT_TRUE(logged("❌ 更新失败: 没有读到任何统计页面，统计文件保持原样")) << testing::PrintToString(log_lines());
  for (const char* never_said : {"✅ 更新完成!", "⚠ 更新完成 (部分失败)", "✅ 抽样数据与本地一致，无需更新"})
    EXPECT_FALSE(logged(never_said)) << never_said;
  EXPECT_EQ(read_file(home / "data/hero_augments.csv"), before);
  // The crawl's own lines go to the program's log (the pane only with the streams captured).
  std::lock_guard lock(printed_m);
  EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                          [](const std::string& l) { return l.find("2 个读取器同时读取") != std::string::npos; }))
      << testing::PrintToString(printed);
}

TEST_F(LauncherTest, GuiEventTable) {
  LauncherApp& w = make();
  auto countdown = [](std::optional<int> s, const char* label) {
    GuiEvent e = GuiEvent::named("countdown");
    e.seconds = s;
    e.label = label;
    return e;
  };
  auto rune = [](const char* text, std::optional<bool> cleared = std::nullopt) {
    GuiEvent e = GuiEvent::named("rune_info");
    e.text = text;
    e.hero = "探险家";
    e.cleared = cleared;
    return e;
  };
  auto named = [](const char* name, std::optional<std::string> hero, std::optional<std::string> label = std::nullopt) {
    GuiEvent e = GuiEvent::named(name);
    e.hero = std::move(hero);
    e.label = std::move(label);
    return e;
  };
  auto results = [](const char* data) {
    GuiEvent e = GuiEvent::named("hex_results");
    e.data = data;
    return e;
  };

  struct Case {
    const char* name;
    std::vector<GuiEvent> events;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"countdown shown",
       {countdown(5, "自动接受")},
       [&] {
         EXPECT_FALSE(w.parts().status->countdown_label()->isHidden());
         EXPECT_EQ(w.parts().status->countdown_label()->text(), "⏳ 自动接受  「5…」");
       }},
      {"countdown without seconds hides the line",
       {countdown(std::nullopt, "")},
       [&] {
         EXPECT_TRUE(w.parts().status->countdown_label()->isHidden());
         EXPECT_TRUE(w.parts().status->countdown_label()->text().isEmpty());
       }},
      {"the next countdown shows it again",
       {countdown(3, "自动准备")},
       [&] { EXPECT_FALSE(w.parts().status->countdown_label()->isHidden()); }},
      {"rune summary: first line only", {rune("精密 · 致命节奏\n副系: 巫术\n来源: 英雄")},
       [&] { EXPECT_EQ(w.parts().champion->rune_text(), "精密 · 致命节奏"); }},
      {"empty rune summary", {rune("")}, [&] { EXPECT_EQ(w.parts().champion->rune_text(), "符文推荐已更新"); }},
      {"cleared rune line", {rune("", true)}, [&] { EXPECT_EQ(w.parts().champion->rune_text(), "符文: 等待识别本局英雄"); }},
      {"status with a champion", {GuiEvent::make_status("analyzing", "探险家")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "探险家");
         EXPECT_EQ(w.parts().status->status_text(), "分析中...");
         EXPECT_EQ(w.parts().status->status_color(), design::qcolor(design::ACCENT));
       }},
      {"status without a hero field leaves the champion", {GuiEvent::make_status("no_hero_warning")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "探险家");
         EXPECT_EQ(w.parts().status->status_text(), "未锁定英雄");
       }},
      {"status with an empty hero", {GuiEvent::make_status("waiting", "")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "等待识别本局英雄");
         EXPECT_EQ(w.parts().status->status_text(), "等待选取英雄...");
       }},
      {"unknown status changes only the champion", {GuiEvent::make_status("bogus", "九尾妖狐")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "九尾妖狐");
         EXPECT_EQ(w.parts().status->status_text(), "等待选取英雄...");
       }},
      {"hero_found without a champion", {named("hero_found", "")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "—");
         EXPECT_EQ(w.parts().status->status_text(), "监听中");
         EXPECT_EQ(w.parts().status->status_color(), design::qcolor(design::SUCCESS));
       }},
      {"hero_confirmed", {named("hero_confirmed", "齐天大圣")}, [&] { EXPECT_EQ(w.parts().status->hero_text(), "齐天大圣"); }},
      {"hero_cleared", {named("hero_cleared", std::nullopt, "")},
       [&] {
         EXPECT_EQ(w.parts().status->hero_text(), "等待识别本局英雄");
         EXPECT_EQ(w.parts().champion->rune_text(), "符文: 等待识别本局英雄");
       }},
      {"a result shows the card", {results("【大力士】 白银 · 总榜 3")},
       [&] {
         EXPECT_TRUE(w.parts().result->shown());
         EXPECT_EQ(w.parts().result->text(), "【大力士】 白银 · 总榜 3");
       }},
      {"an empty result removes it", {results("")}, [&] { EXPECT_FALSE(w.parts().result->shown()); }},
      {"log event and an unknown event", {GuiEvent::log("⏹ 已取消自动接受"), GuiEvent::named("no_such_event")},
       [&] { EXPECT_TRUE(logged("⏹ 已取消自动接受")); }},
  };
  EXPECT_FALSE(w.parts().result->shown());  // absent at start
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : c.events) w.parts().gui_queue->put(e);
    w.parts().events->deliver();
    c.check();
  }
}

TEST_F(LauncherTest, RefreshBannerClearsThreeAndAHalfSecondsAfterTheLastReminder) {
  LauncherApp& w = make();
  const std::string banner = "✨ 刷新后已更新推荐";
  post(GuiEvent::named("hex_refresh_reminder"));
  EXPECT_EQ(w.parts().result->banner().toStdString(), banner);
  EXPECT_TRUE(w.parts().result->shown());
  EXPECT_EQ(w.parts().status->status_text(), "刷新后已更新推荐");
  EXPECT_EQ(w.parts().status->status_color(), design::qcolor(design::GOLD));
  EXPECT_TRUE(logged("✅ 刷新后已更新推荐"));
  pump(2000);
  post(GuiEvent::named("hex_refresh_reminder"));
  // 3.0 s after the second: the first one's clear (due 1.5 s after the second) did not happen.
  pump(3000);
  EXPECT_EQ(w.parts().result->banner().toStdString(), banner);
  EXPECT_TRUE(w.parts().result->shown());
  pump(1500);
  EXPECT_TRUE(w.parts().result->banner().isEmpty());
  EXPECT_FALSE(w.parts().result->shown());
}

TEST_F(LauncherTest, LogLinesTakeTheColourOfTheirFirstMatchingRule) {
  LauncherApp& w = make();
  const std::pair<std::string, std::string_view> lines[] = {
      {"✅ 英雄数据已更新，2 个英雄失败", design::SUCCESS},
      {"❌ 下载失败", design::ERROR},
      {"⚠ 官方库自检异常（忽略）: x", design::WARNING},
      {"点击重置：重新自动检测英雄…", design::TEXT_DIM},
  };
  for (const auto& [line, color] : lines) {
    // Half through the GUI thread's own log, half from another thread through the log queue.
    if (&line == &lines[1].first) {
      std::thread([&w, l = line] { w.log_safe(l); }).join();
      w.parts().events->deliver();
    } else {
      w.log(line);
    }
    QTextBlock last = w.parts().log->document()->lastBlock();
    while (last.isValid() && last.text().isEmpty()) last = last.previous();
    ASSERT_TRUE(last.isValid());
    EXPECT_TRUE(last.text().toStdString().ends_with(line)) << last.text().toStdString();
    EXPECT_TRUE(last.text().startsWith('[')) << "no time stamp";
    const QColor shown = last.begin().fragment().charFormat().foreground().color();
    EXPECT_EQ(shown, design::qcolor(color)) << line;
  }
}

TEST_F(LauncherTest, SwitchesAndDelayAreSavedAtOnce) {
  LauncherApp& w = make();
  // Written on the saver's thread; flushed before it is read.
  auto saved = [&] {
    w.flush_settings();
    return nlohmann::ordered_json::parse(read_file(home / "data/settings.json"));
  };
  const std::tuple<const char*, const char*> switches[] = {
      {"auto_accept", "⏸ 关闭 自动接受"},
      {"auto_ready", "⏸ 关闭 自动开始/准备"},
      {"auto_apply_runes", "✅ 开启 套用符文"},
      {"auto_hex", "⏸ 关闭 自动海克斯识别"},
  };
  for (const auto& [key, line] : switches) {
    SCOPED_TRACE(key);
    ToggleSwitch* sw = w.parts().automation->switch_for(key);
    ASSERT_NE(sw, nullptr);
    const bool before = sw->isChecked();
    click(sw, QPoint(10, sw->height() / 2));
    EXPECT_EQ(sw->isChecked(), !before);
    EXPECT_EQ(saved()[key].get<bool>(), !before);
    EXPECT_TRUE(logged(line));
  }
  SegmentedControl* delay = w.parts().automation->delay_control();
  click(delay, delay->segment_rect(3).center());
  EXPECT_EQ(saved()["auto_accept_delay"].get<int>(), 10);
  EXPECT_EQ(delay->selected(), "10s");
  EXPECT_TRUE(logged("⏱ 执行延迟已设为 10秒"));
  w.on_delay_select_idx("立即");
  EXPECT_EQ(saved()["auto_accept_delay"].get<int>(), 0);
  EXPECT_TRUE(logged("⏱ 执行延迟已设为 立即"));
  w.on_delay_select(7);  // no segment: snapped to the nearest choice
  EXPECT_EQ(w.settings().auto_accept_delay, 5);
  EXPECT_EQ(delay->selected(), "5s");
  // The whole record, in its fixed form.
  w.flush_settings();
  EXPECT_EQ(read_file(home / "data/settings.json"), settings_file_text(w.settings()));
  // A new window starts from what was saved.
  app.reset();
  LauncherApp& again = make();
  EXPECT_FALSE(again.parts().automation->switch_for("auto_accept")->isChecked());
  EXPECT_TRUE(again.parts().automation->switch_for("auto_apply_runes")->isChecked());
  EXPECT_EQ(again.parts().automation->delay_control()->selected(), "5s");
}

// The dialog shows the settings' pages read at once; a change is saved with the other settings and is
// what the next crawl is given, the window's other scraper options kept.
TEST_F(LauncherTest, TheUpdateDialogOffersThePagesReadAtOnceAndSavesTheChoice) {
  auto o = options();
  o.scraper.base_url = "http://127.0.0.1:9/stats";
  o.scraper.parallel = 6;  // the settings decide, not this
  LauncherApp& w = make(std::move(o));
  EXPECT_EQ(w.settings().crawl_parallel, 3);
  EXPECT_EQ(w.crawl_options().parallel, 3);
  UpdateDialog* d = open_update_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parallel_selector()->value(), 3);

  d->parallel_selector()->setValue(5);
  EXPECT_EQ(w.settings().crawl_parallel, 5);
  EXPECT_TRUE(logged("📄 同时读取页面数已设为 5"));
  w.flush_settings();
  EXPECT_EQ(nlohmann::ordered_json::parse(read_file(home / "data/settings.json"))["crawl_parallel"].get<int>(), 5);
  EXPECT_EQ(read_file(home / "data/settings.json"), settings_file_text(w.settings()));
  const maintenance::ScraperOptions next = w.crawl_options();
  EXPECT_EQ(next.parallel, 5);
  EXPECT_EQ(next.base_url, "http://127.0.0.1:9/stats");
  d->close();
  pump(50);

  // A new window and its dialog start from what was saved.
  app.reset();
  LauncherApp& again = make();
  EXPECT_EQ(again.settings().crawl_parallel, 5);
  UpdateDialog* shown = open_update_dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->parallel_selector()->value(), 5);
  shown->close();
}

TEST_F(LauncherTest, ScreenshotsMatchTheDesignTokens) {
  LauncherApp& w = make();
  auto card_of = [&](QWidget* inside) {
    QWidget* p = inside;
    while (p && !dynamic_cast<CardFrame*>(p)) p = p->parentWidget();
    return p;
  };
  auto sample_card = [&](const QImage& img, QWidget* card) {
    SCOPED_TRACE("card");
    // The accent bar down the left edge, and the card's fill just inside its right edge.
    EXPECT_TRUE(near(img.pixelColor(at(card, QPoint(2, card->height() / 2))), design::qcolor(design::ACCENT)));
    EXPECT_TRUE(near(img.pixelColor(at(card, QPoint(card->width() - 5, card->height() / 2))),
                     design::qcolor(design::BG_CARD)));
  };
  RoundPowerButton* power = w.parts().automation->power_button();
  const QPoint ring(RoundPowerButton::SIZE / 2, 5);  // on the ring, top

  // Placed by the rule for this screen.
  const QScreen* screen_info = QGuiApplication::primaryScreen();
  const WindowFit fit = fit_window_to_screen(W, H, screen_info->logicalDotsPerInch() / 72.0);
  EXPECT_EQ(w.size(), fit.geometry.size());
  EXPECT_EQ(w.minimumWidth(), 620);
  // At start: data loading, the button greyed.
  const QImage loading = shot(&w, "launcher_loading.png");
  EXPECT_TRUE(near(loading.pixelColor(3, 3), design::qcolor(design::BG)));
  EXPECT_TRUE(near(loading.pixelColor(at(power, ring)), design::power("off_ring"), 20));
  sample_card(loading, card_of(w.parts().status->countdown_label()));
  // No logo file: the glyph stands in.
  EXPECT_EQ(w.parts().banner->logo()->text(), "⬡");

  ASSERT_TRUE(wait_ready());
  const QImage ready = shot(&w, "launcher_ready.png");
  EXPECT_TRUE(near(ready.pixelColor(at(power, ring)), design::power("idle_ring"), 20));
  EXPECT_TRUE(near(ready.pixelColor(at(power, QPoint(30, 12))), design::power("idle_fill")));
  // Switches: on (auto_accept) in accent, off (auto_apply_runes) dim.
  ToggleSwitch* on = w.parts().automation->switch_for("auto_accept");
  ToggleSwitch* off = w.parts().automation->switch_for("auto_apply_runes");
  EXPECT_TRUE(near(ready.pixelColor(at(on, QPoint(4, on->height() / 2))), design::qcolor(design::ACCENT)));
  EXPECT_TRUE(near(ready.pixelColor(at(off, QPoint(44, off->height() / 2))), design::qcolor(design::ACCENT_DIM)));
  // The selected delay segment is accent, the log pane its input fill.
  SegmentedControl* delay = w.parts().automation->delay_control();
  EXPECT_TRUE(near(ready.pixelColor(at(delay, delay->segment_rect(2).topLeft() + QPoint(4, 4))),
                   design::qcolor(design::ACCENT)));
  // Its text is drawn in ACCENT_TEXT on the accent fill; the others in TEXT.
  const QImage selector = shot(delay, "delay_selector.png");
  int dark = 0, light = 0;
  const QRect selected = delay->segment_rect(2);
  for (int x = selected.left(); x <= selected.right(); ++x)
    for (int y = selected.top(); y <= selected.bottom(); ++y) {
      dark += near(selector.pixelColor(x, y), design::qcolor(design::ACCENT_TEXT), 40);
      light += near(selector.pixelColor(x, y), design::qcolor(design::TEXT), 30);
    }
  EXPECT_GT(dark, 10) << "the selected segment's text";
  EXPECT_EQ(light, 0);
  QTextEdit* pane = w.parts().log;
  EXPECT_TRUE(near(ready.pixelColor(at(pane, QPoint(pane->width() - 4, pane->height() - 4))),
                   design::qcolor(design::BG_INPUT)));

  ASSERT_TRUE(start_engine());
  ASSERT_TRUE(pump_until([&] { return w.parts().status->hero_text() == "探险家"; }, 15000));
  GuiEvent count = GuiEvent::named("countdown");
  count.seconds = 3;
  count.label = "自动接受";
  post(count);
  GuiEvent results = GuiEvent::named("hex_results");
  results.data = "★ 【大力士】 白银 · 总榜 3\n   【海克斯核心】 黄金 · 总榜 5\n   【大法师】 暂无排名";
  post(results);
  const QImage running = shot(&w, "launcher_running.png");
  EXPECT_TRUE(near(running.pixelColor(at(power, ring)), design::power("run_ring"), 20));
  sample_card(running, w.parts().result->card());
  QLabel* cd = w.parts().status->countdown_label();
  bool accent_text = false;
  for (int x = 0; x < cd->width() && !accent_text; ++x)
    for (int y = 0; y < cd->height() && !accent_text; ++y)
      accent_text = near(running.pixelColor(at(cd, QPoint(x, y))), design::qcolor(design::ACCENT), 10);
  EXPECT_TRUE(accent_text) << "the countdown line is drawn in the accent colour";

  // The overlay with a result on it, as the screen shows it.
  AnalysisResult offer;
  for (auto [key, text, best] : {std::tuple{"hex_1", "【海克斯核心】\n黄金 · 总榜 5", false},
                                 std::tuple{"hex_2", "【大力士】\n白银 · 总榜 3", true},
                                 std::tuple{"hex_3", "【大法师】\n暂无排名", false}}) {
    CardEntry e;
    e.key = key;
    e.valid = true;
    e.text = text;
    e.highlight = best;
    offer.cards.push_back(e);
  }
  w.overlay()->update_display(offer);
  pump(200);
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  std::filesystem::create_directories(SCREENSHOTS);
  EXPECT_TRUE(screen.save(QString::fromStdString((SCREENSHOTS / "overlay.png").string()), "PNG"));
  QLabel* best = w.overlay()->card_label("hex_2");
  const QRect r = best->geometry().translated(w.overlay_window()->pos());
  int gold = 0;
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y) gold += near(screen.pixelColor(x, y), QColor(OverlayColors::best), 40);
  EXPECT_GT(gold, 20) << "the recommended card is drawn in gold";

  // The donate dialog without an image file.
  QDialog* dlg = w.show_donate_dialog();
  pump(100);
  EXPECT_TRUE(dlg->isModal());
  const QImage donate = shot(dlg, "donate_dialog.png");
  EXPECT_TRUE(near(donate.pixelColor(3, 3), design::qcolor(design::BG)));
  auto* missing = dlg->findChild<QLabel*>("donate_picture");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->text(), "(未找到 assets/donate.jpg)");
  EXPECT_GE(dlg->width(), 400);
  auto* close = dlg->findChild<QPushButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "关闭");
  EXPECT_TRUE(near(donate.pixelColor(close->mapTo(dlg, QPoint(6, close->height() / 2))), design::qcolor(design::BG_SEG)));
  dlg->close();
  pump(50);
}

TEST_F(LauncherTest, QuittingWithTheEngineRunningEndsItsThreadsAndKeepsTheSettingsWhole) {
  auto o = options();
  o.capture_streams = true;
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(wait_ready());
  // Printed lines of any thread reach the pane while the window captures the streams.
  std::thread([] { log_line("来自工作线程的打印"); }).join();
  ASSERT_TRUE(pump_until([&] { return logged("来自工作线程的打印"); }, 2000));
  ASSERT_TRUE(start_engine());
  click(w.parts().automation->switch_for("auto_hex"), QPoint(10, 12));
  const std::weak_ptr<GUIController> engine = w.parts().session->controller();
  ASSERT_FALSE(engine.expired());
  // The running engine was told.
  EXPECT_FALSE(engine.lock()->settings().auto_hex);

  post(GuiEvent::named("tray_quit"));
  // Hidden at once; the engine is ended behind it, then the process.
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(pump_until([&] { return !exits.empty(); }, 10000));
  ASSERT_EQ(exits, std::vector<int>{0});
  // Quitting joined the engine: its controller (whose destructor waits for the engine and the
  // matchmaking thread) is gone, and the stand-in client hears nothing more.
  EXPECT_TRUE(engine.expired());
  EXPECT_EQ(w.overlay(), nullptr);
  EXPECT_FALSE(w.isVisible());
  auto heard = [&] {
    std::string all;
    for (const auto& r : lcu.requests()) all += r.method + " " + r.path + "\n";
    for (const auto& r : live.requests()) all += "live " + r.method + " " + r.path + "\n";
    return all;
  };
  // A request sent just before the end (the event stream's upgrade on the client's port) can be read
  // by a loaded stand-in a moment later: count from when the record has held still for 200 ms.
  std::string asked = heard();
  for (int i = 0; i < 10; ++i) {
    pump(200);
    std::string now = heard();
    if (now == asked) break;
    asked = std::move(now);
  }
  pump(600);
  EXPECT_EQ(heard(), asked);
  // The streams are back: a printed line no longer reaches the queue.
  const std::size_t queued = w.parts().log_queue->size();
  log_line("退出之后的打印");
  EXPECT_EQ(w.parts().log_queue->size(), queued);
  // The settings file is the whole record, nothing beside it.
  EXPECT_EQ(read_file(home / "data/settings.json"), settings_file_text(w.settings()));
  EXPECT_FALSE(w.settings().auto_hex);
  for (const auto& entry : std::filesystem::directory_iterator(home / "data"))
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
  // A second quit does nothing more.
  w.quit_app();
  EXPECT_EQ(exits.size(), 1u);
}

TEST_F(LauncherTest, CloseAsksWhileTheEngineRunsAndMinimiseNeedsIt) {
  auto o = options();
  Settings not_on_top;
  not_on_top.overlay_topmost = false;
  ASSERT_TRUE(save_settings(not_on_top, o.settings_file));
  LauncherApp& w = make(std::move(o));
  auto on_top = [&] {
    return (w.overlay_window()->windowHandle()->flags() & Qt::WindowStaysOnTopHint) != 0;
  };
  ASSERT_TRUE(wait_ready());
  // Minimising without an engine: an information box, the window stays.
  BoxAnswer info;
  answer_next_box(QMessageBox::Ok, info);
  w.minimize_to_tray();
  ASSERT_TRUE(info.answered);
  EXPECT_EQ(info.title, "提示");
  EXPECT_EQ(info.text, "请先点击「开始识别」再最小化到托盘");
  EXPECT_EQ(info.buttons, QStringList{"确定"});
  std::filesystem::create_directories(SCREENSHOTS);
  EXPECT_TRUE(info.picture.save(QString::fromStdString((SCREENSHOTS / "info_box.png").string()), "PNG"));
  EXPECT_TRUE(w.isVisible());

  ASSERT_TRUE(start_engine());
  EXPECT_FALSE(on_top());
  // Closing while it runs asks; "否" keeps the program and the engine, the overlay with them.
  BoxAnswer no;
  answer_next_box(QMessageBox::No, no);
  w.close();
  ASSERT_TRUE(no.answered);
  EXPECT_EQ(no.title, "关闭确认");
  EXPECT_EQ(no.text, "引擎正在运行中。\n\n• 点击「是」关闭程序\n• 点击「否」最小化到托盘");
  EXPECT_TRUE(no.buttons.contains("是") && no.buttons.contains("否") && no.buttons.size() == 2) << no.buttons.join(",").toStdString();
  EXPECT_TRUE(no.picture.save(QString::fromStdString((SCREENSHOTS / "close_confirmation.png").string()), "PNG"));
  pump(200);
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(w.engine_running());
  ASSERT_NE(w.overlay(), nullptr);
  // Hidden away, the window leaves the overlay on top whatever the setting said.
  // (A step of the event loop after the minimise; a loaded machine may take a while.)
  EXPECT_TRUE(pump_until(on_top, 3000));
  // Without a system tray the window is minimised, not withdrawn, so that it can come back.
  if (!TrayManager::available()) { EXPECT_TRUE(w.isMinimized() || w.isVisible()); }
  post(GuiEvent::named("tray_show"));
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());

  BoxAnswer yes;
  answer_next_box(QMessageBox::Yes, yes);
  w.close();
  ASSERT_TRUE(yes.answered);
  // "是" hides the window at once; the process ends once the engine has.
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.engine_running());
  ASSERT_TRUE(pump_until([&] { return !exits.empty(); }, 10000));
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(LauncherTest, LogoIsTheFirstReadableImageAndTheDonateDialogShowsItsPicture) {
  auto o = options();
  auto save = [](const std::filesystem::path& path, QSize size, QColor color) {
    std::filesystem::create_directories(path.parent_path());
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(QString::fromStdString(path.string())));
  };
  write_file(o.assets_dir / "logo_round_192.png", "damaged");  // there but unreadable: skipped
  save(o.assets_dir / "logo.png", QSize(300, 200), QColor(200, 40, 40));
  save(o.assets_dir / "icon.png", QSize(64, 64), QColor(40, 40, 200));
  save(o.assets_dir / "donate.png", QSize(800, 400), QColor(40, 160, 40));
  LauncherApp& w = make(std::move(o));
  const QPixmap logo = w.parts().banner->logo()->pixmap();
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size(), QSize(72, 72));  // twice the shown size
  EXPECT_EQ(w.parts().banner->logo()->size(), QSize(36, 36));
  EXPECT_EQ(logo.toImage().pixelColor(36, 36), QColor(200, 40, 40));

  // donate.jpg is missing, so donate.png, scaled down to fit 360 by 360.
  QDialog* dlg = w.show_donate_dialog();
  auto* picture = dlg->findChild<QLabel*>("donate_picture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixmap().size(), QSize(360, 180));
  shot(dlg, "donate_dialog_with_image.png");
  dlg->close();
  // A donate.jpg that cannot be read says why.
  write_file(home / "assets/donate.jpg", "not a jpeg");
  dlg = w.show_donate_dialog();
  picture = dlg->findChild<QLabel*>("donate_picture");
  EXPECT_TRUE(picture->text().startsWith("(无法加载打赏图片: ")) << picture->text().toStdString();
  dlg->close();
  pump(50);
}

TEST_F(LauncherTest, TheLogShowsEachLineOnceFoldsRepeatsAndKeepsAtMostItsCap) {
  auto o = options();
  o.capture_streams = true;
  LauncherApp& w = make(std::move(o));
  LogPane& pane = *w.parts().log;
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const auto& line : pane.lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  // The engine prints its lines and posts them as events too: the pane shows one.
  std::thread([&w] {
    log_line("匹配助手已启动 (自动接受/准备)");
    w.parts().gui_queue->put(GuiEvent::log("匹配助手已启动 (自动接受/准备)"));
  }).join();
  ASSERT_TRUE(pump_until([&] { return count("匹配助手已启动") > 0; }, 2000));
  pump(300);  // the printed copy comes through the pipe
  EXPECT_EQ(count("匹配助手已启动 (自动接受/准备)"), 1) << testing::PrintToString(pane.lines());
  EXPECT_EQ(count("(×"), 0);
  // The window's own line, posted and printed copies of the refresh reminder: one line.
  post(GuiEvent::named("hex_refresh_reminder"));
  post(GuiEvent::log("✅ 刷新后已更新推荐"));
  EXPECT_EQ(count("✅ 刷新后已更新推荐"), 1);

  // Repeats within a minute fold into one line with their count, kept at the end; a cycle of two
  // lines stays two lines; a repeat after more than a minute is a line of its own.
  using namespace std::chrono_literals;
  const auto t0 = LogPane::Clock::now() + 1h;
  for (int i = 0; i < 12; ++i) {
    pane.append_line(timestamped("LCU 未连接，请先启动客户端"), LogPane::Source::printed, t0 + i * 5s);
    pane.append_line(timestamped("[WARN] 未找到客户端进程"), LogPane::Source::printed, t0 + i * 5s + 1s);
  }
  auto lines = pane.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("LCU 未连接，请先启动客户端 (×12)")) << lines[lines.size() - 2];
  EXPECT_TRUE(lines.back().ends_with("[WARN] 未找到客户端进程 (×12)")) << lines.back();
  EXPECT_EQ(count("LCU 未连接"), 1);
  pane.append_line(timestamped("LCU 未连接，请先启动客户端"), LogPane::Source::printed, t0 + 10min);
  EXPECT_EQ(count("LCU 未连接"), 2);
  EXPECT_TRUE(pane.lines().back().ends_with("LCU 未连接，请先启动客户端"));
  // A folded line keeps its colour rule.
  const QTextBlock last = pane.document()->lastBlock().previous();
  EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), design::qcolor(design::TEXT_DIM));

  // Ten thousand lines from another thread: the pane keeps the newest, at most its cap.
  std::thread([&w] {
    for (int i = 0; i < 10000; ++i) w.log_safe("第 " + std::to_string(i) + " 行");
  }).join();
  ASSERT_TRUE(pump_until([&] { return !pane.lines().empty() && pane.lines().back().ends_with("第 9999 行"); }, 20000));
  EXPECT_LE(pane.lines().size(), static_cast<std::size_t>(LogPane::MAX_LINES));
  EXPECT_GE(pane.lines().size(), static_cast<std::size_t>(LogPane::MAX_LINES) - 1);
  EXPECT_EQ(count("第 0 行"), 0);
}

TEST_F(LauncherTest, ADamagedSettingsFileIsKeptAsideAndWhatCanBeReadSurvives) {
  auto o = options();
  const std::string damaged =
      "{\n  \"auto_accept\": false,\n  \"auto_accept_delay\": 10,\n  \"wegame_path\": \"D:\\\\WeGame\\\\wegame.exe\",\n"
      "  \"auto_ready\": fal";
  write_file(o.settings_file, damaged);
  LauncherApp& w = make(std::move(o));
  // What could be read is in use.
  EXPECT_EQ(w.settings().wegame_path, "D:\\WeGame\\wegame.exe");
  EXPECT_FALSE(w.settings().auto_accept);
  EXPECT_EQ(w.settings().auto_accept_delay, 10);
  EXPECT_TRUE(w.settings().auto_ready);  // unreadable: the default
  EXPECT_FALSE(w.parts().automation->switch_for("auto_accept")->isChecked());
  EXPECT_EQ(w.parts().automation->delay_control()->selected(), "10s");
  // The damaged file lies beside, untouched; the settings file is whole again.
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(home / "data"))
    if (e.path().filename().string().starts_with("settings.json.bad-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);
  EXPECT_EQ(read_file(home / "data/settings.json"), settings_file_text(w.settings()));
  // The pane says so in Chinese, naming the copy.
  const int said = log_index("⚠ 设置文件已损坏，原文件已另存为 " + aside[0].filename().string());
  EXPECT_GE(said, 0) << testing::PrintToString(log_lines());
}

TEST_F(LauncherTest, QuitWithAStalledClientHidesAtOnceAndEndsWithinItsBound) {
  LauncherApp& w = make();
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(start_engine());
  // From now on the client answers nothing for a long time.
  lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", fakes::Reply::stall(30000));
  live.set("GET", "/liveclientdata/activeplayer", fakes::Reply::stall(30000));
  pump(500);
  QElapsedTimer t;
  t.start();
  post(GuiEvent::named("tray_quit"));
  // Gone from the screen at once, the overlay and the tray icon with it.
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.overlay(), nullptr);
  EXPECT_FALSE(w.parts().tray->running());
  ASSERT_TRUE(pump_until([&] { return !exits.empty(); }, 15000));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_LT(t.elapsed(), std::chrono::milliseconds(LauncherApp::SHUTDOWN_BOUND).count() + 3000);
}

// How late the GUI thread takes an event that another thread posts to it every 10 ms: the worst
// delay seen since the last reset. A window held by a blocking call shows as a delay as long as
// the call.
class ResponsivenessProbe {
 public:
  void reset() { probe_.reset(); }
  // Lets what was posted meanwhile be taken first.
  std::chrono::milliseconds worst() {
    pump(30);
    return std::chrono::milliseconds(static_cast<long long>(probe_.worst_and_p99().first));
  }
  int taken() { return probe_.taken(); }

 private:
  test::EventDelayProbe probe_;
};

TEST_F(LauncherTest, AClientThatTakesRequestsAndNeverAnswersNeverHoldsTheWindow) {
  // What this catches: a client request made on the window's thread (it would hold the window for
  // the 3 s of the request's time-out) or any other stall of over 0.6 s. It does not show the
  // 100 ms the window is meant to keep: a loaded test machine schedules a thread 100-300 ms late
  // now and then, so a bound that tight would fail on scheduling, not on our code. The 100 ms goal
  // is measured by bench_shell (event_delay_worst_ms / event_delay_p99_ms while the engine starts);
  // this test records its worst delays as properties (*_worst_ms).
  constexpr std::chrono::milliseconds RESPONSIVE{600};
  auto o = options();
  Settings runes_on;
  runes_on.auto_apply_runes = true;
  ASSERT_TRUE(save_settings(runes_on, o.settings_file));
  LauncherApp& w = make(std::move(o));
  ASSERT_TRUE(wait_ready());
  ResponsivenessProbe probe;
  auto client_silent = [&](bool silent) {
    lcu.set_silent(silent);
    live.set_silent(silent);
  };
  auto engine_found_the_champion = [&] {
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(pump_until(
        [&] {
          const auto engine = w.parts().session->controller();
          return engine && engine->current_hero() == "探险家";
        },
        15000));
  };
  // The client stops answering right before the action, while the connector still holds the
  // connection: the action must reach the client, stay pending there for a request's time-out
  // and leave the window responsive all the while.
  auto while_pending = [&](const char* name, const std::function<void()>& action) {
    SCOPED_TRACE(name);
    client_silent(true);
    const std::size_t asked = lcu.requests().size();
    probe.reset();
    QElapsedTimer pending;
    pending.start();
    action();
    ASSERT_TRUE(pump_until([&] { return w.parts().session->client_work_ended(); }, 15000));
    const qint64 held = pending.elapsed();
    const auto worst = probe.worst();
    EXPECT_GT(lcu.count("GET", "/lol-perks/v1/pages"), 0u);
    EXPECT_GT(lcu.requests().size(), asked);
    EXPECT_GE(held, 2500) << "the action did not wait for the client";
    EXPECT_GT(probe.taken(), 0);
    EXPECT_LT(worst, RESPONSIVE) << "pending for " << held << " ms";
    RecordProperty(std::string(name) + "_worst_ms", static_cast<int>(worst.count()));
    RecordProperty(std::string(name) + "_pending_ms", static_cast<int>(held));
    client_silent(false);
  };

  engine_found_the_champion();
  lcu.clear_requests();
  while_pending("lock_with_auto_runes", [&] {
    w.parts().champion->entry()->setText("九尾妖狐");
    w.manual_set_hero();
    EXPECT_TRUE(logged("✅ 已锁定: 九尾妖狐"));
    EXPECT_TRUE(w.parts().champion->entry()->text().isEmpty());
  });
  EXPECT_TRUE(pump_until([&] { return logged("读取符文页列表失败"); }, 2000)) << "the write's failure is told";

  // Without an engine the page goes through the last start's connector.
  click(w.parts().automation->power_button());
  ASSERT_TRUE(pump_until([&] { return w.parts().session->client_work_ended(); }, 15000));
  GuiEvent shown = GuiEvent::named("hero_confirmed");
  shown.hero = "探险家";
  post(shown);
  lcu.clear_requests();
  while_pending("apply_without_engine", [&] { w.manual_apply_runes(); });

  // Quitting with a rune write under way and the engine in a request: hidden at once, the window
  // keeps taking events while it waits, and the process is gone within 4 s.
  engine_found_the_champion();
  client_silent(true);
  w.manual_apply_runes();
  pump(200);
  ASSERT_FALSE(w.parts().session->client_work_ended());
  probe.reset();
  QElapsedTimer quit;
  quit.start();
  post(GuiEvent::named("tray_quit"));
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(pump_until([&] { return !exits.empty(); }, 10000));
  const qint64 ended = quit.elapsed();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_LT(ended, 4000);
  const auto worst = probe.worst();
  EXPECT_LT(worst, RESPONSIVE) << "quitting took " << ended << " ms";
  RecordProperty("quit_worst_ms", static_cast<int>(worst.count()));
  RecordProperty("quit_ms", static_cast<int>(ended));
  // The client answers again, so that the threads still in a request end with the test.
  client_silent(false);
}

// A start that can write into the program folder (elevated) after an unelevated one moved the
// player's data into the user's folder: the data stays there and the window's log says where.
// launcher_app_data_folder points VANTREL_HOME and XDG_DATA_HOME at such a pair.
TEST_F(LauncherTest, TheLogSaysWhereThePlayersDataIs) {
  if (!std::getenv("VANTREL_DATA_FOLDER_RUN")) GTEST_SKIP() << "the data-folder run only (launcher_app_data_folder)";
  LauncherApp::Options o = options();
  o.base_dir = BASE_DIR;
  o.settings_file = SETTINGS_FILE;
  make(std::move(o));
  const std::filesystem::path user = user_data_dir();
  EXPECT_EQ(BASE_DIR, user);
  EXPECT_TRUE(logged("📁 数据、日志和缓存在 " + user.string())) << (log_lines().empty() ? "" : log_lines()[0]);
  EXPECT_TRUE(std::filesystem::is_regular_file(user / "data" / CHAMPION_ID_FILENAME));
}

TEST_F(LauncherTest, OnASmallScreenTheWindowFitsWithItsLargestResultCardAndFourLogLines) {
  if (W != 1366 || H != 768) GTEST_SKIP() << "the small-screen run only (VANTREL_TEST_SCREEN=1366x768)";
  LauncherApp& w = make();
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(start_engine());
  // Everything the window can grow by at once: the countdown line, the refresh banner and a
  // three-card result with its hint.
  GuiEvent count = GuiEvent::named("countdown");
  count.seconds = 5;
  count.label = "自动接受";
  post(count);
  post(GuiEvent::named("hex_refresh_reminder"));
  GuiEvent results = GuiEvent::named("hex_results");
  results.data = "★ 【大力士】 白银 · 总榜 3\n   【海克斯核心】 黄金 · 总榜 5\n   【大法师】 暂无排名";
  post(results);
  for (int i = 0; i < 12; ++i) w.log("第 " + std::to_string(i) + " 行");
  pump(300);
  const QImage picture = shot(&w, "launcher_1366x768.png");
  // Above a task bar (40 px at 100 %; Xvfb has none of its own).
  constexpr int TASK_BAR = 40;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(w.frameGeometry().bottom(), screen.bottom() - TASK_BAR) << w.frameGeometry().bottom();
  EXPECT_GE(w.frameGeometry().top(), screen.top());
  EXPECT_TRUE(w.parts().result->shown());
  // At least four lines of the log are in view.
  QTextEdit* pane = w.parts().log;
  const int line = QFontMetrics(pane->font()).lineSpacing();
  EXPECT_GE(pane->viewport()->height(), 4 * line) << pane->viewport()->height() << " < 4 x " << line;
  EXPECT_EQ(picture.height(), w.height());
  // The line that points to the third-party licences stays in view, whole.
  QLabel* licence = w.parts().footer->licence_note();
  ASSERT_TRUE(licence->isVisible());
  const QRect note(licence->mapTo(&w, QPoint(0, 0)), licence->sizeHint());
  EXPECT_TRUE(w.rect().contains(note)) << note.x() << "," << note.y() << " " << note.width() << "x" << note.height();
  EXPECT_EQ(licence->text().toStdString(), Footer::LICENCE_NOTE);
}

TEST_F(LauncherTest, TheWeGamePathChooserSpeaksChinese) {
  LauncherApp& w = make();
  QPushButton* path = nullptr;
  for (auto* b : w.parts().footer->findChildren<QPushButton*>())
    if (b->text() == "路径…") path = b;
  ASSERT_NE(path, nullptr);
  QStringList texts;
  QImage picture;
  int ticks = 0;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || ++ticks < 6) return;  // laid out and painted first
    for (auto* b : dialog->findChildren<QAbstractButton*>()) texts << b->text();
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    picture = dialog->grab().toImage();
    dialog->reject();
  });
  poll.start();
  path->click();  // the chooser's own loop runs until it is answered
  poll.stop();
  ASSERT_FALSE(picture.isNull());
  std::filesystem::create_directories(SCREENSHOTS);
  EXPECT_TRUE(picture.save(QString::fromStdString((SCREENSHOTS / "wegame_path_chooser.png").string()), "PNG"));
  const QString all = texts.join(" | ");
  for (const char* chinese : {"打开", "取消", "文件名"}) EXPECT_TRUE(all.contains(QString::fromUtf8(chinese))) << chinese << ": " << all.toStdString();
  for (const char* english : {"Open", "Cancel", "Look in", "File name", "Files of type"})
    EXPECT_FALSE(all.contains(english)) << english << ": " << all.toStdString();
}

}  // namespace

namespace {

// The engine finds the game set to fullscreen: the status card says so with 「改为无边框」. The
// button refuses during the match (nothing written) and switches in the lobby; the card follows.
TEST_F(LauncherTest, TheStatusCardTellsAFullscreenGameAndSwitchesItBeforeAMatch) {
  fakes::GameSettingsStandIn settings(client.lcu, 0);  // fullscreen
  const auto cfg = client.install / "Config/game.cfg";
  const std::string original = test::read_file(test::fixture("game/game-fullscreen-crlf.cfg"));
  test::write_file(cfg, original);

  LauncherApp& w = make();
  StatusCard& card = *w.parts().status;
  EXPECT_TRUE(card.window_mode_text().isEmpty());
  ASSERT_TRUE(wait_ready());
  ASSERT_TRUE(start_engine());
  ASSERT_TRUE(pump_until([&] { return card.window_mode_text().contains(QStringLiteral("全屏")); }, 15000));
  EXPECT_TRUE(card.borderless_button()->isVisible());
  shot(&card, "status-card-fullscreen.png");

  click(card.borderless_button());
  ASSERT_TRUE(pump_until([&] { return logged("❌ 对局进行中（阶段 InProgress）"); }, 15000));
  EXPECT_EQ(client.lcu.count("PATCH", "/lol-game-settings/v1/game-settings"), 0u);
  EXPECT_EQ(test::read_file(cfg), original);

  fakes::serve_phase(client.lcu, "Lobby");
  fakes::serve_no_match(client.live);
  ASSERT_TRUE(pump_until([&] { return logged("⏹ 已离开对局"); }, 15000));  // the engine saw the lobby
  click(card.borderless_button());
  ASSERT_TRUE(pump_until([&] { return logged("WindowMode 从 0 改为 2"); }, 15000)) << [&] {
    std::string all;
    for (const auto& l : log_lines()) all += l + "\n";
    return all;
  }();
  EXPECT_EQ(settings.settings()["General"]["WindowMode"], 2);
  EXPECT_EQ(settings.saves(), 1);
  EXPECT_EQ(game_cfg_window_mode(test::read_file(cfg)), 2);
  ASSERT_TRUE(pump_until([&] { return card.window_mode_text() == QStringLiteral("游戏窗口模式: 无边框"); }, 5000));
  EXPECT_FALSE(card.borderless_button()->isVisible());
}

}  // namespace
