#pragma once
// The overlay: the recognition results drawn straight over the game. One frameless, always-on-top
// window over the display that shows the game, which takes no input and shows only its labels (card
// names above the three cards, a hint block, a rune line and an item line, status texts), plus a
// small refresh button of its own that does take clicks. The cards' places come in physical pixels
// and the labels go in that display's logical pixels (platform/screen_scale), so they stand over
// their cards at any display scaling. It lives on the GUI thread and is fed only through the
// overlay command queue, which it polls every 50 ms.
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/records.hpp"
#include "platform/screen.hpp"
#include "platform/screen_scale.hpp"
#include "recognition/game_analyzer.hpp"

class QLabel;
class QTimer;
class QWidget;

namespace vantrel {

struct OverlayColors {
  static constexpr const char* normal = "#00FF00";  // a recognised card
  static constexpr const char* best = "#FFD700";    // the recommended card
  static constexpr const char* status = "yellow";   // status and waiting texts
  static constexpr const char* error = "#FF3333";   // a card that failed
  static constexpr const char* bg = "#000000";      // window background
};

struct OverlayOptions {
  // Where the displays and the cards are; the desktop screen when absent.
  std::shared_ptr<platform::ScreenService> screen;
};

class OverlayApp {
 public:
  static constexpr int POLL_MS = 50;
  static constexpr int FIRST_POLL_MS = 100;
  static constexpr int UPDATE_HIDE_MS = 5000;
  static constexpr int STATUS_HIDE_MS = 2000;
  static constexpr int PENDING_HIDE_MS = 3000;
  static constexpr int FAB_RESTORE_MS = 1000;
  static constexpr int CARD_ROW_ABOVE = 120;  // pixels above the name strips

  using Options = OverlayOptions;

  // `root` becomes the overlay: a fresh top-level window that the caller owns. Starts polling.
  OverlayApp(QWidget* root, OverlayQueue& queue, std::function<void()> on_manual_refresh = {},
             Options options = {});
  ~OverlayApp();
  OverlayApp(const OverlayApp&) = delete;
  OverlayApp& operator=(const OverlayApp&) = delete;

  void set_manual_refresh(std::function<void()> callback);
  void set_fab_visible(bool visible);
  void ensure_fab_visible();
  // With the main window hidden away: the overlay (where it has something to show) and its
  // refresh button stay on top of other windows, whatever the setting said.
  void keep_on_top();

  void set_rune_strip(const std::string& text);
  void set_item_strip(const std::string& text);
  void update_display(const AnalysisResult& results);
  void show_status(const std::string& text);
  void show_pending();
  void clear_display();
  void process_queue();

  // What is on screen, for the shell and for tests.
  QWidget* root() const { return root_; }
  QLabel* card_label(const std::string& key) const;
  QLabel* hint_label() const { return hint_; }
  QLabel* rune_label() const { return rune_; }
  QLabel* item_label() const { return item_; }
  QWidget* fab_window() const { return fab_window_; }
  QLabel* fab_label() const { return fab_label_; }
  // The physical top-left corner of the display the overlay covers, and that display's scale.
  int offset_x() const { return display_.physical.left; }
  int offset_y() const { return display_.physical.top; }
  const platform::ScaledDisplay& display() const { return display_; }
  // The colour a card label shows its text in (a COLORS value).
  std::string card_color(const std::string& key) const;

 private:
  void apply(const OverlayCommand& command);
  void create_fab();
  void on_fab_click();
  void set_card(const std::string& key, const std::string& text, const std::string& color);
  void place_cards();
  // The card labels' top, in the window's logical pixels.
  int card_row(const Regions& regs) const;
  void place_hint(const std::string& text);
  void schedule_hide(int ms);
  void hide_cards_and_hint();
  // Keeps the window's shape to its visible labels where the system has no see-through windows.
  void update_shape();
  Regions regions() const;
  // Covers the display with the cards (the game's), in that display's logical pixels.
  void cover(const platform::ScaledDisplay& display);
  // A physical rectangle in the overlay window's logical pixels.
  platform::ScreenRect local(const Region& r) const;

  QWidget* root_;
  OverlayQueue& queue_;
  std::function<void()> on_manual_refresh_;
  std::shared_ptr<platform::ScreenService> screen_;
  std::map<std::string, QLabel*> labels_;
  std::map<std::string, std::string> colors_;  // key -> colour shown
  QLabel* hint_ = nullptr;
  QLabel* rune_ = nullptr;
  QLabel* item_ = nullptr;
  QPointer<QWidget> fab_window_;
  QLabel* fab_label_ = nullptr;
  std::map<std::string, std::pair<std::string, std::string>> last_good_;  // key -> (text, colour)
  QTimer* hide_timer_ = nullptr;
  QTimer* poll_timer_ = nullptr;
  platform::ScaledDisplay display_;
  int width_ = 0, height_ = 0;  // logical
  bool shaped_ = false;
};

}  // namespace vantrel
