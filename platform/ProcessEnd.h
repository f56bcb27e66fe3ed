#pragma once
// The end of the process. Every program's `main` ends through one call, `ProcessEnd::finish`,
// once its own work is over (the client after its event loop, each test program after its tests,
// the stand-in and the demo teacher after their loops): it stops and joins every thread the
// product started before any static destructor runs, so nothing a thread may still read is
// destroyed beneath it.
//
// Each subsystem registers, when it starts the first of its threads, the stop that ends them;
// `finish` runs the stops in the order of the stages below, and within a stage the one registered
// last first (what started later may use what started before it).
//
// The order, and why:
//   1. kApplication  the program's own workers that nothing below calls up into (in tests, the
//                    fakes of what lies outside the process).
//   2. kFacade       the live-room facade: the data-report sender, the log upload's queue. It
//                    calls the SDKs below.
//   3. kMedia        the audio/video SDK and the room engine: the media teardown worker
//                    (bounded by its exit wait), which takes the engines of closed rooms down,
//                    then the sound devices.
//   4. kAvBase       the audio/video base: the shared task slots ("sdk_task_default",
//                    "sdk_task_muxer") run their queued work to its end, its global objects go,
//                    the slots' threads are joined (what is queued after, such as a timer's next
//                    round, is dropped), and so is every other task thread it started
//                    (bounded: a room the program left open keeps its network thread).
//   5. kMessaging    the messaging SDK and its core: the inner run loop, the SDK's bridge
//                    queue, HTTPS clients and log upload, the core's task queues, timer queue
//                    and workers, the transfer engine's loop.
//   6. kAccess       the access layer and the login SDK: the run-loop threads, the callback
//                    adapter, the login queues.
//   7. kShared       the platform's workers that every layer above may use: the global pool, the
//                    HTTP worker, the GPU queue.
//   8. kLogs         the log writers, flushed and closed last, so that every stop above may log
//                    (the engine log ends with a line of `outcome`), and the reader of a
//                    second quit signal (`QuitSignals`), which may cut every stage before.
//
// A stop answers true when every thread it owns has ended. A stop that had to leave a thread
// running (the teardown worker past its exit bound) has logged which one, and `finish` says so on
// standard error ("process end: <stop> left a thread running (<threads>); …"); from then on it
// runs no stop but the log writers' (any other, also one of the same stage, could wait on what
// that thread holds or touch what it uses), flushes the standard streams and ends the process
// with `_exit(status)`, without static destructors: the thread left running may read anything
// they would destroy. Otherwise `finish` returns `status` for `main` to return.
//
// The stops that wait for threads which may not stop in time (the media teardown, the audio/video
// base's task threads) wait within one deadline between them, not each its own bound in turn:
// `sharedWait` fixes it when the first of them asks, its bound from then on.
//
// `endAtOnce` (a second quit signal while the program ends) ends the process without waiting for
// anything more, within `kAtOnceBound` of its start whatever a stop does. From any thread, it
// waits for a log writer's stop that `finish` is running, then runs the log writers' stops that
// have not run on a thread of its own, which says why on standard error and flushes the standard
// streams, and ends the process through the exit function once that thread is done or the bound
// has passed. Past the bound nothing more runs, and what was still under way is named on standard
// error ("process end: the stop "<name>" did not return within 2000 ms; the process ends without
// it", after why when that was not said yet). Standard error may then be the very pipe that is
// full, or its stream locked by a thread blocked in writing to it: that line goes to the
// descriptor from a thread of its own, waited for a moment only, and the process's own exit
// function touches no stream. `finish` runs no stop after the end at once began, and once it has
// begun `finish` never returns (called before or after, it waits for that end, which ends the
// process), so that `main` does not run the static destructors beneath the threads still running.
//
// A stop registered while `finish` runs joins the queue: in its stage when that stage is still
// ahead, else right after the stop that is running. Once `finish` has returned, `add` refuses
// (false): the caller then starts no thread. Each stop runs once; a stop leaves its subsystem
// closed, so that work handed to it afterwards is refused or done on the caller's thread.
//
// Thread safety: `add` from any thread; `finish` once, from the main thread. No lock is held
// while a stop runs.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Clock;

enum class EndStage : int {
  kApplication = 0,
  kFacade,
  kMedia,
  kAvBase,
  kMessaging,
  kAccess,
  kShared,
  kLogs,
};

class ProcessEnd {
 public:
  using Stop = std::function<bool()>;

  // How long `endAtOnce` lets the stops it runs or waits for take, from its start, on `clock`.
  static constexpr std::chrono::milliseconds kAtOnceBound{2000};

  // The process's end (never destroyed).
  static ProcessEnd& process();

  // `exit` ends the process when a thread was left running, with the status and the names of
  // the stops that left one (the process's own says so on standard error and calls `_exit`), or
  // after `endAtOnce` with no names (that call said why). `clock` (null: the real one) times
  // `sharedWait` and `endAtOnce`'s bound; it must outlive this object.
  explicit ProcessEnd(std::function<void(int status, const std::string& left)> exit,
                      Clock* clock = nullptr);
  // Joins the threads `endAtOnce` started: a stop they still run must be able to return.
  ~ProcessEnd();
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  // Registers `stop` under `name` (for the log and the tests). False once `finish` returned.
  bool add(EndStage stage, std::string name, Stop stop);

  // Runs every stop (see the header comment). Returns `status`, or ends the process through the
  // exit function with it when a stop left a thread running; after `endAtOnce` began it waits for
  // that end instead (it returns only when the exit function returned, in tests).
  int finish(int status);

  // True from the start of `finish` on.
  bool ending() const;

  // The time left of the end's shared deadline, fixed at the first call as `bound` from then;
  // zero once it has passed. Any thread.
  std::chrono::milliseconds sharedWait(std::chrono::milliseconds bound);
  // The time left of that deadline once it is fixed (zero once it has passed); none before: a
  // wait that must lie inside the end's deadline, without fixing it. Any thread.
  std::optional<std::chrono::milliseconds> sharedWaitLeft() const;

  // Ends the process now with `status`: the log writers' stops only, within `kAtOnceBound`, then
  // the exit function. Any thread; once (a later call, or one after `finish` returned, does
  // nothing).
  void endAtOnce(int status, const std::string& why);

  // How the end goes so far, for the log writers' last line: "every thread it started ended",
  // "<stops> left a thread running (<threads>)", or `endAtOnce`'s reason with "at once". Any
  // thread.
  std::string outcome() const;

  // The stops in the order they ran, each with whether it joined everything.
  struct Ran {
    std::string name;
    bool joined;
  };
  std::vector<Ran> ranForTesting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// The entry point of `main`s that do not link this library by name: the test programs' shared
// `main` calls it when a program holds it.
extern "C" int lantrel_process_finish(int status);
