/*
 * Keeps a room's member list in step with the server from two sources: periodic full fetches and
 * numbered incremental pushes. A push is merged only when its number follows the last one applied;
 * others are parked, and a gap that outlasts a wait leads to a full fetch. Each accepted list is
 * compared with the current one, which yields the delete, update, join and order notifications.
 * The merge mutex covers that whole sequence, while the member mutex is held just to read or swap
 * the list, so getters never wait for a merge. Notifications are collected under the merge mutex
 * and raised after its release, so a sink may call back in.
 */
#include "av/engine/RoomLogic/AVGUserInfoMgr.h"

#include <algorithm>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "avbase/arch/xpthread.h"

namespace morvane::av {

namespace {

constexpr const char* kMemberModule = "CmdCode";

using MemberVector = std::vector<tagAVGUserInfo*>;

// The result borrows the records of `map` and holds no references, so it is valid only while the
// map keeps them. Equal order values stay in ascending uin order, because the map iterates that
// way and the sort is stable.
MemberVector SortedByOrder(const std::map<std::uint64_t, AVObjectPtr<tagAVGUserInfo>>& map) {
  MemberVector v;
  v.reserve(map.size());
  for (const auto& [uin, info] : map) v.push_back(info.Get());
  std::stable_sort(v.begin(), v.end(), [](const tagAVGUserInfo* a, const tagAVGUserInfo* b) {
    return a->dwOrder < b->dwOrder;
  });
  return v;
}

// The copy carries one reference, which the caller must release or adopt.
tagAVGUserInfo* CopyOf(const tagAVGUserInfo& info) {
  auto* copy = new tagAVGUserInfo;
  copy->CopyFrom(&info);
  copy->uConnUser = info.uConnUser;
  return copy;
}

// A new array holding `count` copies; null when the array cannot be made.
bi_array* NewArray() {
  bi_array* array = nullptr;
  if (!bi_create_array(&array)) return nullptr;
  return array;
}

// The array keeps its own reference, so the one from `CopyOf` is dropped here. Receivers get
// copies and can never see or change a record of the live list.
void AppendCopy(bi_array* array, const tagAVGUserInfo& info) {
  tagAVGUserInfo* copy = CopyOf(info);
  array->InsertObject(-1, copy);
  copy->Release();
}

}  // namespace

// Passes a fetch result on to the manager. The manager owns this object, so the way back is a weak
// reference: a strong one would form a cycle and neither would ever be freed. A result that
// arrives after the manager is gone is dropped, and the locked reference keeps the manager alive
// for the length of the call.
class CAVGUserInfoMgr::FetchCallback final : public Cs0x0B_0x0C::IFetchCallback {
 public:
  explicit FetchCallback(CAVGUserInfoMgr* owner) : m_owner(owner) {}
  void OnFetch(std::int32_t eResult, Cs0x0B_0x0C::tagDataReply* reply) override {
    AVObjectPtr<CAVGUserInfoMgr> owner = m_owner.Lock();
    if (owner) owner->Fetch_OnCallback(eResult, reply);
  }

