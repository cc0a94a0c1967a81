// Recognition benchmark: accuracy and latency of both OCR modes on card strips rendered with real
// CJK fonts (a clean set and a hard set), then the card probe and a whole analysis of a ready offer.
//   build/bin/bench_recognition [--quick] [--spin] [google-benchmark flags]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "recognition/image_screen.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "support/offer_frame.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

// Invented augment-style names (none is a real augment), 2 to 8 characters, some with （强化） or a digit.
std::vector<std::string> fixture_names() {
  return {"烈焰之心",   "冰霜护甲",     "雷霆一击",   "暗影步",     "星辰坠落",   "月光祝福",   "疾风连斩",
          "血色契约",   "龙魂觉醒",     "虎啸山林",   "凤鸣九天",   "魔法回响",   "法力涌泉",   "坚韧壁垒",
          "灵巧身手",   "破甲重击",     "生命汲取",   "时空裂隙",   "无尽怒火",   "守护光环",   "毒雾弥漫",
          "寒冰之径",   "炽热余烬",     "回旋镖",     "巨力投掷",   "迅捷如风",   "铁壁",       "穿云箭",
          "幻影分身",   "雷电护盾（强化）", "星光之链（强化）", "双倍奉还2", "三重打击3", "攻速提升1",
          "Shadow Step", "Frost Armor",  "Thunder Clap", "Blood Pact", "Star Fall",  "Mana Spring"};
}

struct Strip {
  std::string truth;
  cv::Mat image;  // as the capture hands it over: grey, twice the size, bicubic
};

cv::Mat to_region(const cv::Mat& bgr) {
  cv::Mat grey, big;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, big, cv::Size(grey.cols * 2, grey.rows * 2), 0, 0, cv::INTER_CUBIC);
  return big;
}

std::vector<Strip> make_set(bool hard, bool quick) {
  std::vector<Strip> out;
  const auto names = fixture_names();
  std::uint32_t seed = hard ? 1000 : 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (int font = 0; font < 2; ++font)
      for (int colour = 0; colour < 2; ++colour)
        for (int size = 0; size < 2; ++size) {
          if (quick && (font + colour + size) % 2) continue;
          test::StripStyle s;
          s.font = font ? test::WQY_MICROHEI : test::NOTO_CJK;
          s.face_index = font ? 0 : 2;
          s.text_bgr = colour ? cv::Scalar(90, 200, 235) : cv::Scalar(235, 235, 235);
          s.seed = seed++;
          const int w = size ? 240 : 320, h = size ? 45 : 60;
          if (hard) {
            s.text_bgr = colour ? cv::Scalar(60, 120, 140) : cv::Scalar(140, 140, 140);  // low contrast
            s.noise_sigma = 9;
          }
          cv::Mat bgr = test::render_strip(names[i], w, h, s);
          if (hard) {
            cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 0.9);
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 35});
            bgr = cv::imdecode(jpeg, cv::IMREAD_COLOR);
          }
          out.push_back({names[i], to_region(bgr)});
        }
  }
  return out;
}

