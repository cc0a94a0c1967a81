#include <fmt/format.h>

#include <thread>

#include "core/log.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "platform/text.hpp"

namespace vantrel {

std::shared_ptr<OcrEngine> build_ocr_engine(const std::filesystem::path& models_dir) {
  std::shared_ptr<OcrEngine> engine;
  try {
    OcrEngineSettings limited;
    limited.intra_threads = OCR_INTRA_THREADS;
    limited.inter_threads = 1;
    engine = std::make_shared<OnnxOcrEngine>(models_dir, limited);
  } catch (const std::exception& e) {
    log_line(fmt::format("\n❌ OCR 引擎初始化失败: {}", e.what()));
    log_line(fmt::format("   onnxruntime 版本: {}", OnnxOcrEngine::runtime_version()));
    log_line(fmt::format("   请运行 scripts/bootstrap 安装 OCR 运行库与模型（应位于 {}）", platform::path_utf8(models_dir)));
    OcrEngineSettings fallback;
    fallback.limit_threads = false;
    engine = std::make_shared<OnnxOcrEngine>(models_dir, fallback);  // a second failure goes to the caller
    log_line("   ⚠ 已退化为默认 OCR 配置（线程未受限，可能影响游戏帧率）");
  }
  // Pay the runtime's first-use cost now rather than on the first offer.
  try {
    engine->read(cv::Mat::zeros(48, 320, CV_8UC1), true);
  } catch (...) {
  }
  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 4;
  log_line(fmt::format("OCR 引擎预热完成 (CPU: {} 核, 串行模式, 推理线程 intra={})", cores, OCR_INTRA_THREADS));
  return engine;
}

std::unique_ptr<GameAnalyzer> GameAnalyzer::create(std::shared_ptr<const DataManager> dm,
                                                   const std::filesystem::path& models_dir,
                                                   std::shared_ptr<platform::ScreenService> screen) {
  Deps deps;
  deps.ocr = build_ocr_engine(models_dir);
  deps.screen = screen ? std::move(screen) : std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen());
  return std::make_unique<GameAnalyzer>(std::move(dm), std::move(deps));
}

}  // namespace vantrel
