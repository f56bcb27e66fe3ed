// The room logic's traffic statistics: per-sender counting and sequence gaps, the hello's rate
// and loss histograms, the 10-second packet-count text, the 500-ms delay sampling and the
// end-of-call distributions. Scripted packets on a manual process clock; one process per case.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAccessCodec.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "av/engine/RoomLogic/RoomStatistics.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/RecordingQualityReport.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;

// A media payload of `len` bytes whose kind byte (offset 4) is `kind`.
std::vector<std::uint8_t> Payload(std::uint8_t kind, std::size_t len) {
  std::vector<std::uint8_t> p(len, 0x11);
  if (len > 4) p[4] = kind;
  return p;
}

class RoomStatsTest : public ::testing::Test {
 protected:
  RoomStatsTest() {
    platform::Clock::setProcessClockForTesting(&clock_);
    hello_.Adopt(new CHelloInfo);
  }
  ~RoomStatsTest() override { platform::Clock::setProcessClockForTesting(nullptr); }

  void Recv(std::uint64_t who, std::uint32_t seq, std::uint8_t kind, std::size_t len = 20) {
    const auto p = Payload(kind, len);
    stats_.CountRecv(who, seq, p.data(), static_cast<std::uint32_t>(p.size()), 0, hello_.Get());
  }
  void CloseHello() { stats_.OnHello(true, true, true, true, 0, false, nullptr); }

  platform::ManualClock clock_;
  CRoomStatistics stats_;
  AVObjectPtr<CHelloInfo> hello_;
};

TEST_F(RoomStatsTest, ReceivedPacketsPerSenderAndSequenceGaps) {
  // The first packet lists the sender but is neither windowed nor tracked.
  Recv(7, 100, 1);
  Recv(7, 10, 1);
  Recv(7, 13, 1);  // 11 and 12 missing
  Recv(7, 13, 1);  // repeated
  Recv(7, 12, 1);  // older
  Recv(7, 2, 3);   // video starts its own tracking
  Recv(7, 5, 3);
  Recv(8, 1, 7);                // a second sender, sub video
  Recv(8, 9, 1, /*len=*/6);     // 6 bytes: hello totals only
  CloseHello();
  EXPECT_EQ(stats_.GetWindowLastSumForTesting(9), 2);
  EXPECT_EQ(stats_.GetWindowLastSumForTesting(10), 2);
  // Received audio: the four tracked packets of 20 bytes, not the first one.
  EXPECT_EQ(stats_.GetWindowLastSumForTesting(3), 80);
  EXPECT_EQ(stats_.GetWindowLastSumForTesting(5), 40);
  EXPECT_EQ(stats_.GetWindowLastSumForTesting(7), 120);
  const auto list = stats_.GetRecvListForTesting();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::make_tuple(list[0].ddwTinyId, list[0].dwAudio, list[0].dwVideo, list[0].dwSubVideo),
            std::make_tuple(7ull, 5u, 2u, 0u));
  EXPECT_EQ(std::make_tuple(list[1].ddwTinyId, list[1].dwAudio, list[1].dwVideo, list[1].dwSubVideo),
            std::make_tuple(8ull, 0u, 0u, 1u));
  // Every packet, the short one too, reached the hello's counts.
  EXPECT_EQ(hello_->GetSnapshot().dwRecvPkgCnt, 9u);
  std::uint32_t flag0 = 0, flag1 = 0;
  stats_.TakePeriodRecv(&flag0, &flag1);
  EXPECT_EQ(flag0, 9u);
  EXPECT_EQ(flag1, 0u);
}

