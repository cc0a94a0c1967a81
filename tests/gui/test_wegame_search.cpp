// Finding the WeGame launcher on a folder tree standing for the drives: the order of the sources,
// registry values as installers write them, the drive scan, and this machine's Wine prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/wegame_search.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using platform::RegistryHive;

// Drives are folders "<root>/<letter>"; the registry is a table; everything else is the real search.
class TreeSystem : public WegameSystem {
 public:
  explicit TreeSystem(fs::path root) : root_(std::move(root)) {}

  std::map<std::tuple<RegistryHive, std::string, std::string>, std::string> registry;
  std::vector<std::string> drives;

  std::optional<std::string> registry_text(RegistryHive hive, const std::string& key,
                                           const std::string& value) const override {
    const auto it = registry.find({hive, key, value});
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> fixed_drives() const override { return drives; }
  std::optional<fs::path> local_path(const std::string& path) const override {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return WegameSystem::local_path(path);
    std::string rest = path.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return path_from_utf8(utf8_of(root_ / std::string(1, path[0])) + "/" + rest);
  }
  // The local file of a Windows path, created.
  fs::path put(const std::string& windows_path) const {
    const fs::path p = *local_path(windows_path);
    test::write_file(p, "MZ");
    return p;
  }
  std::string local(const std::string& windows_path) const { return utf8_of(*local_path(windows_path)); }

 private:
  fs::path root_;
};

TEST(WegameSearch, SourcesAreTriedInOrder) {
  test::TempDir tmp;
  TreeSystem sys(tmp.path());
  sys.drives = {"C:", "D:", "E:"};
  const fs::path remembered = sys.put("D:\\Tools\\WeGame\\wegame.exe");
  sys.registry[{RegistryHive::CurrentUser, "Software\\Tencent\\WeGame", "InstallPath"}] = "D:\\Tencent\\WeGame";
  const fs::path from_registry = sys.put("D:\\Tencent\\WeGame\\wegame.exe");
  const fs::path usual = sys.put("C:\\WeGame\\wegame.exe");
  const fs::path scanned = sys.put("E:\\Games\\WeGame\\wegame.exe");

  // Each step takes away the source that won the step before.
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), false, sys), utf8_of(remembered));
  fs::remove(remembered);
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), false, sys), utf8_of(from_registry));
  fs::remove(from_registry);
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), false, sys), utf8_of(usual));
  fs::remove(usual);
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), false, sys), std::nullopt);  // no scan: files only
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), true, sys), utf8_of(scanned));
  fs::remove(scanned);
  EXPECT_EQ(find_wegame_path(utf8_of(remembered), true, sys), std::nullopt);
}

TEST(WegameSearch, RememberedPathMustBeAnExistingWegameExe) {
  test::TempDir tmp;
  TreeSystem sys(tmp.path());
  const fs::path usual = sys.put("C:\\Program Files\\WeGame\\wegame.exe");
  const fs::path other = sys.put("D:\\WeGame\\WeGameLauncher.exe");
  const fs::path upper = sys.put("D:\\Games\\WEGAME.EXE");
  EXPECT_EQ(find_wegame_path(utf8_of(other), false, sys), utf8_of(usual));    // wrong name
  EXPECT_EQ(find_wegame_path(utf8_of(upper), false, sys), utf8_of(upper));    // any letter case
  EXPECT_EQ(find_wegame_path(utf8_of(tmp / "gone" / "wegame.exe"), false, sys), utf8_of(usual));
  EXPECT_EQ(find_wegame_path("", false, sys), utf8_of(usual));
}

TEST(WegameSearch, RegistryKeysValuesAndCandidatesInOrder) {
  test::TempDir tmp;
  TreeSystem sys(tmp.path());
  const std::string wow = "SOFTWARE\\WOW6432Node\\Tencent\\WeGame";
  const std::string user = "Software\\Tencent\\wegame";
  // A later key and a later value name lose to earlier ones even when both exist.
  sys.registry[{RegistryHive::CurrentUser, user, "InstallPath"}] = "D:\\Late";
  sys.put("D:\\Late\\wegame.exe");
  sys.registry[{RegistryHive::LocalMachine, wow, "Path"}] = "D:\\Second";
  sys.put("D:\\Second\\wegame.exe");
  sys.registry[{RegistryHive::LocalMachine, wow, "InstallPath"}] = "  \"D:\\First\"  ";
  // Of the four candidates of the folder only the third exists.
  sys.put("D:\\First\\wegame\\wegame.exe");
  EXPECT_EQ(find_wegame_path("", false, sys), sys.local("D:\\First\\wegame\\wegame.exe"));

  // A value whose candidates are all missing is passed over for the next value name.
  fs::remove_all(tmp / "D" / "First");
  EXPECT_EQ(find_wegame_path("", false, sys), sys.local("D:\\Second\\wegame.exe"));

  // A registry ".exe" of another name is accepted as it is.
  sys.registry[{RegistryHive::LocalMachine, wow, "InstallPath"}] = "D:\\Tencent\\TenioDL\\Launcher.exe";
  sys.put("D:\\Tencent\\TenioDL\\Launcher.exe");
  EXPECT_EQ(find_wegame_path("", false, sys), sys.local("D:\\Tencent\\TenioDL\\Launcher.exe"));
}

