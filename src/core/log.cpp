#include "core/log.hpp"
#include "core/detail_log.hpp"
#include "platform/text.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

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

// One destination of lines: a sink when one is set, else a standard stream.
struct Channel {
  std::mutex mutex;
  LogSink sink;
  bool to_stderr = false;

  void write(std::string_view line) {
    std::lock_guard lock(mutex);
    put(line);
  }
  void write_all(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines) put(l);
  }
  void put(std::string_view line) {
    if (sink) {
      sink(line);
      return;
    }
    std::string text(line);
    text += '\n';
    platform::write_std_stream(to_stderr ? platform::StdStream::err : platform::StdStream::out, text);
  }
  LogSink replace(LogSink next) {
    std::lock_guard lock(mutex);
    LogSink previous = std::move(sink);
    sink = std::move(next);
    return previous;
  }
};

Channel& log_channel() {
  static Channel c;
  return c;
}
Channel& detail_channel() {
  static Channel c{{}, {}, true};
  return c;
}

// The group of this thread that holds its lines, if any.
thread_local LogGroup* current_group = nullptr;

}  // namespace

LogGroup::LogGroup() : outer_(current_group) { current_group = this; }

LogGroup::~LogGroup() {
  flush();
  current_group = outer_;
}

void LogGroup::flush() {
  if (held_.empty()) return;
  if (outer_) {
    for (auto& l : held_) outer_->held_.push_back(std::move(l));
  } else {
    log_channel().write_all(held_);
  }
  held_.clear();
}

void log_line(std::string_view line) {
  if (current_group) {
    current_group->held_.emplace_back(line);
    return;
  }
  log_channel().write(line);
}

LogSink set_log_sink(LogSink sink) { return log_channel().replace(std::move(sink)); }
void log_detail(std::string_view line) { detail_channel().write(line); }
LogSink set_detail_sink(LogSink sink) { return detail_channel().replace(std::move(sink)); }

LogSink file_log_sink(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  return [path, max_bytes](std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (std::filesystem::file_size(path, ec) > max_bytes && !ec) {
      std::filesystem::path old = path;
      old += ".1";
      std::filesystem::rename(path, old, ec);
    }
    std::FILE* f = platform::open_file(path, "ab");
    if (!f) return;
    const std::string stamp = fmt::format("{:%Y-%m-%d %H:%M:%S} ", fmt::localtime(std::time(nullptr)));
    std::fwrite(stamp.data(), 1, stamp.size(), f);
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
