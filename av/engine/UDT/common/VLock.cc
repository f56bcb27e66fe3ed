/*
 * Implements a waitable event as a flag under a mutex, with a condition variable to wake waiters.
 * Waiters test the flag itself, so a set that comes before the wait is kept and a spurious wakeup
 * is ignored. An auto-reset waiter clears the flag under the same lock, so one set lets one waiter
 * through.
 */
#include "av/engine/UDT/common/VLock.h"

#include <chrono>
#include <new>

#include "platform/Clock.h"

namespace morvane::av::udtns {

VEvent* VEventCreate(bool manualReset, bool initiallySignalled) {
  auto* ev = new (std::nothrow) VEvent;
  if (ev == nullptr) return nullptr;
  ev->bManualReset = manualReset;
  ev->bSignalled = initiallySignalled;
  return ev;
}

int VEventWait(VEvent* ev) {
  if (ev == nullptr) return -1;
  std::unique_lock<std::mutex> lock(ev->mutex);
  ev->cond.wait(lock, [ev] { return ev->bSignalled; });
  if (!ev->bManualReset) ev->bSignalled = false;
  return 0;
}

int VEventTimedWait(VEvent* ev, std::uint32_t ms) {
  return VEventTimedWaitFrom(ev, platform::Clock::process().nowMs(), ms);
}

int VEventTimedWaitFrom(VEvent* ev, std::int64_t startMs, std::uint32_t ms) {
  if (ev == nullptr) return -1;
  platform::Clock& clock = platform::Clock::process();
  // Start 1000 with ms 10 gives deadline 1010, however late the call comes.
  platform::Clock::TimePoint deadline{std::chrono::milliseconds(startMs + ms)};
  std::unique_lock<std::mutex> lock(ev->mutex);
  bool signalled = clock.waitUntil(ev->cond, lock, deadline, [ev] { return ev->bSignalled; });
  if (!signalled) return 1;
  if (!ev->bManualReset) ev->bSignalled = false;
  return 0;
}

int VEventSet(VEvent* ev) {
  if (ev == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->bSignalled = true;
  }
  if (ev->bManualReset) {
    ev->cond.notify_all();
  } else {
    // Only one waiter could consume the flag, so waking more would be useless.
    ev->cond.notify_one();
  }
  return 0;
}

int VEventReset(VEvent* ev) {
  if (ev == nullptr) return -1;
  std::lock_guard<std::mutex> lock(ev->mutex);
  ev->bSignalled = false;
  return 0;
}

void VEventDestroy(VEvent* ev) { delete ev; }

}  // namespace morvane::av::udtns
