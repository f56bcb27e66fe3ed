// The node report's two parts as messages: golden bytes of the fixed path and AGC records, and
// what each conversion puts into them.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "av/client/AVUtil.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "proto/avclient/node_report.pb.h"

namespace {

using morvane::av::AVNodeReportImpl;
using morvane::av::NodePathInfo;
namespace nrpb = morvane::av::brisa::node::report;

// Prints each byte as two upper-case hex digits with one space between bytes, so the result
// compares directly with the golden strings. Empty input gives an empty string. The loop variable
// is unsigned because a negative char would be widened on its way to %X: byte 80 would print as
// FFFFFF80.
std::string NrsHex(const std::string& bytes) {
  std::string out;
  // Room for the optional space, two digits and the terminator.
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
    out += b;
  }
  return out;
}

// A path record with node i at time base + i and return code 0.
NodePathInfo NrsPath(std::int32_t path, std::uint64_t base) {
  NodePathInfo r;
  // The reset must come first: the loop below relies on the nodeCount it sets for this path.
  morvane::av::ResetPathRecord(path, &r);
  for (int i = 0; i < r.nodeCount; ++i) {
    r.nodes[i].time = base + static_cast<std::uint64_t>(i);
    r.nodes[i].retCode = 0;
  }
  return r;
}

TEST(NodeReportSchema, FixedRecordsHaveTheirGoldenBytes) {
  auto* report = new AVNodeReportImpl;
  nrpb::node_report room;
  report->ConvertToPBPartRoomCur(&room, true);
  // The room part's stop path is always empty: id 50000, times 0, codes 65536.
  nrpb::node_report stopOnly;
  *stopOnly.mutable_path_stop_context() = room.path_stop_context();
  // 42 is the tag of field 8 with a length, and 10 says 16 bytes follow. D0 86 03 is the varint 80
  // + 6*128 + 3*16384 = 50000, and 80 80 04 is 4*16384 = 65536. The zero times are written out
  // too, so they are set rather than absent.
  EXPECT_EQ(NrsHex(morvane::av::SerializeNodeReport(stopOnly)),
            "42 10 08 D0 86 03 10 00 18 00 20 80 80 04 28 80 80 04");
  // Nobody set the AGC: all ones.
  nrpb::node_report agcOnly;
  *agcOnly.mutable_av_audio_agc() = room.av_audio_agc();
  // 82 01 is the tag of field 16 and 12 says 18 bytes follow: three values of six bytes each, a
  // tag and the five-byte varint of 4294967295.
  EXPECT_EQ(NrsHex(morvane::av::SerializeNodeReport(agcOnly)),
            "82 01 12 08 FF FF FF FF 0F 10 FF FF FF FF 0F 18 FF FF FF FF 0F");
  // Shows that an empty message adds no bytes of its own, which the two comparisons above rely on.
  EXPECT_TRUE(morvane::av::SerializeNodeReport(nrpb::node_report()).empty());
  report->Release();
}

