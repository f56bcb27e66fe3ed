// What feeds the node report and the statistics report from outside them: the room engine's
// figures through the report's engine port (a real session's hellos feeding it are the engine's
// session test), the room information the context records at entry and exit, the video logic's
// intervals at the exit, the cameras' capture record, and the context's own start-up and end (UDT
// log detail, the report's folder forgotten). One process per case (the process-wide report,
// context and registry).

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "av/client/AVCallbackSafe.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVContextImpl.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/data_report/node_report/AVQualityReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "platform/ComponentRegistry.h"
#include "platform/video/CaptureBackend.h"
#include "proto/avclient/node_report.pb.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::RoomFixture;
using morvane::av::AVNodeReportImpl;
namespace nfpb = morvane::av::brisa::node::report;

std::string NfReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string NfTempDir() {
  char tmpl[] = "/tmp/lantrel_report_feeds_XXXXXX";
  return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

// The process's report in a folder of its own, reached through both named ports.
struct NfReport {
  NfReport() {
    TestMainThread::get();
    dir = NfTempDir();
    AVNodeReportImpl::GetInstance(&report);
    report->Init(0, dir);
    morvane::av::RegisterAVNodeReportPort();
    auto& registry = platform::ComponentRegistry::instance();
    stats = registry.get<morvane::av::IAVNodeReportStats>(morvane::av::kAVNodeReportStatsName);
    port = registry.get<morvane::av::AVNodeReport>(morvane::av::kAVNodeReportName);
  }
  ~NfReport() {
    report->Release();
    std::system(("rm -rf " + dir).c_str());
  }
  // The room part as the file holds it; false when there is none.
  bool RoomFile(nfpb::node_report* out) {
    const std::string bytes = NfReadFile(report->RoomPartFile());
    return !bytes.empty() && out->ParseFromString(bytes);
  }

  std::string dir;
  AVNodeReportImpl* report = nullptr;
  std::shared_ptr<morvane::av::IAVNodeReportStats> stats;
  std::shared_ptr<morvane::av::AVNodeReport> port;
};

// The engine's port: each figure lands in its field of the room part.
TEST(ReportFeedsPort, TheEngineFiguresReachTheRoomPartFields) {
  NfReport r;
  ASSERT_TRUE(r.stats);
  ASSERT_TRUE(r.port);
  // The media flags are the user states (0 own microphone, 2 another's).
  r.report->SetUserState(0, true);
  EXPECT_TRUE(r.stats->GetMediaFlag(0));
  EXPECT_FALSE(r.stats->GetMediaFlag(2));
  r.report->SetUserState(2, true);
  // Three hello cycles: each cycle's audio bits (rate × 2000) and its up and play times.
  for (int i = 0; i < 3; ++i) {
    r.stats->AddAudioBits(30 * 2000, 20 * 2000);
    r.stats->SetAudioPair(2000, i < 2 ? 2000 : 0);
  }
  const std::uint32_t buckets[6] = {5, 5, 0, 0, 0, 0};
  const std::uint32_t maxima[3] = {3, 9, 1};
  r.stats->SetDelayBuckets(buckets, maxima, 10);
  r.port->AddVideoInterval(700, 0);
  std::int64_t up = 0, play = 0;
  r.stats->GetAudioTime(&up, &play);
  EXPECT_EQ(up, 6000);
  EXPECT_EQ(play, 4000);

  ASSERT_TRUE(r.stats->Save(1, true));
  nfpb::node_report m;
  ASSERT_TRUE(r.RoomFile(&m));
  EXPECT_EQ(m.audio_send_info().audio_send_avg(), 30u);
  EXPECT_EQ(m.audio_recv_info().audio_recv_avg(), 20u);
  EXPECT_EQ(m.audio_send_info().true_up_time(), 6000u);
  EXPECT_EQ(m.audio_recv_info().true_play_time(), 4000u);
  EXPECT_EQ(m.av_not_sync_time().not_sync_time_rate(), 100u | (100u << 8));
  EXPECT_EQ(m.av_not_sync_time().not_sync_count(), 10u);
  EXPECT_EQ(m.av_not_sync_time().not_sync_duration(), 4u);  // the largest, halved
  EXPECT_EQ(m.main_video_inteval_time().encoder_interval(), 700u);
  EXPECT_EQ(m.main_video_inteval_time().decoder_interval(), 0u);

  // After the exit began the hello's saves leave the file alone.
  r.report->SetSkipRoomSave(true);
  r.stats->AddAudioBits(90 * 2000, 0);
  const std::string before = NfReadFile(r.report->RoomPartFile());
  EXPECT_TRUE(r.stats->Save(1, true));
  EXPECT_EQ(NfReadFile(r.report->RoomPartFile()), before);
}

// Through the real context with the room-engine doubles.
class ReportFeedsContext : public RoomFixture {
 protected:
  void SetUp() override {
    RoomFixture::SetUp();
    ASSERT_EQ(Enter(Param()), "enter 0");
  }
  morvane::av::AVRoomMultiImpl* Room() { return ctx_->GetRoomMultiForTesting(); }
};

TEST_F(ReportFeedsContext, TheRoomInformationIsRecordedAtEntryAndExit) {
  const auto entered = partsFakes_.recorder->RoomInfos();
  ASSERT_EQ(entered.size(), 1u);
  const morvane::av::NodeReportRoomInfo& in = entered[0];
  EXPECT_EQ(in.relation_type, 6);
  EXPECT_EQ(in.app_room_id, 1234);
  EXPECT_EQ(in.video_recv_mode, 0);
  EXPECT_EQ(in.apn, "UNKNOWN");
  EXPECT_EQ(in.ap_type, 1);  // net type 2
  // The server list the application peer answered, "address,port,kind;" each.
  EXPECT_EQ(in.int_svr_ip_cnt, 2);
  EXPECT_EQ(in.int_svr_conn_info, "127.0.0.1,9000,1;127.0.0.1,9001,1;");
  EXPECT_EQ(in.acc_type, 0);
  EXPECT_EQ(in.is_enable_udt, 0);

  // The room logic's access class and UDT switch are read as they stand at the exit.
  avclient_test::FakeRoomLogic* logic = engine_.sessions->last->room;
  logic->accessType = 3;
  logic->quality = std::make_shared<morvane::av::AVRoomQualityParam>();
  logic->quality->udt_enable = 1;
  ctx_->InitNetType(5);
  ctx_->ExitRoom();
  Settle();
  const auto exited = partsFakes_.recorder->RoomInfos();
  ASSERT_EQ(exited.size(), 2u);
  EXPECT_EQ(exited[1].ap_type, 4);  // net type 5
  EXPECT_EQ(exited[1].app_room_id, 1234);
  EXPECT_EQ(exited[1].acc_type, 3);
  EXPECT_EQ(exited[1].is_enable_udt, 1);
}

TEST_F(ReportFeedsContext, ASwitchRecordsTheNewRelation) {
  ctx_->SwitchRoom(delegate_, 99);
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(delegate_->calls[1], "switch 0");
  const auto infos = partsFakes_.recorder->RoomInfos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].app_room_id, 99);
  EXPECT_EQ(infos[1].relation_type, 6);
}

