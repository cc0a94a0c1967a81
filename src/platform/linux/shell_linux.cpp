#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files.hpp"
#include "platform/shell.hpp"

extern char** environ;

namespace vantrel::platform {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  return std::nullopt;
}


std::string trim_ascii(std::string s) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// XDG_DESKTOP_DIR of user-dirs.dirs: a quoted path, absolute or "$HOME/...".
std::optional<fs::path> desktop_from_user_dirs(const fs::path& home) {
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) config = c;
  else config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    line = trim_ascii(line);
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (value == "$HOME") return home;
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

bool ends_with_exe(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".exe";
}

// A desktop entry string value: backslash and a leading blank escaped.
std::string entry_string(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') out += "\\\\";
    else if (i == 0 && s[i] == ' ') out += "\\s";
    else out += s[i];
  }
  return out;
}

// One argument of a desktop entry's Exec key: always quoted, with the quoting escapes and then the
// string escape of the backslash; "%" doubled so that it is not taken for a field code.
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Standard output of `program args...` (found on PATH, run without a shell), or absent when it
// cannot be started, fails or outlasts `timeout`.
std::optional<std::string> capture_output(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      if (n < 0) timed_out = true;
      break;
    }
    char buf[4096];
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::vector<std::string> list_fixed_drives() { return {}; }

fs::path desktop_folder() {
  const fs::path home = home_folder().value_or(fs::path("/"));
  // xdg-user-dir answers the home folder itself when no desktop is configured: not an answer.
  if (auto out = capture_output({"xdg-user-dir", "DESKTOP"}, std::chrono::seconds(10))) {
    const fs::path dir = trim_ascii(*out);
    if (!dir.empty() && dir.is_absolute() && is_dir(dir) && fs::path(dir).lexically_normal() != home.lexically_normal())
      return dir;
  }
  if (auto dir = desktop_from_user_dirs(home); dir && is_dir(*dir)) return *dir;
  return home / "Desktop";
}

std::string shortcut_file_name(std::string_view title) { return std::string(title) + ".desktop"; }

bool create_shortcut(const fs::path& shortcut, const fs::path& target, const fs::path& working_dir,
                     std::string& error) {
  const std::string name = shortcut.stem().string();
  if (has_line_break(name) || has_line_break(target.string()) || has_line_break(working_dir.string())) {
    error = "路径中含有换行符，无法写入桌面快捷方式";
    return false;
  }
  std::string exec;
  if (ends_with_exe(target)) exec = "wine " + exec_argument(target.string());
  else exec = exec_argument(target.string());
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Version=1.0\n"
                           "Name=" + entry_string(name) + "\n"
                           "Exec=" + exec + "\n"
                           "Path=" + entry_string(working_dir.string()) + "\n"
                           "Terminal=false\n";
  if (!write_file_atomic(shortcut, text, error)) return false;
  // Desktops start only entries marked executable.
  if (::chmod(shortcut.c_str(), 0755) != 0) {
    error = "无法设置快捷方式为可执行 " + shortcut.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool open_program(const fs::path& program, std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) {
    error = "文件不存在: " + program.string();
    return false;
  }
  std::vector<std::string> argv;
  if (ends_with_exe(program)) {
    const auto wine = find_on_path("wine");
    if (!wine) {
      error = "未找到 wine（PATH 中没有 wine），在 Linux 上启动 Windows 程序需要先安装 wine";
      return false;
    }
    argv = {wine->string(), program.string()};
  } else if (::access(program.c_str(), X_OK) == 0) {
    argv = {program.string()};
  } else {
    error = "不是可执行的程序: " + program.string();
    return false;
  }

  // Everything the children need is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed, and this process has threads.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string dir = program.parent_path().string();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int status_pipe[2];
  if (null_fd < 0 || ::pipe2(status_pipe, O_CLOEXEC) != 0) {
    error = std::string("无法启动: ") + std::strerror(errno);
    if (null_fd >= 0) ::close(null_fd);
    return false;
  }
  sigset_t empty;
  sigemptyset(&empty);

  // Two forks: the program ends up a child of init in a session of its own, so it outlives us,
  // leaves no zombie and gets no signal meant for our terminal.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int err = 0;
    if (::chdir(dir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGCHLD, SIG_DFL);
      ::sigprocmask(SIG_SETMASK, &empty, nullptr);
      ::execv(args[0], args.data());
      err = errno;
    }
    // Tell the parent why; the pipe closes by itself on a successful exec.
    [[maybe_unused]] const ssize_t w = ::write(status_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  ::close(null_fd);
  if (child < 0) {
    error = std::string("无法启动: ") + std::strerror(errno);
    ::close(status_pipe[0]);
    return false;
  }
  int child_status = 0;
  while (::waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    error = "无法启动 " + argv[0] + ": " + std::strerror(err);
    return false;
  }
  if (WIFEXITED(child_status) && WEXITSTATUS(child_status) != 0) {
    error = "无法启动: 创建进程失败";
    return false;
  }
  return true;
}

}  // namespace vantrel::platform
