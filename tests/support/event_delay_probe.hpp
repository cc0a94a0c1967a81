#pragma once
// How late the GUI thread takes an event posted to it from another thread, sampled every 10 ms:
// the window is meant to answer within 100 ms throughout. For timing runs, not for assertions.
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

class EventDelayProbe {
 public:
  EventDelayProbe() {
    thread_ = std::thread([this] {
      while (!ending_) {
        const auto posted = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(
            &context_,
            [this, posted] {
              std::lock_guard lock(m_);
              delays_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count());
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~EventDelayProbe() {
    ending_ = true;
    thread_.join();
  }
  void reset() {
    std::lock_guard lock(m_);
    delays_.clear();
  }
  // How many events were taken since the last reset.
  int taken() {
    std::lock_guard lock(m_);
    return static_cast<int>(delays_.size());
  }
  // The worst and the 99th percentile of what was taken so far, in milliseconds.
  std::pair<double, double> worst_and_p99() {
    std::lock_guard lock(m_);
    if (delays_.empty()) return {0, 0};
    std::vector<double> d = delays_;
    std::sort(d.begin(), d.end());
    return {d.back(), d[std::min(d.size() - 1, d.size() * 99 / 100)]};
  }

 private:
  QObject context_;
  std::atomic<bool> ending_{false};
  std::mutex m_;
  std::vector<double> delays_;
  std::thread thread_;
};

}  // namespace vantrel::test
