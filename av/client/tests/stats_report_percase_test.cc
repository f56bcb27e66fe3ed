// The statistics report of a room stay: its dump, its send as type 3 through the relay double,
// its move to the main loop, its self-reference, and the records the context and the room write.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "av/client/AVContextImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/data_report/AVStatsReport.h"
#include "av/client/room_multi/AVRoomMultiImpl.h"
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"
#include "av/client/tests/support/FakeContextParts.h"
#include "av/client/tests/support/FakeCoreSession.h"
#include "av/client/tests/support/RoleConfigSupport.h"
#include "av/client/tests/support/RoomFixture.h"
#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "platform/Crypto.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvQualityDecoders.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::FakeRelay;
using morvane::av::AVStatsReport;
using morvane::av::MainQualityReportPB;

// The files of `dir` whose names start with `prefix`.
std::vector<std::string> SrFiles(const std::string& dir, const std::string& prefix) {
  // A folder that cannot be opened gives an empty list, the same as a folder without matches, so
  // callers can look for dumps before anything has created the data folder. Names come in
  // directory order, which is unspecified; a caller that cares about order must sort.
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) out.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return out;
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes unchanged,
// which the comparisons with serialized messages depend on.
std::string SrRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture owners of the five records: basic, CPU, room, web configuration, video capture.
class SrContext : public morvane::av::AVStatsReportContextPart {
 public:
  // FillFromContext writes nothing once this is false; the empty-report test turns `alive` off for
  // that.
  bool IsRoomAlive() override { return alive; }
  // One call writes two of the five records, basic and CPU. The values differ from those in
  // SrRoom, so a figure that lands in the wrong record shows up in the checks.
  bool FillReportBasicInfo(MainQualityReportPB* r) override {
    r->mutable_basic_info()->set_value2(4);
    r->mutable_cpu_info()->set_value5(5000);
    return true;
  }
  bool alive = true;
};
// Supplies the other three records: room and web configuration from the first method, video
// capture from the second. Filled therefore makes both room fills to get all five.
class SrRoom : public morvane::av::AVStatsReportRoomPart {
 public:
  bool FillReportRoomInfo(MainQualityReportPB* r) override {
    r->mutable_room_info()->set_value2(3001);
    r->mutable_web_conf()->set_value1("Student");
    return true;
  }
  bool FillReportVideoCapture(MainQualityReportPB* r) override {
    r->mutable_video_capture()->set_value1(15);
    return true;
  }
};

class StatsReportTest : public ::testing::Test {
 protected:
  // Dumps are looked for in the data folder below the home, sent copies in the home itself. The
  // report level is not set here, so a test that calls DumpStats sets it first.
  void SetUp() override {
    main_ = &TestMainThread::get();
    relay_ = std::make_shared<FakeRelay>();
    avclient_test::UseRelayChannel(relay_);
    docs_ = home_.dir() + "/data";
    morvane::av::SetStatsReportDir(home_.dir());
  }
  // The flush has to come before the drain, so that whatever the relay's answers queue on the main
  // loop is already there when the loop runs.
  void Settle() {
    relay_->Flush();
    main_->drain();
  }
  std::vector<std::string> Sent() {
    // The list is copied under the relay's lock, so a test can index the result while the relay
    // goes on recording.
    std::lock_guard<std::mutex> g(relay_->mu);
    return relay_->sent;
  }
  // A report holding the five fixture records.
  AVStatsReport* Filled() {
    // The caller owns the reference from `new` and ends it with Release. NewReport precedes the
    // fills because a fresh report has no message for them to write into.
    auto* report = new AVStatsReport;
    report->NewReport();
    report->FillFromContext(&context_);
    report->FillFromRoom(&room_);
    report->FillFromRoomAndControls(&room_);
    return report;
  }

  avclient_test::TempHome home_;
  std::string docs_;
  TestMainThread* main_ = nullptr;
  std::shared_ptr<FakeRelay> relay_;
  SrContext context_;
  SrRoom room_;
};

