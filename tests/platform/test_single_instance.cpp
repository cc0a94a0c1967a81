// The guard that keeps one copy of the desktop program running: a later claim of the same name is
// not first and its request reaches the first copy once; other names and a released guard are
// free. Within one process the guards behave as between processes (a lock per open file on Linux,
// a named kernel object on Windows); the desktop program's own tests start two processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/single_instance.hpp"

using vantrel::platform::claim_single_instance;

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

}  // namespace
