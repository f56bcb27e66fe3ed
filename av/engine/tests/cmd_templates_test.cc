// The command job and push handler templates over a processor double: sends and refusals,
// each kind of outcome with its log line, cancellation and the weak links to job and
// processor.

#include <gtest/gtest.h>

#include <vector>

#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/TestFamilies.h"

namespace {

using namespace morvane::av;
using avengine_test::FakeCsProcessor;

struct JobOutcome {
  std::int32_t eResult, nRetCode;
  std::uint32_t value;
};

class RecordingCallback final : public Cs0xF1_0xF2::ICallback {
 public:
  std::vector<JobOutcome> outcomes;
  void OnResult(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t value) override {
    outcomes.push_back({eResult, nRetCode, value});
  }
};

std::vector<std::uint8_t> U32Body(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

class CmdJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processor_ = new FakeCsProcessor;
    callback_ = new RecordingCallback;
    job_ = new Cs0xF1_0xF2::CCsCmdJob;
    job_->SetCsProcessor(processor_);
  }
  void TearDown() override {
    if (job_ != nullptr) job_->Release();
    callback_->Release();
    processor_->Release();
  }

  avengine_test::LogCapture log_;
  FakeCsProcessor* processor_ = nullptr;
  RecordingCallback* callback_ = nullptr;
  Cs0xF1_0xF2::CCsCmdJob* job_ = nullptr;
};

TEST_F(CmdJobTest, SecondSendRefusedUnlessResendAllowed) {
  ASSERT_TRUE(job_->Start(1, callback_));
  ASSERT_EQ(processor_->sent.size(), 1u);
  EXPECT_FALSE(processor_->sent[0].protobuf);
  EXPECT_EQ(processor_->sent[0].send->dwTryCount, 10u);
  EXPECT_FALSE(job_->Start(2, callback_));
  EXPECT_EQ(processor_->sent.size(), 1u);

  job_->AllowResendForTesting(true);
  ASSERT_TRUE(job_->Start(3, callback_));
  ASSERT_EQ(processor_->sent.size(), 2u);
  EXPECT_NE(processor_->sent[0].codec.get(), processor_->sent[1].codec.get());
  EXPECT_EQ(processor_->sent[0].callback, processor_->sent[1].callback);
}

TEST_F(CmdJobTest, RefusedWithoutConnectedProcessor) {
  processor_->connected = false;
  EXPECT_FALSE(job_->Start(1, callback_));
  EXPECT_FALSE(job_->IsSendingForTesting());
  auto* orphan = new Cs0xF1_0xF2::CCsCmdJob;  // never given a processor
  EXPECT_FALSE(orphan->Start(1, callback_));
  orphan->Release();
  EXPECT_TRUE(callback_->outcomes.empty());
}

