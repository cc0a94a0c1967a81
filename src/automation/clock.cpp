#include "automation/clock.hpp"

#include <chrono>
#include <thread>

namespace vantrel {

Clock Clock::real() {
  Clock c;
  c.now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  c.sleep = [](double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return c;
}

}  // namespace vantrel
