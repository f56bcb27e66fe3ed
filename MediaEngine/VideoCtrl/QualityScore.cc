/*
 * Rates video and audio quality with fitted curves and condenses the ratings over many samples.
 * Two scores travel in one integer, the first in the low byte and the second in the next, and a
 * zero byte means there is no score. A packed video score can pass from QualityScore through
 * AdjustQualityByFluency to ClassifyQuality and AverageWorstScores, while MajorityFlags condenses
 * flag words. The audio functions use the same packing with a top score of 45 instead of 50.
 * Nothing is kept between calls, but AverageWorstScores reorders its caller's array.
 */
#include "MediaEngine/VideoCtrl/QualityScore.h"

#include <algorithm>
#include <cmath>

namespace {

int ClampScore(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Indexed by the QP rounded to the nearest integer, 0..51; a QP of 30 becomes 31.
const int kQpMapCodec6[52] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                              14, 15, 17, 18, 19, 19, 20, 21, 22, 22, 24, 24, 26,
                              27, 28, 29, 30, 31, 32, 33, 34, 35, 35, 36, 37, 38,
                              38, 39, 40, 41, 41, 42, 43, 44, 45, 47, 48, 49, 49};

// Both dimensions must fit a tier, and the smallest fitting tier wins. A portrait 720 × 1280
// picture fits none of them and gets the final 10.0.
double ResolutionFactor(int w, int h) {
  if (w <= 160 && h <= 120) return 6.0;
  if (w <= 192 && h <= 144) return 6.5;
  if (w <= 256 && h <= 192) return 7.0;
  if (w <= 320 && h <= 240) return 8.0;
  if (w <= 480 && h <= 360) return 9.0;
  if (w <= 640 && h <= 480) return 10.0;
  if (w <= 960 && h <= 540) return 11.0;
  if (w <= 1280 && h <= 720) return 11.5;
  return 10.0;
}

int ClampFiveToFifty(int v) { return ClampScore(v, 5, 50); }

// Values above 50 count as 50, values 1..4 as 5, 0 stays 0.
int SummaryValue(int v) {
  if (v > 50) return 50;
  if (v >= 1 && v <= 4) return 5;
  return v;
}

}  // namespace

// The first score scales a QP curve by the resolution tier, the second adds a resolution term to
// it. QP 30 at 1280 × 720, with a codec other than 6 and a source other than 7, gives a base of
// 37.42. The first score is 37 × 11.5 × 0.1, cut to 42; the second is 37.42 + 3.09, cut to 40.
// Packed, that is 0x282A.
uint32_t QualityScore(int codecType, int frameType, int dataLength, int frameRate, int width,
                      int height, float qpIn, int multi, int sourceType) {
  double qp = qpIn;
  // Zero means no score. This check also keeps the table index below within its 52 entries.
  if (qp > 51 || qp <= 0 || dataLength < 10) return 0;
  if (codecType == 6) qp = kQpMapCodec6[static_cast<int>(std::floor(qp + 0.5))];
  double q = std::clamp(qp, 10.0, 50.0);
  double k = ResolutionFactor(width, height);
  double base = -0.0312 * q * q + 0.7 * q + 44.5;
  int first = ClampFiveToFifty(static_cast<int>(std::trunc(std::trunc(base) * k * 0.1)));
  int64_t r = (static_cast<int64_t>(width) * height) / 10000;
  double rd = static_cast<double>(r);
  // The integer division above puts 1280 × 720 at 92, so it still takes the cubic branch.
  double adj = rd <= 92.16 ? 0.00023595 * rd * rd * rd - 0.0393 * rd * rd + 2.0043 * rd - 32.4049
                           : 0.0197 * rd + 1.5157;
  // This source has its own QP curve, and its resolution term may lower the score but not raise
  // it.
  if (sourceType == 7) {
    base = -0.0032 * q * q * q + 0.2666 * q * q - 7.3447 * q + 116.5765;
    if (adj > 0) adj = 0;
  }
  double total = std::trunc(base + adj);
  int second;
  if (total < 0) {
    second = 50;  // a negative total reads as the top score
  } else {
    second = total < 5 ? 5 : (total > 50 ? 50 : static_cast<int>(total));
  }
  return static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 8);
}

