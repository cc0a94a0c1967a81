// vantrel-updater as a user runs it: exit codes of the unattended commands, and Ctrl+C in the
// middle of a crawl, after which no driver or browser may be left running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include "core/json_io.hpp"
#include "fakes/fake_server.hpp"
#include "maintenance/browser_fixture.hpp"
#include "maintenance/driver_download.hpp"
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
  // `env` entries replace the tool's own of the same name.
  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string out = (dir_ / "out.txt").string();
    std::vector<std::string> env_owned{
        "VANTREL_HOME=" + (dir_ / "home").string(), "VANTREL_STATS_URL=" + site_.base_url(),
        "VANTREL_DDRAGON_URL=" + site_.base_url(), "VANTREL_DRIVER_URL=http://127.0.0.1:9",
        "TMPDIR=" + profiles().string(), "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        "HOME=" + (dir_ / "home").string(), std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "LANG=C.UTF-8"};
    for (const auto& e : env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env_owned, [&](const std::string& own) { return own.rfind(name, 0) == 0; });
      env_owned.push_back(e);
    }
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

// `vantrel-updater browser --json`: what the crawl would use, for the browsers a PATH may hold.
// Debian's chromium with its own driver; Chrome (a stand-in that tells its version as Chrome does)
// with Edge as its fall-back, the driver cached for Chrome's major and not the other one, the
// mirrors of endpoints.json after the official source; Edge alone with Microsoft's source; no
// browser: exit 1 and one line that says what to install, without a word of networks or proxies.
TEST_F(UpdaterTool, BrowserTellsWhatTheCrawlWouldUse) {
  const auto script = [&](const fs::path& folder, const std::string& name, const std::string& says) {
    fs::create_directories(folder);
    std::ofstream(folder / name) << "#!/bin/sh\necho '" << says << "'\n";
    fs::permissions(folder / name, fs::perms::owner_all);
    return folder / name;
  };
  const fs::path both = dir_ / "both", edge_only = dir_ / "edge-only", none = dir_ / "none";
  const fs::path chrome = script(both, "google-chrome", "Google Chrome 119.0.6045.105 ");
  const fs::path edge = script(both, "microsoft-edge", "Microsoft Edge 131.0.2903.86 unknown");
  script(edge_only, "microsoft-edge", "Microsoft Edge 131.0.2903.86 unknown");
  fs::create_directories(none);
  const fs::path drivers = dir_ / "cache" / "vantrel" / "drivers";
  const fs::path cached_119 = drivers / "chrome-119" / "119.0.6045.105" / "chromedriver";
  for (const fs::path& p : {cached_119, drivers / "chrome-131" / "131.0.6778.85" / "chromedriver"}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
  }
  std::ofstream(dir_ / "home" / "data" / "endpoints.json")
      << R"({"driver_mirrors": {"chrome": [{"index": "https://cft.mirror.example/cft", "host": "dl.mirror.example"}]}})";

  const std::string system_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  struct Layout {
    const char* what;
    std::string path;
    ojson expected;  // the members that must be as given
  } layouts[] = {
      {"Debian's chromium", system_path,
       {{"kind", "chromium"}, {"fallback", nullptr}, {"cached_driver", nullptr}}},
      {"Chrome and Edge", both.string(),
       {{"kind", "chrome"}, {"path", chrome.string()}, {"version", "119.0.6045.105"}, {"major", 119},
        {"cached_driver", cached_119.string()}, {"installed_driver", nullptr},
        {"driver_sources", ojson::array({{{"index", "http://127.0.0.1:9"}, {"host", "storage.googleapis.com"}},
                                         {{"index", "https://cft.mirror.example/cft"}, {"host", "dl.mirror.example"}}})},
        {"fallback", {{"kind", "edge"}, {"path", edge.string()}, {"version", "131.0.2903.86"}}}}},
      {"Edge alone", edge_only.string(),
       {{"kind", "edge"}, {"version", "131.0.2903.86"}, {"cached_driver", nullptr}, {"fallback", nullptr},
        {"driver_sources", ojson::array({{{"index", "https://msedgedriver.microsoft.com"}, {"host", "msedgedriver.microsoft.com"}}})}}},
  };
  for (const auto& l : layouts) {
    EXPECT_EQ(wait_exit(start({"browser", "--json"}, {"PATH=" + l.path}), 60s), 0) << l.what << "\n" << output();
    const auto printed = try_parse_json(output());
    ASSERT_TRUE(printed && printed->is_object()) << l.what << ": " << output();
    for (const auto& [key, value] : l.expected.items()) EXPECT_EQ((*printed)[key], value) << l.what << ": " << key;
    std::cout << l.what << ": " << output();
  }
  // Debian's chromium: its own version, its own driver.
  EXPECT_EQ(wait_exit(start({"browser", "--json"}), 60s), 0);
  const auto chromium = try_parse_json(output());
  ASSERT_TRUE(chromium);
  EXPECT_TRUE(maintenance::is_version_text((*chromium)["version"].get<std::string>())) << output();
  EXPECT_TRUE((*chromium)["installed_driver"].is_string()) << output();

  EXPECT_EQ(wait_exit(start({"browser", "--json"}, {"PATH=" + none.string()}), 60s), 1) << output();
  const std::string said = output();
  EXPECT_NE(said.find("❌ 没有找到 Chrome"), std::string::npos) << said;
  EXPECT_NE(said.find("请安装"), std::string::npos) << said;
  for (const char* never : {"代理", "梯子", "网络", "联网", "下载"}) EXPECT_EQ(said.find(never), std::string::npos) << said;
}