TEST_F(RoomStatsTest, RateSamplesAreTheLow29BitsOverTwoFiftyOrMinusOne) {
  // Sent audio counts in windows 0, 1, 2 and 6; video (2 to 7) in 1, 4 and 6.
  stats_.CountSend(1, 1000);
  stats_.CountSend(2, 250000);
  stats_.OnHello(/*ownAudio=*/true, /*ownVideo=*/false, false, false, 0, false, nullptr);
  const struct {
    int hist;
    std::uint32_t bucketBound;  // where the sample went
    std::uint32_t sum;
  } rows[] = {
      {0, 10, 4},              // 1000 / 250
      {1, 0xFFFFFFFF, 0},      // others' audio off: −1, outside the average
      {8, 0xFFFFFFFF, 0},      // own video off
      {4, 32767, 1004},        // 251000 / 250
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hist);
    const CValueHistogram h = stats_.GetHistogramForTesting(r.hist);
    EXPECT_EQ(h.valueSum, r.sum);
    int bucket = 0;
    while (h.bounds[bucket] != r.bucketBound) ++bucket;
    EXPECT_EQ(h.counters[bucket], 1u);
  }
  // A sum past 29 bits: only its low bits count.
  stats_.CountSend(1, 0x20000000 + 2500);
  stats_.OnHello(true, false, false, false, 0, false, nullptr);
  EXPECT_EQ(stats_.GetHistogramForTesting(0).valueSum, 4u + 10u);
}

TEST_F(RoomStatsTest, TrafficTextOnlyWithTrafficAndCountsRestart) {
  EXPECT_EQ(stats_.TakeTrafficText(), "");
  stats_.CountSend(1, 10);
  stats_.CountSend(1, 10);
  stats_.CountSend(7, 10);
  Recv(5, 1, 1);
  Recv(5, 2, 2);
  EXPECT_EQ(stats_.TakeTrafficText(),
            " sendAudPkgCnt = 2 m_sendSubVidPkgCnt = 1. id =  tinyId = 5 recvAudPkgCnt = 1"
            " recvVidPkgCnt = 1");
  EXPECT_EQ(stats_.TakeTrafficText(), "");
  // Many senders: the text stops at 1023 characters.
  for (std::uint64_t who = 100; who < 200; ++who) Recv(who, 1, 1);
  EXPECT_EQ(stats_.TakeTrafficText().size(), CRoomStatistics::kLogTextMax);
}