 private:
  AVWeakPtr<CAVGUserInfoMgr> m_owner;
};

CAVGUserInfoMgr::CAVGUserInfoMgr() : CXPTimer(/*threadSafe=*/true) {
  SetTask(m_task.get());
  m_pFetchCallback = new FetchCallback(this);
}

CAVGUserInfoMgr::~CAVGUserInfoMgr() {
  // Timers and posted calls both use a bare `this`, so they are stopped before any member goes
  // away.
  CXPTimer::StopTimers();
  DetachAsynCalls();
  m_pFetchCallback->Release();
}

void CAVGUserInfoMgr::DeleteObject() {
  // Timers fire on the task thread: the last reference may drop on the network thread.
  if (!m_task || OnTaskThread() ||
      !PostAsynCall(m_task.get(), "DeleteObject", [this] { delete this; })) {
    // Reached when there is no task, when this already is its thread, or when the post failed.
    // After a successful post the object belongs to the task thread and must not be touched here.
    delete this;
  }
}

bool CAVGUserInfoMgr::OnTaskThread() const {
  return m_task && m_task->GetThreadId() == xpthread_selfid();
}

void CAVGUserInfoMgr::SetFailLimit(std::uint32_t limit) {
  std::lock_guard<std::mutex> lock(m_mergeMutex);
  m_dwFailLimit = limit;
}

// Reposts itself when called from another thread, so the timer is set on the task thread.
void CAVGUserInfoMgr::StartFetchAllTimer(std::uint32_t intervalMs) {
  if (!OnTaskThread()) {
    PostAsynCall(m_task.get(), "StartFetchAllTimer",
                 [this, intervalMs] { StartFetchAllTimer(intervalMs); });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    // Must be cleared before the fetch below, since `BeginFetchLocked` refuses while the manager
    // is stopped.
    m_bStopped = false;
  }
  // The repeating timer first fires after a full interval, so the first list is requested right
  // away.
  DoFetchAll();
  SetTimer(intervalMs, kTimerFetchAll, /*once=*/false);
}

// Stops the fetches and also makes `HandleRecvData` refuse pushes, which then go unacknowledged.
// The member list itself is kept.
void CAVGUserInfoMgr::KillFetchAllTimer() {
  if (!OnTaskThread()) {
    PostAsynCall(m_task.get(), "KillFetchAllTimer", [this] { KillFetchAllTimer(); });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    m_bStopped = true;
  }
  KillTimer(kTimerFetchAll);
}

// Claims the single fetch slot. Test and set happen under the merge mutex, so the fetch timer and
// the gap timer cannot both start one. After true the caller must call `SendFetch`, which frees
// the slot if nothing could be sent; otherwise `Fetch_OnCallback` frees it.
bool CAVGUserInfoMgr::BeginFetchLocked(std::uint32_t* seq) {
  if (m_bStopped || m_bFetching || !m_pSink) return false;
  m_bFetching = true;
  *seq = m_dwUpdateSeq;
  return true;
}

// Call without the merge mutex: this method takes it at the end, and so does the fetch's answer.
// `seq` was read when the slot was claimed and tells the server which list version is held.
bool CAVGUserInfoMgr::SendFetch(std::uint32_t seq) {
  AVObjectPtr<IAVGUserInfoSink> sink = m_pSink;
  Cs0x0B_0x0C::CCsCmdJob* raw = nullptr;
  if (sink) sink->CreateFetchJob(&raw);
  AVObjectPtr<Cs0x0B_0x0C::CCsCmdJob> job;
  job.Adopt(raw);
  const bool sent = job && job->FetchAll(seq, m_pFetchCallback);
  std::lock_guard<std::mutex> lock(m_mergeMutex);
  if (sent) {
    // Holds the job while its answer is outstanding.
    m_pFetchJob = job;
  } else {
    m_bFetching = false;
  }
  return sent;
}

bool CAVGUserInfoMgr::DoFetchAll() {
  std::uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    if (!BeginFetchLocked(&seq)) return false;
  }
  return SendFetch(seq);
}

std::uint32_t CAVGUserInfoMgr::GetUserCount() {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  return static_cast<std::uint32_t>(m_members.size());
}

// The count is replaced under the same lock as the list, so it matches the list without walking
// it.
std::uint32_t CAVGUserInfoMgr::GetMediaUserCount() {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  return m_dwMediaCount;
}

// On success the caller owns the array and its copies; on failure `*out` is left untouched. The
// order is by uin, not by the position that `OnUserPosChanged` reports.
bool CAVGUserInfoMgr::GetUserList(bi_array** out) {
  if (out == nullptr) return false;
  bi_array* array = NewArray();
  if (array == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_memberMutex);
  for (const auto& [uin, info] : m_members) AppendCopy(array, *info.Get());
  *out = array;
  return true;
}

