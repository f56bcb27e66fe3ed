/*
 * Keeps the tables, pointers and flags that the UDT classes and the rest of the engine exchange,
 * all behind one mutex. Reads go through a registered counter or estimator while the lock is held,
 * so clearing a registration waits for a read in progress. Reports copy the callback pointer under
 * the lock and call it after release; calls into the receiver are counted instead, so that
 * replacing it can wait for them. The loss flag set by ReportLoss feeds back into IsUDTModeOn
 * until Reset clears it.
 */
#include "av/engine/UDT/udt/UDTInsideParam.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/common/UDTStat.h"
#include "av/engine/UDT/udt/AVGRTT.h"
#include "av/engine/UDT/udt/IUDTRecv.h"

namespace morvane::av::udtns {

namespace {
constexpr const char* kParamTag = "CUDTInsideParam";
}  // namespace

// The first call builds the object; C++ makes concurrent first calls wait for that one
// construction.
CUDTInsideParam& CUDTInsideParam::GetInstance() {
  // Never destroyed: senders and receivers report through it on their threads up to the exit.
  static CUDTInsideParam* const instance = new CUDTInsideParam;
  return *instance;
}

CUDTInsideParam::CUDTInsideParam() {
  UDT_LOG(kUDTLogError, kParamTag, "CUDTInsideParam Constructor");
}

CUDTInsideParam::~CUDTInsideParam() {
  // The tables come from calloc, hence free, which ignores a slot that was never filled.
  for (UDTSkipInfo* t : m_pSkipTable) std::free(t);
  UDT_LOG(kUDTLogError, kParamTag, "CUDTInsideParam Destructor");
}

// Copies the caller's entries, so the caller keeps its array. A null table or a count of zero or
// less leaves the stored table as it was rather than clearing it.
void CUDTInsideParam::SetSkipInfoTable(const UDTSkipInfo* table, std::int32_t count, bool bMic) {
  if (table == nullptr || count <= 0) return;
  const std::uint32_t n = static_cast<std::uint32_t>(count);
  const int k = bMic ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An equal count reuses the array: replacing 3 entries by 3 others only overwrites them, while
    // going from 3 to 5 allocates anew.
    if (m_pSkipTable[k] == nullptr || m_uSkipCount[k] != n) {
      // Allocating before freeing means a failed allocation leaves the old table and its count
      // intact and matching.
      auto* fresh = static_cast<UDTSkipInfo*>(std::calloc(n, sizeof(UDTSkipInfo)));
      if (fresh == nullptr) return;
      std::free(m_pSkipTable[k]);
      m_pSkipTable[k] = fresh;
    }
    std::memcpy(m_pSkipTable[k], table, n * sizeof(UDTSkipInfo));
    m_uSkipCount[k] = n;
  }
  // Logs from the caller's array, since the stored one may be replaced once the lock is released.
  for (std::uint32_t i = 0; i < n; ++i) {
    UDT_LOG(kUDTLogDebug, kParamTag, "UDTSkipTable DataLen:%ums,LeftFrm:%u,TotalFrm:%u, bMic:%d",
            table[i].DataLen, table[i].LeftFrm, table[i].TotalFrm, bMic ? 1 : 0);
  }
}

// The index is not checked here, so callers must pass one below kSpeedCounters. Either output may
// be null.
std::uint32_t CUDTInsideParam::ReadSpeed(std::uint32_t index, std::uint32_t* speed,
                                         std::uint32_t* packetRate) {
  std::uint32_t s = 0, p = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counter is used under the lock, so its owner can delete it once RegisterSpeedStat has
    // cleared the slot.
    if (UDTSpeedStat* c = m_pSpeed[index]) {
      p = c->GetPacketRate();
      s = c->GetSpeed();
    }
  }
  if (speed != nullptr) *speed = s;
  if (packetRate != nullptr) *packetRate = p;
  return s;
}

