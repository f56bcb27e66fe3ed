// Speech-level statistics, the score, the speech decision and the noise-floor tracker.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "libSpeechEngine/dsp/SpeechLevel.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Builds a mono record, with its rate and channel count filled in before SpeechLevelInit runs. The
// caller owns it.
std::unique_ptr<SpeechLevelRecord> Record(int rate) {
  auto r = std::make_unique<SpeechLevelRecord>();
  r->sampleRate = rate;
  r->channels = 1;
  SpeechLevelInit(r.get());
  return r;
}

}  // namespace

TEST(SpeechLevelTest, LevelsAndScores) {
  auto none = Record(16000);
  float level = 0, score = -1, peak = 0, peakScore = -1;
  PesvCalcLevelScore(none.get(), &level, &score, &peak, &peakScore);
  EXPECT_EQ(level, 1234.0f);
  EXPECT_EQ(score, 0.0f) << "a sentinel is not a level";
  EXPECT_EQ(peak, -150.0f);
  EXPECT_EQ(peakScore, 0.0f);

  // The block alternates between +amplitude and -amplitude, so its RMS equals the amplitude: 20 *
  // log10(3276 / 32768) is -20 dB, and 32767 gives about 0 dB.
  struct Row {
    std::int16_t amplitude;
    float level, score;
  } rows[] = {{3276, -20.0f, 1.85f}, {32767, 0.0f, 4.75f}};
  for (const Row& row : rows) {
    auto r = Record(16000);
    std::vector<std::int16_t> block(320);
    for (int i = 0; i < 320; ++i) block[i] = i % 2 == 0 ? row.amplitude : -row.amplitude;
    for (int b = 0; b < 500; ++b) {
      // The update takes a writable buffer, so each call gets a new copy and all 500 blocks start
      // from the same samples.
      std::vector<std::int16_t> copy = block;
      SpeechLevelUpdate(r.get(), copy.data(), 320);
    }
    PesvCalcLevelScore(r.get(), &level, &score, &peak, &peakScore);
    EXPECT_NEAR(level, row.level, 0.01) << row.amplitude;
    EXPECT_NEAR(score, row.score, 0.01) << row.amplitude;
    // Bins are indexed by the negated level in dB: -20 dB is counted in bin 20 and 0 dB in bin 0.
    // Of the 500 blocks, the first two land elsewhere, which leaves 498.
    EXPECT_EQ(r->binCount[static_cast<int>(-row.level)], 498u) << "two blocks ramp in";
  }
  // With the rows above, these points show that the score is not one straight line: from -38 to
  // -20 dB it gains 0.075 per dB, from -20 to -13.5 it gains 0.1, and from there to 0 about 0.17.
  EXPECT_NEAR(PesvLevelScore(-150.0f), 0.0f, 1e-6);
  EXPECT_NEAR(PesvLevelScore(-38.0f), 0.5f, 1e-5);
  EXPECT_NEAR(PesvLevelScore(-13.5f), 2.5f, 1e-5);
}

TEST(SpeechLevelTest, ThresholdUpdateBranches) {
  struct Row {
    const char* what;
    // Both are passed by pointer and come back updated. In these rows a d above -50 sets s to 1
    // and h to 11, while a d below it sets s to 0 and takes one from h, stopping at 0.
    std::int32_t s, h;
    float a, b, c, d;
    // Can be 1 while sAfter is 0. With h at 10 the bar is 10 * (-4 / 11) - 50 = -53.64, so -53
    // passes and -53.7 fails; the 0.17 step lowers the bar to -53.81, which lets -53.75 through.
    int result;
    std::int32_t sAfter, hAfter;
  } rows[] = {
      {"loud block is speech", 0, 0, -60, -30, -30, -21, 1, 1, 11},
      {"above the threshold", 0, 0, -60, -50, -50, -49, 1, 1, 11},
      {"quiet without hangover", 0, 0, -60, -60, -60, -59, 0, 0, 0},
      {"last hangover block", 1, 1, -60, -60, -60, -55, 0, 0, 0},
      // t = -60 + 1.672 + 0.9 = -57.43 -> clamped -50; h 11 -> 10; o = 10 * (-4 / 11) - 50.
      {"ramp keeps speech", 1, 11, -60, -60, -60, -53, 1, 0, 10},
      {"ramp but below the floor rule", 1, 11, -52, -60, -60, -53.5f, 0, 0, 10},
      // c > b: t = -50 - 0.37 -> -50; o = -53.64 - 0.17 - 0.67 = -54.48.
      {"0.17 and 0.67 steps", 1, 11, -60, -60, -59, -54.2f, 1, 0, 10},
      {"only the 0.17 step", 1, 11, -60, -60, -59.8f, -53.75f, 1, 0, 10},
      {"below the ramp", 1, 11, -60, -60, -60, -53.7f, 0, 0, 10},
  };
  for (const Row& r : rows) {
    std::int32_t s = r.s, h = r.h;
    EXPECT_EQ(SpeechThresholdUpdate(&s, &h, r.a, r.b, r.c, r.d), r.result) << r.what;
    EXPECT_EQ(s, r.sAfter) << r.what;
    EXPECT_EQ(h, r.hAfter) << r.what;
  }
}

TEST(SpeechLevelTest, NoiseFloorTracker) {
  float floor = -60.0f;
  std::int32_t index = 0;
  float values[120];
  for (int i = 0; i < 99; ++i) AgcNoiseFloorTrack(&floor, &index, values, 100, -40.0f);
  AgcNoiseFloorTrack(&floor, &index, values, 100, -45.0f);
  // The 100th value completes the window. All its values lie at least 15 dB above the old floor of
  // -60, so the limit decides: -60 + 7 = -53. The index then returns to 0, ready for the next
  // window.
  EXPECT_FLOAT_EQ(floor, -53.0f) << "rises by at most 7 dB per window";
  EXPECT_EQ(index, 0);
  AgcNoiseFloorTrack(&floor, &index, values, 100, -20.0f);  // speech: ignored
  EXPECT_EQ(index, 0);
  AgcNoiseFloorTrack(&floor, &index, values, 100, -70.0f);  // far below: ignored
  EXPECT_FLOAT_EQ(floor, -53.0f);
  AgcNoiseFloorTrack(&floor, &index, values, 100, -58.0f);  // a little below: taken at once
  EXPECT_FLOAT_EQ(floor, -58.0f);
}
