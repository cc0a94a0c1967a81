#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define VANTREL_HAVE_CXXABI 1
#endif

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

std::string readable_type_name(const std::type_info& type) {
#ifdef VANTREL_HAVE_CXXABI
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && name) return name.get();
#endif
  return type.name();  // MSVC's names are readable as they are
}

std::string describe_exception(const std::exception& e) { return readable_type_name(typeid(e)) + ": " + e.what(); }

}  // namespace vantrel