TEST(NodeReportSchema, ConversionCases) {
  // Each row prepares a fresh report in setup and converts it in check. The conversion is left to
  // check because some rows convert twice or compare the result with the clock.
  const struct {
    const char* name;
    std::function<void(AVNodeReportImpl*)> setup;
    std::function<void(AVNodeReportImpl*)> check;
  } rows[] = {
      {"exit not begun: start, request start and request end are the clock",
       [](AVNodeReportImpl*) {},
       [](AVNodeReportImpl* r) {
         // Readings before and after the conversion bracket the time it puts in, so the check
         // needs no fixed clock.
         const std::uint64_t before = morvane::av::GetCurrentTimeMs();
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, true);
         const std::uint64_t after = morvane::av::GetCurrentTimeMs();
         const auto& e = m.path_exit_room();
         EXPECT_EQ(e.path_id(), 40000u);
         EXPECT_GE(e.time_start(), before);
         EXPECT_LE(e.time_start(), after);
         // The request times must equal the start exactly, not just lie in the same bracket.
         EXPECT_EQ(e.time_request_exit_room_start(), e.time_start());
         EXPECT_EQ(e.time_request_exit_room_end(), e.time_start());
         // Steps that never ran stay 0; the clock fills in the three fields checked above and none
         // of these.
         for (std::uint64_t t : {e.time_send_request_exit_room_cmd_start(),
                                 e.time_send_request_exit_room_cmd_end(),
                                 e.time_uninit_audio_device_start(),
                                 e.time_uninit_audio_device_end(),
                                 e.time_uninit_video_device_start(),
                                 e.time_uninit_video_device_end(),
                                 e.time_uninit_zuruv_core_start(), e.time_uninit_zuruv_core_end(),
                                 e.time_end()})
           EXPECT_EQ(t, 0u);
         EXPECT_EQ(e.ret_start(), 65536u);
       }},
      {"the discarded first frame never travels",
       [](AVNodeReportImpl* r) {
         // Node i gets time 500 + i, so the decode end of 503 comes from node 3 and the path end
         // of 505 from node 5.
         NodePathInfo p = NrsPath(20000, 500);
         r->SetNodeInfo(&p);
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, false);
         const auto& f = m.path_recv_fcvf();
         EXPECT_EQ(f.time_decode_first_frame_end(), 503u);
         EXPECT_EQ(f.time_end(), 505u);
         // These test presence, not value: a field sent as 0 would still fail here.
         EXPECT_FALSE(f.has_time_discard_first_frame());
         EXPECT_FALSE(f.has_ret_discard_first_frame());
         EXPECT_TRUE(f.has_ret_end());
       }},
      {"SDK part: default room, empty enter path, no statistics",
       [](AVNodeReportImpl* r) {
         morvane::av::NodeRoomInfo room;
         // The room values differ from the defaults on purpose. The SDK part must still show 256,
         // UNKNOWN and 0, so nothing given to SetRoomInfo reaches it.
         room.video_recv_mode = 1;
         room.apn = "wifi";
         room.app_room_id = 77;
         r->SetRoomInfo(room);
         // Both paths carry real times, so the checks can tell them apart: the start path travels
         // and ends at 100 + 7 = 107, while the enter path comes out empty in this part.
         NodePathInfo enter = NrsPath(10000, 9000);
         r->SetNodeInfo(&enter);
         NodePathInfo start = NrsPath(1000, 100);
         r->SetNodeInfo(&start);
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartSDKCur(&m);
         EXPECT_EQ(m.room_info().video_recv_mode(), 256u);
         EXPECT_EQ(m.room_info().apn(), "UNKNOWN");
         EXPECT_EQ(m.room_info().app_room_id(), 0u);
         EXPECT_EQ(m.path_start_context().time_end(), 107u);
         const auto& e = m.path_enter_room();
         EXPECT_EQ(e.path_id(), 10000u);
         // Time 0 with code 65536 is the empty state, although the stored enter path starts at
         // 9000 with code 0.
         EXPECT_EQ(e.time_start(), 0u);
         EXPECT_EQ(e.time_end(), 0u);
         EXPECT_EQ(e.ret_start(), 65536u);
         EXPECT_EQ(e.ret_end(), 65536u);
         // The statistics have to be absent altogether, not present with zeros.
         EXPECT_FALSE(m.has_video_send_info());
         EXPECT_EQ(m.video_recv_info_size(), 0);
         EXPECT_FALSE(m.has_audio_send_info());
         EXPECT_FALSE(m.has_audio_recv_info());
         EXPECT_FALSE(m.has_main_video_inteval_time());
         EXPECT_FALSE(m.has_av_not_sync_time());
         EXPECT_FALSE(m.has_av_audio_agc());
       }},
      {"AV-sync shares and the halved duration",
       [](AVNodeReportImpl* r) { r->SetAVSyncStat(10, 0, 0, 0, 0, 0, 9, 3, 1, 10); },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m1, m2;
         r->ConvertToPBPartRoomCur(&m1, true);
         // The expected shares fit count * 200 / total, that is half-percent steps: 10 of 10 gives
         // 200 here, and 1 of 4 gives 50 in the next row.
         EXPECT_EQ(m1.av_not_sync_time().not_sync_time_rate(), 200u);
         EXPECT_EQ(m1.av_not_sync_time().not_sync_count(), 10u);
         // Integer halving turns 9 into 4, and the second conversion below turns 4 into 2.
         // Converting therefore changes the report, and a further conversion doesn't repeat the
         // first result.
         EXPECT_EQ(m1.av_not_sync_time().not_sync_duration(), 4u);
         r->ConvertToPBPartRoomCur(&m2, true);
         EXPECT_EQ(m2.av_not_sync_time().not_sync_duration(), 2u);
       }},
      {"shares land in their own bytes",
       [](AVNodeReportImpl* r) { r->SetAVSyncStat(1, 0, 0, 0, 1, 2, 0, 0, 0, 4); },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, true);
         // The first count, 1 of 4, gives 50 in byte 0; the fifth gives 50 in byte 4 and the
         // sixth, 2 of 4, gives 100 in byte 5. The ull suffix is needed because a 32-bit value
         // can't be shifted by 32 or more.
         EXPECT_EQ(m.av_not_sync_time().not_sync_time_rate(),
                   50u | (50ull << 32) | (100ull << 40));
       }},
      {"audio averages count only while the microphone state is set",
       [](AVNodeReportImpl* r) {
         r->AddAudioSample(4000, 4000);  // no state yet: not counted
         r->SetUserState(0, true);
         for (int i = 0; i < 5; ++i) r->AddAudioSample(4000, 6000);
         r->AddTrueUpPlayTime(2000, 0);
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, true);
         EXPECT_EQ(m.audio_send_info().audio_send_avg(), 2u);
         EXPECT_EQ(m.audio_send_info().true_up_time(), 2000u);
         // The receive average stays 0 although five samples came in after the state was set.
         EXPECT_EQ(m.audio_recv_info().audio_recv_avg(), 0u);
       }},
      {"a rendered sub-video rebuilds an empty first frame",
       [](AVNodeReportImpl* r) {
         NodePathInfo sub;
         // Nodes 1 and 2 keep their reset state; the nodes filled below are the ones whose times
         // turn up in the rebuilt path.
         morvane::av::ResetPathRecord(23000, &sub);
         sub.nodes[0] = {1000, 0};
         sub.nodes[3] = {1100, 0};
         sub.nodes[4] = {1200, 0};
         sub.nodes[5] = {1300, 0};
         sub.nodes[6] = {1500, 0};
         r->SetNodeInfo(&sub);
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, true);
         const auto& f = m.path_recv_fcvf();
         // Sub-video nodes 0, 3, 4, 5 and 6 become the start, first packet, first packet to the
         // decoder, decode end and path end. The indexes differ from the first-frame path itself,
         // where decode end is node 3 and path end node 5.
         EXPECT_EQ(f.time_start(), 1000u);
         EXPECT_EQ(f.time_recv_first_udt_pkg(), 1100u);
         EXPECT_EQ(f.time_send_first_pkg_to_dec(), 1200u);
         EXPECT_EQ(f.time_decode_first_frame_end(), 1300u);
         EXPECT_EQ(f.time_end(), 1500u);
         EXPECT_EQ(f.ret_end(), 0u);
         morvane::av::EnterRoomTimeConsumeInfo t;
         r->GetEnterRoomTimeConsumeInfo(&t);
         // The rebuilt path also reaches this second reader: slot 22 has its start and slot 27 its
         // end.
         EXPECT_EQ(t.times[22], 1000u);
         EXPECT_EQ(t.times[27], 1500u);
       }},
      {"a sub-video without render changes nothing",
       [](AVNodeReportImpl* r) {
         NodePathInfo sub = NrsPath(23000, 1000);
         // Puts just the last node back to the empty state. The other nodes keep valid times and
         // code 0, so the missing render alone must stop the rebuild.
         sub.nodes[6] = {0, 65536};
         r->SetNodeInfo(&sub);
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartRoomCur(&m, true);
         EXPECT_EQ(m.path_recv_fcvf().time_start(), 0u);
         EXPECT_EQ(m.path_recv_fcvf().time_end(), 0u);
         EXPECT_EQ(m.path_recv_fcvf().ret_end(), 65536u);
       }},
      {"basic information with the application version",
       [](AVNodeReportImpl* r) {
         morvane::av::NodeBasicInfo b;
         b.identifier = "stu01";
         // Needs more than 32 bits, so a narrowing on the way would show.
         b.tiny_id = 1ull << 40;
         b.sdk_app_id = 1400000001;
         r->SetBasicInfo(b);
         // The version is handed over apart from the basic information but has to come out inside
         // it.
         r->SetAppVersion("5.1");
       },
       [](AVNodeReportImpl* r) {
         nrpb::node_report m;
         r->ConvertToPBPartSDKCur(&m);
         EXPECT_EQ(m.basic_info().identifier(), "stu01");
         EXPECT_EQ(m.basic_info().tiny_id(), 1ull << 40);
         EXPECT_EQ(m.basic_info().sdk_app_id(), 1400000001u);
         EXPECT_EQ(m.basic_info().app_version(), "5.1");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new report for each row, since stored nodes and the halved duration would otherwise carry
    // over. It is given up with Release, not delete.
    auto* report = new AVNodeReportImpl;
    row.setup(report);
    row.check(report);
    report->Release();
  }
}

}  // namespace
