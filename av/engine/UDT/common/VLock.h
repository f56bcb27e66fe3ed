#pragma once
// Mutual exclusion and the event of the UDT layer.
//
// `VLock`: one plain, non-recursive mutex; every UDT object that needs mutual exclusion embeds
// one. `VAutoLock` holds it for a scope.
//
// `VEvent`: a heap record (signalled flag, manual-reset flag, mutex, condition). Timed waits
// run on the UDT tick's clock (`platform::Clock::process()`), so setting the wall clock never
// moves a deadline and a manual clock in tests drives them. Results: 0 signalled (or done),
// 1 timed out, -1 error (null event).
//
// Thread safety: any thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvane::av::udtns {

class VBaseLock {
 public:
  virtual ~VBaseLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class VLock final : public VBaseLock {
 public:
  void Lock() override { m_mutex.lock(); }
  void Unlock() override { m_mutex.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

class VAutoLock {
 public:
  explicit VAutoLock(VBaseLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~VAutoLock() { m_lock.Unlock(); }
  VAutoLock(const VAutoLock&) = delete;
  VAutoLock& operator=(const VAutoLock&) = delete;

 private:
  VBaseLock& m_lock;
};

struct VEvent {
  bool bSignalled = false;
  bool bManualReset = false;
  std::mutex mutex;
  std::condition_variable cond;
};

// Null when the record cannot be made.
VEvent* VEventCreate(bool manualReset, bool initiallySignalled);
int VEventWait(VEvent* ev);
int VEventTimedWait(VEvent* ev, std::uint32_t ms);
// As VEventTimedWait, with the deadline counted from `startMs` (milliseconds of the process
// clock, `Clock::nowMs`) rather than from the call: a loop that read the time before doing its
// work does not lose a clock step that came in between.
int VEventTimedWaitFrom(VEvent* ev, std::int64_t startMs, std::uint32_t ms);
int VEventSet(VEvent* ev);
int VEventReset(VEvent* ev);
void VEventDestroy(VEvent* ev);

}  // namespace morvane::av::udtns
