#pragma once
// The jitter buffer's delay estimator: a delay manager that learns the packets' inter-arrival
// times in a histogram and derives the target buffer level from it, a peak detector that
// remembers recurring delay peaks, and a buffer level filter that smooths the buffer's fill.
//
// Units: levels and limits are Q8 packets (256 = one packet); delays and lengths are samples of
// the stream rate. Probabilities are Q15 (32768 = 1).
//
// Histogram: bin i holds the probability that a packet arrives i packet lengths after the one
// before (reordering and losses corrected by the sequence number; 128 and more in the last
// bin). Each update scales every bin by the forgetting factor (Q15, starting at 32418 and
// rising by 1/512 of the distance towards 32748 per update, so the estimate is quick at first and
// steady later) and adds the rest to
// the observed bin. The base target is the smallest bin at which 95 % of the mass is reached
// (at least one packet), raised to the highest recurring peak while peaks are found; the target
// is the base target held within the minimum and maximum delay.
//
// Threads: owned by one jitter buffer and used under its node lock; allocates nothing after
// construction.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class JbmPeakDetector {
 public:
  static constexpr int kMaxPeaks = 8;
  // A gap between two peaks longer than this starts the history again.
  static constexpr int kMaxPeakPeriodMs = 10000;

  void Reset();
  // An inter-arrival time (packets) against the current target (packets); true while peaks
  // recur.
  bool Update(int iatPackets, int targetPackets);
  // Time passing, in ms.
  void IncrementCounter(int ms);
  bool PeakFound() const { return m_bPeakFound; }
  // The highest remembered peak, packets.
  int MaxPeakHeight() const;

 private:
  bool CheckPeakConditions() const;

  struct Peak {
    int periodMs;
    int height;
  };
  Peak m_peaks[kMaxPeaks] = {};
  int m_nPeaks = 0;
  int m_nMsSinceLastPeak = -1;  // -1: no peak seen
  bool m_bPeakFound = false;
};

class JbmDelayManager {
 public:
  static constexpr int kBins = 129;
  static constexpr int kForgetStart = 32418;
  static constexpr int kForgetLimit = 32748;

  explicit JbmDelayManager(JbmPeakDetector* peakDetector);

  // 8000 Hz, 160-sample packets, an exponentially decaying histogram (bin i = 2^-(i+1)), frame
  // length 160, first packet not seen.
  void Reset();
  // One arrived packet: 0, or -1 without a packet length.
  int Update(std::uint16_t sequence, std::uint32_t timestamp, int sampleRate);
  void SetPacketLength(int samples) { m_nPacketLength = samples; }
  int PacketLength() const { return m_nPacketLength; }
  void SetFrameLength(int samples) { m_nFrameLength = samples; }
  int FrameLength() const { return m_nFrameLength; }
  // Output time passing, in samples (once per pull).
  void UpdateCounters(int elapsedSamples);
  // lower = 3/4 of the target; higher = max(target, lower + max(packet length, 160) × 256 /
  // frame length).
  void BufferLimits(int* lower, int* higher) const;
  int TargetLevel() const { return m_nTargetLevel; }
  int BaseTargetLevel() const { return m_nBaseTargetLevel; }
  void SetMinimumDelay(int samples);
  void SetMaximumDelay(int samples);
  // The base target as a delay, samples.
  int LeastRequiredDelay() const;
  bool PeakFound() const { return m_pPeak != nullptr && m_pPeak->PeakFound(); }

  const std::int32_t* HistogramForTesting() const { return m_histogram; }
  int ForgetFactorForTesting() const { return m_nForget; }

 private:
  void UpdateHistogram(int iat);
  void CalculateTargetLevel(int iat);
  void ApplyLimits();

  JbmPeakDetector* m_pPeak;
  std::int32_t m_histogram[kBins] = {};
  int m_nForget = kForgetStart;
  bool m_bStreaming = false;  // streaming mode stays off
  bool m_bFirstSeen = false;
  std::uint16_t m_uLastSeq = 0;
  std::uint32_t m_uLastTs = 0;
  int m_nIatSamples = 0;
  int m_nRate = 8000;
  int m_nPacketLength = 160;
  int m_nFrameLength = 160;
  int m_nBaseTargetLevel = 256;
  int m_nTargetLevel = 256;
  int m_nMinDelay = 0;  // samples
  int m_nMaxDelay = 0;  // samples, 0 = none
};

class JbmBufferLevelFilter {
 public:
  static constexpr int kInitialFactor = 246;

  void Reset();
  // Q8 packets.
  void Seed(int level) { m_llFiltered16 = level < 0 ? 0 : static_cast<std::int64_t>(level) << 8; }
  // Buffer size in packets, samples removed (positive) or added (negative) by time scaling since
  // the last update, packet length in samples.
  void Update(int bufferPackets, int timeStretchedSamples, int packetLength);
  // Target in Q8 packets chooses the smoothing: 236 up to 1 packet, 241 up to 3, 246 up to 7,
  // 251 above.
  void SetTargetBufferLevel(int target);
  int FilteredLevel() const { return static_cast<int>(m_llFiltered16 >> 8); }
  int LevelFactorForTesting() const { return m_nFactor; }

 private:
  int m_nFactor = kInitialFactor;
  std::int64_t m_llFiltered16 = 0;  // Q16 packets
};

}  // namespace VELM_AACLIB_SDK
