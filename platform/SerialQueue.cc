#include "platform/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"
#include "platform/detail/WorkerThreads.h"

namespace platform {

void setCurrentThreadName(const std::string& name) {
  constexpr size_t kMax = 15;  // Linux keeps 16 bytes with the terminating NUL
  size_t n = std::min(name.size(), kMax);
  // Never cut a UTF-8 sequence in half.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  pthread_setname_np(pthread_self(), name.substr(0, n).c_str());
}

namespace detail {

bool postAndWait(const std::function<bool(std::function<void()>)>& post,
                 const std::function<void()>& task) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;       // guarded by mu
    bool released = false;  // guarded by mu
  };
  // Lives as long as the posted closure (and its copies): run or dropped, its end wakes the
  // caller.
  struct Release {
    explicit Release(std::shared_ptr<Done> d) : done(std::move(d)) {}
    ~Release() {
      {
        std::lock_guard<std::mutex> g(done->mu);
        done->released = true;
      }
      done->cv.notify_all();
    }
    std::shared_ptr<Done> done;
  };
  auto done = std::make_shared<Done>();
  auto release = std::make_shared<Release>(done);
  bool accepted = post([release, &task] {
    task();
    std::lock_guard<std::mutex> g(release->done->mu);
    release->done->ran = true;
  });
  release.reset();
  if (!accepted) return false;
  std::unique_lock<std::mutex> lock(done->mu);
  done->cv.wait(lock, [&] { return done->released; });
  return done->ran;
}

void promoteDue(std::multimap<Clock::TimePoint, std::function<void()>>& delayed,
                std::deque<std::function<void()>>& tasks, Clock::TimePoint now) {
  auto end = delayed.upper_bound(now);
  std::vector<std::function<void()>> due;
  for (auto it = delayed.begin(); it != end; ++it) due.push_back(std::move(it->second));
  delayed.erase(delayed.begin(), end);
  tasks.insert(tasks.begin(), std::make_move_iterator(due.begin()),
               std::make_move_iterator(due.end()));
}

bool waitForExit(std::mutex& mu, std::condition_variable& cv, const bool& done,
                 std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, grace, [&] { return done; });
}

void reportStuck(const char* kind, const std::string& name, std::chrono::milliseconds grace) {
  std::fprintf(stderr,
               "platform: %s \"%s\" still busy %lld ms after shutdown began; detaching its "
               "thread\n",
               kind, name.c_str(), static_cast<long long>(grace.count()));
}

}  // namespace detail

// State shared between the queue and its worker thread, so a worker detached after the grace
// period never touches a destroyed queue.
struct SerialQueueState {
  SerialQueueState(std::string n, Clock& c) : name(std::move(n)), clock(c) {}

  const std::string name;
  Clock& clock;
  std::atomic<SerialQueue*> owner{nullptr};  // null once the queue object is gone

  std::mutex mu;
  std::condition_variable cv;           // work arrived, stopping, or clock moved
  std::condition_variable exitCv;       // worker finished
  std::deque<SerialQueue::Task> tasks;  // guarded by mu
  std::multimap<Clock::TimePoint, SerialQueue::Task> delayed;  // guarded by mu; FIFO per key
  bool stopping = false;                                       // guarded by mu
  bool exited = false;                                         // guarded by mu
};

namespace {
thread_local SerialQueueState* tlsQueue = nullptr;

void runSerialWorker(std::shared_ptr<SerialQueueState> s) {
  RunningThread running(s->name);
  tlsQueue = s.get();
  setCurrentThreadName(s->name);
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    if (!s->delayed.empty()) detail::promoteDue(s->delayed, s->tasks, s->clock.now());
    if (!s->tasks.empty()) {
      SerialQueue::Task task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // captured state dies on the queue, outside the lock
      lock.lock();
      continue;
    }
    if (s->stopping) break;  // delayed tasks not yet due are dropped
    if (s->delayed.empty()) {
      s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty() || !s->delayed.empty(); });
    } else {
      const auto due = s->delayed.begin()->first;
      s->clock.waitUntil(s->cv, lock, due, [&] {
        return s->stopping || !s->tasks.empty() || s->delayed.begin()->first < due;
      });
    }
  }
  s->exited = true;
  lock.unlock();
  s->exitCv.notify_all();
}
}  // namespace

struct SerialQueue::Impl {
  std::shared_ptr<SerialQueueState> state;
  std::thread thread;
  std::mutex shutdownMu;  // serialises shutdown callers
  bool shutDown = false;  // guarded by shutdownMu
};

SerialQueue::SerialQueue(std::string name, Clock* clock) : impl_(std::make_unique<Impl>()) {
  impl_->state =
      std::make_shared<SerialQueueState>(std::move(name), clock ? *clock : Clock::real());
  impl_->state->owner = this;
  impl_->thread = std::thread(runSerialWorker, impl_->state);
}

SerialQueue::~SerialQueue() {
  shutdown();
  impl_->state->owner = nullptr;
}

const std::string& SerialQueue::name() const { return impl_->state->name; }

