#pragma once
// Pieces the platform's queues (MainLoop, SerialQueue, ThreadPool, RunLoopThread) share. Internal
// to platform/: included from their .cc files only.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/Clock.h"

namespace platform::detail {

// Hands `task` to a worker through `post` and blocks until the worker has run it. Returns false
// when `post` refuses the task, or when the worker lets go of it without running it: the caller
// is released either way, never left waiting on a task that will not run.
bool postAndWait(const std::function<bool(std::function<void()>)>& post,
                 const std::function<void()>& task);

// Moves the tasks of `delayed` that are due at `now` to the front of `tasks`, in deadline order
// (FIFO for equal deadlines): whoever advances a manual clock and then posts sees them run first.
// The caller holds the lock guarding both.
void promoteDue(std::multimap<Clock::TimePoint, std::function<void()>>& delayed,
                std::deque<std::function<void()>>& tasks, Clock::TimePoint now);

// Waits (real time) until `done` holds under `mu`, up to `grace`. The grace period keeps a stuck
// task from hanging a shutdown; it carries no protocol meaning.
bool waitForExit(std::mutex& mu, std::condition_variable& cv, const bool& done,
                 std::chrono::milliseconds grace);

// Says on stderr that a worker (`kind` "serial queue", "run loop" …) is still busy after the grace
// period and its thread is being detached.
void reportStuck(const char* kind, const std::string& name, std::chrono::milliseconds grace);

}  // namespace platform::detail
