#pragma once
// What the media engine needs from the SDK above it and what it offers the SDK. The engine never
// includes or links the SDK: the services are found by name in the component registry
// (platform/ComponentRegistry.h), where the SDK's start-up (`registerAVStartup`) registers its
// own implementations and the engine's module registration (`RegisterMediaEngineModule`) the
// engine's; a name nobody registered is the service being absent. The main thread alone is
// handed to the engine once at start-up instead (`MEInstallMainThread`).
//
// The quality report the engine feeds is `IAVReportCallback` (MediaEngine/include/).

#include <cstdint>
#include <functional>
#include <memory>

namespace morvane::av {

// The media engine's record of the user's hardware coding choice (offered by the engine).
inline constexpr char kAVHwCodecChoiceName[] = "set_mulhwcodec_ablity_flag_byuser";
class AVHwCodecChoice {
 public:
  virtual ~AVHwCodecChoice() = default;
  virtual std::int32_t set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode) = 0;
};

// The audio/video stack's main thread (offered by the SDK). Not found by name: the SDK's start-up
// (`registerAVStartup`) installs it once with `MEInstallMainThread`, and the engine holds it, so
// its questions take no lock and no lookup. Without one the engine takes every thread for a
// worker and has no way to the main thread.
//
// Thread safety: both operations from any thread.
class MEMainThread {
 public:
  virtual ~MEMainThread() = default;
  virtual bool IsOnMainThread() = 0;
  // Queues `fn` to run on the main thread after the caller's current work; false (and `fn` is
  // dropped) when there is no main loop yet.
  virtual bool PostMainThreadTask(std::function<void()> fn) = 0;
};

// Makes `main` the main thread the engine asks from now on (null: none). Tests install theirs
// the same way. Every object installed is kept until the process ends, so a question already
// under way on another thread while a newer one is installed still reaches a live object; the
// product installs one. Any thread.
void MEInstallMainThread(std::shared_ptr<MEMainThread> main);

// The installed main thread's answers; false without one.
bool MEIsOnMainThread();
bool MEPostMainThreadTask(std::function<void()> fn);

}  // namespace morvane::av
