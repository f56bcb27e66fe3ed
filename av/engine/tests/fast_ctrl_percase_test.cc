// The video fast-control command: the body's request bytes as the room server expects them and
// the reply check against well-formed and broken bodies; the job against a loopback interface
// server on the manual clock (two transmissions 200 ms apart, then -2; a reply; a refused send
// that leaves no job behind).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/Cs0x701_0x702.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/LogCapture.h"
#include "avbase/arch/xpnet.h"
#include "avbase/common/BIBuffer.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using morvane::av::CBIBuffer;
using morvane::av::tagVideoFastCtrl;

std::vector<std::uint8_t> FastCtrlBytes(const tagVideoFastCtrl& record) {
  CBIBuffer out;
  if (!morvane::av::EncodeVideoFastCtrlBody(record, &out)) return {};
  return {out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()};
}

TEST(FastCtrlBody, RequestBytes) {
  tagVideoFastCtrl empty2;
  empty2.optType = 2;
  EXPECT_EQ(FastCtrlBytes(empty2), (std::vector<std::uint8_t>{0xCA, 0x01, 0x02, 0x08, 0x02}));

  tagVideoFastCtrl dpb = empty2;
  dpb.dpbCount = 1;
  dpb.dpbs[0] = {1, 1, 5, 7, 0};
  EXPECT_EQ(FastCtrlBytes(dpb),
            (std::vector<std::uint8_t>{0xCA, 0x01, 0x0E, 0x08, 0x02, 0x1A, 0x0A, 0x08, 0x01, 0x10,
                                       0x01, 0x18, 0x05, 0x20, 0x07, 0x28, 0x00}));

  // Type 1 writes all five fields of its entry, zeros too; its dpb entries are ignored.
  tagVideoFastCtrl vfu;
  vfu.optType = 1;
  vfu.vfuCnt = 1;
  vfu.vfu[0] = {2, 1, 0, 0, 0};
  vfu.dpbCount = 1;
  EXPECT_EQ(FastCtrlBytes(vfu),
            (std::vector<std::uint8_t>{0xCA, 0x01, 0x0E, 0x08, 0x01, 0x12, 0x0A, 0x08, 0x02, 0x10,
                                       0x01, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00}));

  // Any other type: field 1 alone.
  tagVideoFastCtrl other = vfu;
  other.optType = 7;
  EXPECT_EQ(FastCtrlBytes(other), (std::vector<std::uint8_t>{0xCA, 0x01, 0x02, 0x08, 0x07}));

  // Counts beyond the record's arrays are refused, not read past.
  tagVideoFastCtrl tooMany = vfu;
  tooMany.vfuCnt = 4;
  CBIBuffer out;
  EXPECT_FALSE(morvane::av::EncodeVideoFastCtrlBody(tooMany, &out));
  tooMany = dpb;
  tooMany.dpbCount = 17;
  EXPECT_FALSE(morvane::av::EncodeVideoFastCtrlBody(tooMany, &out));
}

TEST(FastCtrlBody, ReplyCheck) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"field 25 with its result", {0xCA, 0x01, 0x02, 0x08, 0x00}, true},
      {"empty", {}, false},
      {"only another field", {0x08, 0x01}, false},
      {"field 25 without its required result", {0xCA, 0x01, 0x00}, false},
      {"truncated varint", {0xCA, 0x01, 0x02, 0x08, 0x80}, false},
      {"field 25 longer than the body", {0xCA, 0x01, 0x05, 0x08, 0x00}, false},
      {"trailing garbage", {0xCA, 0x01, 0x02, 0x08, 0x00, 0xFF}, false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(morvane::av::DecodeVideoFastCtrlReply(t.bytes.data(), t.bytes.size()), t.ok)
        << t.name;
  }
  EXPECT_FALSE(morvane::av::DecodeVideoFastCtrlReply(nullptr, 5));
}

using namespace morvane::av;

constexpr std::uint64_t kFastCtrlUin = 0x0000000300000021ull;

class FastCtrlJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &avbase_test::TestMainThread::get();
    AVGAPI_SetSDKEnv(kFastCtrlUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = 7;
    server_.setTarget(kFastCtrlUin, 7);
    std::vector<tagCsServerEntry> entries(1);
    entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
    entries[0].wPort = server_.tcpPort();
    entries[0].cTCP = 1;
    logic_ = new avengine_test::FakeRoomLogic(entries, room_);
    ASSERT_TRUE(logic_->CreateCsProcessor(&processor_));
    ASSERT_TRUE(processor_->Connect());
    ASSERT_TRUE(tmt_->runUntil([&] { return processor_->GetCsState() == 2; }));
  }
  void TearDown() override {
    processor_->Release();
    logic_->Detach();
    tmt_->runUntil([&] { return logic_->GetRefCountForTesting() == 1; });
    logic_->Release();
    room_->Release();
  }
  static tagVideoFastCtrl KeyFrameRequest() {
    tagVideoFastCtrl r;
    r.optType = 1;
    r.vfuCnt = 1;
    r.vfu[0] = {5, 1, 30, 40, 2};
    return r;
  }

  avbase_test::TestMainThread* tmt_ = nullptr;
  peer::room::RoomServer server_;
  tagRoomInfo* room_ = nullptr;
  avengine_test::FakeRoomLogic* logic_ = nullptr;
  IAVGCsProcessor* processor_ = nullptr;
  avengine_test::LogCapture log_;
};

// The channel retries on its whole-second tick: the two transmissions and the time-out come
// within a few seconds of the manual clock, never more than two transmissions.
TEST_F(FastCtrlJobTest, UnansweredCommandIsSentTwiceThenTimesOut) {
  peer::room::RoomServer::Script silent;
  silent.neverAnswer = true;
  server_.setScript(0x701, silent);
  ASSERT_TRUE(Cs0x701_0x702::SendVideoFastCtrl(processor_, KeyFrameRequest()));
  ASSERT_TRUE(server_.waitForRequests(1));
  for (int step = 0; step < 50 && log_.Count("Cs0x701_0x702 Callback") == 0; ++step) {
    tmt_->advanceMs(100);
    tmt_->drain();
  }
  ASSERT_TRUE(tmt_->runUntil([&] { return log_.Count("Cs0x701_0x702 Callback") == 1; }));
  EXPECT_EQ(log_.Count("Cs0x701_0x702 Callback(eResult=-2, nRetCode=1, dwFlags=0)"), 1);
  ASSERT_TRUE(server_.waitForRequests(2));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].protobuf);
  EXPECT_EQ(requests[1].sub, 0x701);
  EXPECT_EQ(requests[0].body, requests[1].body);
}

TEST(FastCtrlJob, ReplyCompletesTheJobAndItGoes) {
  avbase_test::TestMainThread::get();
  avengine_test::LogCapture log;
  auto* processor = new avengine_test::FakeCsProcessor;
  AVWeakPtr<Cs0x701_0x702::CCsCmdJob> weak;
  {
    AVObjectPtr<Cs0x701_0x702::CCsCmdJob> job;
    job.Adopt(new Cs0x701_0x702::CCsCmdJob());
    job->SetCsProcessor(processor);
    weak.Reset(job.Get());
    tagVideoFastCtrl record;
    record.optType = 2;
    ASSERT_TRUE(job->SendFastCtrl(record));
  }
  ASSERT_EQ(processor->sent.size(), 1u);
  EXPECT_TRUE(processor->sent[0].protobuf);
  EXPECT_TRUE(processor->sent[0].mainThread);
  EXPECT_TRUE(weak.Lock());  // the job holds itself while its command runs
  const std::vector<std::uint8_t> reply = {0xCA, 0x01, 0x02, 0x08, 0x00};
  processor->Complete(0, 0, &reply);
  EXPECT_EQ(log.Count("Cs0x701_0x702 Callback(eResult=0, nRetCode=0, dwFlags=0)"), 1);
  EXPECT_FALSE(weak.Lock());
  processor->Release();
}

TEST(FastCtrlJob, RefusedSendReleasesTheJob) {
  auto* processor = new avengine_test::FakeCsProcessor;
  processor->connected = false;
  AVWeakPtr<Cs0x701_0x702::CCsCmdJob> weak;
  {
    AVObjectPtr<Cs0x701_0x702::CCsCmdJob> job;
    job.Adopt(new Cs0x701_0x702::CCsCmdJob());
    weak.Reset(job.Get());
    // No processor: refused.
    tagVideoFastCtrl record;
    record.optType = 1;
    EXPECT_FALSE(job->SendFastCtrl(record));
  }
  EXPECT_FALSE(weak.Lock());
  EXPECT_FALSE(Cs0x701_0x702::SendVideoFastCtrl(nullptr, tagVideoFastCtrl()));
  processor->Release();
}

}  // namespace
