/*
 * Queues PCM frames in a ring of slots and plays them one frame per call, shortening or
 * lengthening them to keep the fill within the delay manager's limits. Build sets up the storage
 * and must succeed before WriteFrame accepts frames. Playout passes slots through TimeScale into
 * the linear buffer m_pcm until a whole frame is ready. What it plays goes into the concealment
 * history, from which Conceal fills the gap when the ring runs dry.
 */
#include "libSpeechEngine/JbmPcmAdaptiveBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {
constexpr float kCompressStep = 1.33f;
constexpr float kStretchStep = 1.5151515f;
constexpr int kDriftSteps = 1636;

// The range is checked before the cast because converting an out-of-range float to an integer is
// undefined.
std::int16_t JbmSaturate(float v) {
  const float r = std::round(v);
  if (r > 32767.0f) return 32767;
  if (r < -32768.0f) return -32768;
  return static_cast<std::int16_t>(r);
}
}  // namespace

JbmPcmAdaptiveBuffer::JbmPcmAdaptiveBuffer() { ClearStatistics(); }

void JbmPcmAdaptiveBuffer::ClearStatistics() {
  m_nPacketsReceived = 0;
  m_llLateSamples = m_llCompressedSamples = m_llStretchedSamples = 0;
  m_llConcealedSamples = m_llUnderflowSamples = m_llLostSamples = m_llElapsedSamples = 0;
  m_nTimeStretched = 0;
  m_fCompressRun = m_fCompressTotal = m_fStretchRun = m_fStretchTotal = 0;
  m_nConsecutiveUnderflows = 0;
  m_nUnderflowCounter = 0;
  m_nConcealPieces = 0;
  m_nConcealRunsReached5 = 0;
  std::memset(m_delayRing, 0, sizeof m_delayRing);
  m_nDelayIndex = m_nDelayCount = 0;
  for (auto& pair : m_history) pair[0] = pair[1] = -1;
  m_llLastReportMs = 0;
  m_bSilenceRequest = false;
  m_nSilenceMs = 0;
}

// Readiness goes first, so WriteFrame refuses frames from here until a later Build succeeds.
void JbmPcmAdaptiveBuffer::Empty() {
  m_bReady = false;
  for (Slot& s : m_ring) {
    s.data.clear();
    s.data.shrink_to_fit();
    s.full = false;
    s.filled = 0;
  }
  m_nRead = m_nWrite = m_nRingCount = 0;
  m_pcm.clear();
  m_pcm.shrink_to_fit();
  m_scratch.clear();
  m_mono.clear();
  m_nPcmRead = m_nPcmFilled = 0;
  m_fadeIn.clear();
  m_pPlc.reset();
  m_peak.Reset();
  m_delay.Reset();
  m_level.Reset();
}

