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

class NetStreamObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsNetStreamDeliverable() override { return on; }
  void LockNetStream() override { ++locks; }
  void UnlockNetStream() override { --locks; }
  bool NetStreamWantsUser(std::uint64_t) override { return true; }
  int NetStreamCallbackCount() override { return 1; }
  int NetStreamApplyGain(std::int16_t*, int) override { return 0; }
  void NetStreamFormat(int* rate, int* channels) override {
    *rate = 8000;
    *channels = 1;
  }
  int NetStreamNotify(int, const std::uint8_t*, int bytes, std::uint64_t uin) override {
    EXPECT_EQ(locks, 1);  // delivered under the source's lock
    delivered.push_back({bytes, uin});
    return 0;
  }
  struct Delivery {
    int bytes;
    std::uint64_t uin;
  };
  bool on = true;
  int locks = 0;
  std::vector<Delivery> delivered;
};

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
  CParStrmType::CreateWithFormat(&type, codec, rate, 1, 16, 200000, 0);
  b->SetStrmType(type);
  type->Release();
  b->m_uFlags = DATBUF_FLAG_USERID | (typed ? DATBUF_FLAG_TYPE : 0u);
  b->m_uUserIdLow = static_cast<std::uint32_t>(uin);
  b->m_uUserIdHigh = static_cast<std::uint32_t>(uin >> 32);
  return b;
}

class AutoDecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CObserverPort::SetInstance(&observer_);
    CAutoDec::ResetNetStreamSlots();
    dec_.SetNotify(&notify_);
    out_ = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
  }
  void TearDown() override {
    out_->Release();
    CAutoDec::ResetNetStreamSlots();
    CObserverPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  int Run(CDatBuf* in) {
    EXPECT_EQ(dec_.ProcessInput(0, in), SP_ENG_INPUT_DROPPED);
    in->Release();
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
  EXPECT_EQ(notify_.events[0].second, 30);
  EXPECT_EQ(log_.Count("m_DecCodeType|4102"), 1);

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
  EXPECT_EQ(log_.Count("m_DecCodeType"), 1);

  CDatBuf* eos = AutoDecFrame(0x1021, 16000, 0, 0, 5, false);
  eos->m_uFlags |= DATBUF_FLAG_EOS;
  EXPECT_EQ(Run(eos), SP_ENG_NEED_INPUT);

  std::int32_t loss[2] = {7, 7};
  EXPECT_EQ(dec_.GetLossStat(loss), 0);  // a decoder that is never fed
  EXPECT_EQ(loss[0], 0);
  EXPECT_EQ(loss[1], 0);
}

TEST_F(AutoDecTest, TenMillisecondFrameReachesTheMixerButNotTheNetworkStream) {
  ASSERT_EQ(Run(AutoDecFrame(0x1021, 16000, 160, 100, 9)), SP_ENG_OK);
  EXPECT_EQ(out_->m_nLength, 320);
  EXPECT_TRUE(observer_.delivered.empty());
  ASSERT_EQ(Run(AutoDecFrame(0x1021, 16000, 320, 100, 9)), SP_ENG_OK);
  ASSERT_EQ(observer_.delivered.size(), 1u);
  EXPECT_EQ(observer_.delivered[0].bytes, 320);  // converted to the source's 8000 Hz mono
  EXPECT_EQ(observer_.delivered[0].uin, 9u);
  EXPECT_EQ(observer_.locks, 0);
  observer_.on = false;
  Run(AutoDecFrame(0x1021, 16000, 320, 100, 9));
  EXPECT_EQ(observer_.delivered.size(), 1u);
}

TEST_F(AutoDecTest, SeventhUserTakesTheLeastRecentlyUsedConverterSlot) {
  for (std::uint64_t uin = 1; uin <= 6; ++uin) {
    Run(AutoDecFrame(0x1021, 16000, 320, 100, uin));
    clock_.advanceMs(20);
  }
  Run(AutoDecFrame(0x1021, 16000, 320, 100, 1));  // user 1 used again: user 2 is the oldest
  clock_.advanceMs(20);
  EXPECT_EQ(log_.Count("NetStremOutputResampleIndex OverWrite"), 0);
  Run(AutoDecFrame(0x1021, 16000, 320, 100, 7));
  EXPECT_EQ(log_.Count("[DataObserver][warning] NetStremOutputResampleIndex OverWrite 1 index,"
                       "the old uidHigh = 0,uidLow = 2"),
            1);
  EXPECT_EQ(log_.Count("NetStremOutputResampleIndex = 1,uhiid = 0 ,ulowid = 7,NewStamp"), 1);
  EXPECT_EQ(observer_.delivered.size(), 8u);
  EXPECT_EQ(observer_.delivered.back().uin, 7u);
}

TEST_F(AutoDecTest, TypeChecksFollowTheDecoderTable) {
  CParStrmType* t = nullptr;
  ASSERT_EQ(dec_.GetInputAvailableType(0, 8, &t), 0);
  EXPECT_EQ(t->GetType(), 0x1021);
  EXPECT_EQ(t->Format().sampleRate, 16000);
  t->Release();
  EXPECT_EQ(dec_.GetInputAvailableType(0, 9, &t), SP_ENG_NO_MORE_ITEMS);
  CParStrmType::CreateWithFormat(&t, 0x1006, 44100, 1, 16, 200000, 0);
  EXPECT_EQ(dec_.SetInputType(0, t), -1);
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
  EXPECT_EQ(dec_.GetErrorFlags() & 0x80000002u, 0x80000002u);
}

}  // namespace
