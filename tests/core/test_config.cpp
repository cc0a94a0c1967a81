#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "support/small_stack.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using test::LogCapture;
using test::TempDir;

namespace {

// The readers of a data update: a whole number in 1..6, others brought into it or left at 3.
TEST(Settings, CrawlParallelIsAReaderCountFromOneToSix) {
  const std::pair<ojson, int> cases[] = {{2, 2}, {6, 6}, {0, 1}, {-3, 1}, {9, 6}, {2.6, 3}, {"4", 3}, {nullptr, 3}, {true, 3}};
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(settings_from_json(ojson{{"crawl_parallel", value}}).crawl_parallel, expected) << value.dump();
  EXPECT_EQ(settings_from_json(ojson::object()).crawl_parallel, DEFAULT_SETTINGS.crawl_parallel);
}

TEST(Settings, DefaultFileByteForByte) {
  TempDir dir;
  const auto path = dir / "data/settings.json";  // the folder is created on save
  ASSERT_TRUE(save_settings(DEFAULT_SETTINGS, path));
  EXPECT_EQ(test::read_file(path),
            "{\n"
            "  \"auto_accept\": true,\n"
            "  \"auto_ready\": true,\n"
            "  \"auto_hex\": true,\n"
            "  \"auto_apply_runes\": false,\n"
            "  \"overlay_topmost\": true,\n"
            "  \"auto_accept_delay\": 5,\n"
            "  \"wegame_path\": \"\",\n"
            "  \"crawl_parallel\": 3\n"
            "}");
}

TEST(Settings, NormalizeDelay) {
  const std::pair<ojson, int> cases[] = {
      {0, 0},     {1, 0},      {2, 3},         {3, 3},       {4, 3},           {5, 5},     {6, 5},
      {7, 5},     {8, 10},     {10, 10},       {99999, 10},  {-4, 0},          {7.9, 5},   {-0.5, 0},
      {true, 0},  {false, 0},  {"4", 3},       {" 4 ", 3},   {"10", 10},       {"-2", 0},  {"4.0", 42},
      {"abc", 42}, {"", 42},   {nullptr, 42},  {ojson::array(), 42}, {ojson::object(), 42},
      {1e300, 10}, {std::numeric_limits<std::uint64_t>::max(), 10}, {-1e300, 0},
      {"99999999999999999999", 10}, {"-99999999999999999999", 0}, {"9" + std::string(400, '9'), 10},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_delay(value, 42), expected) << value.dump();
  EXPECT_EQ(normalize_delay(ojson("x")), 5);
}

TEST(Settings, LoadNormalisesEachField) {
  struct Case {
    const char* file;
    Settings expected;
  };
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {R"({"auto_accept_delay": 4})", with([](Settings& s) { s.auto_accept_delay = 3; })},
      {R"({"auto_accept_delay": 8})", with([](Settings& s) { s.auto_accept_delay = 10; })},
      {R"({"auto_accept_delay": "abc"})", with([](Settings&) {})},
      {R"({"auto_accept_delay": null})", with([](Settings&) {})},
      {R"({"auto_accept_delay": "10"})", with([](Settings& s) { s.auto_accept_delay = 10; })},
      {R"({"auto_hex": "no"})", with([](Settings& s) { s.auto_hex = true; })},
      {R"({"auto_hex": 0, "auto_accept": "false", "auto_apply_runes": [1]})",
       with([](Settings& s) { s.auto_hex = false; s.auto_accept = true; s.auto_apply_runes = true; })},
      {R"({"overlay_topmost": {}, "auto_ready": ""})",
       with([](Settings& s) { s.overlay_topmost = false; s.auto_ready = false; })},
      {R"({"wegame_path": null})", with([](Settings&) {})},
      {R"({"wegame_path": "D:\\WeGame\\wegame.exe"})", with([](Settings& s) { s.wegame_path = "D:\\WeGame\\wegame.exe"; })},
      {R"({"wegame_path": 12})", with([](Settings& s) { s.wegame_path = "12"; })},
      // A byte-order mark, as Windows editors write one, is no damage.
      {"\xEF\xBB\xBF{\"auto_hex\": false}", with([](Settings& s) { s.auto_hex = false; })},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_file(dir / "settings.json", c.file);
    LogCapture log;
    EXPECT_EQ(load_settings(dir / "settings.json"), c.expected) << c.file;
    EXPECT_TRUE(log.lines.empty()) << c.file;
  }
}

