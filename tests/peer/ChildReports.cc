#include "tests/peer/ChildReports.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

pid_t SpawnWithOutputFile(const std::string& program, std::vector<std::string> env,
                          const std::string& output) {
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv, envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

bool AwaitChildEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return true;  // not a child of ours (any more): nothing to wait for
    }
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
