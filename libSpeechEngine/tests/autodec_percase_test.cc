// The automatic decoder node: PCM typing of the jitter buffer's frames, the energy upstream,
// statistics, the network-stream source with its six per-user converters, and loss counters.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/AutoDecNode.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Records what the node hands to the network-stream source, and gains the frame in place as the
// observer's gain stage does.
class NetStreamObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  int NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow, std::int16_t* frame, int bytes,
                      int rate, int channels) override {
    // Widening the high half to 64 bits before the shift matters, because shifting a 32-bit value
    // by 32 is undefined.
    delivered.push_back({bytes, (std::uint64_t{uinHigh} << 32) | uinLow, rate, channels});
    // Zeroing every 16-bit sample makes a shared buffer visible: if the node passed its own output
    // frame here, the test that later reads 100 from that frame would read 0.
    for (int i = 0; i < bytes / 2; ++i) frame[i] = 0;
    return 0;
  }
  struct Delivery {
    int bytes;
    std::uint64_t uin;
    int rate, channels;
  };
  std::vector<Delivery> delivered;
};

// Keeps upstream events as pairs of event number and first argument. The buffer and pull calls
// refuse with -1, so frames move only through the ProcessInput and ProcessOutput calls a test
// makes.
class UpstreamNotify final : public CParserNotify {
 public:
  int DeliverOutput(int, CDatBuf*) override { return -1; }
  int GetOutputBuffer(int, CDatBuf**) override { return -1; }
  int GetInputBuffer(int, CDatBuf**) override { return -1; }
  int PullInput(int, CDatBuf*, int) override { return -1; }
  int SendUpstreamEvent(int, int event, std::intptr_t a, std::intptr_t) override {
    events.push_back({event, a});
    return 0;
  }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }
  std::vector<std::pair<int, std::intptr_t>> events;
};

// A decoded frame as the jitter buffer hands it on: PCM under the coded type.
CDatBuf* AutoDecFrame(int codec, int rate, int samples, std::int16_t value, std::uint64_t uin,
                      bool typed = true) {
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(samples * 2);
  auto* s = reinterpret_cast<std::int16_t*>(b->GetData());
  for (int i = 0; i < samples; ++i) s[i] = value;
  b->m_nLength = samples * 2;
  CParStrmType* type = nullptr;
  // The duration is in 100-ns units, so 200000 is 20 ms. It stays the same for every sample count:
  // a 160-sample frame at 16 kHz holds 10 ms but is still typed as 20 ms.
  CParStrmType::CreateWithFormat(&type, codec, rate, 1, 16, 200000, 0);
  b->SetStrmType(type);
  // Gives up the reference that CreateWithFormat returned. The buffer goes on using the type, so
  // this order relies on SetStrmType holding a reference of its own.
  type->Release();
  // With typed false the type object is still attached and only the flag is missing, which marks
  // the frame as one that announces no type.
  b->m_uFlags = DATBUF_FLAG_USERID | (typed ? DATBUF_FLAG_TYPE : 0u);
  b->m_uUserIdLow = static_cast<std::uint32_t>(uin);
  b->m_uUserIdHigh = static_cast<std::uint32_t>(uin >> 32);
  return b;
}

// Drives one decoder node by hand, with the clock and the observer installed as process-wide
// fakes. Both point at members of the fixture, so TearDown must clear them before the fixture goes
// away.
class AutoDecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CObserverPort::SetInstance(&observer_);
    dec_.SetNotify(&notify_);
    // 3840 bytes is the output size the node itself reports in GetOutputStreamInfo, so any frame
    // it produces should fit.
    out_ = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
  }
  void TearDown() override {
    out_->Release();
    CObserverPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // Passes one frame through the node and returns the result of ProcessOutput. It consumes the
  // caller's reference to the input, so a test must not touch that buffer afterwards.
  int Run(CDatBuf* in) {
    // SP_ENG_INPUT_DROPPED is the expected answer even for frames that decode well; whether there
    // is output shows only in the ProcessOutput result.
    EXPECT_EQ(dec_.ProcessInput(0, in), SP_ENG_INPUT_DROPPED);
    in->Release();
    // Flags, type and length are wiped between the two calls, so whatever a test finds in the
    // output buffer was written by this ProcessOutput and is not left from the frame before.
    out_->m_uFlags = 0;
    out_->SetStrmType(nullptr);
    out_->m_nLength = 0;
    return dec_.ProcessOutput(0, out_);
  }

  platform::ManualClock clock_;
  VELM_AACLIB_SDK::testing::LogCollector log_;
  NetStreamObserver observer_;
  UpstreamNotify notify_;
  CAutoDec dec_;
  CDatBuf* out_ = nullptr;
};

