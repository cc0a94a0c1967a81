/*
 * Decides which folder holds the program's data and turns the settings file into checked values
 * and back. The folder is settled during static initialisation: the base folder is found,
 * writable_base_dir keeps it or switches to the per-user folder, and each path constant is built
 * on the result. That choice can create folders and copy files before main starts, so its messages
 * are kept for data_location_lines. Settings read from JSON start from the defaults and take over
 * the keys present, and the delay is normalised on both reading and saving.
 */
#include "core/config.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

#include "core/log.hpp"
#include "core/settings_recovery.hpp"
#include "core/shipped_data.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

// A relative VANTREL_HOME is resolved against the current directory, so a later change of
// directory doesn't move the data. Nothing here checks that the folder exists; base_dir_problem
// does.
fs::path get_base_dir() {
  if (const auto home = platform::getenv_nonempty("VANTREL_HOME")) {
    std::error_code ec;
    const fs::path given = platform::utf8_path(*home);
    fs::path p = fs::absolute(given, ec);
    return ec ? given : p.lexically_normal();
  }
  return get_install_dir();
}

// Prefers the executable's own folder when it has data/. Otherwise it climbs to the nearest folder
// with both data/ and CMakeLists.txt, so a binary in repo/build/bin finds repo. If nothing fits,
// the starting folder is returned even without data/.
fs::path get_install_dir() {
  std::error_code ec;
  fs::path exe = platform::executable_path();
  fs::path dir = exe.empty() ? fs::current_path(ec) : exe.parent_path();
  if (fs::is_directory(dir / "data", ec)) return dir;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / "data", ec) && fs::is_regular_file(p / "CMakeLists.txt", ec)) return p;
    // The parent of a root folder is the root itself, so without this break the loop would never
    // end.
    if (p == p.parent_path()) break;
  }
  return dir;
}

// Returns nothing when the base folder is usable. The checks run from missing, to not a folder, to
// lacking data/, so the message names the first thing that is wrong.
std::optional<std::string> base_dir_problem() {
  // A mistyped $VANTREL_HOME would otherwise load an empty data set without a word.
  std::error_code ec;
  const fs::path base = get_base_dir();
  if (platform::getenv_nonempty("VANTREL_HOME")) {
    const std::string shown = platform::path_utf8(base);
    if (!fs::exists(base, ec)) return fmt::format("VANTREL_HOME 指向的文件夹不存在: {}", shown);
    if (!fs::is_directory(base, ec)) return fmt::format("VANTREL_HOME 指向的不是文件夹: {}", shown);
    if (!fs::is_directory(base / "data", ec)) return fmt::format("VANTREL_HOME 指向的文件夹里没有 data/: {}", shown);
    return std::nullopt;
  }
  if (!fs::is_directory(base / "data", ec))
    return fmt::format("找不到数据目录: {}（可用 VANTREL_HOME 指定数据集所在的文件夹）", platform::path_utf8(base / "data"));
  return std::nullopt;
}

// An empty path means no suitable environment variable is set; writable_base_dir then stays with
// the program folder.
fs::path user_data_dir() {
#ifdef _WIN32
  if (const auto local = platform::getenv_nonempty("LOCALAPPDATA")) return platform::utf8_path(*local) / "Vantrel";
#else
  if (const auto xdg = platform::getenv_nonempty("XDG_DATA_HOME")) return platform::utf8_path(*xdg) / "vantrel";
  if (const auto home = platform::getenv_nonempty("HOME")) return platform::utf8_path(*home) / ".local" / "share" / "vantrel";
#endif
  return {};
}

namespace {

// Whether this process may create files in `dir`: a probe folder is made and removed again.
bool can_create_in(const fs::path& dir) {
  // The time stamp and the counter together keep probes from clashing, even when two are made
  // within one clock tick. A clash would matter, because create_directory returns false for a
  // folder that already exists and the test would read that as no write access.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path probe = dir / fmt::format(".vantrel-write-probe-{}-{}", stamp, counter++);
  if (!fs::create_directory(probe, ec) || ec) return false;
  // A failed removal is ignored, since creating the probe has already answered the question.
  fs::remove(probe, ec);
  return true;
}

// Both levels are tried because data/ can have permissions of its own. A missing data/ doesn't
// count against the folder.
bool writable(const fs::path& base) {
  std::error_code ec;
  if (!can_create_in(base)) return false;
  return !fs::is_directory(base / "data", ec) || can_create_in(base / "data");
}

}  // namespace