TEST(Settings, MissingFileGivesDefaultsSilentlyAndWritesNothing) {
  TempDir dir;
  LogCapture log;
  EXPECT_EQ(load_settings(dir / "settings.json"), DEFAULT_SETTINGS);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

// The damaged files that are found beside settings.json, with their contents.
static std::vector<std::string> damaged_copies(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(test::read_file(entry.path()));
  return out;
}

// A damaged file costs nothing that can still be read: it is put aside whole, the fields that
// still parse are kept and written back, and one Chinese line says so. Long values and deep
// nesting must not exhaust a small stack on the way.
TEST(Settings, DamagedFileIsPutAsideAndWhatCanBeReadIsKept) {
  const auto with = [](auto change) {
    Settings s = DEFAULT_SETTINGS;
    change(s);
    return s;
  };
  const std::string long_path(900'000, 'a');
  struct Case {
    std::string content;
    Settings expected;
  };
  const Case cases[] = {
      {"{\"auto_hex\": fal", DEFAULT_SETTINGS},
      {"[1, 2, 3]", DEFAULT_SETTINGS},
      {"\"text\"", DEFAULT_SETTINGS},
      {R"({"wegame_path": "D:\\WeGame\\wegame.exe", "auto_hex": false, "auto_accept_delay": 3, "auto_ready": tr)",
       with([](Settings& s) { s.wegame_path = "D:\\WeGame\\wegame.exe"; s.auto_hex = false; s.auto_accept_delay = 3; })},
      {R"({"wegame_path": ")" + long_path + R"(", "auto_hex": false, "over)",
       with([&](Settings& s) { s.wegame_path = long_path; s.auto_hex = false; })},
      {std::string(200'000, '[') + std::string(200'000, ']'), DEFAULT_SETTINGS},
      {"{\"auto_hex\": false" + std::string(MAX_SETTINGS_BYTES, ' ') + "}", DEFAULT_SETTINGS},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    test::write_file(path, c.content);
    LogCapture log;
    Settings loaded;
    test::run_on_small_stack([&] { loaded = load_settings(path); });
    const std::string shown = c.content.substr(0, 80);
    EXPECT_EQ(loaded, c.expected) << shown;
    ASSERT_EQ(log.lines.size(), 1u) << shown;
    EXPECT_EQ(log.lines[0].rfind("⚠ 设置文件已损坏，原文件已另存为 settings.json.bad-", 0), 0u) << log.lines[0].substr(0, 200);
    EXPECT_EQ(damaged_copies(dir.path()), std::vector<std::string>{c.content}) << shown;
    LogCapture again;
    EXPECT_EQ(load_settings(path), c.expected) << shown;
    EXPECT_TRUE(again.lines.empty()) << shown;
  }
  // Two damaged files within the same second: both copies are kept.
  TempDir dir;
  for (const char* content : {"{\"auto_hex\": fal", "{\"auto_ready\": tr"}) {
    test::write_file(dir / "settings.json", content);
    LogCapture log;
    load_settings(dir / "settings.json");
  }
  auto copies = damaged_copies(dir.path());
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"{\"auto_hex\": fal", "{\"auto_ready\": tr"}));
}

