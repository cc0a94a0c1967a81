#pragma once
// One place where every log line of the program goes out.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace vantrel {

using LogSink = std::function<void(std::string_view line)>;

// Prints one line (a newline is added) to standard output, or to the sink if one is set.
void log_line(std::string_view line);

// Replaces the destination of log lines; an empty sink restores standard output.
// Returns the previous sink so that a caller can put it back.
LogSink set_log_sink(LogSink sink);

// While one lives on a thread, the lines that thread logs are held back and go out together, one
// after another, when it ends or flush() is called: the lines of workers running side by side then
// come in whole blocks instead of mixed. Groups on one thread nest (the inner one's lines join the
// outer one's).
class LogGroup {
 public:
  LogGroup();
  ~LogGroup();
  LogGroup(const LogGroup&) = delete;
  LogGroup& operator=(const LogGroup&) = delete;
  void flush();

 private:
  friend void log_line(std::string_view line);
  std::vector<std::string> held_;
  LogGroup* outer_;
};

// A type's name as a reader writes it ("std::runtime_error"), where the compiler can say it.
std::string readable_type_name(const std::type_info& type);
// A failure for standard error and error boxes: its type's readable name, ": " and its message.
std::string describe_exception(const std::exception& e);

}  // namespace vantrel