TEST(WegameSearch, CandidatesFromARegistryValue) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::optional<std::string>, V>> cases = {
      {std::nullopt, {}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {}},
      {" \"C:\\WeGame\" ",
       {"C:\\WeGame\\wegame.exe", "C:\\WeGame\\WeGame\\wegame.exe", "C:\\WeGame\\wegame\\wegame.exe",
        "C:\\WeGame\\Tencent\\wegame\\wegame.exe"}},
      {"D:\\Games\\", {"D:\\Games\\wegame.exe", "D:\\Games\\WeGame\\wegame.exe", "D:\\Games\\wegame\\wegame.exe",
                       "D:\\Games\\Tencent\\wegame\\wegame.exe"}},
      {"E:\\", {"E:\\wegame.exe", "E:\\WeGame\\wegame.exe", "E:\\wegame\\wegame.exe", "E:\\Tencent\\wegame\\wegame.exe"}},
      {"\"C:\\Program Files\\WeGame\\WeGame.EXE\"", {"C:\\Program Files\\WeGame\\WeGame.EXE"}},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(expand_wegame_candidates(value), expected) << (value ? *value : "<absent>");
}

TEST(WegameSearch, LauncherIsKnownByItsFileName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\WeGame\\wegame.exe", true}, {"D:/x/WeGame.EXE", true},       {"wegame.exe", true},
      {"/home/u/.wine/drive_c/WeGame/wegame.exe", true},                 {"", false},
      {"C:\\WeGame\\WeGameLauncher.exe", false},                         {"C:\\wegame.exe\\", false},
      {"C:\\WeGame\\wegame.exe.lnk", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_wegame_exe(path), expected) << path;
}

TEST(WegameSearch, DriveScanOrder) {
  test::TempDir tmp;
  TreeSystem sys(tmp.path());
  sys.drives = {"D:", "E:"};
  // The fixed paths of a drive come before its first-level folders, and drive D before drive E.
  const fs::path e_fixed = sys.put("E:\\网络游戏\\WeGame\\wegame.exe");
  const fs::path d_folder = sys.put("D:\\Apps\\WeGame\\wegame.exe");
  const fs::path d_fixed = sys.put("D:\\游戏\\WeGame\\wegame.exe");
  EXPECT_EQ(find_wegame_path("", true, sys), utf8_of(d_fixed));
  fs::remove(d_fixed);
  EXPECT_EQ(find_wegame_path("", true, sys), utf8_of(d_folder));
  fs::remove(d_folder);
  EXPECT_EQ(find_wegame_path("", true, sys), utf8_of(e_fixed));
  fs::remove(e_fixed);
  // Only one level deep, and only a folder named exactly "WeGame" under it.
  sys.put("E:\\Games\\Tencent\\WeGame\\wegame.exe");
  sys.put("E:\\Games\\wegame.exe");
  test::write_file(tmp / "E" / "notes.txt", "");
  EXPECT_EQ(find_wegame_path("", true, sys), std::nullopt);
  // A drive that is not there is passed over.
  sys.drives = {"Q:", "E:"};
  const fs::path e_root = sys.put("E:\\WeGame\\wegame.exe");
  EXPECT_EQ(find_wegame_path("", true, sys), utf8_of(e_root));
}

TEST(WegameSearch, ListDirsGivesFoldersOnly) {
  test::TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b" / "deeper");
  test::write_file(tmp / "file.txt", "x");
  auto dirs = list_dirs(tmp.path());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<fs::path>{tmp / "a", tmp / "b"}));
  EXPECT_TRUE(list_dirs(tmp / "missing").empty());
  EXPECT_TRUE(list_dirs(tmp / "file.txt").empty());
}

// The machine's own system: on Linux the usual Windows paths lie in the Wine prefix, drive C in
// drive_c and the other drives behind dosdevices.
TEST(WegameSearch, UsualPathsInsideTheWinePrefix) {
  test::TempDir tmp;
  const char* old = std::getenv("WINEPREFIX");
  const std::string saved = old ? old : "";
  setenv("WINEPREFIX", tmp.path().c_str(), 1);
  fs::create_directories(tmp / "dosdevices");
  fs::create_directories(tmp / "drive_c");
  fs::create_directories(tmp / "drive_e");
  fs::create_directory_symlink("../drive_e", tmp / "dosdevices" / "e:");

  const WegameSystem system;
  EXPECT_EQ(find_wegame_path("", false, system), std::nullopt);
  const fs::path on_e = tmp / "dosdevices" / "e:" / "WeGame" / "wegame.exe";
  test::write_file(tmp / "drive_e" / "WeGame" / "wegame.exe", "MZ");
  EXPECT_EQ(find_wegame_path("", false, system), utf8_of(on_e));
  const fs::path on_c = tmp / "drive_c" / "Program Files (x86)" / "Tencent" / "WeGame" / "wegame.exe";
  test::write_file(on_c, "MZ");
  EXPECT_EQ(find_wegame_path("", false, system), utf8_of(on_c));
  // A remembered path in Windows form is placed in the prefix too.
  test::write_file(tmp / "drive_c" / "游戏" / "WeGame" / "wegame.exe", "MZ");
  EXPECT_EQ(find_wegame_path("C:\\游戏\\WeGame\\wegame.exe", false, system), "C:\\游戏\\WeGame\\wegame.exe");
  // Linux has no registry and no drive letters to scan.
  EXPECT_TRUE(system.fixed_drives().empty());
  EXPECT_EQ(system.registry_text(RegistryHive::LocalMachine, "SOFTWARE\\Tencent\\WeGame", "InstallPath"), std::nullopt);

  if (old) setenv("WINEPREFIX", saved.c_str(), 1);
  else unsetenv("WINEPREFIX");
}

}  // namespace
