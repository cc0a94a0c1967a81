#pragma once
// The OCR engine as the analyzer sees it: read one grey image, with or without text detection.
#include <opencv2/core.hpp>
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

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // `grey` is 8-bit, one channel. Throws std::exception on failure. Safe to call from two threads.
  virtual OcrResult read(const cv::Mat& grey, bool use_det) = 0;
};

}  // namespace vantrel
