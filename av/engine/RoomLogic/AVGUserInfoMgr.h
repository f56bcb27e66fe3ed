#pragma once
// `CAVGUserInfoMgr`: a room logic's member list. Members come from full fetches (0x0B/0x0C,
// at start and on a repeating timer) and from the member push 0x19, whose changes are numbered
// by an update sequence and merged strictly in order. Every change is compared with the previous
// list and reported as four notifications in this order: deleted, updated, joined, and the
// whole list when the order changed.
//
// Merge rules (update sequence u):
//   push u+1          merged at once, then any pending u+2, u+3 ...
//   push <= u         acknowledged, ignored
//   push > u+1 (gap)  kept; the gap timer (id 2, 5000 ms, one-shot) starts; when it fires with
//                     the gap still open, the pending pushes are dropped and a full fetch made
//   while a fetch is outstanding every push is kept until the fetch's answer
// A list without the own uin is never applied. Fetch answers -8, -10, -11, -12 empty the list
// and are reported as a server refusal; `fail limit` transport failures in a row empty it too.
//
// Timers (on "sdk_task_default"): 1 the repeating full fetch, 2 the gap wait.
//
// Thread safety: pushes and fetch answers arrive on the network thread, timers and
// Start/KillFetchAllTimer run on the task thread, getters on any thread. The merge state (pending
// pushes, sequences, order counter, flags, counts) sits under `m_mergeMutex`, held across each of
// HandleRecvData, Fetch_OnCallback and OnTimer; the member map under `m_memberMutex` (taken
// inside the merge mutex, never the other way). Notifications are collected under the merge
// mutex and raised in order after it is released.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "av/engine/RoomLogic/MemberPushes.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av {

// What the member manager asks of and reports to its room logic.
class IAVGUserInfoSink : public AVObject {
 public:
  // A fetch job bound to the current processor, with a reference; none outside the room.
  virtual void CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out) = 0;
  virtual void OnServerRefused(std::uint16_t wSubCmdReply, std::int32_t nRetCode) = 0;
  // Arrays of `tagAVGUserInfo` copies, valid during the call; `OnUserPosChanged` may get null.
  virtual void OnUserDelete(bi_array* users) = 0;
  virtual void OnUserInfoUpdate(bi_array* users) = 0;
  virtual void OnUserJoin(bi_array* users) = 0;
  virtual void OnUserPosChanged(bi_array* users) = 0;
};

class CAVGUserInfoMgr final
    : public CAVGScPushHandlerT<Sc0x19_0x1A::tagDataRecv, Sc0x19_0x1A::tagDataReply,
                                Sc0x19_0x1A::CCmdCodec, IAVGUserInfoSink>,
      public CAsynCall,
      public CXPTimer {
 public:
  static constexpr std::uint32_t kTimerFetchAll = 1;
  static constexpr std::uint32_t kTimerGapWait = 2;
  static constexpr std::uint32_t kGapWaitMs = 5000;

  CAVGUserInfoMgr();
  ~CAVGUserInfoMgr() override;
  // Tears down on the task thread.
  void DeleteObject() override;

  void SetFailLimit(std::uint32_t limit);
  // On the task thread (posted there from elsewhere): a fetch now, then every `intervalMs`.
  void StartFetchAllTimer(std::uint32_t intervalMs);
  // Stops fetching and push handling (pushes then go unacknowledged); the gap timer stays.
  void KillFetchAllTimer();

  bool DoFetchAll();
  std::uint32_t GetUserCount();
  std::uint32_t GetMediaUserCount();
  // New arrays of copies in uin order (with a reference for the caller).
  bool GetUserList(bi_array** out);
  bool GetMediaUserList(bi_array** out);
  bool GetUserInfo(std::uint64_t uin, tagAVGUserInfo** out);
  // The accept reply's members become the list (order counter restarted).
  void ResetUserList(const pt_ar<tagUserInfo>& users);

  void OnTimer(std::uint32_t timerId) override;
  // The fetch answer (network thread).
  void Fetch_OnCallback(std::int32_t eResult, Cs0x0B_0x0C::tagDataReply* reply);

  std::uint32_t GetUpdateSeqForTesting();
  size_t PendingCountForTesting();

 protected:
  bool HandleRecvData(Sc0x19_0x1A::tagDataRecv* recv, Sc0x19_0x1A::tagDataReply* reply) override;

 private:
  using MemberMap = std::map<std::uint64_t, AVObjectPtr<tagAVGUserInfo>>;
  using Notes = std::vector<std::function<void()>>;
  class FetchCallback;

  bool OnTaskThread() const;
  // Under the merge mutex.
  void IncMergeLocked(Notes& notes);
  void InternalResetAllLocked(MemberMap next, Notes& notes);
  void ClearAllLocked(Notes& notes);
  void StartGapWaitLocked();
  void ApplyEntries(MemberMap& map, const Sc0x19_0x1A::tagDataRecv& push);
  // Whether a fetch should go out now (under the merge mutex); marks it outstanding.
  bool BeginFetchLocked(std::uint32_t* seq);
  // Sends the fetch outside every lock; false when no job could be had or the send was refused.
  bool SendFetch(std::uint32_t seq);
  static void Raise(Notes& notes);

  CXPTaskShared m_task{0};
  FetchCallback* m_pFetchCallback;  // one reference

  std::mutex m_mergeMutex;
  std::map<std::uint32_t, TagObjPtr<Sc0x19_0x1A::tagDataRecv>> m_pending;
  AVObjectPtr<Cs0x0B_0x0C::CCsCmdJob> m_pFetchJob;
  std::uint32_t m_dwUpdateSeq = 0;
  std::uint32_t m_dwOrder = 0;
  bool m_bWaiting = false;
  bool m_bStopped = false;
  bool m_bFetching = false;
  std::uint32_t m_dwFailLimit = 0;
  std::uint32_t m_dwFailCount = 0;

  std::mutex m_memberMutex;
  MemberMap m_members;             // guarded by m_memberMutex
  std::uint32_t m_dwMediaCount = 0;  // guarded by m_memberMutex
};

}  // namespace morvane::av
