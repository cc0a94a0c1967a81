// Shipped data installed as configuration files, and the data folder that stays where the
// player's data is. Portable: runs on Linux and under Wine (windows_core_tests).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "core/config.hpp"
#include "core/shipped_data.hpp"
#include "platform/text.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
using test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string OLD = R"({"旧": "上一版自带"})", NEW = R"({"新": "这一版自带"})", EDIT = R"({"改": "玩家改过"})";

void set_date(const fs::path& p, int years_from_now) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * years_from_now));
}

bool any_line_has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(platform::path_utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// The manifest's hashes are sha256sum's: the FIPS 180 test vector, and its line format read back.
TEST(ShippedDataInstall, ManifestIsSha256sumFormat) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string text = manifest_text({{"pinyin_map.json", sha256_hex("b")}, {"champions.json", sha256_hex("a")}});
  EXPECT_EQ(text, sha256_hex("a") + "  champions.json\n" + sha256_hex("b") + "  pinyin_map.json\n");
  // A binary mark, CRLF line ends, damaged lines and names that would leave the folder.
  const ShippedHashes read = parse_manifest(sha256_hex("a") + " *champions.json\r\n" + "not a line\n" +
                                            sha256_hex("c") + "  ../escape.json\n" + sha256_hex("d") + "  sub\\x.json\n" +
                                            sha256_hex("b") + "  pinyin_map.json");
  EXPECT_EQ(read, (ShippedHashes{{"champions.json", sha256_hex("a")}, {"pinyin_map.json", sha256_hex("b")}}));
}

struct UpgradeCase {
  const char* what;
  std::optional<std::string> installed;   // the data folder's copy before the install
  std::optional<std::string> recorded;    // what its manifest says was shipped
  int years;                              // the copy's date, from now
  std::optional<std::string> beside;      // an earlier "<name>.new"
  std::string expect_file;
  std::optional<std::string> expect_beside;
  const char* expect_line;                // "" for no line
};

