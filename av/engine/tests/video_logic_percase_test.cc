// The video logic against a recording media engine and QoS strategy: encoder start and
// parameters, pushes, HD presets, frame routing, the render path, decoder indexes with their
// 500 ms hold-off on the manual clock, fast control, statistics and the ability records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using namespace avengine_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks CAVGVideoLogic by the calls it leaves on recording fakes: a main media engine made by the
// test, a sub engine the logic obtains from the engine factory during Create, the QoS strategies,
// and a sink for encoded packets. Requests enter through the logic, and their effects are read as
// exact call lists, so SetUp clears what Create itself recorded. Starts and stops of encoding,
// decoding and remote video finish on the task thread, so a test has to call SyncTaskThread before
// it reads their results. Camera streams belong to the main engine and screen streams to the sub
// engine.
class PacketSink : public IVideoSink {
 public:
  void VideoLogic_SendStream(const std::uint8_t*, std::uint32_t length) override {
    lengths.push_back(length);
  }
  std::vector<std::uint32_t> lengths;
};

// The answer the faked strategy gives when encoding starts. The two blocks differ in picture size,
// 640x480 against 320x240, so a test can tell which one reached the engine.
MEVideoParam StrategyParam() {
  MEVideoParam p;
  p.big = {5, 640, 480, 15, 600, 30, 20, 40};
  p.small = {5, 320, 240, 15, 200, 30, 20, 40};
  p.uiFecType = 3;
  return p;
}

// Fixture with a created logic and empty call logs. The test keeps its own references to the
// engine, the sink and the logic, and gives them up in TearDown.
class VideoLogicTest : public VideoFakesFixture {
 protected:
  void SetUp() override {
    VideoFakesFixture::SetUp();
    // Set before Create, so the strategy has its answer ready whenever the logic asks.
    qos_->startAnswer = StrategyParam();
    engine_ = new FakeMediaEngine;
    sink_ = new PacketSink;
    logic_ = new CAVGVideoLogic;
    ASSERT_TRUE(logic_->Create(engine_, proxy_, sink_));
    // Create makes exactly this call on the main engine. It is checked once here and then cleared,
    // so each test can compare complete call lists.
    EXPECT_THAT(engine_->Calls(), ElementsAre("SetEncodeExtFlag"));
    engine_->ClearCalls();
    ASSERT_EQ(engines_->created.size(), 1u);
    EXPECT_THAT(engines_->subFlags, ElementsAre(true));
    SubEngine()->ClearCalls();
  }
  void TearDown() override {
    // Destroy can leave work on the task thread, so the thread is drained before the reference is
    // dropped, and again afterwards, before the sink and engine that such work might use are
    // released.
    logic_->Destroy();
    SyncTaskThread();
    logic_->Release();
    SyncTaskThread();
    sink_->Release();
    engine_->Release();
    VideoFakesFixture::TearDown();
  }
  // The main engine is not made by the factory, so the only entry is the sub engine; SetUp has
  // asserted that there is exactly one.
  FakeMediaEngine* SubEngine() { return engines_->created.at(0); }

  FakeMediaEngine* engine_ = nullptr;
  PacketSink* sink_ = nullptr;
  CAVGVideoLogic* logic_ = nullptr;
};