namespace {

// The player's own files: what a start in a fresh folder would miss.
bool holds_players_data(const fs::path& base) {
  std::error_code ec;
  return fs::is_regular_file(base / "data" / SETTINGS_FILENAME, ec) || fs::is_regular_file(base / "data" / CSV_FILENAME, ec);
}

// Reads one UTF-8 path per line and skips blank lines. A file that can't be read gives an empty
// list, the same as a first start.
std::vector<fs::path> program_folders_served(const fs::path& user_dir) {
  std::vector<fs::path> out;
  std::string text;
  try {
    text = read_file_bytes(user_dir / PROGRAM_FOLDERS_FILENAME, 1u << 20);
  } catch (const std::exception&) {
    return out;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    // The last line may lack a newline: find then gives npos and min cuts it to the text's size.
    // For "A\nB" the lines end at 1 and 3, and the next position, 4, ends the loop.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    if (const std::string line = trim(std::string_view(text).substr(pos, end - pos)); !line.empty())
      out.push_back(platform::utf8_path(line));
    pos = end + 1;
  }
  return out;
}

// Compares the folders on disk, not their spelling, so two routes to one folder match. If either
// is gone the call fails and the answer is false, which makes a deleted program folder in the list
// harmless to the search.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

// Returns the program folder unchanged unless there is a reason to leave it and the user folder
// can really be used. In the user folder it installs the shipped data and remembers which program
// folder it serves.
WritableBase writable_base_dir(const fs::path& program_dir, const fs::path& user_dir, bool chosen_home) {
  // A folder without data/ (a mistyped $VANTREL_HOME, an install still under way) has no data to
  // move anywhere: the caller reports it (base_dir_problem).
  std::error_code ec;
  if (user_dir.empty() || !fs::is_directory(program_dir / "data", ec)) return {program_dir, false, {}, {}};
  const bool program_writable = writable(program_dir);
  const std::vector<fs::path> served = program_folders_served(user_dir);
  const bool served_here =
      std::any_of(served.begin(), served.end(), [&](const fs::path& p) { return same_folder(p, program_dir); });
  // Elevation makes a program folder under C:\Program Files writable: that alone never moves the
  // player's data away from where the unelevated starts keep it.
  // A checkout is a developer's, never a release unpacked beside another.
  const bool release = !chosen_home && !fs::is_regular_file(program_dir / "CMakeLists.txt", ec);
  // Three separate reasons lead to the user folder: the program folder can't be written, it was
  // served from there before, or it is a release without player files while the user folder has
  // some. The last one lets a newly unpacked release find the existing settings.
  const bool use_user = !program_writable || served_here ||
                        (release && holds_players_data(user_dir) && !holds_players_data(program_dir));
  if (!use_user) return {program_dir, false, {}, {}};

  const fs::path data = user_dir / "data";
  // The first start here takes the player's files of the program folder along, once.
  const bool first_use = !fs::exists(data / SHIPPED_MANIFEST_FILENAME, ec);
  fs::create_directories(data, ec);
  // With no usable user folder the program folder is returned even if it isn't writable, and
  // without a notice.
  if (ec || !writable(user_dir)) return {program_dir, false, {}, {}};
  WritableBase out{user_dir, true, {}, {}};
  // first_use has to be worked out before this call, which fills the folder. On later starts it is
  // false, so the player's files here aren't replaced by those of the program folder.
  const ShippedInstall shipped = install_shipped_data(program_dir / "data", data, {.take_players_files = first_use});
  out.lines = shipped.lines;
  // Recording the folder makes the choice last: a later elevated start could write to the program
  // folder, but finds it listed and stays with the same data. The file is rewritten whole, so the
  // earlier entries are put back first. A failed write only adds a warning.
  if (!served_here) {
    std::string text;
    for (const fs::path& p : served) text += platform::path_utf8(p) + "\n";
    text += platform::path_utf8(program_dir) + "\n";
    std::string error;
    if (!platform::write_file_atomic(user_dir / PROGRAM_FOLDERS_FILENAME, text, error))
      out.lines.push_back(fmt::format("⚠ 无法记下数据文件夹 {}: {}", platform::path_utf8(user_dir), error));
  }
  const std::string program = platform::path_utf8(program_dir), user = platform::path_utf8(user_dir);
  // The wording follows the reason: a writable program folder means the data was already kept
  // elsewhere, otherwise the lack of write access is named.
  out.notice = program_writable
                   ? fmt::format("📁 数据、日志和缓存在 {}（你的设置和统计数据一直保存在这里，不在程序所在文件夹 {}）",
                                 user, program)
                   : fmt::format("📁 程序所在文件夹 {} 没有写入权限，数据、日志和缓存改存到 {}{}", program, user,
                                 first_use ? "（首次使用时已复制自带的数据）" : "");
  return out;
}

// Defined in one translation unit, in this order, so each sees the ones above it initialised.
const fs::path PROGRAM_DIR = get_base_dir();
// Runs during static initialisation. Initialisers in other translation units must not rely on
// these constants, because the order between units isn't fixed.
const WritableBase DATA_LOCATION =
    writable_base_dir(PROGRAM_DIR, user_data_dir(), platform::getenv_nonempty("VANTREL_HOME").has_value());
const fs::path BASE_DIR = DATA_LOCATION.dir;
const fs::path DATA_DIR = BASE_DIR / "data";
const fs::path CHAMPION_ID_FILE = DATA_DIR / CHAMPION_ID_FILENAME;
const fs::path PINYIN_FILE = DATA_DIR / PINYIN_FILENAME;
const fs::path CHAMPION_TITLES_FILE = DATA_DIR / CHAMPION_TITLES_FILENAME;
const fs::path CSV_FILE = DATA_DIR / CSV_FILENAME;
const fs::path AUGMENTS_FILE = DATA_DIR / AUGMENTS_FILENAME;
const fs::path AUGMENT_ALIAS_FILE = DATA_DIR / AUGMENT_ALIAS_FILENAME;
const fs::path SETTINGS_FILE = DATA_DIR / SETTINGS_FILENAME;
const fs::path ARAM_RUNES_FILE = DATA_DIR / ARAM_RUNES_FILENAME;

// The notice comes first and only when the user folder is in use, followed by what the install and
// the folder record reported.
std::vector<std::string> data_location_lines() {
  std::vector<std::string> out;
  if (DATA_LOCATION.fell_back) out.push_back(DATA_LOCATION.notice);
  out.insert(out.end(), DATA_LOCATION.lines.begin(), DATA_LOCATION.lines.end());
  return out;
}

// The keys must match the ones settings_from_json looks up. A field added on one side only would
// be lost at the next load or save.
ojson Settings::to_json() const {
  ojson j = ojson::object();
  j["auto_accept"] = auto_accept;
  j["auto_ready"] = auto_ready;
  j["auto_hex"] = auto_hex;
  j["auto_apply_runes"] = auto_apply_runes;
  j["overlay_topmost"] = overlay_topmost;
  j["auto_accept_delay"] = auto_accept_delay;
  j["wegame_path"] = wegame_path;
  j["crawl_parallel"] = crawl_parallel;
  return j;
}

namespace {

// The whole-number form of a value. Beyond int64 (1e300, a 20-digit string) only the sign matters
// for snapping, so such values saturate instead of being refused.
std::optional<long long> whole_number(const ojson& value) {
  // The bound also keeps the subtraction in normalize_delay far from overflow.
  constexpr long long LIMIT = 1'000'000'000LL;
  if (const auto n = json_int64(value)) return std::clamp<long long>(*n, -LIMIT, LIMIT);
  switch (value.type()) {
    case ojson::value_t::number_unsigned: return LIMIT;
    case ojson::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return d < 0 ? -LIMIT : LIMIT;
    }
    // Reached when json_int64 gave no value for the text. "-99999999999999999999" becomes -LIMIT,
    // while "abc", an empty text or a lone sign is refused.
    case ojson::value_t::string: {
      const std::string s = trim(value.get_ref<const std::string&>());
      const bool negative = !s.empty() && s[0] == '-';
      const std::size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
      if (s.size() == sign || s.find_first_not_of("0123456789", sign) != std::string::npos) return std::nullopt;
      return negative ? -LIMIT : LIMIT;
    }
    default: return std::nullopt;
  }
}

}  // namespace

