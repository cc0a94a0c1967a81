#pragma once
// File services that differ between OSes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

// Replaces `target` with `content` so that a crash or kill at any moment leaves either the old
// file or the new one, never a mix: the bytes go to a temporary file in the same folder, are
// flushed to disk and then renamed over the target. Returns false with a description in `error`.
// On Windows another program may hold the target open (WPS, Excel, an antivirus scan): the rename
// is tried again for REPLACE_RETRY_MS; if the target is still held then, the new content is kept
// beside it as "<name>.new", the target stays as it was, and `error` names both and the holder.
inline constexpr unsigned REPLACE_RETRY_MS = 5000;
bool write_file_atomic(const std::filesystem::path& target, std::string_view content, std::string& error);

// The first file called `file_name` in a folder of PATH that this user may run (on Windows: that
// exists). Empty PATH entries (the current folder) are skipped: a program found there is no
// program the user installed.
std::optional<std::filesystem::path> find_on_path(const std::string& file_name);

}  // namespace vantrel::platform
