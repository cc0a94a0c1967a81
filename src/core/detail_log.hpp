#pragma once
// The detail log: lines for whoever looks into a failure later (a library's own English words,
// full addresses), kept out of the player's log. They go to standard error, or to the detail sink
// when one is set (the desktop program, whose standard error feeds its log pane, writes a file).
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/log.hpp"

namespace vantrel {

void log_detail(std::string_view line);
// Returns the previous sink; an empty sink restores standard error.
LogSink set_detail_sink(LogSink sink);

// A sink that appends each line, time-stamped, to `path` (its folder made as needed); a file past
// `max_bytes` is moved to `path` + ".1" first, so it never grows without bound. Failures to write
// are swallowed: details must never break what they describe.
LogSink file_log_sink(const std::filesystem::path& path, std::uintmax_t max_bytes = 1u << 20);

}  // namespace vantrel
