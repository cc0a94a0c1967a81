#pragma once
// Whole game frames for recognition tests: dark noisy terrain, and the same with the three offered
// cards' name strips drawn where the game draws them.
#include <array>
#include <string>

#include <opencv2/imgproc.hpp>

#include "recognition/game_analyzer.hpp"
#include "support/text_render.hpp"

namespace vantrel::test {

inline cv::Mat terrain_frame(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  cv::theRNG().state = 99;
  cv::randu(img, cv::Scalar(20, 40, 30), cv::Scalar(70, 110, 90));
  cv::GaussianBlur(img, img, cv::Size(9, 9), 0);
  return img;
}

inline cv::Mat offer_frame(int w, int h, const std::array<std::string, 3>& names, StripStyle style = {}) {
  cv::Mat frame = terrain_frame(w, h);
  const Regions regions = regions_for_size(w, h);
  for (int i = 0; i < 3; ++i) {
    const Region& r = regions[i].second;
    style.seed = static_cast<std::uint32_t>(i + 1);
    render_strip(names[i], r.width, r.height, style).copyTo(frame(cv::Rect(r.left, r.top, r.width, r.height)));
  }
  return frame;
}

}  // namespace vantrel::test
