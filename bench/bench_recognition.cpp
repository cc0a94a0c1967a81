// Recognition benchmark: accuracy and latency on card strips rendered with real CJK fonts, in the
// conditions players' screens bring (small screens, cards still sliding in, the game's glow and
// particles, pool names one character or a suffix apart), then the recognition model's own time
// against a read, the card probe and a whole analysis of a ready offer.
//   build/bin/bench_recognition [--quick] [--speed] [--spin] [google-benchmark flags]
// --speed: only the timings (no accuracy sets).
// Per set: raw read accuracy of both OCR modes and the share of strips that the whole card path
// (reads, cleaning, matching against the pool) resolves to the right augment.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "recognition/image_screen.hpp"
#include "recognition/onnx_ocr_engine.hpp"
#include "support/offer_frame.hpp"
#include "support/screen_effects.hpp"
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

// Names one character or a suffix away from another pool name (invented too). Each is in the pool
// and is rendered as a strip of its own, so a read must land on exactly the right one.
std::vector<std::string> near_names() {
  return {"雷电护盾",   "雷电护盾（强化）", "星光之链",   "烈焰之星",   "冰霜护盾",   "疾风连击",
          "时空裂缝",   "生命吸取",         "暗影之步",   "日光祝福",   "双倍奉还",   "三重打击",
          "攻速提升2",  "攻速提升3",        "魔法回响2",  "坚韧壁垒（强化）", "龙魂觉醒（强化）", "穿云箭2"};
}

bool is_english(const std::string& name) { return static_cast<unsigned char>(name[0]) < 0x80; }

test::StripStyle style_for(std::size_t i, int variant) {
  test::StripStyle s;
  const bool wqy = (i + static_cast<std::size_t>(variant)) % 2 == 1;
  s.font = wqy ? test::WQY_MICROHEI : test::NOTO_CJK;
  s.face_index = wqy ? 0 : 2;
  s.text_bgr = variant % 2 ? cv::Scalar(90, 200, 235) : cv::Scalar(235, 235, 235);
  return s;
}

// Strips at the size the capture takes on a screen of sw x sh (1366x768: 170x32, 1280x720: 160x30).
std::vector<Strip> screen_set(int sw, int sh, bool quick) {
  const Region r = regions_for_size(sw, sh)[1].second;
  std::vector<Strip> out;
  const auto names = fixture_names();
  std::uint32_t seed = static_cast<std::uint32_t>(sw);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int v = 0; v < (quick ? 1 : 2); ++v) {
      test::StripStyle s = style_for(i, v);
      s.seed = seed++;
      out.push_back({names[i], to_region(test::render_strip(names[i], r.width, r.height, s))});
    }
  return out;
}

// Cards captured while still sliding in: shifted by up to 10 % of the width and 30 % of the height,
// at 25 to 85 % opacity over the scene.
std::vector<Strip> sliding_set(bool quick) {
  std::vector<Strip> out;
  const auto names = fixture_names();
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), alpha(0.25, 0.85);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int v = 0; v < (quick ? 1 : 2); ++v) {
      const int w = v ? 240 : 320, h = v ? 45 : 60;
      test::StripStyle s = style_for(i, v);
      s.seed = static_cast<std::uint32_t>(7000 + i * 2 + v);
      const cv::Mat card = test::render_strip(names[i], w, h, s);
      const int dx = static_cast<int>(std::lround(unit(rng) * 0.10 * w));
      const int dy = static_cast<int>(std::lround(unit(rng) * 0.30 * h));
      const cv::Mat frame = test::slide_in(card, test::terrain_patch(w, h, s.seed), dx, dy, alpha(rng));
      out.push_back({names[i], to_region(frame)});
    }
  return out;
}