TEST_F(VideoLogicTest, EncoderStartSendsTheStrategyThenTheLastPushedBlocksOnce) {
  // An arbitrary mode that must come back in GetStartParam(4), which shows that the session's
  // value is passed on to the strategy.
  session_->recvMode = 4;
  logic_->StartVideoEnc();
  // The repeated start must have no effect: one StartStream, one question to the strategy and one
  // parameter record are expected below.
  logic_->StartVideoEnc();
  SyncTaskThread();
  EXPECT_THAT(engine_->CallsOf("StartStream"), ElementsAre("StartStream(1)"));
  EXPECT_THAT(engine_->ThreadsOf("StartStream"), ElementsAre(TaskThreadId()));
  EXPECT_THAT(qos_->main->calls, ElementsAre("GetStartParam(4)"));
  // Before any push the strategy's record alone is sent: zero pushed blocks would leave the
  // encoder without a size.
  const auto params = engine_->VidParams();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0], StrategyParam());
  EXPECT_TRUE(logic_->IsVideoEncStarted());

  // After a push the next start carries the pushed blocks.
  tagVideoQosPush push;
  push.big.emplace();
  push.big->param.big = {7, 1280, 720, 25, 1200, 50, 18, 38};
  push.big->udtSwitch = 2;
  logic_->OnRecvVidQosPush(push);
  // Without this stop the next StartVideoEnc would be a repeated start, which does nothing.
  logic_->StopVideoEnc();
  SyncTaskThread();
  engine_->ClearCalls();
  logic_->StartVideoEnc();
  SyncTaskThread();
  // The start now hands over two records. The later one, index 1, carries the pushed big block.
  ASSERT_EQ(engine_->VidParams().size(), 2u);
  EXPECT_EQ(engine_->VidParams()[1].big, push.big->param.big);
  // The block no push delivered keeps the strategy's value.
  EXPECT_EQ(engine_->VidParams()[1].small, StrategyParam().small);
}

TEST_F(VideoLogicTest, PushesApplyPresentBlocksAndAlwaysReachTheSubVideoLogic) {
  // Marks the sub engine's stream as running, so that the pushed parameters are applied to it.
  SubEngine()->SetStreamRunning(1, true);
  tagVideoQosPush subOnly;
  subOnly.sub.emplace();
  subOnly.sub->param.big = {3, 1920, 1080, 5, 800, 100, 37, 37};
  subOnly.sub->udtSwitch = 9;
  logic_->OnRecvVidQosPush(subOnly);
  EXPECT_THAT(engine_->Calls(), IsEmpty());  // nothing on the main engine
  // CallsOf takes the beginning of a name, so "Set" gathers all setters, and the parameters must
  // come before the UDT switch.
  EXPECT_THAT(SubEngine()->CallsOf("Set"), ElementsAre("SetVidParam", "SetUdtSwitch(9)"));
  EXPECT_EQ(SubEngine()->VidParams()[0].big, subOnly.sub->param.big);
  // The push left this block at its default, and it travels in the same record with codec 1.
  EXPECT_EQ(SubEngine()->VidParams()[0].small.codec, 1);
  EXPECT_THAT(qos_->conference->calls, ElementsAre("AdjustFlowCtrl(0)"));

  tagVideoQosPush small;
  small.small.emplace();
  small.small->param.big = {2, 320, 180, 10, 150, 20, 20, 40};
  small.small->refresh = 1;
  logic_->OnRecvVidQosPush(small);
  // The main stream is not running here, yet the pushed block is still applied, unlike the HD
  // presets in the next test. The list is exact: udtSwitch was left unset, so no SetUdtSwitch
  // appears.
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetEncodeExtFlag", "SetVidParam"));
  MEVideoParam applied;
  logic_->GetCurVideoParam(&applied);
  EXPECT_EQ(applied.small, small.small->param.big);
}

TEST_F(VideoLogicTest, HdPresetsAskTheStrategyAndApplyOnlyWhileEncoding) {
  qos_->main->encodeAnswer = StrategyParam();
  logic_->EnableHDMode(true);
  logic_->EnableHDMode(false);
  // Both presets ask the strategy even while nothing is being encoded; only applying the answer
  // waits for a running stream.
  EXPECT_THAT(qos_->main->encodeRequests, ElementsAre(VideoEncodeRequest{1920, 1200, 5, 1},
                                                      VideoEncodeRequest{960, 720, 10, 2}));
  EXPECT_THAT(engine_->CallsOf("SetVidParam"), IsEmpty());
  engine_->SetStreamRunning(1, true);
  logic_->EnableHDMode(true);
  EXPECT_THAT(engine_->CallsOf("SetVidParam"), ElementsAre("SetVidParam"));
}

