// Quality and fluency scores: the documented edge cases and a boundary table per function.

#include <gtest/gtest.h>

#include <vector>

#include "MediaEngine/VideoCtrl/QualityScore.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"

namespace {

// Results pack two scores in one integer, the first in the low byte and the second in the next. So
// 0x2425 at 640x480 and QP 30 is a first score of 37 and a second of 36. A plain 0 means no score
// was given, unlike the floor of 5 that a QP of 51 reaches.
TEST(QualityScore, BoundaryTable) {
  struct Row {
    const char* name;
    int codec;
    float qp;
    int width, height, sourceType, length;
    uint32_t want;
  };
  // Rows with the same QP and size but another source show that the source moves the second score
  // alone: 1280x720 gives 0x282A for source 0 and 0x312A for source 7, so 40 becomes 49 while 42
  // stays.
  const Row rows[] = {
      {"QP 0", 5, 0, 640, 480, 0, 1000, 0},
      {"QP 52", 5, 52, 640, 480, 0, 1000, 0},
      {"9 bytes", 5, 30, 640, 480, 0, 9, 0},
      {"QP 51 at 640x480 is raised to 5", 5, 51, 640, 480, 0, 1000, 0x505},
      {"160x120", 5, 30, 160, 120, 0, 1000, 0x616},
      {"192x144", 5, 30, 192, 144, 0, 1000, 0x818},
      {"256x192", 5, 30, 256, 192, 0, 1000, 0xC19},
      {"320x240", 5, 30, 320, 240, 0, 1000, 0x111D},
      {"480x360", 5, 30, 480, 360, 0, 1000, 0x1C21},
      {"640x480", 5, 30, 640, 480, 0, 1000, 0x2425},
      {"960x540", 5, 30, 960, 540, 0, 1000, 0x2428},
      {"1280x720", 5, 30, 1280, 720, 0, 1000, 0x282A},
      {"1920x1080", 5, 30, 1920, 1080, 0, 1000, 0x2B25},
      {"r 92: cubic", 5, 35, 1000, 920, 0, 1000, 0x211E},
      {"r 93: linear", 5, 35, 1000, 930, 0, 1000, 0x221E},
      {"source 7 ignores a positive adjustment", 5, 30, 1280, 720, 7, 1000, 0x312A},
      {"source 7 keeps a negative one", 5, 30, 160, 120, 7, 1000, 0x1316},
      {"a negative total reads as 50", 5, 50, 160, 120, 0, 1000, 0x3205},
      {"codec 6 maps QP 30 to 31", 6, 30, 640, 480, 0, 1000,
       QualityScore(5, 0, 1000, 15, 640, 480, 31, 0, 0)},
      {"codec 6 rounds QP 29.5 up", 6, 29.5f, 640, 480, 0, 1000,
       QualityScore(5, 0, 1000, 15, 640, 480, 31, 0, 0)},
  };
  for (const Row& r : rows) {
    // The second argument, the 15 and the 0 before the source are the same for each row, so the
    // table says nothing about how they act.
    EXPECT_EQ(QualityScore(r.codec, 1, r.length, 15, r.width, r.height, r.qp, 0, r.sourceType),
              r.want)
        << r.name;
  }
}

TEST(QualityScore, FluencyAdjustment) {
  // First score 40, second 30. They lie on either side of 35, so the 600 ms case below tests both
  // branches with one value.
  const uint32_t score = 40 | (30 << 8);
  // (multi, packed, interval, source, session, frame type, bytes, mx, my, count, w, h, qp)
  EXPECT_EQ(AdjustQualityByFluency(0, 0, 40, 0, 0, 1, 0, 0, 0, 0, 640, 480, 30), 0u);
  // 600 ms: scores above 35 lose 10 after scaling, the others nothing.
  EXPECT_EQ(AdjustQualityByFluency(0, score, 600, 7, 0, 1, 0, 0, 0, 0, 640, 480, 30),
            10u | (18u << 8));
  // Source 7 up to 200 ms is left alone; 201 ms is not.
  EXPECT_EQ(AdjustQualityByFluency(0, score, 200, 7, 0, 1, 0, 0, 0, 0, 640, 480, 30), score);
  EXPECT_NE(AdjustQualityByFluency(0, score, 201, 7, 0, 1, 0, 0, 0, 0, 640, 480, 30), score);
  // At 50 ms the pacing changes nothing: what is left is the second score's own adjustment.
  EXPECT_EQ(AdjustQualityByFluency(1, score, 10, 0, 0, 1, 0, 0, 0, 0, 640, 480, 30), score)
      << "multi: no adjustment; 10 ms counts as 50";
  EXPECT_EQ(AdjustQualityByFluency(0, score, 50, 0, 6, 1, 0, 0, 0, 5, 640, 480, 30), score)
      << "session value 6: no adjustment";
  // From here on the interval is 50 ms, so the first score must stay 40 and only the second may
  // move. Here it gains 2.
  EXPECT_EQ(AdjustQualityByFluency(0, score, 50, 0, 0, 0, 20000, 0, 0, 0, 640, 480, 30),
            40u | (32u << 8))
      << "key frame of 20000 bytes";
  EXPECT_EQ(AdjustQualityByFluency(0, score, 50, 0, 0, 1, 0, 0, 0, 10, 640, 480, 30),
            40u | (34u << 8))
      << "no motion";
  EXPECT_EQ(AdjustQualityByFluency(0, score, 50, 0, 0, 1, 0, 1000, 0, 10, 640, 480, 30),
            40u | (31u << 8))
      << "motion clamped at 80";
  // The second score reacts at both ends of the motion range: plus 4 with none, plus 1 at the
  // clamp, and nothing for this middle value.
  EXPECT_EQ(AdjustQualityByFluency(0, score, 50, 0, 0, 1, 0, 300, 400, 10, 640, 480, 30), score)
      << "moderate motion";
}

// The expected value is a picture verdict from 0 to 3, plus 4 when the interval is too long. The
// limit is 250 ms for source 0 and 500 ms for source 7, so 251 ms turns 1 into 5.
TEST(QualityScore, ClassFlags) {
  struct Row {
    uint32_t score, interval;
    int w, h, source;
    uint32_t want;
  };
  // The verdict depends on size as well: a second score of 34 gives 2 at 320x240 but 1 at 640x480.
  // When both scores are 0 there is no picture verdict, and only the interval's 4 can remain.
  const Row rows[] = {
      {34 << 8, 100, 320, 240, 0, 2}, {35 << 8, 100, 320, 240, 0, 0},
      {14 << 8, 100, 320, 240, 0, 3}, {34 << 8, 100, 640, 480, 0, 1},
      {20, 100, 320, 240, 0, 2},      {34 << 8, 250, 640, 480, 0, 1},
      {34 << 8, 251, 640, 480, 0, 5}, {40 << 8, 500, 960, 720, 7, 0},
      {30 << 8, 501, 960, 720, 7, 6}, {30 << 8, 100, 1280, 720, 7, 1},
      {0, 300, 320, 240, 0, 4},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClassifyQuality(r.score, r.interval, r.w, r.h, r.source), r.want)
        << r.score << " " << r.interval << " " << r.w << "x" << r.h << " src " << r.source;
  }
}

