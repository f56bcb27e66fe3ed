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
// Thread safety: the UDT callbacks come from the sender's threads, the media engine's calls from
// its encode and decode threads, the readers from the room logic's task thread. `m_mutex` guards
// the media engine holder and the skip statistics; the other figures are single atomics written
// by one party and read by another.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "MediaEngine/Common/CMEInsideParam.h"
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

  // With an engine: registers the media-engine face and keeps a weak hold on the engine. With
  // none: when an engine was registered, unregisters the face, lifts the last skip decision and
  // runs `ResetParam`; then drops the hold. The room's video logic calls it when it gets its
  // engine and at its close.
  void SetMediaEngine(IMultiMediaEngine* engine);
  // Zeroes every figure and the skip statistics, drops the engine hold, resets the UDT object.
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

 private:
  CAVGInsideParam();
  ~CAVGInsideParam() override = default;

  std::mutex m_mutex;
  AVWeakPtr<IMultiMediaEngine> m_engine;  // guarded by m_mutex
  bool m_bEngineRegistered = false;       // guarded by m_mutex
  std::uint32_t m_dwSkipRateSum = 0;      // guarded by m_mutex
  std::uint32_t m_dwSkipSamples = 0;      // guarded by m_mutex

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
