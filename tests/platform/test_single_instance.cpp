// The guard that keeps one copy of the desktop program running: a later claim of the same name is
// not first and its request reaches the first copy once; other names and a released guard are
// free. The marks that the other programs run, as the installer looks for them, and the argument
// an elevated restart hands the guard over with. Within one process the guards behave as between processes (a lock per open file on Linux,
// a named kernel object on Windows); the desktop program's own tests start two processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "windows/token_sid.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/single_instance.hpp"

using vantrel::platform::claim_single_instance;
using vantrel::platform::take_running_mark;

namespace {

#ifndef _WIN32
// The lock files and FIFOs go to a runtime folder of the test's own, removed afterwards.
class PrivateRuntimeFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/vantrel-single-instance-XXXXXX";
    if (::mkdtemp(dir)) {
      folder_ = dir;
      ::setenv("XDG_RUNTIME_DIR", dir, 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};
const auto* const runtime_folder = ::testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);
#endif

// Names of their own, so that a test run never meets a desktop program running beside it.
std::string unique_name(const char* what) {
  return std::string("vantrel-test-") + what + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(SingleInstance, ALaterStartAsksTheFirstCopyToShowItself) {
  const std::string name = unique_name("show");
  auto first = claim_single_instance(name);
  ASSERT_TRUE(first->first()) << first->problem();
  EXPECT_EQ(first->problem(), "");
  EXPECT_FALSE(first->take_show_request());  // nobody asked yet
  EXPECT_FALSE(first->ask_first_to_show());   // the first copy has nobody to ask

  auto second = claim_single_instance(name);
  EXPECT_FALSE(second->first());
  EXPECT_TRUE(second->ask_first_to_show());
  EXPECT_TRUE(first->take_show_request());
  EXPECT_FALSE(first->take_show_request());  // once per request
  EXPECT_FALSE(second->take_show_request());  // a later copy is never asked

  // Several starts before the first copy looks: one show.
  auto third = claim_single_instance(name);
  EXPECT_FALSE(third->first());
  EXPECT_TRUE(third->ask_first_to_show());
  EXPECT_TRUE(second->ask_first_to_show());
  EXPECT_TRUE(first->take_show_request());
  EXPECT_FALSE(first->take_show_request());
}

TEST(SingleInstance, TheGuardGoesWithTheFirstCopyAndCoversOneNameOnly) {
  const std::string name = unique_name("release");
  auto first = claim_single_instance(name);
  ASSERT_TRUE(first->first()) << first->problem();
  auto other = claim_single_instance(unique_name("other"));
  EXPECT_TRUE(other->first());

  first.reset();
  // The copy that ended left its request channel behind; the next first copy starts afresh.
  auto next = claim_single_instance(name);
  ASSERT_TRUE(next->first()) << next->problem();
  EXPECT_FALSE(next->take_show_request());
  auto later = claim_single_instance(name);
  EXPECT_FALSE(later->first());
  EXPECT_TRUE(later->ask_first_to_show());
  EXPECT_TRUE(next->take_show_request());
}

TEST(SingleInstance, ALaterCopyWithNoFirstToAnswerGivesUp) {
  const std::string name = unique_name("gone");
  auto first = claim_single_instance(name);
  ASSERT_TRUE(first->first());
  auto second = claim_single_instance(name);
  ASSERT_FALSE(second->first());
  first.reset();  // the first copy ends between the claim and the request
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second->ask_first_to_show());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Whether `program` runs, seen from outside as the installer sees it. Windows: the mutex
// "Local\<program>.<SID>", the SID read from this process's token as the installer reads it.
// Linux: the shared lock on "<program>.running" in the runtime folder.
bool seen_running(const std::string& program) {
#ifdef _WIN32
  const std::wstring sid = vantrel::test::token_sid();
  if (sid.empty()) return false;
  const std::wstring name = L"Local\\" + std::wstring(program.begin(), program.end()) + L"." + sid;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex) CloseHandle(mutex);
  return mutex != nullptr;
#else
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const int fd = ::open((std::string(dir ? dir : "") + "/" + program + ".running").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
#endif
}

TEST(RunningMark, EachProgramIsSeenByItsOwnNameWhileAnyCopyRuns) {
  const std::string desktop = unique_name("desktop");
  const std::string console = desktop + "-console", updater = desktop + "-updater";
  EXPECT_FALSE(seen_running(console));
  auto console_1 = take_running_mark(console);
  auto console_2 = take_running_mark(console);  // two console windows: both run
  EXPECT_EQ(console_1->problem(), "");
  EXPECT_EQ(console_2->problem(), "");
  EXPECT_TRUE(seen_running(console));
  EXPECT_FALSE(seen_running(updater));
  // Neither is the desktop program's running copy, nor is the desktop program theirs.
  auto guard = claim_single_instance(desktop);
  EXPECT_TRUE(guard->first());
  auto updater_mark = take_running_mark(updater);
  EXPECT_EQ(updater_mark->problem(), "");
  EXPECT_TRUE(seen_running(updater));
  console_1.reset();
  EXPECT_TRUE(seen_running(console));  // the other console window still runs
  console_2.reset();
  EXPECT_FALSE(seen_running(console));
  updater_mark.reset();
  EXPECT_FALSE(seen_running(updater));
#ifdef _WIN32
  // The desktop program's guard is its mark.
  EXPECT_TRUE(seen_running(desktop));
  guard.reset();
  EXPECT_FALSE(seen_running(desktop));
#endif
}

TEST(HandOverArgument, IsTakenOutOfTheArgumentsWhereverItStands) {
  struct Case {
    std::vector<std::string> args;
    std::string from;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", {}},
      {{"--minimized"}, "", {"--minimized"}},
      {{"--vantrel-hand-over=S-1-5-21-1-2-3-1001"}, "S-1-5-21-1-2-3-1001", {}},
      {{"a", "--vantrel-hand-over=S-1-5-21-7", "b"}, "S-1-5-21-7", {"a", "b"}},
      {{"--vantrel-hand-over"}, "", {"--vantrel-hand-over"}},  // no value: not the argument
  };
  for (auto& c : cases) {
    auto args = c.args;
    EXPECT_EQ(vantrel::platform::take_hand_over_argument(args), c.from);
    EXPECT_EQ(args, c.rest);
  }
}

}  // namespace
