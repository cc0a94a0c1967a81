#include "gui/overlay_app.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fmt/format.h>

#include <algorithm>

#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "gui/fonts.hpp"
#include "gui/qt_text.hpp"

namespace vantrel {

namespace {

constexpr const char* HINT_COLOR = "#7FE3C9";
constexpr const char* RUNE_COLOR = "#f0c75e";
constexpr const char* ITEM_COLOR = "#a89b7c";
constexpr const char* FAB_TEXT = "🔄 刷新";
constexpr const char* FAB_BUSY_TEXT = "识别中…";
constexpr const char* PENDING_TEXT = "⏳ 识别中…";
constexpr int STRIP_X = 100, RUNE_Y = 16, ITEM_Y = 38, FAB_MARGIN = 12;
constexpr int HINT_GAP = 4;

// On Windows the window is a layered one and black-free pixels alone show, so labels need no box
// of their own. Elsewhere the window is cut to its labels, which keep a black box behind the text.
#ifdef _WIN32
constexpr bool SEE_THROUGH = true;
#else
constexpr bool SEE_THROUGH = false;
#endif

void style_label(QLabel* label, const std::string& color) {
  label->setStyleSheet(qstr(fmt::format("QLabel {{ color: {}; background-color: {}; }}", color,
                                     SEE_THROUGH ? "transparent" : OverlayColors::bg)));
}

// The toolkit's screen for a display: it lists a display with its physical top-left corner (or,
// with one scale for all displays, that corner divided by it).
const QScreen* screen_for(const platform::ScreenRect& r) {
  for (const QScreen* s : QGuiApplication::screens()) {
    const QPoint corner = s->geometry().topLeft();
    if (corner == QPoint(r.left, r.top) || corner * s->devicePixelRatio() == QPoint(r.left, r.top)) return s;
  }
  return nullptr;
}

// The displays with the scale the toolkit draws each at.
std::vector<platform::ScaledDisplay> scaled_displays(const std::vector<platform::ScreenRect>& list) {
  std::vector<platform::ScaledDisplay> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (std::size_t i = list.size() > 1 ? 1 : 0; i < list.size(); ++i) {
    const QScreen* s = screen_for(list[i]);
    if (!s) s = primary;
    out.push_back({list[i], s ? s->devicePixelRatio() : 1.0});
  }
  return out;
}

// Where the toolkit takes a window that covers `d`: the matching screen's own geometry.
QRect logical_rect(const platform::ScaledDisplay& d) {
  if (const QScreen* s = screen_for(d.physical)) return s->geometry();
  const platform::ScreenRect l = platform::logical_geometry(d);
  return QRect(l.left, l.top, l.width, l.height);
}

// The display that shows the cards: the one holding most of the three strips, else the first.
platform::ScaledDisplay display_of(const std::vector<platform::ScaledDisplay>& displays, const Regions& regions) {
  if (displays.empty()) return {{0, 0, 1920, 1080}, 1.0};
  platform::ScreenRect strips{};
  if (!regions.empty()) {
    const Region& a = regions.front().second;
    const Region& b = regions.back().second;
    strips = {a.left, a.top, b.left + b.width - a.left, b.top + b.height - a.top};
  }
  const int i = platform::display_holding(displays, strips);
  return displays[i < 0 ? 0 : static_cast<std::size_t>(i)];
}

class FabLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_click;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && on_click) on_click();
  }
};

}  // namespace

