// The protobuf hello against a loopback interface server that answers every hello with a fresh
// room ticket: out-of-range report values logged and sent unchanged, the head extension, the
// reply reaching the room logic's completion and the statistics, the ticket in every later
// head, a silent server, and two hellos outstanding at once. Time runs on the manual clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "proto/avengine/groupvideo_access.pb.h"
#include "proto/avengine/groupvideo_body.pb.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using avengine_test::FakeRoomLogic;
using peer::room::RoomServer;
namespace pb = morvane::im::groupvideo::access;

constexpr std::uint64_t kHelloUin = 0x0000000300000011ull;
constexpr std::uint32_t kHelloMark = 0xC0A80001;

// The room logic's hello completion as the room logic keeps it: outcomes recorded, a non-empty
// ticket copied into the room record (network thread, like every head that reads it).
class HelloRecorder final : public IHelloCallback {
 public:
  struct Call {
    std::int32_t eResult;
    std::string ticket;
    std::uint32_t mark, entries, upLoss;
  };
  explicit HelloRecorder(tagRoomInfo* room) : m_room(room) {}
  void OnHelloCallback(std::int32_t eResult, tagHelloSend*, tagHelloReply* reply) override {
    Call call{eResult, {}, 0, 0, 0};
    if (reply != nullptr) {
      call.ticket.assign(reinterpret_cast<const char*>(reply->bufAuthKey.m_pData),
                         reply->bufAuthKey.m_uLength);
      call.mark = reply->dwServerMark;
      call.entries = reply->dwEntryCount;
      call.upLoss = reply->wUpLoss;
      if (eResult == 0 && reply->bufAuthKey.m_uLength > 0) m_room->bufAuthKey = reply->bufAuthKey;
    }
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(call);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
  }
  Call At(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    return calls.at(i);
  }
  std::mutex mu;
  std::vector<Call> calls;

 private:
  TagObjPtr<tagRoomInfo> m_room;
};

class PbHelloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kHelloUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = 7;
    room_->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("T0"), 2);
    server_.setTarget(kHelloUin, 7);
    std::vector<tagCsServerEntry> entries(1);
    entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
    entries[0].wPort = server_.tcpPort();
    entries[0].cTCP = 1;
    logic_ = new FakeRoomLogic(entries, room_);
    ASSERT_TRUE(logic_->CreateCsProcessor(&processor_));
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
    job_ = new Cs0x115_0x116::CCsCmdJob;
    job_->SetCsProcessor(processor_);
    info_ = new CHelloInfo;
    ASSERT_TRUE(job_->SetHelloInfo(info_));
    recorder_ = new HelloRecorder(room_);
    AVGQualityStatistics* stats = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&stats));
    stats->Reset();
    stats_.Adopt(stats);
  }
  void TearDown() override {
    job_->Release();
    info_->Release();
    processor_->Release();
    logic_->Detach();
    tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
    logic_->Release();
    recorder_->Release();
    room_->Release();
    stats_.Reset();
  }

  tagHelloSend* NewHello() {
    tagHelloSend* hello = nullptr;
    EXPECT_TRUE(job_->CreateHelloData(&hello));
    hello->dwUTimeBegin = 1000;
    hello->dwUTimeEnd = 3000;
    hello->stAudioReportState.dwMicStatus = 1;
    return hello;
  }
  bool SendOne(tagHelloSend* hello) {
    const bool ok = job_->SendHello(hello, recorder_);
    hello->Release();
    return ok;
  }

  avengine_test::LogCapture log_;
  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  FakeRoomLogic* logic_ = nullptr;
  IAVGCsProcessor* processor_ = nullptr;
  Cs0x115_0x116::CCsCmdJob* job_ = nullptr;
  CHelloInfo* info_ = nullptr;
  HelloRecorder* recorder_ = nullptr;
  AVObjectPtr<AVGQualityStatistics> stats_;
};

