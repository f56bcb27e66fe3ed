#pragma once
// The UDT sender's round-trip time estimator (all values ms).
//
// AddRTT(s): the first sample sets RTT and the minimum to s. Later RTT = (w x s) / 10 +
// ((10 - w) x RTT) / 10 (each product divided on its own); the minimum drops to a smaller s and,
// when s exceeds minimum + 50, rises by (s - minimum) / 20. Then RTTD = (wd x |s - RTT|) / 10 +
// ((10 - wd) x RTTD) / 10 with the new RTT. Effective RTT: the hello RTT when it exceeds RTT + 50,
// else RTT. RTO = RTO factor x RTTD + effective RTT.
//
// Thread safety: any thread (the sender feeds it, the parameter bridge reads it); an internal
// lock, never held while calling out.

#include <cstdint>
#include <mutex>

namespace morvane::av::udtns {

class AVGRTT {
 public:
  explicit AVGRTT(std::uint32_t rttWeight = 4, std::uint32_t rttdWeight = 4);

  void AddRTT(std::uint32_t sample);
  void SetHelloRTT(std::uint32_t rtt);
  void SetRTOFactor(std::uint32_t factor);
  std::uint32_t GetEffectiveRTT() const;
  std::uint32_t GetRTO() const;
  std::uint32_t GetRTT() const;
  std::uint32_t GetRTTD() const;
  std::uint32_t GetMinRTT() const;
  bool HasSample() const;
  void Reset();

 private:
  std::uint32_t EffectiveLocked() const;

  mutable std::mutex m_mutex;  // guards every field
  std::uint32_t m_uHelloRTT = 0;
  std::uint32_t m_uRTT = 0;
  std::uint32_t m_uRTTWeight;
  std::uint32_t m_uRTTD = 0;
  std::uint32_t m_uRTTDWeight;
  bool m_bHasSample = false;
  std::uint32_t m_uMinRTT = 0;
  std::uint32_t m_uSum = 0;
  std::uint32_t m_uCount = 0;
  std::uint32_t m_uRTOFactor = 4;
};

}  // namespace morvane::av::udtns
