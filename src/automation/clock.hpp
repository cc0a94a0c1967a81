#pragma once
// Wall-clock time and waiting, injectable: the automation waits on seconds (countdowns, spacings,
// poll periods), and tests run those waits on a clock of their own in milliseconds.
#include <functional>

namespace vantrel {

struct Clock {
  std::function<double()> now;         // seconds since the Unix epoch, with fraction
  std::function<void(double)> sleep;   // waits this many seconds

  // The system clock and a real sleep.
  static Clock real();
};

}  // namespace vantrel
