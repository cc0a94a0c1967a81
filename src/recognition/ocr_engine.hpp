#pragma once
// The OCR engine as the analyzer sees it: read one grey image, with or without text detection.
#include <opencv2/core.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct OcrItem {
  std::vector<cv::Point2f> box;  // four corners; empty without detection
  std::string text;
  double score = 0.0;
};

// Without detection: at most one item (the whole image read as one line). With detection: one item
// per text box, top to bottom, then left to right.
using OcrResult = std::vector<OcrItem>;

// What a CTC recognition model saw along one line: for each step, the probability of each class
// (class 0 the blank). Shares the model's output buffer, so copies are cheap.
struct LineScores {
  std::shared_ptr<const void> owner;  // keeps `data` alive
  const float* data = nullptr;        // steps x classes, row-major
  int steps = 0;
  int classes = 0;
  bool empty() const { return steps == 0 || data == nullptr; }
  const float* step(int t) const { return data + static_cast<std::size_t>(t) * classes; }
};

// One single-line read: the text (empty when nothing was read) and, from engines that expose them,
// the per-step class probabilities it was decoded from.
struct LineRead {
  OcrItem item;
  LineScores scores;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // `grey` is 8-bit, one channel. Throws std::exception on failure. Safe to call from two threads.
  virtual OcrResult read(const cv::Mat& grey, bool use_det) = 0;

  // Single-line reads (as read(img, false)) of several images; an engine that can puts them through
  // its model as one batch. An empty image gives an empty read. Throws like read().
  virtual std::vector<LineRead> read_lines(const std::vector<cv::Mat>& greys) {
    std::vector<LineRead> out(greys.size());
    for (std::size_t i = 0; i < greys.size(); ++i) {
      if (greys[i].empty()) continue;
      OcrResult r = read(greys[i], false);
      if (!r.empty()) out[i].item = std::move(r.front());
    }
    return out;
  }

  // The text of each class of the recognition model behind LineScores (class 0, the blank, empty);
  // empty when the engine exposes no per-step probabilities.
  virtual std::vector<std::string> classes() const { return {}; }
};

}  // namespace vantrel
