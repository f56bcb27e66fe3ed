// The pre-processing node: the VAD gate and its events, VAD off, the delayed microphone stop,
// frames of the wrong length, the headset state, and the two detectors on real speech.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "libSpeechEngine/DspPorts.h"
#include "libSpeechEngine/GainControlPort.h"
#include "libSpeechEngine/prep.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/FakeAudioUnit.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Stands in for the observer port: the tests set the switches it reports and read back what the
// node passed to it.
class PrepObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  // There is no range check, so the source number must lie between 0 and 12.
  bool IsSrcOn(int src) override { return on[src]; }
  bool IsVoiceChangeOn() override { return voiceChange; }
  void UserDefinedVoiceDispose(int src, void*, int, int rate, int) override {
    disposed.push_back({src, rate});
  }
  void VoiceChange(void*, int bytes, int rate, int) override { changed.push_back({bytes, rate}); }
  int WriteSrcRingBuf(int src, const void*, int bytes, int, int, int) override {
    writes.push_back({src, bytes});
    return 0;
  }
  bool IsDelayedMicStop() override { return delayedStop; }
  // The node ends a delayed stop through this call, so a test sees `delayedStop` turn false once
  // the node has finished with it.
  void ClearDelayedMicStop() override { delayedStop = false; }
  struct Write {
    int src, bytes;
  };
  bool on[13] = {};
  bool voiceChange = false;
  bool delayedStop = false;
  std::vector<Write> writes;
  std::vector<std::pair<int, int>> disposed;  // (source, rate)
  std::vector<std::pair<int, int>> changed;   // (bytes, rate)
};

class PrepEvents final : public CParserEventNotify {
 public:
  int Notify(int event, std::intptr_t a, std::intptr_t b) override {
    // Only the first argument of event 1000 is kept, in order of arrival; other events are dropped
    // so that they do not disturb the sequence a test checks.
    if (event == 1000) values.push_back(static_cast<int>(a));
    (void)b;
    return 0;
  }
  std::vector<int> values;
};

// Counts the node's two signals separately from the observer, so a test can tell that a signal was
// emitted and not just that the port was called.
class PrepSlots : public platform::HasSlots {
 public:
  void Dispose(int, void*, int, const VelmAudioParam*) { ++disposed; }
  void Change(void*, int, const VelmAudioParam*) { ++changed; }
  int disposed = 0, changed = 0;
};

// The caller has to release the returned buffer. `count` is in samples, while the buffer's lengths
// are in bytes, twice as many.
CDatBuf* PrepBuffer(const std::int16_t* samples, int count, int rate, bool typed) {
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(std::max(count * 2, 2));
  std::memcpy(b->GetData(), samples, static_cast<std::size_t>(count) * 2);
  b->m_nLength = count * 2;
  if (typed) {
    CPCMStrmType* t = nullptr;
    CPCMStrmType::CreateWithFormat(&t, rate, 1, 16, 200000);
    b->SetStrmType(t);
    // The reference from CreateWithFormat is given up once the type has been handed to the buffer.
    t->Release();
    b->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  return b;
}

std::vector<std::int16_t> PrepTone(int samples, int rate, double hz, double amplitude, int from) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    s[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * (from + i) / rate));
  }
  return s;
}

class PrepTest : public ::testing::Test {
 protected:
  static constexpr int kRate = 16000;
  static constexpr int kFrame = 320;