// The posters below hold the state alive until their notify returns: the task they queued may
// run at once and its owner destroy the queue while the poster is still signalling.
bool SerialQueue::post(Task task) {
  const std::shared_ptr<SerialQueueState> keep = impl_->state;
  auto& s = *keep;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return false;
    s.tasks.push_back(std::move(task));
  }
  s.cv.notify_one();
  return true;
}

bool SerialQueue::postDelayed(std::chrono::nanoseconds delay, Task task) {
  const std::shared_ptr<SerialQueueState> keep = impl_->state;
  auto& s = *keep;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return false;
    s.delayed.emplace(s.clock.now() + std::max(delay, std::chrono::nanoseconds(0)),
                      std::move(task));
  }
  s.cv.notify_one();
  return true;
}

bool SerialQueue::postAndWait(Task task) {
  if (isCurrent()) {
    task();
    return true;
  }
  return detail::postAndWait([this](Task t) { return post(std::move(t)); }, task);
}

bool SerialQueue::isCurrent() const { return tlsQueue == impl_->state.get(); }

size_t SerialQueue::pendingCount() const {
  std::lock_guard<std::mutex> g(impl_->state->mu);
  return impl_->state->tasks.size();
}

bool SerialQueue::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> g(impl_->shutdownMu);
  auto& s = *impl_->state;
  if (impl_->shutDown) {
    std::lock_guard<std::mutex> lock(s.mu);
    return s.exited;
  }
  impl_->shutDown = true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  if (isCurrent()) {
    // Called from one of our own tasks: the worker finishes the queue once this task returns.
    impl_->thread.detach();
    return false;
  }
  if (detail::waitForExit(s.mu, s.exitCv, s.exited, grace)) {
    impl_->thread.join();
    return true;
  }
  detail::reportStuck("serial queue", s.name, grace);
  impl_->thread.detach();
  return false;
}

SerialQueue* SerialQueue::current() { return tlsQueue ? tlsQueue->owner.load() : nullptr; }

// ---------------------------------------------------------------------------------------------

struct ThreadPoolState {
  explicit ThreadPoolState(std::string n) : name(std::move(n)) {}
  const std::string name;
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable exitCv;
  std::deque<ThreadPool::Task> tasks;  // guarded by mu
  bool stopping = false;               // guarded by mu
  int running = 0;                     // workers not yet exited, guarded by mu
  bool allExited = false;              // guarded by mu
};

namespace {
void runPoolWorker(std::shared_ptr<ThreadPoolState> s) {
  RunningThread running(s->name);
  setCurrentThreadName(s->name);
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
    if (s->tasks.empty()) break;  // stopping and drained
    ThreadPool::Task task = std::move(s->tasks.front());
    s->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  if (--s->running == 0) s->allExited = true;
  lock.unlock();
  s->exitCv.notify_all();
}
}  // namespace

struct ThreadPool::Impl {
  std::shared_ptr<ThreadPoolState> state;
  std::vector<std::thread> threads;
  std::mutex shutdownMu;
  bool shutDown = false;
};

ThreadPool::ThreadPool(std::string name, int threads) : impl_(std::make_unique<Impl>()) {
  impl_->state = std::make_shared<ThreadPoolState>(std::move(name));
  threads = std::max(threads, 1);
  impl_->state->running = threads;
  for (int i = 0; i < threads; ++i) impl_->threads.emplace_back(runPoolWorker, impl_->state);
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::post(Task task) {
  const std::shared_ptr<ThreadPoolState> keep = impl_->state;  // as SerialQueue::post
  auto& s = *keep;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return false;
    s.tasks.push_back(std::move(task));
  }
  s.cv.notify_one();
  return true;
}

bool ThreadPool::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> g(impl_->shutdownMu);
  auto& s = *impl_->state;
  if (impl_->shutDown) {
    std::lock_guard<std::mutex> lock(s.mu);
    return s.allExited;
  }
  impl_->shutDown = true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stopping = true;
  }
  s.cv.notify_all();
  const auto self = std::this_thread::get_id();
  bool onWorker = std::any_of(impl_->threads.begin(), impl_->threads.end(),
                              [&](const std::thread& t) { return t.get_id() == self; });
  if (!onWorker && detail::waitForExit(s.mu, s.exitCv, s.allExited, grace)) {
    for (auto& t : impl_->threads) t.join();
    return true;
  }
  if (!onWorker) detail::reportStuck("thread pool", s.name, grace);
  for (auto& t : impl_->threads) t.detach();
  return false;
}

ThreadPool& ThreadPool::global() {
  // Never destroyed: work may still be posted while the process exits.
  static ThreadPool* pool = [] {
    auto* made = new ThreadPool(
        "global", static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
    // Work queued when the process ends still runs; later posts are refused.
    if (!ProcessEnd::process().add(EndStage::kShared, "thread pool \"global\"",
                                   [made] { return made->shutdown(); })) {
      made->shutdown();
    }
    return made;
  }();
  return *pool;
}

}  // namespace platform
