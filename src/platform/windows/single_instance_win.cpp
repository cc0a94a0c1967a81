#include "platform/windows/user_objects.hpp"

#include <string>

#include "platform/single_instance.hpp"

namespace vantrel::platform {

namespace {

std::string foreign_problem(const std::wstring& name) {
  return "名为 " + narrow(name) + " 的对象不属于本用户，不把它当作正在运行的副本";
}

class WindowsInstance : public SingleInstance {
 public:
  // "Local\": the names are the desktop session's, so another user's copy is no hindrance.
  WindowsInstance(const std::string& name, const std::string& hand_over_from) : base_(running_name(name)) {
    const UserObject guard = create_user_object(ObjectKind::mutex, base_);
    switch (guard.claim) {
      case ObjectClaim::failed:
        problem_ = "CreateMutexW 失败 (" + std::to_string(guard.error) + ")";
        return;
      case ObjectClaim::foreign:
        problem_ = foreign_problem(base_);
        return;
      case ObjectClaim::existing:
        // A running copy, unless it is the copy that started this one and waits to hand over.
        if (hand_over_from.empty()) {
          first_ = false;
          CloseHandle(guard.handle);
          return;
        }
        break;
      case ObjectClaim::created:
        break;
    }
    mutex_ = guard.handle;
    // Auto-reset: one wait takes every signal given since the last.
    const UserObject show = create_user_object(ObjectKind::auto_reset_event, base_ + L".show");
    event_ = show.handle;
    if (show.claim == ObjectClaim::foreign) problem_ = foreign_problem(base_ + L".show");
    else if (!event_) problem_ = "CreateEventW 失败 (" + std::to_string(show.error) + ")";
    if (!hand_over_from.empty()) {
      // Both handles are held now: the starting copy may end.
      const std::wstring ready = running_name(name, widen(hand_over_from)) + L".handover";
      if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str())) {
        SetEvent(e);
        CloseHandle(e);
      }
    }
  }
  ~WindowsInstance() override {
    close_handle(event_);
    close_handle(mutex_);
  }

  bool first() const override { return first_; }
  std::string problem() const override { return problem_; }

  bool ask_first_to_show() override {
    if (first_) return false;
    // This process was just started by the player and may give the foreground away; without
    // this the first copy's window would only flash on the task bar.
    AllowSetForegroundWindow(ASFW_ANY);
    const std::wstring name = base_ + L".show";
    for (int i = 0; i < 40; ++i) {  // the first copy may not have made its event yet
      if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
        const bool sent = SetEvent(e) != FALSE;
        CloseHandle(e);
        return sent;
      }
      Sleep(50);
    }
    return false;
  }

  bool take_show_request() override { return event_ && WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  std::wstring base_;
  bool first_ = true;
  HANDLE mutex_ = nullptr;
  HANDLE event_ = nullptr;
  std::string problem_;
};

class WindowsMark : public RunningMark {
 public:
  explicit WindowsMark(const std::string& program) {
    const std::wstring name = running_name(program);
    const UserObject mark = create_user_object(ObjectKind::mutex, name);
    handle_ = mark.handle;
    if (mark.claim == ObjectClaim::foreign) problem_ = foreign_problem(name);
    else if (!handle_) problem_ = "CreateMutexW 失败 (" + std::to_string(mark.error) + ")";
  }
  ~WindowsMark() override { close_handle(handle_); }
  std::string problem() const override { return problem_; }

 private:
  HANDLE handle_ = nullptr;
  std::string problem_;
};

}  // namespace

std::unique_ptr<SingleInstance> claim_single_instance(const std::string& name, const std::string& hand_over_from) {
  return std::make_unique<WindowsInstance>(name, hand_over_from);
}

std::unique_ptr<RunningMark> take_running_mark(const std::string& program) {
  return std::make_unique<WindowsMark>(program);
}

}  // namespace vantrel::platform