// The card window's glow around the names and its particles drifting over them.
std::vector<Strip> glow_set(bool quick) {
  std::vector<Strip> out;
  const auto names = fixture_names();
  std::mt19937 rng(777);
  std::uniform_real_distribution<double> glow(0.5, 1.0);
  std::uniform_int_distribution<int> specks(10, 60);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int v = 0; v < (quick ? 1 : 2); ++v) {
      const int w = v ? 240 : 320, h = v ? 45 : 60;
      test::StripStyle s = style_for(i, v);
      s.seed = static_cast<std::uint32_t>(9000 + i * 2 + v);
      const cv::Mat card = test::render_strip(names[i], w, h, s);
      out.push_back({names[i], to_region(test::glow_and_particles(card, glow(rng), specks(rng), s.seed))});
    }
  return out;
}

// All of it at once on the smallest screen: 1280x720 strips, the card still fading in (a little
// shifted, 55 to 90 % opacity) under the window's glow and particles.
std::vector<Strip> small_effects_set(bool quick) {
  const Region r = regions_for_size(1280, 720)[1].second;
  std::vector<Strip> out;
  const auto names = fixture_names();
  std::mt19937 rng(31337);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), alpha(0.55, 0.9), glow(0.4, 0.9);
  std::uniform_int_distribution<int> specks(5, 25);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int v = 0; v < (quick ? 1 : 2); ++v) {
      test::StripStyle s = style_for(i, v);
      s.seed = static_cast<std::uint32_t>(13000 + i * 2 + v);
      const cv::Mat card = test::glow_and_particles(test::render_strip(names[i], r.width, r.height, s), glow(rng),
                                                    specks(rng), s.seed);
      const int dx = static_cast<int>(std::lround(unit(rng) * 0.05 * r.width));
      const int dy = static_cast<int>(std::lround(unit(rng) * 0.15 * r.height));
      const cv::Mat frame = test::slide_in(card, test::terrain_patch(r.width, r.height, s.seed), dx, dy, alpha(rng));
      out.push_back({names[i], to_region(frame)});
    }
  return out;
}

// Every name of a near-name pair, on large and small screens.
std::vector<Strip> near_set(bool quick) {
  std::vector<std::string> names = near_names();
  for (const char* partner : {"烈焰之心", "冰霜护甲", "疾风连斩", "时空裂隙", "生命汲取", "暗影步", "月光祝福",
                              "双倍奉还2", "三重打击3", "攻速提升1", "魔法回响", "坚韧壁垒", "龙魂觉醒", "穿云箭",
                              "雷电护盾（强化）", "星光之链（强化）"})
    if (std::find(names.begin(), names.end(), partner) == names.end()) names.push_back(partner);
  std::vector<Strip> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int v = 0; v < (quick ? 2 : 4); ++v) {
      const int w = v / 2 ? 170 : 320, h = v / 2 ? 32 : 60;
      test::StripStyle s = style_for(i, v);
      s.seed = static_cast<std::uint32_t>(11000 + i * 4 + v);
      out.push_back({names[i], to_region(test::render_strip(names[i], w, h, s))});
    }
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A pool like the game's: every fixture and near name (Chinese as nameZh, English as nameEn) among
// names made from halves of two fixture names (烈焰护甲, 冰霜之心, ...), which share characters with
// the real ones the way the game's names share 护盾, 之 or 强化. Shuffled with a fixed seed, so
// that no name wins a tie by sitting first.
std::shared_ptr<const DataManager> fixture_pool(const test::TempDir& dir) {
  std::vector<std::string> names = fixture_names();
  for (const auto& n : near_names()) names.push_back(n);
  const std::set<std::string> real(names.begin(), names.end());
  std::vector<std::u32string> four;
  for (const auto& n : fixture_names())
    if (!is_english(n) && utf8_to_u32(n).size() == 4) four.push_back(utf8_to_u32(n));
  std::set<std::string> made;
  for (std::size_t a = 0; a < four.size() && made.size() < 160; ++a)
    for (std::size_t b = 0; b < four.size() && made.size() < 160; b += 3) {
      const std::string mix = u32_to_utf8(four[a].substr(0, 2) + four[(a + b + 1) % four.size()].substr(2));
      if (!real.count(mix)) made.insert(mix);
    }
  names.insert(names.end(), made.begin(), made.end());
  std::shuffle(names.begin(), names.end(), std::mt19937(12345));
  ojson db = {{"augments", ojson::array()}};
  int i = 0;
  for (const auto& name : names) {
    ++i;
    const bool english = is_english(name);
    db["augments"].push_back({{"apiName", "Fixture" + std::to_string(i)},
                              {"nameZh", english ? "英文" + std::to_string(i) + "号" : name},
                              {"nameEn", english ? name : ""},
                              {"inAramPool", true}});
  }
  test::write_file(dir / "data/augments_official.json", db.dump());
  return std::make_shared<const DataManager>(dir.path());
}

