// The video decode session: packets in, pictures out to the room's sink on the decode thread,
// with the quality report's counters, key-frame requests, first events, fast-control reports,
// the fluency window and render conversion. The pipeline is the fake one (a packet is a frame, a
// frame's payload is its picture) except in the last case, which runs the product's encoder,
// jitter buffer and decoder on the moving pattern. Each case runs in its own process (clock, log
// writer, component registry).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/VideoCtrl/IVidFluEvaTimeRecorder.h"
#include "MediaEngine/VideoCtrl/IVideoSessionSink.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/EngineFixture.h"
#include "MediaEngine/tests/support/FakeVideoPipeline.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "platform/ComponentRegistry.h"

namespace {

using lantrel_test::FakeFrameSpec;
using lantrel_test::MakeFakePacket;

class DsSessionSink : public IVideoSessionSink {
 public:
  int OnDecFrameInfo(int stream, uint32_t value, const FrameForDec*) override {
    std::lock_guard<std::mutex> lock(mu);
    frameInfos.emplace_back(stream, value);
    return 1;
  }
  int OnDecEvent(int gop) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(gop);
    return 1;
  }
  int OnRequireKeyFrame(int gop, int frame) override {
    std::lock_guard<std::mutex> lock(mu);
    keyRequests.emplace_back(gop, frame);
    return 1;
  }
  std::mutex mu;
  std::vector<std::pair<int, uint32_t>> frameInfos;
  std::vector<int> events;
  std::vector<std::pair<int, int>> keyRequests;
};

class DsRecorder : public IVidFluEvaTimeRecorder {
 public:
  bool SetVidFluEvaTime(int point, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu);
    points.push_back(point);
    return true;
  }
  std::mutex mu;
  std::vector<int> points;
};

class DecSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = std::make_shared<lantrel_test::FakePipelineFactory>();
    platform::ComponentRegistry::instance().put<IVideoPipelineFactory>(kVideoPipelineFactoryName,
                                                                       factory_);
  }
  void TearDown() override {
    session_.reset();
    platform::ComponentRegistry::instance().clearForTesting();
  }
  void Start(int streamIndex = 0) {
    session_ = std::make_unique<CVideoSession>(1, 0, 0);
    session_->SetReportCallback(&report_);
    session_->SetMECallback(&recorder_);
    ASSERT_EQ(session_->Init(streamIndex, &sink_, &sessionSink_), 1);
    jitter_ = factory_->lastJitter;
    decoder_ = factory_->lastDecoder;
  }
  // Feeds one frame and waits until the decode thread has finished with it.
  void Feed(const FakeFrameSpec& f, int dataType = 2) {
    const uint32_t before = session_->FramesHandledForTesting();
    std::vector<uint8_t> p = MakeFakePacket(f);
    ASSERT_EQ(
        session_->ReceiveData(77, dataType, p.data(), static_cast<uint32_t>(p.size()), dataType),
        1);
    ASSERT_TRUE(lantrel_test::WaitUntil([&] {
      return session_->FramesHandledForTesting() == before + 1;
    })) << "gop "
        << f.gop << " frame " << f.frameIndex;
  }

  lantrel_test::AvLogCapture log_;
  std::shared_ptr<lantrel_test::FakePipelineFactory> factory_;
  lantrel_test::RecordingMediaSink sink_;
  lantrel_test::RecordingReport report_;
  DsSessionSink sessionSink_;
  DsRecorder recorder_;
  std::unique_ptr<CVideoSession> session_;
  lantrel_test::FakeJitterBuf* jitter_ = nullptr;
  lantrel_test::FakeDecoder* decoder_ = nullptr;
};

TEST_F(DecSessionTest, PicturesReachTheSinkWithTheirResolutionClass) {
  Start(2);
  struct Row {
    int w, h;
    uint32_t cls;
  } rows[] = {{1280, 720, 5}, {1920, 1080, 6}, {1920, 1201, 7}, {720, 1280, 5}, {160, 120, 0}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
    FakeFrameSpec f;
    f.frameIndex = n++;
    f.width = r.w;
    f.height = r.h;
    Feed(f);
  }
  EXPECT_EQ(report_.DecodeValues(-1), (std::vector<uint32_t>{5, 6, 7, 5, 0}));
  std::lock_guard<std::mutex> lock(sink_.mu);
  ASSERT_EQ(sink_.frames.size(), 5u);
  EXPECT_EQ(sink_.frames[0].index, 3u) << "stream index + 1";
  EXPECT_EQ(sink_.frames[2].width, 1920u);
  EXPECT_EQ(sink_.frames[2].height, 1201u);
  EXPECT_EQ(sink_.frames[0].thread.rfind("Decode", 0), 0u) << sink_.frames[0].thread;
  // Bytes and frames per decoded frame on stream 0 (data type 2).
  EXPECT_EQ(report_.DecodeValues(1).size(), 5u);
  EXPECT_EQ(sink_.firstPackets, std::vector<int32_t>{2});
  std::lock_guard<std::mutex> rl(recorder_.mu);
  EXPECT_EQ(recorder_.points.front(), 0x5003);
  EXPECT_EQ(recorder_.points[1], 0x6003);
}

