#include "recognition/game_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fmt/format.h>
#include <set>
#include <thread>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "core/fuzzy.hpp"
#include "core/json_fields.hpp"
#include "core/log.hpp"
#include "recognition/ctc_score.hpp"
#include "recognition/style_detect.hpp"
#include "core/text.hpp"

namespace vantrel {

thread_local AnalysisTimings* GameAnalyzer::timings_ = nullptr;

namespace {

constexpr const char* NO_TEXT = "⚠ 无文字\n可点左上角「刷新识别」";
constexpr const char* NOT_RECOGNISED = "⚠ 未识别\n可点左上角「刷新识别」";

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool is_name_char(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
         (cp >= '0' && cp <= '9');
}

// Grey by the ITU-R 601-2 luma weights.
cv::Mat to_grey(const platform::PixelImage& px) {
  if (px.width <= 0 || px.height <= 0 ||
      px.bgra.size() != static_cast<std::size_t>(px.width) * static_cast<std::size_t>(px.height) * 4)
    throw std::runtime_error(fmt::format("截图数据不完整 ({}×{}, {} 字节)", px.width, px.height, px.bgra.size()));
  cv::Mat grey(px.height, px.width, CV_8UC1);
  for (int y = 0; y < px.height; ++y) {
    const std::uint8_t* src = px.bgra.data() + static_cast<std::size_t>(y) * px.width * 4;
    auto* dst = grey.ptr<std::uint8_t>(y);
    for (int x = 0; x < px.width; ++x, src += 4)
      dst[x] = static_cast<std::uint8_t>((src[2] * 299 + src[1] * 587 + src[0] * 114) / 1000);
  }
  return grey;
}

// The part of a width x height area where the card layout lies. The layout was measured on 16:9
// screens (2560x1440, 1920x1080), which keep it whole; shapes within 1 % of 16:9 (1366x768) too.
// For other shapes this ASSUMES that the game keeps its 16:9 layout in a centred box: full height
// on wider areas (3440x1440: 2560x1440 in the middle), full width on narrower ones (1920x1200:
// 1920x1080 in the middle). Not yet checked against the game on such screens; a saved screenshot
// through vantrel-analyze shows where the strips fall, and this is the one place to correct.
platform::ScreenRect card_box(int width, int height) {
  const long wide = 9L * width, tall = 16L * height;
  if (std::abs(wide - tall) * 100 <= tall) return {0, 0, width, height};
  if (wide > tall) {
    const int w = static_cast<int>(16L * height / 9);
    return {(width - w) / 2, 0, w, height};
  }
  const int h = static_cast<int>(9L * width / 16);
  return {0, (height - h) / 2, width, h};
}

std::string rarity_of(const AugmentRecord& rec) { return rec ? json_string(*rec, "rarityZh") : std::string(); }

}  // namespace

Regions regions_for_size(int width, int height) {
  const platform::ScreenRect box = card_box(width, height);
  const double w = box.width, h = box.height;
  auto make = [&](double left) {
    return Region{box.top + static_cast<int>(0.375 * h), box.left + static_cast<int>(left * w),
                  static_cast<int>(0.125 * w), static_cast<int>(0.0417 * h)};
  };
  return {{"hex_1", make(0.2539)}, {"hex_2", make(0.4414)}, {"hex_3", make(0.625)}};
}

Regions regions_for_rect(const platform::ScreenRect& area) {
  Regions out = regions_for_size(area.width, area.height);
  for (auto& [key, r] : out) {
    r.left += area.left;
    r.top += area.top;
  }
  return out;
}

CaptureArea capture_area(platform::ScreenService& screen) {
  if (auto window = screen.game_window()) return {*window, true};
  const auto displays = screen.displays();
  if (displays.empty()) return {};
  return {displays.size() > 1 ? displays[1] : displays[0], false};
}

Regions get_regions(platform::ScreenService& screen) { return regions_for_rect(capture_area(screen).rect); }

GameAnalyzer::GameAnalyzer(std::shared_ptr<const DataManager> dm, Deps deps)
    : dm_(std::move(dm)),
      ocr_(std::move(deps.ocr)),
      screen_(std::move(deps.screen)),
      sleep_(deps.sleep ? std::move(deps.sleep)
                        : [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }),
      clock_(deps.clock ? std::move(deps.clock) : steady_seconds),
      recipes_(&ComboRecipes::for_file(deps.recipes_file.empty() ? dm_->data_dir / "combo_recipes.json"
                                                                  : deps.recipes_file)),
      random_(deps.rng) {
  if (screen_) {
    std::lock_guard lock(regions_mutex_);
    resolve_regions_locked();
  }
  for (const auto& [key, rec] : dm_->official_names) official_keys_.push_back(key);
}

// ---------------------------------------------------------------- capture and probe

Regions GameAnalyzer::regions() const {
  std::lock_guard lock(regions_mutex_);
  return regions_;
}

void GameAnalyzer::refresh_regions() {
  if (!screen_) return;
  std::lock_guard lock(regions_mutex_);
  resolve_regions_locked();
}

Regions GameAnalyzer::current_regions() {
  std::lock_guard lock(regions_mutex_);
  if (screen_ && now() - regions_at_ >= REGIONS_REFRESH_INTERVAL) resolve_regions_locked();
  return regions_;
}

void GameAnalyzer::resolve_regions_locked() {
  const CaptureArea area = capture_area(*screen_);
  // The screen could not be asked (an X server that refused one connection): keep the regions
  // found before and ask again at the next capture rather than at the next scheduled refresh.
  if ((area.rect.width <= 0 || area.rect.height <= 0) && !regions_.empty() && regions_.front().second.width > 0)
    return;
  const std::optional<platform::ScreenRect> window =
      area.game_window ? std::optional<platform::ScreenRect>(area.rect) : std::nullopt;
  if (window && window != game_window_)
    log_line(fmt::format("识别区域跟随游戏窗口: {}×{}，位置 ({}, {})", window->width, window->height, window->left,
                         window->top));
  else if (!window && game_window_)
    log_line("未找到游戏窗口，识别区域改用主显示器");
  game_window_ = window;
  regions_ = regions_for_rect(area.rect);
  regions_at_ = now();
}

// The grab should have the region's size; a screen scaled behind our back (a process that is not
// DPI aware on a 125 % or 150 % display) hands back another size, and reading it as if it were
// the region gives garbage. Scaled straight to the region image's size: one resampling, not two.
cv::Mat GameAnalyzer::region_image(const platform::PixelImage& px, const Region& r) {
  const cv::Mat grey = to_grey(px);
  const cv::Size target(r.width * 2, r.height * 2);
  if (px.width != r.width || px.height != r.height) {
    if (!size_mismatch_reported_.exchange(true))
      log_line(fmt::format("⚠ 截图尺寸与识别区域不符（区域 {}×{}，截得 {}×{}），已按区域缩放；"
                           "请检查系统显示缩放设置",
                           r.width, r.height, px.width, px.height));
  }
  const bool shrink = target.width < grey.cols || target.height < grey.rows;
  cv::Mat out;
  cv::resize(grey, out, target, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_CUBIC);
  return out;
}

void GameAnalyzer::report_capture_failure(const std::string& what) {
  std::lock_guard lock(capture_log_mutex_);
  const double t = now();
  if (last_capture_error_ == what && t - last_capture_error_at_ < CAPTURE_ERROR_REPEAT_INTERVAL) {
    ++capture_error_repeats_;
    return;
  }
  std::string line = fmt::format("批量截图失败: {}", what);
  if (last_capture_error_ == what && capture_error_repeats_ > 0)
    line += fmt::format("（此前一分钟内另有 {} 次相同失败）", capture_error_repeats_);
  log_line(line);
  last_capture_error_ = what;
  last_capture_error_at_ = t;
  capture_error_repeats_ = 0;
}

std::map<std::string, cv::Mat> GameAnalyzer::capture_all_regions(const std::vector<std::string>& keys) {
  const auto t0 = std::chrono::steady_clock::now();
  std::map<std::string, cv::Mat> out;
  const std::vector<std::string>& wanted = keys.empty() ? REGION_KEYS : keys;
  try {
    if (!screen_) throw std::runtime_error("没有屏幕");
    const Regions regions = current_regions();
    auto grabber = screen_->open();
    for (const auto& key : wanted) {
      auto it = std::find_if(regions.begin(), regions.end(), [&](const auto& r) { return r.first == key; });
      if (it == regions.end()) continue;
      const Region& r = it->second;
      out[key] = region_image(grabber->grab({r.left, r.top, r.width, r.height}), r);
    }
  } catch (const std::exception& e) {
    report_capture_failure(e.what());
  }
  if (timings_) timings_->capture_ms += ms_since(t0);
  return out;
}

bool GameAnalyzer::looks_like_card(const cv::Mat& arr) {
  if (arr.empty() || arr.type() != CV_8UC1) return false;
  std::size_t samples = 0, dark = 0, bright = 0;
  for (int y = 0; y < arr.rows; y += 2) {
    const auto* row = arr.ptr<std::uint8_t>(y);
    for (int x = 0; x < arr.cols; x += 2) {
      const int v = row[x];
      dark += v < UI_PROBE_DARK_LEVEL;
      bright += v > UI_PROBE_BRIGHT_LEVEL;
      ++samples;
    }
  }
  const double d = static_cast<double>(dark) / samples;
  const double b = static_cast<double>(bright) / samples;
  return d >= UI_PROBE_DARK_RATIO && b >= UI_PROBE_BRIGHT_MIN && b <= UI_PROBE_BRIGHT_MAX;
}

bool strips_all_black(const std::map<std::string, cv::Mat>& shots) {
  if (shots.empty()) return false;
  for (const auto& [name, img] : shots) {
    if (img.empty()) return false;
    double high = 0;
    cv::minMaxLoc(img.reshape(1), nullptr, &high);
    if (high > BLACK_PIXEL_MAX) return false;
  }
  return true;
}

bool GameAnalyzer::probe_ui() {
  auto shots = capture_all_regions({"hex_2"});
  auto it = shots.find("hex_2");
  return it != shots.end() && probe_card(it->second);
}

UiProbe GameAnalyzer::probe_ui_screen() {
  // One strip per poll, as the probe always read; the other two only when that one is black, to
  // tell a black capture from a dark scene.
  auto shots = capture_all_regions({"hex_2"});
  if (strips_all_black(shots)) {
    shots.merge(capture_all_regions({"hex_1", "hex_3"}));
    if (strips_all_black(shots)) return {false, true};
  }
  const auto it = shots.find("hex_2");
  return {it != shots.end() && probe_card(it->second), false};
}

bool GameAnalyzer::probe_card(const cv::Mat& middle) {
  if (!looks_like_card(middle)) {
    probe_miss_streak_ = 0;
    return false;
  }
  const double t = now();
  if (probe_miss_streak_ >= UI_PROBE_MISS_LIMIT && t - probe_last_ocr_ < UI_PROBE_MIN_INTERVAL) return false;
  probe_last_ocr_ = t;
  std::string text;
  try {
    text = ocr_text(middle, false);
  } catch (const std::exception& e) {
    log_line(fmt::format("UI 探测 OCR 异常: {}", e.what()));
    return false;
  }
  const bool hit = utf8_to_u32(trim(text)).size() >= 2;
  probe_miss_streak_ = hit ? 0 : probe_miss_streak_ + 1;
  return hit;
}

// ---------------------------------------------------------------- one card

std::string GameAnalyzer::_ocr_text_from(const OcrResult& result) {
  std::string joined;
  for (const auto& item : result) joined += item.text;
  std::string out;
  for (char c : joined)
    if (c != ' ' && c != '.') out.push_back(c);
  return out;
}

std::string GameAnalyzer::ocr_text(const cv::Mat& img, bool use_det) {
  const auto t0 = std::chrono::steady_clock::now();
  std::string text;
  try {
    if (!ocr_) throw std::runtime_error("OCR 引擎不可用");
    text = _ocr_text_from(ocr_->read(img, use_det));
  } catch (const std::exception& e) {
    log_line(fmt::format("OCR 异常 (use_det={}): {}", use_det ? "True" : "False", e.what()));
  }
  if (timings_) timings_->ocr_ms += ms_since(t0);
  return text;
}

std::string GameAnalyzer::clean_ocr_text(std::string_view txt) {
  const std::u32string s = utf8_to_u32(trim(txt));
  std::size_t b = 0, e = s.size();
  while (b < e && !is_name_char(s[b])) ++b;
  while (e > b && !is_name_char(s[e - 1])) --e;
  return u32_to_utf8(std::u32string_view(s).substr(b, e - b));
}

bool GameAnalyzer::_known_exact(const std::string& hero_cn, const std::string& clean) const {
  if (clean.empty()) return false;
  const std::string key = normalize_augment_key(clean);
  if (dm_->official_names.contains(key)) return true;
  auto it = dm_->hero_norm.find(hero_cn);
  return it != dm_->hero_norm.end() && it->second.contains(key);
}

std::pair<std::optional<std::string>, std::optional<std::string>> GameAnalyzer::_match_cascade(
    const std::string& clean, const std::vector<std::string>& keys) {
  if (clean.empty() || keys.empty()) return {};
  try {
    const std::u32string text = utf8_to_u32(clean);
    const double n = std::max<std::size_t>(text.size(), 1);
    for (const auto& k : keys)
      if (k == clean) return {k, "exact"};

    std::vector<std::u32string> choices;
    choices.reserve(keys.size());
    for (const auto& k : keys) choices.push_back(utf8_to_u32(k));
    auto length_ratio = [&](std::size_t i) { return static_cast<double>(choices[i].size()) / n; };

    if (auto m = fuzzy::extract_one(text, choices, fuzzy::Scorer::Ratio);
        m && m->score >= 70 && length_ratio(m->index) >= 0.5 && length_ratio(m->index) <= 2.0)
      return {keys[m->index], "ratio"};
    if (auto m = fuzzy::extract_one(text, choices, fuzzy::Scorer::PartialRatio);
        m && m->score >= 85 && length_ratio(m->index) >= 0.6 && length_ratio(m->index) <= 1.7)
      return {keys[m->index], "partial"};

    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (choices[i].size() < 3) continue;
      if (clean.find(keys[i]) != std::string::npos) return {keys[i], "contain"};
      if (keys[i].find(clean) != std::string::npos && text.size() >= 2 && text.size() >= 0.7 * choices[i].size())
        return {keys[i], "contain-close"};
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("匹配异常: {}", e.what()));
  }
  return {};
}