// A value the damage cut short is not a value: "15" cut after its first digit must not come back
// as 1 (which would accept a match at once). Numbers count when a delimiter follows them; strings
// when their closing quote is there; true and false as they stand.
TEST(Settings, OnlyWholeValuesAreSalvaged) {
  const auto with = [](auto change) {
    Settings s = DEFAULT_SETTINGS;
    change(s);
    return s;
  };
  struct Case {
    std::string content;
    Settings expected;
  };
  const Case cases[] = {
      {R"({"auto_accept": false, "auto_accept_delay": 1)", with([](Settings& s) { s.auto_accept = false; })},
      {"{\"auto_accept_delay\": 1" + std::string(40, '\0'), DEFAULT_SETTINGS},  // a tail of zero bytes
      {R"({"auto_accept_delay": 10, "auto_hex": tr)", with([](Settings& s) { s.auto_accept_delay = 10; })},
      {"{\n  \"auto_accept_delay\": 3\n  \"wegame_pa", with([](Settings& s) { s.auto_accept_delay = 3; })},
      {R"({"auto_accept_delay": 3})" "\x01", with([](Settings& s) { s.auto_accept_delay = 3; })},
      {R"({"auto_apply_runes": true)", with([](Settings& s) { s.auto_apply_runes = true; })},
      {R"({"auto_ready": false, "wegame_path": "D:\\WeGa)", with([](Settings& s) { s.auto_ready = false; })},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::write_file(dir / "settings.json", c.content);
    LogCapture log;
    EXPECT_EQ(settings_file_text(load_settings(dir / "settings.json")), settings_file_text(c.expected)) << c.content.substr(0, 60);
  }
}

// The repaired file cannot be written (the disk is full): the damaged file must still be there, so
// the next start reads what it can again instead of starting from the defaults without a word.
TEST(Settings, ARepairThatCannotBeWrittenLeavesTheDamagedFileInPlace) {
  TempDir dir;
  const auto path = dir / "settings.json";
  const std::string damaged = R"({"auto_hex": false, "auto_accept_delay": 3, "auto_ready": tr)";
  test::write_file(path, damaged);
  Settings salvaged = DEFAULT_SETTINGS;
  salvaged.auto_hex = false;
  salvaged.auto_accept_delay = 3;
  ASSERT_GT(settings_file_text(salvaged).size(), damaged.size() * 2);

  LogCapture log;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = damaged.size() + 10;  // room for a copy of the damaged file, not for the repaired one
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Settings first = load_settings(path);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(first, salvaged);
  ASSERT_TRUE(std::filesystem::exists(path)) << "the player is left with neither file";
  EXPECT_EQ(test::read_file(path), damaged);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].find("未能写回"), std::string::npos) << log.lines[0];
  for (const auto& l : log.lines) EXPECT_EQ(l.find(std::strerror(EFBIG)), std::string::npos) << "the library's words: " << l;

  LogCapture again;
  EXPECT_EQ(load_settings(path), salvaged) << "the next start";
  EXPECT_NE(test::read_file(path), damaged) << "repaired once the disk has room";
  EXPECT_FALSE(damaged_copies(dir.path()).empty());
}

// What cannot be read at all stays where it is; the defaults serve and the log says why.
TEST(Settings, UnreadableFileIsLeftAlone) {
  TempDir dir;
  const auto path = dir / "settings.json";
  std::filesystem::create_directories(path);
  LogCapture log;
  EXPECT_EQ(load_settings(path), DEFAULT_SETTINGS);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "⚠ 设置文件无法读取，本次使用默认设置");
  EXPECT_NE(log.lines[1].find("路径是文件夹"), std::string::npos) << log.lines[1];
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_TRUE(damaged_copies(dir.path()).empty());
}

TEST(Settings, SaveDropsUnknownFieldsAndMissingPath) {
  TempDir dir;
  const auto path = dir / "settings.json";
  test::write_file(path, R"({"auto_hex": false, "theme": "dark", "wegame_path": "C:\\WeGame\\wegame.exe"})");
  Settings loaded = load_settings(path);
  EXPECT_FALSE(loaded.auto_hex);
  ASSERT_TRUE(save_settings(loaded, path));
  EXPECT_EQ(test::read_file(path).find("theme"), std::string::npos);

  // A loose record without wegame_path writes an empty path, not the one on disk.
  ASSERT_TRUE(save_settings(ojson{{"auto_hex", false}, {"auto_accept_delay", 7}, {"extra", 1}}, path));
  const ojson saved = ojson::parse(test::read_file(path));
  EXPECT_EQ(saved["wegame_path"], "");
  EXPECT_EQ(saved["auto_accept_delay"], 5);
  EXPECT_EQ(saved["auto_hex"], false);
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_EQ(saved.size(), 8u);

  ASSERT_TRUE(save_settings(ojson::array({1, 2}), path));
  EXPECT_EQ(test::read_file(path), settings_file_text(DEFAULT_SETTINGS));
}