bool CAVGUserInfoMgr::GetMediaUserList(bi_array** out) {
  if (out == nullptr) return false;
  bi_array* array = NewArray();
  if (array == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_memberMutex);
  for (const auto& [uin, info] : m_members) {
    if (info->HasAnyMedia()) AppendCopy(array, *info.Get());
  }
  *out = array;
  return true;
}

// On success the caller owns one reference to a copy, which later merges do not change.
bool CAVGUserInfoMgr::GetUserInfo(std::uint64_t uin, tagAVGUserInfo** out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_memberMutex);
  auto it = m_members.find(uin);
  if (it == m_members.end()) return false;
  *out = CopyOf(*it->second.Get());
  return true;
}

// Replaces the list with one given from outside. Positions follow the order of `users`; a uin
// listed twice keeps its last entry. The update sequence is not touched, so pushes go on counting
// from where they were. A list without the SDK's own uin is ignored by `InternalResetAllLocked`.
void CAVGUserInfoMgr::ResetUserList(const pt_ar<tagUserInfo>& users) {
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    m_dwOrder = 0;
    MemberMap next;
    for (std::uint32_t i = 0; i < users.GetCount(); ++i) {
      const tagUserInfo& u = *users.Get(i);
      AVObjectPtr<tagAVGUserInfo> info;
      info.Adopt(new tagAVGUserInfo);
      info->u64Uin = u.u64Uin;
      info->cFlag = u.cFlag;
      info->cClientType = u.cClientType;
      info->dwOrder = ++m_dwOrder;
      next[u.u64Uin] = info;
    }
    InternalResetAllLocked(std::move(next), notes);
  }
  Raise(notes);
}

// The return value decides the acknowledgement: `ProcessScPush` replies only on true. Parked and
// outdated pushes therefore are acknowledged too, while a stopped manager leaves them unanswered.
bool CAVGUserInfoMgr::HandleRecvData(Sc0x19_0x1A::tagDataRecv* recv,
                                     Sc0x19_0x1A::tagDataReply* reply) {
  if (recv == nullptr || reply == nullptr) return false;
  Notes notes;
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    if (m_bStopped) return false;
    AVLOG(2, kMemberModule, "CAVGUserInfoMgr::HandleRecvData() - dwOldSeq = %lu, dwNewSeq = %lu",
          static_cast<unsigned long>(m_dwUpdateSeq), static_cast<unsigned long>(recv->dwSeq));
    // The list under request may already contain this change, so the push is parked until
    // `Fetch_OnCallback` knows which numbers the reply covers.
    if (m_bFetching) {
      m_pending[recv->dwSeq].Assign(recv);
      return true;
    }
    // Example with sequence 10 and push 12 parked: push 11 ends the wait, then 11 and 12 are
    // merged in one go and the sequence becomes 12. Had 13 been parked instead, 11 would be merged
    // and a new wait for 12 would start.
    if (recv->dwSeq == m_dwUpdateSeq + 1) {
      if (m_bWaiting) {
        KillTimer(kTimerGapWait);
        m_bWaiting = false;
      }
      m_pending[recv->dwSeq].Assign(recv);
      IncMergeLocked(notes);
      if (!m_pending.empty()) StartGapWaitLocked();
    } else if (recv->dwSeq > m_dwUpdateSeq) {
      m_pending[recv->dwSeq].Assign(recv);
      StartGapWaitLocked();
    }
  }
  Raise(notes);
  return true;
}

// Further early pushes do not extend a running wait, so a gap is looked at no later than one wait
// after it was noticed.
void CAVGUserInfoMgr::StartGapWaitLocked() {
  if (m_bWaiting) return;
  SetTimer(kGapWaitMs, kTimerGapWait, /*once=*/true);
  m_bWaiting = true;
}

