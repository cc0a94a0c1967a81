// The Linux shell services: the desktop entry that stands for a Windows shortcut, written whole;
// starting a Windows program through wine as plain arguments; the desktop folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/shell.hpp"
#include "support/test_support.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string line_of(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LinuxShortcut, DesktopEntryStartsTheProgramThroughWine) {
  test::TempDir tmp;
  const fs::path desktop = tmp / "桌面";
  fs::create_directories(desktop);
  const fs::path shortcut = desktop / platform::shortcut_file_name("启动 WeGame");
  EXPECT_EQ(shortcut.filename(), "启动 WeGame.desktop");

  struct Case {
    std::string target;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/home/u/.wine/drive_c/Program Files (x86)/WeGame/wegame.exe",
       R"(wine "/home/u/.wine/drive_c/Program Files (x86)/WeGame/wegame.exe")"},
      // Quote, dollar, back-quote and backslash escaped for the quoting, then the backslash once
      // more for the string; a percent sign doubled so it is no field code.
      {R"(/g/a"b$c`d\e%f/wegame.exe)", R"(wine "/g/a\\"b\\$c\\`d\\\\e%%f/wegame.exe")"},
      {"/opt/tools/launcher", R"("/opt/tools/launcher")"},
  };
  // The second write replaces the first whole and leaves no temporary file behind.
  test::write_file(shortcut, "old content\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target(c.target);
    std::string error;
    ASSERT_TRUE(platform::create_shortcut(shortcut, target, target.parent_path(), error)) << error;
    const std::string text = test::read_file(shortcut);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_EQ(line_of(text, "Type"), "Application");
    EXPECT_EQ(line_of(text, "Name"), "启动 WeGame");
    EXPECT_EQ(line_of(text, "Exec"), c.exec);
    EXPECT_EQ(line_of(text, "Terminal"), "false");
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_EQ(entries_of(desktop), std::vector<std::string>{"启动 WeGame.desktop"});
    struct stat st {};
    ASSERT_EQ(::stat(shortcut.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  std::string error;
  ASSERT_TRUE(platform::create_shortcut(shortcut, "/w/a b/wegame.exe", "/w/a\\b", error));
  EXPECT_EQ(line_of(test::read_file(shortcut), "Path"), "/w/a\\\\b");
}

TEST(LinuxShortcut, RefusesWhatItCannotWrite) {
  test::TempDir tmp;
  std::string error;
  EXPECT_FALSE(platform::create_shortcut(tmp / "missing" / "启动 WeGame.desktop", "/w/wegame.exe", "/w", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(tmp / "missing"));

  // A line break would end the Exec line and start a key of the attacker's choosing.
  error.clear();
  const fs::path shortcut = tmp / "启动 WeGame.desktop";
  EXPECT_FALSE(platform::create_shortcut(shortcut, "/w/x\nExec=rm -rf ~/wegame.exe", "/w", error));
  EXPECT_NE(error.find("换行"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(shortcut));
}

// A stand-in wine that writes its arguments, one per line, to $WINE_ARGS_FILE.
fs::path fake_wine(const fs::path& bin) {
  const fs::path wine = bin / "wine";
  test::write_file(wine, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$WINE_ARGS_FILE.part\"\npwd >> \"$WINE_ARGS_FILE.part\"\n"
                         "mv \"$WINE_ARGS_FILE.part\" \"$WINE_ARGS_FILE\"\n");
  fs::permissions(wine, fs::perms::owner_all);
  return wine;
}

std::string wait_for_file(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return test::read_file(p);
}

TEST(LinuxStart, WindowsProgramNeedsWine) {
  test::TempDir tmp;
  const fs::path exe = tmp / "WeGame" / "wegame.exe";
  test::write_file(exe, "MZ");
  fs::create_directories(tmp / "bin");
  EnvVar path("PATH", (tmp / "bin").string());
  std::string error;
  EXPECT_FALSE(platform::open_program(exe, error));
  EXPECT_NE(error.find("未找到 wine"), std::string::npos) << error;

  // A file that is not there is refused before wine is looked for.
  error.clear();
  EXPECT_FALSE(platform::open_program(tmp / "nowhere" / "wegame.exe", error));
  EXPECT_NE(error.find("文件不存在"), std::string::npos) << error;

  // A wine that is not executable is no wine.
  test::write_file(tmp / "bin" / "wine", "#!/bin/sh\n");
  error.clear();
  EXPECT_FALSE(platform::open_program(exe, error));
  EXPECT_NE(error.find("未找到 wine"), std::string::npos) << error;
}

TEST(LinuxStart, PathReachesWineAsOneArgumentInItsFolder) {
  test::TempDir tmp;
  fake_wine(tmp / "bin");
  EnvVar path("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  EnvVar args("WINE_ARGS_FILE", (tmp / "args.txt").string());
  // Shell syntax in the path stays text: no command runs, no word is split.
  const fs::path folder = tmp / "We Game; touch pwned $(touch pwned2)";
  const fs::path exe = folder / "wegame.exe";
  test::write_file(exe, "MZ");
  std::string error;
  ASSERT_TRUE(platform::open_program(exe, error)) << error;
  const std::string seen = wait_for_file(tmp / "args.txt");
  EXPECT_EQ(seen, exe.string() + "\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(folder / "pwned2"));
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST(LinuxDesktop, FollowsTheUsersDesktopSetting) {
  test::TempDir tmp;
  EnvVar home("HOME", tmp.path().string());
  EnvVar config("XDG_CONFIG_HOME", (tmp / "cfg").string());
  fs::create_directories(tmp / "bin");
  {
    // Nothing configured: home + Desktop, also when xdg-user-dir answers with the home folder.
    EnvVar path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(platform::desktop_folder(), tmp / "Desktop");
  }
  test::write_file(tmp / "cfg" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  fs::create_directories(tmp / "桌面");
  for (const std::string& p : std::vector<std::string>{"/usr/bin:/bin", (tmp / "bin").string()}) {
    SCOPED_TRACE(p);  // with xdg-user-dir, and with the file read directly
    EnvVar path("PATH", p);
    EXPECT_EQ(platform::desktop_folder(), tmp / "桌面");
  }
  // A configured folder that does not exist is no desktop.
  fs::remove(tmp / "桌面");
  EnvVar path("PATH", (tmp / "bin").string());
  EXPECT_EQ(platform::desktop_folder(), tmp / "Desktop");
}

}  // namespace