TEST_F(DecSessionTest, ARenderGapOfASecondCountsAStall) {
  Start();
  FakeFrameSpec f;
  Feed(f);
  for (int gap : {999, 1000, 1500}) {
    log_.clock().advanceMs(gap);
    ++f.frameIndex;
    Feed(f);
  }
  EXPECT_EQ(report_.DecodeValues(3).size(), 2u) << "1000 and 1500 ms are stalls, 999 is not";
}

TEST_F(DecSessionTest, TwoFailuresInOneGopRequestOneKeyFrame) {
  Start();
  FakeFrameSpec bad;
  bad.gop = 3;
  bad.fail = true;
  bad.frameIndex = 4;
  Feed(bad);
  bad.frameIndex = 5;
  Feed(bad);
  bad.gop = 4;
  bad.frameIndex = 1;
  Feed(bad);
  std::lock_guard<std::mutex> lock(sessionSink_.mu);
  EXPECT_EQ(sessionSink_.keyRequests, (std::vector<std::pair<int, int>>{{3, 4}, {4, 1}}));
  EXPECT_EQ(log_.Count("Send NACK Require I/GF GOPIndex[3] GopIndexLastNack[0]"), 1);
}

TEST_F(DecSessionTest, TheFirstDecodeEventIsSentOnceWithItsResult) {
  for (bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst);
    sink_.firstDecodes.clear();
    Start();
    FakeFrameSpec f;
    f.fail = failFirst;
    Feed(f);
    f.fail = false;
    f.frameIndex = 1;
    Feed(f);
    f.fail = true;
    f.frameIndex = 2;
    Feed(f);
    std::lock_guard<std::mutex> lock(sink_.mu);
    EXPECT_EQ(sink_.firstDecodes, std::vector<int32_t>{failFirst ? 1 : 0});
  }
}

TEST_F(DecSessionTest, KeyFramesAreAnnouncedAndOnlyFifteenPicturesLogged) {
  Start();
  FakeFrameSpec f;
  for (int i = 0; i < 20; ++i) {
    f.frameType = i % 10 == 0 ? 0 : 1;
    f.frameIndex = i;
    Feed(f);
  }
  EXPECT_EQ(log_.Count("dec session: stmid 1"), 15);
  std::lock_guard<std::mutex> lock(sessionSink_.mu);
  EXPECT_EQ(sessionSink_.frameInfos.size(), 2u);
  EXPECT_EQ(sessionSink_.events, (std::vector<int>{1, 1}));
}

TEST_F(DecSessionTest, APacketAfterUnInitIsRefused) {
  Start();
  std::vector<uint8_t> p = MakeFakePacket(FakeFrameSpec());
  EXPECT_EQ(session_->ReceiveData(1, 2, nullptr, 4, 2), 0);
  EXPECT_EQ(session_->ReceiveData(1, 2, p.data(), 0, 2), 0);
  EXPECT_EQ(session_->UnInit(), 1);
  EXPECT_EQ(session_->UnInit(), 0);
  EXPECT_EQ(session_->ReceiveData(1, 2, p.data(), static_cast<uint32_t>(p.size()), 2), 0);
  VideoDecStat stat;
  EXPECT_EQ(session_->GetRecvVideoStat(&stat), 0);
  EXPECT_EQ(jitter_->QueuedFrames(), 0);
}

TEST_F(DecSessionTest, ACodecTypeChangeReopensTheDecoder) {
  Start();
  EXPECT_EQ(session_->CodecTypeForTesting(), 5);
  FakeFrameSpec f;
  Feed(f);  // codec type 0 is taken as 5
  f.codecType = 3;
  f.frameIndex = 1;
  Feed(f);
  EXPECT_EQ(log_.Count("ERROR!!! m_statVideo.dwDecT:5 != nCodecType:3"), 1);
  EXPECT_EQ(session_->CodecTypeForTesting(), 3);
  EXPECT_TRUE(session_->IsInited());
  f.frameIndex = 2;
  Feed(f);  // the reopened decoder delivers
  std::lock_guard<std::mutex> lock(decoder_->mu);
  EXPECT_EQ(decoder_->opened, (std::vector<int>{5, 3}));
}

