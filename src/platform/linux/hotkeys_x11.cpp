#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/hotkeys.hpp"

namespace vantrel::platform {

namespace {

KeySym keysym_of(HotKey key) {
  switch (key) {
    case HotKey::F6: return XK_F6;
    case HotKey::F7: return XK_F7;
    case HotKey::F8: return XK_F8;
  }
  return XK_F6;
}

const char* name_of(HotKey key) {
  switch (key) {
    case HotKey::F6: return "F6";
    case HotKey::F7: return "F7";
    case HotKey::F8: return "F8";
  }
  return "?";
}

// Xlib reports a refused grab through the error handler, which is process-wide.
std::mutex grab_mutex;
bool grab_refused = false;
int note_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) grab_refused = true;
  return 0;
}

class X11HotKeys : public HotKeys {
 public:
  explicit X11HotKeys(const std::vector<HotKey>& keys) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) throw std::runtime_error("无法打开 X 显示（DISPLAY 未设置或不可用），热键不可用");
    Bool supported = False;
    // Held keys then repeat presses only, without a release between them.
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    const Window root = DefaultRootWindow(dpy_);
    for (HotKey key : keys) {
      const KeyCode code = XKeysymToKeycode(dpy_, keysym_of(key));
      if (code == 0) continue;
      if (!grab(root, code)) {
        XCloseDisplay(dpy_);
        throw std::runtime_error(std::string("热键 ") + name_of(key) + " 已被其他程序占用");
      }
      codes_[code] = key;
    }
    XSelectInput(dpy_, root, KeyPressMask | KeyReleaseMask);
    XSync(dpy_, False);
  }
  ~X11HotKeys() override {
    const Window root = DefaultRootWindow(dpy_);
    for (const auto& [code, key] : codes_) XUngrabKey(dpy_, code, AnyModifier, root);
    XCloseDisplay(dpy_);
  }

  bool is_down(HotKey key) override {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      auto it = codes_.find(static_cast<KeyCode>(e.xkey.keycode));
      if (it == codes_.end()) continue;
      State& s = state_[it->second];
      if (e.type == KeyPress) {
        s.down = true;
        s.pressed = true;
      } else {
        s.down = false;
      }
    }
    State& s = state_[key];
    const bool answer = s.down || s.pressed;
    s.pressed = false;
    return answer;
  }

 private:
  struct State {
    bool down = false;
    bool pressed = false;  // a press not yet reported
  };

  // The key with any modifiers (Num Lock and Caps Lock must not disable it); where another client
  // holds some combination, the plain key and the lock variants.
  bool grab(Window root, KeyCode code) {
    std::lock_guard lock(grab_mutex);
    auto try_grab = [&](unsigned modifiers) {
      grab_refused = false;
      auto previous = XSetErrorHandler(note_error);
      XGrabKey(dpy_, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
      XSync(dpy_, False);
      XSetErrorHandler(previous);
      return !grab_refused;
    };
    if (try_grab(AnyModifier)) return true;
    bool ok = try_grab(0);
    for (unsigned m : {unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) try_grab(m);
    return ok;
  }

  Display* dpy_ = nullptr;
  std::map<KeyCode, HotKey> codes_;
  std::map<HotKey, State> state_;
};

}  // namespace

std::unique_ptr<HotKeys> make_hotkeys(const std::vector<HotKey>& keys) { return std::make_unique<X11HotKeys>(keys); }

}  // namespace vantrel::platform
