#include "av/engine/Common/AVGInsideParam.h"

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/Include/IMultiMediaEngine.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"

namespace morvane::av {

namespace {
constexpr const char* kInsideModule = "unnamed";
}

CAVGInsideParam* CAVGInsideParam::GetInstance() {
  static CAVGInsideParam* instance = new CAVGInsideParam;  // lives until process exit
  return instance;
}

CAVGInsideParam::CAVGInsideParam() {
  if (!udtns::UDTCreateParam(&m_pUDTParam, this) || m_pUDTParam == nullptr) {
    m_pUDTParam = nullptr;
    AVLOG(1, kInsideModule, "GetUDTParam Failed!");
  }
}

void CAVGInsideParam::SetCongestionSkipInfo(bool skip, std::uint32_t leftFrames,
                                            std::uint32_t totalFrames) {
  // Declared before the lock, so dropped after it: the last reference to an engine runs its
  // teardown, which must not run under the bridge's lock.
  AVObjectPtr<IMultiMediaEngine> engine;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bEngineRegistered) return;
  engine = m_engine.Lock();
  if (!engine) return;
  // Under the lock, so that an engine's unregistration (which clears the decision) is never
  // overtaken by a decision made for it.
  CMEInsideParam::GetInstance()->SetCongestionSkipInfo(skip, leftFrames, totalFrames);
  if (skip && totalFrames != 0) {
    const std::uint32_t kept = leftFrames < totalFrames ? leftFrames : totalFrames;
    m_dwSkipRateSum += (totalFrames - kept) * 10000u / totalFrames;
  }
  ++m_dwSkipSamples;
}

void CAVGInsideParam::SetSendBufferLength(std::uint32_t ms) {
  m_dwUnsendSum.fetch_add(ms);
  m_dwUnsendSamples.fetch_add(1);
}

void CAVGInsideParam::SetSendLossInfo(std::uint32_t lossRate, std::uint32_t transmissions,
                                      std::uint32_t acknowledged, std::uint32_t resends, bool) {
  m_dwLossRate.store(lossRate);
  m_dwLossPackets.store(transmissions);
  m_dwLossDelivered.store(acknowledged);
  m_dwLossResends.store(resends);
}

void CAVGInsideParam::SetCwnd(std::uint32_t packets) { m_dwSendCwnd.store(packets); }

std::uint8_t CAVGInsideParam::GetUDTModeFlag() {
  return m_pUDTParam != nullptr && m_pUDTParam->IsUDTModeOn() ? 1 : 0;
}

void CAVGInsideParam::SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                                  std::int32_t subDiff) {
  if (m_pUDTParam != nullptr) m_pUDTParam->SetSyncDiff(tinyId, mainDiff, minDiff, subDiff);
}

// The media engine calls this when a video jitter buffer overflows, with that buffer's sender and
// four words it always leaves 0. The UDT receiver's end of the pass-through keeps only the sender
// (with the tick of the call, holding that member's sync shifts at zero for a while): the sender
// is all there is to pass on.
void CAVGInsideParam::SetRecvParam(std::uint64_t senderId, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t) {
  if (m_pUDTParam != nullptr) m_pUDTParam->SetRecvObject(senderId);
}

void CAVGInsideParam::SetMediaEngine(IMultiMediaEngine* engine) {
  bool reset = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (engine != nullptr) {
      CMEInsideParam::GetInstance()->SetObserver(this);
      m_engine.Reset(engine);
      m_bEngineRegistered = true;
      return;
    }
    if (m_bEngineRegistered) {
      CMEInsideParam::GetInstance()->SetObserver(nullptr);
      // The last room's congestion must not slow the next room's encoder (a room without UDT
      // never reports a decision of its own).
      CMEInsideParam::GetInstance()->SetCongestionSkipInfo(false, 0, 0);
      m_bEngineRegistered = false;
      reset = true;
    }
    m_engine.Reset(nullptr);
  }
  if (reset) ResetParam();
}

void CAVGInsideParam::ResetParam() {
  AVLOG(2, kInsideModule, "InsideParam::ResetParam");
  m_dwLossRate = m_dwLossPackets = m_dwLossDelivered = m_dwLossResends = 0;
  m_dwUnsendSum = m_dwUnsendSamples = 0;
  m_dwSendCwnd = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwSkipRateSum = m_dwSkipSamples = 0;
    m_engine.Reset(nullptr);
  }
  if (m_pUDTParam != nullptr) m_pUDTParam->Reset();
}

void CAVGInsideParam::SetSkipInfoTable(const udtns::UDTSkipInfo* table, std::uint32_t count,
                                       bool bMic) {
  if (table == nullptr || count == 0 || m_pUDTParam == nullptr) return;
  m_pUDTParam->SetSkipInfoTable(table, static_cast<std::int32_t>(count), bMic);
}

std::uint32_t CAVGInsideParam::GetAvgUnsendData() {
  const std::uint32_t sum = m_dwUnsendSum.exchange(0);
  const std::uint32_t samples = m_dwUnsendSamples.exchange(0);
  return samples == 0 ? 0 : sum / samples;
}

std::uint32_t CAVGInsideParam::GetAvgSkipFrameRate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::uint32_t average = m_dwSkipSamples == 0 ? 0 : m_dwSkipRateSum / m_dwSkipSamples;
  m_dwSkipRateSum = m_dwSkipSamples = 0;
  return average;
}

std::uint32_t CAVGInsideParam::GetSendLossInfo(std::uint32_t* packets, std::uint32_t* delivered,
                                               std::uint32_t* resends) {
  if (packets != nullptr) *packets = m_dwLossPackets.load();
  if (delivered != nullptr) *delivered = m_dwLossDelivered.load();
  if (resends != nullptr) *resends = m_dwLossResends.load();
  return m_dwLossRate.load();
}

void CAVGInsideParam::GetTotalSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  if (speed != nullptr) *speed = 0;
  if (packetRate != nullptr) *packetRate = 0;
  if (m_pUDTParam != nullptr) m_pUDTParam->GetTotalSendSpeed(speed, packetRate);
}

void CAVGInsideParam::GetFirstSendSpeed(std::uint32_t* speed, std::uint32_t* packetRate) {
  if (speed != nullptr) *speed = 0;
  if (packetRate != nullptr) *packetRate = 0;
  if (m_pUDTParam != nullptr) m_pUDTParam->GetFirstSendSpeed(speed, packetRate);
}

void CAVGInsideParam::SetUdtLogDetail(std::uint8_t detail) {
  m_cUdtLogDetail.store(detail);
  AVLOG(2, kInsideModule, "SetUdtLogDetail %d", static_cast<int>(detail));
}

void CAVGInsideParam::ResetForTesting() {
  SetMediaEngine(nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dwSkipRateSum = m_dwSkipSamples = 0;
  m_dwUnsendSum = m_dwUnsendSamples = 0;
  m_dwLossRate = m_dwLossPackets = m_dwLossDelivered = m_dwLossResends = 0;
  m_dwSendCwnd = 0;
}

}  // namespace morvane::av
