// The echo canceller on real speech through a simulated loudspeaker-to-microphone path: the
// spoken corpus as far end through a 120-ms bulk delay, a 20-ms decaying response at -6 dB and
// microphone noise at -65 dBFS, with a second talker (espeak-ng) as near end. Checked: echo
// return loss enhancement over far-only blocks, the fingerprint delay and its re-finding after
// a jump to 200 ms, near-end speech kept alone and in double talk, and the level statistics.
// Capture, far end and output at 48 kHz (wide band) and at 16 kHz, 20-ms calls. The figures go
// to the test log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/EchoPath.h"

using namespace VELM_AACLIB_SDK;
namespace pa = peer::audio;

namespace {

struct AecQualityFreer {
  void operator()(AecmaecInstance* p) const { Aecmaec_Free(p); }
};

struct AecQualityCorpus {
  pa::Samples far48;
  pa::Samples talker48;
};

const AecQualityCorpus& AecQualityLoad() {
  static AecQualityCorpus* corpus = [] {
    auto* c = new AecQualityCorpus;
    std::string error = pa::loadSpeechCorpus(&c->far48);
    pa::Samples talker;
    int rate = 0;
    if (error.empty()) error = pa::loadSecondTalker(&talker, &rate);
    if (!error.empty()) {
      ADD_FAILURE() << error;
      return c;
    }
    c->talker48 = pa::resample(talker, rate, 48000);
    return c;
  }();
  return *corpus;
}

// Drives one canceller through the echo path call by call and keeps the measures.
class AecQualityRun {
 public:
  AecQualityRun(int rate, const AecQualityCorpus& corpus)
      : rate_(rate), frame_(rate / 50), path_(PathSettings(rate)) {
    far_ = rate == 48000 ? corpus.far48 : pa::resample(corpus.far48, 48000, rate);
    talker_ = rate == 48000 ? corpus.talker48 : pa::resample(corpus.talker48, 48000, rate);
    std::int32_t status = 0;
    aec_.reset(Aecmaec_Create(&status, 0));
  }

  static pa::EchoPathSettings PathSettings(int rate) {
    pa::EchoPathSettings s;
    s.rate = rate;
    s.delayMs = 120;
    s.responseMs = 20;
    s.responseGainDb = -6.0;
    s.noiseDbfs = -65.0;
    s.seed = 7;
    return s;
  }

  AecmaecInstance* aec() { return aec_.get(); }
  pa::EchoPath& path() { return path_; }
  int calls() const { return calls_; }

  // One 20-ms call; either signal may be off. Returns the canceller's output.
  pa::Samples Step(bool farOn, bool nearOn) {
    pa::Samples far(frame_, 0), near(frame_, 0);
    if (farOn) {
      for (int i = 0; i < frame_; ++i) far[i] = far_[(farPos_ + i) % far_.size()];
      farPos_ += frame_;
    }
    if (nearOn) {
      for (int i = 0; i < frame_; ++i) near[i] = talker_[(nearPos_ + i) % talker_.size()];
      nearPos_ += frame_;
    }
    const pa::Samples mic = path_.process(far, near);
    EXPECT_EQ(Aecmaec_BufferFarend(aec_.get(), far.data(), static_cast<std::int16_t>(frame_)), 0);
    pa::Samples out(frame_);
    std::int32_t outCount = 0, flag = 0;
    EXPECT_EQ(Aecmaec_Process(aec_.get(), mic.data(), static_cast<std::int16_t>(frame_), out.data(),
                              &outCount, &flag, 1, 1),
              0);
    EXPECT_EQ(outCount, frame_);
    ++calls_;
    if (latchCall_ < 0 && aec_->farLatched != 0) latchCall_ = calls_;
    lastNear_ = near;
    return out;
  }

  int latchCall() const { return latchCall_; }
  const pa::Samples& lastNear() const { return lastNear_; }
  float delayMs() const { return aec_->canceller->core->fingerprint->reportedDelayMs; }

