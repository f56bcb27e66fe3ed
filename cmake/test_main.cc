// The main function of every test program.
//
// A test program may hold the tests of several source files: unity builds join a folder's test
// files into a few programs. "--gtest_filter=@<file>" runs (or, with --gtest_list_tests, lists)
// only the tests defined in <file>, a path relative to the source tree; CTest runs each file's
// tests that way under the file's own name. Any other filter works as usual, so a death test's
// child process, which is given its test's full name, runs just that test.
//
// "--lantrel_each_case" runs every selected test in a process of its own: tests of process-wide
// objects (singletons, threads started once) each start from the state a fresh program has. The
// processes are forked from this one before any test has run, so they cost no program start
// each (a sanitized program's start is a large share of a short test). Where this process
// already runs a second thread, which a fork would not carry over, each test is started as a
// program of its own instead. "--lantrel_case_timeout=<s>" (120 by default) ends a test that
// runs longer. With any filter but @<file> or none the flag is ignored.
//
// The sanitizers' reports of every process a test program starts go to files
// (cmake/SanitizerReports.h), read when it has ended, not to the standard error it inherits: a
// test that captures a child's output (a death test, a program run again) would hide them there,
// and how a child ended does not tell of them (one that ends through `_exit` keeps its own status
// after ThreadSanitizer reported). A case in a process of its own is judged so as it ends, with
// every process it started; a program's other children when the program ends. A program started
// with its reports directed already (by a test that runs it and reads them) leaves its children's
// with its own.
//
// A program ends as the product's programs do: through the process's end call, which stops and
// joins every thread the product started, when the program holds it (a program of the loopback
// peers alone does not). A thread of the product still running after it is named: it would run
// beneath the static destructors. (Threads the libraries keep for the life of the process, Qt's
// and Mesa's, are not the product's.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cmake/SanitizerReports.h"

extern char** environ;

// platform/ProcessEnd.h and platform/RunningThreads.h; weak, so that a program without the
// platform library links too.
extern "C" int lantrel_process_finish(int status) __attribute__((weak));
extern "C" int lantrel_running_threads(char* buffer, int size) __attribute__((weak));

namespace {

// The folder the processes this program starts report into, judged at its end; empty when this
// program's own reports are directed (whoever started it judges its children's with them).
std::string gChildReports;
// Where a child forked from this process reports (a fork keeps the sanitizers' state, options
// included); set before any fork.
char gForkedReportPath[512] = {};

void lantrelForkedChildReports() {
  if (gForkedReportPath[0] != '\0' && __sanitizer_set_report_path != nullptr) {
    __sanitizer_set_report_path(gForkedReportPath);
  }
}

void lantrelSetForkedReportPath(const std::string& dir) {
  std::snprintf(gForkedReportPath, sizeof gForkedReportPath, "%s/report", dir.c_str());
}

// At the start of main, before any test.
void lantrelDirectChildReports() {
  if (lantrel_reports::directed()) return;
  gChildReports = "/tmp/lantrel-children-" + std::to_string(getpid());
  std::error_code ec;
  std::filesystem::remove_all(gChildReports, ec);  // a process of this pid's before
  lantrel_reports::directChildren(gChildReports);
  lantrelSetForkedReportPath(gChildReports);
  pthread_atfork(nullptr, nullptr, &lantrelForkedChildReports);
}

// The reports in `dir` (then removed), printed under `headline`; false when there are none.
bool lantrelJudgeReports(const std::string& dir, const std::string& headline) {
  const std::string reports = lantrel_reports::read(dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (reports.empty()) return false;
  std::fprintf(stderr, "%s\n%s", headline.c_str(), reports.c_str());
  std::fflush(stderr);
  return true;
}

// `where` is the file name the compiler recorded for a test: absolute, or relative to the folder
// it was compiled in.
bool lantrelTestDefinedIn(std::string_view where, std::string_view file) {
  if (where == file) return true;
  return where.size() > file.size() && where.ends_with(file) &&
         where[where.size() - file.size() - 1] == '/';
}

// The full names of the tests `file` defines ("" selects every test).
std::vector<std::string> lantrelTestsOf(const std::string& file) {
  std::vector<std::string> names;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (!file.empty() && !lantrelTestDefinedIn(test.file(), file)) continue;
      names.push_back(std::string(suite.name()) + "." + test.name());
    }
  }
  return names;
}

struct EachCaseOptions {
  bool on = false;
  int timeout_s = 120;
};

// Takes this runner's own flags out of the arguments GoogleTest left.
bool lantrelTakeFlags(int& argc, char** argv, EachCaseOptions& options) {
  static constexpr std::string_view kEach = "--lantrel_each_case";
  static constexpr std::string_view kTimeout = "--lantrel_case_timeout=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == kEach) {
      options.on = true;
    } else if (arg.starts_with(kTimeout)) {
      char* end = nullptr;
      const long s = std::strtol(argv[i] + kTimeout.size(), &end, 10);
      if (end == argv[i] + kTimeout.size() || *end != '\0' || s <= 0 || s > 86400) {
        std::fprintf(stderr, "bad %s\n", argv[i]);
        return false;
      }
      options.timeout_s = static_cast<int>(s);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

int lantrelThreadCount() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

constexpr int kKilledForTime = -1;
constexpr int kLost = -2;

// Waits for `pid` (SIGCHLD is blocked in this process) at most `timeout_s`; kills it past that.
// Returns its wait status, kKilledForTime, or kLost when it cannot be waited for.
int lantrelWait(pid_t pid, int timeout_s) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_s;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return kLost;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      --left.tv_sec;
    }
    if (left.tv_sec < 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kKilledForTime;
    }
    // Any SIGCHLD wakes the loop; the WNOHANG wait above tells whether it was this child's.
    sigtimedwait(&chld, nullptr, &left);
  }
}

