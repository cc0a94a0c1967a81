#include "gui/gui_events.hpp"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

namespace vantrel {

// Shared with the queues' listeners, which run on the posting threads and may outlive the router
// by the width of a put: the router clears it under the lock before it goes.
struct GuiEventRouter::Waker : std::enable_shared_from_this<Waker> {
  std::mutex m;
  GuiEventRouter* router = nullptr;
  QObject* context = nullptr;
  std::atomic<bool> scheduled{false};

  void wake() {
    // One queued call covers every put until it runs.
    if (scheduled.exchange(true)) return;
    std::lock_guard lock(m);
    if (!context) return;
    QMetaObject::invokeMethod(
        context,
        [self = shared_from_this()] {
          self->scheduled.store(false);
          if (self->router) self->router->deliver();
        },
        Qt::QueuedConnection);
  }
};

GuiEventRouter::GuiEventRouter(GuiQueue& events, LogQueue& lines, QObject* context)
    : events_(events), lines_(lines), waker_(std::make_shared<Waker>()) {
  waker_->router = this;
  waker_->context = context;
  const std::weak_ptr<Waker> weak = waker_;
  auto wake = [weak] {
    if (auto w = weak.lock()) w->wake();
  };
  events_.set_listener(wake);
  lines_.set_listener(wake);
  // What was posted before the router existed.
  if (events_.size() + lines_.size() > 0) waker_->wake();
}

GuiEventRouter::~GuiEventRouter() {
  stop();
  events_.set_listener({});
  lines_.set_listener({});
}

void GuiEventRouter::stop() {
  stopped_ = true;
  std::lock_guard lock(waker_->m);
  waker_->router = nullptr;
  waker_->context = nullptr;
}

void GuiEventRouter::on(const std::string& event, Handler handler) { handlers_[event] = std::move(handler); }

void GuiEventRouter::on_line(LineHandler handler) { line_ = std::move(handler); }

void GuiEventRouter::on_failure(std::function<void(const std::string&, const std::string&)> report) {
  report_ = std::move(report);
}

void GuiEventRouter::deliver() {
  const auto take_lines = [this] {
    for (auto& line : lines_.drain())
      if (line_) line_(line);
  };
  // A worker logs before it posts its event, so the lines waiting when an event is taken are
  // shown before the event's own lines.
  while (!stopped_) {
    auto e = events_.try_get();
    if (!e) break;
    take_lines();
    const auto it = handlers_.find(e->event);
    if (it == handlers_.end()) continue;
    try {
      it->second(*e);
    } catch (const std::exception& ex) {
      if (report_) report_(e->event, ex.what());
    }
  }
  if (!stopped_) take_lines();
}

}  // namespace vantrel
