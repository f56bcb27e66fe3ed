// The media engine's send side: video parameters becoming encoder commands (create, reset,
// close, FEC) on the encode session it makes, frames to the session, the fluency evaluators'
// positions, and the statistics fall-back to the current parameters. The encoders are the
// product's (closed until a command opens them). Each case runs in its own process.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "MediaEngine/tests/support/EngineFixture.h"
#include "MediaEngine/tests/support/VideoPattern.h"

namespace {

morvane::av::MEVideoParam VsParam(int bigCodec, int smallCodec) {
  morvane::av::MEVideoParam p;
  p.big = {bigCodec, 320, 240, 15, 500, 1, 10, 45};
  p.small = {smallCodec, 160, 120, 15, 100, 1, 10, 45};
  p.uiGop = 150;
  p.uiMaxQP = 45;
  p.uiIFecPrecent = 20;
  p.uiIMtu = p.uiSPMtu = p.uiPMtu = 1000;
  p.uiRcVbvRate = 30;
  return p;
}

class VideoSendTest : public lantrel_test::EngineFixture {
 protected:
  // Waits until the session has handled `n` commands in all.
  void Commands(uint32_t n) {
    CVideoEncSession* s = engine_->EncodeSessionForTesting();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(lantrel_test::WaitUntil([&] { return s->CommandsHandledForTesting() >= n; })) << n;
    EXPECT_EQ(s->CommandsHandledForTesting(), n);
  }
};

TEST_F(VideoSendTest, ParametersBecomeEncoderCommands) {
  EXPECT_FALSE(engine_->SetVidParam(VsParam(3, 1)));
  EXPECT_EQ(log_.Count("SetVidParam ERROR. !m_arStreams[enMEStream_VideoEnc]"), 1);
  ASSERT_TRUE(engine_->StartStream(1, nullptr));

  morvane::av::MEVideoParam idle = VsParam(3, 3);
  idle.uiGop = idle.uiMaxQP = idle.uiIFecPrecent = 0;
  EXPECT_TRUE(engine_->SetVidParam(idle));
  EXPECT_EQ(log_.Count("uiGop=0 and uiIFecPrecent=0 return"), 1);
  EXPECT_EQ(engine_->EncodeSessionForTesting(), nullptr) << "no command";

  // Main 1 → 3: the session is made, the main encoder created, then the FEC command.
  EXPECT_TRUE(engine_->SetVidParam(VsParam(3, 1)));
  Commands(2);
  CVideoEncSession* s = engine_->EncodeSessionForTesting();
  EXPECT_EQ(s->MainEncoderForTesting()->GetEncInfo(0), 3);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Encoder. CreateVidEncArg. bRet = 1."), 1);
  EXPECT_EQ(engine_->VideoParamForTesting().big.width, 320u);

  // The same record: only the FEC command again.
  EXPECT_TRUE(engine_->SetVidParam(VsParam(3, 1)));
  Commands(3);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Encoder."), 1);

  // Small 1 → 3: created, and the room hears event 22 with 1.
  EXPECT_TRUE(engine_->SetVidParam(VsParam(3, 3)));
  Commands(5);
  EXPECT_EQ(s->MiniEncoderForTesting()->GetEncInfo(0), 3);
  {
    std::lock_guard<std::mutex> lock(sink_.mu);
    EXPECT_EQ(sink_.events, (std::vector<std::pair<int32_t, int32_t>>{{22, 1}}));
  }

  // A new main size resets the main encoder.
  morvane::av::MEVideoParam bigger = VsParam(3, 3);
  bigger.big.width = 640;
  bigger.big.height = 480;
  EXPECT_TRUE(engine_->SetVidParam(bigger));
  Commands(7);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Encoder. ReSetVidEncArg. bRet = 1."), 1);
  EXPECT_EQ(s->MainEncoderForTesting()->GetEncInfo(1), 640);

  // Main back to 1: closed, the session stays.
  EXPECT_TRUE(engine_->SetVidParam(VsParam(1, 3)));
  Commands(9);
  EXPECT_EQ(log_.Count("CODEC_CONTROL. Video Encoder. CloseVidEnc. bRet = 1."), 1);
  EXPECT_EQ(engine_->EncodeSessionForTesting(), s);
  EXPECT_EQ(s->MainEncoderForTesting()->GetEncInfo(0), 0) << "closed";
  EXPECT_EQ(engine_->VideoParamForTesting().big.codec, 1);

  // GOP type 7 in the small block is logged and clears the hardware switch.
  morvane::av::MEVideoParam gop7 = VsParam(1, 3);
  gop7.small.gop = 7;
  gop7.uiUseHWAccelerate = 1;
  EXPECT_TRUE(engine_->SetVidParam(gop7));
  EXPECT_EQ(log_.Count("Param.stMajorVideo.emGopType: 1,Param.stMiniVideo.emGopType:7"), 1);
  EXPECT_EQ(engine_->VideoParamForTesting().uiUseHWAccelerate, 0u);

  engine_->StopStream(1);
  EXPECT_EQ(engine_->EncodeSessionForTesting(), nullptr);
  EXPECT_EQ(engine_->VideoParamForTesting().big.codec, 1);
  EXPECT_EQ(engine_->VideoParamForTesting().uiGop, 0u);
}

TEST_F(VideoSendTest, FramesWithoutASessionLogAtMostOnceASecond) {
  std::vector<uint8_t> frame(320 * 240 * 3 / 2, 0x10);
  EXPECT_FALSE(engine_->SendFrameToEnc(nullptr, 0, 0, frame.data(), 320, 0, 0, 0));
  EXPECT_EQ(log_.Count("SendFrameToEnc ERROR. nWidth 320 nHeight0"), 1);
  EXPECT_FALSE(engine_->SendFrameToEnc(nullptr, 0, 0, nullptr, 320, 240, 0, 0));
  EXPECT_FALSE(engine_->SendFrameToEnc(nullptr, 0, 0, frame.data(), 320, 240, 0, 0));
  EXPECT_EQ(log_.Count("SendFrameToEnc ERROR. !m_arStreams[enMEStream_VideoEnc]"), 1);
  ASSERT_TRUE(engine_->StartStream(1, nullptr));
  for (int i = 0; i < 300; ++i) {
    log_.clock().advanceMs(10);
    EXPECT_FALSE(engine_->SendFrameToEnc(nullptr, 0, 0, frame.data(), 320, 240, 0, i));
  }
  const int lines = log_.Count("SendFrameToEnc ERROR. NULL == m_pVideoEncSess");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 3);
}