// Merges parked pushes for as long as the next number is there, each as its own list change with
// its own notifications. It returns at the first gap, leaving later pushes parked, and the caller
// must then start the gap wait.
void CAVGUserInfoMgr::IncMergeLocked(Notes& notes) {
  while (!m_pending.empty()) {
    AVLOG(2, kMemberModule, "CAVGUserInfoMgr::IncMerge() - dwCount = %lu",
          static_cast<unsigned long>(m_pending.size()));
    // Drops what the list already includes: at sequence 12, parked 11 and 12 go and 14 stays.
    m_pending.erase(m_pending.begin(), m_pending.upper_bound(m_dwUpdateSeq));
    AVLOG(2, kMemberModule, "Valid Push Data - dwCount = %lu",
          static_cast<unsigned long>(m_pending.size()));
    auto it = m_pending.find(m_dwUpdateSeq + 1);
    if (it == m_pending.end()) return;
    TagObjPtr<Sc0x19_0x1A::tagDataRecv> push = it->second;
    m_pending.erase(it);
    // Records are shared with the current list until a change touches them (ApplyEntries
    // copies before it writes). Only this thread, under the merge mutex, writes the map.
    MemberMap working = m_members;
    m_dwUpdateSeq = push->dwSeq;
    ApplyEntries(working, *push.Get());
    InternalResetAllLocked(std::move(working), notes);
  }
}

// Applies one push to the working map: change value 1 is a join, 2 a leave, 3 a state change, and
// other values are skipped. The caller holds the merge mutex, which guards the order counter.
void CAVGUserInfoMgr::ApplyEntries(MemberMap& map, const Sc0x19_0x1A::tagDataRecv& push) {
  const std::uint64_t self = AVGAPI_GetSDKUin();
  // Replaces an existing record of the same uin and gives it the highest order, so a member who
  // joins again moves to the end.
  auto add = [&](const tagUserInfo& e, std::uint8_t flag, std::uint32_t quit) {
    AVObjectPtr<tagAVGUserInfo> info;
    info.Adopt(new tagAVGUserInfo);
    info->u64Uin = e.u64Uin;
    info->cFlag = flag;
    info->cClientType = e.cClientType;
    info->dwQuitMark = quit;
    info->dwOrder = ++m_dwOrder;
    map[e.u64Uin] = info;
  };
  for (std::uint32_t i = 0; i < push.vecUsers.GetCount(); ++i) {
    const tagUserInfo& e = *push.vecUsers.Get(i);
    auto it = map.find(e.u64Uin);
    // The working map shares its records with the live list, which getters read under the other
    // mutex. Writing in place would race with them and would also hide the change from the
    // old-against-new comparison.
    if (it != map.end() && it->second->GetRefCountForTesting() > 1) {
      // Shared with the current list: write a copy.
      AVObjectPtr<tagAVGUserInfo> own;
      own.Adopt(CopyOf(*it->second.Get()));
      it->second = own;
    }
    switch (e.wChangeValue) {
      case 1:
        add(e, e.cFlag, 0);
        break;
      case 2:
        // A leave for the SDK's own uin is ignored; without that record the whole list would be
        // refused.
        if (e.u64Uin == self) break;
        // With `dwKeepQuit` 1 a member who left stays listed, marked as quit, and is added if
        // unknown. Otherwise the record is removed.
        if (push.dwKeepQuit == 1) {
          if (it == map.end()) {
            add(e, 5, 1);
          } else {
            it->second->cFlag = 5;
            it->second->cClientType = e.cClientType;
            it->second->dwQuitMark = 1;
          }
        } else if (it != map.end()) {
          map.erase(it);
        }
        break;
      case 3:
        if (it == map.end()) {
          add(e, e.cFlag, 0);
        } else {
          tagAVGUserInfo& m = *it->second.Get();
          const bool wasQuit = m.HasQuited();
          m.cFlag = e.cFlag;
          m.cClientType = e.cClientType;
          // A member who comes back goes to the end: with orders 1, 2, 3 the first one returns as
          // 4, and the list reads second, third, first.
          if (wasQuit && !m.HasQuited()) m.dwOrder = ++m_dwOrder;
        }
        break;
      default:
        break;
    }
  }
}

