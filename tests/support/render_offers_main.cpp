// vantrel-render-offer: writes a small data set (the recognition tests' augments and statistics)
// and offer screenshots rendered with real CJK fonts into a folder, for running the analyzer by
// hand or from another build (the Windows tests read them under Wine).
//   vantrel-render-offer DIR
// DIR/data/...           the data set (VANTREL_HOME=DIR)
// DIR/offer-1080.png     大力士 · 术士果汁盒 · Hex Core at 1920x1080
// DIR/offer-1440.jpg     尤里卡 · 大法师 · 无关文字 at 2560x1440
// DIR/offer-900.png      海克斯核心 · 利刃华尔兹 · 命运骰子 at 1600x900
#include <filesystem>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "recognition/scripted.hpp"
#include "support/offer_frame.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "用法: vantrel-render-offer 目录\n";
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  {
    vantrel::test::AugmentData data;
    fs::copy(data.dir / "data", dir / "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  using vantrel::test::offer_frame;
  const bool ok = cv::imwrite((dir / "offer-1080.png").string(), offer_frame(1920, 1080, {"大力士", "术士果汁盒", "Hex Core"})) &&
                  cv::imwrite((dir / "offer-1440.jpg").string(), offer_frame(2560, 1440, {"尤里卡", "大法师", "无关文字"}),
                              {cv::IMWRITE_JPEG_QUALITY, 85}) &&
                  cv::imwrite((dir / "offer-900.png").string(), offer_frame(1600, 900, {"海克斯核心", "利刃华尔兹", "命运骰子"}));
  return ok ? 0 : 1;
}