TEST_F(StatsReportTest, AFullExitSendsTheFiveRecordsAsTypeThreeAndDumpsAtLevelTwo) {
  auto app = std::make_shared<peer::avapp::AvAppPeer>();
  relay_->app = app;
  for (std::int32_t level : {1, 2}) {
    SCOPED_TRACE(level);
    morvane::av::SetStatsReportLevel(level);
    // Both folders are emptied at the start of each pass, since the counts of exactly one file
    // below would otherwise include files left by level 1. The short prefix matches the dumps and
    // the sent copies alike.
    for (const std::string& f : SrFiles(docs_, "stats_report_pb_")) std::remove(f.c_str());
    for (const std::string& f : SrFiles(home_.dir(), "stats_report_pb_")) std::remove(f.c_str());
    AVStatsReport* report = Filled();
    report->DumpStats();
    report->ReportStats();
    // No Settle is needed before this read: the test runs on the main loop's thread, where
    // ReportStats hands the message to the relay directly.
    const std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.back().rfind("report 3 ", 0), 0u);
    // "report 3 " is nine characters long, so the serialized message starts at offset 9.
    const std::string bytes = sent.back().substr(9);
    MainQualityReportPB parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.basic_info().value2(), 4u);
    EXPECT_EQ(parsed.cpu_info().value5(), 5000u);
    EXPECT_EQ(parsed.room_info().value2(), 3001u);
    EXPECT_EQ(parsed.web_conf().value1(), "Student");
    EXPECT_EQ(parsed.video_capture().value1(), 15u);
    // No fixture owner writes this record, so its presence would mean the report had added
    // something on its own.
    EXPECT_FALSE(parsed.has_ext_info());
    Settle();
    // The application peer takes it as statistics, with the same five records.
    const auto reports = app->receivedOf(peer::avapp::AvAppPeer::kQualityCmd);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().qualityType, 3u);
    EXPECT_TRUE(reports.back().reportFits);
    peer::avapp::StatsReportRecord record;
    ASSERT_TRUE(peer::avapp::DecodeStatsReport(reports.back().qualityData, &record));
    // The indexes are the message's field numbers, not positions, as five entries reach up to 13.
    // For example, records[12].numbers[5] is cpu_info's value5, 5000. The count is checked first
    // because it shows that no further record came along.
    EXPECT_EQ(record.records.size(), 5u);
    EXPECT_EQ(record.records[1].numbers[2], 4u);
    EXPECT_EQ(record.records[2].numbers[2], 3001u);
    EXPECT_EQ(record.records[8].numbers[1], 15u);
    EXPECT_EQ(record.records[12].numbers[5], 5000u);
    EXPECT_EQ(record.records[13].texts[1], "Student");
    const auto dumps = SrFiles(docs_, "stats_report_pb_");
    if (level == 1) {
      EXPECT_TRUE(dumps.empty());
    } else {
      ASSERT_EQ(dumps.size(), 1u);
      EXPECT_NE(dumps[0].find(".pbdmp"), std::string::npos);
      // The dump is base64 text while the sent copy is raw bytes, so only the dump is decoded.
      // Both must equal the message the relay received.
      platform::crypto::Bytes decoded;
      ASSERT_TRUE(platform::crypto::base64Decode(SrRead(dumps[0]), &decoded));
      EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
    }
    // The sent copy sits in the log folder, not the working folder.
    const auto copies = SrFiles(home_.dir(), "stats_report_pb_file_name_");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(SrRead(copies[0]), bytes);
    Settle();
    report->Release();
  }
}

// Stay after stay, the log folder keeps only the newest sent copies; what else lies there stays.
TEST_F(StatsReportTest, TheLogFolderKeepsOnlyTheNewestSentCopies) {
  const std::string copyPrefix = "stats_report_pb_file_name_";
  // Stamps 1000 to 1020 plus the copy sent below make 22. Keeping five means 1000 to 1016 go, and
  // 1017 to 1020 stay beside the new one.
  for (int stamp = 1000; stamp < 1021; ++stamp) {  // 21 earlier stays
    std::ofstream(home_.dir() + "/" + copyPrefix + std::to_string(stamp)) << "old";
  }
  // The first name shares the copies' prefix but ends in no number, so pruning by prefix alone
  // would count or delete it. The second does not have the prefix at all.
  for (const char* other : {"stats_report_pb_file_name_notes", "kivrasdk_20240101.log"}) {
    std::ofstream(home_.dir() + "/" + other) << "kept";
  }
  AVStatsReport* report = Filled();
  report->ReportStats();
  Settle();
  ASSERT_FALSE(Sent().empty());
  std::vector<std::string> names;
  for (const std::string& path : SrFiles(home_.dir(), copyPrefix)) {
    // Cuts off the folder, the slash and the prefix, so a path ending in
    // "stats_report_pb_file_name_1017" leaves "1017".
    names.push_back(path.substr(path.rfind('/') + 1 + copyPrefix.size()));
  }
  // The sort is by text, not by number. "1020" still comes before a present-day stamp in seconds,
  // because the second digit decides, and "notes" comes last because letters follow digits.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 6u) << "the five newest copies and the file that is not one";
  // The stay just sent (now in seconds, which sorts after the earlier stamps) and four before it.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"1017", "1018", "1019", "1020"}));
  // The earlier copies hold only the three bytes "old", so a match with the message's serialized
  // size identifies this entry as the copy just written.
  EXPECT_EQ(SrRead(home_.dir() + "/" + copyPrefix + names[4]).size(),
            report->GetReport()->ByteSizeLong());
  EXPECT_EQ(names[5], "notes");
  EXPECT_EQ(SrRead(home_.dir() + "/kivrasdk_20240101.log"), "kept");
  report->Release();
}