// Corrects the second score for content first, then reduces both scores for the time between
// frames. A packed value of zero stays zero.
uint32_t AdjustQualityByFluency(int multi, uint32_t packed, uint32_t intervalMs, int sourceType,
                                int sessionValue, int frameType, int frameBytes, int motionSumX,
                                int motionSumY, int motionCount, int width, int height, int qp) {
  if (packed == 0) return 0;
  int a = static_cast<int>(packed & 0xFF);
  int b = static_cast<int>((packed >> 8) & 0xFF);
  uint32_t interval = std::max<uint32_t>(intervalMs, 50);
  // A second score of zero is excluded, so a missing score is not turned into a real one.
  if (b != 0 && multi == 0 && sourceType != 7 && sessionValue != 6 && width > 0 && height > 0) {
    if (frameType == 0 && frameBytes > 0 && qp > 0) {
      // The exponent moves in whole steps of five: QP 30 gives 1.7 to the power 4, and QP 26 to 30
      // share that value.
      double u = std::pow(1.7, (50 - std::min(qp, 50)) / 5);
      int area = std::max(width * height / 256, 108);
      double v = (3600 / area) * (frameBytes / 1000) / u;
      double w = std::min(v, 10.0);
      double c = std::trunc(19.43 * w - 1.084 * w * w - 3.984);
      // Adds 4 when `c` is zero or negative and falls to 1 where `c` peaks at 83.
      b += static_cast<int>(std::trunc(-0.03262 * std::max(c, 0.0) + 4.655));
    } else if (motionCount > 0) {
      int mx = motionSumX / motionCount;
      int my = motionSumY / motionCount;
      double w = (720 / std::max(height, 144)) *
                 std::sqrt(static_cast<double>(mx) * mx + static_cast<double>(my) * my);
      w = std::clamp(w, 0.0, 80.0);
      // At height 480 an average vector of (3, 4) has length 5, so `m` is 5, the subtracted term
      // is 4 and the score rises by 2.
      double m = std::trunc(1.07 * w - 0.01966 * w * w + 0.0001272 * w * w * w + 0.7909);
      b += 6 - static_cast<int>(std::trunc(0.4576 * m - 0.01282 * m * m + 2.067 + 0.5));
    }
    b = ClampFiveToFifty(b);
  }
  if (sourceType == 7 && interval <= 200) return packed;
  int p = static_cast<int>(interval / 600);
  // Scales the score by `f` tenths, then subtracts a limit that grows with each full 600 ms. A
  // score of 40 becomes 32 at 100 ms (f 8, limit 0) and 10 at 600 ms (f 5, limit 10). If nothing
  // is left above the limit, the result is the floor of 5.
  auto adjust = [&](int score) -> int {
    if (score == 0) return 0;
    int limit =
        score > 35 ? std::min(10 * p, 25) : std::min(static_cast<int>(std::trunc(0.5 * p)), 20);
    double f = std::trunc(
        (1.89 - std::log10(static_cast<double>(interval)) * (score > 35 ? 0.5 : 0.44)) * 10);
    if (f == 0) f = 1;
    if (f > 10 || f < 0) f = 10;
    double s = score * f * 0.1;
    if (s > limit) return ClampFiveToFifty(static_cast<int>(std::trunc(s - limit)));
    return 5;
  };
  return static_cast<uint32_t>(adjust(a)) | (static_cast<uint32_t>(adjust(b)) << 8);
}

// Bits 0 and 1 describe a score of 1..34 according to picture size, and bit 2 a long frame
// interval. With a source other than 7, a score of 20 sets bit 1 at 320 × 240 but bit 0 at 1280 ×
// 720.
uint32_t ClassifyQuality(uint32_t packed, uint32_t intervalMs, int width, int height,
                         int sourceType) {
  int first = static_cast<int>(packed & 0xFF);
  int second = static_cast<int>((packed >> 8) & 0xFF);
  // The second score decides when present; the first is only a fallback.
  int g = second != 0 ? second : first;
  uint32_t flags = 0;
  if (g >= 1 && g <= 34) {
    int64_t area = static_cast<int64_t>(width) * height;
    bool small = area < (sourceType == 7 ? 691920 : 230400);
    if (small) {
      flags |= 2;
      if (g < 15) flags |= 1;
    } else {
      flags |= 1;
    }
  }
  if (intervalMs > (sourceType == 7 ? 500u : 250u)) flags |= 4;
  return flags;
}

