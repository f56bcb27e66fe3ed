#pragma once
// What the audio/video client's benchmarks share: one main loop for the whole program, on the
// benchmark thread, recorded as the audio/video main thread (made on first use).

#include "av/client/MainThreadTask.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace bench {

inline platform::MainLoop& AvclientMainLoop() {
  static platform::MainLoop* loop = [] {
    auto* l = new platform::MainLoop(platform::Clock::real());
    l->setMainThread();
    morvane::av::MainThreadHelpImpl::SetMainLoopForTesting(l);
    morvane::av::MainThreadHelp::GetInstance()->Init();
    return l;
  }();
  return *loop;
}

}  // namespace bench
