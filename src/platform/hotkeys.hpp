#pragma once
// System-wide hot keys for the console mode: whether a function key is held down right now, or was
// pressed since the last question, whichever window has the focus.
#include <memory>
#include <vector>

namespace vantrel::platform {

enum class HotKey { F6, F7, F8 };

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // True while the key is held, and once for a press that was over before this question (a tap
  // between two polls is not lost).
  virtual bool is_down(HotKey key) = 0;
};

// Windows: the system-wide key state (GetAsyncKeyState). Linux: the keys grabbed on the root
// window of $DISPLAY (XGrabKey), so that they reach us whichever window has the focus. Throws
// std::runtime_error (with a Chinese message) when that cannot be done.
std::unique_ptr<HotKeys> make_hotkeys(const std::vector<HotKey>& keys);

}  // namespace vantrel::platform