struct SetResult {
  std::string name;
  std::size_t strips = 0;
  double single = 0, detection = 0, resolved = 0, wrong = 0;
  double card_median = 0, card_p95 = 0;
};

SetResult measure_set(const std::string& name, const std::vector<Strip>& set, OnnxOcrEngine& engine,
                      GameAnalyzer& analyzer) {
  SetResult res{name, set.size()};
  int resolved = 0, wrong_valid = 0, right[2] = {0, 0};
  std::vector<double> card_ms;
  std::vector<std::string> wrong, misses[2];
  for (const auto& strip : set) {
    const auto t0 = std::chrono::steady_clock::now();
    const CardEntry e = analyzer._ocr_and_match("hex_1", &strip.image, "探险家");
    card_ms.push_back(ms_since(t0));
    const bool ok = e.is_valid() && e.official_rec &&
                    (is_english(strip.truth) ? (*e.official_rec)["nameEn"] == strip.truth : e.display == strip.truth);
    resolved += ok;
    wrong_valid += !ok && e.is_valid();
    if (!ok && wrong.size() < 6) {
      std::string got = e.display ? *e.display : e.text;
      std::replace(got.begin(), got.end(), '\n', ' ');
      wrong.push_back(strip.truth + " -> " + got);
    }
    for (int det = 0; det < 2; ++det) {
      const std::string text = GameAnalyzer::clean_ocr_text(GameAnalyzer::_ocr_text_from(engine.read(strip.image, det)));
      // The read path cleans the text (a closing bracket at the end goes), so the truth is cleaned too.
      const bool good = normalize_augment_key(text) == normalize_augment_key(GameAnalyzer::clean_ocr_text(strip.truth));
      right[det] += good;
      if (!good && misses[det].size() < 3) misses[det].push_back(strip.truth + " -> " + text);
    }
  }
  const double n = static_cast<double>(set.size());
  res.single = 100.0 * right[0] / n;
  res.detection = 100.0 * right[1] / n;
  res.resolved = 100.0 * resolved / n;
  res.wrong = 100.0 * wrong_valid / n;
  res.card_median = percentile(card_ms, 0.5);
  res.card_p95 = percentile(card_ms, 0.95);
  for (const auto& m : wrong) std::cout << fmt::format("  {:<14} not resolved: {}\n", name, m);
  for (int det = 0; det < 2; ++det)
    for (const auto& m : misses[det])
      std::cout << fmt::format("  {:<14} {} miss: {}\n", name, det ? "detection" : "single-line", m);
  return res;
}

void accuracy_report(OnnxOcrEngine& engine, bool quick, const std::shared_ptr<OcrEngine>& shared) {
  test::TempDir dir;
  GameAnalyzer::Deps deps;
  deps.ocr = shared;
  GameAnalyzer analyzer(fixture_pool(dir), deps);
  const std::vector<std::pair<std::string, std::vector<Strip>>> sets = {
      {"clean", make_set(false, quick)},  {"hard", make_set(true, quick)},
      {"1366x768", screen_set(1366, 768, quick)}, {"1280x720", screen_set(1280, 720, quick)},
      {"sliding in", sliding_set(quick)}, {"glow+particles", glow_set(quick)},
      {"near names", near_set(quick)},    {"720p, all", small_effects_set(quick)}};
  std::vector<SetResult> rows;
  for (const auto& [name, set] : sets) rows.push_back(measure_set(name, set, engine, analyzer));
  // resolved: the right augment; wrong: a valid card naming another one (it is not read again).
  std::cout << "\nset             strips  single-line  detection  resolved    wrong   card median    p95\n";
  for (const auto& r : rows)
    std::cout << fmt::format("{:<14} {:7}  {:9.1f} %  {:7.1f} %  {:6.1f} %  {:5.1f} %  {:8.2f} ms  {:6.2f} ms\n", r.name,
                             r.strips, r.single, r.detection, r.resolved, r.wrong, r.card_median, r.card_p95);
}

