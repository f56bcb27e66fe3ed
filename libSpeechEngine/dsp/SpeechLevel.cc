/*
 * Turns blocks of samples into running level statistics and a score. SpeechLevelInit must run
 * first, since it fills the ring with silence for the set sample rate. SpeechLevelUpdate
 * optionally removes DC, then feeds the same samples to two meters: one drives the block means,
 * noise floor and speech decision, the other a three-block average that is counted in a histogram.
 * PesvCalcLevelScore only reads that histogram, so it can be called between updates without
 * disturbing them.
 */
#include "libSpeechEngine/dsp/SpeechLevel.h"

#include <algorithm>
#include <iterator>

namespace VELM_AACLIB_SDK {

namespace {
// Levels per pass in the stack buffers; longer blocks loop with the same meter.
constexpr int kSpeechLevelPiece = 2112;
}  // namespace

int SpeechThresholdUpdate(std::int32_t* s, std::int32_t* h, float a, float b, float c, float d) {
  // Hysteresis: staying in speech needs less level than entering it. With a = -40 and b = c the
  // thresholds are about -38.3 and -31.7, so a block at -35 continues speech but does not start
  // it.
  float t = *s == 1 ? a + 1.672f : a + 8.7f - 0.35f;
  if (a < -42.0f) t += b >= c ? 0.9f : 0.7f;
  if (c > b) t -= 0.37f;
  t = std::clamp(t, -50.0f, -15.0f);
  *s = d >= -22.0f || d > t ? 1 : 0;
  // Each speech block rearms the hangover. During the hangover *s is already 0, so the stricter
  // entry threshold applies even while 1 is returned.
  if (*s == 1) {
    *h = 11;
    return 1;
  }
  if (*h <= 0) return 0;
  // Counting from 11, at most ten further blocks can return 1, because the step from 1 to 0 ends
  // the hangover.
  const std::int32_t was = (*h)--;
  if (was == 1) return 0;
  // The bar starts near -54 and climbs back to t as *h runs down: with t = -32 it is -52 at *h =
  // 10 and -34 at *h = 1.
  float o = static_cast<float>(*h) * ((-54.0f - t) / 11.0f) + t;
  if (c > b) o -= 0.17f;
  if (c > b + 0.35f) o -= 0.67f;
  if (d <= o) return 0;
  return d > a - 1.0f ? 1 : 0;
}

void AgcNoiseFloorTrack(float* floor, std::int32_t* index, float* values, int window, float level) {
  if (floor == nullptr || index == nullptr || values == nullptr || window <= 0) return;
  const float f = *floor;
  if (level < f) {
    // From a floor already below -40, a sudden drop of more than 10 dB is ignored and the
    // collected window stays as it is.
    if (f < -40.0f && level < f - 10.0f) return;
    *floor = std::max(level, -80.0f);
    *index = 0;
    return;
  }
  if (f > -56.0f && level > -40.0f && level > f + 21.0f) return;  // speech
  values[(*index)++] = level;
  if (*index < window) return;
  float m = *std::min_element(values, values + window);
  // The floor rises by at most 7 dB per full window. From -95 with steady levels of -60 it steps
  // through -88, -81, -74 and -67 to -60.
  m = std::min(m, 0.0f);
  *floor = std::min(m, f + 7.0f);
  *index = 0;
}

void SpeechLevelInit(SpeechLevelRecord* r) {
  if (r == nullptr) return;
  r->ringLen = 3;
  r->frames = 0;
  // Ring entries are sums of levels, not means. At 16000 Hz a silent 20 ms mono block is 320 x
  // -150 = -48000.
  const float entry = -150.0f * static_cast<float>(r->sampleRate / 50);
  for (float& v : r->ring) v = entry;
  r->ringTotal = 3.0f * entry;
  r->ringPos = 0;
  r->meterFast = LevelMeter{};
  r->meterFast.level = -150.0f;
  r->meterFast.channels = r->channels;
  r->meterFast.sampleRate = r->sampleRate;
  r->meterFast.fallTimeMs = 100.0f;
  LevelMeterInit(&r->meterFast);
  r->blockStats = SpeechLevelBlockState{};
  r->blockStats.meter.level = -150.0f;
  r->blockStats.meter.channels = r->channels;
  r->blockStats.meter.sampleRate = r->sampleRate;
  r->blockStats.meter.fallTimeMs = 300.0f;
  LevelMeterInit(&r->blockStats.meter);
  r->blockStats.floor = -95.0f;
  std::fill(std::begin(r->binMean), std::end(r->binMean), 0.0f);
  std::fill(std::begin(r->binCount), std::end(r->binCount), 0u);
  r->dc.offset = 0.0f;
  r->dc.offsetRight = 0.0f;
  r->dc.channels = r->channels;
  r->enabled = 1;
}

void SpeechLevelBlockStats(SpeechLevelBlockState* st, const std::int16_t* samples, int count) {
  if (st == nullptr || samples == nullptr || count <= 0) return;
  const int perValue = st->meter.channels == 2 ? 2 : 1;
  const int n = count / perValue;
  // Leaves at least one value, so secondCount below cannot be zero.
  if (n == 0) return;
  float levels[kSpeechLevelPiece];
  double first = 0.0, second = 0.0;
  float peak = -140.0f;
  for (int done = 0; done < n; done += kSpeechLevelPiece) {
    const int m = std::min(kSpeechLevelPiece, n - done);
    LevelMeterPeakDb(&st->meter, samples + done * perValue, m * perValue, levels);
    for (int k = 0; k < m; ++k) {
      (done + k < n / 2 ? first : second) += levels[k];
      peak = std::max(peak, levels[k]);
    }
  }
  const int firstCount = n / 2, secondCount = n - n / 2;
  st->firstHalfMean = firstCount > 0 ? static_cast<float>(first / firstCount) : -150.0f;
  st->secondHalfMean = static_cast<float>(second / secondCount);
  // The halves weigh the same even when n is odd; a single value falls wholly in the second half.
  st->meanLevel =
      firstCount > 0 ? (st->firstHalfMean + st->secondHalfMean) / 2.0f : st->secondHalfMean;
  st->peakLevel = peak;
  // The floor is updated first, so the decision uses this block's floor. The window of 100 matches
  // the size of floorValues.
  AgcNoiseFloorTrack(&st->floor, &st->floorIndex, st->floorValues, 100, peak);
  SpeechThresholdUpdate(&st->decision, &st->hang, st->floor, st->firstHalfMean, st->secondHalfMean,
                        st->meanLevel);
}

void SpeechLevelUpdate(SpeechLevelRecord* r, std::int16_t* samples, int count) {
  if (r == nullptr || samples == nullptr || count <= 0) return;
  if (r->dcOn != 0) DcRemove(&r->dc, samples, count, samples);
  SpeechLevelBlockStats(&r->blockStats, samples, count);
  // When not enabled, the block statistics still advance but the ring and histogram stand still.
  if (r->enabled != 1) return;
  const int perValue = r->channels == 2 ? 2 : 1;
  const int n = count / perValue;
  if (n == 0) return;
  float levels[kSpeechLevelPiece];
  float sum = 0.0f;
  for (int done = 0; done < n; done += kSpeechLevelPiece) {
    const int m = std::min(kSpeechLevelPiece, n - done);
    LevelMeterPeakDb(&r->meterFast, samples + done * perValue, m * perValue, levels);
    for (int k = 0; k < m; ++k) sum += levels[k];
  }
  r->ringTotal += sum - r->ring[r->ringPos];
  r->ring[r->ringPos] = sum;
  r->ringPos = (r->ringPos + 1) % 3;
  r->frames += 1;
  // Dividing by n * 3 assumes equal block lengths. After init at 16000 Hz, 320-value blocks at -30
  // give -110, -70 and then -30.
  const float d = std::max(r->ringTotal / static_cast<float>(n * 3), -150.0f);
  // Truncation puts -30.7 in bin 30; levels above 0 dB go to bin 0 and those below -39 to bin 39.
  int bin = d < 1.0f ? -static_cast<int>(d) : 0;
  bin = std::min(bin, 39);
  const std::uint32_t old = r->binCount[bin];
  r->binCount[bin] = old + 1;
  r->binMean[bin] = (static_cast<float>(old) * r->binMean[bin] + d) / static_cast<float>(old + 1);
}

float SpeechLevelFromHistogram(const SpeechLevelRecord* r) {
  if (r == nullptr || r->frames == 0) return kSpeechLevelNoBlocks;
  const float total = static_cast<float>(r->frames);
  // Walks from the loudest bin down to the first with a solid share of the blocks, then averages
  // everything up to it. Of 1000 blocks, 5 in bin 10 are too few but 20 in bin 11 qualify; means
  // of -10.5 and -11.5 then give -11.3. Quieter bins do not count. The loop ends at 38 because it
  // also reads bin i + 1.
  for (int i = 0; i <= 38; ++i) {
    const float a = static_cast<float>(r->binCount[i]) / total;
    const float b = static_cast<float>(r->binCount[i + 1]) / total;
    if (!((a > 0.0078f && (b > 0.01f || b - a > -0.004f)) || a > 0.015f)) continue;
    double weighted = 0.0;
    std::uint64_t count = 0;
    for (int k = 0; k <= i; ++k) {
      weighted += static_cast<double>(r->binMean[k]) * r->binCount[k];
      count += r->binCount[k];
    }
    const float mean = count > 0 ? static_cast<float>(weighted / count) : r->binMean[0];
    if (mean != kSpeechLevelNoBin) return mean;
    break;
  }
  return r->binCount[39] > 0 ? r->binMean[39] : kSpeechLevelNoBin;
}

// Straight segments that meet at their ends: -6.8 gives 3.5 and -2.5 gives 4.4. A level of -20
// scores 3.5 x 0.1 + 1.5 = 1.85.
float PesvLevelScore(float l) {
  if (l >= -2.5f) return (l + 2.5f) * 0.14f + 4.4f;
  if (l >= -6.8f) return (l + 6.8f) * 0.2093023f + 3.5f;
  if (l >= -13.5f) return (l + 13.5f) * 0.1492537f + 2.5f;
  if (l >= -23.5f) return (l + 23.5f) * 0.1f + 1.5f;
  if (l >= -38.0f) return (l + 38.0f) * 0.0689655f + 0.5f;
  return (l + 150.0f) * 0.0044643f;
}

void PesvCalcLevelScore(const SpeechLevelRecord* r, float* level, float* score, float* peakLevel,
                        float* peakScore) {
  const float l = SpeechLevelFromHistogram(r);
  // The sentinels are large positive numbers, so they are caught before scoring; 1234 would
  // otherwise score about 177.
  const bool sentinel = l == kSpeechLevelNoBlocks || l == kSpeechLevelNoBin;
  if (level != nullptr) *level = l;
  if (score != nullptr) *score = sentinel ? 0.0f : PesvLevelScore(l);
  if (peakLevel != nullptr) *peakLevel = -150.0f;
  if (peakScore != nullptr) *peakScore = 0.0f;
}

}  // namespace VELM_AACLIB_SDK
