#include "platform/windows/wide.hpp"

#include <io.h>
#include <shellapi.h>

#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <thread>

#include "platform/text.hpp"

namespace vantrel::platform {

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(widen(std::string(utf8))); }

std::string path_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

std::optional<std::string> getenv_utf8(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was too small
  }
}

std::optional<std::string> getenv_nonempty(const char* name) {
  auto value = getenv_utf8(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    // The C runtime and the shell split a command line alike; should they ever disagree on the
    // count, the runtime's split (whose lengths the caller was given) wins.
    if (count == argc) return out;
  }
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), widen(mode).c_str());
}

namespace {

HANDLE console_of(std::FILE* f) {
  const int fd = _fileno(f);
  if (fd < 0) return nullptr;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode) ? h : nullptr;
}

// std::cout / std::cerr's buffer: whole lines to write_std_stream, so that a character's UTF-8
// bytes never reach the console split. Replacing the buffer gives up the standard's guarantee for
// streams used from several threads (the log sink and worker threads print at once), so the buffer
// takes a lock of its own, and keeps each thread's unfinished line apart: a line a thread writes in
// several pieces arrives whole, never mixed with another thread's.
class Utf8LineBuf : public std::streambuf {
 public:
  explicit Utf8LineBuf(StdStream stream) : stream_(stream) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    put(std::string_view(&ch, 1));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }
  // A flush writes what the calling thread has, also an unfinished line (a prompt).
  int sync() override {
    std::lock_guard lock(mutex_);
    if (const auto it = pending_.find(std::this_thread::get_id()); it != pending_.end()) {
      write_std_stream(stream_, it->second);
      pending_.erase(it);
    }
    return 0;
  }

 private:
  void put(std::string_view text) {
    std::lock_guard lock(mutex_);
    const auto id = std::this_thread::get_id();
    std::string& mine = pending_[id];
    mine.append(text);
    if (const auto nl = mine.rfind('\n'); nl != std::string::npos) {
      write_std_stream(stream_, std::string_view(mine).substr(0, nl + 1));
      mine.erase(0, nl + 1);
    }
    if (mine.empty()) pending_.erase(id);
  }
  StdStream stream_;
  std::mutex mutex_;
  std::map<std::thread::id, std::string> pending_;  // behind mutex_
};

}  // namespace

bool write_std_stream(StdStream stream, std::string_view text) {
  std::FILE* f = stream == StdStream::err ? stderr : stdout;
  std::fflush(f);  // what went through the C stream first stays first
  if (HANDLE console = console_of(f)) {
    const std::wstring w = widen(std::string(text));
    std::size_t done = 0;
    while (done < w.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(w.size() - done, 8192));
      if (!WriteConsoleW(console, w.data() + done, chunk, &written, nullptr) || written == 0) return false;
      done += written;
    }
    return true;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fflush(f) == 0 && ok;
}

void use_utf8_std_streams() {
  // Never freed: the streams may still be flushed while the program's statics are destroyed.
  static Utf8LineBuf* out = new Utf8LineBuf(StdStream::out);
  static Utf8LineBuf* err = new Utf8LineBuf(StdStream::err);
  if (std::cout.rdbuf() != out) {
    std::cout.flush();
    std::cout.rdbuf(out);
  }
  if (std::cerr.rdbuf() != err) {
    std::cerr.flush();
    std::cerr.rdbuf(err);
    // Otherwise every insertion is a flush, which writes a line in pieces; the buffer writes each
    // line as soon as it is complete anyway.
    std::cerr.unsetf(std::ios_base::unitbuf);
  }
}

}  // namespace vantrel::platform
