// The `vantrel` executable as a player starts it: without a display it says what to use instead;
// on a first start (no augment database, no statistics) it fetches the database by itself and
// tells the player where statistics come from, while every printed line still reaches the
// process's own output; a second start while it runs hands over to it and ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/json_io.hpp"
#include "maintenance/maintenance_rig.hpp"
#include "support/xvfb.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and error together
  std::string text;

  // Reads until `wanted` has appeared or the time is up.
  bool wait_for(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return text.find(wanted) != std::string::npos;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  int finish() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill_now() {
    ::kill(pid, SIGKILL);
    finish();
  }
};

Child start(const std::vector<std::string>& env) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    ::execl(VANTREL_PROGRAM, VANTREL_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// The shipped name files, and the data check done a moment ago (the augment database still missing).
void ship_names_checked_now(test::MaintenanceRig& rig) {
  for (const char* name : {CHAMPION_ID_FILENAME, PINYIN_FILENAME, CHAMPION_TITLES_FILENAME})
    fs::copy_file(fs::path(VANTREL_SOURCE_DIR) / "data" / name, rig.data(name));
  test::write_file(rig.data(SYNC_STATE_FILENAME), R"({"last_check": )" + std::to_string(std::time(nullptr)) + "}");
}

TEST(VantrelProgram, WithoutADisplayItSaysSoInOneLineAndNamesTheWindowlessWays) {
  Child c = start({});
  c.wait_for("\n", std::chrono::seconds(20));
  c.wait_for("never", std::chrono::milliseconds(300));  // anything after the line
  EXPECT_EQ(c.finish(), 1);
  EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n'), 1) << c.text;
  for (const char* name : {"DISPLAY", "vantrel-engine", "vantrel-data", "vantrel-updater"})
    EXPECT_NE(c.text.find(name), std::string::npos) << name << " in " << c.text;
}

TEST(VantrelProgram, FirstStartFetchesTheAugmentDatabaseAndPointsToTheStatistics) {
  test::Xvfb xvfb(1280, 900);
  ASSERT_TRUE(xvfb.ok());
  test::MaintenanceRig rig(test::standin("cdragon"));
  // Checked a moment ago by the interval's rule; the database is missing all the same.
  ship_names_checked_now(rig);

  const std::string home = "VANTREL_HOME=" + rig.home.path().string();
  const std::string display = "DISPLAY=" + xvfb.display();
  const std::string cdragon = "VANTREL_CDRAGON_URL=" + rig.cdragon.base_url();
  const std::string ddragon = "VANTREL_DDRAGON_URL=" + rig.ddragon.base_url();
  Child c = start({home, display, cdragon, ddragon});
  // Printed lines still reach the process's own output behind the log capture.
  EXPECT_TRUE(c.wait_for("「数据更新」", std::chrono::seconds(20))) << c.text;
  // The self-check runs although the interval has not passed, and the data is loaded again with it.
  EXPECT_TRUE(c.wait_for("官方海克斯库加载完毕", std::chrono::seconds(30))) << c.text;
  c.kill_now();
  EXPECT_GT(rig.cdragon.total_requests(), 0u);
  const ojson db = read_json_file(rig.data(AUGMENTS_FILENAME));
  EXPECT_FALSE(db.empty());
}

TEST(VantrelProgram, ASecondStartShowsTheRunningCopysWindowAndEndsWithZero) {
  test::Xvfb xvfb(1280, 900);
  ASSERT_TRUE(xvfb.ok());
  test::MaintenanceRig rig(test::standin("cdragon"));
  ship_names_checked_now(rig);
  const std::vector<std::string> env{"VANTREL_HOME=" + rig.home.path().string(), "DISPLAY=" + xvfb.display(),
                                     "VANTREL_CDRAGON_URL=" + rig.cdragon.base_url(),
                                     "VANTREL_DDRAGON_URL=" + rig.ddragon.base_url()};
  Child first = start(env);
  ASSERT_TRUE(first.wait_for("「数据更新」", std::chrono::seconds(20))) << first.text;

  Child second = start(env);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(second.wait_for("已在运行", std::chrono::seconds(20))) << second.text;
  second.wait_for("never", std::chrono::milliseconds(300));
  EXPECT_EQ(second.finish(), 0) << second.text;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  std::printf("second start: %s(ended after %lld ms)\n", second.text.c_str(), static_cast<long long>(took.count()));
  // The second copy ended before it did anything of its own: no window, no data, no log capture.
  EXPECT_EQ(second.text.find("「数据更新」"), std::string::npos) << second.text;
  EXPECT_TRUE(first.wait_for("再次启动了 Vantrel", std::chrono::seconds(5))) << first.text;

  // The first copy goes on, and it alone: after it ends a new start is a first copy again.
  EXPECT_EQ(::kill(first.pid, 0), 0);
  first.kill_now();
  Child again = start(env);
  EXPECT_TRUE(again.wait_for("「数据更新」", std::chrono::seconds(20))) << again.text;
  again.kill_now();
}

}  // namespace
