#pragma once
// Two small facilities on the lower layers: a queued worker thread (`CXPThreadModelBase`) and a
// packet sequence statistic (`PktFlowStat`).
//
// Worker: a queue of three packet slots; a post copies the packet into the next free slot,
// dropping the oldest when all three are full, and wakes the thread, which hands the packets
// to `OnPacket` oldest first. `Stop` (also run by the destructor, which derived classes must
// call first in theirs) ends and joins the thread.
//
// Statistic: sequence numbers counted from a base; ranges of missing numbers kept half-open by
// offset; a packet more than 2000 ahead restarts the statistic, one less than 200 behind the base
// is ignored.
//
// Thread safety: Post, PostPair and Wake from any thread; Start and Stop from the owner.
// PktFlowStat: any thread (one lock).

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/xpstl.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

struct xpevent;
struct xpthread;

class CXPThreadModelBase {
 public:
  explicit CXPThreadModelBase(const char* name);
  virtual ~CXPThreadModelBase();
  CXPThreadModelBase(const CXPThreadModelBase&) = delete;
  CXPThreadModelBase& operator=(const CXPThreadModelBase&) = delete;

  bool Start(std::uint32_t setting, std::uint32_t extra);
  bool Post(const std::uint8_t* data, std::uint32_t len, void* user);
  // One packet: the second buffer's length (u32, host order), the second buffer, the first.
  bool PostPair(const CBIBuffer* first, const CBIBuffer* second, void* user);
  void Wake();
  void Stop();

 protected:
  // Runs on the worker thread.
  virtual void OnPacket(const std::uint8_t* data, std::uint32_t len, std::uint32_t flags,
                        void* user) = 0;

 private:
  struct Slot {
    CBIBuffer data;
    void* user = nullptr;
  };
  static int ThreadProc(void* self);
  void Run();

  std::mutex m_lock;
  Slot m_slots[3];             // ring, guarded by m_lock
  std::uint32_t m_head = 0;    // oldest slot; guarded by m_lock
  std::uint32_t m_count = 0;   // queued packets; guarded by m_lock
  Slot m_current;              // the packet being handled (worker thread only)
  xpevent* m_event = nullptr;  // auto-reset
  xpthread* m_thread = nullptr;
  bool m_running = false;  // guarded by m_lock
  std::uint32_t m_setting = 0;
  xp::strutf8 m_name;
};

class PktFlowStat {
 public:
  void Init();
  void Update(std::uint32_t seq);
  void Reset();

  // Missing sequence numbers as half-open ranges [first, end).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> MissingForTesting();
  std::uint32_t CountForTesting();

 private:
  void RestartLocked();

  std::mutex m_lock;
  bool m_first = true;
  xpstl::map<std::uint32_t, std::uint32_t> m_missing;  // offset ranges; guarded by m_lock
  std::uint32_t m_base = 0;
  std::uint32_t m_highest = 0;
  std::uint32_t m_count = 0;
  std::uint32_t m_lastRanges = 0;
  std::uint32_t m_lastHighest = 0;
  std::uint32_t m_lastCount = 0;
};

}  // namespace morvane::av