struct ModeStats {
  int right = 0, total = 0;
  std::vector<double> ms;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// A pool holding every fixture name (Chinese as nameZh, English as nameEn), so that the whole card
// path (fast read, full read, cleaning, exact and fuzzy matching) can be scored end to end.
std::shared_ptr<const DataManager> fixture_pool(const test::TempDir& dir) {
  ojson db = {{"augments", ojson::array()}};
  int i = 0;
  for (const auto& name : fixture_names()) {
    const bool english = name[0] < 0x7F;
    db["augments"].push_back({{"apiName", "Fixture" + std::to_string(i++)},
                              {"nameZh", english ? "英文" + std::to_string(i) + "号" : name},
                              {"nameEn", english ? name : ""},
                              {"inAramPool", true}});
  }
  test::write_file(dir / "data/augments_official.json", db.dump());
  return std::make_shared<const DataManager>(dir.path());
}

void accuracy_report(OnnxOcrEngine& engine, bool quick, const std::shared_ptr<OcrEngine>& shared) {
  test::TempDir dir;
  GameAnalyzer::Deps deps;
  deps.ocr = shared;
  GameAnalyzer analyzer(fixture_pool(dir), deps);
  for (bool hard : {false, true}) {
    const auto set = make_set(hard, quick);
    int resolved = 0;
    std::vector<double> card_ms;
    for (const auto& strip : set) {
      const auto t0 = std::chrono::steady_clock::now();
      const CardEntry e = analyzer._ocr_and_match("hex_1", &strip.image, "探险家");
      card_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      const bool english = strip.truth[0] < 0x7F;
      resolved += e.is_valid() && e.official_rec &&
                  (english ? (*e.official_rec)["nameEn"] == strip.truth : e.display == strip.truth);
    }
    std::cout << fmt::format("{:5} set, whole card  : {:3}/{:3} resolved to the right augment ({:5.1f} %), median {:6.2f} ms, p95 {:6.2f} ms\n",
                             hard ? "hard" : "clean", resolved, set.size(), 100.0 * resolved / set.size(),
                             percentile(card_ms, 0.5), percentile(card_ms, 0.95));
    for (bool det : {false, true}) {
      ModeStats st;
      std::vector<std::string> misses;
      for (const auto& strip : set) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string text = GameAnalyzer::clean_ocr_text(GameAnalyzer::_ocr_text_from(engine.read(strip.image, det)));
        st.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // The read path cleans the text (a closing bracket at the end goes), so the truth is cleaned too.
        const bool ok = normalize_augment_key(text) == normalize_augment_key(GameAnalyzer::clean_ocr_text(strip.truth));
        st.right += ok;
        ++st.total;
        if (!ok && misses.size() < 5) misses.push_back(strip.truth + " -> " + text);
      }
      std::cout << fmt::format("{:5} set, {:11}: {:3}/{:3} right ({:5.1f} %), median {:6.2f} ms, p95 {:6.2f} ms\n",
                               hard ? "hard" : "clean", det ? "detection" : "single-line", st.right, st.total,
                               100.0 * st.right / st.total, percentile(st.ms, 0.5), percentile(st.ms, 0.95));
      for (const auto& m : misses) std::cout << "      miss: " << m << '\n';
    }
  }
}

std::shared_ptr<OnnxOcrEngine> g_engine;

// A data set naming the three cards of the benchmark offer.
struct BenchStore {
  test::TempDir dir;
  std::shared_ptr<const DataManager> dm;
  BenchStore() {
    test::write_file(dir / "data/hero_augments.csv",
                     "中文名,英文名,等级,总排名,等级内序号,海克斯名称\n"
                     "探险家,Ezreal,棱彩,1,1,烈焰之心\n探险家,Ezreal,黄金,4,1,冰霜护甲\n探险家,Ezreal,白银,9,1,雷霆一击\n");
    dm = std::make_shared<const DataManager>(dir.path());
  }
};

void BM_ProbeNoCards(benchmark::State& state) {
  BenchStore store;
  GameAnalyzer::Deps deps;
  deps.ocr = g_engine;
  deps.screen = std::make_shared<ImageScreen>(test::terrain_frame(2560, 1440));
  GameAnalyzer a(store.dm, deps);
  for (auto _ : state) benchmark::DoNotOptimize(a.probe_ui());
}
BENCHMARK(BM_ProbeNoCards)->Unit(benchmark::kMicrosecond);

void BM_LooksLikeCard(benchmark::State& state) {
  const cv::Mat strip = to_region(test::render_strip("烈焰之心", 320, 60));
  for (auto _ : state) benchmark::DoNotOptimize(GameAnalyzer::looks_like_card(strip));
}
BENCHMARK(BM_LooksLikeCard)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeReadyOffer(benchmark::State& state) {
  BenchStore store;
  GameAnalyzer::Deps deps;
  deps.ocr = g_engine;
  deps.screen = std::make_shared<ImageScreen>(test::offer_frame(2560, 1440, {"烈焰之心", "冰霜护甲", "雷霆一击"}));
  GameAnalyzer a(store.dm, deps);
  for (auto _ : state) {
    const auto r = a.analyze("探险家");
    if (r.cards.size() != 3 || !r.cards[0].is_valid()) state.SkipWithError("offer not read");
  }
}
BENCHMARK(BM_AnalyzeReadyOffer)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  OcrEngineSettings settings;  // the program's: 2 threads inside, 1 across, no spinning
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--spin") == 0) settings.allow_spinning = true;
    else args.push_back(argv[i]);
  }
  std::cout << fmt::format("OCR threads: intra {}, inter {}, spinning {}\n", settings.intra_threads,
                           settings.inter_threads, settings.allow_spinning ? "on" : "off");
  set_log_sink([](std::string_view) {});
  g_engine = std::make_shared<OnnxOcrEngine>(std::filesystem::path(VANTREL_SOURCE_DIR) / "models", settings);
  g_engine->read(cv::Mat::zeros(48, 320, CV_8UC1), true);  // warm-up, as the program does
  accuracy_report(*g_engine, quick, g_engine);

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