TEST(Settings, NonAsciiPathWrittenAsIs) {
  TempDir dir;
  Settings s;
  s.wegame_path = "D:\\游戏\\WeGame\\wegame.exe";
  ASSERT_TRUE(save_settings(s, dir / "settings.json"));
  EXPECT_NE(test::read_file(dir / "settings.json").find("游戏"), std::string::npos);
  EXPECT_EQ(load_settings(dir / "settings.json"), s);
}

TEST(Settings, SaveFailureIsReportedNotThrown) {
  TempDir dir;
  test::write_file(dir / "blocker", "a file where a folder should be");
  LogCapture log;
  EXPECT_FALSE(save_settings(DEFAULT_SETTINGS, dir / "blocker/settings.json"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("设置保存失败: ", 0), 0u) << log.lines[0];
}

TEST(Paths, BaseDirectoryRules) {
  TempDir dir;
  setenv("VANTREL_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(get_base_dir(), dir.path());
  unsetenv("VANTREL_HOME");

  // A run from the build tree finds the checkout (data/ beside CMakeLists.txt).
  const auto exe_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto source = std::filesystem::canonical(VANTREL_SOURCE_DIR);
  if (exe_dir.string().rfind(source.string(), 0) != 0) GTEST_SKIP() << "build tree outside the checkout";
  EXPECT_EQ(get_base_dir(), source);
  EXPECT_EQ(DATA_DIR, BASE_DIR / "data");
  EXPECT_EQ(SETTINGS_FILE, DATA_DIR / "settings.json");
}

// Runs `work` in a child process as a user without special rights (root writes into read-only
// folders, so a root test run gives its rights up first) and returns the text the child gave back.
std::string in_unprivileged_child(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) out = "could not drop root";
    else out = work();
    const char* p = out.data();
    for (std::size_t left = out.size(); left > 0;) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

// A settings folder the user may not write to: the message says it is the permissions (nothing
// "holds" the file), and names the folder.
TEST(Settings, ASaveRefusedByPermissionsSaysSo) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path data = dir / "数据 文件夹";
  test::write_file(data / "settings.json", settings_file_text(DEFAULT_SETTINGS));
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string said = in_unprivileged_child([&] {
    test::LogCapture log;
    Settings s;
    s.auto_hex = false;
    const bool saved = save_settings(s, data / "settings.json");
    return std::string(saved ? "saved" : "refused") + "\n" + (log.lines.empty() ? "" : log.lines[0]);
  });
  fs::permissions(data, fs::perms::all);
  EXPECT_EQ(said.substr(0, said.find('\n')), "refused") << said;
  EXPECT_NE(said.find("设置保存失败: "), std::string::npos) << said;
  EXPECT_NE(said.find("没有写入权限"), std::string::npos) << said;
  EXPECT_NE(said.find(data.string()), std::string::npos) << said;
  EXPECT_EQ(said.find("占用"), std::string::npos) << said;
  EXPECT_EQ(test::read_file(data / "settings.json"), settings_file_text(DEFAULT_SETTINGS));
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Paths, ReadOnlyProgramFolderFallsBackToTheUserFolder) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // the unprivileged child walks and writes here
  const fs::path program = dir / "程序 文件夹", user = dir / "用户" / "vantrel";
  test::write_file(program / "data" / "champions.json", "shipped champions");
  test::write_file(program / "data" / "settings.json", "shipped settings");
  // A player's own settings from an earlier run are never overwritten by the shipped ones.
  test::write_file(user / "data" / "settings.json", "player's settings");
  for (const fs::path& p : {dir / "用户", user, user / "data", user / "data" / "settings.json"})
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
  fs::permissions(program / "data", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  const std::string got = in_unprivileged_child([&] {
    const WritableBase base = writable_base_dir(program, user);
    return base.dir.string() + "\n" + (base.fell_back ? "fell back" : "stayed") + "\n" + base.notice;
  });
  const auto first = got.find('\n'), second = got.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, first), user.string());
  EXPECT_EQ(got.substr(first + 1, second - first - 1), "fell back");
  // The one line for the log says why and names both folders.
  const std::string notice = got.substr(second + 1);
  EXPECT_NE(notice.find("没有写入权限"), std::string::npos) << notice;
  EXPECT_NE(notice.find(program.string()), std::string::npos) << notice;
  EXPECT_NE(notice.find(user.string()), std::string::npos) << notice;
  EXPECT_EQ(test::read_file(user / "data" / "champions.json"), "shipped champions");
  EXPECT_EQ(test::read_file(user / "data" / "settings.json"), "player's settings");
  // The probe left nothing behind in the read-only folder.
  EXPECT_EQ(names_in(program / "data"), (std::vector<std::string>{"champions.json", "settings.json"}));

  // A program folder that can be written to stays the base, and no user folder is made.
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(program / "data", fs::perms::owner_all, fs::perm_options::add);
  const fs::path unused = dir / "另一个用户";
  const WritableBase own = writable_base_dir(program, unused);
  EXPECT_EQ(own.dir, program);
  EXPECT_FALSE(own.fell_back);
  EXPECT_TRUE(own.notice.empty());
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_EQ(names_in(program), (std::vector<std::string>{"data"}));
}

