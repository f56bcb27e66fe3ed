/*
 * Starts child processes tied to the starting thread, polls for their end, and turns the way they
 * ended plus the sanitizers' reports into a text that says why a test fails. The environment goes
 * through direct() before SpawnTiedChild gets it; after AwaitChildEnd the caller reaps the child
 * and hands its wait status to judge(), which reads the folder that direct() named.
 */
#include "tests/peer/ChildReports.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cmake/SanitizerReports.h"

namespace peer {

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const char* name = ::strsignal(number);
    return "killed by signal " + std::to_string(number) +
           (name ? std::string(" (") + name + ")" : "") +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  return "wait status " + std::to_string(status);
}

pid_t SpawnTiedChild(const std::string& program, std::vector<std::string> env,
                     const std::string& output, const sigset_t* mask) {
  // The pointers lead into the by-value `env`, which lasts until the exec. The array is built
  // before the fork because allocating in the child could hang on a heap lock that another thread
  // held.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  // The child writes its errno here when it cannot start; the exec closes it empty.
  int failure[2];
  if (::pipe2(failure, O_CLOEXEC) != 0) return 0;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec: the parent may run other threads. A parent
    // gone before the parent-death signal was set has left the child to another one.
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (!output.empty()) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) error = errno;
      // When this process runs with descriptor 1 or 2 closed, open() may return that very number;
      // closing it would undo the redirection.
      if (fd > 2) ::close(fd);
    }
    if (error == 0 && mask != nullptr) error = ::pthread_sigmask(SIG_SETMASK, mask, nullptr);
    if (error == 0) {
      ::execve(path.c_str(), argv, envp.data());
      error = errno;
    }
    (void)!::write(failure[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(failure[1]);
  int error = 0;
  ssize_t n;
  // Blocks until the child has exec'd or exited. The parent's write end had to be closed first, or
  // this read would wait for an end of stream that cannot come.
  while ((n = ::read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(failure[0]);
  if (pid < 0) return 0;
  // The child sent its errno and is exiting, so it is reaped here and leaves no zombie behind a 0.
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    return 0;
  }
  return pid;
}

bool AwaitChildEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return true;  // not a child of ours (any more): nothing to wait for
    }
    // With WNOHANG a child still running also gives success, but leaves si_pid at 0.
    if (info.si_pid == pid) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ChildReports::ChildReports(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
}

void ChildReports::direct(std::vector<std::string>* env) const {
  lantrel_reports::direct(env, dir_);
}

std::string ChildReports::read() const { return lantrel_reports::read(dir_); }

std::string ChildReports::judge(const std::string& who, bool stopped,
                                std::optional<int> status) const {
  std::string why;
  // `status` is dereferenced only in the branch below, where it is known to be set.
  if (stopped && !status) {
    why = who + " did not end after the SIGTERM; killed\n";
  } else if (stopped && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    why = who + " " + DescribeWaitStatus(*status) +
          " after the SIGTERM (its clean end: exit status 0)\n";
  }
  const std::string reports = read();
  if (!reports.empty()) why += who + " or a process it started reported:\n" + reports;
  return why;
}

}  // namespace peer