void JbmPcmAdaptiveBuffer::Build(int channels, int sampleRate, int frameMs, int prefill,
                                 std::uint32_t tick) {
  Empty();
  m_nChannels = std::max(channels, 1);
  m_nRate = sampleRate;
  m_nFrameMs = frameMs;
  const int values = FrameValues();
  // One slot stays free, which also keeps the write position set from the prefill inside the ring.
  prefill = std::clamp(prefill, 0, kRingFrames - 1);
  for (int i = 0; i < kRingFrames; ++i) {
    Slot& s = m_ring[i];
    s.data.assign(static_cast<std::size_t>(values), 0);
    s.full = i < prefill;
    s.filled = static_cast<std::int16_t>(i < prefill ? values * 2 : 0);
    // Prefilled silence counts as concealed, so Playout neither time-scales it nor reports its
    // timestamp.
    s.kind = kKindConcealed;
    s.timestamp = 0;
    s.tick = i < prefill ? tick : 0;
  }
  m_nRingCount = prefill;
  m_nWrite = prefill;
  m_nRead = 0;
  m_uLastKind = kKindConcealed;
  m_pcm.assign(static_cast<std::size_t>(values) * kRingFrames, 0);
  m_scratch.assign(static_cast<std::size_t>(values), 0);
  m_mono.assign(static_cast<std::size_t>(std::max(m_nRate / 100, 1)), 0);
  m_pPlc = std::make_unique<PlcState>();
  m_peak.Reset();
  m_delay.Reset();
  m_level.Reset();
  // Counted down once per Playout; until it reaches 0, ChooseRate compresses only at four times
  // the upper limit.
  m_nWarmUp = std::max(prefill, 25);
  ClearStatistics();

  // Time scaling for this rate.
  m_nRatePercent = 100;
  m_nRateFrames = m_nDrift = m_nDriftSteps = 0;
  m_nQualityUp = m_nQualityDown = 0;
  m_fThreshold = 1.0f;
  m_nQualityCap = 4;
  const int n = std::max(m_nRate / 100, 1);
  // A raised-cosine ramp over 10 ms, from 0 at index 0 through 0.5 in the middle to 1 at index n,
  // hence n + 1 entries.
  m_fadeIn.resize(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    m_fadeIn[static_cast<std::size_t>(i)] =
        static_cast<float>((1.0 - std::cos(2.0 * M_PI * i / (2.0 * n))) / 2.0);
  }
  m_search = JitterScaleRecord{};
  m_search.channels = static_cast<std::uint16_t>(m_nChannels);
  // In the three listed cases the rate divided by the sample stride is 8000, and divided by the
  // lag step 16000.
  switch (m_nRate) {
    case 48000:
      m_search.sampleStride = 6;
      m_search.lagStep = 3;
      break;
    case 32000:
      m_search.sampleStride = 4;
      m_search.lagStep = 2;
      break;
    case 16000:
      m_search.sampleStride = 2;
      m_search.lagStep = 1;
      break;
    default:
      m_search.sampleStride = 1;
      m_search.lagStep = 1;
      break;
  }
  m_bReady = m_nRate >= 1000 && m_nRate <= 48000 && values > 0;
}

// Once the ring is full the newest delay replaces the oldest and the count stays at kDelayRing.
void JbmPcmAdaptiveBuffer::AddQueueDelay(std::int32_t ms) {
  m_delayRing[m_nDelayIndex] = ms;
  m_nDelayIndex = (m_nDelayIndex + 1) % kDelayRing;
  m_nDelayCount = std::min(m_nDelayCount + 1, kDelayRing);
}

void JbmPcmAdaptiveBuffer::WriteFrame(const std::int16_t* frame, int values, std::uint8_t kind,
                                      std::uint32_t timestamp, std::uint32_t tick) {
  if (!m_bReady) return;
  // The next slot is still unread, so the ring is full. Dropping the oldest quarter, say 10 of 40
  // frames, makes room for several writes at once.
  if (m_ring[m_nWrite].full) {
    const int skip = m_nRingCount / 4;
    for (int i = 0; i < skip; ++i) {
      Slot& s = m_ring[m_nRead];
      s.full = false;
      s.filled = 0;
      m_nRead = (m_nRead + 1) % kRingFrames;
      --m_nRingCount;
    }
    VELM_LOG(VELM_LOG_INFO, " Buf is Full,Skip %d Frames\n", skip);
    if (m_ring[m_nWrite].full) return;  // nothing could be made free
  }
  Slot& s = m_ring[m_nWrite];
  // Longer input is cut and shorter input padded with silence, because Playout takes each slot as
  // a whole frame.
  const int n = std::clamp(values, 0, FrameValues());
  std::memcpy(s.data.data(), frame, static_cast<std::size_t>(n) * 2);
  if (n < FrameValues()) {
    std::memset(s.data.data() + n, 0, static_cast<std::size_t>(FrameValues() - n) * 2);
  }
  s.filled = static_cast<std::int16_t>(FrameValues() * 2);
  s.full = true;
  s.kind = kind;
  s.timestamp = timestamp;
  s.tick = tick;
  m_nWrite = (m_nWrite + 1) % kRingFrames;
  ++m_nRingCount;
}

