// Data store construction and hero validation on a full-size data set generated here.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/data_manager.hpp"
#include "core/datafiles.hpp"
#include "core/fuzzy.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

using namespace vantrel;

namespace {

// 173 champions x 150 augments and a 223-record pool, written into a temporary base directory.
class BenchData {
 public:
  BenchData() {
    // The random suffix keeps two runs at the same time from writing into, or deleting, each
    // other's directory.
    base_ = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(std::random_device{}()));
    const auto data = base_ / "data";
    std::filesystem::create_directories(data);
    const std::filesystem::path shipped = std::filesystem::path(VANTREL_SOURCE_DIR) / "data";
    const NameMap champions = read_name_map(shipped / "champions.json");
    std::filesystem::copy_file(shipped / "champions.json", data / "champions.json");
    std::filesystem::copy_file(shipped / "pinyin_map.json", data / "pinyin_map.json");

    static const char* const tiers[] = {"白银", "黄金", "棱彩"};
    std::vector<HeroAugmentRow> rows;
    for (const auto& [cn, en] : champions) {
      heroes_.push_back(cn);
      // Tiers rotate while the overall rank counts up, so the rank inside a tier grows every third
      // row: a = 4 gives 黄金, overall rank 5, tier rank 2.
      for (int a = 0; a < 150; ++a)
        rows.push_back({cn, en, tiers[a % 3], a + 1, a / 3 + 1, augment_name(a)});
    }
    std::string error;
    write_hero_augments(data / "hero_augments.csv", rows, error);

    ojson db = {{"schema", "zerrowin.augments.official/v2"}, {"augments", ojson::array()}};
    // The first 150 pool names equal those in the statistics rows, as both come from augment_name;
    // 150 to 222 exist in the pool only.
    for (int i = 0; i < 223; ++i)
      db["augments"].push_back({{"apiName", "ARAM_Aug" + std::to_string(i)},
                                {"nameZh", augment_name(i)},
                                {"nameEn", "Augment Number " + std::to_string(i)},
                                {"rarityZh", tiers[i % 3]},
                                {"inAramPool", true}});
    write_augments_official(data / "augments_official.json", db, error);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~BenchData() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  const std::filesystem::path& base() const { return base_; }
  const std::vector<std::string>& heroes() const { return heroes_; }

  // Two words picked by the last two digits, then the number itself: 57 gives 利刃灵魂57. The words
  // repeat after 100 names, so 7 and 107 differ only in the number, which keeps every name unique.
  static std::string augment_name(int i) {
    static const char* const parts[] = {"海克斯", "术士", "果汁", "核心", "大力士", "灵魂", "闪电", "利刃", "旋转", "刷新"};
    return std::string(parts[i % 10]) + parts[(i / 10) % 10] + std::to_string(i);
  }

 private:
  std::filesystem::path base_;
  std::vector<std::string> heroes_;
};

// The data set is written on the first call and shared by the benchmarks that need it, then
// removed when the static is destroyed at normal exit. Call it before the timed loop, or its setup
// is measured too.
const BenchData& bench_data() {
  static BenchData d;
  return d;
}

// Discards log lines so that writing them does not count in the timings; the sink stays replaced
// for the rest of the run.
void quiet() {
  set_log_sink([](std::string_view) {});
}

void BM_DataManagerConstruct(benchmark::State& state) {
  quiet();
  const auto& d = bench_data();
  for (auto _ : state) {
    // Each iteration also destroys the store, so the figure covers construction and teardown
    // together.
    DataManager dm(d.base());
    benchmark::DoNotOptimize(dm.hero_data.size());
  }
}
BENCHMARK(BM_DataManagerConstruct)->Unit(benchmark::kMillisecond);

void BM_ValidateMisspelt(benchmark::State& state) {
  quiet();
  // Built once outside the loop, which leaves only the lookup in the timing.
  const DataManager dm(bench_data().base());
  // Misspelt names: one character changed, which no index hits and only the fuzzy pass resolves.
  const std::vector<std::string> names{"探险佳", "九尾妖胡", "疾风剑毫", "暗夜猎首"};
  std::size_t i = 0;
  // Cycles through the four names, so the reported time is an average over them.
  for (auto _ : state) benchmark::DoNotOptimize(dm.validate_hero(names[i++ % names.size()]));
}
BENCHMARK(BM_ValidateMisspelt)->Unit(benchmark::kMicrosecond);

void BM_WRatioShortChinese(benchmark::State& state) {
  // Decoded before the loop so that only the scoring is timed. The texts have 5 and 10 characters
  // and share the run 海克斯核, so neither contains the other.
  const auto a = utf8_to_u32("海克斯核芯");
  const auto b = utf8_to_u32("这不是一个海克斯核心");
  for (auto _ : state) benchmark::DoNotOptimize(fuzzy::wratio(a, b));
}
BENCHMARK(BM_WRatioShortChinese);

}  // namespace

BENCHMARK_MAIN();
