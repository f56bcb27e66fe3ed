#pragma once
// The per-user receive statistics the talk topology's statistics handler writes and its readers
// copy: one record per user, each ending with the user's jitter statistics (nine 32-bit words:
// user id low and high, least required delay, target delay, buffered ms, compression, stretch,
// concealment and loss rates).
//
// Threads: every operation takes the store lock; callers may be the receive thread, the playout
// pull and the control thread.

#include <cstdint>
#include <list>

#include "libOSCpp/SysLock.h"

namespace VELM_AACLIB_SDK {

struct RecvJitterStat {
  std::uint32_t uinLow = 0;
  std::uint32_t uinHigh = 0;
  std::int32_t leastRequiredMs = 0;
  std::int32_t targetMs = 0;
  std::int32_t bufferedMs = 0;
  std::int32_t compressRate = 0;
  std::int32_t stretchRate = 0;
  std::int32_t concealRate = 0;
  std::int32_t lossRate = 0;
};
static_assert(sizeof(RecvJitterStat) == 36);

class CRecvStatStore {
 public:
  CRecvStatStore() = default;
  CRecvStatStore(const CRecvStatStore&) = delete;
  CRecvStatStore& operator=(const CRecvStatStore&) = delete;

  void GetCount(std::int32_t* count);
  void Clear();
  // Copies at most *n records from the head of the list into consecutive entries of `out`; *n
  // becomes the number copied (0 for a non-positive n).
  void CopyList(RecvJitterStat* out, std::int32_t* n);
  // The handler's write: replaces the record of the same user or appends a new one.
  void Update(const RecvJitterStat& record);
  // A departed user's record goes.
  void Remove(std::uint32_t uinLow, std::uint32_t uinHigh);

 private:
  CSysLock m_lock;
  std::list<RecvJitterStat> m_records;  // guarded by m_lock
};

}  // namespace VELM_AACLIB_SDK
