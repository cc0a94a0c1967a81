// The tools as a user runs them: wrong command lines, a wrong data folder and a damaged data set
// each end with a Chinese message on standard error and a known exit code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "core/json_io.hpp"
#include "platform/child_process.hpp"
#include "support/test_support.hpp"

using namespace vantrel;

namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `env` is a list of NAME=value words put before the command.
ToolRun run_tool(const std::string& env, const std::string& tool, const std::vector<std::string>& args) {
  test::TempDir tmp;
  std::string cmd = env + " " + quoted(tool);
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>" + quoted((tmp / "err").string());
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = test::read_file(tmp / "err");
  return r;
}

// A data set the tools accept: the shipped data.
std::string good_home() {
  return "VANTREL_HOME=" + quoted(VANTREL_SOURCE_DIR) +
         " VANTREL_LCU_INSTALL_PATHS=/nonexistent VANTREL_LIVE_CLIENT_URL=http://127.0.0.1:9";
}

// CLI11's own English, which must never reach the user.
const char* const ENGLISH[] = {"is required", "not expected", "not in ", "Could not convert", "1797693",
                               "subcommand", "Expected", "missing", "Run with --help"};

struct BadLine {
  const char* tool;
  std::vector<std::string> args;
  std::vector<std::string> messages;  // each the start of a line of standard error
};

