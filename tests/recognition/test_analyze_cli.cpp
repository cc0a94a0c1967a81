#include <gtest/gtest.h>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "recognition/scripted.hpp"
#include "support/offer_frame.hpp"

using namespace vantrel;

namespace {

TEST(AnalyzeCli, SavedScreenshotsOfAnySize) {
  test::AugmentData data;
  const auto shot1 = data.dir / "offer-1080.png";
  const auto shot2 = data.dir / "offer-1440.jpg";
  cv::imwrite(shot1.string(), test::offer_frame(1920, 1080, {"大力士", "术士果汁盒", "Hex Core"}));
  cv::imwrite(shot2.string(), test::offer_frame(2560, 1440, {"尤里卡", "大法师", "无关文字"}), {cv::IMWRITE_JPEG_QUALITY, 85});
  const std::string cmd = "VANTREL_HOME=" + data.dir.path().string() + " " + VANTREL_ANALYZE_TOOL +
                          " --models " + VANTREL_MODELS_DIR + " --hero EZ --json --repeat 2 " + shot1.string() + " " +
                          shot2.string() + " 2>/dev/null";
  const std::string out = test::run_command(cmd);
  std::vector<ojson> lines;
  std::size_t start = 0;
  for (std::size_t pos; (pos = out.find('\n', start)) != std::string::npos; start = pos + 1)
    lines.push_back(ojson::parse(out.substr(start, pos - start)));
  ASSERT_EQ(lines.size(), 2u) << out;

  const ojson& a = lines[0];
  EXPECT_EQ(a["image"], shot1.string());
  EXPECT_EQ(a["result"]["hex_1"]["text"], "【大力士】\n白银 · 总榜 3 / 6");
  EXPECT_EQ(a["result"]["hex_2"]["highlight"], true);
  EXPECT_EQ(a["result"]["hex_3"]["display"], "海克斯核心");  // English pool name, ranked through nameZh
  EXPECT_EQ(a["result"]["hex_3"]["official_rec"]["apiName"], "HexCore");
  for (const char* k : {"capture", "ocr", "total"}) EXPECT_GT(a["timings_ms"][k].get<double>(), 0.0) << k;

  const ojson& b = lines[1];
  EXPECT_EQ(b["result"]["hex_1"]["text"], "【尤里卡】\n黄金 · 暂无排名");
  EXPECT_EQ(b["result"]["hex_2"]["highlight"], true);  // 棱彩 beats 黄金 among unranked cards
  EXPECT_EQ(b["result"]["hex_3"]["error"], true);
  EXPECT_EQ(b["result"]["_combo"]["code"], "ap");

  // An unknown hero is refused with a message, nothing on standard output.
  EXPECT_EQ(test::run_command("VANTREL_HOME=" + data.dir.path().string() + " " + VANTREL_ANALYZE_TOOL + " --hero 某某某某 " +
                shot1.string() + " 2>/dev/null"),
            "");
}

}  // namespace
