#include "platform/ProcessEnd.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Clock.h"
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
  Clock* clock = nullptr;
  mutable std::mutex mu;
  std::condition_variable changed;         // a stop ended, or `endAtOnce` is over
  std::vector<Entry> stages[kStageCount];  // guarded by mu; each in registration order
  int current = -1;                        // the stage `finish` is in; guarded by mu
  int running = -1;     // the stage of the stop `finish` runs now, -1 between stops; guarded by mu
  bool ending = false;  // guarded by mu
  bool finished = false;    // guarded by mu
  bool atOnce = false;      // `endAtOnce` began; guarded by mu
  bool atOnceOver = false;  // its exit function returned (tests only); guarded by mu
  std::optional<Clock::TimePoint> deadline;  // of `sharedWait`; guarded by mu
  std::vector<Ran> ran;                      // guarded by mu
  std::string left;                          // the stops that left a thread; guarded by mu
  std::string atOnceWhy;                     // guarded by mu
};

ProcessEnd& ProcessEnd::process() {
  static ProcessEnd* end = new ProcessEnd([](int status, const std::string& left) {
    if (!left.empty()) {
      std::fprintf(stderr,
                   "process end: %s left a thread running (%s); the process ends without static "
                   "destructors\n",
                   left.c_str(), runningThreadList().c_str());
    }
    std::fflush(stderr);
    ::_exit(status);
  });
  return *end;
}

ProcessEnd::ProcessEnd(std::function<void(int, const std::string&)> exit, Clock* clock)
    : impl_(std::make_unique<Impl>()) {
  impl_->exit = std::move(exit);
  impl_->clock = clock != nullptr ? clock : &Clock::real();
}

ProcessEnd::~ProcessEnd() = default;

bool ProcessEnd::add(EndStage stage, std::string name, Stop stop) {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (impl_->finished || impl_->atOnce || !stop) return false;
  int at = static_cast<int>(stage);
  if (at < 0 || at >= kStageCount) return false;
  // A stage already passed: the stop runs next, in the stage `finish` is in.
  if (impl_->ending && at < impl_->current) at = impl_->current;
  impl_->stages[at].push_back({std::move(name), std::move(stop)});
  return true;
}

int ProcessEnd::finish(int status) {
  {
    std::unique_lock<std::mutex> g(impl_->mu);
    if (impl_->atOnce) {
      // The at-once end began before: it ends the process, and `main` must not get back to its
      // static destructors while it does.
      impl_->changed.wait(g, [this] { return impl_->atOnceOver; });
      return status;
    }
    if (impl_->ending) return status;  // once only
    impl_->ending = true;
  }
  constexpr int kLogStage = static_cast<int>(EndStage::kLogs);
  for (int stage = 0; stage < kStageCount; ++stage) {
    for (;;) {
      Impl::Entry entry;
      {
        std::unique_lock<std::mutex> g(impl_->mu);
        if (impl_->atOnce) {
          // The process ends from the thread that asked; this one runs nothing more and never
          // gets back to `main`'s static destructors.
          impl_->changed.wait(g, [this] { return impl_->atOnceOver; });
          return status;
        }
        impl_->current = stage;
        // A thread left running may hold what any other stop would wait for, or use what it
        // would stop: only the log writers still run, so that what was logged is on disk.
        if (!impl_->left.empty() && stage != kLogStage) break;
        std::vector<Impl::Entry>& queue = impl_->stages[stage];
        if (queue.empty()) break;
        entry = std::move(queue.back());
        queue.pop_back();
        impl_->running = stage;
      }
      const bool joined = entry.stop();
      std::lock_guard<std::mutex> g(impl_->mu);
      impl_->running = -1;
      impl_->ran.push_back({entry.name, joined});
      if (!joined) impl_->left += (impl_->left.empty() ? "" : ", ") + entry.name;
      impl_->changed.notify_all();
    }
  }
  std::string left;
  {
    std::unique_lock<std::mutex> g(impl_->mu);
    if (impl_->atOnce) {
      impl_->changed.wait(g, [this] { return impl_->atOnceOver; });
      return status;
    }
    impl_->finished = true;
    left = impl_->left;
  }
  if (left.empty()) return status;
  // A thread is still running: the static destructors must not run beneath it.
  std::fflush(nullptr);
  impl_->exit(status, left);
  return status;
}

void ProcessEnd::endAtOnce(int status, const std::string& why) {
  constexpr int kLogStage = static_cast<int>(EndStage::kLogs);
  std::vector<Impl::Entry> logs;
  {
    std::unique_lock<std::mutex> g(impl_->mu);
    if (impl_->finished || impl_->atOnce) return;
    impl_->atOnce = true;
    impl_->atOnceWhy = why;
    impl_->ending = true;
    // A log writer's stop under way on the ending thread finishes first: its lines are on disk
    // only once it returned.
    impl_->changed.wait(g, [this] { return impl_->running != kLogStage; });
    logs.swap(impl_->stages[kLogStage]);
  }
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    const bool joined = it->stop();
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->ran.push_back({it->name, joined});
  }
  std::fprintf(stderr, "process end: %s; the process ends at once\n", why.c_str());
  std::fflush(nullptr);
  impl_->exit(status, std::string());
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->finished = true;
  impl_->atOnceOver = true;
  impl_->changed.notify_all();
}

std::string ProcessEnd::outcome() const {
  std::string why, left;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    why = impl_->atOnceWhy;
    left = impl_->left;
  }
  if (!why.empty()) return why + ", at once";
  if (left.empty()) return "every thread it started ended";
  return left + " left a thread running (" + runningThreadList() + ")";
}

std::chrono::milliseconds ProcessEnd::sharedWait(std::chrono::milliseconds bound) {
  std::lock_guard<std::mutex> g(impl_->mu);
  const Clock::TimePoint now = impl_->clock->now();
  if (!impl_->deadline) impl_->deadline = now + bound;
  if (*impl_->deadline <= now) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait never ends before the deadline.
  return std::chrono::ceil<std::chrono::milliseconds>(*impl_->deadline - now);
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