std::optional<AugmentHit> GameAnalyzer::_ranked(const std::string& hero_cn, const std::string& key,
                                                AugmentRecord official_rec) const {
  if (key.empty()) return std::nullopt;
  auto hero = dm_->hero_norm.find(hero_cn);
  if (hero == dm_->hero_norm.end()) return std::nullopt;
  const auto* entry = hero->second.find(key);
  if (!entry) return std::nullopt;
  if (!official_rec) {
    if (const auto* rec = dm_->official_names.find(key)) official_rec = *rec;
  }
  return AugmentHit{entry->first, entry->second, std::move(official_rec)};
}

std::optional<AugmentHit> GameAnalyzer::resolve_augment(const std::string& clean, const std::string& hero_cn) const {
  const std::string key = normalize_augment_key(clean);
  if (key.empty()) return std::nullopt;
  if (auto hit = _ranked(hero_cn, key)) return hit;

  auto from_pool = [&](const AugmentRecord& rec) -> AugmentHit {
    const std::string zh = json_text(*rec, "nameZh");
    if (auto hit = _ranked(hero_cn, normalize_augment_key(zh), rec)) return *hit;
    std::string display = zh;
    if (display.empty()) display = json_text(*rec, "nameEn");
    if (display.empty()) display = UNKNOWN_AUGMENT;
    return AugmentHit{display, std::nullopt, rec};
  };

  if (dm_->official_ready) {
    if (const auto* rec = dm_->official_names.find(key)) return from_pool(*rec);
    if (auto [m, stage] = _match_cascade(key, official_keys_); m) return from_pool(dm_->official_names.at(*m));
  }

  auto hero = dm_->hero_norm.find(hero_cn);
  if (hero != dm_->hero_norm.end() && !hero->second.empty()) {
    std::vector<std::string> keys;
    keys.reserve(hero->second.size());
    for (const auto& [k, entry] : hero->second) keys.push_back(k);
    if (auto [m, stage] = _match_cascade(key, keys); m) {
      const auto& [name, rec] = hero->second.at(*m);
      const auto* official = dm_->official_names.find(*m);
      return AugmentHit{name, rec, official ? *official : nullptr};
    }
  }
  return std::nullopt;
}

