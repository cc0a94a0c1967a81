#pragma once
// Desktop shell services: the drives, the user's desktop folder, desktop shortcuts and starting a
// program as a double-click would.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

#ifndef _WIN32
// Standard output of `program args...` (found on PATH, run without a shell), or absent when it
// cannot be started, fails or outlasts `timeout`.
std::optional<std::string> capture_output(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
#endif

// The drive names ("C:") of the fixed disks, in the system's order. Removable, optical and network
// drives are left out: looking into them can stall for long or ask for a disc. Empty on systems
// without drive letters.
std::vector<std::string> list_fixed_drives();

// The current user's desktop folder (following a desktop moved elsewhere). Windows: the system's
// known folder; Linux: `xdg-user-dir DESKTOP`, then XDG_DESKTOP_DIR of user-dirs.dirs, then
// $HOME/Desktop. Falls back to the home folder + "Desktop".
std::filesystem::path desktop_folder();

// The shortcut file name for `title` on this system: "<title>.lnk" on Windows, "<title>.desktop"
// on Linux.
std::string shortcut_file_name(std::string_view title);

// Makes (or replaces, atomically) the shortcut file `shortcut` that starts `target` in
// `working_dir`. Windows: a shell link; Linux: a desktop entry (a Windows program is started
// through wine), marked executable. False with a description in `error`.
bool create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                     const std::filesystem::path& working_dir, std::string& error);

// Starts `program` in its own folder, detached from this process, as a double-click would (on
// Windows the shell also handles an elevation the program asks for). On Linux a Windows program
// (".exe") is started through `wine` found on PATH; the path goes to it as an argument, never
// through a shell. False with a description in `error` (Chinese, for the user).
bool open_program(const std::filesystem::path& program, std::string& error);

}  // namespace vantrel::platform
