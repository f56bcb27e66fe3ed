#include "platform/ProcessEnd.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/RunningThreads.h"

namespace platform {

namespace {
constexpr int kStageCount = static_cast<int>(EndStage::kLogs) + 1;
}  // namespace

struct ProcessEnd::Impl {
  struct Entry {
    std::string name;
    Stop stop;
  };
  std::function<void(int, const std::string&)> exit;
  mutable std::mutex mu;
  std::vector<Entry> stages[kStageCount];  // guarded by mu; each in registration order
  int current = -1;                        // the stage `finish` is in; guarded by mu
  bool ending = false;                     // guarded by mu
  bool finished = false;                   // guarded by mu
  std::vector<Ran> ran;                    // guarded by mu
};

ProcessEnd& ProcessEnd::process() {
  static ProcessEnd* end = new ProcessEnd([](int status, const std::string& left) {
    std::string running;
    for (const std::string& name : runningThreads()) {
      running += (running.empty() ? "" : ", ") + name;
    }
    std::fprintf(stderr,
                 "process end: %s left a thread running (%s); the process ends without static "
                 "destructors\n",
                 left.c_str(), running.c_str());
    std::fflush(stderr);
    ::_exit(status);
  });
  return *end;
}

ProcessEnd::ProcessEnd(std::function<void(int, const std::string&)> exit)
    : impl_(std::make_unique<Impl>()) {
  impl_->exit = std::move(exit);
}

ProcessEnd::~ProcessEnd() = default;

bool ProcessEnd::add(EndStage stage, std::string name, Stop stop) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (impl_->finished || !stop) return false;
  int at = static_cast<int>(stage);
  if (at < 0 || at >= kStageCount) return false;
  // A stage already passed: the stop runs next, in the stage `finish` is in.
  if (impl_->ending && at < impl_->current) at = impl_->current;
  impl_->stages[at].push_back({std::move(name), std::move(stop)});
  return true;
}

int ProcessEnd::finish(int status) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->ending) return status;  // once only
    impl_->ending = true;
  }
  bool allJoined = true;
  std::string left;  // the stops that left a thread running
  for (int stage = 0; stage < kStageCount; ++stage) {
    // A thread left running may hold what a later stop would wait for: only the log writers
    // still run, so that what was logged is on disk.
    if (!allJoined && stage != static_cast<int>(EndStage::kLogs)) continue;
    for (;;) {
      Impl::Entry entry;
      {
        std::lock_guard<std::mutex> g(impl_->mu);
        impl_->current = stage;
        std::vector<Impl::Entry>& queue = impl_->stages[stage];
        if (queue.empty()) break;
        entry = std::move(queue.back());
        queue.pop_back();
      }
      const bool joined = entry.stop();
      if (!joined) left += (left.empty() ? "" : ", ") + entry.name;
      allJoined = allJoined && joined;
      std::lock_guard<std::mutex> g(impl_->mu);
      impl_->ran.push_back({entry.name, joined});
    }
  }
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->finished = true;
  }
  if (allJoined) return status;
  // A thread is still running: the static destructors must not run beneath it.
  std::fflush(nullptr);
  impl_->exit(status, left);
  return status;
}

bool ProcessEnd::ending() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->ending;
}

std::vector<ProcessEnd::Ran> ProcessEnd::ranForTesting() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->ran;
}

}  // namespace platform

extern "C" int lantrel_process_finish(int status) {
  return platform::ProcessEnd::process().finish(status);
}
