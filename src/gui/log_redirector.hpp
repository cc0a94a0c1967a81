#pragma once
// Every line any part of the program prints, on any thread, reaches the main window's log pane:
// the window swaps standard output and standard error for streams that put each printed line,
// time-stamped, on the log queue and still pass it on to where it went before.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/log.hpp"
#include "engine/fifo.hpp"

namespace vantrel {

// Time-stamped log lines ("[HH:MM:SS] message"), drained by the GUI thread.
using LogQueue = Fifo<std::string>;

// "[HH:MM:SS] " (local time, 24-hour clock) followed by the message.
std::string timestamped(std::string_view message);

// Prepares standard output and standard error so that printing can never fail or end the process:
// no SIGPIPE on a closed pipe, UTF-8 on a console that has code pages. Never fails.
void make_std_streams_safe();

// Writes the text and a line end to standard output; swallows every failure.
void safe_print(std::string_view message);

// One stand-in stream. `write` puts one time-stamped entry on the queue for a text that is not
// only whitespace (trailing whitespace removed) and passes the unchanged text to the previous
// stream, if there is one. Never fails.
class LogRedirector {
 public:
  using Previous = std::function<void(std::string_view)>;

  LogRedirector(LogQueue& queue, Previous previous = {}) : queue_(queue), previous_(std::move(previous)) {}

  // The text's length in characters (code points).
  std::size_t write(std::string_view text);
  void flush() {}

 private:
  LogQueue& queue_;
  Previous previous_;
};

// Puts a LogRedirector in place of the process's standard output and standard error, at the level
// of the file descriptors, so that lines written by libraries and by std::printf are caught as
// well as log_line. log_line's messages arrive whole (a message with line breaks is one entry);
// raw writes to the descriptors are split at line ends. `restore` (or the destructor) puts the
// previous streams back.
class StdStreamCapture {
 public:
  explicit StdStreamCapture(LogQueue& queue);
  ~StdStreamCapture();
  StdStreamCapture(const StdStreamCapture&) = delete;
  StdStreamCapture& operator=(const StdStreamCapture&) = delete;

  // False when the descriptors could not be redirected; log_line's lines still reach the queue.
  bool capturing() const { return capturing_; }
  void restore();

 private:
  struct Stream;
  LogQueue& queue_;
  std::unique_ptr<Stream> out_, err_;
  LogSink previous_sink_;
  bool capturing_ = false;
  bool restored_ = false;
};

}  // namespace vantrel
