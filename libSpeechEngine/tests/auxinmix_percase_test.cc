// The auxiliary-input mixer: the closed microphone, the send sources added with saturation,
// capture format changes and what the eSend source receives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/AuxInMix.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Stands in for the source switches and ring buffers. A test turns sources on through the array,
// source 1 supplies a constant accompaniment, and whatever is written to source 2 is kept for
// comparison.
class SendObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  // The index is not checked, so the node may ask only for sources 0 to 12.
  bool IsSrcOn(int src) override { return on[src]; }
  int ReadSrcRingBuf(int src, void* dst, int bytes, int, int) override {
    auto* out = static_cast<std::int16_t*>(dst);
    // Every source but 1 is refused here, so source 7 can add sound only through the node's
    // signal.
    if (src != 1 || !on[1]) return -1;
    for (int i = 0; i < bytes / 2; ++i) out[i] = accompaniment;
    return 0;
  }
  int WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                      int bits) override {
    if (src == 2) {
      const auto* s = static_cast<const std::int16_t*>(data);
      // Copies the samples, because the memory belongs to the caller and may hold the next frame
      // by the time a test looks.
      sent.emplace_back(s, s + bytes / 2);
      sentRate = rate;
      sentChannels = channels;
      sentBits = bits;
    }
    return 0;
  }
  bool on[13] = {};
  std::int16_t accompaniment = 0;
  std::vector<std::vector<std::int16_t>> sent;
  int sentRate = 0, sentChannels = 0, sentBits = 0;
};

// A slot for the node's mixing signal. It overwrites the buffer it is given with a constant, and
// the node then adds that buffer to the frame; the source number and rate are kept for the checks.
class SyncFiller : public platform::HasSlots {
 public:
  void Fill(int src, void* data, int bytes, const VelmAudioParam* param) {
    auto* s = static_cast<std::int16_t*>(data);
    for (int i = 0; i < bytes / 2; ++i) s[i] = value;
    lastSrc = src;
    lastRate = param->sampleRate;
  }
  std::int16_t value = 0;
  int lastSrc = 0, lastRate = 0;
};

// One captured frame (20 ms of `rate` mono, every sample `value`), typed when asked.
CDatBuf* AuxFrame(int rate, std::int16_t value, bool typed) {
  const int samples = rate / 50;
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(samples * 2);
  auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
  for (int i = 0; i < samples; ++i) s[i] = value;
  b->m_nLength = samples * 2;
  // An untyped frame relies on the format the node kept from an earlier typed one, so the first
  // frame of a test has to be typed.
  if (typed) {
    CPCMStrmType* t = nullptr;
    CPCMStrmType::CreateWithFormat(&t, rate, 1, 16, 200000);
    b->SetStrmType(t);
    t->Release();
    b->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  return b;
}

class AuxInMixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CObserverPort::SetInstance(&observer_);
    out_ = VELM_AACLIB_SDK::testing::NewPayloadBuffer(7680);
  }
  void TearDown() override {
    out_->Release();
    CObserverPort::SetInstance(nullptr);
  }
  // Feeds one captured frame, releases it and collects the mix in the shared output buffer. The
  // result of ProcessInput is not looked at, so a refused frame shows only in what ProcessOutput
  // returns.
  int Run(CDatBuf* in) {
    node_.ProcessInput(0, in);
    in->Release();
    out_->m_nLength = 0;
    return node_.ProcessOutput(0, out_);
  }
  std::int16_t Out(int i) const { return reinterpret_cast<std::int16_t*>(out_->GetData())[i]; }

  VELM_AACLIB_SDK::testing::LogCollector log_;
  SendObserver observer_;
  CAuxInMix node_;
  CDatBuf* out_ = nullptr;
};