// Every new list ends up here, from a fetch, a push or `ResetUserList`. It works out the
// differences, swaps the list in and queues the notifications in the order delete, update, join,
// position. If the own uin is missing or an array cannot be made, the old list stays and nothing
// is queued.
void CAVGUserInfoMgr::InternalResetAllLocked(MemberMap next, Notes& notes) {
  AVLOG(2, kMemberModule, "CAVGUserInfoMgr::InternalResetAll()");
  if (next.find(AVGAPI_GetSDKUin()) == next.end()) {
    AVLOG(1, kMemberModule, "SelfUin is not found in CAVGUserInfoMgr::InternalResetAll()");
    return;
  }
  AVObjectPtr<bi_array> deleted, updated, joined;
  deleted.Adopt(NewArray());
  updated.Adopt(NewArray());
  joined.Adopt(NewArray());
  if (!deleted || !updated || !joined) return;
  // Only the merge path writes the member map, and it holds the merge mutex: reading it here
  // needs no copy.
  const MemberMap& old = m_members;
  const MemberVector oldSorted = SortedByOrder(old);
  const MemberVector newSorted = SortedByOrder(next);
  for (const auto& [uin, info] : old) {
    auto it = next.find(uin);
    if (it == next.end()) {
      AVLOG(2, kMemberModule, "*******************User Delete - u64Uin=%llu",
            static_cast<unsigned long long>(uin));
      AppendCopy(deleted.Get(), *info.Get());
    } else if (!info->SameState(*it->second.Get())) {
      AVLOG(2, kMemberModule, "*******************User Update - u64Uin=%llu, cFlag=%u",
            static_cast<unsigned long long>(uin), it->second->cFlag);
      AppendCopy(updated.Get(), *it->second.Get());
    }
  }
  std::uint32_t media = 0;
  for (const auto& [uin, info] : next) {
    if (info->HasAnyMedia()) ++media;
    if (old.find(uin) == old.end()) {
      AVLOG(2, kMemberModule, "*******************User Join - u64Uin=%llu, cFlag=%u",
            static_cast<unsigned long long>(uin), info->cFlag);
      AppendCopy(joined.Get(), *info.Get());
    }
  }
  // Taken before the swap, because `old` refers to `m_members` and means the new list afterwards.
  const size_t oldCount = old.size();
  // The uins are copied out because the swap below frees old records, which would leave the
  // pointers in `oldSorted` dangling. `newSorted` stays usable, since its records move into
  // `m_members`.
  std::vector<std::uint64_t> oldOrder;
  oldOrder.reserve(oldSorted.size());
  for (const tagAVGUserInfo* info : oldSorted) oldOrder.push_back(info->u64Uin);
  {
    MemberMap gone;  // the old records go after the lock
    std::lock_guard<std::mutex> lock(m_memberMutex);
    gone.swap(m_members);
    m_members.swap(next);
    m_dwMediaCount = media;
  }
  AVObjectPtr<IAVGUserInfoSink> sink = m_pSink;
  if (!sink) return;
  // Each note holds its own references to the sink and the array, so both live until the note has
  // run.
  if (deleted->GetCount() > 0) notes.push_back([sink, deleted] { sink->OnUserDelete(deleted.Get()); });
  if (updated->GetCount() > 0) {
    notes.push_back([sink, updated] { sink->OnUserInfoUpdate(updated.Get()); });
  }
  if (joined->GetCount() > 0) notes.push_back([sink, joined] { sink->OnUserJoin(joined.Get()); });
  AVLOG(2, kMemberModule, "*******************Local User Count=%lu",
        static_cast<unsigned long>(oldCount));
  // A change of state alone does not count as a move. With old order A, B, C and new order B, C, D
  // the sizes match, but the first position already differs, so the full list is sent.
  bool moved = oldOrder.size() != newSorted.size();
  for (size_t i = 0; !moved && i < oldOrder.size(); ++i) {
    moved = oldOrder[i] != newSorted[i]->u64Uin;
  }
  if (!moved) return;
  AVObjectPtr<bi_array> list;
  list.Adopt(NewArray());
  if (!list) return;
  int position = 0;
  for (const tagAVGUserInfo* info : newSorted) {
    AVLOG(1, kMemberModule,
          "[user list: %d, cFlag = %x, HasAudio = %d, IsAudioBaned = %d, HasVideo = %d, "
          "HasScreenShare = %d, HasQuited = %d.",
          ++position, info->cFlag, info->HasAudio(), info->IsAudioBaned(), info->HasVideo(),
          info->HasScreenShare(), info->HasQuited());
    AppendCopy(list.Get(), *info);
  }
  notes.push_back([sink, list] { sink->OnUserPosChanged(list.Get()); });
}

