// The echo canceller node: its type lists and the output type that fits the capture, refusals,
// the reference queue's cap, the stereo mix-down with its anti-phase decision, bypass, error
// bits, the AEC information record (kept after stop) and, through the simulated echo path,
// echo removal on 48 kHz stereo. Each case runs in a process of its own: the engine statistics
// port is process-wide.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/aecmaec/AecmAec.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Paths.h"
#include "tests/peer/audio/Corpus.h"
#include "tests/peer/audio/EchoPath.h"

namespace VELM_AACLIB_SDK {
namespace {

namespace pa = peer::audio;

// Runs the node the way a stream graph would: types are set on capture pin 0, reference pin 1 and
// output pin 0, StartParser brings up the canceller, and each step then feeds blocks in and takes
// one block out. Types and buffers are reference counted, so the helpers and tests release their
// own hold after handing one over. The canceller instance is gone after StopParser, while the last
// information record stays readable from the node. The engine statistics are replaced by a fake
// that remembers what the node reported.
CPCMStrmType* AecNodeType(int rate, int channels) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, rate, channels, 16, 200000);
  return t;
}

class AecNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/aecnodeXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("LANTREL_HOME", tmpl, 1);
    CEngineStatPort::SetInstance(&stat_);
  }
  void TearDown() override {
    // The port points at a member of this fixture, so it must be cleared before the fixture is
    // destroyed.
    CEngineStatPort::SetInstance(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot end the test.
    std::filesystem::remove_all(home_, ec);
  }

  int SetIn(CAecmAec& node, int pin, int rate, int channels) {
    CPCMStrmType* t = AecNodeType(rate, channels);
    const int r = node.SetInputType(pin, t);
    // Drops the helper's own reference; a node that keeps the type needs one of its own.
    t->Release();
    return r;
  }
  int SetOut(CAecmAec& node, int rate, int channels) {
    CPCMStrmType* t = AecNodeType(rate, channels);
    const int r = node.SetOutputType(0, t);
    t->Release();
    return r;
  }
  // A buffer holding `samples` (may be empty: no data).
  CDatBuf* Block(const std::vector<std::int16_t>& samples) {
    CDatBuf* b = nullptr;
    EXPECT_EQ(pool_.Take(&b), 0);
    // The length is in bytes, two per sample. An empty vector gives length 0, which the error-bit
    // test uses as a reference block without data.
    b->m_nLength = static_cast<int>(samples.size() * 2);
    if (!samples.empty()) std::memcpy(b->GetData(), samples.data(), samples.size() * 2);
    return b;
  }
  // One step: the reference (when given) and the capture in, the output out.
  int Step(CAecmAec& node, const std::vector<std::int16_t>* ref,
           const std::vector<std::int16_t>& cap, std::vector<std::int16_t>* out) {
    if (ref != nullptr) {
      CDatBuf* r = Block(*ref);
      // "Dropped" is the normal answer on the reference pin: the block is queued for a later
      // output and yields none by itself. It goes in before the capture so that it is waiting when
      // that capture is processed.
      EXPECT_EQ(node.ProcessInput(1, r), SP_ENG_INPUT_DROPPED);
      r->Release();
    }
    CDatBuf* c = Block(cap);
    EXPECT_EQ(node.ProcessInput(0, c), 0);
    c->Release();
    CDatBuf* o = nullptr;
    EXPECT_EQ(pool_.Take(&o), 0);
    // Returned rather than checked here, because the caller decides which answer it expects. A
    // step that produced output answers SP_ENG_NO_MORE_ITEMS, not 0.
    const int result = node.ProcessOutput(0, o);
    if (out != nullptr) {
      out->assign(reinterpret_cast<std::int16_t*>(o->GetData()),
                  reinterpret_cast<std::int16_t*>(o->GetData()) + o->m_nLength / 2);
    }
    // The attributes must be read before Release, after which the buffer no longer belongs to this
    // step.
    lastEchoFlag_ = o->m_nAttr8;
    lastOutFlags_ = o->m_uFlags;
    o->Release();
    return result;
  }

  std::string home_;
  testing::FakeEngineStat stat_;
  // The largest block used here is 20 ms of 48 kHz stereo: 960 x 2 samples x 2 bytes = 3840.
  testing::PooledBuffers pool_{3840};
  std::int32_t lastEchoFlag_ = 0;
  std::uint32_t lastOutFlags_ = 0;
};