TEST_F(StatsReportTest, AnEmptyReportOrAMissingOwnerSendsAndWritesNothing) {
  // At level 2 a filled report would be dumped, so the missing dump below is due to the empty
  // message and not to the level.
  morvane::av::SetStatsReportLevel(2);
  auto* report = new AVStatsReport;
  report->ReportStats();  // no message yet
  report->NewReport();
  context_.alive = false;  // the room is gone: the context writes nothing
  report->FillFromContext(&context_);
  report->FillFromRoom(nullptr);
  report->DumpStats();
  // Second kind of emptiness: the message now exists, but no owner has written a record into it.
  // It must be skipped just like the missing message above.
  report->ReportStats();
  Settle();
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(SrFiles(docs_, "stats_report_pb_").empty());
  EXPECT_TRUE(SrFiles(home_.dir(), "stats_report_pb_").empty());
  report->Release();
}

TEST_F(StatsReportTest, ASendOffTheMainLoopRunsOnItAndTheAckReleasesTheSelfReference) {
  AVStatsReport* report = Filled();
  relay_->delayMs = 20;
  // The join guarantees that ReportStats has returned before the relay is checked. An empty list
  // then means the send was queued for the main loop, not that the thread had yet to run.
  std::thread([report] { report->ReportStats(); }).join();
  EXPECT_TRUE(Sent().empty());  // waits for the main loop
  main_->drain();
  ASSERT_EQ(Sent().size(), 1u);
  Settle();
  // The one reference left is the test's own; the one the report held on itself during the send
  // went with the answer.
  EXPECT_EQ(report->GetRefCountForTesting(), 1);
  // The message stays: a later send repeats the stay.
  report->ReportStats();
  // This call is made on the main loop's thread, so the second send is visible without a drain.
  // Equal bytes show that sending neither clears nor changes the message.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0], Sent()[1]);
  Settle();
  report->Release();
}

TEST_F(StatsReportTest, AnUnansweredSendKeepsTheReportAlive) {
  // Records the request type and ignores the callback, so a send through this channel never
  // completes by itself.
  class SrSilentChannel : public morvane::av::IMChannelImpl {
   public:
    void QualityReportRequest(std::int32_t type, const morvane::av::CBIBuffer&,
                              morvane::av::AVCallback*) override {
      types.push_back(type);
    }
    std::vector<std::int32_t> types;
  };
  auto* channel = new SrSilentChannel;
  morvane::av::IMChannelService* service = nullptr;
  ASSERT_TRUE(morvane::av::IMChannelService::GetInstance(&service));
  ASSERT_TRUE(service->SetCustomIMChannel(channel));
  service->Release();
  AVStatsReport* report = Filled();
  // The weak pointer watches the report without keeping it alive. After the Release below the test
  // has no reference left, so the report may be reached only through this pointer.
  morvane::av::AVWeakPtr<AVStatsReport> weak(report);
  report->ReportStats();
  report->Release();
  main_->drain();
  EXPECT_EQ(channel->types, std::vector<std::int32_t>{3});
  morvane::av::AVObjectPtr<AVStatsReport> held = weak.Lock();
  ASSERT_TRUE(held);  // the pending send's own reference
  // Completes the send by hand in place of the channel, which drops the report's reference to
  // itself. `held` keeps the object alive during the call, and its Reset then lets go of the last
  // reference.
  held->OnReportComplete();
  held.Reset();
  EXPECT_FALSE(weak.Lock());
  channel->Release();
}

