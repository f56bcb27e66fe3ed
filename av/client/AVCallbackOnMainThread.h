#pragma once
// The adapter-shaped wrappers that carry a callback to the main thread (rules in
// `AVAdapterOnThread.h`). Each is made by the code about to hand a callback into the core, which
// sets its target right after construction; each closure carries copies of the event's
// arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AVAdapterOnThread.h"
#include "av/client/AVCallbackInterfaces.h"
#include "av/client/AVCallbackSafe.h"

namespace morvane::av {

class AVRequestViewCallbackOnMainThread : public AVAdapterOnThread<IAVRequestViewCallback> {
 public:
  void OnComplete(const std::vector<std::string>& identifiers, const std::vector<AVViewInfo>& views,
                  std::int32_t code, const std::string& message) override {
    Hop("OnCompleteSafe", [identifiers, views, code, message](IAVRequestViewCallback* t) {
      t->OnComplete(identifiers, views, code, message);
    });
  }
};

// The room's timers: the target's `OnTimer` gets the target itself as its argument.
class CAVTimerCallBackOnMainThread : public AVAdapterOnThread<AVTimerCallBack> {
 public:
  void OnTimer(AVTimerCallBack*) override {
    Hop("OnTimerInternal", [](AVTimerCallBack* t) { t->OnTimer(t); });
  }
};

class MultiVideoCsCmdCallbackOnMainThread : public AVAdapterOnThread<MultiVideoCsCmdCallback> {
 public:
  void OnSuccess(const CBIBuffer& reply) override {
    Hop("OnSuccessInternal", [reply](MultiVideoCsCmdCallback* t) { t->OnSuccess(reply); });
  }
  void OnError(std::int32_t code, const std::string& message) override {
    Hop("OnErrorInternal",
        [code, message](MultiVideoCsCmdCallback* t) { t->OnError(code, message); });
  }
};

class AVCallbackSafeOnMainThread : public AVAdapterOnThread<AVCallback> {
 public:
  // A new wrapper (one reference, the caller's) with no target and the flag set.
  static bool Create(AVCallbackSafeOnMainThread** out) {
    if (out == nullptr) return false;
    *out = new AVCallbackSafeOnMainThread;
    return true;
  }
  void OnComplete(std::int32_t code, const std::string& message) override {
    Hop("OnCompleteSafe", [code, message](AVCallback* t) { t->OnComplete(code, message); });
  }
};

class AVAudioWrapperCallbackOnMainThread : public AVAdapterOnThread<AVEnableCallbackSafe> {
 public:
  void OnComplete(bool enable, std::int32_t code, const std::string& message) override {
    Hop("OnCompleteSafe",
        [enable, code, message](AVEnableCallbackSafe* t) { t->OnComplete(enable, code, message); });
  }
};

class IdToIdCallbackSafeCallbackOnMainThread : public AVAdapterOnThread<IdToIdCallback> {
 public:
  void OnSuccess(std::uint32_t key, const std::vector<IdPair>& ids) override {
    Hop("OnSuccessInternal", [key, ids](IdToIdCallback* t) { t->OnSuccess(key, ids); });
  }
  void OnError(std::uint32_t key, std::int32_t code, const std::string& message) override {
    Hop("OnErrorInternal",
        [key, code, message](IdToIdCallback* t) { t->OnError(key, code, message); });
  }
};

}  // namespace morvane::av