OverlayApp::OverlayApp(QWidget* root, OverlayQueue& queue, std::function<void()> on_manual_refresh, Options options)
    : root_(root), queue_(queue), on_manual_refresh_(std::move(on_manual_refresh)), screen_(std::move(options.screen)) {
  if (!screen_) screen_ = std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());

  root_->hide();
  root_->setWindowTitle("ARAM Overlay");
  root_->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                        Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                        Qt::X11BypassWindowManagerHint);
  root_->setAttribute(Qt::WA_ShowWithoutActivating);
  if (SEE_THROUGH) {
    root_->setAttribute(Qt::WA_TranslucentBackground);
  } else {
    root_->setAutoFillBackground(true);
    QPalette pal = root_->palette();
    pal.setColor(QPalette::Window, QColor(OverlayColors::bg));
    root_->setPalette(pal);
  }

  // One display, not the box around all of them: a window draws at one scale throughout, and two
  // displays may have two. The one with the game's cards; place_cards follows the game elsewhere.
  cover(display_of(scaled_displays(screen_->displays()), regions()));

  auto make_label = [this](int points, bool bold, const std::string& color) {
    auto* label = new QLabel(root_);
    label->setFont(ui_font(points, bold));
    label->setTextFormat(Qt::PlainText);
    style_label(label, color);
    label->hide();
    return label;
  };
  for (const auto& key : REGION_KEYS) {
    labels_[key] = make_label(14, true, OverlayColors::normal);
    labels_[key]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    colors_[key] = OverlayColors::normal;
  }
  hint_ = make_label(12, true, HINT_COLOR);
  hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  hint_->setWordWrap(true);
  rune_ = make_label(10, true, RUNE_COLOR);
  rune_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  item_ = make_label(9, false, ITEM_COLOR);
  item_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  hide_timer_ = new QTimer(root_);
  hide_timer_->setSingleShot(true);
  hide_timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(hide_timer_, &QTimer::timeout, root_, [this] { hide_cards_and_hint(); });

  // Shown now where the window is see-through; elsewhere once it has something to show.
  if (SEE_THROUGH) root_->show();
  else update_shape();
  // Every click goes through to the game; no task bar button; above the game.
  const auto native = static_cast<std::uintptr_t>(root_->winId());
  if (const std::string problem = platform::make_overlay_window(native); !problem.empty())
    log_line(fmt::format("穿透设置警告: {}", problem));
  // Our own window must not end up in our own captures (nor in other programs').
  platform::exclude_window_from_capture(native);
  if (on_manual_refresh_) create_fab();

  poll_timer_ = new QTimer(root_);
  poll_timer_->setInterval(POLL_MS);
  QObject::connect(poll_timer_, &QTimer::timeout, root_, [this] { process_queue(); });
  QTimer::singleShot(FIRST_POLL_MS, root_, [this] { poll_timer_->start(); });
}

OverlayApp::~OverlayApp() {
  if (poll_timer_) poll_timer_->stop();
  if (fab_window_) delete fab_window_.data();
}

QLabel* OverlayApp::card_label(const std::string& key) const {
  auto it = labels_.find(key);
  return it == labels_.end() ? nullptr : it->second;
}

std::string OverlayApp::card_color(const std::string& key) const {
  auto it = colors_.find(key);
  return it == colors_.end() ? std::string() : it->second;
}

Regions OverlayApp::regions() const { return get_regions(*screen_); }

void OverlayApp::cover(const platform::ScaledDisplay& display) {
  display_ = display;
  const QRect geometry = logical_rect(display);
  width_ = geometry.width();
  height_ = geometry.height();
  root_->setGeometry(geometry);
  if (fab_window_) fab_window_->move(geometry.topLeft() + QPoint(FAB_MARGIN, FAB_MARGIN));
}

platform::ScreenRect OverlayApp::local(const Region& r) const {
  return platform::to_display_logical({r.left, r.top, r.width, r.height}, display_);
}

// ------------------------------------------------------------------------------- shape

void OverlayApp::update_shape() {
  if (SEE_THROUGH) return;
  QRegion region;
  for (QLabel* label : {labels_.at("hex_1"), labels_.at("hex_2"), labels_.at("hex_3"), hint_, rune_, item_})
    if (!label->isHidden()) region += label->geometry();
  // An empty mask would mean no mask at all: a black screen. With nothing to show, the window is
  // withdrawn instead; the refresh button is a window of its own and stays.
  if (region.isEmpty()) {
    root_->hide();
    shaped_ = false;
    return;
  }
  root_->setMask(region);
  shaped_ = true;
  if (root_->isHidden()) {
    root_->show();
    root_->raise();
  }
}

// ------------------------------------------------------------------------------- refresh button

void OverlayApp::create_fab() {
  if (fab_window_) return;
  try {
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowTitle("ARAM Overlay 刷新");
    window->setStyleSheet("QWidget { background-color: #1a1520; }");
    window->setWindowOpacity(0.92);
    auto* label = new FabLabel(window);
    label->setText(qstr(FAB_TEXT));
    label->setFont(ui_font(9, true));
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(
        "QLabel { color: #f0c75e; background-color: #2b2433; padding: 5px 10px; border: 1px ridge #f0c75e; }");
    label->adjustSize();
    label->on_click = [this] { on_fab_click(); };
    window->resize(label->size());
    window->move(root_->geometry().topLeft() + QPoint(FAB_MARGIN, FAB_MARGIN));
    fab_window_ = window;
    fab_label_ = label;
    platform::exclude_window_from_capture(static_cast<std::uintptr_t>(window->winId()));
  } catch (const std::exception& e) {
    log_line(fmt::format("刷新浮钮创建失败: {}", e.what()));
    fab_window_ = nullptr;
    fab_label_ = nullptr;
  }
}

