// Loss concealment at the jitter buffer's output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "libSpeechEngine/dsp/Plc.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The sine repeats after 80 samples, which is 100 Hz at 8000 Hz, so each 80-sample frame holds one
// whole period and the concealment has to find a pitch of 80.
std::int16_t Tone(int n) {
  return static_cast<std::int16_t>(10000 * std::sin(2 * std::numbers::pi * n / 80.0));
}

int PeakOf(const std::int16_t* x, int n) {
  int peak = 0;
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(x[i])));
  return peak;
}

}  // namespace

// The delay is 3.75 ms at each rate: 30 of 8000, 60 of 16000, 180 of 48000. The ramp starts at 1,
// so the leading zeros can only come from the delay; at 8000 Hz output 29 is still 0 and output 30
// is 1.
TEST(JitterPlcTest, GoodFramesLeaveDelayedByTheMaximumOverlap) {
  struct Row {
    int rate, delay;
  } rows[] = {{8000, 30}, {16000, 60}, {48000, 180}};
  for (const Row& r : rows) {
    auto s = std::make_unique<PlcState>();
    const int frame = r.rate / 100;
    std::vector<std::int16_t> out;
    for (int f = 0; f < 6; ++f) {
      std::vector<std::int16_t> chunk(frame);
      for (int i = 0; i < frame; ++i) chunk[i] = static_cast<std::int16_t>(f * frame + i + 1);
      PlcGoodFrame(s.get(), chunk.data(), r.rate);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    for (int n = 0; n < static_cast<int>(out.size()); ++n) {
      ASSERT_EQ(out[n], n < r.delay ? 0 : n - r.delay + 1) << r.rate << " at " << n;
    }
  }
}

TEST(JitterPlcTest, ToneIsContinuedFromItsPitchThenFadesToSilence) {
  auto s = std::make_unique<PlcState>();
  std::vector<std::int16_t> out;
  for (int f = 0; f < 10; ++f) {
    std::vector<std::int16_t> chunk(80);
    for (int i = 0; i < 80; ++i) chunk[i] = Tone(f * 80 + i);
    PlcGoodFrame(s.get(), chunk.data(), 8000);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  std::vector<std::vector<std::int16_t>> concealed;
  for (int f = 0; f < 9; ++f) {
    std::vector<std::int16_t> frame(80);
    JitterStretchProcess(s.get(), frame.data(), 8000);
    concealed.push_back(frame);
    if (f == 0) EXPECT_EQ(s->pitch, 80);
  }
  // The first concealed frame goes on with the tone (delayed like every frame).
  for (int i = 0; i < 80; ++i) {
    EXPECT_NEAR(concealed[0][i], Tone(800 + i - 30), 3) << i;
  }
  // From the second loss on each frame fades by 0.2; silence from the seventh loss.
  for (int k = 2; k <= 5; ++k) {
    EXPECT_LE(PeakOf(concealed[k].data() + 30, 50), 10000 * (1.0 - 0.2 * (k - 1)) + 20) << k;
  }
  EXPECT_GT(PeakOf(concealed[1].data() + 30, 50), 8000);
  for (int k = 7; k < 9; ++k) EXPECT_EQ(PeakOf(concealed[k].data(), 80), 0) << k;
  EXPECT_EQ(PeakOf(concealed[6].data() + 30, 50), 0) << "the seventh loss is silent";
  EXPECT_EQ(s->erasureCount, 9);
}

TEST(JitterPlcTest, FirstGoodFrameAfterThreeLossesIsCrossFaded) {
  auto s = std::make_unique<PlcState>();
  for (int f = 0; f < 10; ++f) {
    std::vector<std::int16_t> chunk(80);
    for (int i = 0; i < 80; ++i) chunk[i] = Tone(f * 80 + i);
    PlcGoodFrame(s.get(), chunk.data(), 8000);
  }
  std::vector<std::int16_t> frame(80);
  for (int f = 0; f < 3; ++f) JitterStretchProcess(s.get(), frame.data(), 8000);
  ASSERT_EQ(s->erasureCount, 3);
  // With the pitch of 80 this is min(80, 20 + 64), so the cross-fade is cut to the 80 samples of
  // the frame.
  const int n = std::min(80, s->pitch / 4 + 2 * 32);
  EXPECT_EQ(n, 80);
  // What the concealment would give next, then the good frame (zeros) fades it out at 0.6.
  PlcState copy = *s;
  std::vector<std::int16_t> next(80);
  PlcGetSpeech(&copy, next.data(), n);
  std::vector<std::int16_t> good(80, 0);
  PlcGoodFrame(s.get(), good.data(), 8000);
  EXPECT_EQ(s->erasureCount, 0);
  // The history is checked instead of the returned frame, whose first 30 samples would still be
  // older sound.
  const std::int16_t* added = s->history[0] + 390 - 80;  // the frame as it entered the history
  for (int i = 0; i < n; ++i) {
    // The good frame is all zeros, so only the fading side is left: 79/80 x 0.6 of the concealment
    // at i = 0 and nothing at i = 79.
    const float expected = next[i] * (1.0f - (i + 1) / 80.0f) * 0.6f;
    EXPECT_NEAR(added[i], expected, 1.0f) << i;
  }

  // Another rate conceals with silence.
  std::vector<std::int16_t> other(441, 5);
  JitterStretchProcess(s.get(), other.data(), 44100);
  EXPECT_EQ(PeakOf(other.data(), 441), 0);
}

TEST(JitterPlcTest, OverlapAddRamps) {
  const std::int16_t l[4] = {100, 100, 100, 100}, r[4] = {0, 0, 0, 0};
  std::int16_t out[4];
  PlcOverlapAdd(l, r, out, 4);
  // The new side weighs (i + 1) / n, so it has a quarter at the first sample and full weight at
  // the last.
  EXPECT_EQ(out[0], 75);
  EXPECT_EQ(out[1], 50);
  EXPECT_EQ(out[2], 25);
  EXPECT_EQ(out[3], 0);
  const float lf[2] = {40000.0f, -40000.0f}, rf[2] = {40000.0f, -40000.0f};
  float of[2];
  PlcOverlapAddFloat(lf, rf, of, 2);
  // Both sides weigh one half here and sum to 40000, beyond 16 bits, so the float version has to
  // clamp.
  EXPECT_EQ(of[0], 32767.0f);
  EXPECT_EQ(of[1], -32768.0f);
}