TEST_F(DecSessionTest, LossReportsInSceneFourGoOutWithinTheRecord) {
  Start();
  FakeFrameSpec f;
  Feed(f);
  EXPECT_EQ(jitter_->lossQueries.load(), 0) << "scene 1 asks for no loss reports";
  session_->SetSceneParam(4);
  EXPECT_EQ(decoder_->scene.load(), 4);
  {
    auto r = std::make_unique<VideoFastCtrlParam>();
    r->optType = 2;
    r->dpbCount = 40;  // more than the record holds
    for (int i = 0; i < 16; ++i) r->dpbs[i] = {9, static_cast<uint32_t>(i + 1), 0};
    jitter_->lossReport = std::move(r);  // the decode thread is idle: no frame waits
  }
  // The decoder's own reference-state report goes out too, its count clamped as well.
  {
    auto r = std::make_unique<VideoFastCtrlParam>();
    r->optType = 1;
    r->vfuCnt = 7;
    r->vfu = {9, 3, 1};
    std::lock_guard<std::mutex> lock(decoder_->mu);
    decoder_->pendingReport = std::move(r);
  }
  session_->SetStreamKind(3);
  f.frameIndex = 1;
  Feed(f);
  ASSERT_TRUE(lantrel_test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(sink_.mu);
    return sink_.fastCtrl.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(sink_.mu);
  const auto& loss = sink_.fastCtrl[0];
  EXPECT_EQ(loss.index, 1u);
  EXPECT_EQ(loss.kind, 2u);
  EXPECT_EQ(loss.report.optType, 2);
  EXPECT_EQ(loss.report.dpbCount, 16);
  EXPECT_EQ(loss.report.dpbs[15].uint32_frame_index, 16u);
  const auto& vfu = sink_.fastCtrl[1];
  EXPECT_EQ(vfu.report.optType, 1);
  EXPECT_EQ(vfu.report.vfuCnt, 1);
  EXPECT_EQ(vfu.report.vfu.uint32_gop_index, 9u);
  EXPECT_EQ(log_.Count("NEWGOPLOG:: For Server DecSession LossFrame"), 1);
}

TEST_F(DecSessionTest, TheFourSecondWindowStoresFluencyAndStartsEmpty) {
  Start();
  FakeFrameSpec f;
  // Window 1: a stall of 1,200 ms among 100-ms frames.
  for (int i = 0; i < 12; ++i) {
    log_.clock().advanceMs(i == 5 ? 1200 : 100);
    f.frameIndex = i;
    Feed(f);
  }
  log_.clock().advanceMs(3000);  // past 4 s: the next picture closes the window
  f.frameIndex = 12;
  Feed(f);
  VideoDecStat stat;
  ASSERT_EQ(session_->GetRecvVideoStat(&stat), 1);
  EXPECT_EQ(stat.free_count, 2u) << "the 1,200-ms gap and the 3,000-ms gap";
  EXPECT_NE(stat.avg_quality0, 0u);
  EXPECT_EQ(stat.dec_width, 16u);
  EXPECT_EQ(stat.dec_t, 5u);
  // Window 2 starts empty: evenly spaced frames give no stall.
  for (int i = 13; i < 60; ++i) {
    log_.clock().advanceMs(100);
    f.frameIndex = i;
    Feed(f);
  }
  ASSERT_EQ(session_->GetRecvVideoStat(&stat), 1);
  EXPECT_EQ(stat.free_count, 0u);
  EXPECT_EQ(stat.pkt_r, 60u);
}

// The decoded frame rate is the stream's in every reading from its third second on: the time
// the session waited for the stream's first picture is no part of it.
TEST_F(DecSessionTest, TheFrameRateCountsFromTheFirstPicture) {
  Start();
  log_.clock().advanceMs(1500);  // the view was asked for; the first key frame is on its way
  FakeFrameSpec f;
  std::string readings;
  bool near = true;
  for (int i = 0; i < 90; ++i) {  // six seconds of 15 frames a second
    f.frameIndex = i;
    Feed(f);
    if (i >= 30 && i % 15 == 0) {
      VideoDecStat stat;
      ASSERT_EQ(session_->GetRecvVideoStat(&stat), 1);
      readings += " " + std::to_string(stat.dec_fps);
      near = near && stat.dec_fps >= 140 && stat.dec_fps <= 160;
    }
    log_.clock().advanceMs(i % 3 == 2 ? 66 : 67);
  }
  EXPECT_TRUE(near) << "frames a second x 10, a reading a second:" << readings;
}

TEST_F(DecSessionTest, ASinkAskingAnotherSizeGetsConvertedPictures) {
  Start();
  sink_.wantWidth = 32;
  sink_.wantHeight = 16;
  FakeFrameSpec f;
  f.width = 64;
  f.height = 32;
  f.payload.assign(64 * 32 * 3 / 2, 0x80);
  Feed(f);
  std::lock_guard<std::mutex> lock(sink_.mu);
  ASSERT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0].width, 32u);
  EXPECT_EQ(sink_.frames[0].height, 16u);
  EXPECT_EQ(sink_.frames[0].data[0], 0x80);
}