TEST_F(CmdJobTest, OutcomesAndTheirLogLines) {
  struct Row {
    const char* what;
    std::int32_t transport;
    bool withReply;
    std::int32_t nRetCode;
    JobOutcome want;
    const char* logLine;  // "" when none of the error lines may appear
  } rows[] = {
      {"accepted", 0, true, 0, {0, 0, 42}, ""},
      {"server result 5",
       0,
       true,
       5,
       {-1, 5, 42},
       "ERROR!!! CsCmd(SubCmdSend=0xF1) Fail, RetCode=5"},
      {"undecodable", -1, false, 0, {-1, 1, 0}, "ERROR!!! CsCmd(SubCmdSend=0xF1) Decode Fail"},
      // A reply handed with -2 is not read: HandleReplyData would have made it 0.
      {"time-out", -2, true, 0, {-2, 0, 42}, "ERROR!!! CsCmd(SubCmdSend=0xF1) Timeout"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    callback_->outcomes.clear();
    const int errorsBefore = log_.Count("ERROR!!! CsCmd");
    ASSERT_TRUE(job_->Start(7, callback_));
    const std::vector<std::uint8_t> body = U32Body(42);
    processor_->Complete(0, r.transport, r.withReply ? &body : nullptr, r.nRetCode);
    ASSERT_EQ(callback_->outcomes.size(), 1u);
    EXPECT_EQ(callback_->outcomes[0].eResult, r.want.eResult);
    EXPECT_EQ(callback_->outcomes[0].nRetCode, r.want.nRetCode);
    EXPECT_EQ(callback_->outcomes[0].value, r.want.value);
    EXPECT_FALSE(job_->IsSendingForTesting());
    if (*r.logLine == '\0') {
      EXPECT_EQ(log_.Count("ERROR!!! CsCmd"), errorsBefore);
    } else {
      EXPECT_EQ(log_.Count(r.logLine), 1) << r.logLine;
      const std::string line = log_.Find(r.logLine);
      EXPECT_NE(line.find("| E|"), std::string::npos) << line;
      EXPECT_NE(line.find("CmdCode"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(log_.Count("Test Callback(eResult=-1, nRetCode=5)"), 1);
  // The requester's callback was dropped after each outcome.
  EXPECT_EQ(callback_->GetRefCountForTesting(), 1);
}

// A network-thread completion can come before the send has returned (a fast loopback reply):
// the requester still hears it, and the job is free for the next command afterwards.
TEST_F(CmdJobTest, CompletionBeforeTheSendReturnsLeavesTheJobFree) {
  processor_->answerInSend = U32Body(9);
  for (std::uint32_t value : {1u, 2u}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(job_->Start(value, callback_));
    ASSERT_EQ(callback_->outcomes.size(), value);
    EXPECT_EQ(callback_->outcomes.back().eResult, 0);
    EXPECT_EQ(callback_->outcomes.back().value, 9u);
    EXPECT_FALSE(job_->IsSendingForTesting());
    EXPECT_TRUE(processor_->sent.empty());
  }
  EXPECT_EQ(callback_->GetRefCountForTesting(), 1);
}

TEST_F(CmdJobTest, CancelOnlyByItsRequester) {
  ASSERT_TRUE(job_->Start(1, callback_));
  auto* other = new RecordingCallback;
  EXPECT_FALSE(job_->Cancel(other));
  EXPECT_TRUE(processor_->cancelled.empty());
  EXPECT_EQ(processor_->sent.size(), 1u);
  other->Release();

  EXPECT_TRUE(job_->Cancel(callback_));
  EXPECT_EQ(processor_->cancelled.size(), 1u);
  EXPECT_TRUE(processor_->sent.empty());
  EXPECT_FALSE(job_->IsSendingForTesting());

  ASSERT_TRUE(job_->Start(2, callback_));
  EXPECT_TRUE(job_->Cancel(nullptr));
  EXPECT_TRUE(processor_->sent.empty());
  EXPECT_TRUE(callback_->outcomes.empty());
}

TEST_F(CmdJobTest, ReleasedJobHearsNothing) {
  ASSERT_TRUE(job_->Start(1, callback_));
  IAVGCsCmdCallback* cmdCallback = processor_->sent[0].callback;
  tagCsCmdDataSend* send = processor_->sent[0].send;
  cmdCallback->AddRef();  // a completion already on its way
  send->AddRef();
  job_->Release();
  job_ = nullptr;
  EXPECT_EQ(processor_->cancelled.size(), 1u);  // the destructor dropped the command
  cmdCallback->OnCallback(0, send, nullptr);
  EXPECT_TRUE(callback_->outcomes.empty());
  send->Release();
  cmdCallback->Release();
}

class RecordingPushSink final : public Sc0xF3_0xF4::ISink {
 public:
  std::vector<std::uint32_t> values;
  void OnTestPush(std::uint32_t value) override { values.push_back(value); }
};

tagScPushPacketRecv* MakePush(std::uint32_t seq, const std::vector<std::uint8_t>& body) {
  auto* push = new tagScPushPacketRecv;
  push->dwSeq = seq;
  push->wSubCmd = Sc0xF3_0xF4::kPush;
  if (!body.empty()) push->bufBody.SetData(body.data(), static_cast<std::uint32_t>(body.size()));
  return push;
}

TEST(PushHandlerTemplate, DecodeReactAcknowledge) {
  auto* processor = new FakeCsProcessor;
  auto* sink = new RecordingPushSink;
  auto* handler = new Sc0xF3_0xF4::CScPushHandler;
  handler->SetCsProcessor(processor);
  handler->SetSink(sink);

  tagScPushPacketRecv* push = MakePush(0x00090001, U32Body(17));
  EXPECT_TRUE(handler->ProcessScPush(push));
  EXPECT_EQ(sink->values, std::vector<std::uint32_t>{17});
  ASSERT_EQ(processor->acks.size(), 1u);
  EXPECT_EQ(processor->acks[0].seq, 0x00090001u);
  EXPECT_EQ(processor->acks[0].sub, 0xF4);
  EXPECT_EQ(processor->acks[0].result, 1u);
  EXPECT_EQ(processor->acks[0].body, std::vector<std::uint8_t>(4, 0));
  push->Release();

  // A short body: no reaction, no acknowledgement.
  push = MakePush(2, {1, 2, 3});
  EXPECT_FALSE(handler->ProcessScPush(push));
  EXPECT_EQ(sink->values.size(), 1u);
  EXPECT_EQ(processor->acks.size(), 1u);
  push->Release();

  // With the processor gone the sink still hears the push; nothing is acknowledged.
  processor->Release();
  push = MakePush(3, U32Body(18));
  EXPECT_TRUE(handler->ProcessScPush(push));
  EXPECT_EQ(sink->values, (std::vector<std::uint32_t>{17, 18}));
  push->Release();

  handler->Release();
  EXPECT_EQ(sink->GetRefCountForTesting(), 1);
  sink->Release();
}

}  // namespace