// Picks the choice with the smallest distance to the value, so a saturated huge value lands on the
// largest choice. A value with no whole-number form returns default_value as given, without
// snapping it. The list of choices must not be empty.
int normalize_delay(const ojson& value, int default_value) {
  const auto n = whole_number(value);
  if (!n) return default_value;
  int best = AUTO_DELAY_CHOICES.front();
  long long best_diff = std::numeric_limits<long long>::max();
  for (int choice : AUTO_DELAY_CHOICES) {
    const long long diff = std::llabs(*n - choice);
    if (diff < best_diff) {  // strict: the earlier choice keeps a tie
      best = choice;
      best_diff = diff;
    }
  }
  return best;
}

// A missing key keeps its default, and a record that isn't an object gives all defaults. Flags
// accept whatever json_truthy accepts, not just booleans. crawl_parallel is clamped before the
// cast to int, so 0 becomes 1 and 1e300 can't overflow the cast.
Settings settings_from_json(const ojson& record) {
  Settings s = DEFAULT_SETTINGS;
  if (!record.is_object()) return s;
  auto flag = [&](const char* key, bool& field) {
    if (auto it = record.find(key); it != record.end()) field = json_truthy(*it);
  };
  flag("auto_accept", s.auto_accept);
  flag("auto_ready", s.auto_ready);
  flag("auto_hex", s.auto_hex);
  flag("auto_apply_runes", s.auto_apply_runes);
  flag("overlay_topmost", s.overlay_topmost);
  if (auto it = record.find("auto_accept_delay"); it != record.end()) s.auto_accept_delay = normalize_delay(*it, 5);
  // A value that json_truthy turns down gives an empty path instead of its text form.
  if (auto it = record.find("wegame_path"); it != record.end())
    s.wegame_path = json_truthy(*it) ? json_text_form(*it) : std::string();
  // A whole number, brought into 1..MAX_CRAWL_PARALLEL; anything else keeps the default.
  if (auto it = record.find("crawl_parallel"); it != record.end() && it->is_number() && std::isfinite(it->get<double>()))
    s.crawl_parallel = static_cast<int>(std::clamp(std::round(it->get<double>()), 1.0, double(MAX_CRAWL_PARALLEL)));
  return s;
}

