#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"

namespace vantrel::platform {

namespace {

// A folder only this user can write to: the runtime folder, else one of our own under /tmp. A
// folder someone else owns or may write to is refused, so nobody can plant the lock or the FIFO.
bool private_folder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && private_folder(xdg)) return xdg;
  const std::string dir = "/tmp/vantrel-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return private_folder(dir) ? dir : std::string();
}

// One guard per X display: copies on two displays (two sessions, or a test's private server) do
// not meet.
std::string display_key() {
  const char* d = std::getenv("DISPLAY");
  std::string key;
  for (const char* p = d ? d : ""; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-') key += *p;
  return key.empty() ? "0" : key;
}

constexpr const char* NO_RUNTIME_FOLDER = "没有只属于本用户的运行目录";

// A lock file of this user's, never through a link; -1 (errno set) when it cannot be opened.
int open_lock_file(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

class LinuxMark : public RunningMark {
 public:
  explicit LinuxMark(const std::string& program) {
    const std::string dir = runtime_folder();
    if (dir.empty()) problem_ = NO_RUNTIME_FOLDER;
    else if ((fd_ = open_lock_file(dir + "/" + program + ".running")) < 0 || ::flock(fd_, LOCK_SH | LOCK_NB) != 0)
      problem_ = std::string("无法加锁: ") + std::strerror(errno);
  }
  ~LinuxMark() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string problem() const override { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

class LinuxInstance : public SingleInstance {
 public:
  explicit LinuxInstance(const std::string& name) {
    const std::string dir = runtime_folder();
    if (dir.empty()) {
      problem_ = NO_RUNTIME_FOLDER;
      return;
    }
    const std::string base = dir + "/" + name + "-display" + display_key();
    fifo_path_ = base + ".show";
    lock_ = open_lock_file(base + ".lock");
    if (lock_ < 0) {
      problem_ = std::string("无法打开锁文件: ") + std::strerror(errno);
      return;
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) first_ = false;
      else problem_ = std::string("无法加锁: ") + std::strerror(errno);
      return;
    }
    // Ours now. The FIFO may be left from a copy that ended; anything else by that name goes.
    struct stat st {};
    if (::lstat(fifo_path_.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(fifo_path_.c_str());
    if (::mkfifo(fifo_path_.c_str(), 0600) != 0 && errno != EEXIST) {
      problem_ = std::string("无法创建通知管道: ") + std::strerror(errno);
      return;
    }
    // Read and write: a reader that is also a writer never sees end-of-file between requests.
    fifo_ = ::open(fifo_path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    take_show_request();  // what an earlier copy left unread is not a request to this one
  }
  ~LinuxInstance() override {
    if (fifo_ >= 0) ::close(fifo_);
    if (lock_ >= 0) ::close(lock_);
  }

  bool first() const override { return first_; }
  std::string problem() const override { return problem_; }

  bool ask_first_to_show() override {
    if (first_) return false;
    // The first copy may hold the lock and not have opened its end yet: ENXIO until it has.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (true) {
      const int fd = ::open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        const char byte = '1';
        const bool sent = ::write(fd, &byte, 1) == 1 || errno == EAGAIN;  // a full pipe holds requests enough
        ::close(fd);
        return sent;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  bool take_show_request() override {
    if (fifo_ < 0) return false;
    bool asked = false;
    char buf[64];
    while (::read(fifo_, buf, sizeof buf) > 0) asked = true;
    return asked;
  }

 private:
  bool first_ = true;
  int lock_ = -1;
  int fifo_ = -1;
  std::string fifo_path_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<SingleInstance> claim_single_instance(const std::string& name, const std::string&) {
  return std::make_unique<LinuxInstance>(name);
}

std::unique_ptr<RunningMark> take_running_mark(const std::string& program) {
  return std::make_unique<LinuxMark>(program);
}

}  // namespace vantrel::platform
