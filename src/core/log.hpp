#pragma once
// One place where every log line of the program goes out.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vantrel {

using LogSink = std::function<void(std::string_view line)>;

// Prints one line (a newline is added) to standard output, or to the sink if one is set.
void log_line(std::string_view line);

// Replaces the destination of log lines; an empty sink restores standard output.
// Returns the previous sink so that a caller can put it back.
LogSink set_log_sink(LogSink sink);

// A type's name as a reader writes it ("std::runtime_error"), where the compiler can say it.
std::string readable_type_name(const std::type_info& type);
// A failure for standard error and error boxes: its type's readable name, ": " and its message.
std::string describe_exception(const std::exception& e);

}  // namespace vantrel
