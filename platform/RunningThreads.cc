/*
 * Keeps one process-wide table of the threads that currently hold a RunningThread and turns it
 * into lists of names. The constructor enters the calling thread and the destructor takes it out,
 * both under the registry's mutex. The listing functions build on runningThreads, which copies the
 * table under that mutex and does the rest unlocked.
 */
#include "platform/RunningThreads.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

struct RunningRegistry {
  std::mutex mu;
  // One entry per thread id: a second RunningThread on the same thread would replace the first
  // one's entry, and whichever ends first erases it.
  std::map<int, std::pair<long long, std::string>> threads;  // tid → (start order, name)
  long long started = 0;
};

RunningRegistry& runningRegistry() {
  static RunningRegistry* r = new RunningRegistry;  // threads may still run while statics go
  return *r;
}

// The kernel's name of a thread of this process ("" once it is gone).
std::string osName(int tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

RunningThread::RunningThread(std::string name) : tid_(static_cast<int>(::gettid())) {
  RunningRegistry& r = runningRegistry();
  std::lock_guard<std::mutex> g(r.mu);
  r.threads[tid_] = {r.started++, std::move(name)};
}

RunningThread::~RunningThread() {
  RunningRegistry& r = runningRegistry();
  std::lock_guard<std::mutex> g(r.mu);
  r.threads.erase(tid_);
}

std::vector<std::string> runningThreads() {
  RunningRegistry& r = runningRegistry();
  // The registry is sorted by thread id, so its entries are re-keyed by start order. With ids 40
  // and 31 started as 0 and 1, the result lists 40's name first. The copy also keeps osName's file
  // reads outside the lock.
  std::map<long long, std::pair<int, std::string>> ordered;
  {
    std::lock_guard<std::mutex> g(r.mu);
    for (const auto& [tid, entry] : r.threads) ordered[entry.first] = {tid, entry.second};
  }
  std::vector<std::string> names;
  for (auto& [order, thread] : ordered) {
    // A thread given no name here is known by the one it gave itself.
    names.push_back(thread.second.empty() ? osName(thread.first) : std::move(thread.second));
  }
  return names;
}

std::string runningThreadList() {
  std::string list;
  for (const std::string& name : runningThreads()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace platform

extern "C" int lantrel_running_threads(char* buffer, int size) {
  const std::vector<std::string> names = platform::runningThreads();
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "\n") + name;
  if (buffer != nullptr && size > 0) {
    // One byte is kept for the terminator: "net\ndisk" has 8 characters, so size 8 copies 7 and
    // puts the NUL at index 7. The returned count ignores the cut, and a null buffer just asks for
    // it.
    const size_t n = std::min(joined.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, joined.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(names.size());
}