int GameAnalyzer::_hero_augment_total(const std::string& hero_cn) {
  {
    std::lock_guard lock(count_mutex_);
    if (auto it = candidate_counts_.find(hero_cn); it != candidate_counts_.end()) return it->second;
  }
  auto hero = dm_->hero_norm.find(hero_cn);
  const int n = hero == dm_->hero_norm.end() ? 0 : static_cast<int>(hero->second.size());
  std::lock_guard lock(count_mutex_);
  candidate_counts_[hero_cn] = n;
  return n;
}

std::optional<CardEntry> GameAnalyzer::format_hit(const std::optional<AugmentHit>& hit, const std::string& hero_cn) {
  if (!hit) return std::nullopt;
  const std::string display = hit->display.empty() ? std::string(UNKNOWN_AUGMENT) : hit->display;
  CardEntry e;
  if (hit->info) {
    const std::string tier = hit->info->tier.empty() ? "?" : hit->info->tier;
    const int o_rank = hit->info->overall_rank;
    const int total = _hero_augment_total(hero_cn);
    std::string tail = fmt::format("总榜 {}", o_rank);
    if (total != 0) tail += fmt::format(" / {}", total);
    e.text = fmt::format("【{}】\n{} · {}", display, tier, tail);
    e.tier = tier;
    e.t_rank = hit->info->t_rank;
    e.overall_rank = o_rank;
  } else {
    std::string head = rarity_of(hit->official_rec);
    if (head.empty()) head = "官方池内";
    // A champion the statistics lack (all of them before the first update) is not "unranked": it
    // has no statistics at all, and the player should hear that rather than a verdict on the card.
    e.text = fmt::format("【{}】\n{} · {}", display, head, dm_->has_stats(hero_cn) ? "暂无排名" : NO_STATS_TEXT);
    e.tier = "未知";
    e.t_rank = NO_RANK;
    e.overall_rank = NO_RANK;
  }
  return e;
}

