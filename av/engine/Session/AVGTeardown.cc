#include "av/engine/Session/AVGTeardown.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/AvengineSettings.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"

namespace morvane::av {

namespace {
constexpr const char* kTeardownModule = "AVGTeardown";
}  // namespace

CAVGTeardown& CAVGTeardown::Instance() {
  // Never destroyed: a job that a cut close left running still hands work over through it. An
  // exit without the process's end (a library's) still closes it, where its destructor did.
  static CAVGTeardown* const instance = [] {
    auto* made = new CAVGTeardown;
    std::atexit([] { Instance().CloseForExit(); });
    return made;
  }();
  // The process's end closes it, before any static object the worker may touch is destroyed.
  // Its wait and the audio/video base's that follows share one deadline.
  static const bool registered =
      platform::ProcessEnd::process().add(platform::EndStage::kMedia, "media teardown worker", [] {
        return instance->CloseAtProcessEnd(platform::ProcessEnd::process().sharedWait(
            std::chrono::milliseconds(AvengineTeardownExitWaitMs())));
      });
  (void)registered;
  return *instance;
}

CAVGTeardown::CAVGTeardown(platform::Clock* clock)
    : m_clock(clock), m_core(std::make_shared<Core>()) {}

CAVGTeardown::~CAVGTeardown() { CloseForExit(); }

void CAVGTeardown::CloseForExit() {
  {
    // Closed by the process's end already: nothing to wait for, nor a setting to read.
    std::lock_guard<std::mutex> g(m_core->lock);
    if (m_core->closed && !m_worker.joinable()) return;
  }
  Close(std::chrono::milliseconds(AvengineTeardownExitWaitMs()));
}

void CAVGTeardown::Run(std::string what, std::function<void()> job) {
  std::thread finished;
  bool here = false;
  {
    std::lock_guard<std::mutex> g(m_core->lock);
    if (m_core->closed) {
      here = true;
    } else {
      m_core->jobs.push_back({what, std::move(job)});
      if (m_core->busy) return;
      finished = std::move(m_worker);
      try {
        m_worker = std::thread([core = m_core] { Loop(core); });
        m_core->busy = true;
      } catch (const std::system_error&) {
        // No thread to be had: the job runs here, as it would without this class.
        job = std::move(m_core->jobs.back().run);
        m_core->jobs.pop_back();
        here = true;
      }
    }
  }
  // The previous worker left its loop when it went idle: the join only collects it.
  if (finished.joinable()) finished.join();
  if (here && job) {
    AVLOG(1, kTeardownModule, "no teardown thread; tearing down %s on the caller's", what.c_str());
    job();
  }
}

bool CAVGTeardown::WhenIdle(std::function<void()> ready) {
  std::lock_guard<std::mutex> g(m_core->lock);
  if (!m_core->busy || m_core->closed) return true;
  m_core->waiters.push_back(std::move(ready));
  return false;
}

void CAVGTeardown::Join() {
  std::thread worker;
  {
    std::unique_lock<std::mutex> g(m_core->lock);
    // A job cannot wait for itself.
    if (m_worker.get_id() == std::this_thread::get_id()) return;
    m_core->idle.wait(g, [this] { return !m_core->busy; });
    worker = std::move(m_worker);
  }
  if (worker.joinable()) worker.join();
}

bool CAVGTeardown::Close(std::chrono::milliseconds bound) {
  std::thread worker;
  std::string cut;
  {
    std::unique_lock<std::mutex> g(m_core->lock);
    // Cut once already: the worker left then is not waited for again.
    if (m_cut) return false;
    m_core->closed = true;
    if (m_worker.get_id() == std::this_thread::get_id()) {
      // The process ends from inside a job: that worker is not waited for.
      m_worker.detach();
      return false;
    }
    // The process's instance waits on the real clock, not the process clock the rest of the
    // stack reads: its wait is the process's end, which must stay bounded in real time whatever
    // clock a test installed (and perhaps left) there. Tests of the bound hand in their own.
    platform::Clock& clock = m_clock != nullptr ? *m_clock : platform::Clock::real();
    const bool idle = clock.waitFor(m_core->idle, g, bound, [this] { return !m_core->busy; });
    worker = std::move(m_worker);
    if (!idle) {
      cut = m_core->running.empty() ? std::string("(between jobs)") : m_core->running;
      for (const Job& queued : m_core->jobs) cut += ", then " + queued.what;
      m_cut = true;
    }
  }
  if (cut.empty()) {
    if (worker.joinable()) worker.join();
    return true;
  }
  AVLOG(1, kTeardownModule, "WARNING exit did not wait longer than %lld ms for the teardown of %s",
        static_cast<long long>(bound.count()), cut.c_str());
  worker.detach();
  return false;
}

void CAVGTeardown::ToMain(std::function<void()> fn) { HandToMain(m_core, std::move(fn)); }

void CAVGTeardown::HandToMain(const std::shared_ptr<Core>& core, std::function<void()> fn) {
  std::uint64_t number = 0;
  {
    std::lock_guard<std::mutex> g(core->lock);
    number = ++core->lastHanded;
    core->handed.emplace(number, std::move(fn));
  }
  // Whoever takes it first runs it: the main loop, this thread, or the process's end.
  auto run = [core, number] {
    std::function<void()> taken;
    {
      std::lock_guard<std::mutex> g(core->lock);
      auto it = core->handed.find(number);
      if (it == core->handed.end()) return;
      taken = std::move(it->second);
      core->handed.erase(it);
    }
    taken();
  };
  if (!PostMainThreadTask(run)) run();
}

bool CAVGTeardown::CloseAtProcessEnd(std::chrono::milliseconds bound) {
  if (!Close(bound)) return false;
  // The main loop runs nothing any more: what the jobs handed it goes here, so the closed rooms
  // go, and their network threads with them, before the task threads' end. What these run may
  // hand over more (run in place by then, as nothing is posted any more).
  for (int round = 0; round < 16; ++round) {
    std::map<std::uint64_t, std::function<void()>> handed;
    {
      std::lock_guard<std::mutex> g(m_core->lock);
      handed.swap(m_core->handed);
    }
    if (handed.empty()) break;
    for (auto& entry : handed) entry.second();
  }
  AVLOG(2, kTeardownModule, "the process ends: every media teardown ended");
  return true;
}

bool CAVGTeardown::BusyForTesting() {
  std::lock_guard<std::mutex> g(m_core->lock);
  return m_core->busy;
}

void CAVGTeardown::Loop(const std::shared_ptr<Core>& core) {
  platform::RunningThread running("av_teardown");
  pthread_setname_np(pthread_self(), "av_teardown");
  std::unique_lock<std::mutex> g(core->lock);
  for (;;) {
    if (!core->jobs.empty()) {
      Job job = std::move(core->jobs.front());
      core->jobs.pop_front();
      core->running = job.what;
      g.unlock();
      job.run();
      job.run = nullptr;  // what it captured goes before the lock is taken again
      g.lock();
      core->running.clear();
      continue;
    }
    if (!core->waiters.empty()) {
      std::vector<std::function<void()>> waiters;
      waiters.swap(core->waiters);
      g.unlock();
      for (std::function<void()>& ready : waiters) HandToMain(core, std::move(ready));
      waiters.clear();
      g.lock();
      continue;
    }
    core->busy = false;
    core->idle.notify_all();
    return;
  }
}

}  // namespace morvane::av
