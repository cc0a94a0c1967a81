#pragma once
// Process-level OS services.
#include <filesystem>
#include <string>

namespace vantrel::platform {

// Full path of the running executable; empty when the OS does not tell.
std::filesystem::path executable_path();

// Lowers the processor priority of this process to "below normal" and, where the OS has I/O
// classes, asks for best-effort level 5 (a failure of that second step is ignored).
// Returns false with a description in `error` when the processor step fails.
bool lower_process_priority(std::string& error);

}  // namespace vantrel::platform