TEST(QualityScore, FourSecondSummaries) {
  std::vector<uint32_t> s = {5 | (50 << 8),  10 | (45 << 8), 15 | (40 << 8), 20 | (35 << 8),
                             25 | (30 << 8), 30 | (25 << 8), 35 | (20 << 8), 40 | (3 << 8)};
  // The four lowest first scores average (5 + 10 + 15 + 20) / 4 = 12.5, expected as 12. The four
  // lowest second scores, 3, 20, 25 and 30, average 19.5, expected as 20, so plain truncation of
  // the raw means would fail.
  EXPECT_EQ(AverageWorstScores(s.data(), 8, 0), 12u | (20u << 8));
  // Three entries are too few for a real average, so a score that is present reads 5, even if just
  // one entry carries it.
  std::vector<uint32_t> few = {30 | (30 << 8), 30, 30};
  EXPECT_EQ(AverageWorstScores(few.data(), 3, 0), 0x505u);
  // The second score is 0 throughout, so its byte stays 0 instead of taking the 5.
  std::vector<uint32_t> firstOnly = {30, 30, 30};
  EXPECT_EQ(AverageWorstScores(firstOnly.data(), 3, 0), 5u);
  std::vector<uint32_t> zeros(8, 0);
  EXPECT_EQ(AverageWorstScores(zeros.data(), 8, 0), 0u);
  std::vector<uint32_t> seven = {60, 60, 60, 60};
  EXPECT_EQ(AverageWorstScores(seven.data(), 4, 7), 50u) << "source 7 averages all; caps at 50";

  std::vector<uint32_t> flags = {1, 1, 1, 1, 2, 2, 2, 0};
  // Four of the eight entries are 1, so exactly half is enough to win.
  EXPECT_EQ(MajorityFlags(flags.data(), 8, 0), 1u);
  EXPECT_EQ(MajorityFlags(flags.data(), 7, 0), 4u) << "too few for a verdict";
  EXPECT_EQ(MajorityFlags(flags.data(), 4, 7), 1u);
  // These two calls leave the source at its default. An empty list gives 0, and a single entry is
  // its own verdict.
  EXPECT_EQ(MajorityFlags(flags.data(), 0), 0u);
  EXPECT_EQ(MajorityFlags(flags.data() + 4, 1), 2u);
}