TEST(ShippedDataInstall, UpgradeKeepsWhatWasChangedWhateverItsDate) {
  const std::vector<UpgradeCase> cases = {
      {"fresh folder", std::nullopt, std::nullopt, 0, std::nullopt, NEW, std::nullopt, ""},
      {"as shipped, replaced", OLD, OLD, 0, std::nullopt, NEW, std::nullopt, "已更新自带数据 aram_runes.json"},
      {"as shipped but dated after the release, replaced", OLD, OLD, 5, std::nullopt, NEW, std::nullopt, "已更新"},
      {"changed and dated long ago, kept", EDIT, OLD, -20, std::nullopt, EDIT, NEW, "改动过"},
      {"changed since the same release, kept", EDIT, NEW, 0, std::nullopt, EDIT, NEW, "改动过"},
      {"no record and different, kept", OLD, std::nullopt, -20, std::nullopt, OLD, NEW, "改动过"},
      {"no record and the same, left", NEW, std::nullopt, 0, std::nullopt, NEW, std::nullopt, ""},
      {"changed, an older .new is renewed", EDIT, OLD, 0, OLD, EDIT, NEW, "改动过"},
      {"changed, .new already the release's", EDIT, NEW, 0, NEW, EDIT, NEW, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path source = dir / "发行版/data", target = dir / "游戏 工具/data";
    test::write_file(source / "aram_runes.json", NEW);
    fs::create_directories(target);
    const fs::path file = target / "aram_runes.json", beside = target / "aram_runes.json.new";
    if (c.installed) {
      test::write_file(file, *c.installed);
      set_date(file, c.years);
    }
    if (c.recorded) test::write_file(target / SHIPPED_MANIFEST_FILENAME, manifest_text({{"aram_runes.json", sha256_hex(*c.recorded)}}));
    if (c.beside) test::write_file(beside, *c.beside);

    const ShippedInstall done = install_shipped_data(source, target);
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(test::read_file(file), c.expect_file);
    EXPECT_EQ(fs::exists(beside) ? std::optional(test::read_file(beside)) : std::nullopt, c.expect_beside);
    if (*c.expect_line) {
      ASSERT_EQ(done.lines.size(), 1u);
      EXPECT_NE(done.lines[0].find(c.expect_line), std::string::npos) << done.lines[0];
    } else {
      EXPECT_TRUE(done.lines.empty()) << done.lines[0];
    }
    // A kept file's line names it and where the release's version went.
    if (c.expect_beside && *c.expect_line) {
      EXPECT_NE(done.lines[0].find(platform::path_utf8(beside)), std::string::npos) << done.lines[0];
    }
    // The record is the release's content, so the next release replaces a file set back to it.
    EXPECT_EQ(parse_manifest(test::read_file(target / SHIPPED_MANIFEST_FILENAME)),
              (ShippedHashes{{"aram_runes.json", sha256_hex(NEW)}}));
  }
}

TEST(ShippedDataInstall, OnlyTheReleasesOwnFilesAreWritten) {
  TempDir dir;
  const fs::path source = dir / "发行版/data", target = dir / "数据/data";
  test::write_file(source / "champions.json", NEW);
  test::write_file(source / "pinyin_map.json", "changed in the program folder after shipping");
  test::write_file(source / "settings.json", "shipped settings");
  test::write_file(dir / "发行版/outside.json", "outside");
  test::write_file(source / SHIPPED_MANIFEST_FILENAME,
                   manifest_text({{"champions.json", sha256_hex(NEW)}, {"pinyin_map.json", sha256_hex(OLD)},
                                  {"settings.json", sha256_hex("shipped settings")}}) +
                       sha256_hex("outside") + "  ../outside.json\n");
  test::write_file(target / "settings.json", "player's settings");
  test::write_file(target / "combo_recipes.json", "a file an older release shipped");
  test::write_file(target / SHIPPED_MANIFEST_FILENAME, manifest_text({{"combo_recipes.json", sha256_hex("a file an older release shipped")}}));

  const ShippedInstall done = install_shipped_data(source, target);
  EXPECT_TRUE(done.ok);
  EXPECT_TRUE(done.lines.empty()) << done.lines[0];
  EXPECT_EQ(test::read_file(target / "champions.json"), NEW);
  EXPECT_EQ(test::read_file(target / "settings.json"), "player's settings");
  EXPECT_EQ(test::read_file(target / "combo_recipes.json"), "a file an older release shipped");
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"champions.json", "combo_recipes.json", "settings.json",
                                                        SHIPPED_MANIFEST_FILENAME}));
  EXPECT_FALSE(fs::exists(dir / "outside.json"));
  EXPECT_EQ(parse_manifest(test::read_file(target / SHIPPED_MANIFEST_FILENAME)),
            (ShippedHashes{{"champions.json", sha256_hex(NEW)}, {"combo_recipes.json", sha256_hex("a file an older release shipped")}}));

  // Without a manifest (a checkout, an older zip) every file but the player's ships; the first use
  // of a folder takes the player's files along, never over ones it has.
  const fs::path plain = dir / "检出/data", fresh = dir / "新/data";
  test::write_file(plain / "champions.json", NEW);
  test::write_file(plain / "settings.json", "settings from the program folder");
  test::write_file(plain / "hero_augments.csv", "statistics from the program folder");
  test::write_file(fresh / "hero_augments.csv", "the folder's own statistics");
  ASSERT_TRUE(install_shipped_data(plain, fresh).ok);
  EXPECT_EQ(names_in(fresh), (std::vector<std::string>{"champions.json", "hero_augments.csv", SHIPPED_MANIFEST_FILENAME}));
  ASSERT_TRUE(install_shipped_data(plain, fresh, {.take_players_files = true}).ok);
  EXPECT_EQ(test::read_file(fresh / "settings.json"), "settings from the program folder");
  EXPECT_EQ(test::read_file(fresh / "hero_augments.csv"), "the folder's own statistics");
}

// A killed install leaves its temporary files (never a cut file under the data's own name): the
// installer's next run removes them, and only them.
TEST(ShippedDataInstall, LeftoversOfAKilledInstallGo) {
  TempDir dir;
  const fs::path source = dir / "发行版/data", target = dir / "数据/data";
  test::write_file(source / "aram_runes.json", NEW);
  for (const char* left : {".aram_runes.json.Xy12Ab.tmp", "aram_runes.json.4242.987654.tmp", "aram_runes.json.new.77.1.tmp"})
    test::write_file(target / left, NEW.substr(0, 5));
  test::write_file(target / platform::utf8_path("我的笔记.tmp"), "the player's");
  ASSERT_TRUE(install_shipped_data(source, target).ok);
  EXPECT_EQ(names_in(target).size(), 6u) << "left alone without being asked";
  ASSERT_TRUE(install_shipped_data(source, target, {.remove_leftovers = true}).ok);
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"aram_runes.json", SHIPPED_MANIFEST_FILENAME, "我的笔记.tmp"}));
}