void CUDTInsideParam::ReadAndLog(std::uint32_t index, const char* name, int level,
                                 std::uint32_t* speed, std::uint32_t* packetRate) {
  // Reads into locals so the log has both values even when the caller passes null outputs.
  std::uint32_t s = 0, p = 0;
  ReadSpeed(index, &s, &p);
  if (speed != nullptr) *speed = s;
  if (packetRate != nullptr) *packetRate = p;
  // The pointer is only printed, never followed. It is fetched under a second lock, so it can
  // differ from the counter just read if a registration came between.
  const void* counter;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    counter = m_pSpeed[index];
  }
  UDT_LOG(level, kParamTag, "%s:%u,Packet:%u,Speed:%p", name, s, p, counter);
}

void CUDTInsideParam::GetTotalSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kTotalSend, "GetTotalSendSpeed", kUDTLogError, speed, packetRate);
}
void CUDTInsideParam::GetFirstSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadSpeed(kFirstSend, speed, packetRate);
}
void CUDTInsideParam::GetTotalAudioSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kAudioSend, "GetTotalAudioSendSpeed", kUDTLogDebug, speed, packetRate);
}
std::uint32_t CUDTInsideParam::GetReservedSpeed3(std::uint32_t* speed, std::uint32_t* rate) {
  return ReadSpeed(3, speed, rate);
}
void CUDTInsideParam::GetTotalVideoSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kVideoSend, "GetTotalVideoSendSpeed", kUDTLogDebug, speed, packetRate);
}
std::uint32_t CUDTInsideParam::GetReservedSpeed5(std::uint32_t* speed, std::uint32_t* rate) {
  return ReadSpeed(5, speed, rate);
}
void CUDTInsideParam::GetTotalRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kTotalRecv, "GetTotalRecvSpeed", kUDTLogError, speed, packetRate);
}
std::uint32_t CUDTInsideParam::GetReservedSpeed7(std::uint32_t* speed, std::uint32_t* rate) {
  return ReadSpeed(7, speed, rate);
}
void CUDTInsideParam::GetTotalAudioRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kAudioRecv, "GetTotalAudioRecvSpeed", kUDTLogDebug, speed, packetRate);
}
std::uint32_t CUDTInsideParam::GetReservedSpeed9(std::uint32_t* speed, std::uint32_t* rate) {
  return ReadSpeed(9, speed, rate);
}
void CUDTInsideParam::GetTotalVideoRecvSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  ReadAndLog(kVideoRecv, "GetTotalVideoRecvSpeed", kUDTLogDebug, speed, packetRate);
}
std::uint32_t CUDTInsideParam::GetReservedSpeed11(std::uint32_t* speed, std::uint32_t* rate) {
  return ReadSpeed(11, speed, rate);
}

std::uint32_t CUDTInsideParam::GetRTT() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pRTT != nullptr ? m_pRTT->GetEffectiveRTT() : 0;
}

// Mode 0 gives false and mode 4 true. Mode 1 gives true until a loss is reported and false
// afterwards; mode 5 stays true either way.
bool CUDTInsideParam::IsUDTModeOn() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool bit2 = (m_uUDTMode & 4) != 0;
  if ((m_uUDTMode & 1) == 0) return bit2;
  return m_bLossSeen ? bit2 : true;
}

// Tables, counters, callback and receiver stay registered.
void CUDTInsideParam::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bLossSeen = false;
  m_uUDTMode = 0;
}

// Each non-null result must be paired with one LeaveRecv. A null result was not counted, so
// calling LeaveRecv for it would wrap the unsigned count and block RegisterRecv.
IUDTRecv* CUDTInsideParam::EnterRecv() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pRecv != nullptr) ++m_uRecvCalls;
  return m_pRecv;
}

void CUDTInsideParam::LeaveRecv() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_uRecvCalls;
  }
  // Notifying after the unlock lets a woken RegisterRecv take the mutex at once.
  m_recvIdle.notify_all();
}

void CUDTInsideParam::SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                                  std::int32_t subDiff) {
  if (IUDTRecv* recv = EnterRecv()) {
    recv->SetSyncDiff(tinyId, mainDiff, minDiff, subDiff);
    LeaveRecv();
  }
  if (mainDiff != 0 || minDiff != 0 || subDiff != 0) {
    UDT_LOG(kUDTLogInfo, kParamTag, "SetSyncDiff TinyId:%llu MainDiff:%d MinDiff:%d SubDiff:%d",
            static_cast<unsigned long long>(tinyId), mainDiff, minDiff, subDiff);
  }
}

