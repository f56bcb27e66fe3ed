#pragma once
// `CAVGTeardown`: where the media side of a closed session ends. `CAVGSession::CloseAV` hands
// over its audio logic, video logic and media engine as one job; a worker thread of its own
// ("av_teardown") runs the jobs one after another, in the order they were handed over, so that
// stopping the audio device, the codec threads and the audio engine (a quarter of a second and
// more) never holds the thread that closed the session: the main loop, at a room's exit.
//
// - `Run` queues a job; the worker starts with the first job of an empty queue and ends when
//   the queue is empty again.
// - `WhenIdle`: an entry about to make a new media engine asks first, so two engines never hold
//   the audio device at once. With no job queued or running it answers true and keeps nothing;
//   otherwise it keeps `ready` and answers false, and `ready` runs once on the main thread after
//   the last queued job has finished (on the worker itself when nothing can be posted there).
// - `Join` waits until every queued job has finished and the worker has ended; the process's
//   shutdown calls it (the instance's destructor does), so no engine outlives the stack it
//   reports to.
//
// States: idle (no worker, queue empty) → busy (worker running the queue, then posting the
// waiters) → idle. A job or waiter added while busy is taken by the running worker.
//
// Threads: every operation from any thread. The lock guards the queue, the waiters and the
// state; it is never held while a job or a waiter runs or while a worker is joined.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::av {

class CAVGTeardown {
 public:
  // The process's instance, made on first use; its destructor (process exit) joins the worker.
  static CAVGTeardown& Instance();

  CAVGTeardown() = default;
  ~CAVGTeardown();
  CAVGTeardown(const CAVGTeardown&) = delete;
  CAVGTeardown& operator=(const CAVGTeardown&) = delete;

  void Run(std::function<void()> job);
  bool WhenIdle(std::function<void()> ready);
  void Join();
  bool BusyForTesting();

 private:
  void Loop();

  std::mutex m_lock;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_jobs;      // guarded by m_lock
  std::vector<std::function<void()>> m_waiters;  // guarded by m_lock
  bool m_busy = false;                           // guarded by m_lock
  std::thread m_worker;  // the current or last worker; guarded by m_lock, joined outside it
};

}  // namespace morvane::av
