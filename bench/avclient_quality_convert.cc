// The quality report's records and the role lookups.
//   ConvertPBQuality/N, RecvNodeReport/N: the records of N members (four channels each) built
//     from the report's stores and serialised (goal: linear, at most 2 ms at 200 members).
//   DirectFill/N: anchor, the same node report filled straight through the generated classes
//     and serialised (goal: the conversion at most 2x). Both build the message on an arena, as
//     the room part is built; DirectFillRecv/N, RecvNodeReport's anchor, fills the session's
//     quality report (not on an arena) with the same records the product builds.
//   RoleAudio: one role's audio section from a copy of a 10-role document (goal: at most 50 us).
//   JsonRoleAudio: anchor, the same lookup on the parsed JSON document itself (the plain reader's
//     value tree), without the conversion into configuration values.

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "av/client/Config/AVCloudTorvelEngineCtrlImpl.h"
#include "av/client/Config/AVConfigConvert.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "bench/BenchSupport.h"
#include "platform/Value.h"
#include "proto/avclient/node_report.pb.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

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

// The session's report of the members once their decode timers have run: in a timer's first
// millisecond its time length reads 0, and the member's report has no bit rate or decode time yet
// (nor their log lines). Taken as the reference, that would give the anchor less to fill than
// every later report the product builds.
qr::main_quality_report SettledRecvReport(AVQualityReport* report) {
  qr::main_quality_report main;
  for (int tries = 0; tries < 100; ++tries) {
    main.Clear();
    report->GetQualityReportRecvNodeReport(&main);
    bool settled = main.recv_node_report_size() > 0;
    for (const qr::RecvNodeReport& r : main.recv_node_report()) {
      settled = settled && r.video_recv_detail().bitrate_fps_size() == 3 &&
                r.recv_video_dec_time().dec_time_size() == 3;
    }
    if (settled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return main;
}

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

// The members' receive records as the session's quality report holds them, taken from the
// product's own records so the anchor builds the same message.
struct RecvValues {
  struct Type {
    std::uint32_t type, bitrate, fps;
  };
  struct Time {
    std::uint32_t type, timeLen, stall, stuck;
  };
  std::uint64_t tinyId = 0;
  std::vector<Type> rates;
  std::vector<Time> times;
  std::uint32_t raw = 0, resend = 0;
};

std::vector<RecvValues> RecvValuesOf(const qr::main_quality_report& main) {
  std::vector<RecvValues> out;
  for (const qr::RecvNodeReport& r : main.recv_node_report()) {
    RecvValues v;
    v.tinyId = r.tiny_id();
    for (const auto& rate : r.video_recv_detail().bitrate_fps()) {
      v.rates.push_back({rate.video_type(), rate.dec_bitrate(), rate.dec_fps()});
    }
    for (const auto& time : r.recv_video_dec_time().dec_time()) {
      v.times.push_back({time.video_type(), time.time_len(), time.stall_time(), time.dec_stuck()});
    }
    v.raw = r.recv_udt_info().loss_rate_raw();
    v.resend = r.recv_udt_info().loss_rate_resend();
    out.push_back(std::move(v));
  }
  return out;
}

void FillRecvDirect(qr::main_quality_report* main, const std::vector<RecvValues>& members) {
  for (const RecvValues& v : members) {
    qr::RecvNodeReport* rec = main->add_recv_node_report();
    rec->set_tiny_id(v.tinyId);
    qr::VideoRecvDetail* detail = rec->mutable_video_recv_detail();
    for (const RecvValues::Type& t : v.rates) {
      qr::VideoRecvBitrateFps* rate = detail->add_bitrate_fps();
      rate->set_video_type(t.type);
      rate->set_dec_bitrate(t.bitrate);
      rate->set_dec_fps(t.fps);
    }
    qr::RecvVideoDecTime* times = rec->mutable_recv_video_dec_time();
    for (const RecvValues::Time& t : v.times) {
      qr::VideoDecTime* time = times->add_dec_time();
      time->set_video_type(t.type);
      time->set_time_len(t.timeLen);
      time->set_stall_time(t.stall);
      time->set_dec_stuck(t.stuck);
    }
    qr::RecvUDTInfo* udt = rec->mutable_recv_udt_info();
    udt->set_loss_rate_raw(v.raw);
    udt->set_loss_rate_resend(v.resend);
  }
}

void DirectFillOnArena(int members, std::string* bytes) {
  google::protobuf::Arena arena;
  auto* node = google::protobuf::Arena::CreateMessage<nr::node_report>(&arena);
  FillDirect(node, members);
  node->SerializeToString(bytes);
  benchmark::DoNotOptimize(*bytes);
}

void DirectFillRecv(const std::vector<RecvValues>& values, std::string* bytes) {
  qr::main_quality_report main;
  FillRecvDirect(&main, values);
  main.SerializeToString(bytes);
  benchmark::DoNotOptimize(*bytes);
}

void ProductRecv(AVQualityReport* report, std::string* bytes) {
  qr::main_quality_report main;
  report->GetQualityReportRecvNodeReport(&main);
  main.SerializeToString(bytes);
  benchmark::DoNotOptimize(*bytes);
}

// The product's records and the direct fill, one of each in alternation: tens of microseconds
// each, which the machine's load moves by more than the goal's margin.
void BM_ConvertPBQuality(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  AVQualityReport* report = QualityWithMembers(members);
  std::string bytes, anchorBytes;
  bench::RunInterleaved(
      state, 0,
      [&] {
        // As the room part is built: the message on an arena.
        google::protobuf::Arena arena;
        auto* node = google::protobuf::Arena::CreateMessage<nr::node_report>(&arena);
        report->ConvertPBQuality(node, false);
        node->SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes);
      },
      [&] { DirectFillOnArena(members, &anchorBytes); }, 1);
  AVQualityReport::DestroyInstance();
  bench::Versus(state, "BM_DirectFill");
  bench::Goal(state, 2.0);
}
BENCHMARK(BM_ConvertPBQuality)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RecvNodeReport(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  AVQualityReport* report = QualityWithMembers(members);
  const qr::main_quality_report reference = SettledRecvReport(report);
  const std::vector<RecvValues> values = RecvValuesOf(reference);
  std::string bytes, anchorBytes;
  DirectFillRecv(values, &anchorBytes);
  if (anchorBytes != reference.SerializeAsString()) {
    state.SkipWithError("the anchor's message differs from the product's");
    AVQualityReport::DestroyInstance();
    return;
  }
  bench::RunInterleaved(
      state, 0, [&] { ProductRecv(report, &bytes); }, [&] { DirectFillRecv(values, &anchorBytes); },
      1);
  AVQualityReport::DestroyInstance();
  bench::Versus(state, "BM_DirectFillRecv");
  bench::Goal(state, 2.0);
}
BENCHMARK(BM_RecvNodeReport)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DirectFill(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  std::string bytes;
  for (auto _ : state) DirectFillOnArena(members, &bytes);
}
BENCHMARK(BM_DirectFill)->Arg(50)->Arg(200);

// The session's quality report (not on an arena) filled straight through the generated
// classes with the values the product's records hold.
void BM_DirectFillRecv(benchmark::State& state) {
  AVQualityReport* report = QualityWithMembers(static_cast<int>(state.range(0)));
  const qr::main_quality_report reference = SettledRecvReport(report);
  const std::vector<RecvValues> values = RecvValuesOf(reference);
  AVQualityReport::DestroyInstance();
  std::string bytes;
  for (auto _ : state) DirectFillRecv(values, &bytes);
}
BENCHMARK(BM_DirectFillRecv)->Arg(50)->Arg(200);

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
