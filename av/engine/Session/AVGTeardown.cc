#include "av/engine/Session/AVGTeardown.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "avbase/common/MainThreadTask.h"

namespace morvane::av {

namespace {
constexpr const char* kTeardownModule = "AVGTeardown";
}  // namespace

CAVGTeardown& CAVGTeardown::Instance() {
  static CAVGTeardown instance;
  return instance;
}

CAVGTeardown::~CAVGTeardown() {
  Join();
  // Only left when the process ends from inside a job: that worker is not waited for.
  std::lock_guard<std::mutex> g(m_lock);
  if (m_worker.joinable()) m_worker.detach();
}

void CAVGTeardown::Run(std::function<void()> job) {
  std::thread finished;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_jobs.push_back(std::move(job));
    if (m_busy) return;
    finished = std::move(m_worker);
    try {
      m_worker = std::thread([this] { Loop(); });
      m_busy = true;
    } catch (const std::system_error&) {
      // No thread to be had: the job runs here, as it would without this class.
      job = std::move(m_jobs.back());
      m_jobs.pop_back();
    }
  }
  // The previous worker left its loop when it went idle: the join only collects it.
  if (finished.joinable()) finished.join();
  if (job) {
    AVLOG(1, kTeardownModule, "no teardown thread; tearing down on the caller's");
    job();
  }
}

bool CAVGTeardown::WhenIdle(std::function<void()> ready) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_busy) return true;
  m_waiters.push_back(std::move(ready));
  return false;
}

void CAVGTeardown::Join() {
  std::thread worker;
  {
    std::unique_lock<std::mutex> g(m_lock);
    // A job that ends the process cannot wait for itself.
    if (m_worker.get_id() == std::this_thread::get_id()) return;
    m_idle.wait(g, [this] { return !m_busy; });
    worker = std::move(m_worker);
  }
  if (worker.joinable()) worker.join();
}

bool CAVGTeardown::BusyForTesting() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_busy;
}

void CAVGTeardown::Loop() {
  pthread_setname_np(pthread_self(), "av_teardown");
  std::unique_lock<std::mutex> g(m_lock);
  for (;;) {
    if (!m_jobs.empty()) {
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      g.unlock();
      job();
      job = nullptr;  // what it captured goes before the lock is taken again
      g.lock();
      continue;
    }
    if (!m_waiters.empty()) {
      std::vector<std::function<void()>> waiters;
      waiters.swap(m_waiters);
      g.unlock();
      for (std::function<void()>& ready : waiters) {
        if (!PostMainThreadTask(ready)) ready();
      }
      waiters.clear();
      g.lock();
      continue;
    }
    m_busy = false;
    m_idle.notify_all();
    return;
  }
}

}  // namespace morvane::av
