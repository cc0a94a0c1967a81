#pragma once
// PP-OCRv4 (detection + recognition) on onnxruntime.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recognition/ocr_engine.hpp"

namespace vantrel {

struct OcrEngineSettings {
  bool limit_threads = true;  // false: the runtime's own thread defaults (the fallback)
  int intra_threads = 2;
  int inter_threads = 1;
  bool allow_spinning = false;  // spinning threads burn idle cores beside the game
  int det_limit_side = 320;
};

class OnnxOcrEngine : public OcrEngine {
 public:
  // Loads ch_PP-OCRv4_det_infer.onnx, ch_PP-OCRv4_rec_infer.onnx and ppocr_keys_v1.txt from `models_dir`.
  // Throws std::runtime_error when a file or the runtime is missing.
  OnnxOcrEngine(const std::filesystem::path& models_dir, OcrEngineSettings settings = {});
  ~OnnxOcrEngine() override;

  OcrResult read(const cv::Mat& grey, bool use_det) override;

  // Recognition of one text line as it is (no crop), for the boxes found by detection.
  OcrItem recognize_line(const cv::Mat& grey);
  // The tight crop around the bright text of a card strip, with margins.
  static cv::Mat crop_text_line(const cv::Mat& grey);

  static std::string runtime_version();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
