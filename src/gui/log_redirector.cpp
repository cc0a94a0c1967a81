#include "gui/log_redirector.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "platform/console.hpp"

namespace vantrel {
namespace {

#ifdef _WIN32
int dup_fd(int fd) { return _dup(fd); }
int dup2_fd(int from, int to) { return _dup2(from, to); }
int close_fd(int fd) { return _close(fd); }
long write_fd(int fd, const char* data, std::size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }
long read_fd(int fd, char* data, std::size_t size) { return _read(fd, data, static_cast<unsigned>(size)); }
bool make_pipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }
#else
int dup_fd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int dup2_fd(int from, int to) { return ::dup2(from, to); }
int close_fd(int fd) { return ::close(fd); }
long write_fd(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
long read_fd(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
#endif

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const long n = write_fd(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken stream: the line still reached the queue
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool only_whitespace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string timestamped(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(stamp);
  out.append(message);
  return out;
}

void make_std_streams_safe() {
  try {
#ifndef _WIN32
    // A reader that went away (a closed pipe, a terminal gone) must cost a line, not the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Log lines are full of emoji and symbols; a console on a legacy code page must take UTF-8.
    platform::make_console()->use_utf8();
    // A windowed program starts without standard streams: std::cout, std::cerr and printf would
    // write nowhere and the main window could not catch them. Give them a target it can replace.
    platform::ensure_std_streams();
  } catch (...) {
  }
}

void safe_print(std::string_view message) {
  try {
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

std::size_t LogRedirector::write(std::string_view text) {
  try {
    if (!only_whitespace(text)) {
      std::string_view kept = text;
      kept.remove_suffix(kept.size() - (kept.find_last_not_of(" \t\r\n\f\v") + 1));
      queue_.put(timestamped(kept));
    }
  } catch (...) {
  }
  if (previous_) {
    try {
      previous_(text);
    } catch (...) {
    }
  }
  std::size_t chars = 0;
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

// One captured descriptor: the pipe its writes now go to, the descriptor it had before, and the
// thread that turns what arrives into lines.
struct StdStreamCapture::Stream {
  int fd = -1;
  int saved = -1;      // the descriptor's previous target; -1 when it had none
  int read_end = -1;   // -1 when the descriptor is not redirected
  std::atomic<bool> stop{false};
  std::thread reader;
  std::unique_ptr<LogRedirector> redirector;
  std::string pending;

  Stream(LogQueue& queue, int which, std::FILE* file) : fd(which) {
    saved = dup_fd(fd);
    const int previous = saved;
    redirector = std::make_unique<LogRedirector>(queue, [previous, file](std::string_view text) {
      if (previous >= 0) {
        write_all(previous, text);
      } else if (file) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
      }
    });
  }

  bool redirect() {
    // A stream that make_std_streams_safe could not give a descriptor.
    if (fd < 0) return false;
    int fds[2];
    if (!make_pipe(fds)) return false;
    if (dup2_fd(fds[1], fd) < 0) {
      close_fd(fds[0]);
      close_fd(fds[1]);
      return false;
    }
    close_fd(fds[1]);
    read_end = fds[0];
    reader = std::thread([this] { read_loop(); });
    return true;
  }

  void take(const char* data, std::size_t size) {
    pending.append(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      redirector->write(std::string_view(pending).substr(start, end - start));
      redirector->write("\n");
    }
    pending.erase(0, start);
  }

  void read_loop() {
    char buffer[4096];
    for (;;) {
#ifndef _WIN32
      pollfd p{read_end, POLLIN, 0};
      // Once asked to stop, only what is already in the pipe is taken.
      const bool stopping = stop.load();
      const int ready = ::poll(&p, 1, stopping ? 0 : 50);
      if (ready == 0) {
        if (stopping) break;
        continue;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
#endif
      const long n = read_fd(read_end, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      take(buffer, static_cast<std::size_t>(n));
    }
    if (!pending.empty()) {
      redirector->write(pending);
      pending.clear();
    }
  }

  void restore() {
    if (read_end < 0) return;
    if (saved >= 0) dup2_fd(saved, fd);
    stop.store(true);
#ifdef _WIN32
    // Children may still hold the pipe; a blocking read there would never end.
    reader.detach();
#else
    if (reader.joinable()) reader.join();
    close_fd(read_end);
#endif
    read_end = -1;
  }

  ~Stream() {
    if (saved >= 0) close_fd(saved);
  }
};

StdStreamCapture::StdStreamCapture(LogQueue& queue) : queue_(queue) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  const int out_fd = _fileno(stdout), err_fd = _fileno(stderr);
#else
  const int out_fd = STDOUT_FILENO, err_fd = STDERR_FILENO;
#endif
  out_ = std::make_unique<Stream>(queue, out_fd, stdout);
  err_ = std::make_unique<Stream>(queue, err_fd, stderr);
  const bool out_ok = out_->redirect();
  const bool err_ok = err_->redirect();
  capturing_ = out_ok && err_ok;
  // Through a pipe stdio would hold lines back until its buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  LogRedirector* out = out_->redirector.get();
  previous_sink_ = set_log_sink([out](std::string_view line) {
    out->write(line);
    out->write("\n");
  });
}

StdStreamCapture::~StdStreamCapture() { restore(); }

void StdStreamCapture::restore() {
  if (restored_) return;
  restored_ = true;
  set_log_sink(std::move(previous_sink_));
  std::fflush(stdout);
  std::fflush(stderr);
  out_->restore();
  err_->restore();
}

}  // namespace vantrel