// Returns the playing rate in percent: 50 shortens, 150 lengthens, 100 leaves the frame alone. A
// nonzero scene widens the band that is left alone: with limits of 768 and 1024, compression
// starts at 1536 instead of 1024 and stretching below 512 instead of 768.
int JbmPcmAdaptiveBuffer::ChooseRate(int scene) {
  const int level = m_level.FilteredLevel();
  int lower = 0, higher = 0;
  m_delay.BufferLimits(&lower, &higher);
  bool compress, stretch;
  if (scene != 0) {
    compress = (2 * level >= 3 * higher && m_nWarmUp == 0) || level >= 4 * higher;
    stretch = 3 * level < 2 * lower;
  } else {
    compress = (level >= higher && m_nWarmUp == 0) || level >= 4 * higher;
    stretch = level < lower;
  }
  // The last stored frame is not shortened, as that would bring the next underflow closer.
  if (compress && m_nRingCount < 2) compress = false;
  const int rate = compress ? 50 : (stretch ? 150 : 100);
  if (rate == 50) {
    m_fCompressRun += kCompressStep;
    m_fCompressTotal += kCompressStep;
    m_fStretchRun = 0;
  } else if (rate == 150) {
    m_fStretchRun += kStretchStep;
    m_fStretchTotal += kStretchStep;
    m_fCompressRun = 0;
  } else {
    m_fCompressRun = m_fStretchRun = 0;
  }
  // A new rate starts a new account. The frame count and the previous expectation must be cleared
  // together, since TimeScale works with the difference between successive expectations.
  if (rate != m_nRatePercent) {
    m_nDrift = 0;
    m_nDriftSteps = 0;
    m_nRateFrames = 0;
    m_nExpectedPrev = 0;
    m_nRatePercent = rate;
  }
  return rate;
}

// The weights add up to 1 for each sample. With a 480-step window and a 240-sample segment, sample
// 120 uses entry 240 and mixes both sides equally.
void JbmPcmAdaptiveBuffer::CrossFade(const std::int16_t* fadeOut, const std::int16_t* fadeIn,
                                     int samples, std::int16_t* out) const {
  const int n = static_cast<int>(m_fadeIn.size()) - 1;
  for (int i = 0; i < samples; ++i) {
    // The 10-ms window stretched over the segment.
    const float w = m_fadeIn[static_cast<std::size_t>(static_cast<std::int64_t>(i) * n / samples)];
    for (int c = 0; c < m_nChannels; ++c) {
      const int k = i * m_nChannels + c;
      out[k] = JbmSaturate(fadeIn[k] * w + fadeOut[k] * (1.0f - w));
    }
  }
}

