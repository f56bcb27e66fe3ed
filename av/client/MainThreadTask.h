#pragma once
// Posting plain closures to the audio/video stack's main thread (the loop `MainThreadHelp` was
// initialised with).
//
// Thread safety: both functions from any thread.

#include <cstdint>
#include <functional>

namespace morvane::av {

// Queues `fn` to run on the main thread after the caller's current work. False (and `fn` is
// dropped) before `MainThreadHelp::Init`.
bool PostMainThreadTask(std::function<void()> fn);

// True on the thread `MainThreadHelp::Init` recorded.
bool IsOnMainThread();

// The recorded main thread id, 0 before `MainThreadHelp::Init`.
std::uint32_t MainThreadId();

}  // namespace morvane::av