CardEntry GameAnalyzer::_ocr_and_match(const std::string& key, const cv::Mat* img, const std::string& hero_cn) {
  if (!img || img->empty()) return _match_read(key, img, hero_cn, LineRead{});
  return _match_read(key, img, hero_cn, _fast_reads({img}).front());
}

std::vector<LineRead> GameAnalyzer::_fast_reads(const std::vector<const cv::Mat*>& imgs) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<cv::Mat> greys;
  for (const cv::Mat* img : imgs) greys.push_back(img ? *img : cv::Mat());
  std::vector<LineRead> reads(imgs.size());
  try {
    if (!ocr_) throw std::runtime_error("OCR 引擎不可用");
    auto got = ocr_->read_lines(greys);
    if (got.size() == reads.size()) reads = std::move(got);
  } catch (const std::exception& e) {
    log_line(fmt::format("OCR 异常 (use_det=False): {}", e.what()));
  }
  if (timings_) timings_->ocr_ms += ms_since(t0);
  return reads;
}

const std::vector<GameAnalyzer::ScoredName>& GameAnalyzer::pool_labels() {
  std::call_once(pool_labels_once_, [this] {
    if (!ocr_) return;
    auto scorer = std::make_unique<NameScorer>(ocr_->classes());
    if (scorer->empty()) return;
    for (const auto& [key, rec] : dm_->official_names) {
      // Score the name as the game writes it, not its key (the same name characters, though).
      std::string name = json_text_form(rec->value("nameZh", ojson()));
      if (normalize_augment_key(name) != key) name = json_text_form(rec->value("nameEn", ojson()));
      if (normalize_augment_key(name) != key) name = key;
      if (auto labels = scorer->labels(name); !labels.empty())
        pool_labels_.push_back({key, utf8_to_u32(key), std::move(labels)});
    }
    scorer_ = std::move(scorer);
  });
  return pool_labels_;
}

