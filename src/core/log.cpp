#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace vantrel {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
LogSink& current_sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

void log_line(std::string_view line) {
  std::lock_guard lock(log_mutex());
  if (auto& sink = current_sink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(log_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace vantrel
