// The quality values as records: serialised, parsed back with the generated classes and read
// field by field; the lines the conversion writes.

#include <gtest/gtest.h>

#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/tests/support/AvLogLines.h"
#include "avbase/tests/support/TestMainThread.h"
#include "proto/avclient/node_report.pb.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace {

using morvane::av::AVQualityReport;
namespace nr = morvane::av::brisa::node::report;
namespace qr = morvane::av::brisa::quality::report_VER195;

template <typename M>
M QrecRoundTrip(const M& message) {
  std::string bytes;
  EXPECT_TRUE(message.SerializeToString(&bytes));
  M back;
  EXPECT_TRUE(back.ParseFromString(bytes));
  return back;
}

class QualityRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &avbase_test::TestMainThread::get();
    report_ = AVQualityReport::GetInstance();
  }
  void TearDown() override { AVQualityReport::DestroyInstance(); }

  // Channel `channel` of `tiny` decoded for 10 s: `frames` frames, `bytes` bytes, resolution
  // classes 0 once and 2 three times, two stalls of 2, delays 10 and 30.
  void Decoded(std::uint64_t tiny, int channel, int frames, std::uint32_t bytes) {
    report_->SetDecodeTimer(tiny, channel, 4, true);
    main_->clock().advanceMs(10000);
    report_->SetDecodeTimer(tiny, channel, 4, false);
    for (int i = 0; i < frames; ++i) report_->SetDecodeReportValue(tiny, channel, 1, 1);
    report_->SetDecodeReportValue(tiny, channel, 0, bytes);
    for (std::uint32_t cls : {0u, 2u, 2u, 2u}) report_->SetDecodeResolution(tiny, channel, cls);
    report_->SetDecodeReportValue(tiny, channel, 3, 2);
    report_->SetDecodeReportValue(tiny, channel, 3, 2);
    report_->SetDecodeReportValue(tiny, channel, 5, 10);
    report_->SetDecodeReportValue(tiny, channel, 5, 30);
  }

  avbase_test::TestMainThread* main_ = nullptr;
  AVQualityReport* report_ = nullptr;
};

TEST_F(QualityRecordsTest, DecodeStoreGivesRatesSummaryAndStalls) {
  Decoded(1001, 0, 500, 1250000);
  report_->AddVideoStuckDuration(1001, 0, 700);

  qr::main_quality_report main;
  report_->GetQualityReportRecvNodeReport(&main);
  main = QrecRoundTrip(main);
  ASSERT_EQ(main.recv_node_report_size(), 1);
  const qr::RecvNodeReport& rec = main.recv_node_report(0);
  EXPECT_EQ(rec.tiny_id(), 1001u);
  ASSERT_EQ(rec.video_recv_detail().bitrate_fps_size(), 1);
  EXPECT_EQ(rec.video_recv_detail().bitrate_fps(0).video_type(), 0u);
  EXPECT_EQ(rec.video_recv_detail().bitrate_fps(0).dec_bitrate(), 1000u);
  EXPECT_EQ(rec.video_recv_detail().bitrate_fps(0).dec_fps(), 500u);
  ASSERT_EQ(rec.recv_video_dec_time().dec_time_size(), 1);
  EXPECT_EQ(rec.recv_video_dec_time().dec_time(0).time_len(), 10000u);
  EXPECT_EQ(rec.recv_video_dec_time().dec_time(0).stall_time(), 700u);
  EXPECT_EQ(rec.recv_video_dec_time().dec_time(0).dec_stuck(), 4u);
  EXPECT_TRUE(rec.has_recv_udt_info());  // present, empty: the member has no receive values
  EXPECT_FALSE(rec.recv_udt_info().has_loss_rate_raw());

  // Without receive-UDT members the node report lists the decode store alone.
  nr::node_report node;
  report_->ConvertPBQuality(&node, true);
  node = QrecRoundTrip(node);
  ASSERT_EQ(node.video_recv_info_size(), 1);
  EXPECT_EQ(node.video_recv_info(0).tiny_id(), 1001u);
  ASSERT_EQ(node.video_recv_info(0).recv_info_by_channel_size(), 1);
  const nr::video_decode_info& dec =
      node.video_recv_info(0).recv_info_by_channel(0).video_decode_info();
  EXPECT_EQ(dec.dec_bitrate(), 1000u);
  EXPECT_EQ(dec.dec_fps(), 500u);
  EXPECT_EQ(dec.dec_resolution(), 0x4B0019u);  // 25 % class 0, 0 % class 1, 75 % class 2
  EXPECT_EQ(dec.dec_stuck(), 4u);
  EXPECT_EQ(dec.time_len(), 10000u);
  EXPECT_EQ(dec.dec_delay(), 20u);
  EXPECT_FALSE(node.has_video_send_info());
}

