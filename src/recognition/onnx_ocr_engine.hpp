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

// Process-wide set-up of the libraries that recognition runs on; idempotent, best called at start-up
// before other threads run (the engine calls it too). OpenCV prints no log lines of its own (its
// failures reach us as errors, which we report in Chinese), and onnxruntime's telemetry is off
// before its environment exists, so it keeps no device id or event store under the user's home.
void prepare_recognition_runtime();

class OnnxOcrEngine : public OcrEngine {
 public:
  // Loads ch_PP-OCRv4_det_infer.onnx, ch_PP-OCRv4_rec_infer.onnx and ppocr_keys_v1.txt from `models_dir`.
  // Throws std::runtime_error when a file or the runtime is missing, or when the dictionary does not
  // fit the recognition model (its size must be the model's classes less the blank and the space).
  OnnxOcrEngine(const std::filesystem::path& models_dir, OcrEngineSettings settings = {});
  ~OnnxOcrEngine() override;

  OcrResult read(const cv::Mat& grey, bool use_det) override;
  // One inference for all images: each is cropped to its text and scaled to the model's height, and
  // the narrower ones are widened with their own edge pixels (background) to the widest.
  std::vector<LineRead> read_lines(const std::vector<cv::Mat>& greys) override;
  std::vector<std::string> classes() const override;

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
