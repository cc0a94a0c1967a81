#include <windows.h>

#include "platform/hotkeys.hpp"

namespace vantrel::platform {

namespace {

int virtual_key(HotKey key) {
  switch (key) {
    case HotKey::F6: return VK_F6;
    case HotKey::F7: return VK_F7;
    case HotKey::F8: return VK_F8;
  }
  return VK_F6;
}

// The system-wide key state, polled: no window or message loop of our own is needed, and the keys
// keep reaching the game.
class AsyncKeyState : public HotKeys {
 public:
  bool is_down(HotKey key) override {
    const SHORT state = GetAsyncKeyState(virtual_key(key));
    // High bit: held now; low bit: pressed since the last call.
    return (state & 0x8000) != 0 || (state & 0x0001) != 0;
  }
};

}  // namespace

std::unique_ptr<HotKeys> make_hotkeys(const std::vector<HotKey>&) { return std::make_unique<AsyncKeyState>(); }

}  // namespace vantrel::platform
