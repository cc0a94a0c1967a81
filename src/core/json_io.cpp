#include "core/json_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

std::string read_file_bytes(const fs::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw DataFileError("无法访问文件 " + platform::path_utf8(path) + ": " + ec.message());
    throw DataFileError("文件不存在: " + platform::path_utf8(path), true);
  }
  if (fs::is_directory(st)) throw DataFileError("路径是文件夹而不是文件: " + platform::path_utf8(path));
  if (max_bytes != NO_SIZE_LIMIT && fs::is_regular_file(st)) {
    const auto size = fs::file_size(path, ec);
    if (!ec && size > max_bytes)
      throw DataFileError("文件过大（" + std::to_string(size) + " 字节，上限 " + std::to_string(max_bytes) +
                          " 字节）: " + platform::path_utf8(path));
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw DataFileError("无法打开文件 " + platform::path_utf8(path) + (err ? std::string(": ") + std::strerror(err) : std::string()));
  }
  // Read in pieces so that a file that grows (or a device) cannot go past the limit either.
  std::string out;
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (max_bytes != NO_SIZE_LIMIT && out.size() + got > max_bytes)
      throw DataFileError("文件过大（上限 " + std::to_string(max_bytes) + " 字节）: " + platform::path_utf8(path));
    out.append(buf, got);
  }
  if (in.bad()) throw DataFileError("读取文件失败: " + platform::path_utf8(path));
  return out;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default: break;
    }
  }
  return true;
}

ojson parse_json_text(std::string_view text) {
  // nlohmann silently skips a BOM; our files must not have one, so a BOM means the file is damaged.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw DataFileError("Unexpected UTF-8 BOM (文件以字节顺序标记开头，应为无 BOM 的 UTF-8)");
  if (!json_depth_within(text))
    throw DataFileError("JSON 嵌套超过 " + std::to_string(MAX_JSON_DEPTH) + " 层，按损坏处理");
  try {
    return ojson::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw DataFileError(e.what());
  }
}

std::optional<ojson> try_parse_json(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  auto parsed = ojson::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

ojson read_json_file(const fs::path& path, std::uintmax_t max_bytes) {
  return parse_json_text(read_file_bytes(path, max_bytes));
}

std::string dump_json(const ojson& value, int indent) {
  return value.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

bool write_text_file(const std::filesystem::path& path, const std::string& content, std::string& error) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      error = "无法创建目录 " + platform::path_utf8(path.parent_path()) + ": " + ec.message();
      return false;
    }
  }
  return platform::write_file_atomic(path, content, error);
}

bool write_json_file(const std::filesystem::path& path, const ojson& value, int indent, std::string& error) {
  return write_text_file(path, dump_json(value, indent), error);
}

}  // namespace vantrel
