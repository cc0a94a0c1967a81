// The console mode's controller with real hot keys (grabbed on a private X server and pressed
// through XTest), a console on pipes, the stand-in client and a scripted screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include "client/connector_fixture.hpp"
#include "console/input_controller.hpp"
#include "recognition/scripted.hpp"
#include "support/fake_clock.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace vantrel;
using fakes::Reply;

namespace {

constexpr int EZREAL = 81, FIDDLESTICKS = 9;

test::Xvfb& xserver() {
  static test::Xvfb x(640, 480);
  return x;
}

// Presses and releases keys on the X server as a keyboard would.
class Keyboard {
 public:
  Keyboard() : dpy_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  void press(KeySym k) { send(k, true); }
  void release(KeySym k) { send(k, false); }
  void tap(KeySym k) {
    press(k);
    release(k);
  }

 private:
  void send(KeySym k, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), down ? True : False, 0);
    XSync(dpy_, False);
    // Let the server hand the event to the grabbing connection before the engine looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Display* dpy_;
};

// A data set with two heroes that have statistics and a pinyin key that two names share.
struct ConsoleData {
  test::TempDir dir;
  std::shared_ptr<const DataManager> dm;
  ConsoleData() {
    test::write_file(dir / "data/hero_augments.csv",
                     "\xEF\xBB\xBF中文名,英文名,等级,总排名,等级内序号,海克斯名称\r\n"
                     "探险家,Ezreal,白银,3,1,大力士\r\n"
                     "探险家,Ezreal,黄金,5,2,海克斯核心\r\n"
                     "九尾妖狐,Ahri,棱彩,1,1,大法师\r\n");
    test::write_file(dir / "data/pinyin_map.json", R"({"探险家": "txj", "天启者": "txj", "九尾妖狐": "jwyh"})");
    test::write_file(dir / "data/augments_official.json", R"({"augments": [
        {"apiName": "ARAM_Archmage", "nameZh": "大法师", "nameEn": "Archmage", "rarityZh": "棱彩", "descZh": "", "inAramPool": true},
        {"apiName": "HexCore", "nameZh": "海克斯核心", "nameEn": "Hex Core", "rarityZh": "白银", "descZh": "", "inAramPool": true}
      ]})");
    test::LogCapture quiet;
    dm = std::make_shared<const DataManager>(dir.path());
  }
};

struct ConsoleRig {
  test::ConnectorRig client;
  ConsoleData data;
  std::shared_ptr<test::ScriptedScreen> screen = std::make_shared<test::ScriptedScreen>();
  std::shared_ptr<test::ScriptedOcr> ocr = std::make_shared<test::ScriptedOcr>();
  std::unique_ptr<GameAnalyzer> analyzer;
  test::TempDir io;
  int in_write = -1, in_read = -1, out_fd = -1;
  std::unique_ptr<platform::Console> console;
  std::unique_ptr<platform::HotKeys> keys;
  Keyboard keyboard;
  OverlayQueue queue;
  test::FakeClock time;
  double start = time.now();
  int sleeps = 0;
  std::function<void()> on_sleep;
  double stop_at = std::numeric_limits<double>::infinity();
  std::unique_ptr<InputController> controller;

