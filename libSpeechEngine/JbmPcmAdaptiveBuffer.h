#pragma once
// The jitter buffer's decoded side: a ring of 8 decoded frames, a PCM buffer the playout reads
// from, time scaling of frames (compress to about 50 %, stretch to about 150 %) steered by the
// delay estimator, and underflow concealment. One per jitter buffer node, rebuilt at each format
// change; the node drives it under its node lock.
//
// Ring slot kinds: 0 decoded audio, 1 concealment or silence (prefill, concealed frames).
// Playout of one frame: slots are taken from the read side and time-scaled into the PCM buffer
// until it holds a frame; a frame short is an underflow: the part that is there plays, the rest
// comes from the concealment generator for up to 5 consecutive underflows, silence afterwards.
//
// Rate choice for a decoded slot that follows a decoded slot (anything else plays unchanged),
// with level = the filtered level and (lower, higher) the delay manager's limits:
//   scene not 0: compress when (level >= 1.5 higher and the warm-up is over) or level >= 4 higher;
//                stretch when level < 2/3 lower;
//   scene 0:     compress when (level >= higher and the warm-up is over) or level >= 4 higher;
//                stretch when level < lower.
// Compression needs 2 frames in the ring.
//
// Allocation: everything is sized in `Build`; playout allocates nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "libSpeechEngine/JbmDelayManager.h"
#include "libSpeechEngine/dsp/Plc.h"
#include "libSpeechEngine/dsp/TimeScaling.h"

namespace VELM_AACLIB_SDK {

class JbmPcmAdaptiveBuffer {
 public:
  static constexpr int kRingFrames = 8;
  static constexpr int kDelayRing = 100;
  static constexpr int kHistoryPairs = 10;
  static constexpr int kMaxUnderflowConcealed = 5;

  enum : std::uint8_t { kKindDecoded = 0, kKindConcealed = 1 };

  struct Slot {
    std::vector<std::int16_t> data;  // one frame
    std::int16_t filled = 0;         // bytes
    bool full = false;
    std::uint8_t kind = kKindDecoded;
    std::uint32_t timestamp = 0;
    std::uint32_t tick = 0;
  };

  JbmPcmAdaptiveBuffer();

  // Frees ring, PCM buffer, stretch states and the estimator's history; not ready.
  void Empty();
  // Sizes everything for the format and puts `prefill` frames of silence into the ring.
  void Build(int channels, int sampleRate, int frameMs, int prefill, std::uint32_t tick);
  bool IsReady() const { return m_bReady; }

  int FrameSamples() const { return m_nRate * m_nFrameMs / 1000; }  // per channel
  int FrameValues() const { return FrameSamples() * m_nChannels; }  // interleaved
  int RingCount() const { return m_nRingCount; }
  // Samples per channel held in the PCM buffer.
  int PcmSamples() const { return m_nChannels > 0 ? m_nPcmFilled / m_nChannels : 0; }
  int BufferedSamples() const { return m_nRingCount * FrameSamples() + PcmSamples(); }

  // Writes one frame into the ring; a full ring first drops a quarter of its frames.
  void WriteFrame(const std::int16_t* frame, int values, std::uint8_t kind, std::uint32_t timestamp,
                  std::uint32_t tick);
  // One frame of playout into `out` (FrameValues()); true on underflow. `reportedTs` gets the
  // time stamp of the frame played (0 when none).
  bool Playout(std::int16_t* out, int scene, std::uint32_t* reportedTs);

  // Delay estimator.
  JbmPeakDetector m_peak;
  JbmDelayManager m_delay{&m_peak};
  JbmBufferLevelFilter m_level;

  // Statistics (see the node's report).
  int m_nWarmUp = 0;
  int m_nPacketsReceived = 0;
  std::int64_t m_llLateSamples = 0;
  std::int64_t m_llCompressedSamples = 0;
  std::int64_t m_llStretchedSamples = 0;
  std::int64_t m_llConcealedSamples = 0;
  std::int64_t m_llUnderflowSamples = 0;
  std::int64_t m_llLostSamples = 0;
  std::int64_t m_llElapsedSamples = 0;
  int m_nTimeStretched = 0;  // this pull: removed (+) or added (-) samples
  float m_fCompressRun = 0, m_fCompressTotal = 0, m_fStretchRun = 0, m_fStretchTotal = 0;
  int m_nConsecutiveUnderflows = 0;
  int m_nUnderflowCounter = 0;
  int m_nConcealPieces = 0;
  int m_nConcealRunsReached5 = 0;
  std::int32_t m_delayRing[kDelayRing] = {};
  int m_nDelayIndex = 0;
  int m_nDelayCount = 0;
  std::int32_t m_history[kHistoryPairs][2] = {};  // (group redundancy, least required ms)
  std::int64_t m_llLastReportMs = 0;
  bool m_bSilenceRequest = false;
  int m_nSilenceMs = 0;

  int Channels() const { return m_nChannels; }
  int Rate() const { return m_nRate; }
  int FrameMs() const { return m_nFrameMs; }
  // Rate of the last time-scaled frame: 50, 100 or 150.
  int LastRateForTesting() const { return m_nRatePercent; }

  void AddQueueDelay(std::int32_t ms);
  void ClearStatistics();

 private:
  int ChooseRate(int scene);
  // Time-scales one frame into `out`; the values written.
  int TimeScale(const std::int16_t* in, int rate, std::int16_t* out);
  void CrossFade(const std::int16_t* fadeOut, const std::int16_t* fadeIn, int samples,
                 std::int16_t* out) const;
  void HistoryAdd(const std::int16_t* interleaved, int samples);
  void Conceal(std::int16_t* out, int samples);

  int m_nChannels = 1;
  int m_nRate = 8000;
  int m_nFrameMs = 20;
  bool m_bReady = false;

  Slot m_ring[kRingFrames];
  int m_nRead = 0;
  int m_nWrite = 0;
  int m_nRingCount = 0;
  std::uint8_t m_uLastKind = kKindConcealed;

  std::vector<std::int16_t> m_pcm;  // 8 frames, interleaved
  int m_nPcmRead = 0;               // values
  int m_nPcmFilled = 0;             // values, from m_nPcmRead on
  std::vector<std::int16_t> m_scratch;
  std::vector<std::int16_t> m_mono;

  // Time scaling.
  int m_nRatePercent = 100;
  int m_nRateFrames = 0;
  int m_nDrift = 0;
  int m_nDriftSteps = 0;
  int m_nExpectedPrev = 0;  // expected change (samples) after the previous frame at this rate
  int m_nQualityUp = 0;     // c
  int m_nQualityDown = 0;   // d
  float m_fThreshold = 1.0f;
  int m_nQualityCap = 4;
  std::vector<float> m_fadeIn;  // rate / 100 + 1 points
  JitterScaleRecord m_search;

  std::unique_ptr<PlcState> m_pPlc;
};

}  // namespace VELM_AACLIB_SDK