TEST_F(VideoLogicTest, CameraFramesAreRoutedByColourAndSourceType) {
  LogCapture log;
  std::uint8_t data[16] = {};
  EXPECT_FALSE(logic_->SendFrameToEnc(2, data, 4, 2, 1, nullptr, 0, 0));  // not encoding
  EXPECT_EQ(log.Count("CAVGVideoLogic::SendFrameToEnc is no work nClrFmt= 2,srcType=1."), 1);
  engine_->SetStreamRunning(1, true);
  FrameEntryMap entries;
  // Twelve entries, two more than a frame may carry. The map is ordered by key, so keys 1 to 10
  // travel and 11 and 12 are cut off.
  for (std::uint64_t k = 1; k <= 12; ++k) entries[k] = {1, 2, 3, 4};
  EXPECT_TRUE(logic_->SendFrameToEnc(9, data, 4, 2, 1, &entries, 0, 0));
  EXPECT_TRUE(logic_->SendFrameToEnc(2, data, 4, 2, 1, nullptr, 0, 0));
  // Format 8 is refused for the camera, source type 1, but accepted for the screen, source type 2,
  // at the end of this test.
  EXPECT_FALSE(logic_->SendFrameToEnc(8, data, 4, 2, 1, nullptr, 0, 0));
  EXPECT_EQ(log.Count("CAVGVideoLogic::SendFrameToEnc is default nClrFmt= 8,srcType=1."), 1);
  EXPECT_FALSE(logic_->SendFrameToEnc(2, data, 4, 2, 3, nullptr, 0, 0));
  EXPECT_EQ(log.Count("CAVGVideoLogic::SendFrameToEnc is error srcType= 3."), 1);
  const auto frames = engine_->Frames();
  ASSERT_EQ(frames.size(), 2u);
  // Format 9 reaches the engine as colour 3, and format 2 as colour 0.
  EXPECT_EQ(frames[0].colour, 3u);
  EXPECT_EQ(frames[0].count, 10u);  // at most ten entries travel
  EXPECT_EQ(frames[0].entries[9].key, 10u);
  // The same pointer arrives, so the caller's buffer is not copied on the way to the engine.
  EXPECT_EQ(frames[0].data, data);
  EXPECT_EQ(frames[1].colour, 0u);
  EXPECT_EQ(frames[1].count, 0u);
  MEVideoSendStat stat;
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(logic_->GetVideoStat(&stat, &w, &h));
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(stat.upLoss, 0u);  // the stored up-loss, not the engine's
  // Screen frames go to the sub engine (format 8 as 9).
  SubEngine()->SetStreamRunning(1, true);
  EXPECT_TRUE(logic_->SendFrameToEnc(8, data, 4, 2, 2, nullptr, 0, 0));
  EXPECT_EQ(SubEngine()->Frames().at(0).colour, 9u);
}

TEST_F(VideoLogicTest, DecodedFramesReachTheRendererWithoutACopy) {
  RecordingRender render;
  // The first member added gets decoder index 1, which is the first argument of the decoded frames
  // below. Index 2 has no member, so its frame is refused.
  logic_->AddMgrIndex(77);
  MEDecodeOption option{77, 4, 1};
  logic_->SetDecodeOptions(&option, 1);
  logic_->SetVideoRender(&render);
  // Four bytes a pixel is the largest format used here, so the one buffer serves all of the calls.
  std::vector<std::uint8_t> frame(640 * 480 * 4);
  EXPECT_TRUE(logic_->OnVideoFrameDecoded(1, 0, frame.data(), 640, 480, -3, 11, 12));
  EXPECT_TRUE(logic_->OnVideoFrameDecoded(1, 3, frame.data(), 640, 480, 0, 0, 0));
  EXPECT_FALSE(logic_->OnVideoFrameDecoded(1, 5, frame.data(), 640, 480, 0, 0, 0));
  EXPECT_FALSE(logic_->OnVideoFrameDecoded(2, 0, frame.data(), 640, 480, 0, 0, 0));
  const auto calls = render.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tinyId, 77u);
  EXPECT_EQ(calls[0].sourceType, 1u);
  EXPECT_EQ(calls[0].data, frame.data());
  // 640 x 480 x 3 / 2: this format takes one and a half bytes a pixel.
  EXPECT_EQ(calls[0].length, 460800u);
  EXPECT_EQ(calls[0].size.colour, 2u);
  EXPECT_EQ(calls[0].a, -3);
  EXPECT_EQ(calls[0].c, 12u);
  EXPECT_EQ(calls[0].option, 4);
  EXPECT_EQ(calls[0].b, 11u);
  EXPECT_EQ(calls[1].size.colour, 9u);
  // Colour code 1 (RGBA) counts four bytes a pixel: the local screen path renders it.
  RecordingRender screen;
  logic_->SetSubVideoRender(0, 2, &screen);
  logic_->SetSubLocalRender(true);
  logic_->SendScreenFrameToEnc(1, frame.data(), 0, 640, 480);
  ASSERT_EQ(screen.Calls().size(), 1u);
  // 640 x 480 x 4, with the caller's own buffer passed on here as well.
  EXPECT_EQ(screen.Calls()[0].length, 1228800u);
  EXPECT_EQ(screen.Calls()[0].data, frame.data());
}