  // The ports and the context are in place before the node is started, and `out_` takes a
  // reference here that TearDown gives back.
  void SetUp() override {
    CObserverPort::SetInstance(&observer_);
    CEngineStatPort::SetInstance(&stat_);
    ctx_.m_pEventSink = &events_;
    prep_.AttachContext(&ctx_);
    out_ = new CDatBuf;
    out_->AddRef();
  }
  void TearDown() override {
    // The parser is stopped first, while the ports it may report to are still installed. The ports
    // are globals that point into this fixture, so they are cleared afterwards and the next test
    // does not meet stale ones.
    prep_.StopParser();
    out_->Release();
    SetAudioUnitGeneric(nullptr);
    CEngineStatPort::SetInstance(nullptr);
    CObserverPort::SetInstance(nullptr);
  }
  // The VAD settings and the send switch are applied before StartParser, so that the first frame
  // already runs under them.
  void Start(bool vad, int kind) {
    prep_.EnableVAD(vad);
    prep_.SetVADKind(kind);
    prep_.SetSendSwitch(true);
    prep_.StartParser();
  }
  // Pushes one frame and pulls one output; the output result.
  int Run(const std::int16_t* samples, int count = kFrame) {
    // Only the first frame of a test carries the stream type; later ones rely on the format it
    // announced.
    CDatBuf* in = PrepBuffer(samples, count, kRate, !typed_);
    typed_ = true;
    prep_.ProcessInput(0, in);
    in->Release();
    // Flags, payload and length are cleared so that what a test reads afterwards comes from this
    // call and not from the last frame.
    out_->m_uFlags = 0;
    out_->SetPayload(nullptr);
    out_->m_nLength = 0;
    // The result tells the gate's state: SP_ENG_NO_MORE_ITEMS comes with a delivered frame, 0 with
    // DATBUF_FLAG_EOS marks the moment sending stops, and SP_ENG_NEED_INPUT means that nothing
    // came out.
    return prep_.ProcessOutput(0, out_);
  }
  bool OutputSilent() const {
    const auto* s = reinterpret_cast<const std::int16_t*>(out_->GetData());
    for (int i = 0; i < out_->m_nLength / 2; ++i) {
      if (s[i] != 0) return false;
    }
    // A missing payload does not count as silence, so an output that was never filled fails the
    // check.
    return s != nullptr;
  }

  VELM_AACLIB_SDK::testing::LogCollector log_;
  VELM_AACLIB_SDK::testing::FakeEngineStat stat_;
  PrepObserver observer_;
  PrepEvents events_;
  CStrmCtx ctx_;
  // Declared after the context, the observer and the event sink, the node is destroyed before
  // them.
  CPrep prep_;
  CDatBuf* out_ = nullptr;
  bool typed_ = false;
  std::vector<std::int16_t> silence_ = std::vector<std::int16_t>(kFrame, 0);
};

TEST_F(PrepTest, GateClosesAfterOneHundredFiftyNonSpeechFramesAndSpeechReopensIt) {
  Start(true, 0);
  int delivered = 0;
  for (int i = 0; i < 150; ++i) {
    // Even pure silence is delivered at first: the gate starts open and closes only after 150
    // non-speech frames in a row, 3 s at 20 ms each.
    if (Run(silence_.data()) == SP_ENG_NO_MORE_ITEMS) ++delivered;
  }
  EXPECT_EQ(delivered, 150);
  EXPECT_EQ(Run(silence_.data()), 0);  // the inactive transition
  EXPECT_EQ(out_->m_uFlags, DATBUF_FLAG_EOS);
  EXPECT_EQ(Run(silence_.data()), SP_ENG_NEED_INPUT);
  EXPECT_EQ(log_.Count(" Prep -- VAD Voice [Inactive] Detected"), 1);
  int reopened = -1;
  for (int i = 0; i < 10 && reopened < 0; ++i) {
    const auto tone = PrepTone(kFrame, kRate, 200, 8000, i * kFrame);
    if (Run(tone.data()) == SP_ENG_NO_MORE_ITEMS) reopened = i;
  }
  EXPECT_GE(reopened, 0);
  // The log has one line for the start and one for the reopening.
  EXPECT_EQ(log_.Count(" Prep -- VAD Voice [Active] Detected"), 2);

  // Events: 1, then 2 about every 20 frames, 0 at the gate, 1 again.
  ASSERT_GE(events_.values.size(), 4u);
  EXPECT_EQ(events_.values.front(), 1);
  EXPECT_EQ(events_.values.back(), 1);
  // The closing event comes just before the reopening one, so no 2 was sent while the gate was
  // shut. The size check above keeps this index valid.
  EXPECT_EQ(events_.values[events_.values.size() - 2], 0);
  const std::size_t twos =
      static_cast<std::size_t>(std::count(events_.values.begin(), events_.values.end(), 2));
  // 150 frames at one event per 20 is 7.5; the range of 6 to 7 allows for where the count starts
  // and for an interval slightly over 20.
  EXPECT_GE(twos, 6u);  // 150 active frames
  EXPECT_LE(twos, 7u);
}

TEST_F(PrepTest, VadOffDeliversEverything) {
  Start(false, 0);
  // 300 silent frames are twice the hangover, so a gate that was still working would have closed.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Run(silence_.data()), SP_ENG_NO_MORE_ITEMS) << i;
  EXPECT_EQ(prep_.VadFramesForTesting(), 0);
}