// Removes or repeats one stretch of `lag` samples where the signal resembles itself, and returns
// the number of interleaved values written. The output needs room for one and a half frames when
// stretching.
int JbmPcmAdaptiveBuffer::TimeScale(const std::int16_t* in, int rate, std::int16_t* out) {
  const int n = FrameSamples();
  const int ch = m_nChannels;
  if (rate == 100) {
    std::memcpy(out, in, static_cast<std::size_t>(n * ch) * 2);
    return n * ch;
  }
  const int minLag = std::max(m_nRate / 400, 1);
  // Half a frame is the ceiling because compression reads two lags from the input. At 16000 Hz
  // with 320 samples the lags run from 40 to 160.
  const int maxLag = std::max(std::min(m_nRate / 80, n / 2), minLag);
  const int corrLength = n - maxLag;
  int lag;
  float quality;
  if (IsSilentBlock(in, n * ch) != 0) {
    quality = 5.0f;  // any lag will do; take the largest change
    lag = maxLag;
  } else {
    float level = 0, score = 0;
    std::int16_t best = 0;
    PeriodSearch(&m_search, in, n * ch, minLag * ch, (maxLag - minLag + 1) * ch, corrLength * ch, 0,
                 &level, &score, &best);
    quality = score;
    lag = std::clamp(std::abs(static_cast<int>(best)) / ch, minLag, maxLag);
  }
  // Adapts to recent results: from a base of 1.0, four rejections in a row raise it to 1.8 and
  // four acceptances lower it to 0.6, with the cap of 4 set by Build.
  const float threshold = 0.2f * static_cast<float>(m_nQualityUp) -
                          0.1f * static_cast<float>(m_nQualityDown) + m_fThreshold;
  const bool accept = quality >= threshold;
  if (accept) {
    m_nQualityDown = std::min(m_nQualityDown + 1, m_nQualityCap);
    m_nQualityUp = std::max(m_nQualityUp - 1, 0);
  } else {
    m_nQualityUp = std::min(m_nQualityUp + 1, m_nQualityCap);
    m_nQualityDown = std::max(m_nQualityDown - 1, 0);
  }
  // Expected change after this frame at this rate, rounded away from zero.
  ++m_nRateFrames;
  // For 320 samples at rate 50 this expects 80 fewer samples per frame, at rate 150 80 more.
  const double expect = static_cast<double>(m_nRateFrames) * (n / 2.0) * (rate - 100) / 100.0;
  const int expected = static_cast<int>(expect < 0 ? std::floor(expect) : std::ceil(expect));
  int produced = n;
  if (!accept) {
    std::memcpy(out, in, static_cast<std::size_t>(n * ch) * 2);
  } else if (rate < 100) {
    // Fades from the first lag into the second, then continues after the second, so both joins
    // follow the original signal. With n = 320 and lag 100, 100 mixed and 120 copied samples make
    // 220.
    CrossFade(in, in + lag * ch, lag, out);
    std::memcpy(out + lag * ch, in + 2 * lag * ch,
                static_cast<std::size_t>((n - 2 * lag) * ch) * 2);
    produced = n - lag;
  } else {
    // Plays the first lag, fades from its continuation back to the start, then goes on from the
    // second lag. With n = 320 and lag 100 this gives 100 + 100 + 220 = 420 samples.
    std::memcpy(out, in, static_cast<std::size_t>(lag * ch) * 2);
    CrossFade(in + lag * ch, in, lag, out + lag * ch);
    std::memcpy(out + 2 * lag * ch, in + lag * ch, static_cast<std::size_t>((n - lag) * ch) * 2);
    produced = n + lag;
  }
  // Adds how far the real change missed the expected one: 100 samples removed where 80 were
  // expected adds -20.
  m_nDrift += (produced - n) - (expected - m_nExpectedPrev);
  m_nExpectedPrev = expected;
  if (++m_nDriftSteps >= kDriftSteps || std::abs(m_nDrift) > (1 << 24)) {
    m_nDrift /= 4;
    m_nDriftSteps = 0;
  }
  return produced * ch;
}