TEST_F(UpdaterTool, ExitCodesOfTheUnattendedCommands) {
  const fs::path csv = dir_ / "home" / "data" / "hero_augments.csv";
  write_csv(csv, {CSV_HEADER, rows_for("复仇焰魂", "Brand")[0], rows_for("黑暗之女", "Annie")[0],
                  rows_for("寒冰射手", "Ashe")[0]});
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
    std::vector<std::string> env;
  };
  // The statistics site on a port where nothing listens: no page can be read.
  const std::vector<std::string> no_site{"VANTREL_STATS_URL=http://127.0.0.1:9"};
  const std::vector<Case> cases{
      {{"run", "--mode", "smart"}, 0, "无需爬取", {}},
      {{"heroes", "zzzz"}, 1, "❌ 没有有效的英雄", {}},
      {{"run", "--mode", "everything"}, 2, "--mode", {}},
      {{"heroes", "复仇焰魂", "寒冰射手"}, 1, "❌ 没有读到任何统计页面（2 个英雄全部失败）", no_site},
      {{"run", "--mode", "spot_check"}, 1, "❌ 没有读到任何统计页面（3 个英雄全部失败）", no_site},
  };
  for (const auto& c : cases) {
    const std::string before = read_file_bytes(csv);
    const int code = wait_exit(start(c.args, c.env), 120s);
    EXPECT_EQ(code, c.code) << c.args[0] << "\n" << output();
    EXPECT_NE(output().find(c.says), std::string::npos) << output();
    if (code != 0) { EXPECT_EQ(read_file_bytes(csv), before) << output(); }
  }
  for (const char* never : {"一致", "更新完成"}) EXPECT_EQ(output().find(never), std::string::npos) << output();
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

// Ctrl+C while `browser --download` waits for a download host that never answers: "⏹ 已中断" and
// the shell's 130, not an abort.
TEST_F(UpdaterTool, CtrlCDuringTheDriverDownloadExits130) {
  const fs::path bin = dir_ / "bin";
  write_script(bin / "google-chrome", "echo 'Google Chrome 997.0.0.1'");
  const fakes::SilentListener host;
  const std::string port = std::to_string(host.port());
  const pid_t pid = start({"browser", "--download"}, {"PATH=" + bin.string(), "VANTREL_DRIVER_URL=https://127.0.0.1:" + port + "/cft",
                                                      "VANTREL_DRIVER_HOST=127.0.0.1:" + port});
  ASSERT_TRUE(wait_until([&] { return output().find("下载与浏览器主版本 997 相符的 ChromeDriver") != std::string::npos; }, 30s))
      << output();
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid, 20s), 130) << output();
  EXPECT_NE(output().find("⏹ 已中断"), std::string::npos) << output();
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
