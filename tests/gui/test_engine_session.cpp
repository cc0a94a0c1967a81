// The engine session without a window or a display: the data load, the two-phase start against
// the stand-in client and the stop, told through its signals; and the order in which the router
// hands over what other threads posted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/engine_session.hpp"
#include "gui/gui_events.hpp"
#include "gui/shell_fixture.hpp"

using namespace vantrel;

namespace {

// One application object for the program, ended before the program's static objects go (Qt's
// clean-up routines need Qt still loaded).
std::unique_ptr<QCoreApplication>& app_holder() {
  static std::unique_ptr<QCoreApplication> app;
  return app;
}
void qt() {
  static int argc = 1;
  static char name[] = "engine_session_tests";
  static char* argv[] = {name, nullptr};
  if (!app_holder()) app_holder() = std::make_unique<QCoreApplication>(argc, argv);
}
struct EndQt : ::testing::Environment {
  void TearDown() override { app_holder().reset(); }
};
[[maybe_unused]] const auto* const end_qt = ::testing::AddGlobalTestEnvironment(new EndQt);

bool pump_until(const std::function<bool()>& done, int max_ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// A session on queues of its own, with everything it says written down in order: log lines
// (its own and its workers'), then the signals as words.
class SessionTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::StandInClient client;
  Settings settings;
  OverlayQueue overlay_queue;
  GuiQueue gui_queue;
  LogQueue log_queue;
  QObject context;
  std::unique_ptr<GuiEventRouter> router;
  std::unique_ptr<EngineSession> session;
  std::vector<std::string> said;

  void make(bool with_stats = true, EngineSession::AnalyzerFactory analyzer = test::silent_analyzer) {
    qt();
    test::write_shell_data(home.path(), with_stats);
    router = std::make_unique<GuiEventRouter>(gui_queue, log_queue, &context);
    session = std::make_unique<EngineSession>(EngineSession::Options{home.path(), std::move(analyzer), client.options()},
                                              settings, overlay_queue, gui_queue, log_queue);
    session->attach(*router);
    router->on_line([this](const std::string& line) { said.push_back(line); });
    QObject::connect(session.get(), &EngineSession::message, [this](const QString& l) { said.push_back(l.toStdString()); });
    QObject::connect(session.get(), &EngineSession::data_loaded,
                     [this](bool usable) { said.push_back(usable ? "<data usable>" : "<data unusable>"); });
    QObject::connect(session.get(), &EngineSession::started, [this] { said.push_back("<started>"); });
    QObject::connect(session.get(), &EngineSession::start_failed, [this] { said.push_back("<start failed>"); });
    QObject::connect(session.get(), &EngineSession::stopped, [this] { said.push_back("<stopped>"); });
  }
  void TearDown() override {
    session.reset();
    router.reset();
  }
  bool saw(const std::string& text) const { return contains(said, text); }
  bool wait_for(const std::string& text) {
    return pump_until([&] { return saw(text); }, 15000);
  }
  int index(const std::string& text) const {
    for (std::size_t i = 0; i < said.size(); ++i)
      if (said[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(SessionTest, LoadsDataStartsAgainstTheStandInClientAndStops) {
  make();
  EXPECT_FALSE(session->start()) << "no data yet";
  session->load_data();
  ASSERT_TRUE(wait_for("<data usable>"));
  // The worker's line comes before the event it posted.
  EXPECT_LT(index("✅ 数据加载完毕: 3 个英雄"), index("<data usable>"));
  EXPECT_EQ(index("正在加载数据资源..."), 0);
  ASSERT_TRUE(session->has_data());

  ASSERT_TRUE(session->start());
  EXPECT_TRUE(session->starting());
  EXPECT_FALSE(session->start()) << "a second start while the first runs";
  ASSERT_TRUE(wait_for("<started>"));
  EXPECT_TRUE(session->running());
  EXPECT_FALSE(session->starting());
  for (const char* line : {"正在初始化 OCR 引擎...", "✅ OCR 引擎就绪", "✅ LCU 连接器就绪"})
    EXPECT_LT(index(line), index("<started>")) << line;
  // The overlay's first command keeps its refresh button hidden until a match shows it.
  auto first = overlay_queue.try_get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cmd, "FAB_HIDE");
  const std::weak_ptr<GUIController> engine = session->controller();
  ASSERT_FALSE(engine.expired());
  // The controller finds the champion in the stand-in's match and says so through the GUI queue.
  EXPECT_TRUE(pump_until([&] { return client.live.count("GET", "/liveclientdata/activeplayer") > 0; }, 15000));

  session->stop();
  EXPECT_TRUE(saw("<stopped>"));
  EXPECT_FALSE(session->running());
  EXPECT_EQ(session->controller(), nullptr);
  EXPECT_FALSE(session->on_worker([](GUIController&) {}));
  // The engine's threads end in the background; the controller goes with them.
  EXPECT_TRUE(pump_until([&] { return session->stopped_engines_ended() && engine.expired(); }, 10000));
}

TEST_F(SessionTest, FailuresAreToldAndLeaveNoEngine) {
  make(/*with_stats=*/false, [](std::shared_ptr<const DataManager>) -> std::unique_ptr<GameAnalyzer> {
    throw std::runtime_error("模型目录缺失");
  });
  // Neither champion names nor statistics: nothing to start on.
  for (const char* f : {"champions.json", "pinyin_map.json", "champion_titles.json"})
    std::filesystem::remove(home / "data" / f);
  session->load_data();
  ASSERT_TRUE(wait_for("<data unusable>"));
  EXPECT_TRUE(saw("❌ 未加载到英雄数据，请检查 data/ 目录"));
  EXPECT_FALSE(session->has_data());
  EXPECT_FALSE(session->start());

  // The champion names without statistics (a first start): usable, and said (printed, so that a
  // console sees it too) to lack statistics.
  // The repository download is offered only when a repository address is configured; without one
  // the hint points to the crawl alone.
  test::write_shell_data(home.path(), false);
  struct Hint {
    const char* endpoints;  // endpoints.json; empty: none
    const char* offers;
    const char* never;
  } hints[] = {
      {"", "⚠ 缺少海克斯统计：点击「数据更新」获取（用本机的 Chrome 或 Edge 浏览器抓取统计）", "GitHub"},
      {R"({"repo": "https://raw.example/o/r/main"})", "⚠ 缺少海克斯统计：点击「数据更新」获取（「GitHub 下载」无需浏览器）", "抓取"},
  };
  for (const auto& h : hints) {
    if (*h.endpoints) test::write_file(home / "data" / "endpoints.json", h.endpoints);
    test::LogCapture printed;
    said.clear();
    gui_queue.put(GuiEvent::named("reload_data"));
    ASSERT_TRUE(wait_for("<data usable>"));
    EXPECT_TRUE(printed.contains(h.offers)) << testing::PrintToString(printed.lines);
    EXPECT_FALSE(printed.contains(h.never)) << testing::PrintToString(printed.lines);
  }
  std::filesystem::remove(home / "data" / "endpoints.json");
  EXPECT_LT(index("重新加载数据..."), index("<data usable>"));
  EXPECT_TRUE(session->has_data());
  EXPECT_FALSE(session->has_statistics());

  // With statistics in place as well.
  said.clear();
  test::write_shell_data(home.path(), true);
  gui_queue.put(GuiEvent::named("reload_data"));
  ASSERT_TRUE(wait_for("<data usable>"));
  EXPECT_TRUE(session->has_statistics());

  // An analyzer that cannot be built: the worker says why, then the session says the start failed.
  ASSERT_TRUE(session->start());
  ASSERT_TRUE(wait_for("<start failed>"));
  EXPECT_LT(index("❌ 引擎启动失败: 模型目录缺失"), index("<start failed>"));
  EXPECT_FALSE(session->starting());
  EXPECT_FALSE(session->running());
  EXPECT_FALSE(saw("<started>"));
}

// A rune apply without an engine uses the last start's connector. A new start replaces that
// connector while the apply still waits for the client: the apply keeps its connector alive and
// finishes its requests on it (under AddressSanitizer a freed connector shows at once).
TEST_F(SessionTest, ARuneApplyOutlivesTheConnectorItStartedOn) {
  make();
  std::vector<std::string> action_lines;
  router->on("log", [&](const GuiEvent& e) { action_lines.push_back(e.text.value_or("")); });
  session->load_data();
  ASSERT_TRUE(wait_for("<data usable>"));
  ASSERT_TRUE(session->start());
  ASSERT_TRUE(wait_for("<started>"));
  // The engine connects, so the apply below asks the client straight away.
  ASSERT_TRUE(pump_until([&] { return client.lcu.count("GET", "/lol-summoner/v1/current-summoner") > 0; }, 15000));
  session->stop();
  // Only the session holds the first connector now.
  ASSERT_TRUE(pump_until([&] { return session->stopped_engines_ended(); }, 10000));

  // A busy client: each of the apply's five requests takes a second, so the start below lands
  // while the apply is still on its way.
  client.perks.set_answer_delay(1000);
  client.lcu.clear_requests();
  session->apply_runes("探险家");
  ASSERT_TRUE(pump_until([&] { return client.lcu.count("GET", "/lol-perks/v1/pages") > 0; }, 10000));
  said.clear();
  ASSERT_TRUE(session->start());
  ASSERT_TRUE(wait_for("<started>"));  // the session now holds the second start's connector
  ASSERT_FALSE(session->client_work_ended()) << "the apply ended before the start";
  ASSERT_TRUE(pump_until([&] { return session->client_work_ended(); }, 20000));
  const std::string done = "已创建并套用符文页: Vantrel-射手";
  pump_until([&] { return contains(action_lines, done); }, 2000);
  EXPECT_TRUE(contains(action_lines, done)) << testing::PrintToString(action_lines);
  EXPECT_FALSE(contains(action_lines, "❌")) << testing::PrintToString(action_lines);
  EXPECT_EQ(client.perks.page(2001).value_or(fakes::fixture_json())["name"], "Vantrel-射手");
  session->stop();
}

TEST(GuiEventRouter, DeliversLinesAndEventsInPostingOrderWithoutPolling) {
  qt();
  GuiQueue events;
  LogQueue lines;
  QObject context;
  GuiEventRouter router(events, lines, &context);
  std::vector<std::string> seen;
  router.on_line([&](const std::string& l) { seen.push_back(l); });
  router.on("a", [&](const GuiEvent&) { seen.push_back("<a>"); });
  router.on("boom", [&](const GuiEvent&) -> void { throw std::runtime_error("坏了"); });
  router.on_failure([&](const std::string& event, const std::string& what) { seen.push_back(event + ": " + what); });
  // From another thread: a line, an event, an unknown event, a failing one, a last line.
  std::thread([&] {
    lines.put("1");
    events.put(GuiEvent::named("a"));
    events.put(GuiEvent::named("unknown"));
    lines.put("2");
    events.put(GuiEvent::named("boom"));
    lines.put("3");
  }).join();
  // Nothing is taken before the GUI thread runs its loop; then all of it at once: the events in
  // their order, each after every line that was waiting when it was taken.
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(pump_until([&] { return seen.size() == 5; }, 2000));
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "<a>", "boom: 坏了"}));
  // A later put wakes it again.
  std::thread([&] { events.put(GuiEvent::named("a")); }).join();
  ASSERT_TRUE(pump_until([&] { return seen.size() == 6; }, 2000));
  // Stopped, it takes nothing more.
  router.stop();
  lines.put("4");
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
