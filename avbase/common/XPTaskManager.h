#pragma once
// The shared named task threads of the audio/video stack. Slot 0 "sdk_task_default" (idle pause
// 10 ms) and slot 1 "sdk_task_muxer" (5 ms), both at priority class 1. A slot's thread is
// created and started by its first user and stopped by its last; a later user gets a new thread
// of the same name. Users hold a `CXPTaskShared`, which counts itself among the slot's users for
// its lifetime and points to the thread.
//
// Stopping: the last user's release has the thread stop itself, so the work queued before the
// release still runs. Released on the thread itself, the loop ends after the current pass (the
// thread then ends and frees itself). Released on another thread, the stop is queued behind the
// pending work and the releasing thread waits until the thread has ended (joined), except on the
// main thread (`MainThreadHelp`'s), which never waits: queued work may be waiting for the main
// loop, so the thread is left to end and free itself (the next thread start or the process's end
// joins it). At the process's end (AVBaseEnd.h) each slot's thread first runs what is queued on
// it, then is stopped and joined whatever users remain, and no slot hands out a thread after.
//
// One manager per process: slot 1 of the global object table.
//
// Thread safety: everything from any thread. The manager lock serialises slot changes; it is
// never held while waiting for a thread to end or while queued work runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "avbase/common/AVObject.h"
#include "avbase/common/AsynCall.h"

namespace morvane::av {

class CXPTaskBase;

class XPTaskManager : public AVObject, public CAsynCall {
 public:
  static constexpr std::uint32_t kSlotCount = 2;

  XPTaskManager();
  ~XPTaskManager() override;

  // The table's manager with a reference for the caller; false once the table is torn down.
  static bool GetInstance(XPTaskManager** out);

  // Counts one more user and hands out the slot's thread with a reference for the caller.
  // False (nothing counted, `*out` untouched) for a slot other than 0 or 1 or when the thread
  // cannot be started.
  bool GetTask(std::uint32_t slot, CXPTaskBase** out);
  // One user less; the last one stops the thread.
  void ReleaseTask(std::uint32_t slot);
  // Stops `task` on its own thread (see the header comment).
  static void StopTask(XPTaskManager* manager, CXPTaskBase* task);

  // The process's end, before the global objects go: each slot's thread runs what was queued on
  // it before this call, waiting at most `bound` of real time in all. True when every one did.
  static bool DrainForProcessEnd(std::chrono::milliseconds bound);
  // Then, the global objects gone: stops and joins every slot's thread, whatever users still
  // hold it (an SDK context the program never ended), and drops what is still queued there (a
  // timer's next round), its targets released. A later push is refused; a later user gets no
  // thread.
  static void StopSlotsForProcessEnd();

  std::int32_t GetUserCountForTesting(std::uint32_t slot);
  // The next thread start fails as if the system had refused it.
  static void FailNextStartForTesting();

 private:
  std::mutex m_lock;
  std::atomic<std::int32_t> m_users[kSlotCount] = {};
  CXPTaskBase* m_tasks[kSlotCount] = {};  // one reference each; guarded by m_lock
};

// A user's hold on a slot's thread, used like a pointer to it. Holds nothing when the thread
// could not be had (or the table was gone); such a handle gives nothing back.
class CXPTaskShared {
 public:
  explicit CXPTaskShared(std::uint32_t slot);
  virtual ~CXPTaskShared();
  CXPTaskShared(const CXPTaskShared&) = delete;
  CXPTaskShared& operator=(const CXPTaskShared&) = delete;

  CXPTaskBase* get() const { return m_task; }
  CXPTaskBase* operator->() const { return m_task; }
  explicit operator bool() const { return m_task != nullptr; }
  std::uint32_t slot() const { return m_slot; }

 private:
  CXPTaskBase* m_task = nullptr;
  std::uint32_t m_slot;
  XPTaskManager* m_manager = nullptr;
};

}  // namespace morvane::av
