#include <cstdlib>

#include "platform/text.hpp"

namespace vantrel::platform {

std::filesystem::path utf8_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string path_utf8(const std::filesystem::path& path) { return path.native(); }

std::optional<std::string> getenv_utf8(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> getenv_nonempty(const char* name) {
  auto value = getenv_utf8(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool write_std_stream(StdStream stream, std::string_view text) {
  std::FILE* f = stream == StdStream::err ? stderr : stdout;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fflush(f) == 0 && ok;
}

void use_utf8_std_streams() {}

}  // namespace vantrel::platform
