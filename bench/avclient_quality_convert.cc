// The quality report's records and the role lookups.
//   ConvertPBQuality/N, RecvNodeReport/N: the records of N members (four channels each) built
//     from the report's stores and serialised (goal: linear, at most 2 ms at 200 members).
//   DirectFill/N: anchor, the same node report filled straight through the generated classes
//     and serialised (goal: the conversion at most 2x). Both build the message on an arena, as
//     the room part is built; DirectFillHeap/N, the same on the heap, is RecvNodeReport's anchor
//     (the session's quality report is not on an arena).
//   RoleAudio: one role's audio section from a copy of a 10-role document (goal: at most 50 us).
//   JsonRoleAudio: anchor, the same lookup on the parsed JSON document itself (the plain reader's
//     value tree), without the conversion into configuration values.

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <string>

#include "av/client/Config/AVCloudTorvelEngineCtrlImpl.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "bench/BenchSupport.h"
#include "platform/Value.h"
#include "proto/avclient/node_report.pb.h"
#include "proto/avclient/quality_report_VER195.pb.h"

namespace {

using morvane::av::AVConfigValue;
using morvane::av::AVQualityReport;
namespace nr = morvane::av::brisa::node::report;
namespace qr = morvane::av::brisa::quality::report_VER195;

AVQualityReport* QualityWithMembers(int members) {
  AVQualityReport::DestroyInstance();
  AVQualityReport* report = AVQualityReport::GetInstance();
  for (int m = 0; m < members; ++m) {
    const std::uint64_t tiny = 1000 + static_cast<std::uint64_t>(m);
    for (int ch = 0; ch < 4; ++ch) {
      for (int v = 0; v < 12; ++v) report->SetRecvReportValue(tiny, ch, v, 100 + v);
      for (int v = 0; v < 4; ++v) report->SetEnterReportValue(tiny, ch, v, 10 + v);
      report->SetDecodeTimer(tiny, ch, 4, true);
      report->SetDecodeReportValue(tiny, ch, 0, 125000);
      report->SetDecodeReportValue(tiny, ch, 1, 25);
      report->SetDecodeResolution(tiny, ch, 2);
      report->SetDecodeReportValue(tiny, ch, 3, 1);
      report->SetDecodeReportValue(tiny, ch, 5, 40);
    }
  }
  return report;
}

void BM_ConvertPBQuality(benchmark::State& state) {
  AVQualityReport* report = QualityWithMembers(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) {
    // As the room part is built: the message on an arena.
    google::protobuf::Arena arena;
    auto* node = google::protobuf::Arena::CreateMessage<nr::node_report>(&arena);
    report->ConvertPBQuality(node, false);
    node->SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
  AVQualityReport::DestroyInstance();
  bench::Versus(state, "BM_DirectFill");
  bench::Goal(state, 2.0);
}
BENCHMARK(BM_ConvertPBQuality)->Arg(50)->Arg(200);

void BM_RecvNodeReport(benchmark::State& state) {
  AVQualityReport* report = QualityWithMembers(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) {
    qr::main_quality_report main;
    report->GetQualityReportRecvNodeReport(&main);
    main.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
  AVQualityReport::DestroyInstance();
  bench::Versus(state, "BM_DirectFillHeap");
  bench::Goal(state, 2.0);
}
BENCHMARK(BM_RecvNodeReport)->Arg(50)->Arg(200);

// The node report of `members` members filled straight through the generated classes.
void FillDirect(nr::node_report* node, int members) {
  for (int m = 0; m < members; ++m) {
    nr::video_recv_info* info = node->add_video_recv_info();
    info->set_tiny_id(1000 + static_cast<std::uint64_t>(m));
    for (int ch = 0; ch < 4; ++ch) {
      nr::recv_info_by_channel* rec = info->add_recv_info_by_channel();
      rec->set_channel_type(static_cast<std::uint32_t>(ch));
      if (ch < 3) rec->set_recv_pkg_status(0);
      nr::udt_recv_info* udt = rec->mutable_udt_recv_info();
      udt->set_loss_rate_raw(100);
      udt->set_loss_rate_resend(101);
      udt->set_resend_rate(102);
      udt->set_p2p_delay(103);
      udt->set_hello_rtt(104);
      udt->set_delay_config(105);
      udt->set_chn_clear(106);
      udt->set_drop_pkg(107);
      udt->set_time_stamp_err(108);
      udt->set_total_pkg(109);
      udt->set_loss_pkg(110);
      udt->set_fail_pkg(111);
      rec->set_interval_time(0);
      nr::enter_room_info* enter = rec->mutable_enter_room_info();
      enter->set_first_seq(10);
      enter->set_recv_i_elapse(11);
      enter->set_output_i_elapse(12);
      enter->set_decode_i_flag(13);
      if (ch < 3) {
        nr::video_decode_info* dec = rec->mutable_video_decode_info();
        dec->set_dec_bitrate(1000);
        dec->set_dec_fps(25);
        dec->set_dec_resolution(0x640000);
        dec->set_dec_stuck(1);
        dec->set_time_len(1000);
        dec->set_dec_delay(40);
      }
    }
  }
}

void BM_DirectFill(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  std::string bytes;
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* node = google::protobuf::Arena::CreateMessage<nr::node_report>(&arena);
    FillDirect(node, members);
    node->SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DirectFill)->Arg(50)->Arg(200);

// The same fill on the heap, the floor of the session's quality report, which is not built on
// an arena.
void BM_DirectFillHeap(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  std::string bytes;
  for (auto _ : state) {
    nr::node_report node;
    FillDirect(&node, members);
    node.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_DirectFillHeap)->Arg(50)->Arg(200);

std::string TenRoleDocument() {
  std::string conf;
  for (int i = 0; i < 10; ++i) {
    if (i != 0) conf += ",";
    conf += R"({"role":"role)" + std::to_string(i) + R"(","is_default":)" + (i == 0 ? "1" : "0") +
            R"(,"audio":{"aec":1,"agc":0,"ans":1,"kbps":24,"sample_rate":48000,"channel":2},)"
            R"("video":{"fps":15,"maxkbps":800,"minkbps":600,"format_fix_width":640},)"
            R"("net":{"rc_anti_dropout":1,"rc_init_delay":1500,"rc_max_delay":2000}})";
  }
  return R"({"data":{"sequence":7,"scheme":1,"conf":[)" + conf + "]}}";
}

void BM_RoleAudio(benchmark::State& state) {
  platform::Value json;
  morvane::av::ParseConfigJson(TenRoleDocument(), &json);
  AVConfigValue document;
  morvane::av::JsonToAVConfigValue(json, &document);
  for (auto _ : state) {
    AVConfigValue copy = document;  // what the controller's getter does first
    AVConfigValue audio = morvane::av::GetRoleAudioParamFromConfig(copy, "role9");
    benchmark::DoNotOptimize(audio);
  }
  bench::Versus(state, "BM_JsonRoleAudio", false);
}
BENCHMARK(BM_RoleAudio);

void BM_JsonRoleAudio(benchmark::State& state) {
  platform::Value document;
  morvane::av::ParseConfigJson(TenRoleDocument(), &document);
  const platform::ValueList none;
  for (auto _ : state) {
    platform::Value copy = document;
    platform::Value audio;
    const platform::ValueList* conf = copy["data"]["conf"].asList();
    for (const platform::Value& entry : conf != nullptr ? *conf : none) {
      const std::string* role = entry["role"].asString();
      if (entry.asMap() != nullptr && role != nullptr && *role == "role9") {
        if (entry["audio"].asMap() != nullptr) audio = entry["audio"];
        break;
      }
    }
    benchmark::DoNotOptimize(audio);
  }
}
BENCHMARK(BM_JsonRoleAudio);

}  // namespace