// An elevated start can write into a program folder under C:\Program Files, an unelevated one
// cannot: here a non-root child with the folder made writable and read-only in turn. Whichever
// comes first, what one mode saved the other finds, and from the first fallback on the data stays
// in the user folder.
TEST(Paths, DataSavedInOneModeIsFoundInTheOther) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    bool first_writable;
    const char* first_base;  // "program" or "user"
  };
  for (const Case& c : {Case{"unelevated first", false, "user"}, Case{"elevated first", true, "program"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path program = dir / "程序 文件夹", user = dir / "用户" / "vantrel";
    test::write_file(program / "data" / "champions.json", "shipped champions");
    fs::create_directories(dir / "用户");
    ASSERT_EQ(chown((dir / "用户").c_str(), 65534, 65534), 0);
    auto elevated = [&](bool on) {
      const fs::perms mode = on ? fs::perms::all : (fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
      fs::permissions(program / "data", mode);
      fs::permissions(program, mode);
    };
    // One start: where the data is, what the settings say there; `path` saved when given.
    auto start = [&](const std::string& path) {
      return in_unprivileged_child([&] {
        const WritableBase base = writable_base_dir(program, user);
        const fs::path settings = base.dir / "data" / SETTINGS_FILENAME;
        if (!path.empty()) {
          Settings s;
          s.wegame_path = path;
          if (!save_settings(s, settings)) return std::string("save failed");
        }
        return (base.dir == user ? "user" : base.dir == program ? "program" : base.dir.string()) + std::string("|") +
               load_settings(settings).wegame_path;
      });
    };
    elevated(c.first_writable);
    EXPECT_EQ(start("D:\\游戏\\WeGame\\wegame.exe"), std::string(c.first_base) + "|D:\\游戏\\WeGame\\wegame.exe");
    elevated(!c.first_writable);
    EXPECT_EQ(start(""), "user|D:\\游戏\\WeGame\\wegame.exe");
    elevated(c.first_writable);
    EXPECT_EQ(start(""), "user|D:\\游戏\\WeGame\\wegame.exe");
    elevated(true);  // so that the folder can be removed
  }
}

TEST(Process, LowerPriorityInAChild) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool ok = lower_process_priority();
    _exit(ok && getpriority(PRIO_PROCESS, 0) >= 10 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