TEST(QualityScore, AudioModels) {
  // The step may lie above the input (17400 to 20000) or below it (70000 to 64000), so callers
  // can't treat it as a floor or a ceiling. A zero rate or bitrate gives 0.
  EXPECT_EQ(AudioBitrateStep(kAudioCodecSilk, 16000, 17400), 20000);
  EXPECT_EQ(AudioBitrateStep(kAudioCodecOpus, 48000, 70000), 64000);
  EXPECT_EQ(AudioBitrateStep(kAudioCodecOpus, 8000, 12600), 13100);
  EXPECT_EQ(AudioBitrateStep(kAudioCodecSilk, 8000, 12000), 13000);
  EXPECT_EQ(AudioBitrateStep(kAudioCodecSilk, 0, 12000), 0);
  EXPECT_EQ(AudioBitrateStep(kAudioCodecSilk, 8000, 0), 0);

  struct Row {
    const char* name;
    int codec, rate;
    double bps, loss, jitter;
    uint32_t want, flags;
    int minimum;
  };
  const Row rows[] = {
      {"AAC at 44.1 kHz below its minimum", kAudioCodecAac, 44100, 64000, 0, 0, 0x2B2B, 4, 0},
      {"48 kHz", kAudioCodecAac, 48000, 64000, 0, 0, 0x2B27, 0, 24},
      {"Opus at 16 kHz", kAudioCodecOpus, 16000, 20000, 0, 0, 0x2B29, 0, 13},
      {"SILK at 8 kHz", kAudioCodecSilk, 8000, 12000, 0, 0, 0x2122, 6, 0},
      {"SILK at 16 kHz", kAudioCodecSilk, 16000, 17400, 0, 0, 0x282C, 0, 16},
      {"SILK with loss and jitter", kAudioCodecSilk, 16000, 17400, 10, 5, 0x0E0F, 1, 16},
      {"another codec", 0x2000, 8000, 12000, 0, 0, 0x2B2B, 0, 0},
  };
  for (const Row& r : rows) {
    uint32_t flags = 0;
    // No row expects -1, so a call that leaves the minimum unwritten fails.
    int minimum = -1;
    EXPECT_EQ(AudioQualityScore(r.codec, r.rate, r.bps, r.loss, r.jitter, &flags, &minimum), r.want)
        << r.name;
    EXPECT_EQ(flags, r.flags) << r.name;
    EXPECT_EQ(minimum, r.minimum) << r.name;
  }

  const int weights[] = {1, 3};
  const uint32_t scores[] = {0x2010, 0x3020};
  bool valid = false;
  // Each byte is averaged on its own: (1 * 16 + 3 * 32) / 4 = 28 or 0x1C, and (1 * 32 + 3 * 48) /
  // 4 = 44 or 0x2C.
  EXPECT_EQ(WeightedAudioScore(2, weights, scores, &valid), 0x2C1Cu);
  EXPECT_TRUE(valid);
  const int none[] = {0, 0};
  // Weights that sum to 0 leave nothing to divide by. The flag is still true from the call before,
  // so the function has to clear it itself.
  EXPECT_EQ(WeightedAudioScore(2, none, scores, &valid), 0u);
  EXPECT_FALSE(valid);
  const uint32_t high[] = {0x3232, 0x3232};
  // Both averages would be 50, but each byte is capped at 45.
  EXPECT_EQ(WeightedAudioScore(2, weights, high, &valid), 0x2D2Du);
}

