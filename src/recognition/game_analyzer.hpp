#pragma once
// The offer analyzer: where the card name strips are, capturing them, reading and resolving each
// card, ranking the offer and attaching the hints.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/data_manager.hpp"
#include "platform/screen.hpp"
#include "recognition/combo_recipes.hpp"
#include "recognition/ctc_score.hpp"
#include "recognition/ocr_engine.hpp"
#include "recognition/records.hpp"

namespace vantrel {

struct Region {
  int top = 0;
  int left = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Region&) const = default;
};

using Regions = std::vector<std::pair<std::string, Region>>;  // "hex_1", "hex_2", "hex_3" in order

inline const std::vector<std::string> REGION_KEYS{"hex_1", "hex_2", "hex_3"};

// The three name strips for a screen, window or screenshot of width x height whose top-left corner
// is (0, 0). Shapes other than 16:9 use a centred 16:9 box (see card_box in the source).
Regions regions_for_size(int width, int height);
// The same for an area of the virtual screen (a window's client area or a display).
Regions regions_for_rect(const platform::ScreenRect& area);

// Where the cards are looked for: the client area of the game's window when the game shows one,
// else the first display (entry 1, or entry 0 when the list holds only the box).
struct CaptureArea {
  platform::ScreenRect rect;
  bool game_window = false;
};
CaptureArea capture_area(platform::ScreenService& screen);
Regions get_regions(platform::ScreenService& screen);

inline constexpr int OCR_INTRA_THREADS = 2;
inline constexpr double UI_PROBE_DARK_RATIO = 0.8;
inline constexpr double UI_PROBE_BRIGHT_MIN = 0.02;
inline constexpr double UI_PROBE_BRIGHT_MAX = 0.35;
inline constexpr double UI_PROBE_MIN_INTERVAL = 2.0;
inline constexpr int UI_PROBE_DARK_LEVEL = 60;
inline constexpr int UI_PROBE_BRIGHT_LEVEL = 170;
inline constexpr int UI_PROBE_MISS_LIMIT = 5;
inline constexpr int OCR_RETRY_ATTEMPTS = 6;
inline constexpr double OCR_RETRY_DELAY = 0.16;
// The game window may appear, move or change size after the analyzer is built: the regions are
// resolved again by the first capture pass that finds them older than this (seconds).
inline constexpr double REGIONS_REFRESH_INTERVAL = 2.0;
// A capture failure that repeats (locked screen, elevation prompt) is printed again only after
// this long (seconds), or at once when its text changes.
inline constexpr double CAPTURE_ERROR_REPEAT_INTERVAL = 60.0;

// What a card says in place of a rank when the champion has no statistics.
inline constexpr const char* NO_STATS_TEXT = "暂无统计";

inline const std::map<std::string, int> TIER_PRIORITY{{"棱彩", 0}, {"黄金", 1}, {"白银", 2}, {"未知", 3}};
inline const std::map<std::string, int> RARITY_PRIORITY{{"棱彩", 0}, {"黄金", 1}, {"事件抉择", 1}, {"白银", 2}};

// The PP-OCR engine from `models_dir` with the thread limits, falling back to the runtime's defaults
// (and saying so), warmed up. Throws when neither can be built.
std::shared_ptr<OcrEngine> build_ocr_engine(const std::filesystem::path& models_dir);

// Where the time of one analysis went.
struct AnalysisTimings {
  double capture_ms = 0;
  double ocr_ms = 0;
  double total_ms = 0;
};

// A capture of a game in exclusive fullscreen comes back black: every pixel of every strip at or
// below BLACK_PIXEL_MAX (of 255). An empty capture (a failure) is not black.
inline constexpr double BLACK_PIXEL_MAX = 12;
bool strips_all_black(const std::map<std::string, cv::Mat>& shots);

// What one probe of the screen saw: the card window, or a black picture.
struct UiProbe {
  bool cards = false;
  bool black = false;
  UiProbe(bool cards_seen = false, bool black_seen = false) : cards(cards_seen), black(black_seen) {}
};

class GameAnalyzer {
 public:
  struct Deps {
    std::shared_ptr<OcrEngine> ocr;
    std::shared_ptr<platform::ScreenService> screen;
    std::function<void(double seconds)> sleep;  // default: really sleep
    std::function<double()> clock;              // default: steady clock in seconds
    std::filesystem::path recipes_file;          // default: combo_recipes.json in the store's data folder
    std::mt19937* rng = nullptr;                 // default: a source of this analyzer's own
  };

  GameAnalyzer(std::shared_ptr<const DataManager> dm, Deps deps);

  // The real thing: the PP-OCR engine from `models_dir` and the desktop screen. Throws when the
  // OCR engine cannot be built even with default settings.
  static std::unique_ptr<GameAnalyzer> create(std::shared_ptr<const DataManager> dm,
                                              const std::filesystem::path& models_dir,
                                              std::shared_ptr<platform::ScreenService> screen = nullptr);

