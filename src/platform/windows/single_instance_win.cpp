#include "platform/windows/wide.hpp"

#include <sddl.h>

#include <string>

#include "platform/single_instance.hpp"

namespace vantrel::platform {

namespace {

// Lets this user's processes at medium integrity reach an object made by an elevated copy: the
// user's own account gets full access and the integrity label is lowered to medium (the default
// label of an elevated creator would keep an ordinary second start from signalling it).
class UserOnlyAttributes {
 public:
  UserOnlyAttributes() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
      LocalFree(sid);
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_;
      }
    }
    CloseHandle(token);
  }
  ~UserOnlyAttributes() {
    if (descriptor_) LocalFree(descriptor_);
  }
  UserOnlyAttributes(const UserOnlyAttributes&) = delete;
  UserOnlyAttributes& operator=(const UserOnlyAttributes&) = delete;
  // Null (the defaults) where the system could not build the descriptor.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

class WindowsInstance : public SingleInstance {
 public:
  // "Local\": the names are the desktop session's, so another user's copy is no hindrance.
  explicit WindowsInstance(const std::string& name)
      : event_name_(L"Local\\" + widen(name) + L".show") {
    UserOnlyAttributes attributes;
    const std::wstring mutex_name = L"Local\\" + widen(name) + L".instance";
    mutex_ = CreateMutexW(attributes.get(), FALSE, mutex_name.c_str());
    const DWORD error = GetLastError();
    if (!mutex_) {
      // An elevated first copy's mutex refuses an ordinary process: it is there all the same.
      if (error == ERROR_ACCESS_DENIED) first_ = false;
      else problem_ = "CreateMutexW 失败 (" + std::to_string(error) + ")";
      return;
    }
    if (error == ERROR_ALREADY_EXISTS) {
      first_ = false;
      CloseHandle(mutex_);
      mutex_ = nullptr;
      return;
    }
    // Auto-reset: one wait takes every signal given since the last.
    event_ = CreateEventW(attributes.get(), FALSE, FALSE, event_name_.c_str());
    if (!event_) problem_ = "CreateEventW 失败 (" + std::to_string(GetLastError()) + ")";
  }
  ~WindowsInstance() override {
    if (event_) CloseHandle(event_);
    if (mutex_) CloseHandle(mutex_);
  }

  bool first() const override { return first_; }
  std::string problem() const override { return problem_; }

  bool ask_first_to_show() override {
    if (first_) return false;
    // This process was just started by the player and may give the foreground away; without
    // this the first copy's window would only flash on the task bar.
    AllowSetForegroundWindow(ASFW_ANY);
    for (int i = 0; i < 40; ++i) {  // the first copy may not have made its event yet
      if (HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name_.c_str())) {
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
  std::wstring event_name_;
  bool first_ = true;
  HANDLE mutex_ = nullptr;
  HANDLE event_ = nullptr;
  std::string problem_;
};

}  // namespace

std::unique_ptr<SingleInstance> claim_single_instance(const std::string& name) {
  return std::make_unique<WindowsInstance>(name);
}

}  // namespace vantrel::platform