TEST_F(AecNodeTest, TypesAndRefusals) {
  CAecmAec node(true, true);
  int count = 0;
  node.GetInputCount(&count);
  EXPECT_EQ(count, 2);
  CParStrmType* t = nullptr;
  // Index 8 is one past the end for the capture pin, which offers eight types; the output pin
  // offers seven and ends at index 7.
  EXPECT_EQ(node.GetInputAvailableType(0, 8, &t), SP_ENG_NO_MORE_ITEMS);
  ASSERT_EQ(node.GetInputAvailableType(0, 7, &t), 0);
  EXPECT_EQ(t->Format().sampleRate, 48000);
  EXPECT_EQ(t->Format().channels, 2);
  t->Release();
  EXPECT_EQ(node.GetOutputAvailableType(0, 7, &t), SP_ENG_NO_MORE_ITEMS);

  // Index 0 of the output list follows the capture: the same format when listed, else the
  // smallest listed one not below it.
  struct Fit {
    int rate, channels, outRate, outChannels;
  };
  // The node refuses 44100 as an output rate, as checked below, so that capture is matched with
  // 48000. The channel count is kept in each row.
  const Fit fits[] = {{16000, 1, 16000, 1}, {44100, 1, 48000, 1}, {44100, 2, 48000, 2},
                      {8000, 2, 8000, 2},   {48000, 2, 48000, 2}};
  for (const Fit& f : fits) {
    SCOPED_TRACE(::testing::Message() << f.rate << "/" << f.channels);
    ASSERT_EQ(SetIn(node, 0, f.rate, f.channels), 0);
    ASSERT_EQ(node.GetOutputAvailableType(0, 0, &t), 0);
    EXPECT_EQ(t->Format().sampleRate, f.outRate);
    EXPECT_EQ(t->Format().channels, f.outChannels);
    t->Release();
  }

  EXPECT_EQ(SetIn(node, 0, 22050, 1), -1);
  EXPECT_EQ(SetIn(node, 1, 32000, 1), -1);
  EXPECT_EQ(SetIn(node, 0, 48000, 3), -1);
  EXPECT_EQ(node.SetInputType(0, nullptr), -1);
  EXPECT_EQ(SetOut(node, 44100, 1), -1);
  CPCMStrmType* o = AecNodeType(16000, 1);
  // A pin that does not exist has its own error code, distinct from the -1 for a type that is
  // refused.
  EXPECT_EQ(node.SetOutputType(3, o), SP_ENG_E_INVALIDARG);
  o->Release();
  StrmInfo info;
  node.GetInputStreamInfo(1, &info);
  EXPECT_EQ(info.count, 5);
  EXPECT_EQ(info.size, 3840);
  node.GetInputStreamInfo(0, &info);
  EXPECT_EQ(info.count, 1);

  // Every accepted change is reported to the engine statistics: input 0, output 1, far end 2.
  ASSERT_EQ(SetIn(node, 1, 16000, 2), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  // Looked up from the end, because the captures set in the loop above were reported too. The
  // output was set last and the reference just before it.
  ASSERT_FALSE(stat_.aecTypes.empty());
  EXPECT_EQ(stat_.aecTypes.back().kind, 1);
  EXPECT_EQ(stat_.aecTypes[stat_.aecTypes.size() - 2].kind, 2);
  EXPECT_EQ(stat_.aecTypes[stat_.aecTypes.size() - 2].channels, 2);
}

TEST_F(AecNodeTest, ReferenceQueueKeepsTheNewestHundred) {
  CAecmAec node(true, true);
  std::vector<std::int16_t> ref(320);
  // Puts in 50 blocks more than the queue holds. Each gets the same answer, so the caller is not
  // told when a block is discarded. The node has not been started, which shows that queueing does
  // not need the canceller.
  for (int i = 0; i < 150; ++i) {
    ref[0] = static_cast<std::int16_t>(i);
    CDatBuf* r = Block(ref);
    EXPECT_EQ(node.ProcessInput(1, r), SP_ENG_INPUT_DROPPED);
    r->Release();
  }
  EXPECT_EQ(node.ReferenceCountForTesting(), 100);
  EXPECT_EQ(node.ProcessInput(2, nullptr), SP_ENG_E_INVALIDARG);
  CDatBuf* o = nullptr;
  ASSERT_EQ(pool_.Take(&o), 0);
  EXPECT_EQ(node.ProcessOutput(1, o), SP_ENG_E_INVALIDARG);
  EXPECT_EQ(node.ProcessOutput(0, o), SP_ENG_NEED_INPUT) << "no capture held";
  o->Release();
}

TEST_F(AecNodeTest, RefusedCaptureRatesAnswerNeedInput) {
  CAecmAec node(true, true);
  ASSERT_EQ(SetIn(node, 0, 16000, 1), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  ASSERT_EQ(node.StartParser(), 0);
  std::vector<std::int16_t> out;
  // No reference was ever given, yet the capture is still processed into a full 20 ms block.
  EXPECT_EQ(Step(node, nullptr, std::vector<std::int16_t>(320, 5), &out), SP_ENG_NO_MORE_ITEMS);
  EXPECT_EQ(out.size(), 320u);
  EXPECT_NE(lastOutFlags_ & DATBUF_FLAG_TYPE, 0u) << "the first output announces its type";
  EXPECT_EQ(Step(node, nullptr, std::vector<std::int16_t>(320, 5), &out), SP_ENG_NO_MORE_ITEMS);
  EXPECT_EQ(lastOutFlags_ & DATBUF_FLAG_TYPE, 0u);
  // A block carrying a refused type (22050 Hz, 32000 Hz) is dropped.
  for (int rate : {22050, 32000}) {
    // 20 ms at the refused rate: 441 samples at 22050 Hz and 640 at 32000 Hz.
    CDatBuf* c = Block(std::vector<std::int16_t>(rate / 50, 1));
    CParStrmType* t = nullptr;
    CParStrmType::CreateWithFormat(&t, STRM_TYPE_PCM, rate, 1, 16, 200000, 0);
    c->SetStrmType(t);
    t->Release();
    // The flag tells the node that this buffer carries a new type, which is how a format changes
    // while the stream runs.
    c->m_uFlags |= DATBUF_FLAG_TYPE;
    node.ProcessInput(0, c);
    c->Release();
    CDatBuf* o = nullptr;
    ASSERT_EQ(pool_.Take(&o), 0);
    // The refusal shows here: with the block gone there is no capture to process, so the node asks
    // for input.
    EXPECT_EQ(node.ProcessOutput(0, o), SP_ENG_NEED_INPUT) << rate;
    o->Release();
  }
  node.StopParser();
}

TEST_F(AecNodeTest, BypassEqualsTheFormatConversion) {
  CAecmAec node(false, false);
  ASSERT_EQ(SetIn(node, 0, 48000, 2), 0);
  ASSERT_EQ(SetIn(node, 1, 48000, 2), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  ASSERT_EQ(node.StartParser(), 0);
  // StartParser turns both switches on whatever the constructor was given, so they must be
  // switched off after it. Earlier calls would be overridden and the canceller would alter the
  // samples.
  node.SetSwitches(false, false);
  // One converter serves all ten steps, so whatever a rate conversion carries from one block to
  // the next is carried here as well.
  CPCMFormatConvert conv;
  conv.SetFormat(48000, 2, 16000, 1);
  std::vector<std::int16_t> cap(1920), out, expect(1920);
  for (int step = 0; step < 10; ++step) {
    // The phase runs on across steps, so there is no jump at a block edge.
    for (int i = 0; i < 1920; ++i) cap[i] = static_cast<std::int16_t>(5000 * std::sin(0.01 * (step * 1920 + i)));
    ASSERT_EQ(Step(node, &cap, cap, &out), SP_ENG_NO_MORE_ITEMS);
    const int n = conv.Convert(reinterpret_cast<const std::uint8_t*>(cap.data()), 3840,
                               reinterpret_cast<std::uint8_t*>(expect.data()), 3840);
    // Convert returns bytes, while the output vector counts samples.
    ASSERT_EQ(out.size() * 2, static_cast<std::size_t>(n));
    for (int i = 0; i < n / 2; ++i) ASSERT_EQ(out[i], expect[i]) << step << ":" << i;
    EXPECT_EQ(lastEchoFlag_, 0);
  }
  node.StopParser();
}

TEST_F(AecNodeTest, AntiPhaseStereoIsSilentThenInverted) {
  CAecmAec node(true, true);
  ASSERT_EQ(SetIn(node, 0, 16000, 2), 0);
  ASSERT_EQ(SetIn(node, 1, 16000, 1), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  ASSERT_EQ(node.StartParser(), 0);
  // The noise suppressor is off so that the mixed level reaches the output as it is.
  node.SetSwitches(true, false);
  // The reference is silent, so there is no echo to take out and only the mix-down shapes the
  // level.
  std::vector<std::int16_t> cap(640), ref(320, 0), out;
  std::uint32_t seed = 3;
  for (int frame = 1; frame <= 140; ++frame) {
    for (int i = 0; i < 320; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The remainder is unsigned, so it is cast to int before 4000 is subtracted. Values stay
      // within -4000 to 4000, which leaves room for the negation below.
      const auto v = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 8001) - 4000);
      cap[2 * i] = v;
      cap[2 * i + 1] = static_cast<std::int16_t>(-v);
    }
    ASSERT_EQ(Step(node, &ref, cap, &out), SP_ENG_NO_MORE_ITEMS);
    double e = 0;
    for (std::int16_t v : out) e += double(v) * v;
    // Frames are 20 ms, so the first 99 cover just under 2 s in which v and -v cancel to exact
    // zero. Frames 100 to 110 are left unchecked to give the decision time to take effect.
    if (frame < 100) {
      ASSERT_EQ(e, 0.0) << "frame " << frame;
    } else if (frame > 110) {
      ASSERT_GT(e, 0.0) << "frame " << frame;
    }
  }
  // With a gain of -1 on the second channel, v and -v add up instead of cancelling.
  EXPECT_EQ(node.SecondGainForTesting(), -1.0f);
  node.StopParser();
}

TEST_F(AecNodeTest, ErrorBitsStateAndStatisticsAfterStop) {
  CAecmAec node(false, false);
  ASSERT_EQ(SetIn(node, 0, 16000, 1), 0);
  ASSERT_EQ(SetIn(node, 1, 16000, 1), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  ASSERT_EQ(node.StartParser(), 0);
  EXPECT_EQ(stat_.aecNode, &node) << "registered with the engine statistics";
  AecInfoRecord rec;
  node.GetAecState(&rec);
  EXPECT_EQ(rec.ECState, 1) << "start turns both switches on";
  EXPECT_EQ(rec.NSstate, 1);
  // 99 is the difference reported while neither speech nor echo has been measured.
  EXPECT_EQ(rec.SEDiff, 99);
  EXPECT_EQ(rec.ECDS, 1);

  // A reference block without data; no reference at all still processes.
  std::vector<std::int16_t> cap(320, 100), out;
  ASSERT_EQ(Step(node, nullptr, cap, &out), SP_ENG_NO_MORE_ITEMS);
  // A missing reference is not an error; only a block that arrives empty is.
  EXPECT_EQ(node.ErrorBits(), 0);
  const std::vector<std::int16_t> none;
  ASSERT_EQ(Step(node, &none, cap, &out), SP_ENG_NO_MORE_ITEMS);
  EXPECT_EQ(node.ErrorBits(), kAecErrNoRefData);
  // A reference longer than the 960 samples the canceller takes per call: bad count.
  const std::vector<std::int16_t> longRef(1000, 1);
  ASSERT_EQ(Step(node, &longRef, cap, &out), SP_ENG_NO_MORE_ITEMS);
  // Bits accumulate: the one from the previous step is still set. They do not count as a failed
  // process call, as the next check shows.
  EXPECT_EQ(node.ErrorBits(), kAecErrNoRefData | kAecErrCount);
  EXPECT_FALSE(node.ProcessFailed());

  node.SetSwitches(false, true);
  node.GetAecState(&rec);
  // In this record 1 stands for on and 2 for off. The noise suppressor's word stays 1, so the
  // switches act independently.
  EXPECT_EQ(rec.ECState, 2);
  EXPECT_EQ(rec.NSstate, 1);
  // Known values are planted straight into the instance. StopParser has to copy them into the
  // node's record before it frees the instance, or the checks after the stop would fail. Word 0
  // becomes SpeechE and word 4 NoiseE.
  node.InstanceForTesting()->stats[0] = -33;
  node.InstanceForTesting()->stats[4] = -61;
  ASSERT_EQ(node.StopParser(), 0);
  EXPECT_EQ(node.InstanceForTesting(), nullptr);
  node.GetAecState(&rec);
  EXPECT_EQ(rec.SpeechE, -33) << "kept after stop";
  EXPECT_EQ(rec.NoiseE, -61);

  // The dump files are never written.
  for (const char* name : {"aecmaec_rnd.pcm", "aecmaec_cap.pcm", "aecmaec_out.pcm"}) {
    struct stat st {};
    EXPECT_NE(::stat((platform::Paths::dataDir() + "/VELM_DBG_DUMP/" + name).c_str(), &st), 0)
        << name;
  }
}

// 48 kHz stereo capture and reference through the simulated echo path: the node removes the
// echo of the spoken corpus.
TEST_F(AecNodeTest, StereoEchoPathAt48k) {
  pa::Samples corpus;
  const std::string error = pa::loadSpeechCorpus(&corpus);
  ASSERT_TRUE(error.empty()) << error;
  CAecmAec node(true, true);
  ASSERT_EQ(SetIn(node, 0, 48000, 2), 0);
  ASSERT_EQ(SetIn(node, 1, 48000, 2), 0);
  ASSERT_EQ(SetOut(node, 48000, 2), 0);
  ASSERT_EQ(node.StartParser(), 0);
  pa::EchoPathSettings s;
  s.rate = 48000;
  s.channels = 2;
  s.delayMs = 120;
  s.noiseDbfs = -65.0;
  pa::EchoPath path(s);
  std::vector<std::int16_t> ref(1920), out;
  pa::Samples far(960);
  for (int step = 0; step < 700; ++step) {
    for (int i = 0; i < 960; ++i) {
      // Wraps to the start of the corpus when it is shorter than the 14 s played.
      far[i] = corpus[(static_cast<std::size_t>(step) * 960 + i) % corpus.size()];
      ref[2 * i] = ref[2 * i + 1] = far[i];
    }
    // No second signal is given, so what the node receives as capture is the path's answer to the
    // far end alone.
    const pa::Samples mic = path.process(far, {});
    ASSERT_EQ(Step(node, &ref, mic, &out), SP_ENG_NO_MORE_ITEMS);
    ASSERT_EQ(out.size(), 1920u);
    // The first 300 steps, 6 s, are for adapting and stay out of the measurement; the last 400
    // steps, 8 s, count.
    if (step >= 300) path.measure(out);
  }
  std::printf("aec node 48 kHz stereo: ERLE %.1f dB\n", path.erleDb());
  // 20 dB means that at most a hundredth of the echo's power is left.
  EXPECT_GE(path.erleDb(), 20.0);
  EXPECT_EQ(node.ErrorBits(), 0);
  node.StopParser();
}

// The engine's statistics thread reads the record while the capture thread runs the canceller
// and the control thread flips the switches: every record it reads is one the canceller had
// between two steps (its words within their ranges), and the switches apply whole at a step.
TEST_F(AecNodeTest, TheRecordIsReadWhileTheCancellerRuns) {
  pa::Samples corpus;
  const std::string error = pa::loadSpeechCorpus(&corpus);
  ASSERT_TRUE(error.empty()) << error;
  CAecmAec node(true, true);
  ASSERT_EQ(SetIn(node, 0, 16000, 1), 0);
  ASSERT_EQ(SetIn(node, 1, 16000, 1), 0);
  ASSERT_EQ(SetOut(node, 16000, 1), 0);
  ASSERT_EQ(node.StartParser(), 0);
  pa::EchoPathSettings s;
  s.rate = 16000;
  s.channels = 1;
  s.delayMs = 60;
  s.noiseDbfs = -65.0;
  pa::EchoPath path(s);
  std::atomic<bool> done{false};
  // The reader only counts; the checks wait until it has been joined.
  std::atomic<int> reads{0}, outOfRange{0};
  std::thread reader([&] {
    AecInfoRecord rec;
    // Goes on until the canceller is finished and at least 20 reads are made, so the final count
    // holds even if the reader starts late.
    for (int i = 0; !done.load() || i < 20; ++i) {
      node.GetAecState(&rec);
      // Only the second switch alternates; the first stays on, so the canceller keeps running
      // under the reads.
      node.SetSwitches(true, i % 2 == 0);
      for (int v : {rec.SpeechE, rec.EchoE, rec.SEDiff, rec.SNR, rec.NoiseE}) {
        // -100 is the lowest level allowed here, 100 marks one not yet measured, and 101 is the
        // cap of the difference.
        if (v < -100 || v > 101) ++outOfRange;
      }
      ++reads;
    }
  });
  std::vector<std::int16_t> ref(320), out;
  pa::Samples far(320);
  for (int step = 0; step < 400; ++step) {
    for (int i = 0; i < 320; ++i) {
      far[i] = corpus[(static_cast<std::size_t>(step) * 320 + i) % corpus.size()];
      ref[i] = far[i];
    }
    const pa::Samples mic = path.process(far, {});
    ASSERT_EQ(Step(node, &ref, mic, &out), SP_ENG_NO_MORE_ITEMS);
  }
  // Must come before the join, since the reader loops until it sees this.
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 20);
  EXPECT_EQ(outOfRange.load(), 0);
  EXPECT_EQ(node.ErrorBits(), 0);
  // Stopped only after the join, so no read or switch change runs alongside the stop.
  node.StopParser();
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