// Averages the lower half of each score separately, or all samples for source 7. First scores of
// 10, 20, 30, 40 and four of 50 give (10 + 20 + 30 + 40) / 4 = 25.
uint32_t AverageWorstScores(uint32_t* scores, int count, int sourceType) {
  if (!scores || count <= 0) return 0;
  int64_t sumFirst = 0;
  int64_t sumSecond = 0;
  for (int i = 0; i < count; ++i) {
    sumFirst += scores[i] & 0xFF;
    sumSecond += (scores[i] >> 8) & 0xFF;
  }
  if (sumFirst == 0 && sumSecond == 0) return 0;
  // With too few samples no average is made; each score that occurred at all is reported as the
  // minimum 5.
  if (count < (sourceType == 7 ? 4 : 8)) {
    return (sumFirst != 0 ? 5u : 0u) | (sumSecond != 0 ? 0x500u : 0u);
  }
  int n = sourceType == 7 ? count : count / 2;
  uint32_t result = 0;
  for (int shift : {0, 8}) {
    auto part = [shift](uint32_t v) { return static_cast<int>((v >> shift) & 0xFF); };
    // Sorts ascending by the current byte but swaps whole words, so each sample's two scores stay
    // together. The second pass sorts again, leaving the caller's array ordered by the second
    // score.
    for (int i = 0; i < count - 1; ++i) {
      int best = i;
      for (int j = i + 1; j < count; ++j) {
        if (part(scores[j]) < part(scores[best])) best = j;
      }
      std::swap(scores[i], scores[best]);
    }
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += SummaryValue(part(scores[i]));
    // A mean of 1..4, possible when zeros are among the samples, is raised to 5.
    result |= static_cast<uint32_t>(SummaryValue(sum / n)) << shift;
  }
  return result;
}

uint32_t MajorityFlags(const uint32_t* flags, int count) {
  if (!flags || count <= 0) return 0;
  uint32_t result = 0;
  for (int bit = 0; bit < 3; ++bit) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += (flags[i] >> bit) & 1;
    // A tie is enough: a bit found in 4 of 8 words is set.
    if (2 * n >= count) result |= 1u << bit;
  }
  return result;
}

uint32_t MajorityFlags(const uint32_t* flags, int count, int sourceType) {
  // Too few samples, or none, give bit 2 alone instead of a vote.
  if (!flags || count < (sourceType == 7 ? 4 : 8)) return 4;
  return MajorityFlags(flags, count);
}

// Adds 500 bit/s and then moves up to the next step of the codec's table. At 48 kHz, 30,000
// becomes 30,500 and then 32,000. A rate above the searched steps keeps its value up to the cap,
// so 70,000 ends at 64,000.
int AudioBitrateStep(int codecId, int sampleRate, double bitRateBps) {
  if (sampleRate <= 0 || bitRateBps <= 0) return 0;
  int d = static_cast<int>(std::floor(bitRateBps + 500));
  static const int k48[] = {16000, 24000, 32000, 48000, 64000};
  static const int kSilk[] = {10000, 13000, 16000, 20000, 25000, 30000};
  static const int kOther[] = {10000, 12000, 13000, 15000, 18000, 20000};
  const int* table;
  int searched;
  int cap;
  if (sampleRate == 48000) {
    table = k48;
    searched = 5;
    cap = 64000;
  } else {
    table = codecId == kAudioCodecSilk ? kSilk : kOther;
    // Below 16 kHz only the first three steps are searched.
    searched = sampleRate >= 16000 ? 6 : 3;
    cap = codecId == kAudioCodecSilk ? (sampleRate < 16000 ? 16000 : 30000) : 20000;
  }
  int result = d;
  for (int i = 0; i < searched; ++i) {
    if (table[i] >= d) {
      result = table[i];
      break;
    }
  }
  return std::min(result, cap);
}