TEST_F(PrepTest, DelayedMicrophoneStopSendsExactlyTwelveZeroedFrames) {
  Start(true, 0);
  // The switch goes off after Start turned it on, and with the delayed-stop flag set the node has
  // to run out 12 more frames before it stops.
  prep_.SetSendSwitch(false);
  observer_.delayedStop = true;
  // The input is a loud tone, so silent output proves that the node zeroed the frames rather than
  // passing quiet ones on.
  const auto tone = PrepTone(kFrame, kRate, 300, 8000, 0);
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(Run(tone.data()), 0) << i;
    EXPECT_TRUE(OutputSilent()) << i;
  }
  EXPECT_FALSE(observer_.delayedStop);
  EXPECT_EQ(log_.Count("DelayDisableBitStream End\n"), 1);
  // Frame 13 carries the end mark, and from frame 14 on nothing comes out.
  EXPECT_EQ(Run(tone.data()), 0);
  EXPECT_EQ(out_->m_uFlags, DATBUF_FLAG_EOS);
  EXPECT_EQ(Run(tone.data()), SP_ENG_NEED_INPUT);
}

TEST_F(PrepTest, TenMillisecondFramePassesUntouchedWithoutAnalysisOrObserverCalls) {
  observer_.on[0] = true;
  Start(true, 0);
  // One full frame first announces the format and gives the counters a starting value; the short
  // frame must then leave both counters where they are.
  ASSERT_EQ(Run(silence_.data()), SP_ENG_NO_MORE_ITEMS);
  const std::size_t writes = observer_.writes.size();
  const int frames = prep_.VadFramesForTesting();
  const auto half = PrepTone(kFrame / 2, kRate, 440, 5000, 0);
  ASSERT_EQ(Run(half.data(), kFrame / 2), SP_ENG_NO_MORE_ITEMS);
  // The length is in bytes: 160 samples of 2 bytes are 320, which happens to equal kFrame.
  EXPECT_EQ(out_->m_nLength, kFrame);
  EXPECT_EQ(std::memcmp(out_->GetData(), half.data(), kFrame), 0);
  EXPECT_EQ(CPrep::GetErrorWord2() & 0x8, 0x8u);
  EXPECT_EQ(observer_.writes.size(), writes);
  EXPECT_EQ(prep_.VadFramesForTesting(), frames);
}

TEST_F(PrepTest, HeadsetStateEmitsNeitherSignalNorLoopback) {
  VELM_AACLIB_SDK::testing::FakeAudioUnit unit;
  unit.devStateName = "";
  unit.recordState = false;
  unit.playChannels = 2;
  unit.devState = 7;
  SetAudioUnitGeneric(&unit);
  stat_.headphones = true;
  // All the sources and the voice changer are switched on, so the device state is the one thing
  // that can hold the signals back.
  observer_.on[0] = observer_.on[6] = observer_.on[9] = true;
  observer_.voiceChange = true;
  PrepSlots slots;
  // These slots are connected in addition to the node's own, which lead to the observer port and
  // are checked at the end.
  prep_.m_sigVoiceDispose.connect(&slots, &PrepSlots::Dispose);
  prep_.m_sigVoiceChange.connect(&slots, &PrepSlots::Change);
  Start(false, 0);
  Run(silence_.data());
  EXPECT_EQ(slots.disposed, 0);
  EXPECT_EQ(slots.changed, 0);
  ASSERT_EQ(observer_.writes.size(), 1u);
  EXPECT_EQ(observer_.writes[0].src, 0);  // the raw microphone still goes out
  // Only the device state changes between the two frames, so the signals and the write to source
  // 12 that now appear depend on it.
  unit.devState = 0;
  Run(silence_.data());
  EXPECT_EQ(slots.disposed, 1);
  EXPECT_EQ(slots.changed, 1);
  EXPECT_EQ(observer_.writes.back().src, 12);
  // The node's own connections reach the observer port: source 6, then the voice changer.
  EXPECT_EQ(observer_.disposed, (std::vector<std::pair<int, int>>{{6, kRate}}));
  ASSERT_EQ(observer_.changed.size(), 1u);
  EXPECT_EQ(observer_.changed[0].second, kRate);
}

