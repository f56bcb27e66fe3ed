#pragma once
// `CAVGTeardown`: where the media side of a closed session ends. `CAVGSession::CloseAV` hands
// over its audio logic, video logic and media engine as one job; a worker thread of its own
// ("av_teardown") runs the jobs one after another, in the order they were handed over, so that
// stopping the audio device, the codec threads and the audio engine (a quarter of a second and
// more) never holds the thread that closed the session: the main loop, at a room's exit.
//
// - `Run` queues a job under a name that says what it tears down; the worker starts with the
//   first job of an empty queue and ends when the queue is empty again.
// - `WhenIdle`: an entry about to make a new media engine asks first, so two engines never hold
//   the audio device at once. With no job queued or running it answers true and keeps nothing;
//   otherwise it keeps `ready` and answers false, and `ready` runs once on the main thread after
//   the last queued job has finished (on the worker itself when nothing can be posted there).
// - `Join` waits, without bound, until every queued job has finished and the worker has ended
//   (tests, between cases).
// - `Close` (the process's end, `platform::ProcessEnd`, with `avengine.teardown_exit_wait_ms`;
//   an exit handler too, for a program that ends without that call) closes the
//   instance and waits at most its bound, on the instance's clock, for the queued and running
//   jobs. When they all ended the worker is joined; otherwise one error line names the job still
//   running and those still queued, and the worker is detached: it goes on alone with the state
//   it shares (never this object), so a process's end cannot hang on an engine that does not
//   stop. Close then answers false, and the process's end goes on to flush the logs and ends the
//   process without static destructors, which the worker's engine code could still be reading.
//   A later `Close` answers false at once. When the process's end has joined the worker, what
//   the jobs and the waiters handed the main loop through `ToMain` and the loop has not run yet
//   (a closed session's release, an entry's wake) runs then, on the ending thread, since the
//   loop runs nothing any more; each runs once, there or on the loop. Once closed, `Run`
//   runs its job on the caller's thread and `WhenIdle` answers true: no worker is ever started
//   after the close, so none can be left on a destroyed object.
//
// States: idle (no worker, queue empty) → busy (worker running the queue, then posting the
// waiters) → idle; any → closed (final). A job or waiter added while busy is taken by the
// running worker.
//
// Threads: every operation from any thread. The shared state's lock guards the queue, the
// waiters, the flags and the worker's thread object; it is never held while a job or a waiter
// runs or while a worker is joined.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class Clock;
}

namespace morvane::av {

class CAVGTeardown {
 public:
  // The process's instance, made on first use and never destroyed; an exit handler closes it.
  static CAVGTeardown& Instance();

  // `clock` (null: the real clock) times `Close`'s wait; it must outlive the instance.
  explicit CAVGTeardown(platform::Clock* clock = nullptr);
  ~CAVGTeardown();
  CAVGTeardown(const CAVGTeardown&) = delete;
  CAVGTeardown& operator=(const CAVGTeardown&) = delete;

  void Run(std::string what, std::function<void()> job);
  bool WhenIdle(std::function<void()> ready);
  // From a job: `fn` runs once on the main thread, or on the caller's when nothing can be posted
  // there, or at the process's end when the main loop never ran it.
  void ToMain(std::function<void()> fn);
  void Join();
  // True when every job ended within `bound` (the worker joined); false when the wait was cut
  // (logged, the worker detached) or when called from inside a job.
  bool Close(std::chrono::milliseconds bound);
  // The process's end: `Close`, and when the worker was joined, what was handed to the main loop
  // and has not run there runs on this thread. Answers as `Close`.
  bool CloseAtProcessEnd(std::chrono::milliseconds bound);
  bool BusyForTesting();

 private:
  struct Job {
    std::string what;
    std::function<void()> run;
  };
  // Shared with the worker, which holds it for as long as it runs.
  struct Core {
    std::mutex lock;
    std::condition_variable idle;
    std::deque<Job> jobs;                        // guarded by lock
    std::vector<std::function<void()>> waiters;  // guarded by lock
    std::string running;                         // the job the worker runs; guarded by lock
    bool busy = false;                           // guarded by lock
    bool closed = false;                         // guarded by lock
    // Handed to the main loop and not run yet, by hand-over number; guarded by lock.
    std::map<std::uint64_t, std::function<void()>> handed;
    std::uint64_t lastHanded = 0;  // guarded by lock
  };
  // `Close` within the exit wait, unless the process's end closed it already.
  void CloseForExit();
  static void Loop(const std::shared_ptr<Core>& core);
  static void HandToMain(const std::shared_ptr<Core>& core, std::function<void()> fn);

  platform::Clock* const m_clock;
  const std::shared_ptr<Core> m_core;
  std::thread m_worker;  // the current or last worker; guarded by m_core->lock, joined outside it
  bool m_cut = false;    // a close left the worker running; guarded by m_core->lock
};

}  // namespace morvane::av