TEST_F(QualityRecordsTest, EachMemberCarriesItsOwnReceiveLossRates) {
  avclient_test::AvLogLines lines;
  Decoded(1, 0, 10, 1000);
  Decoded(2, 1, 10, 1000);
  const struct {
    std::uint64_t tiny;
    std::uint32_t total, raw, resend;
  } members[] = {{1, 100, 5, 3}, {2, 50, 9, 7}};
  for (const auto& m : members) {
    report_->SetRecvReportValue(m.tiny, 0, 9, m.total);
    report_->SetRecvReportValue(m.tiny, 0, 0, m.raw);
    report_->SetRecvReportValue(m.tiny, 0, 1, m.resend);
  }
  qr::main_quality_report main;
  report_->GetQualityReportRecvNodeReport(&main);
  main = QrecRoundTrip(main);
  ASSERT_EQ(main.recv_node_report_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(main.recv_node_report(i).tiny_id(), members[i].tiny);
    EXPECT_EQ(main.recv_node_report(i).recv_udt_info().loss_rate_raw(), members[i].raw);
    EXPECT_EQ(main.recv_node_report(i).recv_udt_info().loss_rate_resend(), members[i].resend);
  }
  EXPECT_EQ(lines.Count("GetQualityReportRecvUDTInfo uTinyID:1, uLossRateRaw:5,"), 1);
  EXPECT_EQ(lines.Count("GetQualityReportRecvUDTInfo uTinyID:2, uLossRateRaw:9,"), 1);
}

// Each record carries the stall time of its own member and video type: neighbours in the
// stall table (the next member, the send side of the same tiny id, a member without decode
// values) stay out of it.
TEST_F(QualityRecordsTest, StallTimesFollowTheirMemberAndType) {
  morvane::av::SetSelfTinyId(1);
  Decoded(1, 0, 10, 1000);
  Decoded(1, 1, 10, 1000);
  Decoded(2, 0, 10, 1000);
  const struct {
    std::uint64_t tiny;
    std::uint32_t type;
    std::uint64_t ms;
  } stalls[] = {{1, 0, 100}, {1, 1, 200}, {2, 0, 300}, {3, 0, 400}};
  for (const auto& s : stalls) {
    report_->AddVideoStuckDuration(s.tiny, s.type, s.ms);
    report_->SetRecvReportValue(s.tiny, static_cast<int>(s.type), 9, 10);
  }
  report_->AddSendIntervalTimes({{2, 999}, {3, 998}});  // the own sending of types 0 and 1

  qr::main_quality_report main;
  report_->GetQualityReportRecvNodeReport(&main);
  main = QrecRoundTrip(main);
  ASSERT_EQ(main.recv_node_report_size(), 2);  // member 3 has no decode values
  const qr::RecvVideoDecTime& one = main.recv_node_report(0).recv_video_dec_time();
  ASSERT_EQ(one.dec_time_size(), 2);
  EXPECT_EQ(one.dec_time(0).stall_time(), 100u);
  EXPECT_EQ(one.dec_time(1).stall_time(), 200u);
  const qr::RecvVideoDecTime& two = main.recv_node_report(1).recv_video_dec_time();
  ASSERT_EQ(two.dec_time_size(), 1);
  EXPECT_EQ(two.dec_time(0).stall_time(), 300u);

  nr::node_report node;
  report_->ConvertPBQuality(&node, false);
  node = QrecRoundTrip(node);
  ASSERT_EQ(node.video_recv_info_size(), 3);
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    const nr::video_recv_info& info = node.video_recv_info(m);
    EXPECT_EQ(info.tiny_id(), static_cast<std::uint64_t>(m + 1));
  }
  ASSERT_EQ(node.video_recv_info(0).recv_info_by_channel_size(), 2);
  EXPECT_EQ(node.video_recv_info(0).recv_info_by_channel(0).interval_time(), 100u);
  EXPECT_EQ(node.video_recv_info(0).recv_info_by_channel(1).interval_time(), 200u);
  ASSERT_EQ(node.video_recv_info(1).recv_info_by_channel_size(), 1);
  EXPECT_EQ(node.video_recv_info(1).recv_info_by_channel(0).interval_time(), 300u);
  ASSERT_EQ(node.video_recv_info(2).recv_info_by_channel_size(), 1);
  EXPECT_EQ(node.video_recv_info(2).recv_info_by_channel(0).interval_time(), 400u);
}

