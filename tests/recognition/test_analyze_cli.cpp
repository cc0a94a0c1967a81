#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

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

  // What the engine read on each card, beside the result, for a report of a misread.
  EXPECT_EQ(a["reads"], (ojson{{"hex_1", "大力士"}, {"hex_2", "术士果汁盒"}, {"hex_3", "HexCore"}}));

  const ojson& b = lines[1];
  EXPECT_EQ(b["reads"]["hex_3"], "无关文字");
  EXPECT_EQ(b["result"]["hex_1"]["text"], "【尤里卡】\n黄金 · 暂无排名");
  EXPECT_EQ(b["result"]["hex_2"]["highlight"], true);  // 棱彩 beats 黄金 among unranked cards
  EXPECT_EQ(b["result"]["hex_3"]["error"], true);
  EXPECT_EQ(b["result"]["_combo"]["code"], "ap");

  // An unknown hero is refused with a message, nothing on standard output.
  EXPECT_EQ(test::run_command("VANTREL_HOME=" + data.dir.path().string() + " " + VANTREL_ANALYZE_TOOL + " --hero 某某某某 " +
                shot1.string() + " 2>/dev/null"),
            "");
}

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Runs `command` through the shell, standard error to a file.
ToolRun run(const std::string& command) {
  test::TempDir tmp;
  ToolRun r;
  FILE* p = popen((command + " 2>" + (tmp / "err").string()).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = test::read_file(tmp / "err");
  return r;
}

std::string tool(const test::AugmentData& data) {
  return "VANTREL_HOME=" + data.dir.path().string() + " " + VANTREL_ANALYZE_TOOL + " --models " + VANTREL_MODELS_DIR +
         " --hero EZ ";
}

TEST(AnalyzeCli, PlainOutputShowsWhatWasReadUnderEachCard) {
  test::AugmentData data;
  const auto shot = data.dir / "offer.png";
  cv::imwrite(shot.string(), test::offer_frame(1920, 1080, {"大力士", "无关文字", "Hex Core"}));
  const ToolRun r = run(tool(data) + shot.string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("★ hex_1 【大力士】 白银 · 总榜 3 / 6\n      识别原文: 大力士\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  hex_2 ⚠ 未识别 可点左上角「刷新识别」\n      识别原文: 无关文字\n"), std::string::npos) << r.out;
}

// A screenshot that cannot be read, or a screen that cannot be captured, is said in one Chinese
// line before the OCR engine is built, and nothing else reaches the user (no library's own lines).
TEST(AnalyzeCli, UnreadableInputStopsBeforeTheEngineStarts) {
  test::AugmentData data;
  const auto good = data.dir / "offer.png";
  cv::imwrite(good.string(), test::offer_frame(1920, 1080, {"大力士", "术士果汁盒", "Hex Core"}));
  const std::string png = test::read_file(good);
  test::write_file(data.dir / "cut.png", png.substr(0, png.size() / 2));
  test::write_file(data.dir / "notes.png", "these are notes, not a picture");
  struct Case {
    std::string args;
    int code;
    std::string err;
  };
  const std::string dir = data.dir.path().string();
  const Case cases[] = {
      {dir + "/missing.png", 1, "❌ 找不到图片 " + dir + "/missing.png\n"},
      {dir + "/cut.png", 1, "❌ 图片不完整（PNG 缺少结尾）: " + dir + "/cut.png\n"},
      {dir + "/notes.png", 1, "❌ 不是 PNG 或 JPEG 图片: " + dir + "/notes.png\n"},
      {good.string() + " " + dir + "/missing.png", 1, "❌ 找不到图片 " + dir + "/missing.png\n"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(tool(data) + c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;  // no engine warm-up line, no decoder's own complaint
    EXPECT_EQ(r.out, "") << c.args;
  }

  const ToolRun live = run("env -u DISPLAY -u WAYLAND_DISPLAY " + tool(data) + "--live");
  EXPECT_EQ(live.code, 3);
  EXPECT_EQ(live.err.rfind("❌ 无法截取屏幕: ", 0), 0u) << live.err;
  EXPECT_EQ(std::count(live.err.begin(), live.err.end(), '\n'), 1) << live.err;
  EXPECT_EQ(live.out, "");
}

// An analysis keeps nothing under the user's home: the OCR runtime's telemetry (a device id and an
// event store under ~/.cache) is off. Run with a bare environment, so that no CI variable is what
// keeps the runtime quiet.
TEST(AnalyzeCli, AnalysisWritesNothingUnderHome) {
  test::AugmentData data;
  const auto shot = data.dir / "offer.png";
  cv::imwrite(shot.string(), test::offer_frame(1920, 1080, {"大力士", "术士果汁盒", "Hex Core"}));
  test::TempDir home;
  const ToolRun r = run("env -i PATH=/usr/bin:/bin HOME=" + home.path().string() + " " + tool(data) + "--json " +
                        shot.string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ojson::parse(r.out)["result"]["hex_1"]["display"], "大力士");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
    written.push_back(entry.path().string());
  EXPECT_TRUE(written.empty()) << written.front();
}

}  // namespace
