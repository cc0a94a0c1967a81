#pragma once
// What players' screens add to a card's name strip: the game scene behind a card that is still
// sliding in (shifted, partly transparent), and the glow and particles the card window draws over
// its names. For recognition tests and the recognition benchmark.
#include <algorithm>
#include <cstdint>
#include <random>

#include <opencv2/imgproc.hpp>

namespace vantrel::test {

// A patch of the dark, noisy terrain that lies behind the cards.
inline cv::Mat terrain_patch(int w, int h, std::uint32_t seed) {
  cv::Mat img(h, w, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, cv::Scalar(20, 40, 30), cv::Scalar(70, 110, 90));
  cv::GaussianBlur(img, img, cv::Size(9, 9), 0);
  return img;
}

// `card` (a rendered strip) moved by (dx, dy) and blended with `alpha` over `scene` (same size):
// the frame a capture takes while the card is still sliding in and fading up.
inline cv::Mat slide_in(const cv::Mat& card, const cv::Mat& scene, int dx, int dy, double alpha) {
  cv::Mat out = scene.clone();
  const cv::Rect all(0, 0, card.cols, card.rows);
  const cv::Rect dst = cv::Rect(dx, dy, card.cols, card.rows) & all;
  if (dst.area() == 0) return out;
  const cv::Rect src(dst.x - dx, dst.y - dy, dst.width, dst.height);
  cv::addWeighted(card(src), alpha, scene(dst), 1.0 - alpha, 0.0, out(dst));
  return out;
}

// The card window's effects over a name: a soft halo of `glow` strength (0..1) around the bright
// strokes, a warm band of light along the top edge, and `particles` bright specks.
inline cv::Mat glow_and_particles(const cv::Mat& card, double glow, int particles, std::uint32_t seed) {
  cv::Mat grey, mask;
  cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, mask, 110, 255, cv::THRESH_BINARY);
  cv::Mat halo;
  cv::GaussianBlur(mask, halo, cv::Size(0, 0), std::max(1.5, card.rows / 7.0));
  cv::Mat halo_bgr;
  cv::cvtColor(halo, halo_bgr, cv::COLOR_GRAY2BGR);
  halo_bgr.convertTo(halo_bgr, CV_32FC3, glow / 255.0);
  cv::Mat out;
  card.convertTo(out, CV_32FC3);
  const cv::Scalar gold(60, 170, 230);
  for (int y = 0; y < out.rows; ++y) {
    // Light along the top edge, fading within the upper fifth.
    const double band = std::max(0.0, 1.0 - y / (0.2 * out.rows)) * 0.35 * glow;
    for (int x = 0; x < out.cols; ++x) {
      auto& p = out.at<cv::Vec3f>(y, x);
      const auto& h = halo_bgr.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) p[c] += static_cast<float>(gold[c] * (h[c] * 0.8 + band));
    }
  }
  cv::RNG rng(seed);
  for (int i = 0; i < particles; ++i) {
    const cv::Point at(rng.uniform(0, out.cols), rng.uniform(0, out.rows));
    const int radius = rng.uniform(1, std::max(2, out.rows / 20 + 1));
    const double level = rng.uniform(150.0, 255.0);
    const cv::Scalar colour = rng.uniform(0, 2) ? cv::Scalar(level * 0.5, level * 0.85, level)
                                                : cv::Scalar(level, level * 0.9, level * 0.7);
    cv::circle(out, at, radius, colour, cv::FILLED, cv::LINE_AA);
  }
  cv::Mat result;
  out.convertTo(result, CV_8UC3);
  return result;
}

}  // namespace vantrel::test
