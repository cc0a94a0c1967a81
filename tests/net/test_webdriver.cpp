// The WebDriver client against real chromedriver and headless Chromium on the stand-in statistics
// site, and the process groups that keep no browser alive after its owner is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/process_scan.hpp"
#include "fakes/stats_site.hpp"
#include "maintenance/driver_download.hpp"
#include "maintenance/stats_scraper.hpp"
#include "net/webdriver.hpp"
#include "platform/child_process.hpp"

using namespace vantrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run side by side out of each other's
// folders. An id can come round again, so whatever an earlier run left under the same name is
// removed first.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("vantrel-wd-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Polls every 50 ms on the calling thread. The check after the loop counts a condition that came
// true during the last sleep, and means `done` is asked at least once even with a limit of zero. A
// slow `done` can overrun the limit, since time is only looked at between calls.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Dereferences the driver lookup without checking it, so a driver must be installed. The fixture's
// SetUp asserts that, and a fatal failure there keeps the test body from running.
net::ChromeBrowser::Options browser_options(const fs::path& parent) {
  net::ChromeBrowser::Options o;
  o.driver = *maintenance::find_driver_on_path();
  o.args = maintenance::browser_arguments();
  o.page_load_strategy = "eager";
  o.profile_parent = parent;
  return o;
}

}  // namespace

TEST(ChildProcess, EndingTheTreeEndsGrandchildrenToo) {
  const fs::path dir = fresh_dir("tree");
  const fs::path pid_file = dir / "grandchild.pid";
  std::string error;
  // The shell is the child and the background `sleep` the grandchild, whose pid `$!` goes to the
  // file. `wait` keeps the shell alive, so both levels exist when the tree is ended.
  auto child = platform::ChildProcess::start(
      "/bin/sh", {"-c", "sleep 300 & echo $! > " + pid_file.string() + "; wait"}, error);
  ASSERT_TRUE(child) << error;
  // The redirection creates the file before `echo` writes to it, so existence alone could yield an
  // empty read and a pid of 0.
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 5s));
  long grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_TRUE(fakes::process_alive(grandchild));

  child->end_tree();
  EXPECT_FALSE(child->running());
  // The grandchild is not this process's own child and cannot be waited for directly, so its end
  // is polled, while the shell must be gone as soon as end_tree returns.
  EXPECT_TRUE(wait_until([&] { return !fakes::process_alive(grandchild); }, 3s)) << "grandchild " << grandchild;
  fs::remove_all(dir);
}

// A child outlives the thread that started it (a browser one reader started serves the others
// after that reader is done), and still goes with its owner's process.
TEST(ChildProcess, AChildOutlivesTheThreadThatStartedIt) {
  std::unique_ptr<platform::ChildProcess> child;
  std::string error;
  // Joining before `child` and `error` are read makes the starting thread's end certain and its
  // writes visible here.
  std::thread([&] { child = platform::ChildProcess::start("/bin/sleep", {"30"}, error); }).join();
  ASSERT_TRUE(child) << error;
  const long pid = child->pid();
  // Leaves time for a signal tied to the thread's end to arrive. The program sleeps 30 s, so it
  // cannot have finished by itself by then.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(child->running()) << "ended with the thread that started it";
  EXPECT_TRUE(fakes::process_alive(pid));
  child->end_tree();
  EXPECT_FALSE(child->running());
}

TEST(ChildProcess, MissingProgramIsReported) {
  std::string error;
  auto child = platform::ChildProcess::start("/nonexistent/chromedriver", {}, error);
  EXPECT_FALSE(child);
  EXPECT_NE(error.find("/nonexistent/chromedriver"), std::string::npos) << error;
}

