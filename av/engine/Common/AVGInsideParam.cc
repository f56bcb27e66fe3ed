#include "av/engine/Common/AVGInsideParam.h"

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/AVGEnvParam.h"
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
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_engines.rbegin(); it != m_engines.rend() && !engine; ++it) {
      engine = it->Lock();
    }
    if (!engine) return;
    m_decision = {skip, leftFrames, totalFrames};
    ++m_generation;
    if (skip && totalFrames != 0) {
      const std::uint32_t kept = leftFrames < totalFrames ? leftFrames : totalFrames;
      m_dwSkipRateSum += (totalFrames - kept) * 10000u / totalFrames;
    }
    ++m_dwSkipSamples;
  }
  PublishToMediaEngine();
}

void CAVGInsideParam::PublishToMediaEngine() {
  CMEInsideParam* inside = CMEInsideParam::GetInstance();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    const std::uint64_t generation = m_generation;
    const bool open = !m_engines.empty();
    const MECongestionSkipInfo decision = m_decision;
    lock.unlock();
    inside->SetObserver(open ? this : nullptr);
    inside->SetCongestionSkipInfo(decision.skip, decision.framesLeft, decision.framesTotal);
    lock.lock();
    // A change made meanwhile may have been handed over before this one: hand over again.
    if (m_generation == generation) return;
  }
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
  if (engine == nullptr) return;
  const AVWeakPtr<IMultiMediaEngine> held(engine);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry whose engine is gone decides nothing more; its registrant's close then finds none.
    std::erase_if(m_engines, [&held](const AVWeakPtr<IMultiMediaEngine>& e) {
      return e.SameTarget(held) || e.IsExpired();
    });
    m_engines.push_back(held);
    ++m_generation;
  }
  PublishToMediaEngine();
}

void CAVGInsideParam::ClearMediaEngine(const AVWeakPtr<IMultiMediaEngine>& engine) {
  if (engine.IsEmpty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto erased = std::erase_if(m_engines, [&engine](const AVWeakPtr<IMultiMediaEngine>& e) {
      return e.SameTarget(engine);
    });
    if (erased == 0 || !m_engines.empty()) return;
    // The last room's congestion must not slow the next room's encoder (a room without UDT
    // never reports a decision of its own).
    m_decision = {};
    ++m_generation;
  }
  PublishToMediaEngine();
  ResetParam();
}

void CAVGInsideParam::ResetParam() {
  AVLOG(2, kInsideModule, "InsideParam::ResetParam");
  m_dwLossRate = m_dwLossPackets = m_dwLossDelivered = m_dwLossResends = 0;
  m_dwUnsendSum = m_dwUnsendSamples = 0;
  m_dwSendCwnd = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwSkipRateSum = m_dwSkipSamples = 0;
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

void AVGAPI_SetUdtLogDetail(std::uint8_t detail) {
  CAVGInsideParam::GetInstance()->SetUdtLogDetail(detail);
}

void CAVGInsideParam::ResetForTesting() {
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    registered = !m_engines.empty();
    m_engines.clear();
    m_decision = {};
    ++m_generation;
  }
  PublishToMediaEngine();
  if (registered) ResetParam();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dwSkipRateSum = m_dwSkipSamples = 0;
  m_dwUnsendSum = m_dwUnsendSamples = 0;
  m_dwLossRate = m_dwLossPackets = m_dwLossDelivered = m_dwLossResends = 0;
  m_dwSendCwnd = 0;
}

bool CAVGInsideParam::LockHeldForTesting() {
  if (!m_mutex.try_lock()) return true;
  m_mutex.unlock();
  return false;
}

}  // namespace morvane::av
