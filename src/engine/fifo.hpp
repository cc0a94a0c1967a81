#pragma once
// The thread-safe first-in-first-out queue that carries overlay commands and GUI events from the
// engine's threads to whoever shows them. Producers never block; the GUI drains it on a timer, and
// a consumer without a timer (the headless engine) can ask to be told of each put instead.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel {

template <class T>
class Fifo {
 public:
  using Listener = std::function<void()>;

  void put(T item) {
    Listener listener;
    {
      std::lock_guard lock(m_);
      items_.push_back(std::move(item));
      listener = listener_;
    }
    // Outside the lock: the listener usually drains this very queue. A failing listener is the
    // producer's failure, as a failed put would be.
    if (listener) listener();
  }

  std::optional<T> try_get() {
    std::lock_guard lock(m_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::vector<T> drain() {
    std::lock_guard lock(m_);
    std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(m_);
    return items_.size();
  }

  // Called on the producer's thread after every put, without the queue's lock held.
  void set_listener(Listener listener) {
    std::lock_guard lock(m_);
    listener_ = std::move(listener);
  }

 private:
  mutable std::mutex m_;
  std::deque<T> items_;
  Listener listener_;
};

}  // namespace vantrel