TEST(StatsReportFill, TheContextAndTheRoomWriteTheirMappedValues) {
  TestMainThread::get();
  MainQualityReportPB report;
  morvane::av::AVContextImpl* context = morvane::av::AVContextImpl::GetInstance();
  EXPECT_FALSE(context->FillReportBasicInfo(nullptr));
  ASSERT_TRUE(context->FillReportBasicInfo(&report));
  EXPECT_EQ(report.basic_info().value2(), 4u);
  EXPECT_EQ(report.basic_info().value6(), "AP_WIFI");
  EXPECT_EQ(report.basic_info().value9(), 1u);
  EXPECT_EQ(report.basic_info().value3(), morvane::av::GetSDKVersionString());
  EXPECT_EQ(report.cpu_info().value5(), 5000u);
  EXPECT_GE(report.cpu_info().value3(), 1u);
  // Presence is tested rather than the value, because an unset field would read as its default and
  // look like a written zero.
  EXPECT_FALSE(report.basic_info().has_value11());
  EXPECT_FALSE(report.basic_info().has_value13());

  auto* info = new morvane::av::AVRoomMultiInfoImpl(morvane::av::AVContext::EnterParam());
  info->SetRelationId(88);
  info->SetRoomId(3001);
  info->SetEntered(true);
  info->SetEnterResult(0);
  info->SetExitType(2);
  info->SetEnterTime(0x5F000000u);
  info->SetExitTime(0x5F000010u);
  info->SetControlRole("Student");
  auto* delegate =
      new avclient_test::RecordingCoreDelegate(std::make_shared<avclient_test::CallLog>());
  auto* room = new morvane::av::AVRoomMultiImpl(info, nullptr, nullptr, nullptr, delegate);
  EXPECT_FALSE(room->FillReportRoomInfo(nullptr));
  ASSERT_TRUE(room->FillReportRoomInfo(&report));
  const auto& r = report.room_info();
  EXPECT_EQ(r.value1(), 88u);
  EXPECT_EQ(r.value2(), 3001u);
  EXPECT_EQ(r.value3(), 1u);
  EXPECT_EQ(r.value4(), 0u);
  // The enter result is 0, which an unset field would also return. Only the presence check proves
  // that success is written explicitly.
  EXPECT_TRUE(r.has_value4());
  EXPECT_EQ(r.value5(), 2u);
  EXPECT_EQ(r.value6(), 0x5F000000u);
  EXPECT_EQ(r.value7(), 0x5F000010);
  // The enter time fills the upper 32 bits and the room id the lower: 0x5F000000 and 3001 (0xBB9)
  // give 0x5F00000000000BB9. The `ull` suffix is needed because shifting a 32-bit value by 32 is
  // undefined.
  EXPECT_EQ(r.value8(), static_cast<std::int64_t>((0x5F000000ull << 32) | 3001u));
  EXPECT_EQ(report.web_conf().value1(), "Student");
  // True here does not mean that a record was written: the room returns success and leaves the
  // video capture record absent.
  EXPECT_TRUE(room->FillReportVideoCapture(&report));
  EXPECT_FALSE(report.has_video_capture());
  room->Release();
  delegate->Release();
  info->Release();
}

// The engine's quality statistics as the context writes them: a new application record starts
// the record afresh, and each figure lands in its report field.
TEST(QualityStatisticsPort, TheContextsFiguresLandInTheirReportFields) {
  TestMainThread::get();
  morvane::av::RegisterAVQualityServices();
  // The port must be registered before it can be looked up. It is the writing side; `stats`
  // reaches the same statistics directly, so the test can read what the port stored.
  auto port = platform::ComponentRegistry::instance().get<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName);
  ASSERT_NE(port, nullptr);
  morvane::av::AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(morvane::av::AVGQualityStatistics::GetInstance(&stats));
  using Record = morvane::av::tagQualityStatRecord;
  // Without this earlier value, the zero exit time checked below could simply be the initial state
  // instead of proof that InitAppInfo clears it.
  port->SetExitTime(99);  // a previous stay's
  port->InitAppInfo("1400012345", "student", 424242, 1400012345);
  Record r = stats->GetRecordForTesting();
  EXPECT_EQ(r.connect.u32[Record::kConnExitRoomTime], 0u);
  EXPECT_EQ(r.basic.strAppIdAt3rd, "1400012345");
  EXPECT_EQ(r.basic.strIdentifier, "student");
  EXPECT_EQ(r.basic.ddwTinyId, 424242u);
  EXPECT_EQ(r.basic.dwValue14, 7u);
  EXPECT_EQ(r.basic.dwValue15, 6u);
  EXPECT_EQ(r.basic.dwSdkAppId, 1400012345u);
  EXPECT_EQ(r.connect.u32[4], 1u);
  port->SetConnectedMark(2);
  port->SetEnterTime(1000);
  port->SetExitTime(1060);
  // The duration is stored as given, not worked out from the two times: 1060 - 1000 would be 60,
  // yet the record must hold 35.
  port->SetExitDuration(35);
  port->SetSdkVersion(0x01950000u);
  // `r` is a copy, so it has to be fetched again to show what the setters changed.
  r = stats->GetRecordForTesting();
  EXPECT_EQ(r.connect.u32[Record::kConnConnected], 2u);
  EXPECT_EQ(r.connect.u32[Record::kConnEnterRoomTime], 1000u);
  EXPECT_EQ(r.connect.u32[Record::kConnExitRoomTime], 1060u);
  EXPECT_EQ(r.connect.u32[Record::kConnInRoomMs], 35u);
  EXPECT_EQ(r.basic.dwSdkVersion, 0x01950000u);
  stats->Release();

  // The two-second report dumps only once it has the application record.
  auto twoSecond = platform::ComponentRegistry::instance().get<morvane::av::AVTwoSecondReport>(
      morvane::av::kAVTwoSecondReportName);
  ASSERT_NE(twoSecond, nullptr);
  morvane::av::TwoSecondReport* dumps = nullptr;
  ASSERT_TRUE(morvane::av::TwoSecondReport::GetInstance(&dumps));
  EXPECT_EQ(dumps->GetBufferCapacityForTesting(), 0);
  twoSecond->SetAppInfo(424242);
  EXPECT_EQ(dumps->GetBufferCapacityForTesting(), morvane::av::TwoSecondReport::kInitialBufferSize);
  dumps->Release();
}