std::string settings_file_text(const Settings& settings) { return dump_json(settings.to_json(), 2); }

// A problem found while loading is logged, yet the settings that came with it are still used. The
// defaults replace them only when loading throws.
Settings load_settings(const fs::path& path) {
  try {
    const SettingsLoad load = load_settings_checked(path);
    if (!load.problem.empty()) log_line(load.problem);
    if (!load.detail.empty()) log_line("   详情: " + load.detail);
    return load.settings;
  } catch (const std::exception& e) {
    log_line(fmt::format("⚠ 设置加载失败，本次使用默认设置: {}", e.what()));
  }
  return DEFAULT_SETTINGS;
}

// Works on a copy, so the caller's settings keep their own delay. A failed write and an exception
// end the same way, with one log line and false.
bool save_settings(const Settings& settings, const fs::path& path) {
  // Normalise here too, so a caller's out-of-range delay never reaches the file.
  Settings clean = settings;
  clean.auto_accept_delay = normalize_delay(settings.auto_accept_delay, 5);
  std::string error;
  try {
    if (write_text_file(path, settings_file_text(clean), error)) return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  log_line(fmt::format("设置保存失败: {}", error));
  return false;
}

// The record is taken as complete: keys it leaves out are saved with their defaults, not with the
// values already in the file.
bool save_settings(const ojson& record, const fs::path& path) { return save_settings(settings_from_json(record), path); }

// A failure is logged and reported as false, and the caller can carry on at normal priority.
bool lower_process_priority() {
  std::string error;
  if (platform::lower_process_priority(error)) return true;
  log_line(fmt::format("⚠ 进程降优先级失败（不影响功能）: {}", error));
  return false;
}

}  // namespace vantrel
