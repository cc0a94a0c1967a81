#pragma once
// The start of every tool: CLI11 parses the command line, this turns its English errors into
// Chinese lines that name the option, the value and what is allowed, then checks the data folder.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::cli {

// Exit code of a command line that cannot be run (and of a configuration error found at start).
inline constexpr int USAGE_ERROR = 2;

// Parses the command line into `app`, read as UTF-8 (on Windows from the wide command line, argv
// only giving the count), after routing std::cout and std::cerr through the console-aware writer. Returns the code to exit with: 0 after --help (printed on standard
// output), USAGE_ERROR after an error (Chinese lines on standard error); nothing when the tool
// should go on.
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv);

// parse_command_line, then the program's running mark (named after its executable, for the
// installer; see take_running_mark), then the base directory: one that cannot serve (see
// base_dir_problem) is reported on standard error and ends the tool with USAGE_ERROR.
std::optional<int> start_tool(CLI::App& app, int argc, const char* const* argv);
// start_tool's part after the parse, for a tool with a command that must run before either
// (the installer's data step): the running mark, then the base folder's check.
std::optional<int> enter_tool();

// The Chinese lines for a parse error, read from the error and from what `app` holds after the
// failed parse. Without the final hint line.
std::vector<std::string> describe_parse_error(const CLI::App& app, const CLI::ParseError& error);

// Help texts in Chinese: the help flag and the labels of the usage line (app and subcommands).
void localize_help(CLI::App& app);

}  // namespace vantrel::cli
