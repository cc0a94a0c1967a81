#include "gui/engine_session.hpp"

#include <fmt/format.h>

#include <exception>
#include <iostream>
#include <stdexcept>

#include "client/game_settings.hpp"
#include "client/lcu_environment.hpp"
#include "core/endpoints.hpp"
#include "core/log.hpp"
#include "gui/gui_events.hpp"
#include "maintenance/context.hpp"
#include "maintenance/updater.hpp"

namespace vantrel {

// ---------------------------------------------------------------------- workers

void Workers::start(std::function<void()> job) {
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([job = std::move(job), done] {
    try {
      job();
    } catch (...) {
      // Each job reports its own failures; nothing may escape a thread.
    }
    done->store(true);
  });
  workers_.push_back({std::move(t), std::move(done)});
}

void Workers::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Workers::idle() {
  reap();
  return workers_.empty();
}

void Workers::join_all() {
  for (auto& w : workers_)
    if (w.thread.joinable()) w.thread.join();
  workers_.clear();
}

// ---------------------------------------------------------------------- the action thread

ActionQueue::~ActionQueue() {
  {
    std::lock_guard lock(m_);
    ending_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ActionQueue::post(std::function<void()> job) {
  std::lock_guard lock(m_);
  if (ending_) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  cv_.notify_one();
}

void ActionQueue::drop_pending() {
  std::lock_guard lock(m_);
  jobs_.clear();
}

bool ActionQueue::idle() {
  std::lock_guard lock(m_);
  return jobs_.empty() && !busy_;
}

void ActionQueue::loop() {
  std::unique_lock lock(m_);
  while (true) {
    cv_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (ending_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Each action reports its own failures; nothing may escape the thread.
    }
    job = nullptr;  // what the action held (an engine run) goes before the next one starts
    lock.lock();
    busy_ = false;
  }
}

// ---------------------------------------------------------------------- the session

EngineSession::EngineSession(Options options, const Settings& settings, OverlayQueue& overlay_queue,
                             GuiQueue& gui_queue, LogQueue& log_queue, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      settings_(settings),
      overlay_queue_(overlay_queue),
      gui_queue_(gui_queue),
      log_queue_(log_queue),
      rune_service_(std::make_shared<RuneService>(nullptr, options_.base_dir / "data" / ARAM_RUNES_FILENAME,
                                                  options_.base_dir / "data" / CHAMPION_ID_FILENAME)) {}

EngineSession::~EngineSession() {
  blockSignals(true);
  stop();
  stop_threads();
}

void EngineSession::stop_threads() {
  engine_reapers_.join_all();
  workers_.join_all();
}

void EngineSession::attach(GuiEventRouter& router) {
  router.on("data_loaded", [this](const GuiEvent&) { take_loaded_store(true); });
  router.on("data_error", [this](const GuiEvent&) { take_loaded_store(false); });
  router.on("create_overlay", [this](const GuiEvent&) { launch(); });
  router.on("engine_error", [this](const GuiEvent&) {
    starting_ = false;
    emit start_failed();
  });
  router.on("reload_data", [this](const GuiEvent&) {
    say("重新加载数据...");
    load_data();
  });
}

void EngineSession::say(const std::string& line) { emit message(QString::fromStdString(line)); }

void EngineSession::log_safe(const std::string& line) { log_queue_.put(timestamped(line)); }

// ---------------------------------------------------------------------- data

void EngineSession::load_data() {
  say("正在加载数据资源...");
  const std::filesystem::path base = options_.base_dir;
  workers_.start([this, base] {
    std::shared_ptr<const DataManager> store;
    try {
      store = std::make_shared<const DataManager>(base);
    } catch (const std::exception& e) {
      log_safe(std::string("❌ 数据加载失败: ") + e.what());
      gui_queue_.put(GuiEvent::named("data_error"));
      return;
    }
    {
      std::lock_guard lock(pending_m_);
      pending_dm_ = store;
    }
    if (!store->hero_data.empty()) {
      log_safe(fmt::format("✅ 数据加载完毕: {} 个英雄", store->hero_data.size()));
      gui_queue_.put(GuiEvent::named("data_loaded"));
    } else if (!store->cn_to_en.empty()) {
      // A first start: the champions are known, their statistics not yet. Accepting, runes and
      // reading the cards work without them; only the ranking waits for an update.
      // Printed rather than queued, so that it reaches the console too.
      // The repository download is offered only where a repository is configured; otherwise the
      // crawl is the way, and it needs a browser.
      const bool repository = !read_endpoints(base / "data").endpoints.repo.empty();
      log_line(fmt::format("⚠ {}获取（{}）；自动接受、符文与海克斯识别照常可用", MISSING_STATISTICS_NOTICE,
                           repository ? "「GitHub 下载」无需浏览器" : "用本机的 Chrome 或 Edge 浏览器抓取统计"));
      gui_queue_.put(GuiEvent::named("data_loaded"));
    } else {
      log_safe("❌ 未加载到英雄数据，请检查 data/ 目录");
      gui_queue_.put(GuiEvent::named("data_error"));
    }
  });
}

void EngineSession::take_loaded_store(bool usable) {
  {
    std::lock_guard lock(pending_m_);
    if (pending_dm_) dm_ = std::move(*pending_dm_);
    pending_dm_.reset();
  }
  emit data_loaded(usable);
}

// ---------------------------------------------------------------------- engine start and stop

bool EngineSession::start() {
  if (running_ || starting_ || !has_data()) return false;
  starting_ = true;
  say("正在初始化 OCR 引擎...");
  auto dm = dm_;
  auto make_analyzer = options_.make_analyzer;
  const std::filesystem::path base = options_.base_dir;
  const LCUOptions lcu_options = options_.lcu_options ? *options_.lcu_options : lcu_options_from_environment();
  workers_.start([this, dm, make_analyzer, base, lcu_options] {
    try {
      std::shared_ptr<GameAnalyzer> analyzer;
      if (make_analyzer) {
        analyzer = make_analyzer(dm);
      } else {
        std::filesystem::path models = base / "models";
        std::error_code ec;
        if (!std::filesystem::exists(models, ec)) models = get_install_dir() / "models";
        analyzer = GameAnalyzer::create(dm, models);
      }
      if (!analyzer) throw std::runtime_error("识别器未能创建");
      log_safe("✅ OCR 引擎就绪");
      auto lcu = std::make_shared<LCUConnector>(dm->data_dir / CHAMPION_ID_FILENAME, lcu_options);
      log_safe("✅ LCU 连接器就绪");
      {
        std::lock_guard lock(pending_m_);
        pending_parts_ = StartedParts{dm, std::move(analyzer), std::move(lcu)};
      }
      gui_queue_.put(GuiEvent::named("create_overlay"));
    } catch (const std::exception& e) {
      log_safe(std::string("❌ 引擎启动失败: ") + e.what());
      std::cerr << "引擎启动失败: " << describe_exception(e) << std::endl;
      gui_queue_.put(GuiEvent::named("engine_error"));
    }
  });
  return true;
}

void EngineSession::launch() {
  std::optional<StartedParts> parts;
  {
    std::lock_guard lock(pending_m_);
    parts.swap(pending_parts_);
  }
  starting_ = false;
  try {
    if (!parts) throw std::runtime_error("引擎组件缺失");
    analyzer_ = parts->analyzer;
    lcu_ = parts->lcu;
    overlay_queue_.drain();  // what an earlier run left behind
    // The overlay's floating refresh button stays hidden until the engine shows it in a match.
    overlay_queue_.put(OverlayCommand::bare("FAB_HIDE"));
    rune_service_->set_lcu(lcu_);
    auto run = std::make_shared<EngineRun>();
    run->dm = parts->dm;
    run->analyzer = analyzer_;
    run->lcu = lcu_;
    run->controller = std::make_shared<GUIController>(overlay_queue_, gui_queue_, parts->dm, analyzer_.get(),
                                                      lcu_.get(), settings_, rune_service_.get());
    run_ = run;
    run_->controller->start();
    running_ = true;
  } catch (const std::exception& e) {
    // The window logs, then stops what was started.
    emit launch_failed(QString::fromStdString(e.what()), QString::fromStdString(describe_exception(e)));
    return;
  }
  emit started();
}

void EngineSession::stop() {
  running_ = false;
  if (run_) {
    try {
      run_->controller->stop();
    } catch (...) {
    }
    // The engine finishes its current step (a client request may take seconds) on its own
    // thread; it is joined in the background, never on the GUI thread.
    engine_reapers_.start([run = std::move(run_)]() mutable {
      run->controller->join();
      run.reset();
    });
    run_.reset();
  }
  emit stopped();
}

std::shared_ptr<GUIController> EngineSession::controller() const {
  return running_ && run_ ? run_->controller : nullptr;
}

bool EngineSession::on_worker(std::function<void(GUIController&)> job) {
  if (!running_ || !run_) return false;
  // The worker holds the run, so a stop meanwhile cannot pull the controller from under it.
  workers_.start([run = run_, job = std::move(job)] { job(*run->controller); });
  return true;
}

void EngineSession::on_worker(std::function<void()> job) { workers_.start(std::move(job)); }

bool EngineSession::lock_hero(const std::string& query) {
  if (!has_data()) {
    say("❌ 数据未加载");
    return false;
  }
  const auto [matches, exact] = dm_->search_hero(query);
  if (matches.empty()) {
    say("❌ 未找到英雄: " + query);
    return false;
  }
  const std::string candidate = matches.front();
  if (!running_ || !run_) {
    say("⚠ 请先点击「开始识别」");
    return false;
  }
  // The engine's store answers here as the controller would; the hero change itself may write
  // the rune page, so it runs on the action thread.
  const auto valid = run_->dm->validate_hero(candidate);
  if (!valid || valid->empty()) {
    say("❌ 英雄 [" + candidate + "] 不在数据库中");
    return false;
  }
  actions_.post([run = run_, candidate] { run->controller->set_hero(candidate); });
  say((exact ? "✅ 已锁定: " : "已匹配: ") + *valid);
  return true;
}

void EngineSession::apply_runes(const std::string& shown_hero) {
  GuiQueue* queue = &gui_queue_;
  if (running_ && run_) {
    // The action holds the run, so a stop meanwhile cannot pull the controller from under it.
    actions_.post([run = run_, queue] {
      const auto [ok, message] = run->controller->apply_runes_for_current();
      queue->put(GuiEvent::log((ok ? "✅ " : "❌ ") + message));
    });
    return;
  }
  if (shown_hero.empty() || shown_hero == "—") {
    say("⚠ 请先锁定英雄并启动引擎");
    return;
  }
  // The action holds the service and the apply its connector: a start meanwhile replaces the
  // session's connector without pulling this one from under the request in flight.
  actions_.post([runes = rune_service_, queue, shown_hero] {
    try {
      const auto [page, source] = runes->recommend(shown_hero);
      queue->put(GuiEvent::log(RuneService::format_summary(page, source)));
      const auto [ok, message] = runes->apply(page);
      queue->put(GuiEvent::log(message));
    } catch (const std::exception& e) {
      queue->put(GuiEvent::log(std::string("❌ ") + e.what()));
    }
  });
}

void EngineSession::switch_to_borderless() {
  GuiQueue* queue = &gui_queue_;
  // With an engine, its connector (already connected); without one, a connector of its own.
  std::shared_ptr<LCUConnector> lcu = running_ && run_ ? run_->lcu : nullptr;
  const auto dm = dm_;
  const LCUOptions lcu_options = options_.lcu_options ? *options_.lcu_options : lcu_options_from_environment();
  const auto champions = (dm ? dm->data_dir : options_.base_dir / "data") / CHAMPION_ID_FILENAME;
  actions_.post([lcu, lcu_options, champions, queue] {
    try {
      auto connector = lcu ? lcu : std::make_shared<LCUConnector>(champions, lcu_options);
      const SwitchOutcome outcome = vantrel::switch_to_borderless(*connector);
      for (const auto& line : outcome.lines) queue->put(GuiEvent::log(line));
      if (outcome.exit_code == 0) queue->put(GuiEvent::window_mode(WindowMode::Borderless));
    } catch (const std::exception& e) {
      queue->put(GuiEvent::log(std::string("❌ ") + e.what()));
    }
  });
}

void EngineSession::join_stopped_engines() { engine_reapers_.join_all(); }

// ---------------------------------------------------------------------- self-check

void EngineSession::run_self_check() {
  const std::filesystem::path base = options_.base_dir;
  workers_.start([this, base] {
    try {
      const auto ctx = maintenance::MaintenanceContext::for_base_dir(base);
      // Without a database recognition cannot work at all: fetch it now, whatever the interval says.
      std::error_code ec;
      const bool missing = !std::filesystem::exists(ctx.data_dir / AUGMENTS_FILENAME, ec);
      if (maintenance::auto_check_official_augments(
              ctx, [this](std::string_view line) { log_safe(std::string(line)); },
              maintenance::DEFAULT_CHECK_INTERVAL_DAYS, missing))
        gui_queue_.put(GuiEvent::named("reload_data"));
    } catch (const std::exception& e) {
      log_safe(std::string("⚠ 官方库自检异常（忽略）: ") + e.what());
    }
  });
}

}  // namespace vantrel