// The recognition model alone, on the tensor that a single-line read gives it: the floor that a
// read's own time is compared with.
class BareModel {
 public:
  BareModel()
      : session_(env_, (std::filesystem::path(VANTREL_SOURCE_DIR) / "models/ch_PP-OCRv4_rec_infer.onnx").c_str(),
                 options()) {}

  static std::vector<float> tensor_of(const std::vector<cv::Mat>& greys, int& width) {
    std::vector<cv::Mat> lines;
    width = 0;
    for (const auto& g : greys) {
      const cv::Mat crop = OnnxOcrEngine::crop_text_line(g);
      const int w = std::clamp(static_cast<int>(std::ceil(48.0 * crop.cols / crop.rows)), 16, 3200);
      cv::Mat line;
      cv::resize(crop, line, cv::Size(w, 48));
      width = std::max(width, w);
      lines.push_back(line);
    }
    std::vector<float> input(lines.size() * 3 * 48 * static_cast<std::size_t>(width), 0.0f);
    const std::size_t plane = 48 * static_cast<std::size_t>(width);
    for (std::size_t n = 0; n < lines.size(); ++n)
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < lines[n].cols; ++x)
          for (int c = 0; c < 3; ++c)
            input[(n * 3 + c) * plane + static_cast<std::size_t>(y) * width + x] = lines[n].at<std::uint8_t>(y, x) / 127.5f - 1.0f;
    return input;
  }

  double run_ms(std::vector<float>& input, int batch, int width) {
    const std::array<int64_t, 4> shape{batch, 3, 48, width};
    auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value t = Ort::Value::CreateTensor<float>(mem, input.data(), input.size(), shape.data(), shape.size());
    Ort::AllocatorWithDefaultOptions alloc;
    const std::string in = session_.GetInputNameAllocated(0, alloc).get();
    const std::string out = session_.GetOutputNameAllocated(0, alloc).get();
    const char* in_names[] = {in.c_str()};
    const char* out_names[] = {out.c_str()};
    const auto t0 = std::chrono::steady_clock::now();
    auto result = session_.Run(Ort::RunOptions{nullptr}, in_names, &t, 1, out_names, 1);
    return ms_since(t0);
  }

 private:
  static Ort::SessionOptions options() {
    Ort::SessionOptions o;  // as the program's engine: 2 threads inside, 1 across, no spinning
    o.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    o.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    o.SetIntraOpNumThreads(2);
    o.SetInterOpNumThreads(1);
    o.AddConfigEntry("session.intra_op.allow_spinning", "0");
    o.AddConfigEntry("session.inter_op.allow_spinning", "0");
    return o;
  }
  Ort::Env env_{ORT_LOGGING_LEVEL_ERROR, "bench"};
  Ort::Session session_;
};

template <typename F>
double median_ms(int reps, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < reps; ++i) v.push_back(f());
  return percentile(v, 0.5);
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

const std::array<std::string, 3> OFFER{"烈焰之心", "冰霜护甲", "雷霆一击"};

