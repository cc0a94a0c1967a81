// The log capture of the desktop shell: what reaches the log queue, and what still reaches the
// stream that was there before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "gui/log_redirector.hpp"

namespace vantrel {
namespace {

const std::regex STAMPED(R"(^\[\d\d:\d\d:\d\d\] )");

std::string strip_stamp(const std::string& entry) {
  EXPECT_TRUE(std::regex_search(entry, STAMPED)) << entry;
  return entry.substr(11);
}

TEST(LogRedirector, EntriesAndForwarding) {
  LogQueue queue;
  std::string previous;
  LogRedirector redirector(queue, [&](std::string_view text) { previous.append(text); });

  struct Case {
    std::string text;
    std::size_t chars;
    std::optional<std::string> entry;  // what lands on the queue, without its stamp
  };
  const Case cases[] = {
      {"\n", 1, std::nullopt},  // the lone line end of a print: no entry, still forwarded
      {"", 0, std::nullopt},
      {"  \t ", 4, std::nullopt},
      {"✅ 成功  \r\n", 8, "✅ 成功"},
      {"第一行\n第二行", 7, "第一行\n第二行"},  // one entry; only its first line carries the stamp
  };
  std::string forwarded;
  for (const auto& c : cases) {
    EXPECT_EQ(redirector.write(c.text), c.chars) << c.text;
    forwarded += c.text;
    auto entry = queue.try_get();
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.text;
    if (entry) { EXPECT_EQ(strip_stamp(*entry), *c.entry); }
  }
  EXPECT_EQ(previous, forwarded);
}

TEST(LogRedirector, WithoutPreviousStreamStillQueues) {
  LogQueue queue;
  LogRedirector redirector(queue);
  redirector.write("⚠ 警告");
  ASSERT_EQ(queue.size(), 1u);
}

// Runs `body` with the process's standard output and error pointing at two files, so that what the
// capture passes on can be read back; the real descriptors are put back afterwards.
template <class Body>
void with_std_files(const std::filesystem::path& out, const std::filesystem::path& err, Body body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::close(out_fd);
  ::close(err_fd);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StdStreamCapture, EveryPrintingPathReachesTheQueueAndThePreviousStream) {
  const auto dir = std::filesystem::temp_directory_path() / ("vantrel-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  LogQueue queue;
  std::vector<std::string> entries;
  with_std_files(dir / "out", dir / "err", [&] {
    StdStreamCapture capture(queue);
    ASSERT_TRUE(capture.capturing());
    log_line("🔎 两行\n消息");                      // log_line: one entry, line breaks kept
    std::printf("printf 一\nprintf 二\n");          // raw writes: one entry per line
    std::cerr << "标准错误" << std::endl;
    std::thread([] { log_line("线程里的行"); }).join();
    std::fputs("没有换行的尾巴", stdout);           // a partial line is kept until the capture ends
    capture.restore();
    log_line("恢复之后");                           // after restore: straight to the file again
  });
  for (auto e = queue.try_get(); e; e = queue.try_get()) entries.push_back(strip_stamp(*e));

  auto has = [&](const std::string& text) { return std::find(entries.begin(), entries.end(), text) != entries.end(); };
  for (const char* expected : {"🔎 两行\n消息", "printf 一", "printf 二", "标准错误", "线程里的行", "没有换行的尾巴"})
    EXPECT_TRUE(has(expected)) << expected;
  EXPECT_FALSE(has("恢复之后"));

  // Raw writes reach the previous stream through the capture's reader thread, so a line that another
  // thread logs straight away may land between two of them: each line arrives whole, in its own order.
  const std::string out = read_text(dir / "out");
  for (const char* expected : {"🔎 两行\n消息\n", "printf 一\n", "printf 二\n", "线程里的行\n", "恢复之后\n"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << " in " << out;
  EXPECT_LT(out.find("printf 一\n"), out.find("printf 二\n")) << out;
  EXPECT_NE(read_text(dir / "err").find("标准错误\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(SafePrint, SurvivesAClosedPipe) {
  make_std_streams_safe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: a write raises SIGPIPE unless it is ignored
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  safe_print("⚠ 这行没人读");
  ::dup2(saved, 1);
  ::close(saved);
  std::clearerr(stdout);
  SUCCEED() << "the process is still alive";
}

}  // namespace
}  // namespace vantrel
