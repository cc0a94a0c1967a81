#pragma once
// Text at the edges of the program. Inside, every string is UTF-8; Windows takes and gives UTF-16,
// and its narrow ("ANSI") calls go through a code page that is 936 or 1252 on most players'
// machines, so nothing here relies on the process code page (the manifest's UTF-8 code page is
// ignored by Windows 10 before 1903). On Linux these are the plain calls.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

// A path from UTF-8 text. std::filesystem::path(std::string) would read the bytes in the C
// library's code page on Windows (MinGW: one byte to one character), which garbles any Chinese
// folder.
std::filesystem::path utf8_path(std::string_view utf8);

// The path as UTF-8 text, for messages, JSON and joins. path::string() throws or garbles on
// Windows for characters outside the C library's code page.
std::string path_utf8(const std::filesystem::path& path);

// An environment variable as UTF-8; absent when it is not set.
std::optional<std::string> getenv_utf8(const char* name);
// The same, absent also when it is set but empty.
std::optional<std::string> getenv_nonempty(const char* name);

// The command line as UTF-8, argument 0 included. On Windows from GetCommandLineW (the narrow argv
// has already lost what the code page cannot hold); elsewhere argv as it is.
std::vector<std::string> utf8_arguments(int argc, const char* const* argv);

// Opens a file by its path (fopen modes); on Windows through the wide name. Null on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

enum class StdStream { out, err };

// Writes UTF-8 text to standard output or standard error: on a Windows console as UTF-16 through
// WriteConsoleW (whatever the console's code page), into a file or a pipe as the UTF-8 bytes.
// Flushes. False when nothing could be written.
bool write_std_stream(StdStream stream, std::string_view text);

// Routes std::cout and std::cerr through write_std_stream, a line at a time, so that a tool's
// Chinese output reads right in a Windows console. Nothing to do elsewhere. Call once, early.
void use_utf8_std_streams();

}  // namespace vantrel::platform
