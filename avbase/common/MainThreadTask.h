#pragma once
// Posting plain closures to the audio/video stack's main thread (the loop `MainThreadHelp` was
// initialised with).
//
// Thread safety: both functions from any thread.

#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {
class MainLoop;
}

namespace morvane::av {

// Queues `fn` to run on the main thread after the caller's current work. False (and `fn` is
// dropped) before `MainThreadHelp::Init` and once the process's end has begun (the main loop
// runs nothing any more).
bool PostMainThreadTask(std::function<void()> fn);

// Runs `fn` on the main thread once `delay` passed on the main loop's clock. False before
// `MainThreadHelp::Init` and once the process's end has begun.
bool PostMainThreadDelayed(std::chrono::milliseconds delay, std::function<void()> fn);

// The main loop, null before `MainThreadHelp::Init`.
platform::MainLoop* MainThreadLoop();

// True on the thread `MainThreadHelp::Init` recorded.
bool IsOnMainThread();

// The recorded main thread id, 0 before `MainThreadHelp::Init`.
std::uint32_t MainThreadId();

}  // namespace morvane::av

// The object API lives on the main thread: debug builds stop on a call from another thread
// (before `MainThreadHelp::Init` every thread passes).
#ifdef NDEBUG
#define AV_DCHECK_MAIN_THREAD() ((void)0)
#else
#define AV_DCHECK_MAIN_THREAD()                                                     \
  assert((::morvane::av::MainThreadId() == 0 || ::morvane::av::IsOnMainThread()) && \
         "called off the main thread")
#endif
