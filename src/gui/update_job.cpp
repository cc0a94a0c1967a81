#include "gui/update_job.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "core/log.hpp"
#include "maintenance/context.hpp"
#include "maintenance/hero_stats_update.hpp"
#include "maintenance/updater.hpp"
#include "platform/child_process.hpp"

namespace vantrel {

const UpdateMode* find_update_mode(std::string_view mode) {
  for (const auto& m : UPDATE_MODES)
    if (m.mode == mode) return &m;
  return nullptr;
}

std::string update_start_line(const std::string& mode) {
  const UpdateMode* m = find_update_mode(mode);
  return std::string(m ? m->log_label : std::string_view(mode)) + " 开始...";
}

namespace {

LogSink sink_of(const UpdateLog& log) {
  return [log](std::string_view line) { log(std::string(line)); };
}


maintenance::ScraperOptions with_control(maintenance::ScraperOptions o, const std::shared_ptr<UpdateControl>& control) {
  if (!control) return o;
  o.on_progress = [control, own = std::move(o.on_progress)](const maintenance::CrawlProgress& p) {
    if (own) own(p);
    if (control->on_progress) control->on_progress(p);
  };
  o.interrupted = [control, own = std::move(o.interrupted)] {
    return control->cancel.load() || (own ? own() : platform::interrupt_requested());
  };
  return o;
}

// An update that read no page at all has not "completed" in any part: the job reports it as a
// failure, not as a partial success.
bool nothing_read_fails(const maintenance::HeroStatsUpdater& updater, bool ok) {
  if (!ok && updater.read_nothing()) throw std::runtime_error("没有读到任何统计页面，统计文件保持原样");
  return ok;
}

// Each call makes its context afresh, so that endpoints changed since start-up count.
UpdateFunctions bound_to(std::function<maintenance::MaintenanceContext()> context,
                         maintenance::ScraperOptions scraper = {}) {
  UpdateFunctions f;
  f.run_update = [context, scraper](const std::string& mode, const UpdateLog& log) {
    maintenance::HeroStatsUpdater updater(context(), scraper);
    return nothing_read_fails(updater, updater.run_update(mode, sink_of(log)));
  };
  f.update_specific_heroes = [context, scraper](const std::vector<std::string>& names, const UpdateLog& log) {
    maintenance::HeroStatsUpdater updater(context(), scraper);
    return nothing_read_fails(updater, updater.update_specific_heroes(names, sink_of(log)));
  };
  f.download_from_github = [context](const UpdateLog& log) {
    return maintenance::download_from_github(context(), sink_of(log));
  };
  return f;
}

}  // namespace

UpdateFunctions real_update_functions() {
  return bound_to([] { return maintenance::MaintenanceContext::from_config(); });
}

UpdateFunctions real_update_functions(const std::filesystem::path& base_dir, std::shared_ptr<UpdateControl> control,
                                      maintenance::ScraperOptions scraper) {
  return bound_to([base_dir] { return maintenance::MaintenanceContext::for_base_dir(base_dir); },
                  with_control(std::move(scraper), control));
}

std::thread start_update_job(std::string mode, std::vector<std::string> hero_names,
                             std::function<void(std::string)> log_safe, GuiQueue& gui_queue,
                             UpdateFunctions functions, std::shared_ptr<UpdateControl> control) {
  return std::thread([mode = std::move(mode), names = std::move(hero_names), log_safe = std::move(log_safe),
                      &gui_queue, f = std::move(functions), control = std::move(control)] {
    // A failing log must not keep `update_done` from being posted: the button would stay disabled.
    const auto say = [&log_safe](const std::string& line) {
      try {
        if (log_safe) log_safe(line);
      } catch (...) {
      }
    };
    const UpdateLog log = say;
    try {
      bool ok = false;
      if (mode == "github") {
        ok = f.download_from_github(log);
      } else if (mode == "precise" && !names.empty()) {
        ok = f.update_specific_heroes(names, log);
      } else {
        ok = f.run_update(mode, log);
      }
      if (ok) {
        say("✅ 更新完成!");
        gui_queue.put(GuiEvent::named("reload_data"));
      } else if (control && control->cancel.load()) {
        say("⏹ 数据更新已取消");
        gui_queue.put(GuiEvent::named("reload_data"));
      } else {
        say("⚠ 更新完成 (部分失败)");
      }
    } catch (const std::exception& e) {
      say(std::string("❌ 更新失败: ") + e.what());
      std::cerr << "更新失败: " << describe_exception(e) << std::endl;
    } catch (...) {
      say("❌ 更新失败: 未知错误");
      std::cerr << "更新失败: 抛出了不是 std::exception 的异常" << std::endl;
    }
    if (control) control->ended = true;
    gui_queue.put(GuiEvent::named("update_done"));
  });
}

UpdateRunner::~UpdateRunner() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

bool UpdateRunner::start(const std::string& mode, const std::vector<std::string>& hero_names,
                         std::function<void(const maintenance::CrawlProgress&)> on_progress,
                         const std::function<UpdateFunctions(std::shared_ptr<UpdateControl>)>& make_functions) {
  if (thread_.joinable()) return false;
  control_ = std::make_shared<UpdateControl>();
  control_->on_progress = std::move(on_progress);
  thread_ = start_update_job(mode, hero_names, log_safe_, gui_queue_, make_functions(control_), control_);
  return true;
}

void UpdateRunner::finished() {
  if (thread_.joinable()) thread_.join();
  control_.reset();
}

void UpdateRunner::cancel() {
  if (control_) control_->cancel = true;
}

}  // namespace vantrel