TEST_F(ReportFeedsContext, TheExitHandsTheVideoIntervalsToBothReports) {
  NfReport r;
  r.report->ResetStatistics();
  engine_.sessions->last->video->intervalInfo = 4321;
  engine_.sessions->last->video->intervalStats = {{2, 50}, {9, 70}};  // kind 9 is no stream
  ctx_->ExitRoom();
  Settle();
  nfpb::node_report m;
  r.report->ConvertToPBPartRoomCur(&m, true);
  EXPECT_EQ(m.main_video_inteval_time().encoder_interval(), 4321u);
  EXPECT_EQ(m.main_video_inteval_time().decoder_interval(), 0u);
  // Stream kind 2 is the own main video (video type 0).
  EXPECT_EQ(morvane::av::AVQualityReport::GetInstance()->GetIntervalTime(
                1, morvane::av::GetSelfTinyId(), 0),
            50u);
}

TEST_F(ReportFeedsContext, WithoutVideoDevicesTheCaptureRecordStaysAbsent) {
  morvane::av::brisa::quality::report_VER195::main_quality_report report;
  EXPECT_FALSE(Room()->FillReportVideoCapture(nullptr));
  EXPECT_TRUE(Room()->FillReportVideoCapture(&report));
  EXPECT_FALSE(report.has_video_capture());
  EXPECT_EQ(report.ByteSizeLong(), 0u);
}