TEST_F(PbHelloTest, OutOfRangeValuesAreLoggedAndSentUnchanged) {
  server_.setHelloReplies(0, kHelloMark);
  tagHelloSend* hello = NewHello();
  hello->dwUTimeEnd = hello->dwUTimeBegin;  // an empty window
  hello->dwAvgBigFrameRate = 300;
  hello->dwScreenShareStat = 3;
  hello->cFlag = 8;
  hello->dwByteSend = 1u << 29;  // × 8 wraps to 0
  hello->stAudioReportState.dwMicStatus = 0;
  hello->stAudioReportState.dwRecvExpect = 501;
  tagChannelInfoState channel;
  channel.nLossRate = -1;
  channel.ucLossTimes = 2001;
  hello->stAudioReportState.vecChannels.push_back(channel);
  tagVideoDecState dec;
  dec.uint32_dec_width = 10001;
  hello->stVideoReportState.vecDecStates.push_back(dec);
  hello->stVideoReportState.uint32_up_lost = 10001;
  ASSERT_TRUE(SendOne(hello));
  ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == 1; }));

  const char* expected[] = {
      "Check failed: (uint32)m_pInST->dwUTimeEnd > (uint32)m_pInST->dwUTimeBegin",
      "Check failed: m_pInST->dwAvgBigFrameRate < 300",
      "Check failed: m_pInST->dwScreenShareStat < 3",
      "Check failed: m_pInST->cFlag <= 7",
      "Check failed: oAudioRsIn.dwMicStatus >= 1",
      "Check failed: oAudioRsIn.dwRecvExpect <= 500",
      "Check failed: oCiIn.nLossRate >= 0",
      "Check failed: oCiIn.ucLossTimes <= 2000",
      "Check failed: oVDSIn.uint32_dec_width <= 10000",
      "Check failed: pVideoRsIn->uint32_up_lost <= 10000",
  };
  for (const char* line : expected) EXPECT_EQ(log_.Count(line), 1) << line;
  EXPECT_EQ(log_.Count("Check failed: oAudioRsIn.dwMicStatus <= 3"), 0);

  pb::GroupVideoBodyReq body;
  ASSERT_TRUE(body.ParseFromString(server_.requests().at(0).body));
  const pb::LostDataUploadReq& r = body.msg_lost_data_upload_req();
  EXPECT_EQ(r.uint32_value2(), 1000u);
  EXPECT_EQ(r.uint32_value4(), 1000u);
  EXPECT_EQ(r.uint32_value9(), 300u);
  EXPECT_EQ(r.uint32_value13(), 8u);
  EXPECT_EQ(r.uint32_value25(), 3u);
  EXPECT_EQ(r.uint32_value29(), 0u);
  EXPECT_FALSE(r.has_msg_value31());
  EXPECT_EQ(r.msg_audio_report_state().uint32_value8(), 0u);
  EXPECT_EQ(r.msg_audio_report_state().msg_channel_info(0).uint32_value15(), 0xFFFFFFFFu);
  EXPECT_EQ(r.msg_video_report_state().msg_dec_state(0).uint32_value3(), 10001u);
}

TEST_F(PbHelloTest, ReplyTicketAndMarkReachTheRoomLogicAndEveryLaterHeadCarriesTheTicket) {
  server_.setHelloReplies(3, kHelloMark);
  for (int i = 0; i < 3; ++i) {
    tagHelloSend* hello = NewHello();
    hello->dwRTT = 40 + i;
    hello->stAudioReportState.dwRecvExpect = 50;
    hello->stAudioReportState.dwRecved = 48;
    ASSERT_TRUE(SendOne(hello));
    ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == static_cast<size_t>(i + 1); }));
  }
  // The statistics start their next round at the record's window end.
  EXPECT_EQ(info_->GetSnapshot().dwUTimeBegin, 3000u);

  const HelloRecorder::Call last = recorder_->At(2);
  EXPECT_EQ(last.eResult, 0);
  EXPECT_EQ(last.ticket, "ticket-3");
  EXPECT_EQ(last.mark, kHelloMark);
  EXPECT_EQ(last.entries, 3u);
  EXPECT_EQ(last.upLoss, 3u);
  EXPECT_EQ(stats_->GetRecordForTesting().basic.setClientIP.count(kHelloMark), 1u);

  const std::vector<RoomServer::Request> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].key, "T0");
  EXPECT_EQ(requests[1].key, "ticket-1");
  EXPECT_EQ(requests[2].key, "ticket-2");
  EXPECT_EQ(server_.ticketMismatches(), 0u);
  // The head extension: value 8 (the RTT), received and expected audio packets.
  pb::SimpleBodyExt ext;
  ASSERT_TRUE(ext.ParseFromString(requests[2].ext));
  EXPECT_EQ(ext.uint32_value1(), 42u);
  EXPECT_EQ(ext.uint32_value2(), 48u);
  EXPECT_EQ(ext.uint32_value3(), 50u);
}