TEST_F(VideoLogicTest, WithoutRendererOnePointIsRecordedAndFramesAreDropped) {
  logic_->AddMgrIndex(5);
  std::uint8_t data[6] = {};
  // A frame without a renderer still answers true, and the second one must not add another point.
  EXPECT_TRUE(logic_->OnVideoFrameDecoded(1, 0, data, 2, 2, 0, 0, 0));
  EXPECT_TRUE(logic_->OnVideoFrameDecoded(1, 0, data, 2, 2, 0, 0, 0));
  int count = 0;
  for (const auto& p : nodes_->Points()) count += p == std::make_pair(20000u, 20400u) ? 1 : 0;
  EXPECT_EQ(count, 1);
}

TEST_F(VideoLogicTest, DecoderIndexesReuseFreeSlotsAndHoldRemovedMembersOff) {
  // Indexes are given out from 1. Index 0 means that there is none, both when looking up a member
  // and when looking up an id.
  for (std::uint64_t id : {10, 11, 12}) logic_->AddMgrIndex(id);
  EXPECT_EQ(logic_->GetMgrIndex(10), 1u);
  EXPECT_EQ(logic_->GetMgrIndex(11), 2u);
  EXPECT_EQ(logic_->GetMgrIndex(12), 3u);
  logic_->RemoveMgrIndex(11);
  logic_->AddMgrIndex(13);
  // Member 13 takes slot 2, which member 11 has just left, instead of opening slot 4.
  EXPECT_EQ(logic_->GetMgrIndex(13), 2u);
  EXPECT_EQ(logic_->GetTinyIdByIndex(2), 13u);
  EXPECT_EQ(logic_->GetTinyIdByIndex(0), 0u);
  EXPECT_EQ(logic_->GetTinyIdByIndex(9), 0u);
  // Tests both sides of the limit: 499 ms after removal the add is ignored, and at exactly 500 ms
  // it works.
  main_->clock().advanceMs(499);
  logic_->AddMgrIndex(11);
  EXPECT_EQ(logic_->GetMgrIndex(11), 0u);  // within 500 ms of its removal
  main_->clock().advanceMs(1);
  logic_->AddMgrIndex(11);
  // Slots 1 to 3 are held by members 10, 13 and 12, so member 11 cannot have its old slot back and
  // gets 4.
  EXPECT_EQ(logic_->GetMgrIndex(11), 4u);

  // Stopping a member's video frees its index and stops that decoder; a start lifts the
  // hold-off at once.
  logic_->AsynStopRemoteVideo(12);
  SyncTaskThread();
  EXPECT_THAT(engine_->CallsOf("StopDecoder"), ElementsAre("StopDecoder(3)"));
  logic_->AddMgrIndex(12);
  EXPECT_EQ(logic_->GetMgrIndex(12), 0u);
  // The clock has not moved since the stop, so only this start can explain why the next add
  // succeeds.
  logic_->AsynStartRemoteVideo(12);
  SyncTaskThread();
  logic_->AddMgrIndex(12);
  EXPECT_EQ(logic_->GetMgrIndex(12), 3u);
  logic_->ClearMgrIndex();
  EXPECT_EQ(logic_->GetMgrIndex(10), 0u);
}

