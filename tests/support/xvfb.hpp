#pragma once
// A private X server (Xvfb) for capture tests, a way to paint the whole screen, and windows on it.
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace vantrel::test {

class Xvfb {
 public:
  // Starts Xvfb with one screen of width x height x 24 and points DISPLAY at it.
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }
  // Makes `bgr` (the size of the screen) the root window's picture.
  void paint(const cv::Mat& bgr);

 private:
  long pid_ = -1;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

// A top-level window on an X server showing a BGR picture, as the game's window looks to us under
// Wine: no window manager needed, the picture is the window's background so the server redraws it
// by itself. Destroyed with the object.
class TestWindow {
 public:
  enum class Name { WmName, NetWmName };
  // `frame_offset`, when set, puts the window inside a plain parent window (a window manager's
  // frame) placed at (x, y), itself at that offset in it.
  TestWindow(const std::string& display, const std::string& title, int x, int y, const cv::Mat& bgr,
             Name name = Name::WmName, bool mapped = true, std::optional<cv::Point> frame_offset = std::nullopt);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void move(int x, int y);
  void unmap();

 private:
  void* dpy_ = nullptr;  // Display*
  unsigned long window_ = 0, frame_ = 0;
};

}  // namespace vantrel::test
