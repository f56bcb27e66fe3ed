#include "platform/RunLoopThread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"
#include "platform/detail/WorkerThreads.h"

namespace platform {

namespace {
constexpr std::uint64_t kWakeTag = 0;  // epoll tag of the wake-up eventfd; watch ids start at 1
}

// State shared by the loop object and its thread, so that a thread detached after the grace
// period never touches a destroyed RunLoopThread.
struct RunLoopState {
  RunLoopState(std::string n, Clock& c) : name(std::move(n)), clock(c) {}
  ~RunLoopState() {
    if (epfd >= 0) ::close(epfd);
    if (wakefd >= 0) ::close(wakefd);
  }

  struct Timer {
    Clock::TimePoint deadline;
    Clock::Duration interval{0};  // zero for a one-shot timer
    // Told how many periods a late loop passed over (always 0 for a one-shot timer).
    std::shared_ptr<std::function<void(std::int64_t)>> task;
  };
  struct Watch {
    int fd = -1;
    unsigned interest = 0;
    bool registered = false;  // in the epoll set (interest != 0)
    std::shared_ptr<std::function<void(unsigned)>> callback;
  };

  void wake() const {
    std::uint64_t one = 1;
    // The counter saturates long before this could fail for any reason but a closed fd.
    [[maybe_unused]] ssize_t n = ::write(wakefd, &one, sizeof one);
  }

  const std::string name;
  Clock& clock;
  std::atomic<RunLoopThread*> owner{nullptr};
  int epfd = -1;
  int wakefd = -1;
  Clock::ObserverId clockObserver = 0;

  std::mutex mu;
  std::condition_variable exitCv;
  std::deque<RunLoopThread::Task> tasks;                                     // guarded by mu
  std::map<RunLoopThread::TimerId, Timer> timers;                            // guarded by mu
  std::set<std::pair<Clock::TimePoint, RunLoopThread::TimerId>> timerOrder;  // guarded by mu
  std::map<RunLoopThread::WatchId, Watch> watches;                           // guarded by mu
  RunLoopThread::TimerId nextTimer = 1;                                      // guarded by mu
  RunLoopThread::WatchId nextWatch = 1;                                      // guarded by mu
  bool stopping = false;                                                     // guarded by mu
  bool exited = false;                                                       // guarded by mu
};

namespace {

thread_local RunLoopState* tlsLoop = nullptr;

std::uint32_t epollEvents(unsigned interest) {
  std::uint32_t ev = 0;
  if (interest & RunLoopThread::kRead) ev |= EPOLLIN;
  if (interest & RunLoopThread::kWrite) ev |= EPOLLOUT;
  return ev;
}

// How long epoll may sleep: until the next timer on a real clock; on a manual clock only a
// clock advance (which writes the wake fd) can make a timer due.
int waitTimeoutMs(RunLoopState& s) {
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.tasks.empty() || s.stopping) return 0;
  if (s.timerOrder.empty()) return -1;
  auto left = s.timerOrder.begin()->first - s.clock.now();
  if (left.count() <= 0) return 0;
  if (s.clock.isManual()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void fireDueTimers(RunLoopState& s) {
  const auto now = s.clock.now();
  std::vector<std::pair<Clock::TimePoint, RunLoopThread::TimerId>> due;
  {
    std::lock_guard<std::mutex> g(s.mu);
    for (const auto& entry : s.timerOrder) {
      if (entry.first > now) break;
      due.push_back(entry);
    }
  }
  for (const auto& [deadline, id] : due) {
    std::shared_ptr<std::function<void(std::int64_t)>> task;
    std::int64_t skipped = 0;
    {
      std::lock_guard<std::mutex> g(s.mu);
      auto it = s.timers.find(id);
      if (it == s.timers.end() || it->second.deadline != deadline) continue;  // cancelled
      s.timerOrder.erase({deadline, id});
      task = it->second.task;
      if (it->second.interval.count() > 0) {
        // Next period after now: a late loop fires once, not once per missed period.
        const auto interval = it->second.interval;
        skipped = (now - deadline) / interval;
        auto next = deadline + interval * (skipped + 1);
        it->second.deadline = next;
        s.timerOrder.insert({next, id});
      } else {
        s.timers.erase(it);
      }
    }
    (*task)(skipped);
  }
}

void runLoop(std::shared_ptr<RunLoopState> sp) {
  RunLoopState& s = *sp;
  RunningThread running(s.name);
  tlsLoop = &s;
  setCurrentThreadName(s.name);
  epoll_event events[64];
  for (;;) {
    int n = ::epoll_wait(s.epfd, events, 64, waitTimeoutMs(s));
    if (n < 0) {
      if (errno != EINTR) std::fprintf(stderr, "platform: epoll_wait: %s\n", std::strerror(errno));
      n = 0;
    }
    std::vector<std::pair<RunLoopThread::WatchId, std::uint32_t>> ready;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeTag) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(s.wakefd, &count, sizeof count);
      } else {
        const RunLoopThread::WatchId id = events[i].data.u64;  // packed: copy, never bind
        const std::uint32_t ev = events[i].events;
        ready.emplace_back(id, ev);
      }
    }
    // The batch is taken before the timers are checked, so every task in it was posted before
    // the check: a clock advance that happened before a post is seen by that post's turn.
    std::deque<RunLoopThread::Task> batch;
    bool stop;
    {
      std::lock_guard<std::mutex> g(s.mu);
      batch.swap(s.tasks);
      stop = s.stopping;
    }
    fireDueTimers(s);
    for (const auto& [id, ev] : ready) {
      std::shared_ptr<std::function<void(unsigned)>> callback;
      unsigned bits = 0;
      {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.watches.find(id);
        if (it == s.watches.end() || !it->second.registered) continue;  // removed meanwhile
        const unsigned interest = it->second.interest;
        if ((ev & (EPOLLIN | EPOLLPRI)) && (interest & RunLoopThread::kRead))
          bits |= RunLoopThread::kReadable;
        if ((ev & EPOLLOUT) && (interest & RunLoopThread::kWrite)) bits |= RunLoopThread::kWritable;
        if (ev & (EPOLLERR | EPOLLHUP)) bits |= RunLoopThread::kError;
        callback = it->second.callback;
      }
      if (bits) (*callback)(bits);
    }
    for (auto& task : batch) {
      task();
      task = nullptr;
    }
    if (stop) {
      std::lock_guard<std::mutex> g(s.mu);
      if (s.tasks.empty()) break;
    }
  }
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.exited = true;
  }
  s.exitCv.notify_all();
}

}  // namespace

