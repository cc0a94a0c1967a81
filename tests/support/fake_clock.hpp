#pragma once
// A clock for the automation under test: sleeping advances it at once, so a 10 s countdown or a
// 20-cycle watcher scenario runs in microseconds. Thread-safe.
#include <mutex>

#include "automation/clock.hpp"

namespace vantrel::test {

class FakeClock {
 public:
  explicit FakeClock(double start = 1'700'000'000.0) : t_(start) {}
  double now() const {
    std::lock_guard lock(m_);
    return t_;
  }
  void advance(double seconds) {
    std::lock_guard lock(m_);
    t_ += seconds;
  }
  Clock clock() {
    return Clock{[this] { return now(); }, [this](double s) { advance(s); }};
  }

 private:
  mutable std::mutex m_;
  double t_;
};

}  // namespace vantrel::test