TEST_F(VideoLogicTest, DecodeStartSwitchesDeliveryAndPassesTheHardwareFlag) {
  logic_->SetHwCodecFlag(1);
  logic_->StartVideoDec();
  SyncTaskThread();
  logic_->StopVideoDec();
  SyncTaskThread();
  // Starting the decoder turns delivery from the session on, and stopping turns it off. The sync
  // after each step keeps the two in order.
  EXPECT_THAT(session_->Delivers(), ElementsAre(true, false));
  // The hardware flag appears twice, both times before StartStream(2), so the decoder has it when
  // the stream begins.
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetCodecHwFlag(1,0)", "SetCodecHwFlag(1,0)",
                                            "StartStream(2)", "StopStream(2)"));
}

TEST_F(VideoLogicTest, FastControlActsOnTheMainStreamKindsOnly) {
  tagVideoFastCtrl record;
  record.optType = 1;
  record.vfuCnt = 2;
  record.vfu[0].uint32_stream_type = 2;
  record.vfu[1].uint32_stream_type = 2;
  logic_->OnRecvVideoFastCtrl(record);
  EXPECT_THAT(engine_->Calls(), IsEmpty());
  // Only the second entry becomes type 1, and the key frame request carries that entry's index 6.
  // Entries of type 2 alone caused no call.
  record.vfu[1].uint32_stream_type = 1;
  record.vfu[1].uint32_gop_index = 6;
  logic_->OnRecvVideoFastCtrl(record);
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetRequestKeyFrame(1,6)"));
  engine_->ClearCalls();
  tagVideoFastCtrl dpb;
  dpb.optType = 2;
  dpb.dpbCount = 3;
  // The second value is the stream kind. Kinds 1 and 2 both go to the main engine as stream 1,
  // while kind 3 goes to the sub engine and keeps its number.
  dpb.dpbs[0] = {0, 1, 1, 2, 3};
  dpb.dpbs[1] = {0, 2, 4, 5, 6};
  dpb.dpbs[2] = {0, 3, 7, 8, 9};
  logic_->OnRecvVideoFastCtrl(dpb);
  EXPECT_THAT(engine_->Calls(),
              ElementsAre("SyncRemoteDpbStatus(1,[{1,2,3}])", "SyncRemoteDpbStatus(1,[{4,5,6}])"));
  EXPECT_THAT(SubEngine()->CallsOf("Sync"), ElementsAre("SyncRemoteDpbStatus(3,[{7,8,9}])"));
}

TEST_F(VideoLogicTest, StatisticsFoldAllDecodersAndTheArraysHoldTen) {
  // Twelve decoders, two more than the caller's arrays hold. The count still reports 12, while the
  // arrays stop at the tenth.
  for (std::uint32_t i = 1; i <= 12; ++i) {
    logic_->AddMgrIndex(100 + i);
    MEVideoRecvStat s;
    s.loss = 0.5f;
    s.bitrate = 100 * i;
    s.fps = i <= 6 ? 10 : 0;
    s.size1 = i <= 3 ? 480 : 240;
    s.size2 = i;
    s.level1 = i == 1 ? 80 : 0;  // one non-zero level above 50
    s.level2 = i <= 2 ? 2 : 0;   // small levels raised to 5
    s.flags = i <= 6 ? 0x1 : 0x2;
    s.counter = 1;
    engine_->SetRecvStat(i, s);
  }
  MEVideoRecvStat summary;
  std::uint32_t fps[10] = {}, size2[10] = {}, size1[10] = {}, count = 0;
  logic_->GetRecvVideoStatSummary(&summary, fps, size2, size1, &count);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(summary.bitrate, 650u);  // (100 + ... + 1200) / 12
  // The engine reports loss as a fraction and the summary as a percentage: twelve times 0.5
  // averages to 50.
  EXPECT_FLOAT_EQ(summary.loss, 50.f);
  EXPECT_EQ(summary.fps, 10u);  // over the six that reported one
  EXPECT_EQ(size2[9], 10u);
  EXPECT_EQ(size1[0], 480u);

  MEVideoRecvSummary detail;
  std::uint32_t big = 0, small = 0;
  logic_->GetRecvVideoStatDetail(&detail, &big, &small);
  // Only decoder 1 reports a level, so 80 is not diluted by the zeros, and it is then capped at
  // 50. In the same way, level2 is 2 wherever it is set and is raised to 5.
  EXPECT_EQ(detail.level1, 50u);
  EXPECT_EQ(detail.level2, 5u);
  EXPECT_EQ(detail.levelMark, 1);
  EXPECT_EQ(detail.flags, 0x3u);  // 6 of 12 carry each bit: at least half
  // Counters are added up instead of averaged: twelve times 1.
  EXPECT_EQ(detail.counter, 12u);
  EXPECT_EQ(big, 10u);
  EXPECT_EQ(small, 10u);
  EXPECT_THAT(engine_->CallsOf("UpdateRecvVideoStat"), ElementsAre("UpdateRecvVideoStat"));

  tagVideoStatEx ex;
  logic_->OnHelloEnd(80, 7);
  logic_->GetStatEx(&ex);
  // This list grows as needed, so unlike the arrays above it holds all twelve decoders.
  EXPECT_EQ(ex.recv.size(), 12u);
  EXPECT_TRUE(ex.recv[0].small);         // index 1: height 180
  EXPECT_EQ(ex.sendBitrateTotal, 700u);  // 300 + 100 + the sub encoder's 300
  EXPECT_EQ(ex.ping, 80u);
  EXPECT_EQ(ex.upLoss, 7u);
}

