#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <string>

#include "platform/child_process.hpp"
#include "platform/windows/wide.hpp"
#include "platform/text.hpp"

namespace vantrel::platform {

namespace {

constexpr int MAX_JOBS = 32;
std::array<std::atomic<void*>, MAX_JOBS> g_jobs{};
std::atomic<bool> g_interrupted{false};

int take_slot(void* job) {
  for (int i = 0; i < MAX_JOBS; ++i) {
    void* expected = nullptr;
    if (g_jobs[i].compare_exchange_strong(expected, job)) return i;
  }
  return -1;
}

// One argument quoted the way CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (g_interrupted.exchange(true)) return FALSE;  // the second one: the default handler ends us
  for (auto& j : g_jobs) {
    void* job = j.load();
    if (job) TerminateJobObject(static_cast<HANDLE>(job), 1);
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args, std::string& error,
                                                  const Environment&) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const auto& a : args) append_quoted(line, widen(a));

  // Every descendant joins the job; closing its last handle (also when this process dies) ends them.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    error = "CreateJobObject 失败，错误码 " + std::to_string(GetLastError());
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    error = platform::path_utf8(program) + ": CreateProcess 失败，错误码 " + std::to_string(GetLastError());
    CloseHandle(job);
    return nullptr;
  }
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    error = "AssignProcessToJobObject 失败，错误码 " + std::to_string(GetLastError());
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    return nullptr;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = static_cast<long>(pi.dwProcessId);
  child->handle_ = pi.hProcess;
  child->job_ = job;
  child->slot_ = take_slot(job);
  if (g_interrupted.load()) TerminateJobObject(job, 1);
  return child;
}

ChildProcess::~ChildProcess() { end_tree(); }

bool ChildProcess::running() {
  return handle_ && WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
}

void ChildProcess::end_tree() {
  if (slot_ >= 0) g_jobs[slot_].store(nullptr);
  slot_ = -1;
  if (job_) {
    TerminateJobObject(static_cast<HANDLE>(job_), 1);
    CloseHandle(static_cast<HANDLE>(job_));
    job_ = nullptr;
  }
  if (handle_) {
    WaitForSingleObject(static_cast<HANDLE>(handle_), 5000);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  pid_ = -1;
}

int end_processes_with_argument(std::string_view) { return 0; }

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupt_requested() { return g_interrupted.load(); }

int interrupt_signal() { return g_interrupted.load() ? 2 : 0; }

}  // namespace vantrel::platform
