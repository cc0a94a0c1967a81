// The overlay on a private X server without a window manager or compositor: what each command
// puts on screen, that clicks pass through it, and that the game stays visible around its labels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/overlay_app.hpp"
#include "support/offer_frame.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Complex...) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace vantrel;

namespace {

constexpr int W = 1920, H = 1080;

// One X server and one QApplication for the whole program, made on first use.
struct GuiWorld {
  test::Xvfb x{W, H};
  std::unique_ptr<QApplication> app;
  GuiWorld() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "overlay_tests";
    static char* argv[] = {name, nullptr};
    if (x.ok()) app = std::make_unique<QApplication>(argc, argv);
  }
};

GuiWorld& world() {
  static GuiWorld w;
  return w;
}

// Runs the GUI loop for `ms` milliseconds.
void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the GUI loop until `done` or `max_ms`; the milliseconds it took.
qint64 pump_until(const std::function<bool()>& done, int max_ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return t.elapsed();
}

cv::Mat grab_screen() {
  auto screen = platform::make_desktop_screen();
  const platform::PixelImage px = screen->open()->grab({0, 0, W, H});
  cv::Mat bgra(px.height, px.width, CV_8UC4, const_cast<std::uint8_t*>(px.bgra.data()));
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

CardEntry card(const char* key, const char* text, bool highlight = false, bool error = false) {
  CardEntry e;
  e.key = key;
  e.valid = !error;
  e.error = error;
  e.text = text;
  e.highlight = highlight;
  return e;
}

AnalysisResult offer() {
  AnalysisResult r;
  r.cards = {card("hex_1", "【海克斯核心】\n黄金 · 总榜 5 / 6"), card("hex_2", "【大力士】\n白银 · 总榜 3 / 6", true),
             card("hex_3", "【大法师】\n棱彩 · 暂无排名")};
  r.gamble = ojson{{"text", "🎲 赌狗玩法：「命运骰子」开出来是随机的！"}};
  r.route = ojson{{"text", "🧭 路线：法强爆发 — 大法师 + 术士果汁盒"}};
  r.combo = StyleHint{"ap", "法术流", 2, {"大法师", "海克斯核心"}};
  r.combo_text = "💡 本局可走法术流（大法师、海克斯核心）";
  return r;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world().app) GTEST_SKIP() << "Xvfb did not start";
    root = std::make_unique<QWidget>();
  }
  void make(std::function<void()> refresh = {}) {
    overlay = std::make_unique<OverlayApp>(root.get(), queue, std::move(refresh));
    pump(50);
  }
  // Puts the commands and lets one poll take them.
  void send(std::vector<OverlayCommand> commands) {
    for (auto& c : commands) queue.put(std::move(c));
    overlay->process_queue();
  }
  void TearDown() override {
    overlay.reset();
    root.reset();
    pump(20);
  }
  bool shown(const std::string& key) const { return !overlay->card_label(key)->isHidden(); }
  std::string text(const std::string& key) const { return overlay->card_label(key)->text().toStdString(); }

  OverlayQueue queue;
  std::unique_ptr<QWidget> root;
  std::unique_ptr<OverlayApp> overlay;
};