// Mixes the channels to mono and stores whole 10 ms pieces; a shorter remainder is left out.
void JbmPcmAdaptiveBuffer::HistoryAdd(const std::int16_t* interleaved, int samples) {
  if (!m_pPlc) return;
  const int tenMs = m_nRate / 100;
  for (int pos = 0; tenMs > 0 && pos + tenMs <= samples; pos += tenMs) {
    for (int i = 0; i < tenMs; ++i) {
      int sum = 0;
      for (int c = 0; c < m_nChannels; ++c) sum += interleaved[(pos + i) * m_nChannels + c];
      m_mono[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(sum / m_nChannels);
    }
    // The history keeps the copy; the delayed samples it hands back are not used.
    PlcSaveSpeech(m_pPlc.get(), m_mono.data(), m_nRate);
  }
  m_pPlc->erasureCount = 0;
}

// Writes at most 10 ms per call, the same mono signal to every channel, so callers loop over
// longer gaps. Without a concealment state the output is left as it was.
void JbmPcmAdaptiveBuffer::Conceal(std::int16_t* out, int samples) {
  const int tenMs = m_nRate / 100;
  if (!m_pPlc || tenMs <= 0) return;
  JitterStretchProcess(m_pPlc.get(), m_mono.data(), m_nRate);
  for (int i = 0; i < samples && i < tenMs; ++i) {
    for (int c = 0; c < m_nChannels; ++c)
      out[i * m_nChannels + c] = m_mono[static_cast<std::size_t>(i)];
  }
}

// Returns true on underflow. The reported timestamp is 0 when no slot other than a concealed one
// was taken in this call.
bool JbmPcmAdaptiveBuffer::Playout(std::int16_t* out, int scene, std::uint32_t* reportedTs) {
  const int values = FrameValues();
  const int samples = FrameSamples();
  const int ch = m_nChannels;
  m_nWarmUp = std::max(m_nWarmUp - 1, 0);
  m_nTimeStretched = 0;
  std::uint32_t reported = 0;
  std::int64_t shift = 0;
  // The previous call only marked its samples as read; the rest moves to the front here so that
  // new slots can be appended behind it.
  if (m_nPcmRead > 0) {
    std::memmove(m_pcm.data(), m_pcm.data() + m_nPcmRead,
                 static_cast<std::size_t>(m_nPcmFilled) * 2);
    m_nPcmRead = 0;
  }
  // A shortened frame may not fill the output, so one call can take several slots; a stretched one
  // leaves a remainder for the next call.
  while (m_nPcmFilled < values && m_nRingCount > 0) {
    Slot& s = m_ring[m_nRead];
    int rate = 100;
    // Only a decoded frame that follows another decoded one is scaled; next to concealed audio the
    // frame passes at its own length.
    if (s.kind == kKindDecoded && m_uLastKind == kKindDecoded) {
      rate = ChooseRate(scene);
    } else {
      m_fCompressRun = m_fStretchRun = 0;
    }
    const int produced = TimeScale(s.data.data(), rate, m_pcm.data() + m_nPcmFilled);
    if (produced < values) {
      const int d = (values - produced) / ch;
      m_llCompressedSamples += d;
      m_nTimeStretched += d;
      shift += d;
    } else if (produced > values) {
      const int d = (produced - values) / ch;
      m_llStretchedSamples += d;
      m_nTimeStretched -= d;
      shift -= d;
    }
    if (s.kind == kKindConcealed) {
      m_llConcealedSamples += samples;
    } else {
      // The last slot that is not concealed wins, moved forward by the samples removed so far in
      // this call and back by those added.
      reported = static_cast<std::uint32_t>(s.timestamp + shift);
    }
    m_nPcmFilled += produced;
    m_uLastKind = s.kind;
    s.full = false;
    s.filled = 0;
    m_nRead = (m_nRead + 1) % kRingFrames;
    --m_nRingCount;
  }
  bool underflow = false;
  if (m_nPcmFilled >= values) {
    std::memcpy(out, m_pcm.data(), static_cast<std::size_t>(values) * 2);
    m_nPcmRead = values;
    m_nPcmFilled -= values;
    m_nConsecutiveUnderflows = 0;
    m_nConcealPieces = 0;
    HistoryAdd(out, samples);
  } else {
    underflow = true;
    // Silence comes first, so whatever is neither left over nor concealed below stays silent.
    std::memset(out, 0, static_cast<std::size_t>(values) * 2);
    const int tenMs = m_nRate / 100;
    const bool generate = m_nConsecutiveUnderflows < kMaxUnderflowConcealed;
    int pos = 0;
    // A remainder of 10 ms or more is played before concealment starts. At 16000 Hz mono with 250
    // samples left, 160 are played and 90 stay for the next call; less than 10 ms is discarded.
    if (tenMs > 0 && m_nPcmFilled / ch >= tenMs) {
      std::memcpy(out, m_pcm.data(), static_cast<std::size_t>(tenMs * ch) * 2);
      HistoryAdd(out, tenMs);
      m_nPcmRead = tenMs * ch;
      m_nPcmFilled -= tenMs * ch;
      pos = tenMs;
      m_nUnderflowCounter += 1;
    } else {
      m_nPcmRead = 0;
      m_nPcmFilled = 0;
      m_nUnderflowCounter += 2;
    }
    // After kMaxUnderflowConcealed underflows in a row the output falls back to silence until a
    // full frame has played.
    if (generate) {
      for (; tenMs > 0 && pos < samples; pos += tenMs) Conceal(out + pos * ch, samples - pos);
      // Testing for equality counts each run of underflows once, when it reaches the limit.
      if (++m_nConcealPieces == kMaxUnderflowConcealed) ++m_nConcealRunsReached5;
    }
    // Only samples not covered by the remainder count: 160 of 320 when 10 ms at 16000 Hz could be
    // played.
    m_llUnderflowSamples += samples - (m_nPcmRead / ch);
    ++m_nConsecutiveUnderflows;
  }
  if (reportedTs != nullptr) *reportedTs = reported;
  return underflow;
}

}  // namespace VELM_AACLIB_SDK
