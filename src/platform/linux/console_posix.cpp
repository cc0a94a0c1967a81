#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"

namespace vantrel::platform {

namespace {

class TerminalConsole : public Console {
 public:
  TerminalConsole(int in, int out) : in_(in), out_(out) {}

  // xterm's window operations: de-iconify and raise; iconify.
  void show() override { to_terminal("\033[1t\033[5t"); }
  void hide() override { to_terminal("\033[2t"); }
  void set_title(const std::string& title) override { to_terminal("\033]0;" + title + "\007"); }
  void use_utf8() override {}  // terminals here speak UTF-8 already
  void clear_screen() override { to_terminal("\033[2J\033[H"); }

  void flush_input() override {
    // Only a terminal has typed-ahead keys; lines piped in by a script are meant to be read.
    if (!isatty(in_)) return;
    buffer_.clear();
    tcflush(in_, TCIFLUSH);
  }

  std::optional<std::string> read_line(const std::string& prompt) override {
    write(prompt);
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[256];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (buffer_.empty()) return std::nullopt;
        std::string last = std::move(buffer_);
        buffer_.clear();
        return last;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void write(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  void to_terminal(const std::string& sequence) {
    if (isatty(out_)) write(sequence);
  }

  int in_, out_;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<TerminalConsole>(STDIN_FILENO, STDOUT_FILENO); }

// A process started with a standard stream closed still has descriptors 1 and 2 handed to the
// next file it opens; nothing to fix here.
void ensure_std_streams() {}

std::unique_ptr<Console> make_terminal_console(int input_fd, int output_fd) {
  return std::make_unique<TerminalConsole>(input_fd, output_fd);
}

}  // namespace vantrel::platform
