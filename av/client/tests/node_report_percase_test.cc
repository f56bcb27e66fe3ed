// The node report's sends and files: parts through the signalling channel and the relay double
// (which acknowledges on its own thread), the stored parts and their removal, the file names
// and copies, and the report used from several threads.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/data_report/node_report/AVNodeRecordImpl.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "proto/avclient/node_report.pb.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvQualityDecoders.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::FakeRelay;
using morvane::av::AVNodeReportImpl;
using morvane::av::NodePathInfo;
namespace nrpb = morvane::av::brisa::node::report;

std::string NrReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool NrExists(const std::string& path) { return NrReadFile(path) != "<missing>"; }

void NrWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

NodePathInfo NrComplete(std::int32_t path, std::uint64_t base) {
  NodePathInfo r;
  morvane::av::ResetPathRecord(path, &r);
  for (int i = 0; i < r.nodeCount; ++i) r.nodes[i] = {base + static_cast<std::uint64_t>(i), 0};
  return r;
}

class NodeReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &TestMainThread::get();
    char tmpl[] = "/tmp/lantrel_node_report_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    relay_ = std::make_shared<FakeRelay>();
    avclient_test::UseRelayChannel(relay_);
    report_ = new AVNodeReportImpl;
    report_->Init(0, dir_);
  }
  void TearDown() override {
    if (report_ != nullptr) report_->Release();
    Settle();
    std::system(("rm -rf " + dir_).c_str());
  }

  // Every relay answer delivered and the main loop drained.
  void Settle() {
    relay_->Flush();
    main_->drain();
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> g(relay_->mu);
    std::vector<std::string> out;
    for (const std::string& s : relay_->sent)
      if (s.rfind("report ", 0) == 0) out.push_back(s);
    return out;
  }
  static std::string Report2(const std::string& bytes) { return "report 2 " + bytes; }

  TestMainThread* main_ = nullptr;
  std::string dir_;
  std::shared_ptr<FakeRelay> relay_;
  AVNodeReportImpl* report_ = nullptr;
};

TEST_F(NodeReportTest, ContextStartSendsTheLeftoverSdkPartAndItsAckDecidesTheFile) {
  const std::string sdk = report_->SdkPartFile();
  for (std::int32_t code : {1, 0}) {
    SCOPED_TRACE(code);
    NrWriteFile(sdk, "left over " + std::to_string(code));
    relay_->errorCode = code;
    report_->Report(morvane::av::kNodeReportSdkBackup);
    Settle();
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent().back(), Report2("left over " + std::to_string(code)));
    EXPECT_EQ(NrExists(sdk), code != 0);
  }
  // A failed start sends the current part at once and keeps it in the file.
  relay_->errorCode = 1;
  NodePathInfo start = NrComplete(1000, 100);
  report_->SetNodeInfo(&start);
  report_->Report(morvane::av::kNodeReportSdkCur);
  ASSERT_EQ(Sent().size(), 3u);
  nrpb::node_report sent;
  ASSERT_TRUE(sent.ParseFromString(Sent()[2].substr(9)));
  EXPECT_EQ(sent.path_start_context().time_start(), 100u);
  EXPECT_EQ(Sent()[2], Report2(NrReadFile(sdk)));
  Settle();
  EXPECT_TRUE(NrExists(sdk));
  // Missing or empty stored parts send nothing.
  std::remove(sdk.c_str());
  report_->Report(morvane::av::kNodeReportSdkBackup);
  NrWriteFile(sdk, "");
  report_->Report(morvane::av::kNodeReportSdkBackup);
  EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(NodeReportTest, AStaySendsOneRoomPartEqualToItsFile) {
  auto app = std::make_shared<peer::avapp::AvAppPeer>();
  app->SetError(peer::avapp::AvAppPeer::kQualityCmd, 1, "busy");  // kept, to compare the file
  relay_->app = app;
  report_->ResetRoomInfo();
  report_->ResetRoomPaths();
  report_->SetSkipRoomSave(false);
  report_->ResetStatistics();
  NodePathInfo enter = NrComplete(10000, 10000);
  report_->SetNodeInfo(&enter);
  report_->Report(morvane::av::kNodeReportRoomBackup);  // nothing stored yet
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(report_->Save(morvane::av::kNodeReportRoomCur, true));
  EXPECT_TRUE(Sent().empty());
  const std::string hello = NrReadFile(report_->RoomPartFile());
  EXPECT_FALSE(hello.empty());
  report_->SetSkipRoomSave(true);
  NodePathInfo exit = NrComplete(40000, 50000);
  report_->SetNodeInfo(&exit);
  report_->Report(morvane::av::kNodeReportRoomCur);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], Report2(NrReadFile(report_->RoomPartFile())));
  nrpb::node_report sent;
  ASSERT_TRUE(sent.ParseFromString(Sent()[0].substr(9)));
  EXPECT_EQ(sent.path_enter_room().path_id(), 10000u);
  EXPECT_EQ(sent.path_enter_room().time_end(), 10017u);
  EXPECT_EQ(sent.path_exit_room().time_start(), 50000u);
  Settle();
  // The application peer takes it as a node report.
  const auto got = app->receivedOf(peer::avapp::AvAppPeer::kQualityCmd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].qualityType, 2u);
  EXPECT_TRUE(got[0].reportFits);
  peer::avapp::NodeReportRecord record;
  ASSERT_TRUE(peer::avapp::DecodeNodeReport(got[0].qualityData, &record));
  EXPECT_EQ(record.records[4].numbers[1], 10000u);
  EXPECT_EQ(record.records[2].texts[7], "UNKNOWN");
  EXPECT_TRUE(NrExists(report_->RoomPartFile()));
}