  // --- capture. Regions follow the game's window: resolved at construction and again by a capture
  // pass when older than REGIONS_REFRESH_INTERVAL, so the probe (several a second) keeps them
  // fresh at the cost of one window lookup every 2 s.
  Regions regions() const;
  void refresh_regions();
  std::map<std::string, cv::Mat> capture_all_regions(const std::vector<std::string>& keys = {});
  static bool looks_like_card(const cv::Mat& arr);
  bool probe_ui();
  // The probe over all three strips, which also tells a black picture (then no card is looked for).
  UiProbe probe_ui_screen();

  // --- reading and resolving one card
  std::string ocr_text(const cv::Mat& img, bool use_det = true);
  static std::string _ocr_text_from(const OcrResult& result);
  static std::string clean_ocr_text(std::string_view txt);
  bool _known_exact(const std::string& hero_cn, const std::string& clean) const;
  static std::pair<std::optional<std::string>, std::optional<std::string>> _match_cascade(
      const std::string& clean, const std::vector<std::string>& keys);
  std::optional<AugmentHit> _ranked(const std::string& hero_cn, const std::string& key,
                                    AugmentRecord official_rec = nullptr) const;
  std::optional<AugmentHit> resolve_augment(const std::string& clean, const std::string& hero_cn) const;
  int _hero_augment_total(const std::string& hero_cn);
  std::optional<CardEntry> format_hit(const std::optional<AugmentHit>& hit, const std::string& hero_cn);
  CardEntry _ocr_and_match(const std::string& key, const cv::Mat* img, const std::string& hero_cn);
  // Single-line reads of several region images through one inference; an absent or failed image
  // gives an empty read. Engine failures are printed as by ocr_text and give empty reads.
  std::vector<LineRead> _fast_reads(const std::vector<const cv::Mat*>& imgs);
  // The card entry of an image whose single-line read is `fast`.
  CardEntry _match_read(const std::string& key, const cv::Mat* img, const std::string& hero_cn, const LineRead& fast);
  // The known name (pool and the hero's statistics) that a read's per-step probabilities make
  // clearly the most likely one, scored by CTC; absent when none stands out or the read has no
  // probabilities.
  std::optional<std::string> _best_by_scores(const std::string& hero_cn, const LineRead& read);
  // Whether a fast read that is an exact known name stands against the known names one character
  // or a suffix away from it (雷电护盾 / 雷电护盾（强化）, 双倍奉还 / 双倍奉还2).
  bool _exact_read_holds(const std::string& hero_cn, const std::string& key, const LineRead& read);

  // --- one offer
  AnalysisResult analyze(const std::string& hero_cn, const std::vector<std::string>& only_keys = {}, bool retry = true,
                         AnalysisTimings* timings = nullptr);

  const DataManager& dm() const { return *dm_; }
  OcrEngine& ocr() { return *ocr_; }
  int probe_miss_streak() const { return probe_miss_streak_; }

 private:
  double now() const { return clock_(); }

  std::shared_ptr<const DataManager> dm_;
  std::shared_ptr<OcrEngine> ocr_;
  std::shared_ptr<platform::ScreenService> screen_;
  std::function<void(double)> sleep_;
  std::function<double()> clock_;
  ComboRecipes* recipes_;
  RouteRandom random_;  // locked: an automatic and a manual analysis may draw at once
  // Two analyses (an automatic and a manual one) may capture at once.
  Regions current_regions();
  void resolve_regions_locked();
  void report_capture_failure(const std::string& what);
  cv::Mat region_image(const platform::PixelImage& px, const Region& r);

  mutable std::mutex regions_mutex_;
  Regions regions_;
  double regions_at_ = 0;
  std::optional<platform::ScreenRect> game_window_;  // the window regions_ follow, if any
  std::atomic<bool> size_mismatch_reported_{false};
  std::mutex capture_log_mutex_;
  std::optional<std::string> last_capture_error_;
  double last_capture_error_at_ = 0;
  int capture_error_repeats_ = 0;
  std::vector<std::string> official_keys_;  // official_names keys in database order
  // A known name in the recognition model's classes, for scoring reads (_best_by_scores).
  struct ScoredName {
    std::string key;
    std::u32string chars;  // of the key
    NameScorer::Labels labels;
  };
  // Built on first use from the engine's classes, with the pool's names.
  const NameScorer* scorer();
  const std::vector<ScoredName>& pool_labels();
  std::shared_ptr<const std::vector<ScoredName>> hero_labels(const std::string& hero_cn);
  std::once_flag pool_labels_once_;
  std::unique_ptr<NameScorer> scorer_;
  std::vector<ScoredName> pool_labels_;
  std::map<std::string, std::shared_ptr<const std::vector<ScoredName>>> hero_labels_;  // under count_mutex_

  int probe_miss_streak_ = 0;
  bool probe_card(const cv::Mat& middle);
  double probe_last_ocr_ = 0;
  std::mutex count_mutex_;
  std::map<std::string, int> candidate_counts_;
  // Capture and read time of the analysis running on this thread, when it wants them.
  static thread_local AnalysisTimings* timings_;
};

}  // namespace vantrel