// The product's encoder, jitter buffer (UDT mode) and decoder on the moving pattern.
void DsOnPackets(void* out, uint8_t* area, int count, uint32_t, float) {
  auto* packets = static_cast<std::vector<std::vector<uint8_t>>*>(out);
  for (int i = 0; area && i < count; ++i) {
    int32_t len = 0;
    std::memcpy(&len, area, 4);
    packets->emplace_back(area + 4, area + 4 + len);
    area += 4 + len;
  }
}

TEST_F(DecSessionTest, RealPipelineDeliversThePattern) {
  factory_->useFakes = false;
  session_ = std::make_unique<CVideoSession>(1, 0, 0);
  session_->SetUdtSwitch(1);
  ASSERT_EQ(session_->Init(0, &sink_, &sessionSink_), 1);
  constexpr int kW = 320, kH = 240, kFrames = 20;
  std::vector<std::vector<uint8_t>> packets;
  CVideoEncoder encoder(1);
  encoder.SetSessionCallbacks(&packets, DsOnPackets, nullptr);
  ASSERT_EQ(encoder.Init(3, kW, kH, 15, 500, 150, 51, 0, 0, 30, 1, 0), 1);
  for (int i = 0; i < kFrames; ++i) {
    log_.clock().advanceMs(67);
    const std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kW, kH, i);
    packets.clear();
    encoder.EncodeFrame(0, frame.data(), kW, kH, 50000 + i * 67, 0, 0);
    const size_t before = sink_.FrameCount();
    for (const auto& p : packets)
      ASSERT_EQ(session_->ReceiveData(7, 2, p.data(), static_cast<uint32_t>(p.size()), 2), 1);
    ASSERT_TRUE(lantrel_test::WaitUntil([&] { return sink_.FrameCount() > before; }))
        << "frame " << i;
    std::lock_guard<std::mutex> lock(sink_.mu);
    const auto& got = sink_.frames.back();
    ASSERT_EQ(got.width, static_cast<uint32_t>(kW));
    EXPECT_GE(lantrel_test::LumaPsnr(got.data.data(), frame.data(), kW, kH), 30.0) << i;
  }
  encoder.UnInit();
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ(sink_.firstDecodes, std::vector<int32_t>{0});
}

// Outside UDT mode a frame that arrives ahead of the play-out delay waits for it; it is shown
// when the delay ends, also when no further packet comes to wake the decode thread.
TEST_F(DecSessionTest, AFrameHeldForThePlayOutDelayIsShownWhenTheDelayEnds) {
  factory_->useFakes = false;
  session_ = std::make_unique<CVideoSession>(1, 0, 0);
  ASSERT_EQ(session_->Init(0, &sink_, &sessionSink_), 1);
  constexpr int kW = 320, kH = 240;
  std::vector<std::vector<uint8_t>> packets;
  CVideoEncoder encoder(1);
  encoder.SetSessionCallbacks(&packets, DsOnPackets, nullptr);
  ASSERT_EQ(encoder.Init(3, kW, kH, 15, 500, 150, 51, 0, 0, 30, 1, 0), 1);
  auto send = [&](int i) {
    const std::vector<uint8_t> frame = lantrel_test::MakePatternFrame(kW, kH, i);
    packets.clear();
    encoder.EncodeFrame(0, frame.data(), kW, kH, 50000 + i * 67, 0, 0);
    for (const auto& p : packets)
      ASSERT_EQ(session_->ReceiveData(7, 2, p.data(), static_cast<uint32_t>(p.size()), 2), 1);
  };
  // The key frame sets the delay and leaves at once.
  log_.clock().advanceMs(67);
  send(0);
  ASSERT_TRUE(lantrel_test::WaitUntil([&] { return sink_.FrameCount() == 1; }));
  // The next frame comes 40 ms earlier than its stamp says: it waits 35 ms (the delay estimate
  // eases by 5 ms a frame), with no packet after it.
  log_.clock().advanceMs(27);
  send(1);
  ASSERT_TRUE(lantrel_test::WaitUntil([&] { return session_->HeldWaitsForTesting() == 1; }));
  log_.clock().advanceMs(34);
  EXPECT_EQ(sink_.FrameCount(), 1u);
  log_.clock().advanceMs(1);
  EXPECT_TRUE(lantrel_test::WaitUntil([&] { return sink_.FrameCount() == 2; }));
  EXPECT_EQ(session_->HeldWaitsForTesting(), 1u);
  encoder.UnInit();
}

}  // namespace