TEST_F(NodeReportTest, TheRelaysAnswerDecidesTheRoomPartFile) {
  const struct {
    const char* name;
    std::function<void(FakeRelay&)> script;
    bool kept;
  } rows[] = {
      {"code 0", [](FakeRelay&) {}, false},
      {"code 1", [](FakeRelay& r) { r.errorCode = 1; }, true},
      {"delayed code 0", [](FakeRelay& r) { r.delayMs = 30; }, false},
      {"silence", [](FakeRelay& r) { r.silent = true; }, true},
      {"no relay: orlet not found",
       [](FakeRelay&) {
         platform::ComponentRegistry::instance().remove(morvane::av::kAVRelayPortsName);
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    relay_ = std::make_shared<FakeRelay>();
    avclient_test::UseRelayChannel(relay_);
    row.script(*relay_);
    report_->Report(morvane::av::kNodeReportRoomCur);
    Settle();
    EXPECT_EQ(NrExists(report_->RoomPartFile()), row.kept);
    std::remove(report_->RoomPartFile().c_str());
  }
}

TEST_F(NodeReportTest, FileNamesCopiesAndSkippedSaves) {
  const struct {
    const char* name;
    std::function<void()> run;
  } rows[] = {
      {"an empty folder is ./",
       [] {
         auto* r = new AVNodeReportImpl;
         r->Init(0, "");
         EXPECT_EQ(r->RoomPartFile(), "./node_report_seried_data_part_room.dat");
         EXPECT_EQ(r->SdkCopyFile(), "./SorelSDKSDK.dat");
         r->Init(0, "/tmp");
         EXPECT_EQ(r->RoomPartFile(), "/tmp/node_report_seried_data_part_room.dat");
         EXPECT_EQ(r->SdkPartFile(), "/tmp/node_report_seried_data_part_sdk.dat");
         EXPECT_EQ(r->RoomCopyFile(), "/tmp/SorelSDKROOM.dat");
         r->Release();
       }},
      {"an unknown path id changes nothing",
       [this] {
         nrpb::node_report before, after;
         report_->ConvertToPBPartSDKCur(&before);
         NodePathInfo odd = NrComplete(1000, 7);
         odd.path = 12345;
         report_->SetNodeInfo(&odd);
         report_->SetNodeInfo(nullptr);
         report_->ConvertToPBPartSDKCur(&after);
         EXPECT_EQ(before.SerializeAsString(), after.SerializeAsString());
       }},
      {"level 1 writes no copy",
       [this] {
         report_->SetReportLevel(1);
         report_->Report(morvane::av::kNodeReportRoomCur);
         EXPECT_TRUE(NrExists(report_->RoomPartFile()));
         EXPECT_FALSE(NrExists(report_->RoomCopyFile()));
       }},
      {"level 2 copies the sent bytes; periodic saves never do",
       [this] {
         report_->SetReportLevel(2);
         report_->Report(morvane::av::kNodeReportRoomCur);
         EXPECT_EQ(NrReadFile(report_->RoomCopyFile()), NrReadFile(report_->RoomPartFile()));
         const std::string copy = NrReadFile(report_->RoomCopyFile());
         report_->AddTrueUpPlayTime(1, 1);
         EXPECT_TRUE(report_->Save(morvane::av::kNodeReportRoomCur, true));
         EXPECT_EQ(NrReadFile(report_->RoomCopyFile()), copy);
         EXPECT_NE(NrReadFile(report_->RoomPartFile()), copy);
       }},
      {"a skipped room save answers true and writes nothing",
       [this] {
         std::remove(report_->RoomPartFile().c_str());
         report_->SetSkipRoomSave(true);
         EXPECT_TRUE(report_->Save(morvane::av::kNodeReportRoomCur, false));
         EXPECT_FALSE(NrExists(report_->RoomPartFile()));
         EXPECT_FALSE(report_->Save(7, false));
         report_->SetSkipRoomSave(false);
       }},
      {"an unwritable folder makes the save fail",
       [] {
         auto* r = new AVNodeReportImpl;
         r->Init(0, "/nonexistent/lantrel");
         EXPECT_FALSE(r->Save(morvane::av::kNodeReportRoomCur, true));
         EXPECT_FALSE(r->Save(morvane::av::kNodeReportSdkCur, true));
         r->Release();
       }},
  };
  relay_->errorCode = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.run();
    Settle();
  }
}

TEST_F(NodeReportTest, WithoutAChannelNothingIsSentOrWritten) {
  auto channel = std::make_shared<morvane::av::SorelAppChannel>();  // no report command
  morvane::av::SorelAppChannelMgr::setExternalChannel(channel);
  report_->Report(morvane::av::kNodeReportRoomCur);
  report_->Report(morvane::av::kNodeReportSdkCur);
  NrWriteFile(report_->SdkPartFile(), "stored");
  report_->Report(morvane::av::kNodeReportSdkBackup);
  Settle();
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(NrExists(report_->RoomPartFile()));
  EXPECT_EQ(NrReadFile(report_->SdkPartFile()), "stored");
}

TEST_F(NodeReportTest, AFailedEntrySendsItsPartOnce) {
  // Entry completion after a failure: the current part, then the stored part (the same bytes,
  // still in flight) as the entry calls them.
  relay_->delayMs = 20;
  report_->Report(morvane::av::kNodeReportRoomCur);
  report_->Report(morvane::av::kNodeReportRoomBackup);
  EXPECT_EQ(Sent().size(), 1u);
  Settle();
  EXPECT_FALSE(NrExists(report_->RoomPartFile()));
  // Once acknowledged with a failure, the next entry sends the stored part again.
  relay_->errorCode = 1;
  report_->Report(morvane::av::kNodeReportRoomCur);
  Settle();
  report_->Report(morvane::av::kNodeReportRoomBackup);
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[2], Sent()[1]);
  Settle();
}