TEST_F(PrepTest, InputDumpHoldsTheFramesItWasAskedFor) {
  char dir[] = "/tmp/prep_dump_XXXXXX";
  // mkdtemp writes the final name into its argument, which is why `dir` is a writable array and
  // not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The file name is appended directly to this string, so it needs the trailing slash.
  ctx_.m_strDumpDir = std::string(dir) + "/";
  Start(false, 0);
  Run(silence_.data());  // announces the format
  ParserProperty on;
  std::strcpy(on.name, "EnableInputDump");
  on.value = 1;
  prep_.SetProperty(&on);
  const auto tone = PrepTone(kFrame, kRate, 440, 5000, 0);
  for (int i = 0; i < 10; ++i) Run(tone.data());
  on.value = 0;
  prep_.SetProperty(&on);  // closes the file
  const std::string path = ctx_.m_strDumpDir + "PrundleInputDump.wav";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  // A 44-byte WAV header plus 10 frames of 640 bytes makes 6444. The silent frame sent before the
  // dump was switched on must not be in it.
  EXPECT_EQ(size, 44 + 10 * kFrame * 2);
  std::remove(path.c_str());
  // rmdir removes only an empty directory, so the file has to go first.
  rmdir(dir);
}

// The PESV record the topology's readers report: an all-zero start is counted by the watch, the
// AGC-input and AGC-output estimators take speech frames, and the counts add up.
TEST_F(PrepTest, PesvRecordFollowsTheSendPathWithTheGainControlOn) {
  // The factory is set before the gain control is enabled, and the fixture does not reset it, so
  // the test clears it again at its end.
  SetGainControlFactory(&MakeAgcGainControl);
  prep_.EnableAGC(true);
  Start(true, 0);
  for (int i = 0; i < 200; ++i) Run(silence_.data());
  CPrep::PesvRecord r = prep_.GetPesvRecord();
  // The gate closes after 150 silent frames, yet all 200 are counted here and by the estimators:
  // the record covers what was processed, not just what was sent.
  EXPECT_EQ(r.frames, 200);
  EXPECT_EQ(r.agcFrames, 200);
  EXPECT_EQ(r.vadFrames, 200);
  EXPECT_EQ(r.voiceFrames, 0);
  EXPECT_TRUE(r.agcOn);
  EXPECT_EQ(r.earlySilence, 150) << "the watch counts the first 150 frames";
  EXPECT_EQ(r.inCount, 200);
  EXPECT_EQ(r.outCount, 200);
  EXPECT_LE(r.inLevel, -90.0f) << "silence";

  peer::audio::Samples corpus;
  // The loader returns an error text, and an empty one means success; comparing it shows the
  // reason when it fails.
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&corpus), "");
  const peer::audio::Samples speech = peer::audio::resample(corpus, 48000, kRate);
  // Rounding down drops an incomplete last frame, and the cap of 1000 frames limits the run to 20
  // s of speech.
  const int frames = static_cast<int>(std::min<std::size_t>(speech.size() / kFrame, 1000));
  for (int f = 0; f < frames; ++f) Run(speech.data() + static_cast<std::ptrdiff_t>(f) * kFrame);
  r = prep_.GetPesvRecord();
  EXPECT_EQ(r.frames, 200 + frames);
  EXPECT_EQ(r.agcFrames, 200 + frames);
  // Speech has pauses, so not all frames count as voice; a third is a low bar that still fails if
  // the flag never rises.
  EXPECT_GT(r.voiceFrames, frames / 3);
  EXPECT_LE(r.voiceFrames, frames);
  EXPECT_EQ(r.earlySilence, 150) << "the watch is over";
  EXPECT_EQ(r.agcGainMode, -5);
  EXPECT_EQ(r.inCount, 200 + frames);
  EXPECT_EQ(r.outCount, 200 + frames);
  EXPECT_GT(r.inLevel, -60.0f);
  EXPECT_LT(r.inLevel, 0.0f);
  EXPECT_GT(r.outLevel, -60.0f);
  EXPECT_LT(r.outLevel, 0.0f);
  SetGainControlFactory(nullptr);
}