// A read against the model alone, strip by strip, and the ready offer as a whole. The compared
// figures are taken in turn within each repetition, so that a change in the machine's load between
// them does not pass for a difference.
void speed_report(bool quick) {
  const int reps = quick ? 7 : 15;
  BareModel model;
  std::vector<double> ratios, model_ms, read_ms;
  const auto names = fixture_names();
  for (std::size_t i = 0; i < names.size(); i += quick ? 8 : 4) {
    const cv::Mat img = to_region(test::render_strip(names[i], i % 8 ? 320 : 240, i % 8 ? 60 : 45));
    int width = 0;
    auto input = BareModel::tensor_of({img}, width);
    std::vector<double> m, r;
    for (int k = 0; k < reps; ++k) {
      m.push_back(model.run_ms(input, 1, width));
      const auto t0 = std::chrono::steady_clock::now();
      g_engine->read(img, false);
      r.push_back(ms_since(t0));
    }
    model_ms.push_back(percentile(m, 0.5));
    read_ms.push_back(percentile(r, 0.5));
    ratios.push_back(read_ms.back() / model_ms.back());
  }
  std::cout << fmt::format("\nsingle-line read of one strip: model alone median {:.2f} ms, read median {:.2f} ms; "
                           "read / model per strip: median {:.3f}, max {:.3f} ({} strips, {} runs each)\n",
                           percentile(model_ms, 0.5), percentile(read_ms, 0.5), percentile(ratios, 0.5),
                           percentile(ratios, 1.0), ratios.size(), reps);

  const cv::Mat frame = test::offer_frame(2560, 1440, OFFER);
  std::vector<cv::Mat> strips;
  for (const auto& [key, r] : regions_for_size(2560, 1440))
    strips.push_back(to_region(frame(cv::Rect(r.left, r.top, r.width, r.height))));
  int width = 0;
  auto batch = BareModel::tensor_of(strips, width);
  std::vector<std::vector<float>> singles;
  std::vector<int> widths;
  for (const auto& s : strips) {
    widths.push_back(0);
    singles.push_back(BareModel::tensor_of({s}, widths.back()));
  }
  std::vector<double> one_by_one, batched;
  for (int k = 0; k < reps; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < strips.size(); ++i) sum += model.run_ms(singles[i], 1, widths[i]);
    one_by_one.push_back(sum);
    batched.push_back(model.run_ms(batch, 3, width));
  }
  std::cout << fmt::format("model alone, the offer's three strips ({} px wide at most): one after another median {:.2f} ms, "
                           "as one batch median {:.2f} ms\n",
                           width, percentile(one_by_one, 0.5), percentile(batched, 0.5));

  BenchStore store;
  GameAnalyzer::Deps deps;
  deps.ocr = g_engine;
  deps.screen = std::make_shared<ImageScreen>(frame);
  GameAnalyzer a(store.dm, deps);
  std::vector<double> offer;
  for (int i = 0; i < (quick ? 15 : 41); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = a.analyze("探险家");
    offer.push_back(ms_since(t0));
    if (r.cards.size() != 3 || !r.cards[0].is_valid()) std::cout << "  offer not read\n";
  }
  std::cout << fmt::format("ready offer (2560x1440, three cards): median {:.2f} ms, p90 {:.2f} ms over {} analyses\n",
                           percentile(offer, 0.5), percentile(offer, 0.9), offer.size());
}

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
  deps.screen = std::make_shared<ImageScreen>(test::offer_frame(2560, 1440, OFFER));
  GameAnalyzer a(store.dm, deps);
  for (auto _ : state) {
    const auto r = a.analyze("探险家");
    if (r.cards.size() != 3 || !r.cards[0].is_valid()) state.SkipWithError("offer not read");
  }
}
BENCHMARK(BM_AnalyzeReadyOffer)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, speed_only = false;
  OcrEngineSettings settings;  // the program's: 2 threads inside, 1 across, no spinning
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--speed") == 0) speed_only = true;
    else if (std::strcmp(argv[i], "--spin") == 0) settings.allow_spinning = true;
    else args.push_back(argv[i]);
  }
  std::cout << fmt::format("OCR threads: intra {}, inter {}, spinning {}\n", settings.intra_threads,
                           settings.inter_threads, settings.allow_spinning ? "on" : "off");
  set_log_sink([](std::string_view) {});
  g_engine = std::make_shared<OnnxOcrEngine>(std::filesystem::path(VANTREL_SOURCE_DIR) / "models", settings);
  g_engine->read(cv::Mat::zeros(48, 320, CV_8UC1), true);  // warm-up, as the program does
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::cout << fmt::format("load average {:.2f} {:.2f} {:.2f} on {} cores\n", load[0], load[1], load[2],
                             std::thread::hardware_concurrency());
  if (!speed_only) accuracy_report(*g_engine, quick, g_engine);
  speed_report(quick);

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
