// The session's quality statistics: the flag part of the hello request, the audio histograms
// with their microphone-off samples, the audio report's shares and averages, the CPU averages,
// the encode size classes and the quality-level words. One process per case (the log writer
// and the process-wide quality statistics).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/Session/SessionQualityStats.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/SessionFixture.h"
#include "platform/ComponentRegistry.h"
#include "proto/avengine/quality_report.pb.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace {

using namespace morvane::av;
namespace rpt = morvane::av::brisa::quality::report_VER195;

class SizeClassRecorder final : public IEncodeReportSink {
 public:
  void SetEncodeItem(std::uint32_t channel, std::uint32_t index, std::uint32_t value) override {
    items.emplace_back(channel, index, value);
  }
  void SetEncodeSizeClass(std::uint32_t source, std::uint32_t sizeClass) override {
    classes.emplace_back(source, sizeClass);
  }
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> items;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> classes;
};

TEST(SessionStatsTest, HelloFlags) {
  const struct {
    const char* name;
    tagHelloFlagInputs in;
    std::uint8_t cFlag;
    std::uint32_t avFlag, subAVFlag, shareStat, mic;
  } rows[] = {
      {"nothing at all", {}, 0x04, 0, 0, 77, 0},
      {"camera encoding, recording", {true, true, 1, false, false, 0, 0, true, true},
       0x01, 0x0800, 0, 77, 1},
      {"source 2, not encoding: byte cleared", {true, false, 2, false, false, 0, 0, true, true},
       0x03, 0, 0, 77, 1},
      {"source 3, microphone off", {true, true, 3, false, false, 0, 0, true, false},
       0x05, 0x0400, 0, 77, 3},
      {"source 4", {true, true, 4, false, false, 0, 0, true, true}, 0x01, 0x1000, 0, 77, 1},
      {"source 5", {true, true, 5, false, false, 0, 0, true, true}, 0x01, 0x0800, 0, 77, 1},
      {"source 9 adds nothing", {true, true, 9, false, false, 0, 0, true, true}, 0x01, 0, 0, 77,
       1},
      {"share right, sub 1", {true, true, 1, true, true, 1, 2, true, true}, 0x01, 0x0800,
       0x0800, 2, 1},
      {"share right, sub 2", {true, true, 1, true, true, 2, 1, true, true}, 0x01, 0x0800,
       0x0200, 1, 1},
      {"share right, sub 3", {true, true, 1, true, true, 3, 0, true, true}, 0x01, 0x0800,
       0x0400, 0, 1},
      {"share right, sub 4", {true, true, 1, true, true, 4, 0, true, true}, 0x01, 0x0800,
       0x1000, 0, 1},
      {"share right, sub 5 adds nothing", {true, true, 1, true, true, 5, 2, true, true}, 0x01,
       0x0800, 0, 2, 1},
      {"room logic without the right", {true, true, 1, true, false, 1, 2, true, true}, 0x01,
       0x0800, 0, 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    tagHelloSend send(0x115, 0x116);
    send.dwScreenShareStat = 77;  // left alone without a room logic
    const std::uint32_t mic = CSessionQualityStats::FillHelloFlags(&send, r.in);
    EXPECT_EQ(send.cFlag, r.cFlag);
    EXPECT_EQ(send.dwAVFlag, r.avFlag);
    EXPECT_EQ(send.dwSubAVFlag, r.subAVFlag);
    EXPECT_EQ(send.dwScreenShareStat, r.shareStat);
    EXPECT_EQ(mic, r.mic);
  }
}

TEST(SessionStatsTest, AudioHistogramsAndReport) {
  avengine_test::LogCapture log;
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  CSessionQualityStats q;

  // Nothing counted yet: averages 0, shares all zero.
  rpt::AudioQuality empty;
  rpt::AudioStutter emptyStutter;
  ASSERT_TRUE(q.GetAudioQuality(stats, &empty, &emptyStutter, 0, 0));
  EXPECT_EQ(std::make_tuple(empty.value1(), empty.value5(), empty.value8()),
            std::make_tuple(0u, std::uint64_t{0}, std::uint64_t{0}));

  // Microphone off and rate 0: −1 in the last bucket, the average untouched.
  q.UpdateAudioStat(stats, 40, 20, 90, 35, 120, /*selfMicOn=*/true, /*otherMicOn=*/true);
  q.UpdateAudioStat(stats, 0, 0, 90, 35, 120, /*selfMicOn=*/false, /*otherMicOn=*/false);
  const CValueHistogram send = q.GetHistogramForTesting(0);
  EXPECT_EQ(send.counters[7], 1u);
  EXPECT_EQ(send.counters[3], 1u);  // 40 ≤ 50
  EXPECT_EQ(send.GetAverage(), 40u);
  // A receive rate above 0 counts as another microphone on; a rate of 0 with the own
  // microphone on is a real 0.
  q.UpdateAudioStat(stats, 0, 12, 90, 35, 120, /*selfMicOn=*/true, /*otherMicOn=*/false);
  EXPECT_EQ(q.GetHistogramForTesting(1).counters[2], 2u);
  EXPECT_EQ(log.Count("UpdateAudioStat, bSelfMicOn = 0, bOtherMicOn = 0. "), 1);
  EXPECT_EQ(log.Count("UpdateAudioStat, bSelfMicOn = 1, bOtherMicOn = 1. "), 2);
  EXPECT_EQ(stats->GetRecordForTesting().audio.sumCount, 3u);

  rpt::AudioQuality quality;
  rpt::AudioStutter stutter;
  ASSERT_TRUE(q.GetAudioQuality(stats, &quality, &stutter, 4, 9));
  // Send: buckets 0 (the 0 of the third cycle), 3 and 7 one each: 85 apiece, bucket 0 on top.
  EXPECT_EQ(quality.value5(), 0x5500'0055'0000'0055ull);
  EXPECT_EQ(quality.value1(), 20u);  // (40 + 0) / 2: the −1 stayed out
  EXPECT_EQ(quality.value3(), 90u);
  EXPECT_EQ(quality.value4(), 35u);
  EXPECT_EQ(std::make_tuple(stutter.value1(), stutter.value2()), std::make_tuple(4u, 9u));

  // Without the quality statistics every step logs and stops.
  q.UpdateAudioStat(nullptr, 1, 1, 1, 1, 1, true, true);
  EXPECT_FALSE(q.GetAudioQuality(nullptr, &quality, &stutter, 0, 0));
  EXPECT_EQ(log.Count("AVGQualityStatistics::GetInstance fialed"), 2);
  EXPECT_EQ(q.GetHistogramForTesting(0).sampleCount, 2u);
  stats->Release();
}

TEST(SessionStatsTest, CpuAveragesStartAtZero) {
  CSessionQualityStats q;
  EXPECT_FALSE(q.FillCpuInfo(nullptr));
  rpt::CPUInfo before;
  ASSERT_TRUE(q.FillCpuInfo(&before));
  EXPECT_TRUE(before.has_value1() && before.has_value2());
  EXPECT_EQ(std::make_tuple(before.value1(), before.value2()), std::make_tuple(0u, 0u));
  q.AddHelloCpu(1000, 3000);
  q.CountHello();
  q.AddHelloCpu(2001, 5000);
  q.CountHello();
  rpt::CPUInfo after;
  ASSERT_TRUE(q.FillCpuInfo(&after));
  EXPECT_EQ(std::make_tuple(after.value1(), after.value2()), std::make_tuple(1500u, 4000u));
}

TEST(SessionStatsTest, RoomAndLinkSteps) {
  avengine_test::LogCapture log;
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  tagAVGRoomStat room;
  room.dwRTT = 120;
  room.wUpLoss = 3;         // plain: up-link loss
  room.wDownLoss = 900;     // plain: down-link loss
  room.wReplyValue2 = 11;
  room.wRecvLossAvg = 25;
  room.wUDTSendInfo1 = 1;   // with UDT: the sender's and receiver's figures instead
  room.wUDTSendInfo4 = 2;
  room.wUDTRecvInfo1 = 4000;
  room.wUDTRecvInfo4 = 5;
  CSessionQualityStats::UpdateAVStat(stats, room);
  room.cHasUDTSend = room.cHasUDTRecv = 1;
  CSessionQualityStats::UpdateAVStat(stats, room);
  CSessionQualityStats q;
  q.UpdateRoomStat(stats, 6, &room);
  q.UpdateRoomStat(nullptr, 6, &room);  // logs, still counts the hello
  const tagQualityStatRecord r = stats->GetRecordForTesting();
  const auto where = [](const tagHistogram8& h) {
    std::vector<int> out;
    for (int i = 0; i < 8; ++i) {
      for (std::uint32_t n = 0; n < h.count[i]; ++n) out.push_back(i);
    }
    return out;
  };
  // Bounds as the record sets them; what matters is that each figure went to its own place.
  tagHistogram8 expectSend = r.av.SendLossPackRate;
  expectSend.count.fill(0);
  expectSend.Add(3);
  expectSend.Add(1);
  EXPECT_EQ(where(r.av.SendLossPackRate), where(expectSend));
  tagHistogram8 expectRecv = r.av.RecvLossPackRate;
  expectRecv.count.fill(0);
  expectRecv.Add(900);
  expectRecv.Add(4000);
  EXPECT_EQ(where(r.av.RecvLossPackRate), where(expectRecv));
  EXPECT_EQ(r.av.SendLossPackMode.total, 2u);
  EXPECT_EQ(r.RoomMemberCount.total, 1u);
  EXPECT_EQ(r.IntServerDelay.total, 1u);
  EXPECT_EQ(log.Count("AVGQualityStatistics::GetInstance fialed"), 1);
  rpt::CPUInfo cpu;
  q.AddHelloCpu(100, 200);
  q.AddHelloCpu(100, 200);
  ASSERT_TRUE(q.FillCpuInfo(&cpu));
  EXPECT_EQ(cpu.value1(), 100u);  // two hellos counted
  stats->Release();
}

TEST(SessionStatsTest, EncodeSizeClassesAndItems) {
  tagVideoReportState state;
  const std::uint32_t sizes[][2] = {{1280, 720}, {720, 1280}, {1920, 1080}, {2560, 1440},
                                    {192, 144}, {193, 100}};
  for (const auto& s : sizes) {
    tagVideoEncState e;
    e.enc_width = s[0];
    e.enc_height = s[1];
    e.capture_fps = 30;
    e.enc_fps = 15;
    state.vecEncStates.push_back(e);
  }
  SizeClassRecorder report;
  CSessionQualityStats::EndReportVideoStat(state, &report);
  EXPECT_EQ(report.classes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                {0, 5}, {1, 5}, {2, 6}, {4, 0}, {5, 1}}));
  ASSERT_EQ(report.items.size(), 12u);
  EXPECT_EQ(report.items[0], std::make_tuple(0u, 0u, 30u));
  EXPECT_EQ(report.items[1], std::make_tuple(0u, 2u, 15u));
}