// Empties the list and sets the sequence back to 0, so the next fetch asks from the start. The
// null list in the last notification stands for "no members" and is sent even when the list was
// already empty.
void CAVGUserInfoMgr::ClearAllLocked(Notes& notes) {
  AVLOG(2, kMemberModule, "CAVGUserInfoMgr::ClearAll()");
  AVObjectPtr<bi_array> gone;
  gone.Adopt(NewArray());
  if (!gone) return;
  m_dwUpdateSeq = 0;
  m_dwOrder = 0;
  MemberMap old;
  {
    std::lock_guard<std::mutex> lock(m_memberMutex);
    old.swap(m_members);
    m_dwMediaCount = 0;
  }
  for (const auto& [uin, info] : old) {
    AVLOG(2, kMemberModule, "*******************User Quit - u64Uin=%llu",
          static_cast<unsigned long long>(uin));
    AppendCopy(gone.Get(), *info.Get());
  }
  AVObjectPtr<IAVGUserInfoSink> sink = m_pSink;
  if (!sink) return;
  if (!old.empty()) notes.push_back([sink, gone] { sink->OnUserDelete(gone.Get()); });
  notes.push_back([sink] { sink->OnUserPosChanged(nullptr); });
}

// Frees the fetch slot, takes over the fetched list and then catches up with the pushes parked
// meanwhile.
void CAVGUserInfoMgr::Fetch_OnCallback(std::int32_t eResult, Cs0x0B_0x0C::tagDataReply* reply) {
  Notes notes;
  bool refetch = false;
  std::uint32_t refetchSeq = 0;
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    m_bFetching = false;
    if (eResult == EAVGCALLBACK_FAIL || eResult == EAVGCALLBACK_TIMEOUT) {
      // Only failed or timed-out requests count. Any other result, even an unknown return code,
      // sets the count back to 0, so the limit is about failures in a row.
      ++m_dwFailCount;
    } else {
      m_dwFailCount = 0;
      const std::int32_t code = reply != nullptr ? reply->nRetCode : 1;
      if (reply == nullptr) {
        AVLOG(1, kMemberModule, "FetchAll Failed, Unknown nRetCode = %ld", 1L);
      } else if (code == 0) {
        if (reply->vecMembers.GetCount() > 0) {
          AVLOG(2, kMemberModule,
                "FetchAll OK, UpdateSeq is changed - dwOldSeq = %lu, dwNewSeq = %lu",
                static_cast<unsigned long>(m_dwUpdateSeq),
                static_cast<unsigned long>(reply->dwNewSeq));
          m_dwUpdateSeq = reply->dwNewSeq;
          m_dwOrder = 0;
          MemberMap next;
          AVLOG(2, kMemberModule, "*******************Server User Count=%lu",
                static_cast<unsigned long>(reply->vecMembers.GetCount()));
          for (std::uint32_t i = 0; i < reply->vecMembers.GetCount(); ++i) {
            const tagUserInfo& u = *reply->vecMembers.Get(i);
            AVObjectPtr<tagAVGUserInfo> info;
            info.Adopt(new tagAVGUserInfo);
            info->u64Uin = u.u64Uin;
            info->cFlag = u.cFlag;
            info->cClientType = u.cClientType;
            info->dwOrder = ++m_dwOrder;
            AVLOG(2, kMemberModule, "[%lu]%llu cFlag=%u", static_cast<unsigned long>(info->dwOrder),
                  static_cast<unsigned long long>(u.u64Uin), u.cFlag);
            next[u.u64Uin] = info;
          }
          InternalResetAllLocked(std::move(next), notes);
        } else {
          AVLOG(2, kMemberModule, "FetchAll OK, UpdateSeq is not changed - dwSeq = %lu",
                static_cast<unsigned long>(m_dwUpdateSeq));
        }
        // Parked pushes that the fetched list covers are dropped. With a list at 20 and 19, 20 and
        // 22 parked, just 22 remains; 21 is missing, so the gap wait starts. Had 21 been parked
        // too, both would be merged now.
        m_pending.erase(m_pending.begin(), m_pending.upper_bound(reply->dwNewSeq));
        if (!m_pending.empty()) {
          if (m_pending.count(m_dwUpdateSeq + 1) != 0) {
            if (m_bWaiting) {
              KillTimer(kTimerGapWait);
              m_bWaiting = false;
            }
            IncMergeLocked(notes);
          }
          if (!m_pending.empty()) StartGapWaitLocked();
        }
      } else if (code == -15) {
        AVLOG(2, kMemberModule, "FetchAll OK, No UserInfo Changed - nRetCode = %ld",
              static_cast<long>(code));
      } else if (code == -8 || code == -10 || code == -11 || code == -12) {
        AVLOG(1, kMemberModule, "FetchAll Failed, Clear All UserInfo - nRetCode = %ld",
              static_cast<long>(code));
        // These return codes end the membership: the sink hears the deletions and the empty list
        // first, then the refusal with its code.
        ClearAllLocked(notes);
        if (AVObjectPtr<IAVGUserInfoSink> sink = m_pSink) {
          const std::uint16_t sub = reply->wSubCmdReply;
          notes.push_back([sink, sub, code] { sink->OnServerRefused(sub, code); });
        }
        m_dwFailCount = 0;
      } else {
        AVLOG(1, kMemberModule, "FetchAll Failed, Unknown nRetCode = %ld",
              static_cast<long>(code));
      }
    }
    // A limit of 0 turns this off. With 3, the third failure in a row clears the list and counting
    // starts again.
    if (m_dwFailLimit != 0 && m_dwFailCount >= m_dwFailLimit) {
      ClearAllLocked(notes);
      m_dwFailCount = 0;
    }
    (void)refetch;
    (void)refetchSeq;
  }
  Raise(notes);
}

