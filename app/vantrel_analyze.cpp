// vantrel-analyze: the offer analysis of the program, on saved screenshots or on the live screen,
// for a given hero. Players use it to report a misread; benchmarks and checks use it too.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/image_screen.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "platform/text.hpp"

using namespace vantrel;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Exit code when --live cannot capture the screen (1: an image or the engine failed, 2: usage).
constexpr int CAPTURE_FAILED = 3;

// What keeps a screenshot from being read, checked before the decoders see it: the PNG and JPEG
// libraries print their own English complaints about a cut-off file.
std::optional<std::string> image_problem(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "找不到图片 " + platform::path_utf8(file);
  std::ifstream in(file, std::ios::binary);
  std::string head(8, '\0'), tail(12, '\0');
  const auto size = std::filesystem::file_size(file, ec);
  if (!in || ec || !in.read(head.data(), 8) || size < 20) return "无法读取图片 " + platform::path_utf8(file);
  in.seekg(static_cast<std::streamoff>(size - 12));
  in.read(tail.data(), 12);
  if (head == "\x89PNG\r\n\x1a\n") {
    if (tail.substr(4, 4) != "IEND") return "图片不完整（PNG 缺少结尾）: " + platform::path_utf8(file);
  } else if (head.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    if (tail.find("\xFF\xD9") == std::string::npos) return "图片不完整（JPEG 缺少结尾）: " + platform::path_utf8(file);
  } else {
    return "不是 PNG 或 JPEG 图片: " + platform::path_utf8(file);
  }
  return std::nullopt;
}

void print_plain(const std::string& source, const AnalysisResult& r) {
  std::cout << fmt::format("== {} ==\n", source);
  for (const auto& c : r.cards) {
    std::cout << fmt::format("{} {} {}\n", c.is_highlight() ? "★" : " ", c.key, one_line(c.text));
    // What the engine read, so that a misread can be reported as it happened.
    std::cout << fmt::format("      识别原文: {}\n", c.read.empty() ? "（无）" : c.read);
  }
  if (r.gamble) std::cout << (*r.gamble)["text"].get<std::string>() << '\n';
  if (r.route) std::cout << (*r.route)["text"].get<std::string>() << '\n';
  if (r.combo) std::cout << r.combo_text << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vantrel 海克斯识别：对截图或当前屏幕识别三张海克斯卡并排名"};
  std::string hero_name;
  bool json = false, live = false;
  int repeat = 1;
  std::vector<std::string> images;
  std::string models;
  app.add_option("--hero", hero_name, "英雄（中文名、昵称、拼音首字母或英文名）")->required();
  app.add_flag("--json", json, "每张图片输出一行 JSON");
  app.add_option("--repeat", repeat, "每张图片分析 N 次，报告耗时中位数")->check(CLI::PositiveNumber);
  app.add_flag("--live", live, "分析当前屏幕");
  app.add_option("--models", models, "OCR 模型目录（默认：基础目录下的 models/，没有时用程序所在处的）");
  app.add_option("images", images, "PNG/JPEG 截图（任意尺寸，区域按图片尺寸换算）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;
  if (live == !images.empty()) {
    std::cerr << "请给出截图文件，或者使用 --live（二者选一）\n";
    return 2;
  }

  // OpenCV stays quiet (our own messages say what failed), and the OCR runtime writes nothing home.
  prepare_recognition_runtime();

  // Every screenshot is read, and the screen tried, before the OCR engine's warm-up.
  std::vector<std::shared_ptr<platform::ScreenService>> screens;
  if (live) {
    try {
      std::shared_ptr<platform::ScreenService> screen = platform::make_desktop_screen();
      if (screen->displays().empty()) throw std::runtime_error("没有可用的显示器");
      screen->open()->grab({0, 0, 1, 1});
      screens.push_back(std::move(screen));
    } catch (const std::exception& e) {
      std::cerr << fmt::format("❌ 无法截取屏幕: {}\n", e.what());
      return CAPTURE_FAILED;
    }
  } else {
    bool unreadable = false;
    for (const auto& image : images) {
      try {
        const std::filesystem::path file = platform::utf8_path(image);
        if (auto problem = image_problem(file)) throw std::runtime_error(*problem);
        screens.push_back(ImageScreen::from_file(file));
      } catch (const std::exception& e) {
        std::cerr << fmt::format("❌ {}\n", e.what());
        unreadable = true;
      }
    }
    if (unreadable) return 1;
  }

  // Load messages go to standard error so that the answers stay alone on standard output.
  set_log_sink([](std::string_view line) { std::cerr << line << '\n'; });
  auto dm = std::make_shared<const DataManager>();
  const auto hero = dm->validate_hero(hero_name);
  if (!hero) {
    std::cerr << fmt::format("无法确认英雄: {}\n", hero_name);
    return 2;
  }
  std::shared_ptr<OcrEngine> engine;
  try {
    std::filesystem::path dir = platform::utf8_path(models);
    if (dir.empty()) {
      dir = PROGRAM_DIR / "models";
      if (!std::filesystem::exists(dir)) dir = get_install_dir() / "models";
    }
    engine = build_ocr_engine(dir);
  } catch (const std::exception& e) {
    std::cerr << fmt::format("❌ 引擎启动失败: {}\n", e.what());
    return 1;
  }

  std::vector<std::string> sources = live ? std::vector<std::string>{"live"} : images;
  for (std::size_t n = 0; n < sources.size(); ++n) {
    const std::string& source = sources[n];
    GameAnalyzer::Deps deps;
    deps.ocr = engine;
    deps.screen = screens[n];
    if (!live) deps.sleep = [](double) {};  // a saved image does not change between passes
    GameAnalyzer analyzer(dm, std::move(deps));
    std::vector<double> capture, ocr, total;
    AnalysisResult result;
    for (int i = 0; i < repeat; ++i) {
      AnalysisTimings t;
      result = analyzer.analyze(*hero, {}, live, &t);
      capture.push_back(t.capture_ms);
      ocr.push_back(t.ocr_ms);
      total.push_back(t.total_ms);
    }
    if (live && !result.cards.empty() &&
        std::all_of(result.cards.begin(), result.cards.end(), [](const CardEntry& c) { return c.text == "截图错误"; })) {
      std::cerr << "❌ 无法截取屏幕: 三张卡的区域都没能截到\n";
      return CAPTURE_FAILED;
    }
    if (json) {
      ojson out = ojson::object();
      out["image"] = live ? ojson() : ojson(source);
      out["result"] = result.to_json();
      ojson reads = ojson::object();
      for (const auto& c : result.cards) reads[c.key] = c.read;
      out["reads"] = std::move(reads);
      out["timings_ms"] = {{"capture", median(capture)}, {"ocr", median(ocr)}, {"total", median(total)}};
      std::cout << dump_json(out, -1) << std::endl;
    } else {
      print_plain(source, result);
      std::cout << fmt::format("  耗时: 截图 {:.1f} ms, OCR {:.1f} ms, 合计 {:.1f} ms\n", median(capture), median(ocr),
                               median(total));
    }
  }
  return 0;
}