TEST_F(NodeReportTest, AnAckOfAnOlderSendKeepsTheNewerFile) {
  relay_->delayMs = 20;
  report_->Report(morvane::av::kNodeReportRoomCur);
  report_->AddTrueUpPlayTime(2000, 0);
  ASSERT_TRUE(report_->Save(morvane::av::kNodeReportRoomCur, true));  // a hello meanwhile
  const std::string newer = NrReadFile(report_->RoomPartFile());
  Settle();
  EXPECT_EQ(NrReadFile(report_->RoomPartFile()), newer);
  // The stored part, acknowledged with 0, goes.
  relay_->delayMs = 0;
  report_->Report(morvane::av::kNodeReportRoomBackup);
  Settle();
  EXPECT_EQ(Sent().back(), Report2(newer));
  EXPECT_FALSE(NrExists(report_->RoomPartFile()));
}

TEST_F(NodeReportTest, AReportGoneBeforeItsAckHearsNothing) {
  relay_->delayMs = 20;
  report_->Report(morvane::av::kNodeReportRoomCur);
  const std::string file = report_->RoomPartFile();
  report_->Release();
  report_ = nullptr;
  Settle();  // the late completion finds no report (ASan would see a use after free)
  EXPECT_TRUE(NrExists(file));
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(NodeReportTest, AHostChannelAnsweringInsideTheCallIsHeardAfterIt) {
  class NrInsideChannel : public morvane::av::IMChannelImpl {
   public:
    void QualityReportRequest(std::int32_t type, const morvane::av::CBIBuffer& report,
                              morvane::av::AVCallback* callback) override {
      types.push_back(type);
      bytes.assign(reinterpret_cast<const char*>(report.GetNativeBuf()), report.GetSize());
      callback->OnComplete(0, "");
    }
    std::vector<std::int32_t> types;
    std::string bytes;
  };
  auto* channel = new NrInsideChannel;
  morvane::av::IMChannelService* service = nullptr;
  ASSERT_TRUE(morvane::av::IMChannelService::GetInstance(&service));
  ASSERT_TRUE(service->SetCustomIMChannel(channel));
  service->Release();
  report_->Report(morvane::av::kNodeReportRoomCur);
  EXPECT_EQ(channel->types, std::vector<std::int32_t>{2});
  EXPECT_EQ(NrReadFile(report_->RoomPartFile()), channel->bytes);  // not yet acknowledged
  main_->drain();
  EXPECT_FALSE(NrExists(report_->RoomPartFile()));
  channel->Release();
}

TEST_F(NodeReportTest, ThreadsFeedingWhileTheMainLoopSetsPathsGiveExactTotals) {
  report_->SetUserState(0, true);
  report_->SetUserState(2, true);
  constexpr int kRounds = 2000;
  auto feeder = [this] {
    for (int i = 0; i < kRounds; ++i) {
      report_->AddAudioSample(2000, 4000);
      report_->AddTrueUpPlayTime(2000, 1000);
      report_->AddVideoInterval(1, 2);
      if (i % 100 == 0) report_->Save(morvane::av::kNodeReportRoomCur, true);
    }
  };
  std::thread a(feeder), b(feeder);
  for (int i = 0; i < 200; ++i) {
    NodePathInfo p = NrComplete(10000, static_cast<std::uint64_t>(i) + 1);
    report_->SetNodeInfo(&p);
    report_->ResetNodeInfo(22000);
  }
  a.join();
  b.join();
  std::uint64_t up = 0, play = 0;
  report_->GetTrueUpPlayTime(&up, &play);
  EXPECT_EQ(up, 2ull * kRounds * 2000);
  EXPECT_EQ(play, 2ull * kRounds * 1000);
  nrpb::node_report m;
  report_->ConvertToPBPartRoomCur(&m, true);
  EXPECT_EQ(m.audio_send_info().audio_send_avg(), 1u);
  EXPECT_EQ(m.audio_recv_info().audio_recv_avg(), 2u);
  EXPECT_EQ(m.main_video_inteval_time().encoder_interval(), 2ull * kRounds);
  EXPECT_EQ(m.main_video_inteval_time().decoder_interval(), 4ull * kRounds);
  EXPECT_EQ(m.path_enter_room().time_start(), 200u);
}

TEST(NodeReportSlot, TheSlotAndTheNamedPortServeOneReport) {
  TestMainThread::get();
  AVNodeReportImpl* a = nullptr;
  AVNodeReportImpl* b = nullptr;
  ASSERT_TRUE(AVNodeReportImpl::GetInstance(&a));
  ASSERT_TRUE(AVNodeReportImpl::GetInstance(&b));
  EXPECT_EQ(a, b);
  morvane::av::RegisterAVNodeReportPort();
  auto port = platform::ComponentRegistry::instance().get<morvane::av::AVNodeReport>(
      morvane::av::kAVNodeReportName);
  ASSERT_TRUE(port);
  struct NrStats : morvane::av::AVQualityStatistics {
    void SetReportMode(std::int32_t) override {}
    void SetAppVersion(const std::string& v) override { version = v; }
    std::string version;
  };
  auto stats = std::make_shared<NrStats>();
  platform::ComponentRegistry::instance().put<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName, stats);
  port->SetAppVersion("7.2");
  EXPECT_EQ(stats->version, "7.2");  // the quality statistics report it too
  port->SetUserState(2, true);
  EXPECT_TRUE(a->GetUserState(2));
  // A recorded, complete path reaches the report whole through the port.
  morvane::av::AVNodeRecordImpl* record = nullptr;
  ASSERT_TRUE(morvane::av::AVNodeRecordImpl::GetInstance(&record));
  record->ResetNodeInfo(50000);
  record->RecordNodeInfo(50000, 50000, 0, 1234);
  record->RecordNodeInfo(50000, 59999, 0, 1250);
  morvane::av::AVNodePathInfo path;
  path.path = 50000;
  port->SetNodeInfo(path);
  nrpb::node_report m;
  a->ConvertToPBPartSDKCur(&m);
  EXPECT_EQ(m.basic_info().app_version(), "7.2");
  EXPECT_EQ(m.path_stop_context().time_start(), 1234u);
  EXPECT_EQ(m.path_stop_context().time_end(), 1250u);
  EXPECT_EQ(m.path_stop_context().ret_end(), 0u);
  record->Release();
  a->Release();
  b->Release();
}

}  // namespace