TEST(ChildProcess, BrowsersOfADeadOwnerAreEndedAtTheNextStart) {
  const fs::path parent = fresh_dir("orphans");
  // A pid that was alive a moment ago and is not any more stands for the run that was killed.
  std::string error;
  auto gone = platform::ChildProcess::start("/bin/true", {}, error);
  ASSERT_TRUE(gone) << error;
  // Read while the object still exists; `gone` is reset before the pid is used in a folder name.
  const long dead_owner = gone->pid();
  ASSERT_TRUE(wait_until([&] { return !gone->running(); }, 5s));
  gone.reset();

  // The two names differ in the owner's pid after `vantrel-chrome-`, which is what tells an orphan
  // from a browser still owned.
  const std::string orphan_dir = (parent / ("vantrel-chrome-" + std::to_string(dead_owner) + "-0-1")).string();
  const std::string live_dir = (parent / ("vantrel-chrome-" + std::to_string(::getpid()) + "-0-2")).string();
  fs::create_directories(orphan_dir);
  // An argument after the `-c` script becomes `$0`, so the folder shows on the shell's command
  // line without changing what it runs. The inner `sleep` does not carry it, which is why one
  // process is expected for the live folder below.
  auto orphan = platform::ChildProcess::start(
      "/bin/sh", {"-c", "while :; do sleep 0.2; done", "--user-data-dir=" + orphan_dir + "/profile"}, error);
  auto ours = platform::ChildProcess::start(
      "/bin/sh", {"-c", "while :; do sleep 0.2; done", "--user-data-dir=" + live_dir + "/profile"}, error);
  ASSERT_TRUE(orphan && ours) << error;
  ASSERT_TRUE(wait_until([&] { return !fakes::processes_mentioning(orphan_dir).empty(); }, 3s));

  EXPECT_EQ(net::end_orphaned_browsers(parent), 1);
  EXPECT_TRUE(wait_until([&] { return fakes::processes_mentioning(orphan_dir).empty(); }, 3s));
  EXPECT_FALSE(fs::exists(orphan_dir));
  // A browser of a run still alive (here: this one) is left alone.
  EXPECT_EQ(fakes::processes_mentioning(live_dir).size(), 1u);
  ours.reset();
  orphan.reset();
  fs::remove_all(parent);
}

// Looks for leftovers in two ways: by the test's folder on a command line, and by browser pids
// that were not there at SetUp. The second also catches a process that does not mention the
// folder, but a browser opened by anyone else during the test counts as a stray too. Each test's
// browser is a local of its body, so its destructor has run before TearDown looks.
class WebDriverBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(maintenance::find_driver_on_path()) << "chromedriver is not installed (scripts/bootstrap)";
    parent_ = fresh_dir("browser");
    for (const auto& p : fakes::browser_processes()) before_.push_back(p.pid);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_until([&] { return fakes::processes_mentioning(parent_.string()).empty(); }, 5s))
        << "browser processes left behind";
    const auto strays = [&] {
      std::string found;
      for (const auto& p : fakes::browser_processes())
        if (std::find(before_.begin(), before_.end(), p.pid) == before_.end())
          found += std::to_string(p.pid) + " " + p.command + "\n";
      return found;
    };
    EXPECT_TRUE(wait_until([&] { return strays().empty(); }, 5s)) << strays();
    fs::remove_all(parent_);
  }
  fakes::StatsSite site_;
  fs::path parent_;
  std::vector<long> before_;
};

TEST_F(WebDriverBrowser, DrivesAPageBuiltByScriptAndLeavesNothingBehind) {
  fakes::StatsPage page = fakes::StatsPage::of({"狂徒之力", "吸血鬼"}, {"吸血鬼"}, {}, {});
  // Long enough for the lookup right after navigation to find no list, and well inside the 10 s
  // that wait_for_element gets.
  page.list_delay_ms = 3000;
  site_.set_page("Annie", page);

  net::ChromeBrowser browser(browser_options(parent_));
  // Kept as a copy because the folder and its processes are checked again after the browser is
  // closed.
  const fs::path profile = browser.profile_dir();
  ASSERT_TRUE(fs::exists(profile));
  // The driver and the browser both carry the profile folder on their command line.
  EXPECT_GE(fakes::processes_mentioning(profile.string()).size(), 2u);

  auto& s = browser.session();
  s.navigate(site_.base_url() + fakes::StatsSite::page_path("Annie"));
  EXPECT_EQ(s.title(), "Annie 海克斯统计");
  EXPECT_TRUE(s.find_elements(maintenance::AUGMENT_SELECTOR).empty()) << "the list comes after load";
  ASSERT_TRUE(s.wait_for_element(maintenance::AUGMENT_SELECTOR, 10s));
  const auto elements = s.find_elements(maintenance::AUGMENT_SELECTOR);
  ASSERT_EQ(elements.size(), 3u);  // two names and the one-letter badge
  EXPECT_EQ(s.element_text(elements[0]), "狂徒之力");

  // Shows that arguments arrive with their types and an array comes back: 41 + 1 gives 42, and the
  // selector passed as a string matches four tab buttons.
  const auto value = s.execute_script("return [arguments[0] + 1, document.querySelectorAll(arguments[1]).length];",
                                      nlohmann::ordered_json::array({41, "button[data-tab]"}));
  EXPECT_EQ(value, nlohmann::ordered_json::array({42, 4}));

  const auto silver = s.find_elements("button[data-tab='银']");
  ASSERT_EQ(silver.size(), 1u);
  s.click(silver[0]);
  // The page's script may redraw after the click command has returned, so the drop from three
  // elements to two is polled.
  ASSERT_TRUE(wait_until([&] { return s.find_elements(maintenance::AUGMENT_SELECTOR).size() == 2; }, 3s));

  // Caught by hand rather than with EXPECT_THROW because the error's code matters, not just its
  // type.
  try {
    s.find_elements("button[");
    FAIL() << "an invalid selector was accepted";
  } catch (const net::WebDriverError& e) {
    EXPECT_EQ(e.code(), "invalid selector") << e.what();
  }
  EXPECT_FALSE(s.wait_for_element("#nothing-like-this", 300ms));

  browser.close();
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fakes::processes_mentioning(profile.string()).empty());
  EXPECT_THROW(browser.session(), net::WebDriverError);
}