struct RunLoopThread::Impl {
  std::shared_ptr<RunLoopState> state;
  std::thread thread;
  std::mutex shutdownMu;
  bool shutDown = false;  // guarded by shutdownMu
};

RunLoopThread::RunLoopThread(std::string name, Clock* clock) : impl_(std::make_unique<Impl>()) {
  auto s = std::make_shared<RunLoopState>(std::move(name), clock ? *clock : Clock::real());
  impl_->state = s;
  s->owner = this;
  s->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  s->wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->epfd < 0 || s->wakefd < 0) {
    std::fprintf(stderr, "platform: run loop \"%s\": %s\n", s->name.c_str(), std::strerror(errno));
    std::abort();  // out of descriptors at start-up: nothing sensible to run on
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(s->epfd, EPOLL_CTL_ADD, s->wakefd, &ev);
  std::weak_ptr<RunLoopState> weak = s;
  s->clockObserver = s->clock.addObserver([weak] {
    if (auto st = weak.lock()) st->wake();
  });
  impl_->thread = std::thread(runLoop, s);
}

RunLoopThread::~RunLoopThread() {
  shutdown();
  impl_->state->owner = nullptr;
}

const std::string& RunLoopThread::name() const { return impl_->state->name; }
Clock& RunLoopThread::clock() const { return impl_->state->clock; }

namespace {
// One signal per sleep: a task joining tasks that are already waiting has had its wake written
// by the post that queued the first of them, and a task the loop posts to itself is seen when
// the loop next computes how long to sleep (a queue with tasks does not sleep).
bool postToState(RunLoopState& s, RunLoopThread::Task task) {
  bool wake;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return false;
    wake = s.tasks.empty() && tlsLoop != &s;
    s.tasks.push_back(std::move(task));
  }
  if (wake) s.wake();
  return true;
}
}  // namespace

// Every entry below holds the state (and so the wake descriptor) alive until it returns: a task
// or timer it queued may run at once and its owner destroy the loop while the caller is still
// writing the wake.
bool RunLoopThread::post(Task task) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  return postToState(*keep, std::move(task));
}

std::function<bool(RunLoopThread::Task)> RunLoopThread::weakPoster() const {
  std::weak_ptr<RunLoopState> weak = impl_->state;
  return [weak](Task task) {
    std::shared_ptr<RunLoopState> s = weak.lock();
    return s ? postToState(*s, std::move(task)) : false;
  };
}

bool RunLoopThread::postAndWait(Task task) {
  if (isCurrent()) {
    task();
    return true;
  }
  return detail::postAndWait([this](Task t) { return post(std::move(t)); }, task);
}

bool RunLoopThread::isCurrent() const { return tlsLoop == impl_->state.get(); }

RunLoopThread* RunLoopThread::current() { return tlsLoop ? tlsLoop->owner.load() : nullptr; }