std::string lantrelDescribe(int status, int timeout_s) {
  if (status == kKilledForTime)
    return "ran past " + std::to_string(timeout_s) + " s and was killed";
  if (status == kLost) return std::string("could not be waited for: ") + std::strerror(errno);
  if (WIFSIGNALED(status)) return std::string("died of ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  return "stopped";
}

// The end of a test program: the product's end call, then none of the product's threads may
// still run.
int lantrelEnd(int status) {
  std::fflush(nullptr);
  // Before the end call, which may end the process through `_exit`.
  if (!gChildReports.empty() &&
      lantrelJudgeReports(gChildReports, "test program: a process its tests started reported:")) {
    if (status == 0) status = 1;
  }
  if (lantrel_process_finish != nullptr) status = lantrel_process_finish(status);
  if (lantrel_running_threads == nullptr) return status;
  char names[4096] = {};
  const int left = lantrel_running_threads(names, sizeof names);
  if (left > 0) {
    std::string list = names;
    for (size_t at = 0; (at = list.find('\n', at)) != std::string::npos;) list.replace(at, 1, ", ");
    std::fprintf(stderr, "test program: %d thread(s) still running at the end of main: %s\n", left,
                 list.c_str());
    std::fflush(stderr);
  }
  return status;
}

int lantrelRunEachCase(const std::vector<std::string>& names, const EachCaseOptions& options) {
  // A blocked SIGCHLD is still queued for sigtimedwait, whatever its action was.
  signal(SIGCHLD, SIG_DFL);
  sigset_t chld, before;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &before);

  const bool can_fork = lantrelThreadCount() == 1;
  std::string self;
  if (!can_fork) {
    std::error_code ec;
    self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
      std::fprintf(stderr, "cannot find this program to start it again: %s\n",
                   ec.message().c_str());
      return 1;
    }
  }

  std::vector<std::string> failed;
  int number = 0;
  for (const std::string& name : names) {
    std::fflush(nullptr);
    // The case's own reports and those of every process it starts.
    const std::string reports =
        gChildReports.empty() ? "" : gChildReports + "/case-" + std::to_string(++number);
    pid_t pid = -1;
    if (can_fork) {
      pid = fork();
      if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (!reports.empty()) {
          lantrel_reports::directThisProcess(reports);
          lantrelSetForkedReportPath(reports);
          gChildReports.clear();  // judged here, as the case ends
        }
        GTEST_FLAG_SET(filter, name);
        // A normal exit: destructors and the leak check run as at the end of a program.
        std::exit(lantrelEnd(RUN_ALL_TESTS()));
      }
    } else {
      const std::string filter = "--gtest_filter=" + name;
      char* child_argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
      std::vector<std::string> env;
      for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
      if (!reports.empty()) lantrel_reports::direct(&env, reports);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      posix_spawnattr_setsigmask(&attr, &before);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
      if (posix_spawn(&pid, self.c_str(), nullptr, &attr, child_argv, envp.data()) != 0) pid = -1;
      posix_spawnattr_destroy(&attr);
    }
    if (pid < 0) {
      failed.push_back(name + " (could not be started: " + std::strerror(errno) + ")");
      continue;
    }
    const int status = lantrelWait(pid, options.timeout_s);
    const bool reported =
        !reports.empty() && lantrelJudgeReports(reports, "[ each case ] " + name +
                                                             " or a process it started reported:");
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !reported) continue;
    failed.push_back(name + " (" + lantrelDescribe(status, options.timeout_s) +
                     (reported ? "; a sanitizer reported" : "") + ")");
  }
  if (!gChildReports.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(gChildReports, ec);
  }

  std::printf("[ each case ] %zu tests, each in a process of its own%s\n", names.size(),
              can_fork ? "" : " (started as programs: this one already runs threads)");
  if (failed.empty()) {
    std::printf("[ each case ] all passed\n");
    return 0;
  }
  std::printf("[ each case ] %zu failed:\n", failed.size());
  for (const std::string& f : failed) std::printf("[ each case ]   %s\n", f.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  lantrelDirectChildReports();
  EachCaseOptions each;
  if (!lantrelTakeFlags(argc, argv, each)) return 1;
  const std::string filter = GTEST_FLAG_GET(filter);
  const bool by_file = !filter.empty() && filter[0] == '@';
  std::vector<std::string> selected;
  if (by_file) {
    selected = lantrelTestsOf(filter.substr(1));
    if (selected.empty()) {
      std::fprintf(stderr, "this program defines no tests in %s\n", filter.c_str() + 1);
      return 1;
    }
    std::string joined;
    for (const std::string& name : selected) {
      if (!joined.empty()) joined += ':';
      joined += name;
    }
    GTEST_FLAG_SET(filter, joined);
  }
  // Any other filter runs as usual: a threadsafe death test's child is this program started
  // again with its first arguments and its test's name.
  if (each.on && !GTEST_FLAG_GET(list_tests) && (by_file || filter == "*")) {
    if (!by_file) selected = lantrelTestsOf("");
    return lantrelRunEachCase(selected, each);
  }
  return lantrelEnd(RUN_ALL_TESTS());
}