// The real video control and device manager with one synthetic camera.
class ReportFeedsDevices : public RoomFixture {
 protected:
  void SetUp() override {
    InstallDoubles();
    engine_.parts->makeVideoCtrl = [] { return morvane::av::AVVideoCtrlImpl::Create(); };
    camera_ = std::make_shared<platform::video::SyntheticCaptureBackend>(1);
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(camera_);
    ASSERT_TRUE(StartWithRealVideoDevices());
  }
  void TearDown() override {
    RoomFixture::TearDown();
    morvane::av::AVCameraDeviceMAC::SetBackendForTesting(nullptr);
  }
  morvane::av::brisa::quality::report_VER195::VideoCapture Capture() {
    morvane::av::brisa::quality::report_VER195::main_quality_report report;
    EXPECT_TRUE(ctx_->GetRoomMultiForTesting()->FillReportVideoCapture(&report));
    EXPECT_TRUE(report.has_video_capture());
    return report.video_capture();
  }
  std::shared_ptr<platform::video::SyntheticCaptureBackend> camera_;
};

class NfEnableDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool, std::int32_t result, const std::string&) override {
    results.push_back(result);
  }
  std::vector<std::int32_t> results;
};

TEST_F(ReportFeedsDevices, TheCaptureRecordFollowsTheCameras) {
  // Never opened: no rate, no frames, and not every camera opened.
  EXPECT_EQ(Capture().value1(), 0u);
  EXPECT_EQ(Capture().value2(), 0u);
  EXPECT_EQ(Capture().value3(), 0u);
  auto* ctrl = dynamic_cast<morvane::av::AVVideoCtrlImpl*>(ctx_->GetVideoCtrl());
  ASSERT_NE(ctrl, nullptr);
  auto* done = new NfEnableDone;
  ASSERT_EQ(ctrl->EnableCamera(0, true, done, true), 0);
  Settle();
  EXPECT_EQ(done->results, std::vector<std::int32_t>{0});
  EXPECT_EQ(Capture().value3(), 1u);  // the only camera has been opened
  auto* off = new NfEnableDone;
  ASSERT_EQ(ctrl->EnableCamera(0, false, off, true), 0);
  Settle();
  EXPECT_EQ(Capture().value3(), 1u);  // closing does not undo it
  done->Release();
  off->Release();
}

TEST(ReportFeedsStartUp, VerboseLoggingSwitchesTheUdtDetailAndTheEndForgetsTheFolder) {
  struct NfLevels : morvane::av::AVLocalConfigLevels {
    std::string GetLevelWord() override { return "verbose"; }
    std::string GetReportModeWord() override { return "release"; }
  };
  struct NfCountingReport : morvane::av::AVNodeReport {
    void SetAppVersion(const std::string&) override {}
    void Init(const std::string&) override { ++inits; }
    void UnInit() override { ++uninits; }
    int inits = 0;
    int uninits = 0;
  };
  TestMainThread::get();
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<morvane::av::AVLocalConfigLevels>(morvane::av::kAVLocalConfigLevelsName,
                                                 std::make_shared<NfLevels>());
  auto report = std::make_shared<NfCountingReport>();
  registry.put<morvane::av::AVNodeReport>(morvane::av::kAVNodeReportName, report);
  morvane::av::CAVGInsideParam::GetInstance()->SetUdtLogDetail(0);
  morvane::av::AVContextImpl* ctx = morvane::av::AVContextImpl::GetInstance();
  EXPECT_EQ(morvane::av::CAVGInsideParam::GetInstance()->GetUdtLogDetail(), 1);
  EXPECT_EQ(report->inits, 1);
  EXPECT_EQ(report->uninits, 0);
  ctx->Release();  // the process's reference: the context ends
  TestMainThread::get().drain();
  EXPECT_EQ(report->uninits, 1);
  EXPECT_EQ(morvane::av::AVContextImpl::Peek(), nullptr);
}

}  // namespace