// Each video figure of a cycle lands in its own distribution by its rule.
TEST(SessionStatsTest, VideoStepDistributions) {
  avengine_test::LogCapture log;
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  tagSessionVideoFigures v;
  v.bEncStarted = false;  // send rates go to the off bucket whatever their value
  v.big = {300, 15, 640, 480};
  v.small = {0, 0, 0, 0};
  v.send.bitrate = 420;
  v.send.upLoss = 600;
  v.send.quality = 23;
  v.recvSummary.bitrate = 200;
  v.recvSummary.counter4 = 180;
  v.recvSummary.fps = 12;
  v.recvSummary.loss = 2.5f;
  v.recvSummary.lossRate = 130;
  v.subSend.bitrate = 90;
  v.subSend.fps = 5;
  v.subRecv = v.recvSummary;
  CSessionQualityStats::UpdateVideoStat(stats, v);
  v.bEncStarted = true;
  v.small = {80, 10, 320, 240};
  v.big.width = 0;      // the resolution falls back to the small stream's width
  v.send.quality = 60;  // above 50: summed, no counter
  CSessionQualityStats::UpdateVideoStat(stats, v);
  CSessionQualityStats::UpdateVideoStat(nullptr, v);
  EXPECT_EQ(log.Count("AVGQualityStatistics::GetInstance fialed"), 1);
  const tagQualityStatRecord r = stats->GetRecordForTesting();
  const tagQualityStatRecord fresh;
  const auto bucketOf = [](const tagHistogram8& h) {
    std::vector<int> out;
    for (int i = 0; i < 8; ++i) {
      for (std::uint32_t n = 0; n < h.count[i]; ++n) out.push_back(i);
    }
    return out;
  };
  const auto expect = [](tagHistogram8 h, std::vector<std::uint32_t> values) {
    h.count.fill(0);
    h.total = 0;
    for (std::uint32_t value : values) h.Add(value);
    return h;
  };
  // Off first (bucket 7), then on: 300 against bounds 0, 100, 150, 250, 500, 1000.
  EXPECT_EQ(bucketOf(r.video.SendMainBigViewBitRate), (std::vector<int>{4, 7}));
  EXPECT_EQ(bucketOf(r.video.SendMainSmallViewBitRate), (std::vector<int>{1, 7}));
  EXPECT_EQ(bucketOf(r.video.SendSubViewBitRate), (std::vector<int>{1, 7}));
  const struct {
    const char* name;
    const tagHistogram8& got;
    const tagHistogram8& bounds;
    std::vector<std::uint32_t> fed;
  } rows[] = {
      {"big fps x 10",
       r.video.SendBigViewEncodeFrameRate,
       fresh.video.SendBigViewEncodeFrameRate,
       {150, 150}},
      {"small fps x 10",
       r.video.SendSmallViewEncodeFrameRate,
       fresh.video.SendSmallViewEncodeFrameRate,
       {0, 100}},
      {"first word", r.av.SendBitRate, fresh.av.SendBitRate, {420, 420}},
      {"up-loss", r.video.SendLossPackRate, fresh.video.SendLossPackRate, {600, 600}},
      {"resolution", r.video.EncodeResolution, fresh.video.EncodeResolution, {640, 320}},
      {"recv rate", r.video.RecvMainViewBitRate, fresh.video.RecvMainViewBitRate, {200, 200}},
      {"recv 4th",
       r.video.RecvMainViewDecodeBitRate,
       fresh.video.RecvMainViewDecodeBitRate,
       {180, 180}},
      {"recv fps",
       r.video.RecvMainViewDecodeFrameRate,
       fresh.video.RecvMainViewDecodeFrameRate,
       {12, 12}},
      {"recv loss x 100", r.video.RecvLossPackRate, fresh.video.RecvLossPackRate, {250, 250}},
      {"sub fps x 10",
       r.video.SendSubViewEncodeFrameRate,
       fresh.video.SendSubViewEncodeFrameRate,
       {50, 50}},
      {"sub recv rate", r.video.RecvSubViewBitRate, fresh.video.RecvSubViewBitRate, {200, 200}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bucketOf(row.got), bucketOf(expect(row.bounds, row.fed)));
  }
  // Four-bucket loss rate (bounds 60, 120, 300): 130 twice in bucket 2.
  EXPECT_EQ(r.video.Jitter.count, (std::array<std::uint32_t, 4>{0, 0, 2, 0}));
  // The on/off pair: (big on, small off), then (big off, small on).
  EXPECT_EQ(r.video.SendMainViewCount.count, (std::array<std::uint32_t, 4>{0, 1, 1, 0}));
  // Fixed tens: 23 counts at "at most 30"; 60 only in the sum.
  EXPECT_EQ(r.session.VideoQuality.count, (std::array<std::uint32_t, 6>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(r.session.VideoQuality.sum, 83u);
  EXPECT_EQ(r.session.VideoQuality.samples, 2u);
  stats->Release();
}

TEST(SessionStatsTest, DurationsOfACycle) {
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  const struct {
    tagDurationInputs in;
    std::uint32_t mic, speaker;
    std::array<std::uint32_t, 4> sources;  // [1 and 5], 2, 3, 4
  } rows[] = {
      {{true, true, true, 2, 0}, 2000, 2000, {0, 2000, 0, 0}},
      {{false, false, false, 2, 3}, 0, 0, {0, 0, 0, 0}},      // encoder off: no source time
      {{false, false, true, 3, 3}, 0, 0, {0, 0, 2000, 0}},    // sub type as the main: once
      {{false, false, true, 1, 5}, 0, 0, {4000, 0, 0, 0}},    // 1 and 5 share a counter
      {{false, true, true, 4, 6}, 0, 2000, {0, 0, 0, 2000}},  // sub 6: none
      {{false, false, true, 0, 2}, 0, 0, {0, 2000, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in.nSrcType * 10 + row.in.nSubEncEnabled);
    stats->Reset();
    CSessionQualityStats::UpdateDurations(stats, row.in);
    const tagQualityStatRecord r = stats->GetRecordForTesting();
    EXPECT_EQ(r.session.dwMicDurationMs, row.mic);
    EXPECT_EQ(r.session.dwSpeakerDurationMs, row.speaker);
    EXPECT_EQ(r.session.dwVideoSrcDurationMs, row.sources);
  }
  stats->Release();
}

TEST(SessionStatsTest, RoomStepSumsTheWeightedLossAndTheRtt) {
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  CSessionQualityStats q;
  tagAVGRoomStat room;
  room.dwRTT = 80;
  room.wUpLoss = 100;
  room.wDownLoss = 400;
  room.dwSendPacketRate = 30;
  room.dwRecvPacketRate = 10;
  q.UpdateRoomStat(stats, 3, &room);  // (100 × 30 + 400 × 10) / 40 = 175
  room.dwSendPacketRate = room.dwRecvPacketRate = 0;
  q.UpdateRoomStat(stats, 3, &room);  // no traffic: 0
  const tagQualityStatRecord r = stats->GetRecordForTesting();
  EXPECT_EQ(r.session.ddwDelaySum, 175u);
  EXPECT_EQ(r.session.ddwRttSum, 160u);
  EXPECT_EQ(r.session.dwRoomSamples, 2u);
  stats->Release();
}

class EncodeItemRecorder final : public IAVReportCallback {
 public:
  void SetDecodeReportValue(std::uint64_t, std::int32_t, std::int32_t, std::uint32_t) override {}
  void SetDecodeTimer(std::uint64_t, std::int32_t, std::int32_t, bool) override {}
  void SetDecodeResolution(std::uint64_t, std::int32_t, std::uint32_t) override {}
  void SetEncodeTimer(std::uint32_t, std::uint32_t, bool) override {}
  void SetEncodeReportValue(std::uint32_t source, std::uint32_t item,
                            std::uint32_t value) override {
    items.emplace_back(source, item, value);
  }
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> items;
};

// Through a session with the recording engine: the hello cycle fills the request's report
// states and the record; the close steps and the report fills read the engine; the end report
// carries what was fed.
class SessionQualityCycleTest : public avengine_test::SessionFixture {};

TEST_F(SessionQualityCycleTest, HelloCloseAndReportCarryTheFedFigures) {
  avengine_test::LogCapture log;
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  session_->InitAV();
  ASSERT_NE(Engine(), nullptr);
  MEAudioStat audioStat{{100, 90, 2, 48, 11, 35, 40, 4}};
  audioStat.lossModel = 6;
  audioStat.qualityEva = 3;
  audioStat.sendPacketKbps = 52;
  // Two users: each entry becomes a channel record, word for word.
  for (std::uint32_t user : {51u, 52u}) {
    std::array<std::uint32_t, MEAudioStat::kMemberWords> entry{};
    for (int k = 0; k < MEAudioStat::kMemberWords; ++k) entry[k] = user * 100 + k;
    audioStat.members.push_back(entry);
  }
  Engine()->audioStat = audioStat;
  Engine()->audioStatus = MEAudioStatus{0, 0, 6, 9};
  Engine()->audioLevels =
      std::array<std::uint64_t, 3>{0x00'01'02'03'04'05'06'07ull, 0x00'A1'A2'A3'A4'A5'A6'A7ull, 0};
  Engine()->videoLevels = std::array<std::uint64_t, 3>{0x00'11'12'13'14'15'16'17ull, 0, 0};
  Engine()->videoBlock = std::array<std::uint64_t, 4>{70, 71, 72, 73};

  // CPU counts into the record only from room state 2 on and with both figures non-zero.
  log_->cpuTimeMs = 5000;
  const struct {
    std::uint32_t state;
    std::uint16_t app, sys;
  } cpuRows[] = {{1, 300, 400}, {2, 0, 400}, {3, 300, 0}, {3, 300, 400}, {2, 100, 200}};
  for (const auto& row : cpuRows) {
    stats->SetRoomState(row.state);
    log_->cpuApp = row.app;
    log_->cpuSys = row.sys;
    tagHelloSend cycle(0x15, 0x16);
    session_->RoomLogic_OnHelloBegin(nullptr, &cycle);
    EXPECT_EQ(std::make_tuple(cycle.dwTimeEnd, cycle.wExeCpuRate, cycle.wSysCpuRate),
              std::make_tuple(5000u, row.app, row.sys));
  }
  const tagQualityStatRecord cpu = stats->GetRecordForTesting();
  EXPECT_EQ(
      std::make_tuple(cpu.session.ddwCpuAppSum, cpu.session.ddwCpuSysSum, cpu.session.dwCpuSamples),
      std::make_tuple(std::uint64_t{400}, std::uint64_t{600}, 2u));
  stats->Reset();
  stats->SetRoomState(3);
  // With a quality report registered each encoder hands its capture and encode rates.
  auto items = std::make_shared<EncodeItemRecorder>();
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, items);
  tagHelloSend send(0x15, 0x16);
  session_->RoomLogic_OnHelloBegin(nullptr, &send);
  platform::ComponentRegistry::instance().put<IAVReportCallback>(kAVQualityReportName, nullptr);
  EXPECT_EQ(items->items, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
                              {0, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 2, 0}, {2, 0, 0}, {2, 2, 0}}));
  const tagAudioReportState& a = send.stAudioReportState;
  EXPECT_EQ(std::make_tuple(a.dwRecvExpect, a.dwRecved, a.dwLossTime, a.dwLossModel, a.dwBytes,
                            a.dwEncPktBr, a.dwJitter, a.dwEncBr, a.dwQuality0, a.dwQuality1),
            std::make_tuple(100u, 90u, 2u, 6u, 48u, 52u, 35u, 40u, 4u, 3u));
  ASSERT_EQ(a.vecChannels.size(), 2u);
  EXPECT_EQ(std::make_tuple(a.vecChannels[1].nValue1, a.vecChannels[1].nValue2,
                            a.vecChannels[1].nJitterms, a.vecChannels[1].ucLossCnt,
                            a.vecChannels[1].nFECLossRate, a.vecChannels[1].nReservedEnd[1]),
            std::make_tuple(5200, 5201, 5202, 5206, 5220, 5222));
  EXPECT_EQ(a.dwMicStatus, 3u);  // not recording
  // Three encoders (big, small, sub) with the engine's rates.
  ASSERT_EQ(send.stVideoReportState.vecEncStates.size(), 3u);
  EXPECT_EQ(send.stVideoReportState.vecEncStates[0].enc_br, 300u);
  EXPECT_EQ(send.stVideoReportState.vecEncStates[1].enc_br, 100u);
  EXPECT_EQ(send.stVideoReportState.vecEncStates[2].video_strtype, 2u);
  EXPECT_NE(log.Find("endreport:m_audioAvgencBitrate+40"), "");
  tagQualityStatRecord r = stats->GetRecordForTesting();
  EXPECT_EQ(r.audio.sumCount, 1u);
  EXPECT_EQ(r.audio.Jitter.total, 1u);
  EXPECT_EQ(r.video.SendMainBigViewBitRate.count[7], 1u);  // encoder not started: off
  EXPECT_EQ(r.av.SendBitRate.total, 1u);                   // the main send record's first word

  // Close: break counts, the seven audio levels and the video send levels with two block figures.
  session_->AVGQuality_SetAudioStat();
  session_->AVGQuality_SetVideoStat();
  r = stats->GetRecordForTesting();
  EXPECT_EQ(std::make_pair(r.session.dwBigBreaks, r.session.dwSmallBreaks), std::make_pair(6u, 9u));
  EXPECT_EQ(r.audio.QualityRate,
            (std::array<std::uint32_t, 7>{0x01A1, 0x02A2, 0x03A3, 0x04A4, 0x05A5, 0x06A6, 0x07A7}));
  EXPECT_EQ(r.session.cVideoSendLevels,
            (std::array<std::uint8_t, 7>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(std::make_pair(r.session.ddwVideoFigure1, r.session.ddwVideoFigure2),
            std::make_pair(std::uint64_t{70}, std::uint64_t{71}));
  EXPECT_NE(log.Find("CSReport-Multi Audio Stat[1 2 3 4 5 6] AvgQuality:7"), "");
  EXPECT_NE(log.Find("CSReport-Multi Video Stat[17 18 19 20 21 22] AvgQuality:23"), "");
  // The SDK's room reads the same figures through its statistics port: the audio levels as
  // stored (it takes their high byte), the video levels, the two break counts.
  RegisterAVQualityServices();
  auto port = platform::ComponentRegistry::instance().get<AVQualityStatistics>(
      kAVQualityStatisticsName);
  ASSERT_NE(port, nullptr);
  std::uint32_t roomValues[16] = {};
  ASSERT_TRUE(port->ReadRoomStatistics(roomValues));
  EXPECT_EQ(std::vector<std::uint32_t>(roomValues, roomValues + 16),
            (std::vector<std::uint32_t>{0x01A1, 0x02A2, 0x03A3, 0x04A4, 0x05A5, 0x06A6, 0x07A7,
                                        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 6, 9}));

  // The report fills: the engine's two, then the audio part.
  rpt::main_quality_report report;
  const std::uint32_t values[4] = {1, 2, 3, 4};
  EXPECT_FALSE(session_->GetQualityReport(nullptr, values));
  ASSERT_TRUE(session_->GetQualityReport(&report, values));
  std::vector<std::string> fills;
  for (const std::string& call : Engine()->Calls()) {
    if (call.rfind("FillQualityReport", 0) == 0) fills.push_back(call);
  }
  EXPECT_EQ(fills, (std::vector<std::string>{"FillQualityReport(0,1,2,3,4)",
                                             "FillQualityReport(1,1,2,3,4)"}));
  ASSERT_TRUE(report.has_audio_quality());
  ASSERT_TRUE(report.has_audio_stutter());
  EXPECT_EQ(std::make_pair(report.audio_stutter().value1(), report.audio_stutter().value2()),
            std::make_pair(6u, 9u));
  EXPECT_EQ(report.audio_quality().value3(), 35u);  // the jitter average

  // The end-of-room report carries the fed levels and distributions.
  stats->DoReport();
  morvane::av::quality::report::AllReportContent end;
  ASSERT_TRUE(end.ParseFromString(stats->GetLastReportForTesting()));
  const auto& rate = end.msg_audio_quality().msg_quality_rate();
  EXPECT_EQ(std::make_tuple(rate.uint32_value1(), rate.uint32_value7()),
            std::make_tuple(0x01A1u, 0x07A7u));
  // One off sample of the big stream: all 200 in bucket 8.
  EXPECT_EQ(end.msg_video_quality().msg_send_main_big_view_bit_rate().uint32_value8(), 200u);
  EXPECT_EQ(end.msg_audio_quality().msg_jitter().uint32_value1(), 200u);  // 35 ≤ 60
  stats->Reset();
  stats->Release();
}

TEST(SessionStatsTest, QualityLevelWords) {
  std::uint16_t levels[7];
  CSessionQualityStats::UnpackQualityLevels(0x00'01'02'03'04'05'06'07ull,
                                            0xFF'A1'A2'A3'A4'A5'A6'A7ull, levels);
  EXPECT_EQ(std::vector<std::uint16_t>(levels, levels + 7),
            (std::vector<std::uint16_t>{0x01A1, 0x02A2, 0x03A3, 0x04A4, 0x05A5, 0x06A6, 0x07A7}));
}

}  // namespace