TEST_F(VideoSendTest, FramesReachTheEncoderAndTheRoom) {
  ASSERT_TRUE(engine_->StartStream(1, nullptr));
  ASSERT_TRUE(engine_->SetVidParam(VsParam(3, 1)));
  Commands(2);
  CVideoEncSession* s = engine_->EncodeSessionForTesting();
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(320, 240, i);
    ASSERT_TRUE(engine_->SendFrameToEnc(nullptr, 0, 0, frame.data(), 320, 240, 0, 1000 + i));
    frame.assign(frame.size(), 0);  // the caller's buffer is its own again at once
    ASSERT_TRUE(
        lantrel_test::WaitUntil([&] { return s->FramesHandledForTesting() == uint32_t(i + 1); }));
  }
  // The packet timer runs on the manual clock: step it until the room has packets.
  ASSERT_TRUE(lantrel_test::WaitUntil([&] {
    if (s->TimerWaitingForTesting()) log_.clock().advanceMs(10);
    return sink_.PacketCount() > 0;
  })) << s->PendingForTesting()
      << " pending, passes " << s->TimerPassesForTesting();
  morvane::av::MEVideoSendStat stat;
  ASSERT_TRUE(engine_->GetVideoStat(&stat));
  EXPECT_EQ(stat.width, 320u);
  EXPECT_EQ(stat.height, 240u);
}

TEST_F(VideoSendTest, NineEvaluatorsShareTheLastPosition) {
  VidFluEva expected[9] = {VidFluEva(0), VidFluEva(1), VidFluEva(2), VidFluEva(3), VidFluEva(4),
                           VidFluEva(5), VidFluEva(6), VidFluEva(7), VidFluEva(8)};
  for (int e = 0; e < 9; ++e) {
    uint32_t t = 1000;
    for (int k = 0; k < 6; ++k) {
      t += 30 + e * 7 + (k % 2) * (e + 3) * 5;
      ASSERT_TRUE(engine_->SetVidFluEvaTime(100 + e, t));
      expected[e].AddFrameTime(t);
    }
  }
  int32_t values[24] = {};
  ASSERT_TRUE(engine_->GetVidFluEvaStat(values));
  for (int e = 0; e < 9; ++e) {
    const int at = e < 7 ? e : 7;
    if (e == 7) continue;  // overwritten by the ninth
    SCOPED_TRACE(e);
    EXPECT_EQ(values[at], static_cast<int32_t>(expected[e].Evaluate()));
    EXPECT_EQ(values[at + 8], static_cast<int32_t>(expected[e].ComputeJank()));
    EXPECT_EQ(values[at + 16], static_cast<int32_t>(expected[e].ComputeMeanInterval()));
  }
  int32_t again[24] = {};
  ASSERT_TRUE(engine_->GetVidFluEvaStat(again));
  EXPECT_EQ(again[16], 0) << "read evaluators start over";
}

}  // namespace