TEST_F(AutoDecTest, SilkSixteenKilohertzComesOutTypedAsPcmOnce) {
  ASSERT_EQ(Run(AutoDecFrame(0x1006, 16000, 320, 1000, 5)), SP_ENG_OK);
  ASSERT_NE(out_->m_uFlags & DATBUF_FLAG_TYPE, 0u);
  ASSERT_NE(out_->m_pStrmType, nullptr);
  EXPECT_EQ(out_->m_pStrmType->GetType(), STRM_TYPE_PCM);
  EXPECT_EQ(out_->m_pStrmType->Format().sampleRate, 16000);
  EXPECT_EQ(out_->m_pStrmType->Format().channels, 1);
  EXPECT_EQ(out_->m_pStrmType->Format().bitsPerSample, 16);
  EXPECT_EQ(out_->m_pStrmType->GetFrameDuration(), 200000);
  EXPECT_EQ(out_->m_nLength, 640);
  EXPECT_EQ(out_->m_uUserIdLow, 5u);
  // Energy upstream: 1000² / 32767 per sample.
  ASSERT_EQ(notify_.events.size(), 1u);
  EXPECT_EQ(notify_.events[0].first, 1);
  // 1000 * 1000 / 32767 is 30.5, which is cut to 30; with every sample equal, the mean is the same
  // value.
  EXPECT_EQ(notify_.events[0].second, 30);
  // The log prints the codec in decimal: 0x1006 is 4102.
  EXPECT_EQ(log_.Count("m_DecCodeType|4102"), 1);

  // The same format again must not be announced twice. Run cleared the type beforehand, so a null
  // pointer here means the node attached none.
  ASSERT_EQ(Run(AutoDecFrame(0x1006, 16000, 320, 1000, 5)), SP_ENG_OK);
  EXPECT_EQ(out_->m_uFlags & DATBUF_FLAG_TYPE, 0u);
  EXPECT_EQ(out_->m_pStrmType, nullptr);
}

TEST_F(AutoDecTest, RepeatedTypeRecreatesNothingAndEndOfStreamGivesNoOutput) {
  Run(AutoDecFrame(0x1021, 16000, 320, 10, 5));
  const CDecBase* decoder = dec_.DecoderForTesting();
  ASSERT_NE(decoder, nullptr);
  for (int i = 0; i < 3; ++i) Run(AutoDecFrame(0x1021, 16000, 320, 10, 5));
  EXPECT_EQ(dec_.DecoderForTesting(), decoder);
  // Equal pointers alone could hide a decoder that was freed and made again at the same address; a
  // single log line after four frames rules that out.
  EXPECT_EQ(log_.Count("m_DecCodeType"), 1);

  // Zero samples and no type flag give an empty buffer that carries only the user id, to which the
  // end-of-stream flag is added.
  CDatBuf* eos = AutoDecFrame(0x1021, 16000, 0, 0, 5, false);
  eos->m_uFlags |= DATBUF_FLAG_EOS;
  EXPECT_EQ(Run(eos), SP_ENG_NEED_INPUT);

  // Seeded with 7 so that the zeros checked below must have been written by the call.
  std::int32_t loss[2] = {7, 7};
  EXPECT_EQ(dec_.GetLossStat(loss), 0);  // a decoder that is never fed
  EXPECT_EQ(loss[0], 0);
  EXPECT_EQ(loss[1], 0);
}

// Every decoded frame goes to the network-stream source with its user and the row's format (the
// source keeps only 20-ms frames); its gain stage works on a copy, never on the mixer's frame.
TEST_F(AutoDecTest, FramesGoToTheNetworkStreamWithoutTouchingTheMixersFrame) {
  // A 10-ms frame: 160 samples make 320 bytes. It has to reach the observer as well, since the
  // node itself does not filter by length.
  ASSERT_EQ(Run(AutoDecFrame(0x1021, 16000, 160, 100, 9)), SP_ENG_OK);
  EXPECT_EQ(out_->m_nLength, 320);
  // A user id above 32 bits, with high half 2 and low half 9, shows that both halves arrive and in
  // the right order.
  ASSERT_EQ(Run(AutoDecFrame(0x1021, 16000, 320, 100, (std::uint64_t{2} << 32) | 9)), SP_ENG_OK);
  ASSERT_EQ(observer_.delivered.size(), 2u);
  EXPECT_EQ(observer_.delivered[0].bytes, 320);
  EXPECT_EQ(observer_.delivered[1].bytes, 640);
  EXPECT_EQ(observer_.delivered[1].uin, (std::uint64_t{2} << 32) | 9);
  EXPECT_EQ(observer_.delivered[1].rate, 16000);
  EXPECT_EQ(observer_.delivered[1].channels, 1);
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(out_->GetData())[0], 100);
}

TEST_F(AutoDecTest, TypeChecksFollowTheDecoderTable) {
  CParStrmType* t = nullptr;
  ASSERT_EQ(dec_.GetInputAvailableType(0, 8, &t), 0);
  EXPECT_EQ(t->GetType(), 0x1021);
  EXPECT_EQ(t->Format().sampleRate, 16000);
  t->Release();
  // Index 8 is the last valid one, so the table has nine rows, and running past its end is
  // reported as the end of the list.
  EXPECT_EQ(dec_.GetInputAvailableType(0, 9, &t), SP_ENG_NO_MORE_ITEMS);
  CParStrmType::CreateWithFormat(&t, 0x1006, 44100, 1, 16, 200000, 0);
  EXPECT_EQ(dec_.SetInputType(0, t), -1);
  // A refused type leaves no row selected: 0x1006 exists in the table, but not at 44100 Hz.
  EXPECT_EQ(dec_.CurrentRowForTesting(), -1);
  t->Release();
  CParStrmType::CreateWithFormat(&t, 0x1006, 8000, 1, 16, 200000, 0);
  EXPECT_EQ(dec_.SetInputType(0, t), 0);
  EXPECT_EQ(dec_.CurrentRowForTesting(), 2);
  t->Release();
  StrmInfo info;
  EXPECT_EQ(dec_.GetOutputStreamInfo(0, &info), 0);
  EXPECT_EQ(info.size, 3840);
  EXPECT_EQ(dec_.GetOutputStreamInfo(1, &info), SP_ENG_E_INVALIDARG);
  // Comparing with the whole mask requires both bits to be set; a plain non-zero test would pass
  // with just one of them.
  EXPECT_EQ(dec_.GetErrorFlags() & 0x80000002u, 0x80000002u);
}

}  // namespace
