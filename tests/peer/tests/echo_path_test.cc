// The simulated echo path: where an impulse lands before and after a delay change, the
// response's gain, anti-phase stereo, and the ERLE and near-level measures.

#include <cmath>
#include <gtest/gtest.h>

#include "tests/peer/audio/EchoPath.h"

namespace peer::audio {
namespace {

// Strides by `step` so that interleaved audio can be searched through its first channel, and
// returns the index in frames, not samples; -1 means silence.
int EchoPathFirstNonZero(const Samples& x, int step) {
  for (std::size_t i = 0; i < x.size(); i += step) {
    if (x[i] != 0) return static_cast<int>(i / step);
  }
  return -1;
}

TEST(EchoPath, ImpulseLandsAtTheBulkDelayAndFollowsAChange) {
  EchoPathSettings s;
  s.rate = 8000;
  s.delayMs = 100;
  s.noiseDbfs = -200;
  s.responseGainDb = 0;
  EchoPath path(s);
  Samples far(4000, 0);
  far[10] = 30000;
  // 100 ms at 8000 Hz is 800 samples, so the impulse at 10 lands at 810; the -200 dBFS noise must
  // round to zero, or the search would stop early.
  EXPECT_EQ(EchoPathFirstNonZero(path.process(far, {}), 1), 10 + 800);
  path.setDelayMs(200);
  EXPECT_EQ(path.delaySamples(), 1600);
  EXPECT_EQ(EchoPathFirstNonZero(path.process(far, {}), 1), 10 + 1600);
  path.setDelayMs(5000);
  EXPECT_EQ(path.delaySamples(), 8000 * 1800 / 1000) << "clamped to 1800 ms";
}

TEST(EchoPath, GainStereoAndMeasures) {
  EchoPathSettings s;
  s.rate = 16000;
  s.channels = 2;
  s.antiPhase = true;
  s.delayMs = 0;
  s.noiseDbfs = -200;
  EchoPath path(s);
  const Samples far = whiteNoise(32000, 3, 3000.0);
  const Samples mic = path.process(far, {});
  double ef = 0, em = 0;
  // Leaves the first 8000 frames, half a second, out of both sums; `mic` is interleaved, so frame
  // i has its left sample at 2 * i.
  for (std::size_t i = 8000; i < far.size(); ++i) {
    ef += double(far[i]) * far[i];
    em += double(mic[2 * i]) * mic[2 * i];
    ASSERT_EQ(mic[2 * i + 1], -mic[2 * i]);
  }
  // No gain is set in this test, so -6 dB (about a quarter of the energy) pins the default of the
  // settings.
  EXPECT_NEAR(10 * std::log10(em / ef), -6.0, 1.0);
  path.measure(mic);
  EXPECT_NEAR(path.erleDb(), 0.0, 1e-6) << "an untouched microphone removes nothing";
  // Without the reset the untouched block above would still weigh on the next ratio.
  path.resetMeasures();
  path.process(far, {});
  path.measure(Samples(mic.size(), 0));
  EXPECT_GT(path.erleDb(), 60.0);
  // A near-only block: the output compared with the talker.
  const Samples talk = whiteNoise(1600, 4, 2000.0);
  const Samples quiet(1600, 0);
  path.resetMeasures();
  const Samples mic2 = path.process(quiet, talk);
  path.measure(mic2);
  EXPECT_NEAR(path.nearLevelChangeDb(), 0.0, 0.5);
}

}  // namespace
}  // namespace peer::audio
