// The session's quality statistics: the flag part of the hello request, the audio histograms
// with their microphone-off samples, the audio report's shares and averages, the CPU averages,
// the encode size classes and the quality-level words. One process per case (the log writer
// and the process-wide quality statistics).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/Session/SessionQualityStats.h"
#include "av/engine/tests/support/LogCapture.h"
#include "proto/avclient/quality_report_VER195.pb.h"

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

TEST(SessionStatsTest, QualityLevelWords) {
  std::uint16_t levels[7];
  CSessionQualityStats::UnpackQualityLevels(0x00'01'02'03'04'05'06'07ull,
                                            0xFF'A1'A2'A3'A4'A5'A6'A7ull, levels);
  EXPECT_EQ(std::vector<std::uint16_t>(levels, levels + 7),
            (std::vector<std::uint16_t>{0x01A1, 0x02A2, 0x03A3, 0x04A4, 0x05A5, 0x06A6, 0x07A7}));
}

}  // namespace
