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

// Asks the system to start this executable again elevated, with these arguments joined by single
// blanks. False only when the request could not be made at all; whether the user then approves the
// elevation prompt is not known here. Linux has nothing to elevate to: false.
bool restart_elevated(const std::vector<std::string>& args);

}  // namespace vantrel::platform