TEST_F(VideoLogicTest, AbilityRecordsAndTheExternalCaptureLimit) {
  tagCustomVidParam* defaults = logic_->GetVideoAbilityRecord();
  ASSERT_NE(defaults, nullptr);
  // The comparison is bytewise, so it also fixes the layout: the record must begin with these 17
  // 32-bit values in this order, and moving a field breaks it.
  const std::int32_t want[17] = {-1, 0, 0, -1, -1, -1, -1, -1, -1, 0, -1, 0, 0, -1, -1, 1, 1};
  EXPECT_EQ(std::memcmp(defaults, want, sizeof want), 0);
  // Repeated calls return the same record, so a caller must not free it.
  EXPECT_EQ(logic_->GetVideoAbilityRecord(), defaults);

  auto* option = new tagAVGAbilityOption;
  EXPECT_TRUE(logic_->FillVideoAbility(option));
  EXPECT_FALSE(option->stVideo.pCameraLimit);  // not external capture
  // Source type 5 selects external capture. Until a device is described, the limit uses a built-in
  // name and format; SetExternalCaptureInfo below replaces both.
  logic_->SetVideoSrcType(5);
  EXPECT_TRUE(logic_->FillVideoAbility(option));
  ASSERT_TRUE(option->stVideo.pCameraLimit);
  EXPECT_EQ(option->stVideo.pCameraLimit->strName, "external_device");
  EXPECT_EQ(option->stVideo.pCameraLimit->dwSource, 1u);
  ASSERT_EQ(option->stVideo.pCameraLimit->vecFormats.size(), 1u);
  EXPECT_THAT(option->stVideo.pCameraLimit->vecFormats[0].dwValue, ElementsAre(240, 320, 15));

  tagExternalCaptureInfo info{"cam-x", {640, 480, 30}};
  logic_->SetExternalCaptureInfo(&info);
  tagCustomVidParam custom;
  custom.dwMaxqp = 40;
  custom.dwMinqp = 20;
  logic_->SetCustomVideoCodecParam(&custom);
  auto* second = new tagAVGAbilityOption;
  EXPECT_EQ(logic_->FillVideoLimit(3, second), 9);
  EXPECT_EQ(second->stVideo.pCameraLimit->strName, "cam-x");
  EXPECT_THAT(second->stVideo.pCameraLimit->vecFormats[0].dwValue, ElementsAre(640, 480, 30));
  ASSERT_TRUE(second->pSpeciVideo);
  EXPECT_EQ(second->pSpeciVideo->dwMaxqp, 40u);
  EXPECT_EQ(second->pSpeciVideo->dwMinqp, 20u);
  // External frames pass only for source type 5 with flag 0.
  std::uint8_t data[6] = {};
  EXPECT_TRUE(logic_->SendExternalFrame(0, data, 2, 2, 0, 0));
  EXPECT_FALSE(logic_->SendExternalFrame(1, data, 2, 2, 0, 0));
  option->Release();
  second->Release();
}