// The driver itself can start here and only the session fails. A constructor that throws gets no
// destructor call, so it has to remove the profile folder and end the driver itself; TearDown
// checks the processes.
TEST_F(WebDriverBrowser, ABrowserThatCannotStartLeavesNoDriver) {
  auto o = browser_options(parent_);
  o.binary = "/nonexistent/chromium";
  try {
    net::ChromeBrowser browser(o);
    FAIL() << "a browser started from a missing binary";
  } catch (const net::WebDriverError& e) {
    EXPECT_EQ(e.code(), "session not created") << e.what();
  }
  EXPECT_TRUE(fs::is_empty(parent_)) << "profile folder left behind";
}

TEST_F(WebDriverBrowser, ADriverKilledUnderneathTurnsIntoConnectionErrors) {
  net::ChromeBrowser browser(browser_options(parent_));
  // Driver and browser both carry the profile folder as an argument, so this ends them behind the
  // object's back. The next command then has no driver to answer it, which must be told apart from
  // an error the driver reports.
  ASSERT_GT(platform::end_processes_with_argument(browser.profile_dir().string()), 0);
  try {
    browser.session().title();
    FAIL() << "a dead driver answered";
  } catch (const net::WebDriverError& e) {
    EXPECT_EQ(e.code(), "connection") << e.what();
  }
}

// Further sessions drive tabs of their own in the same browser, side by side; the tab the browser
// started with goes once another is open, a renewed tab drives on, and once the browser is closed
// it is not alive and its sessions' commands fail.
TEST_F(WebDriverBrowser, SessionsShareOneBrowserEachInATabOfItsOwn) {
  for (const char* key : {"Annie", "Ashe"}) {
    fakes::StatsPage page = fakes::StatsPage::of({std::string(key) + "一", std::string(key) + "二"}, {}, {}, {});
    page.list_delay_ms = 600;
    site_.set_page(key, page);
  }
  net::ChromeBrowser browser(browser_options(parent_));
  EXPECT_TRUE(browser.alive());
  auto first = browser.open_session();
  auto second = browser.open_session();
  ASSERT_TRUE(first && second);

  // Sized beforehand so that each reader writes a slot of its own and no lock is needed. A slot
  // stays empty if the list did not appear in time, which fails the comparison below.
  std::vector<std::string> titles(2);
  std::vector<std::thread> readers;
  int n = 0;
  for (auto* s : {first.get(), second.get()}) {
    // `i = n++` is evaluated here in the main thread, giving 0 and then 1; reading `n` inside the
    // thread would race with the loop. `s` is copied for the same reason.
    readers.emplace_back([&, s, i = n++] {
      const std::string key = i == 0 ? "Annie" : "Ashe";
      s->navigate(site_.base_url() + fakes::StatsSite::page_path(key));
      if (s->wait_for_element(maintenance::AUGMENT_SELECTOR, 10s)) titles[i] = s->title();
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(titles, (std::vector<std::string>{"Annie 海克斯统计", "Ashe 海克斯统计"}));
  EXPECT_EQ(first->window_handles().size(), 2u) << "the first tab is still open";

  second->renew_tab();
  // Still two: the renewed tab replaced the old one instead of adding to it, and the first
  // session's tab was left open.
  EXPECT_EQ(first->window_handles().size(), 2u);
  second->navigate(site_.base_url() + fakes::StatsSite::page_path("Annie"));
  EXPECT_EQ(second->title(), "Annie 海克斯统计");
  EXPECT_EQ(first->title(), "Annie 海克斯统计");

  browser.close();
  EXPECT_FALSE(browser.alive());
  // The session object outlives the closed browser, so using it must give an error that can be
  // caught.
  EXPECT_THROW(first->title(), net::WebDriverError);
}