void CAVGUserInfoMgr::OnTimer(std::uint32_t timerId) {
  if (timerId == kTimerFetchAll) {
    DoFetchAll();
    return;
  }
  if (timerId != kTimerGapWait) return;
  Notes notes;
  bool fetch = false;
  std::uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(m_mergeMutex);
    m_bWaiting = false;
    // While a fetch is out nothing is done here, because its answer deals with the parked pushes
    // itself.
    if (!m_pending.empty() && !m_bFetching) {
      if (m_pending.count(m_dwUpdateSeq + 1) != 0) {
        IncMergeLocked(notes);
        if (!m_pending.empty()) StartGapWaitLocked();
      } else {
        // The gap is still open after the wait: start over from a full list.
        m_pending.clear();
        // The slot is claimed under the lock, but the request goes out after it is released, since
        // `SendFetch` takes the same mutex.
        fetch = BeginFetchLocked(&seq);
      }
    }
  }
  Raise(notes);
  if (fetch) SendFetch(seq);
}

// Must be called without the merge mutex: the sinks run inside this loop and may call methods that
// take it.
void CAVGUserInfoMgr::Raise(Notes& notes) {
  for (auto& note : notes) note();
  notes.clear();
}

std::uint32_t CAVGUserInfoMgr::GetUpdateSeqForTesting() {
  std::lock_guard<std::mutex> lock(m_mergeMutex);
  return m_dwUpdateSeq;
}

size_t CAVGUserInfoMgr::PendingCountForTesting() {
  std::lock_guard<std::mutex> lock(m_mergeMutex);
  return m_pending.size();
}

}  // namespace morvane::av
