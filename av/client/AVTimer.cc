/*
 * Runs a timer whose state changes on the worker schedule's thread. Start, Stop and DeleteObject
 * each fetch the schedule, act at once when already on its thread, and otherwise post a call to
 * themselves that takes the acting branch there. Firings come back through OnTimer, which passes
 * them to the callback. A process-wide atomic counter supplies the ids that tell one timer's
 * firings from another's.
 */
#include "av/client/AVTimer.h"

#include <atomic>

#include "avbase/common/AVWorkerThreadTaskSchedule.h"

namespace morvane::av {

namespace {

constexpr std::uint32_t kTimerIdFirst = 0xE00000;
constexpr std::uint32_t kTimerIdLast = 0xF00000;
std::atomic<std::uint32_t> g_timerIdCounter{kTimerIdFirst};

// The worker schedule with a reference, or null (teardown).
AVWorkerThreadTaskSchedule* FetchWorkerScheduleForTimer() {
  AVWorkerThreadTaskSchedule* schedule = nullptr;
  return AVWorkerThreadTaskSchedule::GetInstance(&schedule) ? schedule : nullptr;
}

}  // namespace

std::uint32_t NextTimerId() {
  std::uint32_t current = g_timerIdCounter.load();
  std::uint32_t next;
  do {
    // A counter of 0xEFFFFF gives 0xF00000; from there the sum 0xF00001 passes the last id, so the
    // result wraps to 0xE00000. A failed exchange reloads `current`, so `next` is worked out
    // afresh on each turn.
    next = current + 1 > kTimerIdLast ? kTimerIdFirst : current + 1;
  } while (!g_timerIdCounter.compare_exchange_weak(current, next));
  return next;
}

// The counter holds the last id handed out, so storing 0xE00004 makes the next call return
// 0xE00005.
void SetNextTimerIdForTesting(std::uint32_t counter) { g_timerIdCounter.store(counter); }

bool AVTimer::Create(AVTimer** out, AVTimerCallBack* callback) {
  if (out == nullptr || callback == nullptr) return false;
  *out = new AVTimer(callback);
  return true;
}

AVTimer::AVTimer(AVTimerCallBack* callback)
    : m_pCallback(TryAddRef(callback)), m_timerId(NextTimerId()) {
  SetTask(m_task.get());
}

AVTimer::~AVTimer() {
  DetachAsynCalls();
  if (m_pCallback != nullptr) m_pCallback->Release();
}

void AVTimer::Start(std::uint32_t intervalMs, bool oneShot) {
  AVWorkerThreadTaskSchedule* schedule = FetchWorkerScheduleForTimer();
  if (schedule == nullptr) return;
  if (schedule->IsOnThread()) {
    if (!m_started) {
      SetTimer(intervalMs, m_timerId, oneShot);
      m_started = true;
    }
  } else {
    schedule->PostTask(
        this, MakeAsynCall("Start", [this, intervalMs, oneShot] { Start(intervalMs, oneShot); }));
  }
  schedule->Release();
}

void AVTimer::Stop() {
  AVWorkerThreadTaskSchedule* schedule = FetchWorkerScheduleForTimer();
  if (schedule == nullptr) return;
  if (schedule->IsOnThread()) {
    if (m_started) {
      KillTimer(m_timerId);
      m_started = false;
    }
  } else {
    schedule->PostTask(this, MakeAsynCall("Stop", [this] { Stop(); }));
  }
  schedule->Release();
}

void AVTimer::DeleteObject() {
  AVWorkerThreadTaskSchedule* schedule = FetchWorkerScheduleForTimer();
  if (schedule == nullptr) return;
  if (schedule->IsOnThread()) {
    schedule->Release();
    if (m_started) {
      KillTimer(m_timerId);
      m_started = false;
    }
    if (m_pCallback != nullptr) {
      AVTimerCallBack* callback = m_pCallback;
      // Cleared before the release, so neither OnTimer nor the destructor can use or release the
      // callback again.
      m_pCallback = nullptr;
      callback->Release();
    }
    AVWorkerThreadObjectRefCount::DeleteObject();  // on this thread: deletes now
    return;
  }
  schedule->PostTask(this, MakeAsynCall("DeleteObject", [this] { DeleteObject(); }));
  schedule->Release();
}

void AVTimer::OnTimer(std::uint32_t timerId) {
  if (timerId != m_timerId || m_pCallback == nullptr) return;
  m_pCallback->OnTimer(m_pCallback);
}

}  // namespace morvane::av
