#include "platform/ProcessEnd.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"

namespace platform {

namespace {

constexpr int kStageCount = static_cast<int>(EndStage::kLogs) + 1;
constexpr int kLogStage = static_cast<int>(EndStage::kLogs);

// How much longer than its bound the at-once end waits for the line that names what did not end
// to be written: standard error may be the pipe that is full, or a file on the stalled disk.
constexpr std::chrono::milliseconds kLateLineGrace{100};

// Through the descriptor, never the stream: the stream's lock may be held by a thread blocked in
// writing to it.
void writeToStandardError(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

std::string atOnceLine(const std::string& why) {
  return "process end: " + why + "; the process ends at once\n";
}

// What is left of `deadline` at `now`, rounded up so that a wait never ends before it; zero once
// it has passed.
std::chrono::milliseconds timeLeft(Clock::TimePoint deadline, Clock::TimePoint now) {
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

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
  int running = -1;  // the stage of the stop `finish` runs now, -1 between stops; guarded by mu
  std::string runningName;  // that stop's; guarded by mu
  bool ending = false;      // guarded by mu
  bool finished = false;    // guarded by mu
  bool atOnce = false;      // `endAtOnce` began; guarded by mu
  bool atOnceOver = false;  // its exit function returned (tests only); guarded by mu
  std::optional<Clock::TimePoint> deadline;  // of `sharedWait`; guarded by mu
  std::vector<Ran> ran;                      // guarded by mu
  std::string left;                          // the stops that left a thread; guarded by mu
  std::string atOnceWhy;                     // guarded by mu

  // The at-once end's own threads, so that it can stop waiting for them at its bound:
  // `atOnceLogs` runs the log writers' stops, says why and flushes; `atOnceLate` writes the line
  // that names what did not end in time. The destructor joins them (only tests destroy a
  // ProcessEnd; the process's own ends through `_exit` with them still running).
  std::thread atOnceLogs;
  std::thread atOnceLate;
  std::string atOnceStop;       // the stop `atOnceLogs` runs, empty between; guarded by mu
  bool atOnceTelling = false;   // `atOnceLogs` is past the stops; guarded by mu
  bool atOnceSaidWhy = false;   // guarded by mu
  bool atOnceLogsOver = false;  // `atOnceLogs` flushed; guarded by mu
  bool atOnceCut = false;       // the bound passed: `atOnceLogs` does nothing more; guarded by mu
  bool atOnceLateOver = false;  // the late line is written; guarded by mu

  void runLogsAtOnce(std::vector<Entry> logs, const std::string& why);
  void tellLate(std::string text, Clock::TimePoint deadline);
};

void ProcessEnd::Impl::runLogsAtOnce(std::vector<Entry> logs, const std::string& why) {
  RunningThread thread("at-once end");
  pthread_setname_np(pthread_self(), "at-once end");
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (atOnceCut) return;
      atOnceStop = it->name;
    }
    const bool joined = it->stop();
    std::lock_guard<std::mutex> g(mu);
    atOnceStop.clear();
    ran.push_back({it->name, joined});
  }
  {
    std::lock_guard<std::mutex> g(mu);
    if (atOnceCut) return;
    atOnceTelling = true;
  }
  std::fputs(atOnceLine(why).c_str(), stderr);
  {
    std::lock_guard<std::mutex> g(mu);
    atOnceSaidWhy = true;
  }
  std::fflush(nullptr);
  std::lock_guard<std::mutex> g(mu);
  atOnceLogsOver = true;
  changed.notify_all();
}

void ProcessEnd::Impl::tellLate(std::string text, Clock::TimePoint deadline) {
  try {
    atOnceLate = std::thread([this, text = std::move(text)] {
      RunningThread thread("at-once end");
      pthread_setname_np(pthread_self(), "at-once end");
      writeToStandardError(text);
      std::lock_guard<std::mutex> g(mu);
      atOnceLateOver = true;
      changed.notify_all();
    });
  } catch (const std::system_error&) {
    return;  // no thread to say it without waiting: the end matters more than the line
  }
  std::unique_lock<std::mutex> g(mu);
  if (!clock->waitUntil(changed, g, deadline + kLateLineGrace, [this] { return atOnceLateOver; })) {
    return;
  }
  g.unlock();
  atOnceLate.join();  // written, so only its return is waited for (see `endAtOnce`)
}

ProcessEnd& ProcessEnd::process() {
  static ProcessEnd* end = new ProcessEnd([](int status, const std::string& left) {
    if (!left.empty()) {
      std::fprintf(stderr,
                   "process end: %s left a thread running (%s); the process ends without static "
                   "destructors\n",
                   left.c_str(), runningThreadList().c_str());
      std::fflush(stderr);
    }
    // Nothing more on the stream after `endAtOnce`: past its bound a thread blocked in writing to
    // it may hold its lock.
    ::_exit(status);
  });
  return *end;
}

ProcessEnd::ProcessEnd(std::function<void(int, const std::string&)> exit, Clock* clock)
    : impl_(std::make_unique<Impl>()) {
  impl_->exit = std::move(exit);
  impl_->clock = clock != nullptr ? clock : &Clock::real();
}

ProcessEnd::~ProcessEnd() {
  if (impl_->atOnceLogs.joinable()) impl_->atOnceLogs.join();
  if (impl_->atOnceLate.joinable()) impl_->atOnceLate.join();
}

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
        impl_->runningName = entry.name;
      }
      const bool joined = entry.stop();
      std::lock_guard<std::mutex> g(impl_->mu);
      impl_->running = -1;
      impl_->runningName.clear();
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
  Clock& clock = *impl_->clock;
  std::string late;  // the line naming what did not end within the bound, when one did not
  Clock::TimePoint deadline;
  {
    std::unique_lock<std::mutex> g(impl_->mu);
    if (impl_->finished || impl_->atOnce) return;
    impl_->atOnce = true;
    impl_->atOnceWhy = why;
    impl_->ending = true;
    deadline = clock.now() + kAtOnceBound;
    const std::string bound = std::to_string(kAtOnceBound.count()) + " ms";
    // A log writer's stop under way on the ending thread finishes first (within the bound): its
    // lines are on disk only once it returned.
    if (!clock.waitUntil(impl_->changed, g, deadline,
                         [this] { return impl_->running != kLogStage; })) {
      late = "process end: the stop \"" + impl_->runningName + "\" did not return within " + bound +
             "; the process ends without it\n";
    } else {
      std::vector<Impl::Entry> logs;
      logs.swap(impl_->stages[kLogStage]);
      try {
        impl_->atOnceLogs = std::thread([this, logs = std::move(logs), why]() mutable {
          impl_->runLogsAtOnce(std::move(logs), why);
        });
      } catch (const std::system_error&) {
        late =
            "process end: no thread could run the log writers' stops; the process ends "
            "without them\n";
      }
      if (late.empty() &&
          !clock.waitUntil(impl_->changed, g, deadline, [this] { return impl_->atOnceLogsOver; })) {
        if (!impl_->atOnceStop.empty()) {
          late = "process end: the stop \"" + impl_->atOnceStop + "\" did not return within " +
                 bound + "; the process ends without it\n";
        } else if (impl_->atOnceTelling) {
          late = "process end: flushing the standard streams did not end within " + bound +
                 "; the process ends without it\n";
        } else {
          late = "process end: the log writers' stops did not end within " + bound +
                 "; the process ends without them\n";
        }
      }
    }
    if (!late.empty()) {
      impl_->atOnceCut = true;
      if (!impl_->atOnceSaidWhy) late = atOnceLine(why) + late;
    }
  }
  if (late.empty()) {
    // Done, so this only waits for it to return: a thread that ended unjoined is a leak to the
    // race checker.
    impl_->atOnceLogs.join();
  } else {
    impl_->tellLate(std::move(late), deadline);
  }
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
  return timeLeft(*impl_->deadline, now);
}

std::optional<std::chrono::milliseconds> ProcessEnd::sharedWaitLeft() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  if (!impl_->deadline) return std::nullopt;
  return timeLeft(*impl_->deadline, impl_->clock->now());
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
