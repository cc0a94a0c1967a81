#include "automation/clock.hpp"

#include <chrono>
#include <thread>

namespace vantrel {

Clock Clock::real() {
  Clock c;
  // The steady clock counts from an unspecified origin, often the boot; the offset keeps every
  // reading far above 0, which the loops use as "never".
  c.now = [] {
    return 1e6 + std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  c.sleep = [](double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return c;
}

}  // namespace vantrel