const NameScorer* GameAnalyzer::scorer() {
  pool_labels();
  return scorer_.get();
}

std::shared_ptr<const std::vector<GameAnalyzer::ScoredName>> GameAnalyzer::hero_labels(const std::string& hero_cn) {
  {
    std::lock_guard lock(count_mutex_);
    if (auto it = hero_labels_.find(hero_cn); it != hero_labels_.end()) return it->second;
  }
  auto out = std::make_shared<std::vector<ScoredName>>();
  auto hero = dm_->hero_norm.find(hero_cn);
  if (const NameScorer* s = scorer(); s && hero != dm_->hero_norm.end())
    for (const auto& [key, entry] : hero->second)
      if (auto labels = s->labels(entry.first); !labels.empty()) out->push_back({key, utf8_to_u32(key), std::move(labels)});
  std::lock_guard lock(count_mutex_);
  return hero_labels_.emplace(hero_cn, std::move(out)).first->second;
}

namespace {

// How much less likely than the greedy read itself the best known name may be (natural log): about
// one character the model put second, or one it barely saw; a name the strip does not show costs
// far more (an unrelated text, a name not in the pool).
constexpr double SCORE_MAX_DROP = 6.0;
// How much more likely the best known name must be than the next (natural log, e^3 = 20 times).
constexpr double SCORE_MARGIN = 3.0;

// Another name is a near one when it is the same name with something added at the end (a suffix
// such as （强化） or a level digit), or the same length with one character changed.
bool near_name(const std::u32string& a, const std::u32string& b) {
  if (a == b) return false;
  const auto& [shorter, longer] = a.size() <= b.size() ? std::tie(a, b) : std::tie(b, a);
  if (shorter.size() < longer.size()) return longer.compare(0, shorter.size(), shorter) == 0;
  int changed = 0;
  for (std::size_t i = 0; i < a.size() && changed < 2; ++i) changed += a[i] != b[i];
  return changed == 1;
}

}  // namespace