TEST(ToolArguments, WrongCommandLinesGetChineseMessagesAndExitTwo) {
  const std::vector<BadLine> cases = {
      {VANTREL_DATA_TOOL, {}, {"需要一个子命令: search、validate、info", "用法见: vantrel-data --help"}},
      {VANTREL_DATA_TOOL, {"foo"}, {"未知子命令: foo（可用: search、validate、info"}},
      {VANTREL_DATA_TOOL, {"--bogus"}, {"未知选项: --bogus", "需要一个子命令: search、validate、info"}},
      {VANTREL_DATA_TOOL, {"info", "extra"}, {"多余的参数: extra", "用法见: vantrel-data info --help"}},
      {VANTREL_DATA_TOOL, {"info", "--bogus"}, {"未知选项: --bogus"}},
      {VANTREL_DATA_TOOL, {"search", "--json"}, {"缺少参数 query: 查询文本\n", "用法见: vantrel-data search --help\n"}},
      {VANTREL_DATA_TOOL, {"download", "x.csv"}, {"参数 file 的值 x.csv 无效，可选: hero_augments.csv、"}},
      {VANTREL_DATA_TOOL, {"info", "--json=maybe"}, {"选项 --json 的值 maybe 无效，应为 true 或 false"}},
      {VANTREL_CLIENT_TOOL, {}, {"需要一个子命令: status"}},
      {VANTREL_CLIENT_TOOL, {"stat"}, {"未知子命令: stat（可用: status、watch、borderless）"}},
      {VANTREL_CLIENT_TOOL, {"status", "now", "-v"}, {"多余的参数: now", "未知选项: -v"}},
      {VANTREL_ANALYZE_TOOL, {"shot.png"}, {"缺少选项 --hero: 英雄（中文名、昵称、拼音首字母或英文名）"}},
      {VANTREL_ANALYZE_TOOL, {"shot.png", "--hero"}, {"选项 --hero 缺少值"}},
      {VANTREL_ANALYZE_TOOL, {"--hero", "EZ", "--repeat", "0", "shot.png"}, {"选项 --repeat 的值 0 无效，应为 1 或更大的整数"}},
      {VANTREL_ANALYZE_TOOL, {"--hero", "EZ", "--repeat", "abc", "shot.png"}, {"选项 --repeat 的值 abc 无效，应为 1 或更大的整数"}},
      {VANTREL_ANALYZE_TOOL, {"--hero", "EZ", "--frobnicate", "shot.png"}, {"未知选项: --frobnicate"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(std::string(c.tool) + line);
    const ToolRun r = run_tool(good_home(), c.tool, c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto& m : c.messages)
      EXPECT_TRUE(r.err.starts_with(m) || r.err.find("\n" + m) != std::string::npos) << "[" << m << "] in:\n" << r.err;
    for (const char* e : ENGLISH) EXPECT_EQ(r.err.find(e), std::string::npos) << e << " in:\n" << r.err;
  }
}

// The checks a tool may put on an option, each read back in Chinese with its bounds.
TEST(ToolArguments, ValidatorsReadableInChinese) {
  struct Case {
    std::vector<const char*> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--count", "11"}, "选项 --count 的值 11 无效，应为 1 到 10 之间的整数"},
      {{"--count", "x"}, "选项 --count 的值 x 无效，应为 1 到 10 之间的整数"},
      {{"--ratio", "0"}, "选项 --ratio 的值 0 无效，应为大于 0 的数"},
      {{"--offset", "-1.5"}, "选项 --offset 的值 -1.5 无效，应为不小于 0 的数"},
      {{"--level", "2.5"}, "选项 --level 的值 2.5 无效，应为整数"},
      {{"--file", "/nonexistent/vantrel"}, "选项 --file 的值无效: 文件不存在: /nonexistent/vantrel"},
      {{"fast", "slow"}, "参数 mode 的值 slow 无效，可选: fast、full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CLI::App app{"t"};
    int count = 0, level = 0;
    double ratio = 0, offset = 0;
    std::string file;
    std::vector<std::string> modes;
    app.add_option("--count", count)->check(CLI::Range(1, 10));
    app.add_option("--ratio", ratio)->check(CLI::PositiveNumber);
    app.add_option("--offset", offset)->check(CLI::NonNegativeNumber);
    app.add_option("--level", level);
    app.add_option("--file", file)->check(CLI::ExistingFile);
    app.add_option("mode", modes)->check(CLI::IsMember({"fast", "full"}));
    std::vector<const char*> argv{"t"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
      ADD_FAILURE() << "accepted";
    } catch (const CLI::ParseError& e) {
      EXPECT_EQ(cli::describe_parse_error(app, e), std::vector<std::string>{c.line}) << e.what();
    }
  }
}

TEST(ToolArguments, HelpStillWorks) {
  for (const auto& [tool, args, needle] : std::vector<std::tuple<const char*, std::vector<std::string>, std::string>>{
           {VANTREL_DATA_TOOL, {"--help"}, "按昵称、拼音首字母、英文名或模糊匹配查找英雄"},
           {VANTREL_DATA_TOOL, {"search", "--help"}, "查询文本"},
           {VANTREL_CLIENT_TOOL, {"-h"}, "连接客户端并显示状态"},
           {VANTREL_ANALYZE_TOOL, {"--help"}, "--repeat"}}) {
    SCOPED_TRACE(std::string(tool) + " " + args[0]);
    const ToolRun r = run_tool(good_home(), tool, args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("用法:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(needle), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("显示帮助并退出"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(ToolDataFolder, AWrongVantrelHomeStopsEveryTool) {
  test::TempDir dir;
  test::write_file(dir / "empty/.keep", "");
  test::write_file(dir / "a-file", "not a folder");
  const std::string missing = (dir / "no-such-folder").string();
  const std::string empty = (dir / "empty").string();
  const std::string file = (dir / "a-file").string();
  const std::vector<std::pair<std::string, std::string>> homes = {
      {missing, "❌ VANTREL_HOME 指向的文件夹不存在: " + missing},
      {empty, "❌ VANTREL_HOME 指向的文件夹里没有 data/: " + empty},
      {file, "❌ VANTREL_HOME 指向的不是文件夹: " + file},
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> tools = {
      {VANTREL_DATA_TOOL, {"info"}},
      {VANTREL_DATA_TOOL, {"search", "EZ"}},
      {VANTREL_CLIENT_TOOL, {"status"}},
      {VANTREL_ANALYZE_TOOL, {"--hero", "EZ", "shot.png"}},
  };
  for (const auto& [home, message] : homes) {
    for (const auto& [tool, args] : tools) {
      SCOPED_TRACE(std::string(tool) + " " + args[0] + " with " + home);
      const ToolRun r = run_tool("VANTREL_HOME=" + quoted(home) +
                                 " VANTREL_LCU_INSTALL_PATHS=/nonexistent VANTREL_LIVE_CLIENT_URL=http://127.0.0.1:9",
                             tool, args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, message + "\n");
    }
  }
}

TEST(ToolDataFolder, InfoExitsOneWhenTheStatisticsCannotServe) {
  const std::string header = "中文名,英文名,等级,总排名,等级内序号,海克斯名称\n";
  const std::string good = header + "探险家,Ezreal,棱彩,1,1,术士果汁盒\n";
  struct Case {
    const char* what;
    std::optional<std::string> csv;  // absent: no file
    int code;
  };
  const std::vector<Case> cases = {
      {"usable statistics", good, 0},
      {"no statistics file", std::nullopt, 1},
      {"only a header", header, 1},
      {"a row that is not UTF-8", good + "皮城女警,Caitlyn,黄金,1,1,\xff\xfe\n", 1},
      {"columns the store cannot read", "名字,数\n探险家,1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir home;
    std::filesystem::create_directories(home / "data");
    if (c.csv) test::write_file(home / "data/hero_augments.csv", *c.csv);
    const std::string env = "VANTREL_HOME=" + quoted(home.path().string());
    const ToolRun plain = run_tool(env, VANTREL_DATA_TOOL, {"info"});
    EXPECT_EQ(plain.code, c.code) << plain.out << plain.err;
    // The info is printed either way; the verdict goes to standard error.
    EXPECT_NE(plain.out.find("数据目录: " + (home / "data").string()), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err.find("❌ 数据集不可用") != std::string::npos, c.code == 1) << plain.err;

    const ToolRun json = run_tool(env, VANTREL_DATA_TOOL, {"info", "--json"});
    EXPECT_EQ(json.code, c.code);
    EXPECT_EQ(ojson::parse(json.out)["statistics_ok"], c.code == 0) << json.out;
  }
}

}  // namespace

// A data tool at work holds its running mark, as the installer looks for it, like every other
// tool: here a champion sync waiting for a Data Dragon that takes the request and never answers.
TEST(ToolRunningMark, ASyncingDataToolIsSeenRunning) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "home");
  std::filesystem::copy(std::filesystem::path(VANTREL_SOURCE_DIR) / "data", dir / "home/data",
                        std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(dir / "runtime");
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::string error;
  auto tool = platform::ChildProcess::start(VANTREL_DATA_TOOL, {"sync"}, error,
                                            {{"VANTREL_HOME", (dir / "home").string()},
                                             {"VANTREL_DDRAGON_URL", url},
                                             {"XDG_RUNTIME_DIR", (dir / "runtime").string()}});
  ASSERT_TRUE(tool) << error;
  const auto held = [&] {
    const int fd = ::open((dir / "runtime/vantrel-data.running").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
  };
  bool seen = false;
  for (int i = 0; i < 100 && !seen && tool->running(); ++i) {
    seen = held();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(tool->running()) << "the sync ended before its Data Dragon answered";
  EXPECT_TRUE(seen) << "vantrel-data sync runs without its running mark";
  tool->end_tree();
  ::close(silent);
}