void OverlayApp::on_fab_click() {
  if (!on_manual_refresh_ || !fab_label_) return;
  fab_label_->setText(qstr(FAB_BUSY_TEXT));
  fab_label_->setStyleSheet(
      "QLabel { color: #ffffff; background-color: #4a3f1a; padding: 5px 10px; border: 1px ridge #f0c75e; }");
  try {
    on_manual_refresh_();
  } catch (const std::exception& e) {
    log_line(fmt::format("刷新浮钮: {}", e.what()));
  }
  QPointer<QLabel> label = fab_label_;
  QTimer::singleShot(FAB_RESTORE_MS, fab_window_.data(), [label] {
    if (!label) return;
    label->setText(qstr(FAB_TEXT));
    label->setStyleSheet(
        "QLabel { color: #f0c75e; background-color: #2b2433; padding: 5px 10px; border: 1px ridge #f0c75e; }");
  });
}

void OverlayApp::set_manual_refresh(std::function<void()> callback) {
  on_manual_refresh_ = std::move(callback);
  if (on_manual_refresh_ && !fab_window_) create_fab();
}

void OverlayApp::set_fab_visible(bool visible) {
  try {
    if (visible) {
      if (!fab_window_ && on_manual_refresh_) create_fab();
      if (!fab_window_) return;
      fab_window_->show();
      fab_window_->raise();
    } else if (fab_window_) {
      fab_window_->hide();
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("刷新浮钮显隐: {}", e.what()));
  }
}

void OverlayApp::keep_on_top() {
  try {
    QWidget* w = root_;
    if (w->isMinimized()) w->showNormal();
    // A window cut to its labels is withdrawn while it has none; showing it bare would black the screen.
    if (w->isHidden() && (!w->mask().isEmpty() || w->testAttribute(Qt::WA_TranslucentBackground))) w->show();
    if (QWindow* h = w->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, true);
    if (!w->isHidden()) w->raise();
  } catch (...) {
  }
  try {
    ensure_fab_visible();
  } catch (...) {
  }
}

void OverlayApp::ensure_fab_visible() {
  if (!fab_window_ || fab_window_->isHidden()) return;
  fab_window_->show();
  fab_window_->raise();
}

// ------------------------------------------------------------------------------- strips

void OverlayApp::set_rune_strip(const std::string& text) {
  try {
    const std::string t = trim(text);
    if (t.empty()) {
      rune_->hide();
    } else {
      rune_->setText(qstr(t));
      style_label(rune_, RUNE_COLOR);
      rune_->adjustSize();
      rune_->move(STRIP_X, RUNE_Y);
      rune_->show();
      rune_->raise();
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("rune strip: {}", e.what()));
  }
  update_shape();
}

void OverlayApp::set_item_strip(const std::string& text) {
  try {
    const std::string t = trim(text);
    if (t.empty()) {
      item_->hide();
    } else {
      item_->setText(qstr(t));
      item_->adjustSize();
      item_->move(STRIP_X, ITEM_Y);
      item_->show();
      item_->raise();
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("item strip: {}", e.what()));
  }
  update_shape();
}

// ------------------------------------------------------------------------------- cards

void OverlayApp::hide_cards_and_hint() {
  for (auto& [key, label] : labels_) label->hide();
  hint_->hide();
  update_shape();
}

void OverlayApp::schedule_hide(int ms) { hide_timer_->start(ms); }

void OverlayApp::clear_display() {
  hide_timer_->stop();
  hide_cards_and_hint();
}

void OverlayApp::set_card(const std::string& key, const std::string& text, const std::string& color) {
  QLabel* label = labels_.at(key);
  label->setText(qstr(text));
  style_label(label, color);
  colors_[key] = color;
  label->adjustSize();
}

int OverlayApp::card_row(const Regions& regs) const {
  // The row's distance to the strips is the game's, in its own (physical) pixels.
  Region above = regs.front().second;
  above.top -= CARD_ROW_ABOVE;
  return local(above).top;
}