  explicit ConsoleRig(const std::string& typed = "") {
    client.serve_champion_summary();
    GameAnalyzer::Deps deps;
    deps.ocr = ocr;
    deps.screen = screen;
    deps.sleep = [](double) {};
    analyzer = std::make_unique<GameAnalyzer>(data.dm, std::move(deps));
    ocr->always = {{1, {"大力士", "大力士"}}, {2, {"海克斯核心", "海克斯核心"}}, {3, {"大法师", "大法师"}}};
    int p[2];
    if (pipe(p) == 0) {
      in_read = p[0];
      in_write = p[1];
      if (!typed.empty()) (void)!write(in_write, typed.data(), typed.size());
      close(in_write);  // what was typed is all there will be
    }
    out_fd = open((io / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    console = platform::make_terminal_console(in_read, out_fd);
    queue.set_listener([this] {
      while (auto c = queue.try_get())
        commands.emplace_back(time.now(), c->text_data() ? c->cmd + ":" + *c->text_data() : c->cmd);
    });
    keys = platform::make_hotkeys({platform::HotKey::F6, platform::HotKey::F7, platform::HotKey::F8});
  }
  ~ConsoleRig() {
    controller.reset();
    close(in_read);
    close(out_fd);
  }

  InputController& make(bool with_client = true) {
    InputController::Options options;
    options.clock = Clock{[this] { return time.now(); },
                          [this](double s) {
                            time.advance(s);
                            client.clock.advance(s);  // one time for the engine and its connector
                            ++sleeps;
                            if (on_sleep) on_sleep();
                            if (time.now() >= stop_at) controller->stop();
                          }};
    controller = std::make_unique<InputController>(queue, data.dm, analyzer.get(), with_client ? &client.c() : nullptr,
                                                   *console, *keys, options);
    return *controller;
  }
  void listen_for(double seconds) {
    stop_at = time.now() + seconds;
    controller->listening_phase();
  }
  double elapsed() const { return time.now() - start; }

  void phase(const std::string& p) { client.lcu.set("GET", "/lol-gameflow/v1/gameflow-phase", Reply::json(p)); }
  void live(int level) { fakes::serve_live_match(client.live, level, false); }
  void pick(int id) { client.lcu.set("GET", "/lol-champ-select/v1/session", Reply::json(fakes::champ_select_session(id, true))); }

  std::string output() const { return test::read_file(io / "console.txt"); }
  // Overlay commands as "CMD" or "CMD:text", with the engine time they were put at (one thread puts).
  std::vector<std::pair<double, std::string>> commands;
  std::size_t count(const std::string& cmd) const {
    std::size_t n = 0;
    for (const auto& [at, c] : commands) n += c == cmd;
    return n;
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xserver().ok()) GTEST_SKIP() << "Xvfb did not start";
  }
};

TEST_F(ConsoleTest, F6BeforeTheMatchWarnsAndCapturesNothing) {
  ConsoleRig rig;
  rig.phase("Lobby");
  rig.make();
  ASSERT_TRUE(rig.client.c().connect());
  rig.on_sleep = [&] {
    if (rig.sleeps == 3) rig.keyboard.tap(XK_F6);
  };
  rig.listen_for(1);
  EXPECT_EQ(rig.count("STATUS:⚠ 尚未进入对局\n进入对局且右上角读秒出现后再识别海克斯"), 1u);
  EXPECT_EQ(rig.screen->passes, 0);
  EXPECT_EQ(rig.ocr->det_reads + rig.ocr->fast_reads, 0);
}

TEST_F(ConsoleTest, HoldingF6ForTwoSecondsAnalysesTwiceAtLeastASecondApart) {
  ConsoleRig rig;
  rig.phase("InProgress");
  rig.live(7);
  rig.make();
  rig.controller->select_hero_phase();  // the match's champion, from the Live Client
  ASSERT_EQ(rig.controller->current_hero(), "探险家");
  rig.keyboard.press(XK_F6);
  const double held_from = rig.time.now();
  rig.on_sleep = [&] {
    if (rig.time.now() - held_from >= 2.0) rig.keyboard.release(XK_F6);
  };
  rig.listen_for(3);
  rig.keyboard.release(XK_F6);

  std::vector<double> analyses;
  for (const auto& [at, c] : rig.commands)
    if (c == "UPDATE") analyses.push_back(at);
  ASSERT_EQ(analyses.size(), 2u);
  EXPECT_GT(analyses[1] - analyses[0], InputController::KEY_REPEAT);
  EXPECT_EQ(rig.count("STATUS:🔎 正在分析 [探险家]..."), 2u);
}

TEST_F(ConsoleTest, F7TakesAMatchOnlyHeroOnlyInTheMatch) {
  struct Case {
    const char* phase;
    bool accepted;
  };
  for (const Case c : {Case{"ChampSelect", false}, Case{"InProgress", true}}) {
    SCOPED_TRACE(c.phase);
    ConsoleRig rig;
    rig.phase(c.phase);
    rig.live(3);
    rig.make();
    ASSERT_TRUE(rig.client.c().connect());
    rig.on_sleep = [&] {
      if (rig.sleeps == 2 && !c.accepted) {
        // The client goes away in champion select; the last match's Live Client still answers.
        rig.client.lcu.stop();
        rig.client.c().get_json("/x");
      }
      if (rig.sleeps == 4) rig.keyboard.tap(XK_F7);
    };
    rig.listen_for(1);
    if (c.accepted) {
      EXPECT_EQ(rig.controller->current_hero(), "探险家");
      EXPECT_EQ(rig.count("STATUS:已切换: 探险家\n按 F6 分析"), 1u);
      EXPECT_NE(rig.output().find(">>> 英雄已切换 (Live API): 无 -> 探险家"), std::string::npos) << rig.output();
    } else {
      EXPECT_EQ(rig.controller->current_hero(), std::nullopt);
      EXPECT_EQ(rig.count("STATUS:当前: 等待识别本局英雄\n按 F7 刷新"), 1u);
    }
  }
}

TEST_F(ConsoleTest, PhaseChangesForgetTheHeroWithTheirReason) {
  struct Case {
    const char* next;
    const char* line;
  };
  for (const Case c : {Case{"EndOfGame", ">>> 局间清理 — 已清除上场英雄 [探险家]，等待本局识别"},
                       Case{"ChampSelect", ">>> 进入选人 — 已清除上场英雄 [探险家]，等待本局识别"}}) {
    SCOPED_TRACE(c.next);
    ConsoleRig rig;
    rig.phase("InProgress");
    rig.live(3);
    rig.make();
    rig.controller->select_hero_phase();
    ASSERT_EQ(rig.controller->current_hero(), "探险家");
    rig.on_sleep = [&] {
      if (rig.sleeps == 3) rig.phase(c.next);
    };
    rig.listen_for(1);
    EXPECT_EQ(rig.controller->current_hero(), std::nullopt);
    EXPECT_NE(rig.output().find(c.line), std::string::npos) << rig.output();
    EXPECT_GE(rig.count("STATUS:等待识别本局英雄\n按 F7 刷新"), 1u);
  }
}

TEST_F(ConsoleTest, TypingAHeroAnswersEveryKindOfReply) {
  // Without a client the hero is typed. Each block: what is typed, what the console answers.
  ConsoleRig rig(
      "\n"
      "zzzz\n"
      "txj\n3\n"
      "txj\nx\n"
      "txj\n2\n"
      "探险加\nN\n"
      "jwyh\n");
  rig.make(false);
  rig.controller->select_hero_phase();
  EXPECT_EQ(rig.controller->current_hero(), "九尾妖狐");
  const std::string out = rig.output();
  std::size_t at = 0;
  for (const char* expected :
       {">>> 请输入英雄名称 (拼音/中文):", "Input: Input: ❌ 未找到，请重试", "🤔 发现多个匹配项，请选择:", "   1. 探险家",
        "   2. 天启者", "Select: 无效选项，请重试", "Select: 无效输入，请重试", "数据库暂无【天启者】的数据",
        "   猜你是: 探险家? (Enter确认 / n重输)", ">>> 已锁定: 九尾妖狐", ">>> F6=分析 | F7=刷新 | F8=手动"}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << expected << "\n" << out;
    at = found;
  }
  EXPECT_EQ(rig.count("STATUS:当前: 九尾妖狐\n按 F6 分析 | F7 刷新"), 1u);
}

TEST_F(ConsoleTest, ChoosingTheHeroWithTheClient) {
  {
    SCOPED_TRACE("nothing found in 15 attempts");
    ConsoleRig rig;
    rig.phase("Lobby");
    rig.make();
    rig.controller->select_hero_phase();
    const std::string out = rig.output();
    EXPECT_NE(out.find("[Auto] 正在连接英雄联盟客户端..."), std::string::npos);
    std::size_t waits = 0;
    for (std::size_t p = out.find("\r[Auto] 等待选取英雄"); p != std::string::npos; p = out.find("\r[Auto] 等待选取英雄", p + 1)) ++waits;
    EXPECT_EQ(waits, 15u);
    EXPECT_NE(out.find("\r[Auto] 等待选取英雄...   \r[Auto] 等待选取英雄.   "), std::string::npos);
    EXPECT_NE(out.find("[Auto] 暂未自动识别到英雄。将切入后台继续运行。"), std::string::npos);
    EXPECT_NEAR(rig.elapsed(), 15 * InputController::AUTO_WAIT + InputController::SHOW_SETTLE, 1e-6);
    EXPECT_EQ(rig.count("STATUS:暂无英雄\n按 F7 自动获取本局英雄"), 1u);
    EXPECT_EQ(rig.controller->current_hero(), std::nullopt);
  }
  {
    SCOPED_TRACE("F8 while waiting, then typed");
    ConsoleRig rig("jwyh\n");
    rig.phase("Lobby");
    rig.make();
    rig.on_sleep = [&] {
      if (rig.sleeps == 3) rig.keyboard.tap(XK_F8);
    };
    rig.controller->select_hero_phase();
    EXPECT_NE(rig.output().find("[F8] 切换至手动输入..."), std::string::npos);
    EXPECT_EQ(rig.controller->current_hero(), "九尾妖狐");
  }
  {
    SCOPED_TRACE("champion select names the hero");
    ConsoleRig rig;
    rig.phase("ChampSelect");
    rig.pick(EZREAL);
    rig.make();
    rig.controller->select_hero_phase();
    EXPECT_NE(rig.output().find(">>> 自动识别到英雄: [探险家] (数据源: ChampSelect)"), std::string::npos);
    EXPECT_EQ(rig.controller->current_hero(), "探险家");
  }
  {
    SCOPED_TRACE("champion select names a champion without statistics: that champion, no look-alike");
    ConsoleRig rig;
    rig.phase("ChampSelect");
    rig.pick(FIDDLESTICKS);
    rig.make();
    rig.controller->select_hero_phase();
    EXPECT_NE(rig.output().find(">>> 自动识别到英雄: [远古恐惧] (数据源: ChampSelect)"), std::string::npos) << rig.output();
    EXPECT_EQ(rig.controller->current_hero(), "远古恐惧");
  }
  {
    SCOPED_TRACE("typing, but the input is closed");
    ConsoleRig rig;
    rig.make(false);
    rig.controller->select_hero_phase();
    EXPECT_NE(rig.output().find("⚠ 控制台输入已关闭"), std::string::npos);
    EXPECT_EQ(rig.count("STATUS:暂无英雄\n按 F7 自动获取本局英雄"), 1u);
  }
}

TEST_F(ConsoleTest, F8WhileTheClientNamesAHeroGoesStraightToTyping) {
  // Champion select names 探险家; the player presses F8 to type another hero. Asking the client
  // first would only find 探险家 again.
  ConsoleRig rig("jwyh\n");
  rig.phase("ChampSelect");
  rig.pick(EZREAL);
  rig.make();
  int pressed_at = -1;
  rig.on_sleep = [&] {
    if (pressed_at < 0 && rig.controller->current_hero() == "探险家" && rig.sleeps >= 4) {
      pressed_at = rig.sleeps;
      rig.keyboard.tap(XK_F8);
    }
  };
  rig.stop_at = rig.time.now() + 10;
  rig.controller->run();
  ASSERT_GE(pressed_at, 0) << rig.output();
  EXPECT_EQ(rig.controller->current_hero(), "九尾妖狐") << rig.output();
  const std::string out = rig.output();
  const std::size_t typed = out.find(">>> 请输入英雄名称 (拼音/中文):");
  ASSERT_NE(typed, std::string::npos) << out;
  EXPECT_LT(out.find(">>> 自动识别到英雄: [探险家]"), typed);
  // The client was asked once, before F8; after it only the typed hero.
  EXPECT_EQ(out.find("[Auto] 正在连接英雄联盟客户端...", out.find("[Auto] 正在连接英雄联盟客户端...") + 1), std::string::npos) << out;
  EXPECT_NE(out.find(">>> 已锁定: 九尾妖狐", typed), std::string::npos) << out;
  EXPECT_EQ(rig.count("STATUS:当前: 九尾妖狐\n按 F6 分析 | F7 刷新"), 1u);
}

}  // namespace