TEST_F(RoomStatsTest, DelaySamplingVisitsAtMostFourMembersAPeriod) {
  std::vector<std::uint64_t> bridged;
  const auto bridge = [&](std::uint64_t id, std::int32_t, std::int32_t, std::int32_t) {
    bridged.push_back(id);
  };
  // Pair 0 has every member: first 1000, second 1500 → delay = A + 500 − B.
  const auto lookup = [](std::uint64_t, int pair, std::uint64_t* first, std::uint64_t* second) {
    if (pair != 0) return false;
    *first = 1000;
    *second = 1500;
    return true;
  };
  EXPECT_EQ(stats_.TakeDelaySample(), -1);  // nothing sampled in the first period
  for (std::uint64_t id = 1; id <= 5; ++id) {
    stats_.SetUserQuality(0, id, 100 * static_cast<std::uint32_t>(id), 0);
  }
  stats_.SetUserQuality(1, 6, 1, 1);  // another flag: ignored
  EXPECT_EQ(stats_.SampleDelays(lookup, bridge), 4);
  EXPECT_EQ(stats_.SampleDelays(lookup, bridge), 0);
  EXPECT_EQ(bridged, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Delays 600, 700, 800, 900: the largest goes into the hello.
  EXPECT_EQ(stats_.TakeDelaySample(), 900);
  std::uint32_t buckets[6], maxima[3], total = 0;
  stats_.GetDelayBuckets(buckets, maxima, &total);
  EXPECT_EQ(std::vector<std::uint32_t>(buckets, buckets + 6),
            (std::vector<std::uint32_t>{0, 0, 0, 2, 2, 0}));
  EXPECT_EQ(maxima[0], 4u);
  EXPECT_EQ(total, 4u);

  // One member: each of the period's first four ticks visits it, the fifth does not. A negative
  // delay is kept with its sign.
  bridged.clear();
  stats_.SetUserQuality(0, 9, 0, 800);  // 0 + 500 − 800 = −300
  for (int tick = 0; tick < 5; ++tick) stats_.SampleDelays(lookup, bridge);
  EXPECT_EQ(bridged.size(), 4u);
  EXPECT_EQ(stats_.TakeDelaySample(), -300);
  // The hello cleared A and B: nothing to visit.
  EXPECT_EQ(stats_.SampleDelays(lookup, bridge), 0);
}

TEST_F(RoomStatsTest, QualityParamPacksSharesOf255) {
  EXPECT_FALSE(stats_.GetQualityParam(nullptr));
  const std::uint16_t lossA = 3, lossB = 12;
  stats_.OnHello(true, true, true, true, 40, true, &lossA);
  stats_.OnHello(true, true, true, true, 60, true, &lossB);
  stats_.OnHello(true, true, true, true, 20000, true, &lossB);  // RTT over the limit: left out
  tagRoomQualityParam param;
  ASSERT_TRUE(stats_.GetQualityParam(&param));
  EXPECT_EQ(param.dwRTT, 50u);
  EXPECT_EQ(param.dwUpLossAvg, (3u + 12u + 12u) / 3);
  // Histogram 2 (bounds 0, 2, 4, 7, 10, 15, 20, 32767): one 3, two 12s.
  const auto& d = param.dist[2];
  EXPECT_TRUE(d.bSet);
  EXPECT_EQ(d.shares, (std::array<std::uint32_t, 8>{0, 0, 85, 0, 0, 170, 0, 0}));
  EXPECT_EQ(d.dwSum, 255u);
  // Every histogram took its samples; a fresh statistics object packs nothing.
  CRoomStatistics fresh;
  tagRoomQualityParam empty;
  ASSERT_TRUE(fresh.GetQualityParam(&empty));
  for (const auto& dist : empty.dist) {
    EXPECT_FALSE(dist.bSet);
    EXPECT_EQ(dist.dwSum, 0u);
  }
}

TEST(RoomQualityStatTest, RecordFromTheHelloAndTheRoomStatistics) {
  tagHelloSend send(0x15, 0x16);
  send.dwUTimeBegin = 0xFFFFFFF0;
  send.dwUTimeEnd = 5000;
  send.dwRecvPkgCnt = 91;
  send.dwRecvExpected = 100;
  send.dwRecvBytes = 2560;
  send.wExeCpuRate = 1200;
  send.wSysCpuRate = 3400;
  send.dwRTT = 48;
  send.dwPacketSend = 7;
  send.dwByteSend = 0x40000000 + 256 * 5;  // past 21 bits once divided
  tagVideoEncState enc;
  enc.video_strtype = 1;
  enc.enc_width = 640;
  enc.enc_fps = 15;
  enc.hwenc_state = 2;
  send.stVideoReportState.vecEncStates = {enc};
  const auto dec = [](std::uint64_t uin, std::uint32_t expected, std::uint32_t real) {
    tagVideoDecState d;
    d.ddwUin = uin;
    d.uint32_video_expect_recv_pkg = expected;
    d.uint32_video_real_recv_pkg = real;
    d.uint32_video_recv_br = 300;
    return d;
  };
  send.stVideoReportState.vecDecStates = {dec(0x100000002ull, 200, 150), dec(3, 0, 0),
                                          dec(4, 10, 12)};
  tagAVGRoomStat room;
  room.wUpLoss = 250;
  room.wUDTSendInfo1 = 9999;
  room.wUDTRecvInfo1 = 10000;  // out of range: not copied
  room.dwUnsendTick = 33;
  room.dwServerIP = 0;  // not copied
  room.wServerPort = 8000;
  room.cServerTCP = 7;
  room.cUDTEnable = 1;
  room.dwSmallestKeyValue = 0;
  tagAVGQualityStatAll out;
  out.stat.dwSmallestKeyValue = 99;
  out.recvShares.resize(9);  // stale arrays are replaced
  CRoomStatistics::BuildQualityStat(send, room, 40, 50, 2, &out);
  const tagAVGQualityStat& q = out.stat;
  EXPECT_EQ(q.ddwTickBegin, 0xFFFFFFF0ull);  // widened, not wrapped
  EXPECT_EQ(q.ddwTickEnd, 5000u);
  EXPECT_EQ(q.dwRecvPkgs, 45u);
  EXPECT_EQ(q.dwRecvBytes, 10u);
  EXPECT_EQ(std::make_tuple(q.wExeCpuRate, q.wSysCpuRate, q.dwRTT),
            std::make_tuple(std::uint16_t{1200}, std::uint16_t{3400}, 48u));
  EXPECT_EQ(q.wDownLoss, 900);
  EXPECT_EQ(q.dwSendPkgs, 3u);
  EXPECT_EQ(q.dwSendBytes, 5u);
  EXPECT_EQ(q.wUpLoss, 250);
  EXPECT_EQ(q.wUDTSendInfo1, 9999);
  EXPECT_EQ(q.wUDTRecvInfo1, 0);
  EXPECT_EQ(q.dwUnsendTick, 33u);
  EXPECT_EQ(std::make_tuple(q.dwServerIP, q.wServerPort, q.cServerTCP, q.cUDTEnable),
            std::make_tuple(0u, std::uint16_t{8000}, std::uint8_t{1}, std::uint8_t{1}));
  EXPECT_EQ(q.dwSmallestKeyValue, 0u);
  EXPECT_EQ(std::make_tuple(q.dwUDTSendQueue, q.dwUDTRecvQueue, q.dwUDTMode),
            std::make_tuple(40u, 50u, 2u));
  ASSERT_EQ(out.videoStreams.size(), 1u);
  EXPECT_EQ(std::make_tuple(out.videoStreams[0].dwWidth, out.videoStreams[0].dwEncFps,
                            out.videoStreams[0].dwHwEncState),
            std::make_tuple(640u, 15u, 2u));
  ASSERT_EQ(out.recvStreams.size(), 3u);
  EXPECT_EQ(out.recvStreams[0].ddwUin, 0x100000002ull);
  EXPECT_EQ(out.recvStreams[0].dwRecvBr, 300u);
  ASSERT_EQ(out.recvShares.size(), 3u);
  EXPECT_FLOAT_EQ(out.recvShares[0].fRecvShare, 0.75f);
  EXPECT_EQ(std::make_tuple(out.recvShares[0].dwUinLow, out.recvShares[0].dwUinHigh),
            std::make_tuple(2u, 1u));
  EXPECT_FLOAT_EQ(out.recvShares[1].fRecvShare, 0.0f);  // nothing expected
  EXPECT_FLOAT_EQ(out.recvShares[2].fRecvShare, 1.0f);  // more than expected: nothing lost

  // Down-link loss edges: nothing expected, more received than expected.
  EXPECT_EQ(CRoomStatistics::DownLoss(5, 0), 0);
  EXPECT_EQ(CRoomStatistics::DownLoss(12, 10), 0);
  EXPECT_EQ(CRoomStatistics::DownLoss(0, 10), 10000);
}

TEST(RoomQualityStatTest, EndReportFrameRatesOnceTwoSamplesAreCounted) {
  AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
  stats->Reset();
  tagVideoReportState state;
  state.vecEncStates.resize(3);
  state.vecEncStates[0].enc_fps = 15;
  state.vecEncStates[1].enc_fps = 99;  // the small stream: not summed
  state.vecEncStates[2].enc_fps = 5;
  tagVideoDecState main, sub, idle;
  main.uint32_video_strtype = 1;
  main.uint32_video_aftdec_fps = 12;
  sub.uint32_video_strtype = 2;
  sub.uint32_video_aftdec_fps = 8;
  state.vecDecStates = {main, sub, idle};
  const auto sums = [stats] {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < 4; ++i) {
      std::uint64_t sum = 0;
      std::uint32_t count = 0;
      stats->GetEndReportFps(i, &sum, &count);
      out.push_back(sum);
      out.push_back(count);
    }
    return out;
  };
  stats->SetSampleValue(1, 1);
  CRoomStatistics::AddEndReportFigures(state, stats);  // one sample: nothing yet
  EXPECT_EQ(sums(), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  stats->SetSampleValue(2, 1);
  CRoomStatistics::AddEndReportFigures(state, stats);
  state.vecEncStates[0].enc_fps = 0;  // a zero rate is left out
  CRoomStatistics::AddEndReportFigures(state, stats);
  EXPECT_EQ(sums(), (std::vector<std::uint64_t>{15, 1, 10, 2, 24, 2, 16, 2}));
  stats->Reset();
  stats->Release();
}

TEST(RoomQualityStatTest, UdtStreamsFillThePerKindReceiveWords) {
  const auto item = [](std::uint32_t kind, std::uint32_t received) {
    udtns::UDTStreamStatInfo s;
    s.dwSubType = kind;
    s.dwTotalRecv = received;
    return s;
  };
  // Two audio streams OR together; a count past 16 bits is capped; kind 4 counts nowhere.
  const udtns::UDTStreamStatInfo items[] = {item(1, 0x0101), item(2, 0x12345), item(3, 7),
                                            item(7, 9),      item(4, 5),       item(1, 0x1010)};
  std::uint32_t words[2] = {1, 1};
  CRoomStatistics::RecvKindWords(items, 6, words);
  EXPECT_EQ(words[0], 0xFFFF1111u);
  EXPECT_EQ(words[1], 0x00090007u);
  EXPECT_EQ((std::vector<int>{CRoomStatistics::ReportKindOf(1), CRoomStatistics::ReportKindOf(2),
                              CRoomStatistics::ReportKindOf(3), CRoomStatistics::ReportKindOf(7),
                              CRoomStatistics::ReportKindOf(4)}),
            (std::vector<int>{3, 0, 1, 2, -1}));
}

// Through a room logic in a room on the loopback server: the timers' share of the work.
TEST(RoomStatsLogicTest, TrafficLogEveryTenSecondsOnlyWithTraffic) {
  using avbase_test::TestMainThread;
  using peer::room::RoomServer;
  constexpr std::uint64_t kUin = 0x0000000600000077ull;
  constexpr std::uint32_t kRoom = 91;
  TestMainThread* tmt = &TestMainThread::get();
  avengine_test::LogCapture log;
  AVGAPI_SetSDKEnv(kUin, 7, 0x01020304, xp::strutf16(), 1);
  RoomServer server;
  server.setTarget(kUin, kRoom);
  RoomServer::Script entry;
  entry.body = peer::room::BigEndianWords({0, kRoom, 1, 0, 0});
  server.setScript(0x09, entry);
  RoomServer::Script hello;  // up-link loss 5, no new key
  hello.body = std::string("\0\x05\0\0\0\0\0\0", 8);
  server.setScript(0x15, hello);
  auto* sink = new avengine_test::RecordingRoomSink;
  sink->onState = [](ICoreRoomLogic* logic, std::uint32_t state) {
    if (state == 3) logic->AsynStartHello();
  };
  auto* request = new avengine_test::RecordingRequest;
  auto* option = new tagAVGAbilityOption;
  auto* logic = new CAVGRoomLogic;
  const tagCsServerEntry server0 = avengine_test::LocalTcpEntry(server.tcpPort());
  const std::string key = "k";
  ASSERT_TRUE(logic->Create(kRoom, &server0, 1, reinterpret_cast<const std::uint8_t*>(key.data()),
                            1, nullptr, sink));
  logic->SetRoomState(1);
  ASSERT_TRUE(logic->Request(false, option, request, 0, 0, 0xFFFFFFFF));
  ASSERT_TRUE(tmt->runUntil([&] { return !request->Calls().empty(); }));
  avengine_test::SyncTaskThread();
  ASSERT_EQ(logic->GetRoomState(), 3u);
  // The quality statistics' sample map and the server's UDT parameters (UDT left off).
  AVGQualityStatistics* quality = nullptr;
  ASSERT_TRUE(AVGQualityStatistics::GetInstance(&quality));
  quality->Reset();
  quality->SetSampleValue(9, 5);
  quality->SetSampleValue(3, 77);
  tagNetControlParam net;
  net.sendq = 40;
  net.recvq = 50;
  net.Mode = 2;
  logic->OnReceiveUDTParamPb(&net);

  const auto audio = Payload(1, 30);
  ASSERT_TRUE(logic->SendStream(audio.data(), 30, 0, 1, 0));
  const auto video = Payload(2, 600);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(logic->SendStream(video.data(), 600, 0, 2, 0));
  server.sendStream(0x55, kRoom, std::string(audio.begin(), audio.end()));
  ASSERT_TRUE(tmt->runUntil(
      [&] { return logic->RoomStatsForTesting().GetRecvListForTesting().size() == 1; }));
  tagAVGQualityStatAll q;
  EXPECT_FALSE(logic->GetQualityStat(nullptr));
  ASSERT_TRUE(logic->GetQualityStat(&q));
  EXPECT_EQ(q.stat.ddwTickEnd, 0u);  // no hello yet
  tmt->advanceMs(2000);
  avengine_test::SyncTaskThread();
  ASSERT_TRUE(tmt->runUntil([&] { return logic->GetQualityStat(&q) && q.stat.ddwTickEnd != 0; }));
  // The first hello's record: the period's four packets and 1830 bytes, the server, the queues.
  ASSERT_TRUE(logic->GetQualityStat(&q));
  EXPECT_EQ(q.stat.ddwTickEnd - q.stat.ddwTickBegin, 2000u);
  EXPECT_EQ(q.stat.dwSendPkgs, 2u);
  EXPECT_EQ(q.stat.dwSendBytes, 1830u / 256);
  EXPECT_EQ(q.stat.wServerPort, server.tcpPort());
  EXPECT_EQ(q.stat.cServerTCP, 1);
  EXPECT_EQ(std::make_tuple(q.stat.dwUDTSendQueue, q.stat.dwUDTRecvQueue, q.stat.dwUDTMode),
            std::make_tuple(40u, 50u, 2u));
  for (int i = 1; i < 5; ++i) {
    tmt->advanceMs(2000);
    avengine_test::SyncTaskThread();
  }
  ASSERT_TRUE(tmt->runUntil([&] { return log.Count("AVDATA in 10 secs.") == 1; }));
  EXPECT_NE(log.Find("AVDATA in 10 secs.  sendAudPkgCnt = 1 sendVidPkgCnt = 3. id =  tinyId = 85 "
                     "recvAudPkgCnt = 1."),
            "");
  // A quiet period writes nothing.
  for (int i = 0; i < 5; ++i) {
    tmt->advanceMs(2000);
    avengine_test::SyncTaskThread();
  }
  EXPECT_EQ(log.Count("AVDATA in 10 secs."), 1);
  // Answered hellos have taken their samples (the answer runs the traffic step first).
  ASSERT_TRUE(tmt->runUntil([&] { return sink->Count("helloend") >= 1; }));
  tagRoomQualityParam param;
  EXPECT_FALSE(logic->GetQualityParam(nullptr));
  ASSERT_TRUE(logic->GetQualityParam(&param));
  // Each answered hello added a sample to the audio send histogram.
  EXPECT_TRUE(param.dist[0].bSet);
  EXPECT_EQ(param.dwUpLossAvg, 5u);
  // The room statistics record: the current server refreshed, nothing received lately.
  EXPECT_FALSE(logic->GetRoomStat(nullptr));
  tagAVGRoomStat stat;
  ASSERT_TRUE(logic->GetRoomStat(&stat));
  EXPECT_EQ(stat.wServerPort, server.tcpPort());
  EXPECT_EQ(stat.cServerTCP, 1);
  EXPECT_EQ(stat.dwServerIP, server0.dwIP);
  EXPECT_EQ(stat.dwPeriodRecvFlag0, 0u);
  EXPECT_EQ(stat.cHasUDTSend, 0);
  EXPECT_EQ(stat.wUpLoss, 5);
  EXPECT_EQ(stat.dwSmallestKeyValue, 77u);  // kept after a reply
  EXPECT_EQ(stat.cUDTEnable, 0);
  // The UDT send part of a report record.
  EXPECT_FALSE(logic->FillUDTSendInfo(nullptr));
  brisa::quality::report_VER195::main_quality_report report;
  ASSERT_TRUE(logic->FillUDTSendInfo(&report));  // no quality report: nothing to fill
  EXPECT_FALSE(report.has_udt_send_info());
  // With one, the report fills the record's UDT send part.
  auto quality_report = std::make_shared<avengine_test::RecordingQualityReport>();
  quality_report->SetUdtLossRateRaw(120);
  platform::ComponentRegistry::instance().put<IAVRoomQualityReport>(kAVQualityReportName,
                                                                    quality_report);
  ASSERT_TRUE(logic->FillUDTSendInfo(&report));
  platform::ComponentRegistry::instance().put<IAVRoomQualityReport>(kAVQualityReportName, nullptr);
  EXPECT_EQ(quality_report->Take(), std::vector<std::string>{"GetUDTSendInfo"});
  ASSERT_TRUE(report.has_udt_send_info());
  EXPECT_EQ(report.udt_send_info().loss_rate_raw(), 120u);
  quality->Reset();
  quality->Release();

  avengine_test::DestroyRoomLogic(logic);
  option->Release();
  request->Release();
  sink->Release();
}

}  // namespace
