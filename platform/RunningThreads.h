#pragma once
// The threads the product runs, as opposed to those the libraries under it keep for themselves
// (and which take the name of the thread that started them). Each thread function the product
// starts holds a `RunningThread` from its first line to its end, so that the process's end can
// name every one of its threads still running once it is over.
//
// Thread safety: any thread.

#include <string>
#include <vector>

namespace platform {

class RunningThread {
 public:
  explicit RunningThread(std::string name);
  ~RunningThread();
  RunningThread(const RunningThread&) = delete;
  RunningThread& operator=(const RunningThread&) = delete;

 private:
  int tid_;
};

// The names of the product's threads whose functions have not ended, in start order.
std::vector<std::string> runningThreads();
// The same names in one line, separated by ", " (empty when none runs), for log lines.
std::string runningThreadList();

}  // namespace platform

// For the test programs' shared `main`: the names, separated by newlines, written into `buffer`
// (cut to `size` bytes with its terminator); answers how many threads run.
extern "C" int lantrel_running_threads(char* buffer, int size);
