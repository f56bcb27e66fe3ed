#pragma once
// What the media engine needs from the SDK above it and what it offers the SDK, found by name in
// the component registry (platform/ComponentRegistry.h). The engine never includes or links the
// SDK: the SDK's start-up (`registerAVStartup`) registers its own implementations under these
// names, and the engine's module registration (`RegisterMediaEngineModule`) registers the
// engine's. A name nobody registered is the service being absent.
//
// The quality report the engine feeds is `IAVReportCallback` (MediaEngine/include/).

#include <cstdint>
#include <functional>

namespace morvane::av {

// The media engine's record of the user's hardware coding choice (offered by the engine).
inline constexpr char kAVHwCodecChoiceName[] = "set_mulhwcodec_ablity_flag_byuser";
class AVHwCodecChoice {
 public:
  virtual ~AVHwCodecChoice() = default;
  virtual std::int32_t set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode) = 0;
};

// The audio/video stack's main thread (offered by the SDK). Without it the engine takes every
// thread for a worker and has no way to the main thread.
//
// Thread safety: both operations from any thread.
inline constexpr char kMEMainThreadName[] = "MEMainThread";
class MEMainThread {
 public:
  virtual ~MEMainThread() = default;
  virtual bool IsOnMainThread() = 0;
  // Queues `fn` to run on the main thread after the caller's current work; false (and `fn` is
  // dropped) when there is no main loop yet.
  virtual bool PostMainThreadTask(std::function<void()> fn) = 0;
};

// The registered main thread's answers; false without one.
bool MEIsOnMainThread();
bool MEPostMainThreadTask(std::function<void()> fn);

}  // namespace morvane::av
