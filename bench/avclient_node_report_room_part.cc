// The node report's room part, built on every hello of a room stay.
//   RoomPart: the full room part (every path recorded, the session statistics, four remote
//     users' quality records) converted and serialised, without the file write (goal: at most
//     15 us).
//   RoomPartSerializeOnly: anchor, `SerializeToString` of the same message already filled
//     (goal: the room part at most 3x).

#include <benchmark/benchmark.h>

#include <string>

#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "bench/BenchSupport.h"
#include "proto/avclient/node_report.pb.h"

namespace {

using morvane::av::AVNodeReportImpl;
using morvane::av::AVQualityReport;
using morvane::av::NodePathInfo;
namespace nr = morvane::av::brisa::node::report;

AVNodeReportImpl* FullReport() {
  auto* report = new AVNodeReportImpl;
  std::uint64_t t = 1700000000000ull;
  for (std::int32_t path : {1000, 10000, 20000, 21000, 22000, 23000, 40000, 50000}) {
    NodePathInfo r;
    morvane::av::ResetPathRecord(path, &r);
    for (int i = 0; i < r.nodeCount; ++i) r.nodes[i] = {t += 7, 0};
    report->SetNodeInfo(&r);
  }
  morvane::av::NodeBasicInfo basic;
  basic.sdk_version_s = "1.9.5.3";
  basic.identifier = "stu01";
  basic.tiny_id = 144115188075855873ull;
  basic.device_name = "desktop";
  report->SetBasicInfo(basic);
  report->SetAppVersion("5.1.0");
  report->SetUserState(0, true);
  report->SetUserState(2, true);
  for (int i = 0; i < 30; ++i) report->AddAudioSample(4000, 6000);
  report->AddTrueUpPlayTime(60000, 60000);
  report->SetAVSyncStat(10, 5, 3, 1, 1, 0, 300, 200, 100, 20);
  report->AddVideoInterval(1234, 0);

  AVQualityReport::DestroyInstance();
  AVQualityReport* quality = AVQualityReport::GetInstance();
  for (int m = 0; m < 4; ++m) {
    const std::uint64_t tiny = 2000 + static_cast<std::uint64_t>(m);
    for (int ch = 0; ch < 4; ++ch) {
      for (int v = 0; v < 12; ++v) quality->SetRecvReportValue(tiny, ch, v, 100 + v);
      for (int v = 0; v < 4; ++v) quality->SetEnterReportValue(tiny, ch, v, 10 + v);
      quality->SetDecodeReportValue(tiny, ch, 0, 125000);
      quality->SetDecodeReportValue(tiny, ch, 1, 25);
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    for (int v = 0; v < 5; ++v) quality->SetEncodeReportValue(ch, v, 1000 + v);
  }
  quality->SetUDTSendValue(6, 500);
  return report;
}

// The product's part and the anchor's serialisation, a block of each in alternation: the two
// are a few microseconds each, which the machine's load moves by more than the goal's margin.
void BM_RoomPart(benchmark::State& state) {
  AVNodeReportImpl* report = FullReport();
  nr::node_report filled;
  report->ConvertToPBPartRoomCur(&filled, true);
  AVQualityReport::GetInstance()->ConvertPBQuality(&filled, false);
  std::string anchorBytes;
  bench::RunInterleaved(
      state, 0,
      [&] {
        std::string bytes = report->BuildRoomPart(true, true);
        benchmark::DoNotOptimize(bytes);
      },
      [&] {
        filled.SerializeToString(&anchorBytes);
        benchmark::DoNotOptimize(anchorBytes);
      },
      20);
  report->Release();
  AVQualityReport::DestroyInstance();
  bench::Versus(state, "BM_RoomPartSerializeOnly", false);
  bench::Goal(state, 3.0);
}
BENCHMARK(BM_RoomPart)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RoomPartSerializeOnly(benchmark::State& state) {
  AVNodeReportImpl* report = FullReport();
  nr::node_report message;
  report->ConvertToPBPartRoomCur(&message, true);
  AVQualityReport::GetInstance()->ConvertPBQuality(&message, false);
  std::string bytes;
  for (auto _ : state) {
    message.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes);
  }
  report->Release();
  AVQualityReport::DestroyInstance();
}
BENCHMARK(BM_RoomPartSerializeOnly);

}  // namespace
