#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace vantrel::platform {

namespace {
constexpr int BELOW_NORMAL_NICE = 10;
// From linux/ioprio.h; the header is not always installed.
constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int IOPRIO_CLASS_BE = 2;
constexpr int IOPRIO_CLASS_SHIFT = 13;
}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

std::optional<std::string> program_version_text(const std::filesystem::path& program) {
  return capture_output({program.string(), "--version"}, std::chrono::seconds(20));
}

bool lower_process_priority(std::string& error) {
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) {
    error = std::strerror(errno);
    return false;
  }
  // Never raise the priority of a process that already runs nicer than "below normal".
  if (current < BELOW_NORMAL_NICE && setpriority(PRIO_PROCESS, 0, BELOW_NORMAL_NICE) != 0) {
    error = std::strerror(errno);
    return false;
  }
  syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, (IOPRIO_CLASS_BE << IOPRIO_CLASS_SHIFT) | 5);
  return true;
}

bool is_user_admin() { return true; }

ElevatedStart start_elevated(const std::filesystem::path&, const std::vector<std::string>&, const std::string&,
                             std::string& error) {
  error = "Linux 上没有管理员身份可切换";
  return ElevatedStart::not_started;
}

ElevatedStart restart_elevated(const std::vector<std::string>& args, const std::string& guard_name,
                               std::string& error) {
  return start_elevated(executable_path(), args, guard_name, error);
}

}  // namespace vantrel::platform
