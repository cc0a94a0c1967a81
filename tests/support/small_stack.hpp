#pragma once
// Runs a function on a thread with a small stack (1 MB is a Windows thread's default), so that a
// recursion over untrusted input shows up as a crash here instead of only on players' machines.
#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace vantrel::test {

inline void run_on_small_stack(const std::function<void()>& fn, std::size_t stack_bytes = 1 << 20) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

}  // namespace vantrel::test
