#pragma once
// Runs this test program again as a child process with one test selected (a case switched off
// with DISABLED_, which no CTest entry runs), so that a case can watch a whole program end: its
// tests, the process's end call and its static destructors, and every report a sanitizer writes
// on the way. Those reports go to files of the run's own (cmake/SanitizerReports.h), not into
// `output`: the child's exit status cannot be trusted to tell of them (a child that ends through
// `_exit` keeps its own after ThreadSanitizer reported).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform_test {

struct ChildRun {
  bool ended = false;  // false: not started, or killed after the limit
  int status = -1;     // the wait status when ended
  std::string output;  // standard output and error, in one
  // The sanitizers' reports of the child and of every process it started, each under a line
  // naming its file; empty when none.
  std::string reports;
  bool exitedZero() const;
  // "exited 0", "exited 66", "died of Aborted", "killed after the limit", …
  std::string describe() const;
};

// Whether the child's reports fail the calling test (the default), or the caller judges them
// itself: a check that the lane hears a fault planted in the child.
enum class ChildReportsAre { kFailures, kExpected };

// Runs `test` (a full GoogleTest name) of this program, with `env` ("NAME=value") added to the
// environment, and waits at most `limit` of real time (then kills it). A report of the child's
// adds a failure to the calling test, with the reports, unless `reports` expects them.
ChildRun rerunSelf(const std::string& test, const std::vector<std::string>& env,
                   std::chrono::seconds limit = std::chrono::seconds(60),
                   ChildReportsAre reports = ChildReportsAre::kFailures);

// Made at the top of a child's case as a function-local static, before anything the case uses,
// so destroyed after every static object the case made. When the static destructors reach it,
// `last` runs, and then no thread may run but those the process had when it was made: one that
// does would run beneath the destructors. It prints "static destructors ran beneath <n>
// thread(s): <names>" and ends the process at once with status 3.
class StaticsEndWatch {
 public:
  explicit StaticsEndWatch(std::function<void()> last = nullptr);
  ~StaticsEndWatch();
  StaticsEndWatch(const StaticsEndWatch&) = delete;
  StaticsEndWatch& operator=(const StaticsEndWatch&) = delete;

 private:
  std::function<void()> last_;
  std::vector<std::string> before_;  // the thread ids at construction
};

}  // namespace platform_test
