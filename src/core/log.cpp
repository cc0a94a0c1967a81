#include "core/log.hpp"
#include "core/detail_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

namespace {
std::mutex& detail_mutex() {
  static std::mutex m;
  return m;
}
LogSink& detail_sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

void log_detail(std::string_view line) {
  std::lock_guard lock(detail_mutex());
  if (auto& sink = detail_sink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

LogSink set_detail_sink(LogSink sink) {
  std::lock_guard lock(detail_mutex());
  LogSink previous = std::move(detail_sink());
  detail_sink() = std::move(sink);
  return previous;
}

LogSink file_log_sink(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return [path, max_bytes](std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (std::filesystem::file_size(path, ec) > max_bytes && !ec) {
      std::filesystem::path old = path;
      old += ".1";
      std::filesystem::rename(path, old, ec);
    }
    std::FILE* f = nullptr;
#ifdef _WIN32
    f = _wfopen(path.c_str(), L"ab");
#else
    f = std::fopen(path.c_str(), "ab");
#endif
    if (!f) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::fwrite(stamp, 1, n, f);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  };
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
