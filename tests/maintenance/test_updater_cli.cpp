// vantrel-updater as a user runs it: exit codes of the unattended commands, and Ctrl+C in the
// middle of a crawl, after which no driver or browser may be left running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json_io.hpp"
#include "maintenance/browser_fixture.hpp"
#include "maintenance/stats_data.hpp"

using namespace vantrel;
using namespace vantrel::testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class UpdaterTool : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    fs::create_directories(dir_ / "home" / "data");
    // The champion list the stand-in Data Dragon gives, so that no champion counts as new.
    std::string error;
    ASSERT_TRUE(write_name_map(dir_ / "home" / "data" / "champions.json", three_champions().cn_to_en, error)) << error;
    serve_data_dragon(site_);
    for (const auto& [en, cn] : three_champions().en_to_cn) site_.set_page(en, page_for(cn));
  }

  // Starts the tool with its output in a file; TMPDIR puts its browser profiles under profiles().
  pid_t start(const std::vector<std::string>& args) {
    const std::string out = (dir_ / "out.txt").string();
    std::vector<std::string> env_owned{
        "VANTREL_HOME=" + (dir_ / "home").string(), "VANTREL_STATS_URL=" + site_.base_url(),
        "VANTREL_DDRAGON_URL=" + site_.base_url(), "VANTREL_DRIVER_URL=http://127.0.0.1:9",
        "TMPDIR=" + profiles().string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        "HOME=" + (dir_ / "home").string(), std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "LANG=C.UTF-8"};
    std::vector<std::string> argv_owned{VANTREL_UPDATER_TOOL};
    argv_owned.insert(argv_owned.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_owned) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      (void)f;
      dup2(fileno(stdout), 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }

  // The exit code, or -1 when the tool did not end within `limit` (it is then killed).
  int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string output() const {
    std::ifstream in(dir_ / "out.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace

TEST_F(UpdaterTool, ExitCodesOfTheUnattendedCommands) {
  const fs::path csv = dir_ / "home" / "data" / "hero_augments.csv";
  write_csv(csv, {CSV_HEADER, rows_for("复仇焰魂", "Brand")[0], rows_for("黑暗之女", "Annie")[0],
                  rows_for("寒冰射手", "Ashe")[0]});
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases{
      {{"run", "--mode", "smart"}, 0, "无需爬取"},
      {{"heroes", "zzzz"}, 1, "❌ 没有有效的英雄"},
      {{"run", "--mode", "everything"}, 2, "--mode"},
  };
  for (const auto& c : cases) {
    const int code = wait_exit(start(c.args), 60s);
    EXPECT_EQ(code, c.code) << c.args[0] << "\n" << output();
    EXPECT_NE(output().find(c.says), std::string::npos) << output();
  }
}

// Ctrl+C, and a closed terminal (SIGHUP): the crawl stops, no driver or browser is left, the
// statistics stay as they were, and the browser wrote nothing into the user's home or cache.
TEST_F(UpdaterTool, CtrlCOrHangupDuringACrawlEndsTheDriverAndTheBrowser) {
  const fs::path csv = dir_ / "home" / "data" / "hero_augments.csv";
  write_csv(csv, {CSV_HEADER, rows_for("寒冰射手", "Ashe")[0]});
  const std::string before = read_file_bytes(csv);
  // Slow pages keep the crawl busy inside a navigation when the signal comes.
  for (const auto& [en, cn] : three_champions().en_to_cn) {
    fakes::StatsPage slow = page_for(cn);
    slow.response_delay_ms = 20000;
    site_.set_page(en, slow);
  }
  for (const int sig : {SIGINT, SIGHUP}) {
    const int hits = site_.hits(fakes::StatsSite::page_path("Brand"));
    const pid_t pid = start({"run", "--mode", "full"});
    ASSERT_TRUE(wait_until([&] { return site_.hits(fakes::StatsSite::page_path("Brand")) > hits; }, 60s)) << output();
    ASSERT_FALSE(fakes::processes_mentioning(profiles().string()).empty());

    kill(pid, sig);
    EXPECT_EQ(wait_exit(pid, 20s), 128 + sig) << output();
    EXPECT_TRUE(wait_until([&] { return fakes::processes_mentioning(profiles().string()).empty(); }, 5s))
        << "left running after signal " << sig;
    for (const auto& e : fs::directory_iterator(profiles()))
      EXPECT_EQ(e.path().filename().string().rfind("vantrel-chrome-", 0), std::string::npos) << "left behind: " << e.path();
    EXPECT_NE(output().find("--- 爬取阶段结束 ---"), std::string::npos) << output();
    EXPECT_NE(output().find("⏹ 更新已中断，统计文件保持原样"), std::string::npos) << output();
    EXPECT_EQ(read_file_bytes(csv), before);
    for (const fs::path& p : {dir_ / "home" / ".config", dir_ / "home" / ".cache", dir_ / "home" / ".pki",
                              dir_ / "cache" / "chromium"})
      EXPECT_FALSE(fs::exists(p)) << "the browser wrote " << p;
  }
}

TEST_F(UpdaterTool, AKilledRunsBrowserIsEndedByTheNextRun) {
  for (const auto& [en, cn] : three_champions().en_to_cn) {
    fakes::StatsPage slow = page_for(cn);
    slow.response_delay_ms = 20000;
    site_.set_page(en, slow);
  }
  const pid_t pid = start({"probe", "Brand"});
  ASSERT_TRUE(wait_until([&] { return site_.hits(fakes::StatsSite::page_path("Brand")) > 0; }, 60s)) << output();
  kill(pid, SIGKILL);  // no chance to clean up
  int status = 0;
  waitpid(pid, &status, 0);

  // The next run ends what the killed one left (its driver dies with it; its browser may not).
  site_.set_page("Annie", page_for("黑暗之女"));
  EXPECT_EQ(wait_exit(start({"probe", "Annie"}), 60s), 0) << output();
  EXPECT_TRUE(wait_until([&] { return fakes::processes_mentioning(profiles().string()).empty(); }, 5s));
}