#ifndef _WIN32
// A copy cut short (here by a file size limit, as a full disk or a killed process would) leaves the
// installed file as it was and nothing half-written under its name; the next install completes it.
TEST(ShippedDataInstall, InterruptedCopyLeavesNoCutFile) {
  TempDir dir;
  const fs::path source = dir / "发行版/data", target = dir / "数据/data";
  const std::string big(64 * 1024, 'x');
  test::write_file(source / "aram_runes.json", big);
  test::write_file(target / "aram_runes.json", OLD);
  test::write_file(target / SHIPPED_MANIFEST_FILENAME, manifest_text({{"aram_runes.json", sha256_hex(OLD)}}));
  const std::string manifest_before = test::read_file(target / SHIPPED_MANIFEST_FILENAME);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ShippedInstall cut = install_shipped_data(source, target);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(cut.ok);
  EXPECT_TRUE(any_line_has(cut.lines, "无法安装自带数据")) << (cut.lines.empty() ? "" : cut.lines[0]);
  EXPECT_EQ(test::read_file(target / "aram_runes.json"), OLD);
  EXPECT_EQ(test::read_file(target / SHIPPED_MANIFEST_FILENAME), manifest_before);
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"aram_runes.json", SHIPPED_MANIFEST_FILENAME}));

  const ShippedInstall next = install_shipped_data(source, target);
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(test::read_file(target / "aram_runes.json"), big);
}
#endif

struct FolderCase {
  const char* what;
  bool program_has_players_data, user_has_players_data, served, chosen_home;
  bool expect_user;
  bool checkout = false;
};

// Program folders that can be written to (an elevated start, an installed copy, a checkout).
TEST(DataFolder, StaysWhereThePlayersDataIs) {
  const std::vector<FolderCase> cases = {
      {"nothing anywhere", false, false, false, false, false},
      {"served before, elevated now", false, true, true, false, true},
      {"served before, its own data from an earlier elevated start", true, true, true, false, true},
      {"served before, only shipped data there yet", false, false, true, false, true},
      {"served before, given by VANTREL_HOME", true, true, true, true, true},
      {"a new release beside the served one", false, true, false, false, true},
      {"the same, given by VANTREL_HOME", false, true, false, true, false},
      {"another copy with the player's data of its own", true, true, false, false, false},
      {"a checkout", false, true, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path program = dir / "程序 文件夹", user = dir / "用户/Vantrel";
    test::write_file(program / "data" / "champions.json", NEW);
    if (c.program_has_players_data) test::write_file(program / "data" / "settings.json", "program folder's settings");
    if (c.checkout) test::write_file(program / "CMakeLists.txt", "project(vantrel)");
    fs::create_directories(user / "data");
    if (c.user_has_players_data) test::write_file(user / "data" / "hero_augments.csv", "player's statistics");
    if (c.served) test::write_file(user / PROGRAM_FOLDERS_FILENAME, platform::path_utf8(dir / "别处") + "\n" + platform::path_utf8(program) + "\n");

    const WritableBase base = writable_base_dir(program, user, c.chosen_home);
    EXPECT_EQ(base.dir, c.expect_user ? user : program);
    EXPECT_EQ(base.fell_back, c.expect_user);
    if (!c.expect_user) {
      EXPECT_TRUE(base.notice.empty()) << base.notice;
      continue;
    }
    // Said where the data is, in the folder the player can open.
    EXPECT_NE(base.notice.find(platform::path_utf8(user)), std::string::npos) << base.notice;
    EXPECT_EQ(test::read_file(user / "data" / "champions.json"), NEW);
    // Remembered, so that the next start, elevated or not, comes back here.
    const std::string record = test::read_file(user / PROGRAM_FOLDERS_FILENAME);
    EXPECT_NE(record.find(platform::path_utf8(program)), std::string::npos) << record;
    EXPECT_EQ(writable_base_dir(program, user, c.chosen_home).dir, user);
  }
}

// A program folder that does not exist or holds no data/ (a mistyped $VANTREL_HOME, the installer's
// data step before data/ is there) moves nothing and leaves the user's folder alone.
TEST(DataFolder, NoDataFolderNoFallback) {
  TempDir dir;
  const fs::path user = dir / "用户/Vantrel";
  test::write_file(user / "data" / "settings.json", "player's settings");
  fs::create_directories(dir / "空的");
  for (const fs::path& program : {dir / "不存在", dir / "空的"}) {
    const WritableBase base = writable_base_dir(program, user);
    EXPECT_EQ(base.dir, program);
    EXPECT_FALSE(base.fell_back);
  }
  EXPECT_FALSE(fs::exists(user / PROGRAM_FOLDERS_FILENAME));
  EXPECT_EQ(names_in(user / "data"), std::vector<std::string>{"settings.json"});
}

}  // namespace
