// The update worker with stand-in update functions: which function each mode reaches, the lines it
// logs and the events it posts, in order, for success, partial failure and an escaping error.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/update_dialog.hpp"
#include "gui/update_job.hpp"

using namespace vantrel;

namespace {

enum class Outcome { Success, Partial, Throws, ThrowsOther };

// What the stand-in update functions were asked, and the log as the window would receive it.
struct JobRun {
  std::vector<std::string> calls;  // "run_update:<mode>", "heroes:<a>|<b>", "github"
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

JobRun run_job(const std::string& mode, const std::vector<std::string>& names, Outcome outcome) {
  JobRun run;
  std::mutex m;
  const auto finish = [outcome](const UpdateLog& log) -> bool {
    log("函数自己的日志");
    if (outcome == Outcome::Throws) throw std::runtime_error("网络中断");
    if (outcome == Outcome::ThrowsOther) throw 42;
    return outcome == Outcome::Success;
  };
  UpdateFunctions f;
  f.run_update = [&](const std::string& m_, const UpdateLog& log) {
    run.calls.push_back("run_update:" + m_);
    return finish(log);
  };
  f.update_specific_heroes = [&](const std::vector<std::string>& n, const UpdateLog& log) {
    std::string joined;
    for (const auto& name : n) joined += (joined.empty() ? "" : "|") + name;
    run.calls.push_back("heroes:" + joined);
    return finish(log);
  };
  f.download_from_github = [&](const UpdateLog& log) {
    run.calls.push_back("github");
    return finish(log);
  };
  GuiQueue queue;
  std::thread worker = start_update_job(
      mode, names,
      [&](std::string line) {
        std::lock_guard lock(m);
        run.lines.push_back(std::move(line));
      },
      queue, f);
  worker.join();
  for (const auto& e : queue.drain()) run.events.push_back(e.event);
  return run;
}

struct ModeCase {
  std::string mode;
  std::vector<std::string> names;
  std::string expected_call;
};

TEST(UpdateJob, EachModeReachesItsUpdateFunction) {
  const std::vector<ModeCase> cases = {
      {"spot_check", {}, "run_update:spot_check"},
      {"smart", {}, "run_update:smart"},
      {"full", {}, "run_update:full"},
      {"github", {}, "github"},
      {"precise", {"阿狸", "盖伦", "Yasuo"}, "heroes:阿狸|盖伦|Yasuo"},
      // Without names the precise mode is handed to the statistics update like any other mode.
      {"precise", {}, "run_update:precise"},
      // Names given with another mode are not used.
      {"smart", {"阿狸"}, "run_update:smart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " / " + c.expected_call);
    const JobRun run = run_job(c.mode, c.names, Outcome::Success);
    EXPECT_EQ(run.calls, std::vector<std::string>{c.expected_call});
  }
}

struct OutcomeCase {
  const char* name;
  Outcome outcome;
  std::vector<std::string> lines;
  std::vector<std::string> events;
};

TEST(UpdateJob, ResultLinesAndEventsInOrder) {
  const std::vector<OutcomeCase> cases = {
      {"success", Outcome::Success, {"函数自己的日志", "✅ 更新完成!"}, {"reload_data", "update_done"}},
      {"partial", Outcome::Partial, {"函数自己的日志", "⚠ 更新完成 (部分失败)"}, {"update_done"}},
      {"exception", Outcome::Throws, {"函数自己的日志", "❌ 更新失败: 网络中断"}, {"update_done"}},
      {"other throw", Outcome::ThrowsOther, {"函数自己的日志", "❌ 更新失败: 未知错误"}, {"update_done"}},
  };
  for (const auto& c : cases) {
    for (const std::string mode : {"full", "github"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + mode);
      testing::internal::CaptureStderr();
      const JobRun run = run_job(mode, {}, c.outcome);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(run.lines, c.lines);
      EXPECT_EQ(run.events, c.events);
      // The full description of an escaping error goes to standard error, nothing else does.
      if (c.outcome == Outcome::Throws) {
        EXPECT_NE(err.find("std::runtime_error"), std::string::npos) << err;
        EXPECT_NE(err.find("网络中断"), std::string::npos) << err;
      } else if (c.outcome == Outcome::Success || c.outcome == Outcome::Partial) {
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST(UpdateJob, UpdateDoneEvenWhenTheLogFails) {
  UpdateFunctions f;
  f.run_update = [](const std::string&, const UpdateLog& log) {
    log("第一行");
    return true;
  };
  GuiQueue queue;
  int calls = 0;
  std::thread worker = start_update_job(
      "smart", {},
      [&](std::string) {
        ++calls;
        throw std::runtime_error("日志窗口已关闭");
      },
      queue, f);
  worker.join();
  std::vector<std::string> events;
  for (const auto& e : queue.drain()) events.push_back(e.event);
  EXPECT_EQ(events, (std::vector<std::string>{"reload_data", "update_done"}));
  EXPECT_EQ(calls, 2);  // the function's line and the result line were both offered
}

TEST(UpdateJob, MissingFunctionIsReportedAsAFailedUpdate) {
  GuiQueue queue;
  std::vector<std::string> lines;
  testing::internal::CaptureStderr();
  std::thread worker = start_update_job("github", {}, [&](std::string l) { lines.push_back(l); }, queue, UpdateFunctions{});
  worker.join();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("❌ 更新失败: ", 0), 0u) << lines[0];
  const auto events = queue.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update_done");
}

TEST(UpdateJob, StartLineUsesTheModesLogLabel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"spot_check", "🔍 抽样校验 开始..."}, {"smart", "🧠 智能增量 开始..."},     {"full", "🔄 全量更新 开始..."},
      {"precise", "🎯 精确更新 开始..."},    {"github", "📥 GitHub 下载 开始..."}, {"patch", "patch 开始..."},
  };
  for (const auto& [mode, line] : cases) EXPECT_EQ(update_start_line(mode), line) << mode;
}

TEST(PreciseInput, SplitsAtAsciiCommasOnly) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a, ,b", {"a", "b"}},
      {" 阿狸 ,盖伦,, 亚索 ", {"阿狸", "盖伦", "亚索"}},
      {"阿狸，盖伦", {"阿狸，盖伦"}},  // the full-width comma does not split
      {"\u3000阿狸\u3000,\t盖伦\n", {"阿狸", "盖伦"}},  // full-width blanks are trimmed like any blank
      {"Miss Fortune,Lee Sin", {"Miss Fortune", "Lee Sin"}},
      {", , ,", {}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(split_hero_names(text), names) << "\"" << text << "\"";
}

}  // namespace