std::optional<std::string> GameAnalyzer::_best_by_scores(const std::string& hero_cn, const LineRead& read) {
  const NameScorer* s = scorer();
  if (!s || read.scores.empty()) return std::nullopt;
  const NameScorer::Line line = s->prepare(read.scores);
  // The greedy read itself is the yardstick: what the model found most likely, path by path.
  const double greedy = s->log_likelihood(line, s->labels(read.item.text));
  if (!std::isfinite(greedy)) return std::nullopt;
  double best = -std::numeric_limits<double>::infinity(), second = best;
  const std::string* best_key = nullptr;
  auto consider = [&](const ScoredName& c) {
    if (best_key && c.key == *best_key) return;  // the same name from the pool and the statistics
    const double score = s->log_likelihood(line, c.labels);
    if (score > best) {
      second = best;
      best = score;
      best_key = &c.key;
    } else if (score > second) {
      second = score;
    }
  };
  const auto hero = hero_labels(hero_cn);
  if (dm_->official_ready)
    for (const auto& c : pool_labels()) consider(c);
  for (const auto& c : *hero) consider(c);
  if (!best_key || best < greedy - SCORE_MAX_DROP || best - second < SCORE_MARGIN) return std::nullopt;
  return *best_key;
}

bool GameAnalyzer::_exact_read_holds(const std::string& hero_cn, const std::string& key, const LineRead& read) {
  const NameScorer* s = scorer();
  if (!s || read.scores.empty()) return true;
  const std::u32string k = utf8_to_u32(key);
  std::vector<const ScoredName*> near;
  const ScoredName* self = nullptr;
  const auto hero = hero_labels(hero_cn);
  for (const auto* names : {&pool_labels(), hero.get()}) {
    for (const auto& c : *names) {
      if (c.key == key) self = &c;
      else if (near_name(k, c.chars)) near.push_back(&c);
    }
  }
  if (near.empty() || !self) return true;
  const NameScorer::Line line = s->prepare(read.scores);
  const double own = s->log_likelihood(line, self->labels);
  for (const auto* c : near)
    if (own - s->log_likelihood(line, c->labels) < SCORE_MARGIN) return false;
  return true;
}

CardEntry GameAnalyzer::_match_read(const std::string& key, const cv::Mat* img, const std::string& hero_cn,
                                    const LineRead& fast_read) {
  if (!img || img->empty()) {
    CardEntry e;
    e.key = key;
    e.text = "截图错误";
    e.error = true;
    return e;
  }
  try {
    CardEntry e;
    e.key = key;
    e.valid = false;
    e.highlight = false;
    // Fast path: the single-line read is an exact known name, and no near name (a suffix, one
    // character) is about as likely. Otherwise the known name that the read's per-step
    // probabilities clearly favour; failing that, the full read with text detection.
    const std::string fast_raw = _ocr_text_from({fast_read.item});
    const std::string fast = clean_ocr_text(fast_raw);
    std::string text = fast;
    e.read = fast_raw;
    if (!_known_exact(hero_cn, fast) || !_exact_read_holds(hero_cn, normalize_augment_key(fast), fast_read)) {
      if (auto named = _best_by_scores(hero_cn, fast_read)) {
        text = *named;
      } else {
        const std::string full = ocr_text(*img, true);
        text = clean_ocr_text(full);
        if (text.empty()) text = fast;
        else e.read = full;
      }
    }
    if (text.empty()) {
      e.text = NO_TEXT;
      e.error = true;
      return e;
    }
    const auto hit = resolve_augment(text, hero_cn);
    if (!hit) {
      e.text = NOT_RECOGNISED;
      e.error = true;
      return e;
    }
    CardEntry shown = *format_hit(hit, hero_cn);
    e.text = shown.text;
    e.tier = shown.tier;
    e.t_rank = shown.t_rank;
    e.overall_rank = shown.overall_rank;
    e.display = hit->display;
    e.official_rec = hit->official_rec;
    e.valid = true;
    return e;
  } catch (const std::exception& ex) {
    log_line(fmt::format("处理异常 ({}): {}", key, ex.what()));
    CardEntry e;
    e.key = key;
    e.text = "Error";
    e.error = true;
    return e;
  }
}

