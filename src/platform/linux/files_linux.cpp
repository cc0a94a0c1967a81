#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.hpp"

namespace vantrel::platform {

namespace {
std::string errno_text(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// A refusal by the permissions says so in words of its own (on Linux nothing holds a file the way
// another program does on Windows).
std::string refusal_text(const std::string& what, const std::filesystem::path& p, const std::filesystem::path& dir) {
  if (errno == EACCES || errno == EPERM)
    return dir.string() + " 没有写入权限（文件夹的权限不允许" + (what == "无法替换" ? "替换 " + p.filename().string() : std::string("在其中创建文件")) +
           "）: " + std::strerror(errno);
  return errno_text(what, p);
}
}  // namespace

bool write_file_atomic(const std::filesystem::path& target, std::string_view content, std::string& error) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
  const int fd = mkstemps(templ.data(), 4);
  if (fd < 0) {
    error = refusal_text("无法创建临时文件", templ, dir);
    return false;
  }
  // Keep the permissions of the file being replaced; a new file gets the usual 0644.
  struct stat st {};
  fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text("写入失败", templ);
      ::close(fd);
      ::unlink(templ.c_str());
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = errno_text("写入失败", templ);
    ::unlink(templ.c_str());
    return false;
  }
  if (::rename(templ.c_str(), target.c_str()) != 0) {
    error = refusal_text("无法替换", target, dir);
    ::unlink(templ.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::filesystem::path> find_on_path(const std::string& file_name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto cut = rest.find(':');
    const std::string dir(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / file_name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace vantrel::platform