TEST_F(VideoLogicTest, CameraEventsAndEngineCountersAndSwitches) {
  LogCapture log;
  const char16_t text[] = u"camera busy";
  // For this event the last parameter is the address of a UTF-16 text, which is logged as text.
  // The other event has its parameters logged as plain numbers.
  EXPECT_EQ(logic_->OnCaptureEvent(0, 1, reinterpret_cast<std::uintptr_t>(text)), 1);
  EXPECT_EQ(logic_->OnCaptureEvent(3, 4, 5), 1);
  EXPECT_EQ(log.Count("AVCameraEvt_Log : camera busy)"), 1);
  EXPECT_EQ(log.Count("CAVGVideoLogic::OnCaptureEvent(dwEvent=3, u64Param0=4, u64Param1=5)"), 1);
  std::map<std::uint32_t, std::uint64_t> counters;
  logic_->GetEncodeCounterMap(&counters);
  EXPECT_EQ(counters, (std::map<std::uint32_t, std::uint64_t>{{1, 10}, {2, 14}}));
  EXPECT_EQ(logic_->GetEncodeCounter(), 42u);
  logic_->SetHwStateChangeCallback(nullptr, nullptr);
  logic_->EnterBackground(true);
  logic_->SetCPUVideoAbility(3);
  // Each setting reaches both engines, but the callback switch arrives as 1 on the main engine and
  // 0 on the sub engine.
  EXPECT_THAT(engine_->Calls(), ElementsAre("SetHwStateChangeCallback(1)", "EnterBackgroundFlag(1)",
                                            "SetCPUVideoAbility(3)"));
  EXPECT_THAT(SubEngine()->Calls(), ElementsAre("SetHwStateChangeCallback(0)",
                                                "EnterBackgroundFlag(1)", "SetCPUVideoAbility(3)"));
  EXPECT_THAT(qos_->main->calls, ElementsAre("SetCPUVideoAbility(3)"));
  std::int32_t a = 0, b = 0;
  EXPECT_FALSE(logic_->GetValuePair(&a, &b));
  // A first value of 0 still counts as set, so the pair is reported as present afterwards.
  logic_->SetValuePair(0, 8);
  EXPECT_TRUE(logic_->GetValuePair(&a, &b));
  EXPECT_EQ(b, 8);
  std::uint64_t t = 0;
  EXPECT_FALSE(logic_->GetRecvTime(5, &t, true));
  logic_->SetRecvTime(5, 99);
  ASSERT_TRUE(logic_->GetRecvTime(5, &t, true));
  EXPECT_EQ(t, 99u);
  // Encoded screen packets go to the session's sink.
  std::uint8_t packet[5] = {};
  // Plays the sub engine's part by calling the sink the logic gave it; the packet must come out at
  // the sink passed to Create.
  SubEngine()->Sink()->OnMESendData(packet, 5, 7, 0);
  EXPECT_THAT(sink_->lengths, ElementsAre(5u));
}

TEST_F(VideoLogicTest, WithoutEngineOperationsAnswerFalseAndLog) {
  LogCapture log;
  engine_->Release();
  // The replacement also gives TearDown an engine to release. The logic never learns of it.
  engine_ = new FakeMediaEngine;  // a stranger: the logic's engine is gone
  EXPECT_FALSE(logic_->IsVideoEncStarted());
  EXPECT_EQ(logic_->GetEncodeCounter(), 0u);
  logic_->SetVideoEncCallback(nullptr, nullptr);
  logic_->SetHwStateChangeCallback(nullptr, nullptr);
  // One message for each of the two callback setters. The two queries before them answer false and
  // 0 without logging it.
  EXPECT_EQ(log.Count("m_pMMEngine = NULL"), 2);
  std::map<std::uint32_t, std::uint64_t> counters;
  logic_->GetEncodeCounterMap(&counters);
  EXPECT_EQ(counters.size(), 2u);  // the sub engine's alone
}

}  // namespace