TEST_F(QualityRecordsTest, ReceiveChannelsOfTheNodeReport) {
  avclient_test::AvLogLines lines;
  LogWriter::GetInstance()->SetLogLevel(4);  // the conversion's own lines are verbose
  Decoded(7, 0, 100, 10000);
  report_->SetRecvReportValue(7, 0, 9, 100);                  // video: counted
  report_->SetRecvReportValue(7, 0, 3, (300u << 16) | 100u);  // P2P delay max 300, min 100
  report_->SetRecvReportValue(7, 1, 9, 0);                    // TotalPkg 0: skipped
  report_->SetRecvReportValue(7, 3, 9, 10);                   // audio
  report_->SetEnterReportValue(7, 3, 0, 42);
  report_->SetEnterReportValue(7, 0, 1, 5);
  report_->SetRecvReportValue(8, 0, 0, 3);   // a member without TotalPkg
  report_->SetRecvReportValue(9, 0, 9, 50);  // counted, but no enter or decode values kept
  report_->SetRecvPkgStatus(0, 2);

  nr::node_report node;
  report_->ConvertPBQuality(&node, true);
  node = QrecRoundTrip(node);
  ASSERT_EQ(node.video_recv_info_size(), 3);
  const nr::video_recv_info& seven = node.video_recv_info(0);
  EXPECT_EQ(seven.tiny_id(), 7u);
  ASSERT_EQ(seven.recv_info_by_channel_size(), 2);
  const nr::recv_info_by_channel& video = seven.recv_info_by_channel(0);
  EXPECT_EQ(video.channel_type(), 0u);
  EXPECT_EQ(video.recv_pkg_status(), 2u);
  EXPECT_EQ(video.udt_recv_info().total_pkg(), 100u);
  EXPECT_EQ(video.udt_recv_info().p2p_delay(), (300u << 16) | 100u);
  EXPECT_EQ(video.enter_room_info().recv_i_elapse(), 5u);
  EXPECT_EQ(video.video_decode_info().dec_fps(), 100u);
  const nr::recv_info_by_channel& audio = seven.recv_info_by_channel(1);
  EXPECT_EQ(audio.channel_type(), 3u);
  EXPECT_FALSE(audio.has_recv_pkg_status());
  EXPECT_FALSE(audio.has_video_decode_info());
  EXPECT_TRUE(audio.has_udt_recv_info());
  EXPECT_EQ(audio.enter_room_info().first_seq(), 42u);
  EXPECT_EQ(node.video_recv_info(1).tiny_id(), 8u);
  EXPECT_EQ(node.video_recv_info(1).recv_info_by_channel_size(), 0);
  const nr::video_recv_info& nine = node.video_recv_info(2);
  ASSERT_EQ(nine.recv_info_by_channel_size(), 1);
  EXPECT_EQ(nine.recv_info_by_channel(0).recv_pkg_status(), 2u);  // every member: the same
  EXPECT_EQ(nine.recv_info_by_channel(0).udt_recv_info().total_pkg(), 50u);
  EXPECT_FALSE(nine.recv_info_by_channel(0).has_enter_room_info());
  EXPECT_FALSE(nine.recv_info_by_channel(0).has_video_decode_info());

  EXPECT_EQ(lines.Count("=XF= av_quality begin"), 1);
  EXPECT_EQ(lines.Count("=XF= av_quality end"), 1);
  EXPECT_EQ(lines.Count("ReportUDTRecv uTinyId:7, ChnType:1, uTotalPkg=0!!"), 1);
  EXPECT_EQ(lines.Count("=XZ= i = 0, recv_pkg_status = 2"), 2);
  EXPECT_EQ(lines.Count("P2PDelayMax:300, P2PDelayMin:100,"), 1);
}

