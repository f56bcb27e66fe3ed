/*
 * Derives a target buffer level from packet arrivals. UpdateCounters adds up output time, and
 * Update reads that as the gap since the last packet, corrects it by sequence number and feeds the
 * histogram. The target taken from the histogram may be raised by the peak detector and is then
 * held within the delay limits. The buffer level filter keeps its own state, and its owner passes
 * it the target.
 */
#include "libSpeechEngine/JbmDelayManager.h"

#include <algorithm>

namespace VELM_AACLIB_SDK {

// ---- peak detector ----

void JbmPeakDetector::Reset() {
  m_nPeaks = 0;
  m_nMsSinceLastPeak = -1;
  m_bPeakFound = false;
}

// The lower of the two bounds decides: with a target of 1 a gap of 3 is a peak, with a target of 4
// it takes 7.
bool JbmPeakDetector::Update(int iatPackets, int targetPackets) {
  // A peak: an arrival gap well above what the target already covers.
  if (iatPackets > 2 * targetPackets || iatPackets > targetPackets + 2) {
    // The first peak has no period and only starts the clock, so it takes three peaks to record
    // the two entries CheckPeakConditions needs.
    if (m_nMsSinceLastPeak < 0) {
      m_nMsSinceLastPeak = 0;
    } else if (m_nMsSinceLastPeak <= 2 * kMaxPeakPeriodMs) {
      if (m_nPeaks == kMaxPeaks) {
        for (int i = 1; i < kMaxPeaks; ++i) m_peaks[i - 1] = m_peaks[i];
        --m_nPeaks;
      }
      m_peaks[m_nPeaks++] = {m_nMsSinceLastPeak, iatPackets};
      m_nMsSinceLastPeak = 0;
    } else {
      // Too long since the last one: the old peaks say nothing about now.
      m_nPeaks = 0;
      m_nMsSinceLastPeak = 0;
    }
  }
  m_bPeakFound = CheckPeakConditions();
  return m_bPeakFound;
}

void JbmPeakDetector::IncrementCounter(int ms) {
  if (m_nMsSinceLastPeak < 0) return;
  m_nMsSinceLastPeak = std::min(m_nMsSinceLastPeak + ms, 1 << 30);
  m_bPeakFound = CheckPeakConditions();
}

// Peaks count as recurring until twice the longest recorded period has passed: with periods of 400
// and 600 ms, up to 1200 ms after the last peak.
bool JbmPeakDetector::CheckPeakConditions() const {
  if (m_nPeaks < 2) return false;
  int maxPeriod = 0;
  for (int i = 0; i < m_nPeaks; ++i) maxPeriod = std::max(maxPeriod, m_peaks[i].periodMs);
  return m_nMsSinceLastPeak <= 2 * maxPeriod;
}

int JbmPeakDetector::MaxPeakHeight() const {
  int height = 0;
  for (int i = 0; i < m_nPeaks; ++i) height = std::max(height, m_peaks[i].height);
  return height;
}

// ---- delay manager ----

JbmDelayManager::JbmDelayManager(JbmPeakDetector* peakDetector) : m_pPeak(peakDetector) { Reset(); }

// The minimum and maximum delay survive a reset, and the last step applies them again.
void JbmDelayManager::Reset() {
  std::int32_t p = 32768;
  for (int i = 0; i < kBins; ++i) {
    p >>= 1;
    m_histogram[i] = p;
  }
  m_nForget = kForgetStart;
  m_bFirstSeen = false;
  m_nIatSamples = 0;
  m_nRate = 8000;
  m_nPacketLength = 160;
  m_nFrameLength = 160;
  if (m_pPeak != nullptr) m_pPeak->Reset();
  // The halved bins reach 31744 at bin 4, past the 95 % mark of 31130, so the target starts at 4
  // packets (1024 in Q8) before the limits.
  CalculateTargetLevel(1);
}

int JbmDelayManager::Update(std::uint16_t sequence, std::uint32_t timestamp, int sampleRate) {
  if (sampleRate > 0) m_nRate = sampleRate;
  if (!m_bFirstSeen) {
    m_bFirstSeen = true;
    m_uLastSeq = sequence;
    m_uLastTs = timestamp;
    m_nIatSamples = 0;
    return 0;
  }
  if (m_nPacketLength <= 0) return -1;
  int iat = m_nIatSamples / m_nPacketLength;
  // The signed 16-bit difference survives wrap-around: 65535 followed by 0 gives 1.
  const auto seqDiff = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - m_uLastSeq));
  if (seqDiff > 1) {
    // A gap of 3 packet lengths with two packets missing gives 3 - 2 = 1, which is on time.
    iat -= seqDiff - 1;  // the lost packets in between arrived "on time" as far as we know
  } else if (seqDiff < 1) {
    iat += 1 - seqDiff;  // reordered: it should have come before
  }
  // A burst after losses can push the value below zero, and the result indexes the histogram.
  iat = std::clamp(iat, 0, kBins - 1);
  UpdateHistogram(iat);
  CalculateTargetLevel(iat);
  // A late or repeated packet must not move the reference back, though its arrival still restarts
  // the gap clock below.
  if (seqDiff > 0) {
    m_uLastSeq = sequence;
    m_uLastTs = timestamp;
  }
  m_nIatSamples = 0;
  return 0;
}