// ---------------------------------------------------------------- one offer

AnalysisResult GameAnalyzer::analyze(const std::string& hero_cn, const std::vector<std::string>& only_keys, bool retry,
                                     AnalysisTimings* timings) {
  const auto t0 = std::chrono::steady_clock::now();
  AnalysisTimings* outer = timings_;
  timings_ = timings;
  struct Restore {
    AnalysisTimings*& slot;
    AnalysisTimings* value;
    ~Restore() { slot = value; }
  } restore{timings_, outer};

  AnalysisResult result;
  if (hero_cn.empty()) return result;
  std::vector<std::string> pending;
  for (const auto& k : only_keys.empty() ? REGION_KEYS : only_keys)
    if (std::find(REGION_KEYS.begin(), REGION_KEYS.end(), k) != REGION_KEYS.end()) pending.push_back(k);

  const int attempts = retry ? OCR_RETRY_ATTEMPTS : 1;
  for (int i = 0; i < attempts && !pending.empty(); ++i) {
    auto shots = capture_all_regions(pending);
    // The captured strips go through the recognition model as one batch: one inference with the
    // same threads instead of one per card.
    std::vector<const cv::Mat*> images;
    for (const auto& key : pending) {
      auto it = shots.find(key);
      images.push_back(it == shots.end() || it->second.empty() ? nullptr : &it->second);
    }
    const std::vector<LineRead> reads = _fast_reads(images);
    std::vector<std::string> still;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const std::string& key = pending[k];
      CardEntry entry = _match_read(key, images[k], hero_cn, reads[k]);
      if (entry.is_valid() || i == attempts - 1) result.cards.push_back(std::move(entry));
      else still.push_back(key);
    }
    pending = std::move(still);
    if (!pending.empty() && i < attempts - 1) sleep_(OCR_RETRY_DELAY * (i + 1));
  }

  // Recommendation: overall rank, tier, rank within tier, rarity; earlier entry on ties.
  CardEntry* best = nullptr;
  std::tuple<int, int, int, int> best_key;
  for (auto& e : result.cards) {
    if (!e.is_valid()) continue;
    auto tier = TIER_PRIORITY.find(e.tier.value_or("未知"));
    auto rarity = RARITY_PRIORITY.find(rarity_of(e.official_rec));
    const std::tuple<int, int, int, int> key{e.overall_rank.value_or(NO_RANK), tier == TIER_PRIORITY.end() ? 3 : tier->second,
                                             e.t_rank.value_or(NO_RANK), rarity == RARITY_PRIORITY.end() ? 9 : rarity->second};
    if (!best || key < best_key) {
      best = &e;
      best_key = key;
    }
  }
  if (best) best->highlight = true;

  try {
    auto [hint, text] = analyze_combo(result.cards);
    if (hint) {
      result.combo = std::move(hint);
      result.combo_text = std::move(text);
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("流派识别异常（不影响主流程）: {}", e.what()));
  }

  std::set<std::string> apis;
  for (const auto& e : result.cards) {
    if (!e.is_valid() || !e.official_rec) continue;
    const std::string api = json_text(*e.official_rec, "apiName");
    if (!api.empty()) apis.insert(api);
  }
  if (!apis.empty()) {
    try {
      auto hints = recipes_->analyze_offers(apis, random_);
      result.gamble = std::move(hints.gamble);
      result.route = std::move(hints.route);
    } catch (const std::exception& e) {
      log_line(fmt::format("玩法推荐异常（不影响主流程）: {}", e.what()));
    }
  }
  if (timings) timings->total_ms += ms_since(t0);
  return result;
}

}  // namespace vantrel
