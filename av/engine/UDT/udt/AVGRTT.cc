/*
 * Folds round-trip samples into a weighted average, a deviation and a slowly rising minimum, and
 * derives the timeout from them on request. The averages change only in AddRTT. Each getter takes
 * the lock itself, so EffectiveLocked holds the part shared by getters that already own the
 * non-recursive mutex.
 */
#include "av/engine/UDT/udt/AVGRTT.h"

#include "av/engine/UDT/common/UDTBase.h"

namespace morvane::av::udtns {

// Weights are tenths; capping them at 10 keeps the unsigned 10 - weight from wrapping.
AVGRTT::AVGRTT(std::uint32_t rttWeight, std::uint32_t rttdWeight)
    : m_uRTTWeight(rttWeight > 10 ? 10 : rttWeight),
      m_uRTTDWeight(rttdWeight > 10 ? 10 : rttdWeight) {}

void AVGRTT::AddRTT(std::uint32_t s) {
  std::uint32_t rtt, rttd;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bHasSample) {
      m_bHasSample = true;
      m_uRTT = s;
      m_uMinRTT = s;
      m_uRTTD = 0;
    } else {
      // With weight 4, RTT 100 and sample 205 this gives 82 + 60 = 142. The products are 64-bit so
      // that they cannot overflow.
      m_uRTT = static_cast<std::uint32_t>(std::uint64_t{m_uRTTWeight} * s / 10 +
                                          std::uint64_t{10 - m_uRTTWeight} * m_uRTT / 10);
      if (s < m_uMinRTT) {
        m_uMinRTT = s;
      } else if (s - m_uMinRTT > 50) {
        m_uMinRTT += (s - m_uMinRTT) / 20;
      }
    }
    // Measured against the RTT just updated, so a first sample yields a deviation of 0.
    std::uint32_t dev = s > m_uRTT ? s - m_uRTT : m_uRTT - s;
    m_uRTTD = static_cast<std::uint32_t>(std::uint64_t{m_uRTTDWeight} * dev / 10 +
                                         std::uint64_t{10 - m_uRTTDWeight} * m_uRTTD / 10);
    m_uSum += s;
    ++m_uCount;
    rtt = m_uRTT;
    rttd = m_uRTTD;
  }
  UDT_LOG(kUDTLogDebug, "AVGRTT", "RTT:%u,RTTD:%u", rtt, rttd);
}

void AVGRTT::SetHelloRTT(std::uint32_t rtt) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uHelloRTT = rtt;
  }
  UDT_LOG(kUDTLogDebug, "AVGRTT", "SetHelloRTT uHelloRTT:%u", rtt);
}

void AVGRTT::SetRTOFactor(std::uint32_t factor) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_uRTOFactor = factor;
}

std::uint32_t AVGRTT::EffectiveLocked() const {
  // Widened so that adding 50 cannot wrap.
  return std::uint64_t{m_uHelloRTT} > std::uint64_t{m_uRTT} + 50 ? m_uHelloRTT : m_uRTT;
}

std::uint32_t AVGRTT::GetEffectiveRTT() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return EffectiveLocked();
}

std::uint32_t AVGRTT::GetRTO() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uRTOFactor * m_uRTTD + EffectiveLocked();
}

std::uint32_t AVGRTT::GetRTT() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uRTT;
}

std::uint32_t AVGRTT::GetRTTD() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uRTTD;
}

std::uint32_t AVGRTT::GetMinRTT() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_uMinRTT;
}

bool AVGRTT::HasSample() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bHasSample;
}

void AVGRTT::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the flag drops: getters keep returning the old figures until the next AddRTT reseeds RTT,
  // minimum and deviation.
  m_bHasSample = false;
}

}  // namespace morvane::av::udtns
