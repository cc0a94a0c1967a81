#pragma once
// One place where every log line of the program goes out.
#include <functional>
#include <string_view>

namespace vantrel {

using LogSink = std::function<void(std::string_view line)>;

// Prints one line (a newline is added) to standard output, or to the sink if one is set.
void log_line(std::string_view line);

// Replaces the destination of log lines; an empty sink restores standard output.
// Returns the previous sink so that a caller can put it back.
LogSink set_log_sink(LogSink sink);

}  // namespace vantrel