// VAD kind 2 (the default) follows the gain control's speech flag. The room turns the gain
// control off while the microphone runs: a steady tone must keep flowing, not stop for good after
// the 150-frame hangover.
TEST_F(PrepTest, GainControlSpeechFlagGatesOnlyWhileTheGainControlRuns) {
  SetGainControlFactory(&MakeAgcGainControl);
  prep_.EnableAGC(true);
  Start(true, 2);
  int frame = 0;
  // `frame` lives outside the lambda and runs on across calls, so the tone keeps its phase when
  // the gain control is switched between them.
  auto runTone = [&](int frames) {
    int delivered = 0;
    for (int i = 0; i < frames; ++i, ++frame) {
      const auto tone = PrepTone(kFrame, kRate, 440, 8000, frame * kFrame);
      if (Run(tone.data()) == SP_ENG_NO_MORE_ITEMS) ++delivered;
    }
    return delivered;
  };
  EXPECT_EQ(runTone(50), 50);
  prep_.EnableAGC(false);
  // 400 frames are well past the 150-frame hangover, so a gate still waiting for a speech flag
  // would have closed here.
  EXPECT_EQ(runTone(400), 400) << "the gate closed without a detector";
  EXPECT_EQ(log_.Count(" Prep -- VAD Voice [Inactive] Detected"), 0);

  // With the gain control back on, its flag decides again: silence closes the gate.
  prep_.EnableAGC(true);
  int closedAt = -1;
  for (int i = 0; i < 400 && closedAt < 0; ++i) {
    if (Run(silence_.data()) != SP_ENG_NO_MORE_ITEMS) closedAt = i;
  }
  // The gate must not close sooner than a full hangover, so the frames that ran without the gain
  // control may not count towards it.
  EXPECT_GE(closedAt, 150);
  SetGainControlFactory(nullptr);
}

// Both detectors on the spoken corpus with faint noise, then a pause of 4 s.
class PrepDetectorTest : public PrepTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrepDetectorTest, MarksSpeechAsSpeechAndClosesTheGateInLongPauses) {
  peer::audio::Samples corpus;
  ASSERT_EQ(peer::audio::loadSpeechCorpus(&corpus), "");
  peer::audio::Samples speech = peer::audio::resample(corpus, 48000, kRate);
  // 12 s at 16 kHz is 192000 samples, at most 600 frames.
  speech.resize(std::min<std::size_t>(speech.size(), 12 * kRate));
  // The marks are taken from the clean speech, before noise and pause are added, so the noise
  // cannot shift them. They are indexed by frame.
  const auto marks = peer::audio::markSegments(speech, kRate);
  const auto noise = peer::audio::whiteNoise(speech.size() + 4 * kRate, 3, 10.0);
  // 4 s are 200 frames, 50 more than the hangover, so the gate has time to close before the signal
  // ends. The noise was made long enough to cover the pause too.
  speech.insert(speech.end(), 4 * kRate, 0);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    // The sum is limited before it is narrowed; otherwise a loud sample plus noise could wrap to
    // the opposite sign.
    speech[i] = static_cast<std::int16_t>(std::clamp(speech[i] + noise[i], -32768, 32767));
  }
  Start(true, GetParam());
  int speechFrames = 0, markedSpeech = 0;
  bool closedInPause = false;
  const int speechEnd = static_cast<int>(marks.speech.size());
  for (int f = 0; (f + 1) * kFrame <= static_cast<int>(speech.size()); ++f) {
    const int r = Run(speech.data() + static_cast<std::ptrdiff_t>(f) * kFrame);
    if (f < speechEnd && marks.speech[static_cast<std::size_t>(f)]) {
      ++speechFrames;
      if (prep_.LastDecisionForTesting() == 1) ++markedSpeech;
    }
    // Only SP_ENG_NEED_INPUT counts as closed, and the frames before the pause are ignored because
    // the corpus may hold gaps of its own.
    if (f >= speechEnd && r == SP_ENG_NEED_INPUT) closedInPause = true;
  }
  // Without enough marked frames the ratio below would mean little, and with none it would hold
  // trivially.
  ASSERT_GT(speechFrames, 100);
  // At least 90 % in whole numbers: of 200 speech frames, 180 have to be recognised.
  EXPECT_GE(markedSpeech * 10, speechFrames * 9) << markedSpeech << " of " << speechFrames;
  EXPECT_TRUE(closedInPause);
}

// Kind 2 has no detector of its own, since it follows the gain control's flag, so only 0 and 1 run
// here.
INSTANTIATE_TEST_SUITE_P(Kinds, PrepDetectorTest, ::testing::Values(0, 1));

}  // namespace