 private:
  int rate_, frame_;
  pa::EchoPath path_;
  pa::Samples far_, talker_, lastNear_;
  std::size_t farPos_ = 0, nearPos_ = 0;
  std::unique_ptr<AecmaecInstance, AecQualityFreer> aec_;
  int calls_ = 0;
  int latchCall_ = -1;
};

constexpr double kAecQualityHopMs = 64.0 * 1000.0 / 5535.0;

void AecQualityCase(int rate, bool withStats) {
  const AecQualityCorpus& corpus = AecQualityLoad();
  ASSERT_FALSE(corpus.far48.empty());
  ASSERT_FALSE(corpus.talker48.empty());
  AecQualityRun run(rate, corpus);
  ASSERT_NE(run.aec(), nullptr);
  ASSERT_EQ(Aecmaec_Init(run.aec(), rate, rate, rate, 1), 0);
  const int bandRate = run.aec()->bandRate;

  // Far end alone, 120 ms: the delay is found within 3 s and the echo is removed from 2 s after
  // the latch on.
  constexpr int kPhaseCalls = 600;  // 12 s
  int found120 = -1;
  for (int c = 0; c < kPhaseCalls; ++c) {
    const pa::Samples out = run.Step(true, false);
    if (found120 < 0 && std::fabs(run.delayMs() - 120.0) <= kAecQualityHopMs) found120 = c;
    if (run.latchCall() >= 0 && run.calls() >= run.latchCall() + 100) run.path().measure(out);
  }
  const double erle120 = run.path().erleDb();
  EXPECT_GE(found120, 0) << "reported " << run.delayMs();
  EXPECT_LE(found120, 150) << "within 3 s of far speech";
  EXPECT_GE(erle120, 20.0);

  // The delay jumps to 200 ms: re-found within 3 s with a filter reset and the spectral
  // processor's cap count at 50; 15 dB of ERLE again within 5 s.
  run.path().setDelayMs(200);
  run.path().resetMeasures();
  const int applied = run.aec()->canceller->core->appliedDelay;
  int found200 = -1, resetCall = -1, capSeen = 0;
  for (int c = 0; c < 500; ++c) {
    const pa::Samples out = run.Step(true, false);
    if (found200 < 0 && std::fabs(run.delayMs() - 200.0) <= kAecQualityHopMs) found200 = c;
    if (resetCall < 0 && run.aec()->canceller->core->appliedDelay != applied) {
      resetCall = c;
      capSeen = run.aec()->spectral->capCount;
    }
    if (c >= 250) run.path().measure(out);
  }
  const double erle200 = run.path().erleDb();
  EXPECT_GE(found200, 0) << "reported " << run.delayMs();
  EXPECT_LE(found200, 150);
  EXPECT_GE(resetCall, 0) << "the applied delay never changed";
  // The count is set to 50 in the block stage and the processor counts it down per frame.
  EXPECT_GE(capSeen, 48);
  EXPECT_GE(erle200, 15.0);

  // The near talker alone keeps its level (its first second lets the suppressor settle).
  run.path().resetMeasures();
  const int talkerCalls = static_cast<int>(corpus.talker48.size() / 960);
  for (int c = 0; c < talkerCalls; ++c) {
    const pa::Samples out = run.Step(false, true);
    if (c >= 50) run.path().measure(out);
  }
  const double nearChange = run.path().nearLevelChangeDb();
  EXPECT_NEAR(nearChange, 0.0, 3.0);

  // Double talk: the near talker's part of the output (its projection at the processing delay,
  // so residual echo cannot stand in for it) stays within 15 dB of the talker's level.
  pa::Samples dtNear, dtOut;
  for (int c = 0; c < talkerCalls; ++c) {
    const pa::Samples out = run.Step(true, true);
    dtNear.insert(dtNear.end(), run.lastNear().begin(), run.lastNear().end());
    dtOut.insert(dtOut.end(), out.begin(), out.end());
  }
  const int lag = pa::delayByCrossCorrelation(dtNear, dtOut, rate / 20, static_cast<std::size_t>(rate) * 3);
  double cross = 0, nearE = 0;
  for (std::size_t i = 0; i + lag < dtOut.size(); ++i) {
    cross += double(dtOut[i + lag]) * dtNear[i];
    nearE += double(dtNear[i]) * dtNear[i];
  }
  const double doubleTalk = 20.0 * std::log10(std::fabs(cross) / (nearE + 1) + 1e-9);
  EXPECT_GE(doubleTalk, -15.0);

  std::printf("aec quality %d Hz (band %d): ERLE %.1f dB at 120 ms (delay after %d calls), "
              "%.1f dB after the jump (delay after %d calls, applied-delay change after %d), "
              "near alone %+.1f dB, near talker in double talk %+.1f dB (lag %d)\n",
              rate, bandRate, erle120, found120, erle200, found200, resetCall, nearChange,
              doubleTalk, lag);
  ::testing::Test::RecordProperty("erle_db_" + std::to_string(rate), std::to_string(erle120));

  if (!withStats) return;
  // 2000 pieces of each kind: near-only speech and echo.
  for (int c = 0; c < 4000 && (run.aec()->nearOnlyCount < 2000 || run.aec()->echoCount < 2000);
       ++c) {
    const bool farPhase = run.aec()->echoCount < 2000 && (c / 500) % 2 == 0;
    run.Step(farPhase, !farPhase);
  }
  ASSERT_GE(run.aec()->nearOnlyCount, 2000);
  ASSERT_GE(run.aec()->echoCount, 2000);
  std::int32_t stats[10];
  Aecmaec_GetStats(run.aec(), stats);
  EXPECT_EQ(run.aec()->speechKnown, 1);
  EXPECT_EQ(run.aec()->echoKnown, 1);
  EXPECT_LT(stats[0], 0);
  EXPECT_LT(stats[1], 0);
  EXPECT_EQ(stats[2], std::clamp(stats[0] - stats[1], -100, 101));
  std::printf("aec stats: SpeechE %d EchoE %d SEDiff %d SNR %d NoiseE %d ECDS %08x\n", stats[0],
              stats[1], stats[2], stats[3], stats[4], static_cast<unsigned>(stats[5]));
}

TEST(AecQuality, WideBandAt48k) { AecQualityCase(48000, true); }

TEST(AecQuality, At16k) { AecQualityCase(16000, false); }

}  // namespace