void CUDTInsideParam::SetRecvObject(std::uint64_t uin) {
  if (IUDTRecv* recv = EnterRecv()) {
    recv->SetRecvObject(uin);
    LeaveRecv();
  }
}

// Does not wait for a report in progress, so the old callback must outlive any such call.
void CUDTInsideParam::SetCallback(IUDTParamCallback* callback) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pCallback = callback;
}

void CUDTInsideParam::RegisterSpeedStat(UDTSpeedStat* counter, std::uint32_t index) {
  if (index >= kSpeedCounters) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pSpeed[index] = counter;
}

void CUDTInsideParam::RegisterRTT(AVGRTT* estimator) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pRTT = estimator;
}

void CUDTInsideParam::RegisterRecv(IUDTRecv* recv) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait releases the mutex, letting LeaveRecv lower the count, and holds it again when the
  // pointer changes, so no call slips in between. Calling this from inside a receiver call would
  // wait forever on that call's own count.
  m_recvIdle.wait(lock, [this] { return m_uRecvCalls == 0; });
  m_pRecv = recv;
}

std::vector<UDTSkipInfo> CUDTInsideParam::GetSkipTable(bool bMic) {
  const int k = bMic ? 1 : 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pSkipTable[k] == nullptr) return {};
  // Copied under the lock because SetSkipInfoTable may overwrite or free the array.
  return std::vector<UDTSkipInfo>(m_pSkipTable[k], m_pSkipTable[k] + m_uSkipCount[k]);
}

// Leaves the loss flag alone: setting mode 1 after a reported loss gives IsUDTModeOn false
// straight away.
void CUDTInsideParam::SetUDTMode(std::uint32_t mode) {
  UDT_LOG(kUDTLogDebug, kParamTag, "SetUDTMode UDTMode:%lu", static_cast<unsigned long>(mode));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uUDTMode = mode;
}

std::uint32_t CUDTInsideParam::GetUDTMode() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uUDTMode;
}

// Returning a copy lets reports call out without the non-recursive mutex, so a callback may use
// this object again.
IUDTParamCallback* CUDTInsideParam::Callback() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pCallback;
}

void CUDTInsideParam::ReportSkip(bool skip, std::uint32_t left, std::uint32_t total) {
  if (IUDTParamCallback* cb = Callback()) cb->SetCongestionSkipInfo(skip, left, total);
}

void CUDTInsideParam::ReportSendBufferLength(std::uint32_t ms) {
  if (IUDTParamCallback* cb = Callback()) cb->SetSendBufferLength(ms);
}

void CUDTInsideParam::ReportLoss(std::uint32_t lossRate, std::uint32_t transmissions,
                                 std::uint32_t acknowledged, std::uint32_t resends) {
  bool before;
  IUDTParamCallback* cb;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before the update, so the first non-zero loss rate is reported with false and later
    // reports with true, even those with rate 0, until a reset.
    before = m_bLossSeen;
    if (lossRate != 0) m_bLossSeen = true;
    cb = m_pCallback;
  }
  if (cb != nullptr) cb->SetSendLossInfo(lossRate, transmissions, acknowledged, resends, before);
}

void CUDTInsideParam::ReportCwnd(std::uint32_t packets) {
  if (IUDTParamCallback* cb = Callback()) cb->SetCwnd(packets);
}

// The pointer holds until a table of another count replaces the array or ResetAllForTesting frees
// it.
const UDTSkipInfo* CUDTInsideParam::SkipTableDataForTesting(bool bMic) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pSkipTable[bMic ? 1 : 0];
}

// The count of receiver calls is not zeroed, since a running call still lowers it in LeaveRecv.
void CUDTInsideParam::ResetAllForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pCallback = nullptr;
  for (int k = 0; k < 2; ++k) {
    std::free(m_pSkipTable[k]);
    m_pSkipTable[k] = nullptr;
    m_uSkipCount[k] = 0;
  }
  std::fill(std::begin(m_pSpeed), std::end(m_pSpeed), nullptr);
  m_pRTT = nullptr;
  m_bLossSeen = false;
  m_uUDTMode = 0;
  m_pRecv = nullptr;
}

}  // namespace morvane::av::udtns
