#pragma once
// Helper programs that must not outlive their owner (the browser driver and the browser it
// starts). Each one runs with all its descendants in a group of its own (a process group on
// Linux, a job object on Windows), so that ending it ends the whole tree. On Linux the child is
// also ended when the thread that started it ends (PR_SET_PDEATHSIG): start it on the thread that
// uses it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::platform {

class ChildProcess {
 public:
  // Environment variables set (or replaced) for the child only.
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts `program` with `args` (argument 0 excluded) and this process's environment with `env`
  // laid over it (Linux; Windows children get the environment as it is); its standard streams go
  // to the null device. Null with a description in `error` when it cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, std::string& error,
                                             const Environment& env = {});
  ~ChildProcess();  // end_tree()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  long pid() const { return pid_; }
  bool running();
  // Ends the process and every descendant still in its group, and waits for the process itself.
  void end_tree();

 private:
  ChildProcess() = default;
  long pid_ = -1;
  void* handle_ = nullptr;  // Windows: process handle
  void* job_ = nullptr;     // Windows: job object
  int slot_ = -1;           // place in the table that interrupt handling ends
};

// Ends every process of the current user whose command line contains `marker`, and returns how
// many there were. Catches descendants that left their group (Linux); a no-op elsewhere, where
// the job object already holds every descendant.
int end_processes_with_argument(std::string_view marker);

// Ctrl+C (SIGINT, SIGTERM, and SIGHUP and SIGPIPE: a closed terminal or a closed reader of our
// output; console control events on Windows): the first one ends every live child tree at once and
// raises the flag below, so that the work in progress unwinds and says so; a second one ends the
// program the ordinary way.
void install_interrupt_handler();
bool interrupt_requested();
// The signal that raised the flag (2 for a console event on Windows); 0 when none came.
int interrupt_signal();

}  // namespace vantrel::platform