// The microphone is closed by default: the captured 5000 must not appear, only the 1200 from
// source 1. Once it is opened, the sum is 5000 + 1200 = 6200.
TEST_F(AuxInMixTest, ClosedMicrophoneWithAccompanimentSendsTheAccompanimentAlone) {
  EXPECT_EQ(node_.ProcessOutput(0, out_), SP_ENG_NO_MORE_ITEMS);  // nothing held yet
  observer_.on[1] = true;
  observer_.accompaniment = 1200;
  ASSERT_EQ(Run(AuxFrame(16000, 5000, true)), 0);
  EXPECT_EQ(out_->m_nLength, 640);
  EXPECT_EQ(Out(0), 1200);
  // The last of the 320 samples, which shows that the mix covers the whole frame.
  EXPECT_EQ(Out(319), 1200);
  node_.SetMicOpen(true);
  EXPECT_EQ(log_.Count("[VELM] CAuxInMix::SetMicOpen = on"), 1);
  ASSERT_EQ(Run(AuxFrame(16000, 5000, false)), 0);
  EXPECT_EQ(Out(0), 6200);
}

TEST_F(AuxInMixTest, SumsSaturateAtMinus32767) {
  node_.SetMicOpen(true);
  observer_.on[1] = true;
  observer_.accompaniment = -32768;
  ASSERT_EQ(Run(AuxFrame(16000, -32768, true)), 0);
  // The sum is -65536, and the lower limit is -32767, not the -32768 a 16-bit sample could hold,
  // so the range is symmetric.
  EXPECT_EQ(Out(0), -32767);
  observer_.accompaniment = 32767;
  ASSERT_EQ(Run(AuxFrame(16000, 32767, false)), 0);
  // 32767 + 32767 is 65534, held at the upper limit without wrapping to a negative value.
  EXPECT_EQ(Out(0), 32767);
}

TEST_F(AuxInMixTest, CaptureFormatChangeRecreatesTheTypeAndTheStreamInformation) {
  StrmInfo info;
  // Without a typed frame the node has no format and cannot tell a size.
  EXPECT_EQ(node_.GetInputStreamInfo(0, &info), -1);
  Run(AuxFrame(16000, 1, true));
  ASSERT_EQ(node_.GetInputStreamInfo(0, &info), 0);
  // The size follows the capture format: 320 samples of 2 bytes here, and 960 samples or 1920
  // bytes after the change to 48 kHz.
  EXPECT_EQ(info.size, 640);
  Run(AuxFrame(48000, 1, true));
  EXPECT_EQ(log_.Count("[CAuxInMix]: Cap, AVCheckInputType: 48000 -- 1"), 1);
  ASSERT_EQ(node_.GetOutputStreamInfo(0, &info), 0);
  EXPECT_EQ(info.size, 1920);
  CParStrmType* t = nullptr;
  ASSERT_EQ(node_.GetOutputAvailableType(0, 0, &t), 0);
  EXPECT_EQ(t->Format().sampleRate, 48000);
  t->Release();
  // The same format again keeps the type.
  Run(AuxFrame(48000, 1, true));
  // Three typed frames but only two log lines, one for 16 kHz and one for 48 kHz.
  EXPECT_EQ(log_.Count("AVCheckInputType"), 2);
}

TEST_F(AuxInMixTest, SendSourceGetsExactlyTheOutgoingFramesAfterMixing) {
  node_.SetMicOpen(true);
  observer_.on[2] = true;
  // Source 7 must be switched on as well as connected to the signal below.
  observer_.on[7] = true;
  SyncFiller filler;
  filler.value = 10;
  node_.m_sigSyncMixToSend.connect(&filler, &SyncFiller::Fill);
  ASSERT_EQ(Run(AuxFrame(16000, 100, true)), 0);
  ASSERT_EQ(Run(AuxFrame(16000, 200, false)), 0);
  ASSERT_EQ(observer_.sent.size(), 2u);
  // Each frame is sent once with the filler's 10 already added: 100 gives 110 and 200 gives 210.
  EXPECT_EQ(observer_.sent[0], std::vector<std::int16_t>(320, 110));
  EXPECT_EQ(observer_.sent[1], std::vector<std::int16_t>(320, 210));
  EXPECT_EQ(Out(0), 210);
  EXPECT_EQ(observer_.sentRate, 16000);
  EXPECT_EQ(observer_.sentChannels, 1);
  EXPECT_EQ(observer_.sentBits, 16);
  EXPECT_EQ(filler.lastSrc, 7);
  // The second frame carried no type, so this rate comes from the format kept from the first.
  EXPECT_EQ(filler.lastRate, 16000);
}

}  // namespace
