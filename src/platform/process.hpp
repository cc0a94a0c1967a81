#pragma once
// Process-level OS services.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

// Full path of the running executable; empty when the OS does not tell.
std::filesystem::path executable_path();

// Text that carries the version of the program at `program`. Windows: its version resource's fixed
// file version ("120.0.6099.109"; a browser prints nothing on --version there). Linux: what
// `program --version` prints (within 20 s). Absent when there is none.
std::optional<std::string> program_version_text(const std::filesystem::path& program);

// Lowers the processor priority of this process to "below normal" and, where the OS has I/O
// classes, asks for best-effort level 5 (a failure of that second step is ignored).
// Returns false with a description in `error` when the processor step fails.
bool lower_process_priority(std::string& error);

// True when the process runs with the rights the game client's files need. On Windows: the shell
// reports the user as an administrator (false on any failure). On Linux the client runs under Wine
// as the same user, so no elevation is ever needed and this is true.
bool is_user_admin();

enum class ElevatedStart {
  handed_over,  // the elevated copy runs and holds the one-copy guard: this copy may end
  refused,      // the player declined the system's elevation prompt
  ended,        // the elevated copy ended before it took the guard
  not_started,  // the request could not be made (`error` says why); always so on Linux
};

// Asks the system to start `program` elevated, with these arguments joined by single blanks and
// the hand-over argument (single_instance.hpp) for the guard `guard_name`, which this copy holds
// and keeps through the elevation prompt; then waits until the new copy has taken the guard over
// or has ended. Linux has nothing to elevate to.
ElevatedStart start_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::string& guard_name, std::string& error);

// start_elevated for this executable.
ElevatedStart restart_elevated(const std::vector<std::string>& args, const std::string& guard_name,
                               std::string& error);

}  // namespace vantrel::platform
