/*
 * Starts the running executable again with a test filter, gathers the child's output and sanitizer
 * reports in a temporary folder, and puts its wait status into words. rerunSelf polls the child
 * until it ends or the limit passes, then reads both results before it deletes the folder.
 * StaticsEndWatch records the process's thread ids when made and looks for others when destroyed;
 * if some stay, it ends the process with status 3, which a parent using rerunSelf sees as "exited
 * 3".
 */
#include "platform/tests/support/RerunSelf.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmake/SanitizerReports.h"

extern char** environ;

namespace platform_test {

bool ChildRun::exitedZero() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ChildRun::describe() const {
  // `ended` is tested first because a child killed at the limit also fills `status`, and would
  // otherwise read as "died of Killed".
  if (!ended) return "killed after the limit (or never started)";
  if (WIFSIGNALED(status)) return std::string("died of ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  return "stopped";
}

ChildRun rerunSelf(const std::string& test, const std::vector<std::string>& env,
                   std::chrono::seconds limit, ChildReportsAre reportsAre) {
  ChildRun run;
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    ADD_FAILURE() << "cannot find this program to run it again: " << ec.message();
    return run;
  }
  char pattern[] = "/tmp/lantrel-rerun-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for the child's output: " << std::strerror(errno);
    return run;
  }
  const std::string folder = pattern;
  const std::string outputPath = folder + "/output";
  const std::string reportsDir = folder + "/reports";
  // Close-on-exec keeps this descriptor out of the child; the copies made on 1 and 2 below do not
  // inherit the flag and stay open.
  const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot make " << outputPath << ": " << std::strerror(errno);
    std::filesystem::remove_all(folder, ec);
    return run;
  }

  std::vector<std::string> args = {self, "--gtest_filter=" + test,
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  for (const std::string& e : env) vars.push_back(e);
  lantrel_reports::direct(&vars, reportsDir);
  // The pointers are taken only once `vars` is complete: adding a string later could move the
  // others and leave envp dangling.
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fd, 1);
  posix_spawn_file_actions_adddup2(&files, fd, 2);
  // The child's signals as a fresh program's, whatever this process blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const bool started =
      posix_spawn(&pid, self.c_str(), &files, &attr, argv.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  ::close(fd);
  if (started) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // WNOHANG returns 0 while the child runs, so the loop can check the limit between looks,
      // every 10 ms.
      const pid_t done = ::waitpid(pid, &run.status, WNOHANG);
      if (done == pid) {
        run.ended = true;
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
        // `ended` stays false here although the child was reaped, which is how callers tell the
        // limit from a crash.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::ifstream in(outputPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  run.reports = lantrel_reports::read(reportsDir);
  std::filesystem::remove_all(folder, ec);
  if (reportsAre == ChildReportsAre::kFailures && !run.reports.empty()) {
    ADD_FAILURE() << "the child " << test << " (" << run.describe()
                  << ") or a process it started reported:\n"
                  << run.reports;
  }
  return run;
}

namespace {

std::vector<std::string> threadIds() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ids.push_back(it->path().filename().string());
  }
  return ids;
}

}  // namespace

StaticsEndWatch::StaticsEndWatch(std::function<void()> last) : last_(std::move(last)) {
  // A sanitizer may start a thread of its own with the process's first thread (ThreadSanitizer
  // does): one started and joined here puts it among those the process had.
  std::thread([] {}).join();
  // Taken after the join above, so that a helper thread the sanitizer started then counts as
  // known.
  before_ = threadIds();
}

StaticsEndWatch::~StaticsEndWatch() {
  if (last_) last_();
  // A thread joined a moment ago may still show in /proc; one still running never leaves.
  std::string names;
  int count = 0;
  // Up to 200 looks 10 ms apart give late threads about two seconds to go; the first look that
  // finds none returns at once.
  for (int look = 0; look < 200; ++look) {
    names.clear();
    count = 0;
    for (const std::string& id : threadIds()) {
      if (std::find(before_.begin(), before_.end(), id) != before_.end()) continue;
      std::ifstream comm("/proc/self/task/" + id + "/comm");
      std::string name;
      std::getline(comm, name);
      // Two threads named a and b give "a", "b", each in its quotes.
      names += (count++ == 0 ? "\"" : ", \"") + name + "\"";
    }
    if (count == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "static destructors ran beneath %d thread(s): %s\n", count, names.c_str());
  // _exit runs no destructors and flushes no stdio buffers, so the message is pushed out first.
  std::fflush(stderr);
  ::_exit(3);
}

}  // namespace platform_test
