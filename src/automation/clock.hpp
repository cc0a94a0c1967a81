#pragma once
// Time and waiting for the automation, injectable: the automation waits on seconds (countdowns,
// spacings, poll periods, deadlines), and tests run those waits on a clock of their own.
#include <functional>

namespace vantrel {

struct Clock {
  // Seconds on a monotonic scale (any origin): only differences mean something. Spacings and
  // deadlines use it so that a wall clock set back or forward changes nothing.
  std::function<double()> now;
  std::function<void(double)> sleep;  // waits this many seconds

  // The steady clock and a real sleep.
  static Clock real();
};

// Whether `period` has passed since `last`. A time before `last` (a clock that went back, which
// the real one never does) counts as due, so that a loop spaced by it can never stall.
inline bool elapsed(double now, double last, double period) { return now < last || now - last >= period; }

}  // namespace vantrel
