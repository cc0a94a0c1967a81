#pragma once
// Delivery of what other threads post to the GUI: GUI events and time-stamped log lines. A put on
// either queue wakes the GUI thread with one queued call (no polling); there everything waiting is
// taken in posting order, the lines queued before an event ahead of it, and each event goes to the
// handler registered for its name. An event without a handler is ignored.
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/records.hpp"
#include "gui/log_redirector.hpp"

namespace vantrel {

class GuiEventRouter {
 public:
  using Handler = std::function<void(const GuiEvent&)>;
  using LineHandler = std::function<void(const std::string&)>;

  // `context` is the GUI-thread object the deliveries run on; it must outlive the router.
  GuiEventRouter(GuiQueue& events, LogQueue& lines, QObject* context);
  ~GuiEventRouter();
  GuiEventRouter(const GuiEventRouter&) = delete;
  GuiEventRouter& operator=(const GuiEventRouter&) = delete;

  // The handler of one event name (a second registration replaces the first).
  void on(const std::string& event, Handler handler);
  // Where the log lines go.
  void on_line(LineHandler handler);
  // Called when a handler fails: the event's name and the failure's message.
  void on_failure(std::function<void(const std::string& event, const std::string& what)> report);

  // Takes and handles everything waiting now (GUI thread).
  void deliver();
  // Nothing is delivered any more (quitting); what is still posted stays in the queues.
  void stop();

 private:
  struct Waker;
  GuiQueue& events_;
  LogQueue& lines_;
  std::shared_ptr<Waker> waker_;
  std::unordered_map<std::string, Handler> handlers_;
  LineHandler line_;
  std::function<void(const std::string&, const std::string&)> report_;
  bool stopped_ = false;
};

}  // namespace vantrel