namespace {
RunLoopThread::TimerId addTimerImpl(RunLoopState& s, std::chrono::nanoseconds delay,
                                    std::chrono::nanoseconds interval,
                                    std::function<void(std::int64_t)> task) {
  RunLoopThread::TimerId id;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return 0;
    id = s.nextTimer++;
    RunLoopState::Timer t;
    t.deadline = s.clock.now() + std::max(delay, std::chrono::nanoseconds(0));
    t.interval = interval;
    t.task = std::make_shared<std::function<void(std::int64_t)>>(std::move(task));
    s.timerOrder.insert({t.deadline, id});
    s.timers.emplace(id, std::move(t));
  }
  s.wake();  // the loop may be sleeping past the new deadline
  return id;
}
}  // namespace

RunLoopThread::TimerId RunLoopThread::addTimer(std::chrono::nanoseconds delay, Task task) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  return addTimerImpl(*keep, delay, std::chrono::nanoseconds(0),
                      [task = std::move(task)](std::int64_t) { task(); });
}

RunLoopThread::TimerId RunLoopThread::addRepeatingTimer(std::chrono::nanoseconds interval,
                                                        Task task) {
  return addRepeatingTimer(interval, [task = std::move(task)](std::int64_t) { task(); });
}

RunLoopThread::TimerId RunLoopThread::addRepeatingTimer(
    std::chrono::nanoseconds interval, std::function<void(std::int64_t skipped)> task) {
  if (interval.count() <= 0) return 0;  // would fire without end
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  return addTimerImpl(*keep, interval, interval, std::move(task));
}

bool RunLoopThread::cancelTimer(TimerId id) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  auto& s = *keep;
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return false;
  s.timerOrder.erase({it->second.deadline, id});
  s.timers.erase(it);
  return true;
}

RunLoopThread::WatchId RunLoopThread::addWatch(int fd, unsigned interest,
                                               std::function<void(unsigned events)> callback) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  auto& s = *keep;
  if (fd < 0 || !callback) return 0;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return 0;
    for (const auto& [id, w] : s.watches) {
      if (w.fd == fd) return 0;  // one watch per descriptor
    }
    WatchId id = s.nextWatch++;
    RunLoopState::Watch w;
    w.fd = fd;
    w.interest = interest & (kRead | kWrite);
    w.callback = std::make_shared<std::function<void(unsigned)>>(std::move(callback));
    if (w.interest) {
      epoll_event ev{};
      ev.events = epollEvents(w.interest);
      ev.data.u64 = id;
      if (::epoll_ctl(s.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
      w.registered = true;
    }
    s.watches.emplace(id, std::move(w));
    return id;
  }
}

bool RunLoopThread::updateWatch(WatchId id, unsigned interest) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  auto& s = *keep;
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.watches.find(id);
  if (it == s.watches.end()) return false;
  auto& w = it->second;
  interest &= (kRead | kWrite);
  // With no interest the descriptor leaves the epoll set: a hang-up would otherwise be
  // reported again on every iteration.
  epoll_event ev{};
  ev.events = epollEvents(interest);
  ev.data.u64 = id;
  int rc = 0;
  if (interest == 0) {
    if (w.registered) rc = ::epoll_ctl(s.epfd, EPOLL_CTL_DEL, w.fd, nullptr);
  } else {
    rc = ::epoll_ctl(s.epfd, w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w.fd, &ev);
  }
  if (rc != 0) return false;
  w.interest = interest;
  w.registered = interest != 0;
  return true;
}

bool RunLoopThread::removeWatch(WatchId id) {
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  auto& s = *keep;
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.watches.find(id);
  if (it == s.watches.end()) return false;
  // Fails harmlessly if the descriptor was already closed (the kernel dropped it then).
  if (it->second.registered) ::epoll_ctl(s.epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  s.watches.erase(it);
  return true;
}

bool RunLoopThread::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> g(impl_->shutdownMu);
  const std::shared_ptr<RunLoopState> keep = impl_->state;
  auto& s = *keep;
  if (impl_->shutDown) {
    std::lock_guard<std::mutex> lock(s.mu);
    return s.exited;
  }
  impl_->shutDown = true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
    s.timers.clear();
    s.timerOrder.clear();
    for (const auto& [id, w] : s.watches) {
      if (w.registered) ::epoll_ctl(s.epfd, EPOLL_CTL_DEL, w.fd, nullptr);
    }
    s.watches.clear();
  }
  s.clock.removeObserver(s.clockObserver);
  s.wake();
  if (isCurrent()) {
    // From one of the loop's own callbacks: the loop finishes its queue after it returns.
    impl_->thread.detach();
    return false;
  }
  if (detail::waitForExit(s.mu, s.exitCv, s.exited, grace)) {
    impl_->thread.join();
    return true;
  }
  detail::reportStuck("run loop", s.name, grace);
  impl_->thread.detach();
  return false;
}

}  // namespace platform