void JbmDelayManager::UpdateHistogram(int iat) {
  std::int32_t sum = 0;
  for (int i = 0; i < kBins; ++i) {
    m_histogram[i] =
        static_cast<std::int32_t>((static_cast<std::int64_t>(m_histogram[i]) * m_nForget) >> 15);
    sum += m_histogram[i];
  }
  // The observed bin takes what the scaling removed, so the mass stays 1 despite rounding.
  m_histogram[iat] += 32768 - sum;
  // Slowly: quick to learn a new network in the first seconds, steadier over the first minute.
  m_nForget += (kForgetLimit - m_nForget + 511) >> 9;
  // The rounded-up step is 1 over this whole range, so the factor goes from 32418 to its limit in
  // 330 updates.
  m_nForget = std::min(m_nForget, kForgetLimit);
}

void JbmDelayManager::CalculateTargetLevel(int iat) {
  constexpr std::int32_t kMass95 = 31130;  // 0.95 in Q15
  std::int32_t cumulative = 0;
  int index = kBins - 1;
  for (int i = 0; i < kBins; ++i) {
    cumulative += m_histogram[i];
    if (cumulative >= kMass95) {
      index = i;
      break;
    }
  }
  int target = std::max(index, 1);
  // The detector sees the histogram's target, not the raised one; otherwise a target already
  // lifted to the peak height would hide the next such peak.
  if (m_pPeak != nullptr && m_pPeak->Update(iat, target)) {
    target = std::max(target, m_pPeak->MaxPeakHeight());
  }
  m_nBaseTargetLevel = target << 8;
  ApplyLimits();
}

// Starts from the base target each time, so loosening a limit takes effect at once. The maximum is
// applied after the minimum and wins over it, but the result never drops below one packet. With
// 160-sample packets a minimum of 800 samples becomes 1280, or 5 packets.
void JbmDelayManager::ApplyLimits() {
  int target = m_nBaseTargetLevel;
  if (m_nPacketLength > 0) {
    if (m_nMinDelay > 0) {
      const int minimum =
          static_cast<int>((static_cast<std::int64_t>(m_nMinDelay) << 8) / m_nPacketLength);
      target = std::max(target, minimum);
    }
    if (m_nMaxDelay > 0) {
      const int maximum =
          static_cast<int>((static_cast<std::int64_t>(m_nMaxDelay) << 8) / m_nPacketLength);
      target = std::min(target, std::max(maximum, 256));
    }
  }
  m_nTargetLevel = std::max(target, 256);
}

void JbmDelayManager::UpdateCounters(int elapsedSamples) {
  if (elapsedSamples <= 0) return;
  m_nIatSamples = std::min(m_nIatSamples + elapsedSamples, 1 << 30);
  if (m_pPeak != nullptr && m_nRate > 0) m_pPeak->IncrementCounter(elapsedSamples * 1000 / m_nRate);
}

void JbmDelayManager::BufferLimits(int* lower, int* higher) const {
  const int lo = m_nTargetLevel * 3 / 4;
  const int frame = m_nFrameLength > 0 ? m_nFrameLength : 160;
  // Keeps the band from closing at low targets: target 256 with packet and frame of 160 gives 192
  // to 448.
  const int hi = std::max(m_nTargetLevel, lo + std::max(m_nPacketLength, 160) * 256 / frame);
  if (lower != nullptr) *lower = lo;
  if (higher != nullptr) *higher = hi;
}

void JbmDelayManager::SetMinimumDelay(int samples) {
  m_nMinDelay = std::max(samples, 0);
  ApplyLimits();
}

void JbmDelayManager::SetMaximumDelay(int samples) {
  m_nMaxDelay = std::max(samples, 0);
  ApplyLimits();
}

int JbmDelayManager::LeastRequiredDelay() const {
  return static_cast<int>((static_cast<std::int64_t>(m_nBaseTargetLevel) * m_nPacketLength) >> 8);
}

// ---- buffer level filter ----

void JbmBufferLevelFilter::Reset() {
  m_nFactor = kInitialFactor;
  m_llFiltered16 = 0;
}

// With factor 246, a level of 4 packets and 8 in the buffer, the result is (246 * 4 + 10 * 8) /
// 256, about 4.16 packets. Removing 80 samples from 160-sample packets then takes off another half
// packet.
void JbmBufferLevelFilter::Update(int bufferPackets, int timeStretchedSamples, int packetLength) {
  // Kept in Q16 so that truncation does not bias the level down.
  std::int64_t filtered =
      ((m_nFactor * m_llFiltered16) >> 8) +
      (static_cast<std::int64_t>(256 - m_nFactor) * std::max(bufferPackets, 0) << 8);
  if (timeStretchedSamples != 0 && packetLength > 0) {
    filtered -= (static_cast<std::int64_t>(timeStretchedSamples) << 16) / packetLength;
  }
  m_llFiltered16 = std::max<std::int64_t>(filtered, 0);
}

// Changes only the weight used from the next Update on; the filtered level stays as it is.
void JbmBufferLevelFilter::SetTargetBufferLevel(int target) {
  if (target <= 256) {
    m_nFactor = 236;
  } else if (target <= 3 * 256) {
    m_nFactor = 241;
  } else if (target <= 7 * 256) {
    m_nFactor = 246;
  } else {
    m_nFactor = 251;
  }
}

}  // namespace VELM_AACLIB_SDK