TEST_F(QualityRecordsTest, SendSideRecords) {
  avclient_test::AvLogLines lines;
  // Channel 0 encodes for 1 s: 125000 bytes → 1000 kbit/s.
  report_->SetEncodeTimer(0, AVQualityReport::kEncodeTimeLen, true);
  report_->SetEncodeReportValue(0, AVQualityReport::kEncodeBitrate, 125000);
  report_->SetEncodeReportValue(0, 2, 15);
  main_->clock().advanceMs(1000);
  report_->SetEncodeTimer(0, AVQualityReport::kEncodeTimeLen, false);
  report_->SetSendPkgStatus(0, 2);

  const struct {
    const char* what;
    std::vector<std::uint32_t> speeds;  // TotalSpeed samples before the conversion
    bool udt;
  } rows[] = {{"no TotalSpeed", {}, false}, {"all zero", {0, 0}, false}, {"non-zero", {800}, true}};
  for (const auto& row : rows) {
    for (std::uint32_t s : row.speeds) report_->SetUDTSendValue(AVQualityReport::kTotalSpeed, s);
    report_->SetUDTSendValue(0, 4);  // counted only after a non-zero TotalSpeed
    nr::node_report node;
    report_->ConvertPBQuality(&node, true);
    node = QrecRoundTrip(node);
    ASSERT_TRUE(node.has_video_send_info()) << row.what;  // channel 0 has a TimeLen
    EXPECT_EQ(node.video_send_info().has_udt_send_info(), row.udt) << row.what;
    ASSERT_EQ(node.video_send_info().video_encode_info_size(), 1) << row.what;
    const nr::video_encode_info& enc = node.video_send_info().video_encode_info(0);
    EXPECT_EQ(enc.bitrate(), 1000u);
    EXPECT_EQ(enc.encode_fps(), 15u);
    EXPECT_EQ(enc.time_len(), 1000u);
    EXPECT_EQ(enc.send_pkg_status(), 2u);
    EXPECT_EQ(node.video_recv_info_size(), 0);  // both stores empty
    if (row.udt) {
      EXPECT_EQ(node.video_send_info().udt_send_info().total_speed(), 800u);
      EXPECT_EQ(node.video_send_info().udt_send_info().loss_rate_raw(), 4u);
    }
    qr::UDTSendInfo udt;
    report_->GetQualityReportUDTSendInfo(&udt);
    EXPECT_EQ(udt.has_loss_rate_raw(), row.udt) << row.what;
  }
  EXPECT_EQ(lines.Count("Time len not exist"), 2 * 3);  // channels 1 and 2, each conversion

  qr::AvgVideoSendDetail detail;
  report_->GetQualityReportVideoSendDetail(&detail);
  detail = QrecRoundTrip(detail);
  ASSERT_EQ(detail.send_bitrate_fps_size(), 1);
  EXPECT_EQ(detail.send_bitrate_fps(0).bitrate(), 1000u);
  EXPECT_EQ(detail.send_bitrate_fps(0).encode_fps(), 15u);
  EXPECT_EQ(detail.send_bitrate_fps(0).send_status(), 2);
  qr::AvgVideoEncInfo enc;
  report_->GetQualityReportAvgVideoEncInfo(&enc);
  ASSERT_EQ(enc.enc_time_size(), 1);
  EXPECT_EQ(enc.enc_time(0).time_len(), 1000u);

  // Missing records are left alone.
  report_->ConvertPBQuality(nullptr, true);
  report_->GetQualityReportRecvNodeReport(nullptr);
  report_->GetQualityReportUDTSendInfo(nullptr);
}

}  // namespace
