#pragma once
// `CAVGInsideParam`: the one process-wide bridge between three parties that do not know each
// other: the UDT layer's parameter object (which reports frame-skip decisions, unsent data, send
// loss and the congestion window through the bridge's `IUDTParamCallback` face), the media
// engine's inside parameters (which receive the skip decisions and reach the UDT layer through
// the bridge's `IMEParamCallback` face) and the room logic (which reads read-and-reset averages
// every statistics period and hands the server's frame-skip tables down).
//
// Averages are read-and-reset: a reading covers exactly the reports since the previous one. The
// skip-rate average counts every skip report, so periods without skipping pull it towards 0; a
// report of 1 frame left of 12 counts (12 - 1) x 10000 / 12 = 9166.
//
// Media engines: every session's video logic registers the engine it gets and, at its close,
// takes back that registration only, so one session's close never cuts another's engine off.
// While any registration stands the bridge's media-engine face is registered with the media
// engine's inside parameters and skip decisions pass on; the last one's close unregisters the
// face, lifts the last decision and resets the figures.
//
// Thread safety: the UDT callbacks come from the sender's threads, the media engine's calls from
// its encode and decode threads, the readers from the room logic's task thread. `m_mutex` guards
// the registrations, the state to show the media engine and the skip statistics; the other
// figures are single atomics written by one party and read by another. Nothing is called out of
// the bridge under `m_mutex` (the media engine's inside parameters log, and the log runs the
// application's callback): every change of what the media engine must show raises a generation
// under the lock, the change is handed over after it, and a caller that finds the generation
// moved on meanwhile hands over the latest state again, so the last hand-over is never stale.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MediaEngine/include/CMEInsideParam.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

class IMultiMediaEngine;

class CAVGInsideParam final : public udtns::IUDTParamCallback, public IMEParamCallback {
 public:
  // Built on first use; lives until process exit.
  static CAVGInsideParam* GetInstance();

  // ---- IUDTParamCallback (UDT sender and congestion control) ----
  // With a media engine registered: hands the decision to the engine; with the flag set and a
  // non-zero total adds (total - left) x 10000 / total to the skip-rate sum; counts one sample.
  void SetCongestionSkipInfo(bool skip, std::uint32_t leftFrames,
                             std::uint32_t totalFrames) override;
  void SetSendBufferLength(std::uint32_t ms) override;
  void SetSendLossInfo(std::uint32_t lossRate, std::uint32_t transmissions,
                       std::uint32_t acknowledged, std::uint32_t resends,
                       bool lossSeenBefore) override;
  void SetCwnd(std::uint32_t packets) override;

  // ---- IMEParamCallback (media engine), forwarded to the UDT parameter object ----
  std::uint8_t GetUDTModeFlag() override;
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                   std::int32_t subDiff) override;
  void SetRecvParam(std::uint64_t senderId, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                    std::uint32_t d) override;

  // Registers an engine (a weak hold; none is ignored): the media-engine face is registered, and
  // skip decisions pass on while a registered engine lives. The room's video logic calls it when
  // it gets its engine.
  void SetMediaEngine(IMultiMediaEngine* engine);
  // Takes back the registration of `engine` (as its registrant holds it, the engine alive or
  // not); another's registration stays. After the last one: unregisters the face, lifts the
  // last skip decision and runs `ResetParam`. Nothing for an engine not registered. The video
  // logic calls it at its close.
  void ClearMediaEngine(const AVWeakPtr<IMultiMediaEngine>& engine);
  // Zeroes every figure and the skip statistics, resets the UDT object.
  void ResetParam();
  // Hands a non-empty table (`count` entries of three u32) to the UDT layer.
  void SetSkipInfoTable(const udtns::UDTSkipInfo* table, std::uint32_t count, bool bMic);

  // Read-and-reset averages (0 without samples).
  std::uint32_t GetAvgUnsendData();
  std::uint32_t GetAvgSkipFrameRate();
  // The last send loss figures; answers the loss rate (1/10000).
  std::uint32_t GetSendLossInfo(std::uint32_t* packets, std::uint32_t* delivered,
                                std::uint32_t* resends);
  std::uint32_t GetSendCwnd() const { return m_dwSendCwnd.load(); }
  void GetTotalSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate);
  void GetFirstSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate);
  void SetUdtLogDetail(std::uint8_t detail);
  std::uint8_t GetUdtLogDetail() const { return m_cUdtLogDetail.load(); }

  // Back to the state of construction (tests in one process share the object).
  void ResetForTesting();
  // Whether another thread holds the bridge's lock (call it off the thread under test).
  bool LockHeldForTesting();

 private:
  CAVGInsideParam();
  ~CAVGInsideParam() override = default;

  // Brings the media engine's inside parameters to the latest state; m_mutex not held.
  void PublishToMediaEngine();

  std::mutex m_mutex;
  // Registration order: the last entry whose engine lives receives the skip decisions.
  std::vector<AVWeakPtr<IMultiMediaEngine>> m_engines;  // guarded by m_mutex
  MECongestionSkipInfo m_decision;                      // to show; guarded by m_mutex
  std::uint64_t m_generation = 0;                       // of the above; guarded by m_mutex
  std::uint32_t m_dwSkipRateSum = 0;                    // guarded by m_mutex
  std::uint32_t m_dwSkipSamples = 0;                    // guarded by m_mutex

  udtns::IUDTParam* m_pUDTParam = nullptr;  // the process-wide UDT object, or none
  std::atomic<std::uint32_t> m_dwUnsendSum{0};
  std::atomic<std::uint32_t> m_dwUnsendSamples{0};
  std::atomic<std::uint32_t> m_dwLossRate{0};
  std::atomic<std::uint32_t> m_dwLossPackets{0};
  std::atomic<std::uint32_t> m_dwLossDelivered{0};
  std::atomic<std::uint32_t> m_dwLossResends{0};
  std::atomic<std::uint32_t> m_dwSendCwnd{0};
  std::atomic<std::uint8_t> m_cUdtLogDetail{0};
};

}  // namespace morvane::av
