/*
 * Writes settings on a worker thread that takes them from a single slot, pending_. save()
 * overwrites the slot and wakes run(), which takes the record out and writes it with the mutex
 * released. done_ tells flush() when nothing waits and nothing is being written.
 */
#include "core/settings_saver.hpp"

#include <utility>

namespace vantrel {

SettingsSaver::SettingsSaver(std::filesystem::path file, OnFailure on_failure)
    : file_(std::move(file)), on_failure_(std::move(on_failure)), thread_([this] { run(); }) {}

SettingsSaver::~SettingsSaver() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();  // writes what is still waiting first
}

void SettingsSaver::save(const Settings& settings) {
  {
    std::lock_guard lock(mutex_);
    pending_ = settings;
  }
  wake_.notify_all();
}

void SettingsSaver::flush() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return !pending_ && !writing_; });
}

bool SettingsSaver::idle() const {
  std::lock_guard lock(mutex_);
  return !pending_ && !writing_;
}

void SettingsSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || ending_; });
    if (!pending_) return;  // ending, and nothing left to write
    // Emptying the slot and raising writing_ happen under one lock, so flush() and idle() never
    // take a record for written between the two.
    const Settings next = *std::exchange(pending_, std::nullopt);
    writing_ = true;
    lock.unlock();
    const bool saved = save_settings(next, file_);
    if (!saved && on_failure_) on_failure_(file_);
    lock.lock();
    writing_ = false;
    if (!pending_) done_.notify_all();
  }
}

}  // namespace vantrel