// What the context and the room keep in the statistics and read back: the role record, the
// joined members, the AV-state mark (gone with the next stay), and the video bit-rate averages
// the exit reads (0 without samples, so the exit asks the session for its figures).
TEST(QualityStatisticsPort, TheRoomsRecordsAndTheAveragesReadBack) {
  TestMainThread::get();
  morvane::av::RegisterAVQualityServices();
  auto port = platform::ComponentRegistry::instance().get<morvane::av::AVQualityStatistics>(
      morvane::av::kAVQualityStatisticsName);
  ASSERT_NE(port, nullptr);
  morvane::av::AVGQualityStatistics* stats = nullptr;
  ASSERT_TRUE(morvane::av::AVGQualityStatistics::GetInstance(&stats));
  port->InitAppInfo("app", "student", 1, 2);

  // Starting from 9 shows that the call overwrites all four entries even when there are no
  // samples.
  std::uint64_t averages[4] = {9, 9, 9, 9};
  ASSERT_TRUE(port->GetAverageBitrates(averages));
  EXPECT_EQ(std::vector<std::uint64_t>(averages, averages + 4),
            (std::vector<std::uint64_t>{0, 0, 0, 0}));
  // Samples flagged false feed entries 0 and 1, those flagged true entries 2 and 3. The first pair
  // becomes (300 + 500) / 2 = 400 and (100 + 0) / 2 = 50, so a zero figure still counts as a
  // sample.
  stats->AddVideoSample(300, 100, false);
  stats->AddVideoSample(500, 0, false);
  stats->AddVideoSample(90, 60, true);
  ASSERT_TRUE(port->GetAverageBitrates(averages));
  EXPECT_EQ(std::vector<std::uint64_t>(averages, averages + 4),
            (std::vector<std::uint64_t>{400, 50, 90, 60}));

  port->SetRoleInfo(3, 21, true);
  port->SetJoinedMembers(2, "alice|bob|");
  port->MarkAVState(10700);
  std::uint32_t count = 0;
  std::string text;
  port->GetJoinedMembers(&count, &text);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(text, "alice|bob|");
  using Record = morvane::av::tagQualityStatRecord;
  Record r = stats->GetRecordForTesting();
  EXPECT_EQ(std::make_tuple(r.room.nScene, r.room.nRole, r.room.dwNotType2),
            std::make_tuple(3, 21, 1u));
  EXPECT_EQ(r.room.ddwAVStateMark, 10700u);

  port->InitAppInfo("app", "student", 1, 2);
  // `count` and `text` still hold 2 and "alice|bob|" from the earlier read, so the checks also
  // prove that an empty record overwrites its outputs.
  port->GetJoinedMembers(&count, &text);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(text, "");
  r = stats->GetRecordForTesting();
  EXPECT_EQ(r.room.ddwAVStateMark, 0u);
  ASSERT_TRUE(port->GetAverageBitrates(averages));
  EXPECT_EQ(averages[0], 0u);
  stats->Release();
}

}  // namespace
