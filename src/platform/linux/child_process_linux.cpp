#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/processes.hpp"

extern char** environ;

namespace vantrel::platform {

namespace {

// Process groups of the live children. Read by the signal handler, so plain atomics, no locks.
constexpr int MAX_GROUPS = 32;
std::array<std::atomic<long>, MAX_GROUPS> g_groups{};
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

int take_slot(long pgid) {
  for (int i = 0; i < MAX_GROUPS; ++i) {
    long expected = 0;
    if (g_groups[i].compare_exchange_strong(expected, pgid)) return i;
  }
  return -1;  // more children than slots: they are still ended by end_tree, only not by Ctrl+C
}

void on_interrupt(int sig) {
  if (g_interrupted.exchange(true)) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_signal.store(sig);
  for (auto& g : g_groups) {
    const long pgid = g.load();
    if (pgid > 0) kill(static_cast<pid_t>(-pgid), SIGKILL);
  }
}

// Runs `fork_here` on one thread that lives as long as the process and returns its result. The
// kernel sends a child its "parent died" signal when the thread that forked it ends, not the
// process, and a worker thread that started a driver can end long before the driver's last user.
pid_t fork_from_lasting_thread(const std::function<pid_t()>& fork_here) {
  struct Spawner {
    std::mutex m;
    std::condition_variable wake;
    std::deque<std::packaged_task<pid_t()>> jobs;
    Spawner() {
      std::thread([this] {
        for (;;) {
          std::unique_lock lock(m);
          wake.wait(lock, [&] { return !jobs.empty(); });
          auto job = std::move(jobs.front());
          jobs.pop_front();
          lock.unlock();
          job();
        }
      }).detach();
    }
  };
  static Spawner* const spawner = new Spawner;  // never destroyed: its thread serves to the end
  std::packaged_task<pid_t()> task(fork_here);
  std::future<pid_t> forked = task.get_future();
  {
    std::lock_guard lock(spawner->m);
    spawner->jobs.push_back(std::move(task));
  }
  spawner->wake.notify_one();
  return forked.get();
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args, std::string& error,
                                                  const Environment& env) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_owned;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.starts_with(kv.first) && entry[kv.first.size()] == '=';
    });
    if (!replaced) env_owned.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_owned.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_owned) envp.push_back(e.data());
  envp.push_back(nullptr);

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const pid_t parent = getpid();
  int fork_errno = 0;
  const pid_t pid = fork_from_lasting_thread([&]() -> pid_t {
    const pid_t forked = fork();
    if (forked < 0) fork_errno = errno;
    if (forked != 0) return forked;
    setpgid(0, 0);
    // If the owner dies without cleaning up, the child goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : INTERRUPT_SIGNALS) signal(sig, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    [[maybe_unused]] auto n = write(status_pipe[1], &err, sizeof err);
    _exit(127);
  });
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(fork_errno);
    close(status_pipe[0]);
    close(status_pipe[1]);
    return nullptr;
  }
  setpgid(pid, pid);  // also from this side, so the group exists before anyone signals it
  close(status_pipe[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    waitpid(pid, nullptr, 0);
    error = program.string() + ": " + std::strerror(child_errno);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->slot_ = take_slot(pid);
  // Ctrl+C pressed while the child was being started: it would have been missed by the handler.
  if (g_interrupted.load()) kill(-pid, SIGKILL);
  return child;
}

ChildProcess::~ChildProcess() { end_tree(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  const pid_t r = waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG);
  if (r == 0) return true;
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    // Reaped: descendants may still be alive in the group, so the group id stays recorded until
    // end_tree.
    return false;
  }
  return true;
}

void ChildProcess::end_tree() {
  if (pid_ <= 0) return;
  kill(static_cast<pid_t>(-pid_), SIGKILL);
  kill(static_cast<pid_t>(pid_), SIGKILL);
  while (waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
  }
  if (slot_ >= 0) g_groups[slot_].store(0);
  slot_ = -1;
  pid_ = -1;
}

int end_processes_with_argument(std::string_view marker) {
  if (marker.empty()) return 0;
  const auto processes = list_processes();
  if (!processes) return 0;
  const long self = getpid();
  const uid_t me = getuid();
  int ended = 0;
  for (const auto& p : *processes) {
    if (p.pid == self) continue;
    bool hit = false;
    for (const auto& a : p.args) hit = hit || a.find(marker) != std::string::npos;
    if (!hit) continue;
    struct stat st {};
    const std::string proc_dir = "/proc/" + std::to_string(p.pid);
    if (stat(proc_dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    if (kill(static_cast<pid_t>(p.pid), SIGKILL) == 0) ++ended;
  }
  return ended;
}

void install_interrupt_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the work notices at once
  for (const int sig : INTERRUPT_SIGNALS) sigaction(sig, &sa, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(); }

int interrupt_signal() { return g_signal.load(); }

}  // namespace vantrel::platform
