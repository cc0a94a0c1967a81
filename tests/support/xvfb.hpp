#pragma once
// A private X server (Xvfb) for capture tests, and a way to paint the whole screen.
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

}  // namespace vantrel::test
