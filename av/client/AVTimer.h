#pragma once
// The AV timer: counts on the worker thread ("sdk_task_default") and reports each firing to its
// callback there; with a `CAVTimerCallBackOnMainThread` as callback the event then hops to the
// main thread.
//
// States: created (not started) → `Start` → started (a one-shot timer stays started after its
// one firing) → `Stop` → not started. `Start` while started does nothing (the first interval
// holds). `Start`, `Stop` and the last `Release` may come from any thread: each hops to the
// worker thread ("Start", "Stop", "DeleteObject"), where the `CXPTimer` alone is touched. The
// last release stops the timer, drops the callback and deletes the timer on the worker thread;
// no firing reaches the callback after that. Once the global object table is torn down the
// three do nothing.
//
// Timer ids come from `NextTimerId`: 0xE00001 … 0xF00000, then 0xE00000, 0xE00001, …
//
// Thread safety: as above; `OnTimer` and the callback run on the worker thread.

#include <cstdint>

#include "av/client/AVCallbackInterfaces.h"
#include "avbase/common/AVThreadObjects.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av {

// The next timer id (process-wide counter, atomic).
std::uint32_t NextTimerId();
void SetNextTimerIdForTesting(std::uint32_t counter);

class AVTimer : public AVWorkerThreadObjectRefCount, public CXPTimer {
 public:
  // False (nothing made) for a null out-pointer or callback; else a new timer, the caller's
  // reference.
  static bool Create(AVTimer** out, AVTimerCallBack* callback);

  // Interval in milliseconds; `oneShot` fires once, else every interval until `Stop`.
  void Start(std::uint32_t intervalMs, bool oneShot);
  void Stop();
  void DeleteObject() override;

  // The `CXPTimer` event (worker thread).
  void OnTimer(std::uint32_t timerId) override;

  std::uint32_t GetTimerIdForTesting() const { return m_timerId; }

 private:
  explicit AVTimer(AVTimerCallBack* callback);
  ~AVTimer() override;

  CXPTaskShared m_task{0};
  AVTimerCallBack* m_pCallback;  // one reference or null; worker thread after construction
  std::uint32_t m_timerId;
  bool m_started = false;  // worker thread
};

}  // namespace morvane::av