TEST_F(OverlayTest, AFailedReadKeepsTheLastGoodTextAndColourUntilClear) {
  make();
  send({OverlayCommand::update(offer())});
  EXPECT_EQ(text("hex_2"), "⭐ 【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(overlay->card_color("hex_2"), OverlayColors::best);
  EXPECT_EQ(overlay->card_color("hex_1"), OverlayColors::normal);
  EXPECT_EQ(overlay->hint_label()->text().toStdString(),
            "🎲 赌狗玩法：「命运骰子」开出来是随机的！\n🧭 路线：法强爆发 — 大法师 + 术士果汁盒\n"
            "💡 本局可走法术流（大法师、海克斯核心）");

  AnalysisResult failed;
  failed.cards = {card("hex_1", "❌ 无文字", false, true), card("hex_2", "❌ 无文字", false, true),
                  card("hex_3", "【尤里卡】\n黄金 · 暂无排名")};
  send({OverlayCommand::update(failed)});
  for (const auto& key : REGION_KEYS) EXPECT_TRUE(shown(key)) << key;
  EXPECT_EQ(text("hex_1"), "【海克斯核心】\n黄金 · 总榜 5 / 6");
  EXPECT_EQ(overlay->card_color("hex_1"), OverlayColors::normal);
  EXPECT_EQ(text("hex_2"), "⭐ 【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(overlay->card_color("hex_2"), OverlayColors::best);
  EXPECT_EQ(text("hex_3"), "【尤里卡】\n黄金 · 暂无排名");
  EXPECT_TRUE(overlay->hint_label()->isHidden());

  // CLEAR forgets the good texts: the same failure now shows as one.
  send({OverlayCommand::bare("CLEAR"), OverlayCommand::update(failed)});
  EXPECT_EQ(text("hex_1"), "❌ 无文字");
  EXPECT_EQ(overlay->card_color("hex_1"), OverlayColors::error);

  // An empty result hides every card label and the hint block.
  send({OverlayCommand::update(offer()), OverlayCommand::update(AnalysisResult{})});
  for (const auto& key : REGION_KEYS) EXPECT_FALSE(shown(key)) << key;
  EXPECT_TRUE(overlay->hint_label()->isHidden());
}

TEST_F(OverlayTest, StatusHidesTheCardsAndItselfAfterTwoSeconds) {
  make();
  send({OverlayCommand::text("RUNE_STRIP", "符文: 精密·致命节奏 / 巫术"), OverlayCommand::update(offer()),
        OverlayCommand::text("STATUS", "当前: 探险家\n点击刷新识别")});
  EXPECT_FALSE(shown("hex_1"));
  EXPECT_FALSE(shown("hex_3"));
  EXPECT_TRUE(overlay->hint_label()->isHidden());
  ASSERT_TRUE(shown("hex_2"));
  EXPECT_EQ(text("hex_2"), "当前: 探险家\n点击刷新识别");
  EXPECT_EQ(overlay->card_color("hex_2"), OverlayColors::status);
  const QRect g = overlay->card_label("hex_2")->geometry();
  EXPECT_NEAR(g.center().x(), W / 2, 1);
  EXPECT_NEAR(g.center().y(), H / 2, 1);

  const qint64 took = pump_until([&] { return !shown("hex_2"); }, 6000);
  EXPECT_FALSE(shown("hex_2"));
  EXPECT_GE(took, OverlayApp::STATUS_HIDE_MS - 20);
  // Only the strips outlive the automatic hide.
  EXPECT_FALSE(overlay->rune_label()->isHidden());
}

TEST_F(OverlayTest, BlankRuneStripHidesTheLineAndClearLeavesIt) {
  make();
  send({OverlayCommand::text("RUNE_STRIP", "  符文: 巫术·奥术彗星 / 主宰 ")});
  ASSERT_FALSE(overlay->rune_label()->isHidden());
  EXPECT_EQ(overlay->rune_label()->text().toStdString(), "符文: 巫术·奥术彗星 / 主宰");
  EXPECT_EQ(overlay->rune_label()->pos(), QPoint(100, 16));
  send({OverlayCommand::text("RUNE_STRIP", "   ")});
  EXPECT_TRUE(overlay->rune_label()->isHidden());
  send({OverlayCommand::text("RUNE_STRIP", "符文: 巫术·奥术彗星 / 主宰"), OverlayCommand::bare("CLEAR"),
        OverlayCommand::bare("PENDING")});
  EXPECT_FALSE(overlay->rune_label()->isHidden());
  // An item line without data is hidden too.
  send({OverlayCommand::text("ITEM_STRIP", "出装: 三相之力"), OverlayCommand::bare("ITEM_STRIP")});
  EXPECT_TRUE(overlay->item_label()->isHidden());
}

TEST_F(OverlayTest, CommandsOfOnePollApplyInOrder) {
  make();
  for (auto c : {OverlayCommand::update(offer()), OverlayCommand::text("STATUS", "刷新英雄..."),
                 OverlayCommand::bare("NO_SUCH_COMMAND"), OverlayCommand::bare("PENDING"),
                 OverlayCommand::text("RUNE_STRIP", "符文: A / B")})
    queue.put(c);
  overlay->process_queue();
  EXPECT_EQ(queue.size(), 0u);
  const int row = overlay->card_label("hex_1")->y();
  for (const auto& key : REGION_KEYS) {
    EXPECT_TRUE(shown(key)) << key;
    EXPECT_EQ(text(key), "⏳ 识别中…");
    EXPECT_EQ(overlay->card_color(key), OverlayColors::status);
    EXPECT_EQ(overlay->card_label(key)->y(), row);
  }
  EXPECT_TRUE(overlay->hint_label()->isHidden());
  EXPECT_FALSE(overlay->rune_label()->isHidden());
  // The card row stands 120 pixels above the name strips.
  EXPECT_EQ(row, regions_for_size(W, H).front().second.top - 120);
}

TEST_F(OverlayTest, RefreshButtonExistsOnlyWithACallbackAndTakesClicks) {
  make();
  send({OverlayCommand::bare("FAB_SHOW")});
  EXPECT_EQ(overlay->fab_window(), nullptr);

  int clicks = 0;
  overlay->set_manual_refresh([&] { ++clicks; });
  ASSERT_NE(overlay->fab_window(), nullptr);
  EXPECT_TRUE(overlay->fab_window()->isHidden());
  send({OverlayCommand::bare("FAB_SHOW")});
  ASSERT_FALSE(overlay->fab_window()->isHidden());
  EXPECT_EQ(overlay->fab_window()->pos(), QPoint(12, 12));
  pump(100);

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const QPoint c = overlay->fab_window()->geometry().center();
  XTestFakeMotionEvent(dpy, -1, c.x(), c.y(), 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  pump_until([&] { return clicks > 0; }, 3000);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(overlay->fab_label()->text().toStdString(), "识别中…");
  pump_until([&] { return overlay->fab_label()->text().toStdString() == "🔄 刷新"; }, 3000);
  EXPECT_EQ(overlay->fab_label()->text().toStdString(), "🔄 刷新");
  XCloseDisplay(dpy);

  send({OverlayCommand::bare("FAB_HIDE")});
  EXPECT_TRUE(overlay->fab_window()->isHidden());
}

// A window standing for the game: full screen, one colour, and it records where it was clicked.
class GameWindow {
 public:
  GameWindow() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    const int s = DefaultScreen(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x336699;
    a.event_mask = ButtonPressMask;
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, s), 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
  }
  ~GameWindow() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XTestFakeButtonEvent(dpy_, 1, True, 0);
    XTestFakeButtonEvent(dpy_, 1, False, 0);
    XSync(dpy_, False);
  }
  // The position of the first click the window got within `ms`.
  std::optional<QPoint> clicked(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == ButtonPress) return QPoint(e.xbutton.x, e.xbutton.y);
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return std::nullopt;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
};

TEST_F(OverlayTest, ClicksOnALabelReachTheWindowBelow) {
  GameWindow game;
  ASSERT_TRUE(game.ok());
  make();
  send({OverlayCommand::update(offer())});
  pump(200);
  QLabel* label = overlay->card_label("hex_2");
  ASSERT_TRUE(label->isVisible());
  const QPoint c = label->mapToGlobal(label->rect().center());
  // The label really is on top there: the screen shows it, not the game's colour.
  const cv::Mat screen = grab_screen();
  const cv::Vec3b game_colour(0x99, 0x66, 0x33);
  EXPECT_NE(screen.at<cv::Vec3b>(c.y(), c.x()), game_colour);
  game.click(c.x(), c.y());
  const auto got = game.clicked(3000);
  ASSERT_TRUE(got) << "the click did not reach the window below the overlay";
  EXPECT_EQ(*got, c);
}

TEST_F(OverlayTest, BetweenLabelsTheScreenShowsTheGameAndAScreenshotIsSaved) {
  const cv::Mat frame = test::offer_frame(W, H, {"海克斯核心", "大力士", "大法师"});
  world().x.paint(frame);
  make();
  send({OverlayCommand::update(offer()), OverlayCommand::text("RUNE_STRIP", "符文: 精密·致命节奏 / 巫术")});
  pump(300);
  const cv::Mat shot = grab_screen();
  const std::string path = std::string(VANTREL_BUILD_DIR) + "/overlay_screenshot.png";
  EXPECT_TRUE(cv::imwrite(path, shot)) << path;

  // Every pixel outside the visible labels is the game's; inside each label something else shows.
  cv::Mat covered(H, W, CV_8U, cv::Scalar(0));
  std::vector<QWidget*> visible;
  for (const auto& key : REGION_KEYS) visible.push_back(overlay->card_label(key));
  visible.push_back(overlay->hint_label());
  visible.push_back(overlay->rune_label());
  for (QWidget* w : visible) {
    ASSERT_TRUE(w->isVisible());
    const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
    covered(cv::Rect(g.x(), g.y(), g.width(), g.height()) & cv::Rect(0, 0, W, H)).setTo(255);
    cv::Mat diff;
    cv::absdiff(shot(cv::Rect(g.x(), g.y(), g.width(), g.height())), frame(cv::Rect(g.x(), g.y(), g.width(), g.height())), diff);
    EXPECT_GT(cv::countNonZero(diff.reshape(1)), g.width() * g.height() / 4);
  }
  cv::Mat diff;
  cv::absdiff(shot, frame, diff);
  cv::Mat changed;
  cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
  changed.setTo(0, covered);
  EXPECT_EQ(cv::countNonZero(changed), 0);
  // The hint block stands above the card labels, centred on the middle card, covering none.
  const QRect hint = overlay->hint_label()->geometry();
  for (const auto& key : REGION_KEYS) EXPECT_LT(hint.bottom(), overlay->card_label(key)->y()) << key;
  const Region mid = regions_for_size(W, H)[1].second;
  EXPECT_NEAR(hint.center().x(), mid.left + mid.width / 2, 1);
  // The name strips the analyzer reads are left as the game drew them.
  for (const auto& [key, r] : regions_for_size(W, H)) {
    const cv::Rect strip(r.left, r.top, r.width, r.height);
    EXPECT_EQ(cv::countNonZero(covered(strip)), 0) << key;
  }
}

// The boxes of the label texts drawn in one colour, left to right: pixels of that colour that the
// game's frame does not have, joined into one box per label.
std::vector<cv::Rect> label_boxes(const cv::Mat& shot, const cv::Mat& frame, const QColor& colour, int tolerance) {
  cv::Mat mask(shot.size(), CV_8U, cv::Scalar(0));
  for (int y = 0; y < shot.rows; ++y)
    for (int x = 0; x < shot.cols; ++x) {
      const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
      if (p == frame.at<cv::Vec3b>(y, x)) continue;
      if (std::abs(p[2] - colour.red()) <= tolerance && std::abs(p[1] - colour.green()) <= tolerance &&
          std::abs(p[0] - colour.blue()) <= tolerance)
        mask.at<std::uint8_t>(y, x) = 255;
    }
  cv::Mat joined, labels, stats, centroids;
  cv::dilate(mask, joined, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(25, 25)));
  const int n = cv::connectedComponentsWithStats(joined, labels, stats, centroids);
  std::vector<cv::Rect> out;
  for (int i = 1; i < n; ++i) {
    // The dilation grew each box by 12 on every side.
    const cv::Rect grown(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (grown.area() >= 600) out.push_back(cv::Rect(grown.x + 12, grown.y + 12, grown.width - 24, grown.height - 24));
  }
  std::sort(out.begin(), out.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  return out;
}

// The toolkit draws in logical pixels: at 125 % a label placed at a card's physical position lands
// 25 % right of and below it. Run at the scale QT_SCALE_FACTOR gives (ctest runs it at 1, 1.25,
// 1.5 and 1.75): each label, found on the screen by its colour, stands over its own card's name
// strip and above it.
TEST_F(OverlayTest, EachLabelStandsOverItsOwnCardAtTheDisplaysScale) {
  const cv::Mat frame = test::offer_frame(W, H, {"海克斯核心", "大力士", "大法师"});
  world().x.paint(frame);
  make();
  const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
  EXPECT_EQ(overlay->display().scale, scale);
  EXPECT_EQ(overlay->root()->geometry(), QRect(0, 0, int(std::lround(W / scale)), int(std::lround(H / scale))));
  // The cards alone: the hint block's emoji (a yellow bulb) would pass for a recommended label.
  AnalysisResult cards_only;
  cards_only.cards = offer().cards;
  send({OverlayCommand::update(cards_only)});
  pump(300);
  const cv::Mat shot = grab_screen();
  char name[64];
  std::snprintf(name, sizeof name, "/overlay_scale_%d.png", int(std::lround(scale * 100)));
  const std::string path = std::string(VANTREL_BUILD_DIR) + name;
  EXPECT_TRUE(cv::imwrite(path, shot)) << path;
  std::printf("screenshot at %.0f %%: %s\n", scale * 100, path.c_str());

  const auto best = label_boxes(shot, frame, QColor(OverlayColors::best), 20);
  const auto plain = label_boxes(shot, frame, QColor(OverlayColors::normal), 40);
  ASSERT_EQ(best.size(), 1u);
  ASSERT_EQ(plain.size(), 2u);
  const cv::Rect found[] = {plain[0], best[0], plain[1]};
  const Regions cards = regions_for_size(W, H);
  for (int i = 0; i < 3; ++i) {
    const Region& card = cards[i].second;
    const cv::Rect& label = found[i];
    std::printf("%s label %dx%d at %d,%d (x %d-%d) over card x %d-%d, strip top %d\n", cards[i].first.c_str(),
                label.width, label.height, label.x, label.y, label.x, label.x + label.width, card.left,
                card.left + card.width, card.top);
    const int centre = label.x + label.width / 2;
    EXPECT_GE(centre, card.left) << cards[i].first;
    EXPECT_LE(centre, card.left + card.width) << cards[i].first;
    // From the card's left edge (the label's own inner margin aside), and above the name strip.
    EXPECT_GE(label.x, card.left) << cards[i].first;
    EXPECT_LE(label.x, card.left + 12) << cards[i].first;
    EXPECT_LT(label.y + label.height, card.top) << cards[i].first;
  }
  std::fflush(stdout);
}

}  // namespace