TEST(VidFluEva, JankMeanAndScores) {
  VidFluEva even(7);
  // The first time has no predecessor, so it yields 0 and adds no interval; the loop below then
  // adds ten of 40 ms.
  EXPECT_EQ(even.AddFrameTime(1000), 0u);
  for (uint32_t t = 1040; t <= 1400; t += 40) EXPECT_EQ(even.AddFrameTime(t), 40u);
  EXPECT_EQ(even.ComputeJank(), 0u);
  EXPECT_EQ(even.ComputeMeanInterval(), 40u);
  EXPECT_EQ(even.Evaluate(), 0u) << "perfectly even pacing";

  struct Row {
    std::vector<uint32_t> intervals;
    uint32_t jank, mean, result;
  };
  // The jank values match ten times the sample standard deviation, cut to an integer. In the first
  // row six deviations of 10 from the mean 50 give sqrt(600 / 5) = 10.95, so 109; in the second,
  // sqrt(108000 / 5) = 146.97, so 1469.
  const Row rows[] = {
      {{40, 60, 40, 60, 40, 60}, 109, 50, 0x1D001D0},
      {{40, 40, 40, 400, 40, 40}, 1469, 100, 0x14C0145},
  };
  for (const Row& r : rows) {
    VidFluEva eva(1);
    uint32_t t = 5000;
    eva.AddFrameTime(t);
    for (uint32_t i : r.intervals) eva.AddFrameTime(t += i);
    EXPECT_EQ(eva.ComputeJank(), r.jank);
    EXPECT_EQ(eva.ComputeMeanInterval(), r.mean);
    EXPECT_EQ(eva.Evaluate(), r.result);
    EXPECT_EQ(eva.evaluations(), 1u);
    // Only the low 16 bits of the result go into the sum: 0x1D0 for the first row.
    EXPECT_EQ(eva.scoreSum(), r.result & 0xFFFF);
  }

  VidFluEva stall(2);
  stall.AddFrameTime(100);
  stall.AddFrameTime(140);
  stall.AddFrameTime(800);
  // Time runs backwards from 800 to 700. An unsigned difference would wrap to a huge interval and
  // spoil the longest value checked below.
  EXPECT_EQ(stall.AddFrameTime(700), 100u) << "intervals are absolute";
  stall.ComputeJank();
  EXPECT_EQ(stall.longestInterval(), 660u);
  EXPECT_EQ(stall.longIntervalCount(), 1u);
  // Reset clears the intervals and their longest value, but keeps the all-time longest and the
  // last frame time, 700. That is why 740 gives 40 below, not the 0 of a first frame.
  stall.Reset();
  EXPECT_EQ(stall.longestInterval(), 0u);
  EXPECT_EQ(stall.longestEver(), 660u);
  EXPECT_EQ(stall.ComputeMeanInterval(), 0u);
  EXPECT_EQ(stall.AddFrameTime(740), 40u) << "the last frame time survives a reset";
}

}  // namespace