TEST_F(PbHelloTest, UnansweredHelloCompletesWithMinusTwoAfterTwoSeconds) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x115, silent);
  ASSERT_TRUE(SendOne(NewHello()));
  ASSERT_TRUE(server_.waitForRequests(1));
  tmt_->advanceMs(1000);
  tmt_->drain();
  EXPECT_EQ(recorder_->Count(), 0u);
  tmt_->advanceMs(1000);
  ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == 1; }));
  EXPECT_EQ(recorder_->At(0).eResult, -2);
  EXPECT_EQ(server_.requests().size(), 1u);  // one try only
  EXPECT_EQ(log_.Count("ERROR!!! CsCmd(SubCmdSend=0x115) Timeout"), 1);
}

// A hello the interface server cannot frame (past its 65,535-byte limit) goes unanswered: the
// room logic still hears -2 from it.
TEST_F(PbHelloTest, HelloTooLargeForTheChannelCompletesWithMinusTwo) {
  server_.setHelloReplies(0, kHelloMark);
  tagHelloSend* hello = NewHello();
  tagVideoDecState dec;
  dec.ddwUin = 0xFFFFFFFFFFull;
  dec.uint32_dec_width = 640;
  hello->stVideoReportState.vecDecStates.assign(3000, dec);
  ASSERT_TRUE(SendOne(hello));
  for (int i = 0; i < 3 && recorder_->Count() == 0; ++i) {
    tmt_->advanceMs(1000);
    tmt_->runUntil([&] { return recorder_->Count() == 1; });
  }
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_EQ(recorder_->At(0).eResult, -2);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PbHelloTest, TwoOutstandingHellosBothReachTheRoomLogic) {
  RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x115, silent);
  ASSERT_TRUE(SendOne(NewHello()));
  ASSERT_TRUE(SendOne(NewHello()));  // accepted while the first is pending
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(server_.waitForTcpClient());
  // Both answered late, in reverse order; each completes its own hello.
  for (int i = 1; i >= 0; --i) {
    const RoomServer::Request request = server_.requests().at(static_cast<size_t>(i));
    avengine_test::Bytes access, head, res, body;
    avengine_test::PbUint(access, 1, request.seq);
    avengine_test::PbUint(access, 2, 0x116);
    avengine_test::PbUint(access, 3, kHelloUin);
    avengine_test::PbInt32(access, 11, 0);
    avengine_test::PbUint(head, 1, 1);
    avengine_test::PbBytes(head, 2, access);
    avengine_test::PbUint(res, 1, static_cast<std::uint64_t>(10 + i));
    avengine_test::PbBytes(body, 3, res);
    const avengine_test::Bytes frame = avengine_test::PbFrame(head, body);
    server_.sendRaw(std::string(frame.begin(), frame.end()));
  }
  ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == 2; }));
  EXPECT_EQ(recorder_->At(0).upLoss, 11u);
  EXPECT_EQ(recorder_->At(1).upLoss, 10u);
  EXPECT_EQ(recorder_->At(0).eResult, 0);
  EXPECT_EQ(recorder_->At(1).eResult, 0);
}

TEST_F(PbHelloTest, ReplyWithoutItsReportOrWithAServerCodeFails) {
  RoomServer::Script noReport;
  noReport.body = std::string("\x0A\x00", 2);  // GroupVideoBodyRes with field 1, not 3
  server_.setScript(0x115, noReport);
  ASSERT_TRUE(SendOne(NewHello()));
  ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == 1; }));
  EXPECT_EQ(recorder_->At(0).eResult, -1);
  RoomServer::Script refused;
  refused.result = 5;
  refused.body = std::string("\x1A\x00", 2);
  server_.setScript(0x115, refused);
  ASSERT_TRUE(SendOne(NewHello()));
  ASSERT_TRUE(tmt_->runUntil([&] { return recorder_->Count() == 2; }));
  EXPECT_EQ(recorder_->At(1).eResult, -1);
  EXPECT_EQ(log_.Count("Fail, RetCode=5"), 1);
  // A record of another kind is refused.
  tagHelloSend other(0x15, 0x16);
  EXPECT_FALSE(job_->SendHello(&other, recorder_));
  EXPECT_FALSE(job_->SetHelloInfo(nullptr));
}

}  // namespace
