#pragma once
// The data update as the desktop shell runs it: the five update modes with their texts, and the
// worker that runs one update off the GUI thread. Plain C++ (no Qt), so it is tested without a display.
#include <atomic>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/records.hpp"
#include "maintenance/stats_scraper.hpp"

namespace vantrel {

struct UpdateMode {
  std::string_view mode;
  std::string_view icon;
  std::string_view title;
  std::string_view tag;  // empty: no tag
  std::string_view description;
  std::string_view log_label;
};

// In the order the dialog lists them; the first four scrape with the local browser.
inline constexpr UpdateMode UPDATE_MODES[] = {
    {"spot_check", "🔍", "抽样校验", "推荐", "随机3英雄比对，有差异自动全量更新", "🔍 抽样校验"},
    {"smart", "🧠", "智能增量", "", "自动爬取新英雄 + 改名英雄 + 缺失英雄", "🧠 智能增量"},
    {"full", "🔄", "全量更新", "", "强制重爬所有英雄，耗时较长", "🔄 全量更新"},
    {"precise", "🎯", "精确更新", "", "手动指定英雄名称进行更新", "🎯 精确更新"},
    {"github", "📥", "GitHub 下载", "", "从仓库下载预处理数据 (取决于仓库更新时间)", "📥 GitHub 下载"},
};

// The mode's record; null for a mode that is not in the table.
const UpdateMode* find_update_mode(std::string_view mode);

// "<mode's log label> 开始..."; a mode without a label uses its own name.
std::string update_start_line(const std::string& mode);

using UpdateLog = std::function<void(const std::string&)>;

// The three update calls, replaceable so that tests need no browser or repository.
struct UpdateFunctions {
  std::function<bool(const std::string& mode, const UpdateLog& log)> run_update;
  std::function<bool(const std::vector<std::string>& names, const UpdateLog& log)> update_specific_heroes;
  std::function<bool(const UpdateLog& log)> download_from_github;
};

// What the window sees of a running statistics crawl, and how it asks the crawl to stop: the
// crawl ends at its next step, closes the browser and keeps the champions it finished.
struct UpdateControl {
  std::function<void(const maintenance::CrawlProgress&)> on_progress;  // called on the worker
  std::atomic<bool> cancel{false};
  std::atomic<bool> ended{false};  // set by the update's worker as its last step
};

// Bound to the statistics update and the repository download on the program's own data folder.
UpdateFunctions real_update_functions();
// The same on another base folder (its data/ folder and the endpoints configured there); with a
// control, crawls report to it and stop when it says so (as they do on Ctrl+C).
UpdateFunctions real_update_functions(const std::filesystem::path& base_dir,
                                      std::shared_ptr<UpdateControl> control = nullptr,
                                      maintenance::ScraperOptions scraper = {});

// Runs one update on a new thread: `github` downloads, `precise` with names updates those heroes,
// any other mode (also `precise` without names) runs the statistics update of that mode. Every
// line goes through `log_safe`. Success: "✅ 更新完成!" and the event `reload_data`; false:
// "⚠ 更新完成 (部分失败)"; an exception: "❌ 更新失败: " + its message (the full description on
// standard error). With a control whose cancel was set: "⏹ 数据更新已取消" instead, and
// `reload_data` (what was finished may have been saved). `update_done` is always the last event.
// The caller detaches or joins the thread.
std::thread start_update_job(std::string mode, std::vector<std::string> hero_names,
                             std::function<void(std::string)> log_safe, GuiQueue& gui_queue,
                             UpdateFunctions functions = real_update_functions(),
                             std::shared_ptr<UpdateControl> control = nullptr);

// One update at a time for the window: starts the worker, tells whether one runs, asks it to stop
// and joins it. The destructor asks a running crawl to stop and waits for it.
class UpdateRunner {
 public:
  UpdateRunner(std::function<void(std::string)> log_safe, GuiQueue& gui_queue)
      : log_safe_(std::move(log_safe)), gui_queue_(gui_queue) {}
  ~UpdateRunner();
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // False when an update is still under way (its `update_done` not yet taken by finished()).
  // `make_functions` gets this run's control, so that a crawl reports to it and obeys its cancel.
  bool start(const std::string& mode, const std::vector<std::string>& hero_names,
             std::function<void(const maintenance::CrawlProgress&)> on_progress,
             const std::function<UpdateFunctions(std::shared_ptr<UpdateControl>)>& make_functions);
  // On `update_done`: joins the worker, which has posted it as its last step.
  void finished();
  // A crawl under way stops at its next step, closing its browser; nothing waits here.
  void cancel();
  // A worker started and not yet at its end.
  bool running() const { return control_ && !control_->ended.load(); }

 private:
  std::function<void(std::string)> log_safe_;
  GuiQueue& gui_queue_;
  std::thread thread_;
  std::shared_ptr<UpdateControl> control_;  // of the running update
};

}  // namespace vantrel