// Loss and jitter give a network rating `r`, which the codec branches combine with the bit rate.
// The low byte of the result is `b` and the next is `u`; `u` depends on the network alone unless a
// SILK branch replaces it.
uint32_t AudioQualityScore(int codecId, int sampleRate, double bitRateBps, double loss,
                           double jitter, uint32_t* flags, int* minimumKbps) {
  // Flag bits are toggled from the caller's starting value, so the caller needs to start from 0 to
  // read them as plain conditions.
  uint32_t localFlags = flags ? *flags : 0;
  // Integer division gives whole kbit/s; 0 stands for no usable rate and skips the bit rate
  // curves.
  double x = AudioBitrateStep(codecId, sampleRate, bitRateBps) / 1000;
  double l = std::clamp(3 * loss, 0.0, 60.0);
  double j = std::clamp(3 * jitter, 0.0, 60.0);
  double p = -0.0899 * l * l * l + 1.847 * std::pow(l, 2.5) - 14.4042 * l * l +
             53.1527 * std::pow(l, 1.5) - 92.9072 * l + 21.3218 * std::sqrt(l) + 431.9825;
  double t = 0.5 * (250.1736 * std::log10(j + 8.0048) - 228.0361);
  double r = std::clamp((p - t) / 100, 0.0, 4.5);
  if (x > 0 && 10 * r < 33) localFlags ^= 1;
  int u = static_cast<int>(std::trunc(10 * r));
  // Without loss or jitter `p` is about 432 and `t` about −1, so `r` is about 4.33 and `v` about
  // 1. The bit rate curves then apply at full strength, and a worse network scales them down.
  double v = r >= 4.34 ? 1.0 : r / 4.33;
  int b = 0;
  int minimum = 0;
  if (sampleRate > 16000) {
    if (sampleRate == 48000) {
      b = x > 0 ? static_cast<int>(std::trunc(
                      10 * v * (0.09133 * x - 0.001563 * x * x + 9.311e-6 * x * x * x + 2.093)))
                : static_cast<int>(std::trunc(10 * r));
      minimum = 24;
    } else if (codecId == kAudioCodecAac) {
      b = static_cast<int>(std::trunc(10 * r));
      minimum = 24;
    } else {
      b = u;
    }
  } else if (codecId == kAudioCodecSilk) {
    if ((sampleRate == 8000 || sampleRate == 12000) && x > 0) {
      localFlags ^= 2;
      u = static_cast<int>(std::trunc(10 * v *
                                      (-1.8545e-6 * std::pow(x, 4) + 0.00027059 * x * x * x -
                                       0.0144 * x * x + 0.3322 * x + 1.2479 - 0.3306)));
      b = static_cast<int>(std::trunc(10 * v * (-0.002457 * x * x + 0.085 * x + 2.787)));
    } else if (sampleRate == 16000 && x > 0) {
      u = static_cast<int>(std::trunc(10 * v * (-0.000848 * x * x + 0.069 * x + 3.0029)));
      b = static_cast<int>(
          std::trunc(10 * v * (0.0001841 * x * x * x - 0.01369 * x * x + 0.3438 * x + 1.558)));
    } else {
      u = b = 0;
    }
    minimum = 16;
  } else if (codecId == kAudioCodecOpus) {
    b = sampleRate == 16000 && x > 0
            ? static_cast<int>(std::trunc(10 * v *
                                          (-0.0001077 * std::pow(x, 4) + 0.007448 * x * x * x -
                                           0.1929 * x * x + 2.257 * x - 6.219)))
            : 0;
    minimum = 13;
  } else {
    b = u;
  }
  int reported = 0;
  if (minimum > 0) {
    // The codec's minimum is reported only once the rate reaches it. SILK at 13 kbit/s has a
    // minimum of 16, so it toggles bit 2 and reports 0.
    if (x < minimum) {
      if (x > 0) localFlags ^= 4;
    } else {
      reported = minimum;
    }
  }
  if (minimumKbps) *minimumKbps = reported;
  if (flags) *flags = localFlags & 7;
  // The clamped scores occupy separate bytes, so the exclusive or simply joins them.
  return (static_cast<uint32_t>(ClampScore(u, 0, 45)) << 8) ^
         static_cast<uint32_t>(ClampScore(b, 0, 45));
}

// Weighted mean of each packed score, rounded down. Weights 1 and 3 with first scores 40 and 20
// give (40 + 60) / 4 = 25.
uint32_t WeightedAudioScore(int count, const int* weights, const uint32_t* scores, bool* valid) {
  if (valid) *valid = false;
  if (count <= 0 || !weights || !scores) return 0;
  int64_t wsum = 0;
  int64_t first = 0;
  int64_t second = 0;
  for (int i = 0; i < count; ++i) {
    wsum += weights[i];
    first += static_cast<int64_t>(weights[i]) * (scores[i] & 0xFF);
    second += static_cast<int64_t>(weights[i]) * ((scores[i] >> 8) & 0xFF);
  }
  // Without a positive total weight there is nothing to divide by, so `valid` stays false and
  // tells this 0 from a real score of 0.
  if (wsum < 1) return 0;
  if (valid) *valid = true;
  auto cap = [](int64_t v) { return static_cast<uint32_t>(v > 45 ? 45 : (v < 0 ? 0 : v)); };
  return cap(first / wsum) | (cap(second / wsum) << 8);
}
