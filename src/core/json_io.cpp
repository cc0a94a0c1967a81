#include "core/json_io.hpp"

#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace vantrel {

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DataFileError("无法打开文件: " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw DataFileError("读取文件失败: " + path.string());
  return std::move(ss).str();
}

ojson parse_json_text(const std::string& text) {
  // nlohmann silently skips a BOM; our files must not have one, so a BOM means the file is damaged.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw DataFileError("Unexpected UTF-8 BOM (文件以字节顺序标记开头，应为无 BOM 的 UTF-8)");
  try {
    return ojson::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw DataFileError(e.what());
  }
}

ojson read_json_file(const std::filesystem::path& path) { return parse_json_text(read_file_bytes(path)); }

std::string dump_json(const ojson& value, int indent) {
  return value.dump(indent, ' ', false, ojson::error_handler_t::replace);
}

bool write_text_file(const std::filesystem::path& path, const std::string& content, std::string& error) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      error = "无法创建目录 " + path.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  return platform::write_file_atomic(path, content, error);
}

bool write_json_file(const std::filesystem::path& path, const ojson& value, int indent, std::string& error) {
  return write_text_file(path, dump_json(value, indent), error);
}

}  // namespace vantrel
