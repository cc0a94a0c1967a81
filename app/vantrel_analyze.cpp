// vantrel-analyze: the offer analysis of the program, on saved screenshots or on the live screen,
// for a given hero. Players use it to report a misread; benchmarks and checks use it too.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/data_manager.hpp"
#include "core/log.hpp"
#include "recognition/game_analyzer.hpp"
#include "recognition/image_screen.hpp"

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

void print_plain(const std::string& source, const AnalysisResult& r) {
  std::cout << fmt::format("== {} ==\n", source);
  for (const auto& c : r.cards)
    std::cout << fmt::format("{} {} {}\n", c.is_highlight() ? "★" : " ", c.key, one_line(c.text));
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
    std::filesystem::path dir = models;
    if (dir.empty()) {
      dir = BASE_DIR / "models";
      if (!std::filesystem::exists(dir)) dir = get_install_dir() / "models";
    }
    engine = build_ocr_engine(dir);
  } catch (const std::exception& e) {
    std::cerr << fmt::format("❌ 引擎启动失败: {}\n", e.what());
    return 1;
  }

  std::vector<std::string> sources = live ? std::vector<std::string>{"live"} : images;
  int status = 0;
  for (const auto& source : sources) {
    GameAnalyzer::Deps deps;
    deps.ocr = engine;
    try {
      deps.screen = live ? std::shared_ptr<platform::ScreenService>(platform::make_desktop_screen())
                         : std::shared_ptr<platform::ScreenService>(ImageScreen::from_file(source));
    } catch (const std::exception& e) {
      std::cerr << fmt::format("{}: {}\n", source, e.what());
      status = 1;
      continue;
    }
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
    if (json) {
      ojson out = ojson::object();
      out["image"] = live ? ojson() : ojson(source);
      out["result"] = result.to_json();
      out["timings_ms"] = {{"capture", median(capture)}, {"ocr", median(ocr)}, {"total", median(total)}};
      std::cout << dump_json(out, -1) << std::endl;
    } else {
      print_plain(source, result);
      std::cout << fmt::format("  耗时: 截图 {:.1f} ms, OCR {:.1f} ms, 合计 {:.1f} ms\n", median(capture), median(ocr),
                               median(total));
    }
  }
  return status;
}