void OverlayApp::place_cards() {
  const Regions regs = regions();
  if (regs.empty()) return;
  // The game may have been started, or moved, on another display since the overlay was made.
  const platform::ScaledDisplay shown_on = display_of(scaled_displays(screen_->displays()), regs);
  if (!(shown_on.physical == display_.physical) || shown_on.scale != display_.scale) cover(shown_on);
  const int y = card_row(regs);
  for (const auto& [key, r] : regs) {
    QLabel* label = card_label(key);
    if (!label || label->text().isEmpty()) continue;
    label->move(local(r).left, y);
    label->show();
    label->raise();
  }
}

void OverlayApp::place_hint(const std::string& text) {
  try {
    if (text.empty()) {
      hint_->hide();
      return;
    }
    const Regions regs = regions();
    const Region* mid = nullptr;
    for (const auto& [key, r] : regs)
      if (key == "hex_2") mid = &r;
    if (!mid) throw std::runtime_error("缺少 hex_2 区域");
    // Two-line card labels at this size fill the 120 pixels down to the name strips, so the hint
    // block stands above the card row instead of over the middle card's second line.
    const int row = card_row(regs);
    const platform::ScreenRect strip = local(*mid);
    const int width = strip.width * 2;
    hint_->setText(qstr(text));
    hint_->setFixedWidth(width);
    hint_->adjustSize();
    const int y = std::max(0, row - HINT_GAP - hint_->height());
    const int centre = strip.left + strip.width / 2;
    hint_->move(centre - width / 2, y);
    hint_->show();
    hint_->raise();
  } catch (const std::exception& e) {
    log_line(fmt::format("combo label: {}", e.what()));
  }
}

void OverlayApp::show_status(const std::string& text) {
  clear_display();
  QLabel* label = labels_.at("hex_2");
  set_card("hex_2", text, OverlayColors::status);
  label->move(width_ / 2 - label->width() / 2, height_ / 2 - label->height() / 2);
  label->show();
  label->raise();
  update_shape();
  schedule_hide(STATUS_HIDE_MS);
}

void OverlayApp::show_pending() {
  clear_display();
  last_good_.clear();
  hint_->hide();
  for (const auto& key : REGION_KEYS) set_card(key, PENDING_TEXT, OverlayColors::status);
  place_cards();
  update_shape();
  schedule_hide(PENDING_HIDE_MS);
}

void OverlayApp::update_display(const AnalysisResult& results) {
  clear_display();
  const std::vector<std::string> hints = results.hint_texts();
  std::string joined;
  for (std::size_t i = 0; i < hints.size(); ++i) joined += (i ? "\n" : "") + hints[i];

  // A card this result does not name shows nothing, whatever it showed before.
  for (auto& [key, label] : labels_) label->clear();
  for (const auto& entry : results.cards) {
    if (!labels_.count(entry.key) || entry.text.empty()) continue;
    std::string color;
    if (entry.error) {
      if (auto good = last_good_.find(entry.key); good != last_good_.end()) {
        set_card(entry.key, good->second.first, good->second.second);
        continue;
      }
      color = OverlayColors::error;
    } else {
      color = entry.is_highlight() ? OverlayColors::best : OverlayColors::normal;
    }
    std::string text = entry.text;
    if (entry.is_highlight() && !entry.error) text = "⭐ " + text;
    if (!entry.error) last_good_[entry.key] = {text, color};
    set_card(entry.key, text, color);
  }
  place_cards();
  place_hint(joined);
  update_shape();
  schedule_hide(UPDATE_HIDE_MS);
}

// ------------------------------------------------------------------------------- commands

void OverlayApp::apply(const OverlayCommand& c) {
  const std::string text = c.text_data() ? *c.text_data() : std::string();
  if (c.cmd == "UPDATE") update_display(c.result_data() ? *c.result_data() : AnalysisResult{});
  else if (c.cmd == "STATUS") show_status(text);
  else if (c.cmd == "CLEAR") {
    last_good_.clear();
    clear_display();
  } else if (c.cmd == "PENDING") show_pending();
  else if (c.cmd == "FAB_SHOW") set_fab_visible(true);
  else if (c.cmd == "FAB_HIDE") set_fab_visible(false);
  else if (c.cmd == "RUNE_STRIP") set_rune_strip(text);
  else if (c.cmd == "ITEM_STRIP") set_item_strip(text);
}

void OverlayApp::process_queue() {
  while (auto command = queue_.try_get()) {
    try {
      apply(*command);
    } catch (const std::exception& e) {
      // The rest waits for the next poll.
      log_line(fmt::format("overlay: {} 处理失败: {}", command->cmd, e.what()));
      return;
    }
  }
}

}  // namespace vantrel
