// vantrel-build-augments: the maintainers' full build of the official augment database from
// CommunityDragon's mirror of the game files (cached in _augdata/), with its name index and
// rarity reference.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "cli/command_line.hpp"
#include "core/config.hpp"
#include "core/datafiles.hpp"
#include "core/json_fields.hpp"
#include "maintenance/augment_builder.hpp"
#include "platform/text.hpp"

using namespace vantrel;
using namespace vantrel::maintenance;

// Builds the database in memory from the cached or downloaded sources, compares its pool with the
// file already at the output path, and only then writes anything. The alias index and the rarity
// reference are derived from the same database object and follow it to disk, so the three files
// describe one build. A refused pool, a failed build or a failed write ends with exit code 1 and a
// message on standard error.
int main(int argc, char** argv) {
  CLI::App app{"构建官方海克斯数据库"};
  std::string locale = DEFAULT_LOCALE;
  std::string mode = DEFAULT_MODE;
  std::string cache, out;
  bool refresh = false;
  app.add_option("--locale", locale, "中文源文件的语言区域")->capture_default_str();
  app.add_option("--mode", mode,
                 "模式池名，逗号分隔取并集。ARAM 海克斯大乱斗 = KIWI，国服变体 = KIWI_JADE（缺后者会漏 24 个海克斯）")
      ->capture_default_str();
  app.add_option("--cache", cache, "下载缓存目录（默认：项目根目录下的 _augdata）");
  app.add_flag("--refresh", refresh, "即使已有缓存也重新下载全部源文件");
  app.add_option("--out", out, "数据库输出路径（默认：data/augments_official.json）");
  if (const auto exit_code = cli::start_tool(app, argc, argv)) return *exit_code;

  MaintenanceContext ctx = MaintenanceContext::from_config();
  const std::filesystem::path cache_dir = cache.empty() ? ctx.augdata_dir() : platform::utf8_path(cache);
  // --out moves the database alone: the two derived files below are still written to ctx.data_dir.
  const std::filesystem::path out_path = out.empty() ? ctx.data_dir / AUGMENTS_FILENAME : platform::utf8_path(out);
  try {
    AugmentBuilder builder(ctx);
    const ojson db = builder.build(locale, mode, cache_dir, refresh);
    // A database with a pool is never replaced by one with an empty or much smaller pool.
    std::optional<ojson> previous;
    // A DataFileError here does not stop the build. It leaves previous empty, so the pool check
    // gets a null pointer instead of an old database.
    try {
      previous = read_json_file(out_path, MAX_DATA_FILE_BYTES);
    } catch (const DataFileError&) {
    }
    if (const auto problem = pool_shrink_problem(db, previous ? &*previous : nullptr)) {
      // Standard output is flushed before the error, so that buffered text does not turn up after
      // it on a shared terminal.
      std::cout.flush();
      std::cerr << "❌ " << *problem << "（" << platform::path_utf8(out_path) << " 未改动）\n";
      return 1;
    }
    std::filesystem::create_directories(ctx.data_dir);
    std::string error;
    // The database goes first, and a false return becomes an exception, so the derived files are
    // not rewritten when the database could not be saved.
    if (!write_augments_official(out_path, db, error)) throw std::runtime_error(error);
    const auto alias_path = write_alias_index(db, ctx.data_dir);
    const auto rarity_path = write_rarity_reference(db, ctx.data_dir);
    const ojson& c = db["counts"];
    const auto n = [&](const char* key) { return json_text(c, key); };
    std::cout << "\n=== 构建完成 ===\n"
              << fmt::format("  补丁版本        : {}\n", json_text(db, "patch"))
              << fmt::format("  模式池          : {}\n", json_text(db, "modeName"))
              << fmt::format("  定义总数        : {}\n", n("definitions"))
              << fmt::format("  本模式海克斯池  : {} (专属 {} / 共用 {})\n", n("aramPool"), n("aramSpecific"), n("shared"))
              << fmt::format("  缺中文名        : {}   缺描述: {}\n", n("missingZhName"), n("missingDesc"))
              << fmt::format("  -> {}\n  -> {}\n  -> {}\n", platform::path_utf8(out_path), platform::path_utf8(alias_path), platform::path_utf8(rarity_path));
    return 0;
  } catch (const BuildError& e) {
    std::cout.flush();
    const std::string what = e.what();
    // A BuildError text may already carry the ❌ mark; it is added only when absent, so it is never
    // doubled.
    std::cerr << (what.starts_with("❌") ? what : "❌ " + what) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "❌ 构建失败: " << e.what() << '\n';
    return 1;
  }
}
