// Merge packet reassembly: the handler's cases against a processor double, malformed pieces, its
// bounds on open messages, pieces and message size, and a reply cut into reordered 0x23 pieces
// by the loopback server, each piece acknowledged, the reassembled reply fed back into the
// channel and completing its command. One process per case: the loopback case runs the main loop
// and the process clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/TestFamilies.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;

class MergeSinkRecorder final : public Sc0x23_0x24::IMergePacketSink {
 public:
  void OnMergePacket(const std::uint8_t* data, std::uint32_t len) override {
    std::lock_guard<std::mutex> lock(mu);
    frames.emplace_back(reinterpret_cast<const char*>(data), len);
  }
  std::mutex mu;
  std::vector<std::string> frames;
};

// A 0x23 push as the processor hands it over: body only.
tagScPushPacketRecv* Piece(std::uint32_t seq, std::uint16_t total, std::uint16_t index,
                           const std::string& payload) {
  auto* push = new tagScPushPacketRecv;
  push->wSubCmd = 0x23;
  push->dwSeq = 1000 + index;
  Bytes body;
  avengine_test::Be(body, seq, 4);
  avengine_test::Be(body, total, 2);
  avengine_test::Be(body, index, 2);
  avengine_test::Be(body, payload.size(), 2);
  body.insert(body.end(), payload.begin(), payload.end());
  push->bufBody.SetData(body.data(), static_cast<std::uint32_t>(body.size()));
  return push;
}

class MergeHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    processor_ = new avengine_test::FakeCsProcessor;
    sink_ = new MergeSinkRecorder;
    handler_ = new Sc0x23_0x24::CScPushHandler;
    handler_->SetCsProcessor(processor_);
    handler_->SetSink(sink_);
  }
  void TearDown() override {
    handler_->Release();
    sink_->Release();
    processor_->Release();
  }
  bool Push(std::uint32_t seq, std::uint16_t total, std::uint16_t index,
            const std::string& payload) {
    tagScPushPacketRecv* push = Piece(seq, total, index, payload);
    const bool ok = handler_->ProcessScPush(push);
    push->Release();
    return ok;
  }

  avengine_test::FakeCsProcessor* processor_ = nullptr;
  MergeSinkRecorder* sink_ = nullptr;
  Sc0x23_0x24::CScPushHandler* handler_ = nullptr;
};

TEST_F(MergeHandlerTest, PiecesCompleteInIndexOrderAndEveryPieceIsAcknowledged) {
  ASSERT_TRUE(Push(7, 1, 1, "solo"));
  EXPECT_EQ(sink_->frames, (std::vector<std::string>{"solo"}));
  EXPECT_FALSE(handler_->IsAgeingForTesting());  // a one-piece message starts no timer
  ASSERT_EQ(processor_->acks.size(), 1u);
  EXPECT_EQ(processor_->acks[0].body, (Bytes{0, 0, 0, 7, 0, 1, 0, 0, 0, 0}));

  ASSERT_TRUE(Push(8, 2, 2, "two"));
  EXPECT_TRUE(handler_->IsAgeingForTesting());
  ASSERT_TRUE(Push(8, 2, 2, "TWO"));  // a repeat replaces, does not complete
  EXPECT_EQ(sink_->frames.size(), 1u);
  ASSERT_TRUE(Push(8, 2, 1, "one"));
  EXPECT_EQ(sink_->frames.back(), "oneTWO");
  EXPECT_FALSE(handler_->IsAgeingForTesting());
  EXPECT_EQ(processor_->acks.size(), 4u);

  // A part total that differs from the message's: acknowledged, ignored.
  ASSERT_TRUE(Push(9, 2, 1, "a"));
  ASSERT_TRUE(Push(9, 3, 2, "b"));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 1u);
  EXPECT_EQ(processor_->acks.size(), 6u);

  // An undecodable body is neither handled nor acknowledged.
  auto* bad = new tagScPushPacketRecv;
  const std::uint8_t shortBody[] = {0, 0, 0, 9, 0, 2};
  bad->bufBody.SetData(shortBody, sizeof shortBody);
  EXPECT_FALSE(handler_->ProcessScPush(bad));
  bad->Release();
  EXPECT_EQ(processor_->acks.size(), 6u);
}

TEST_F(MergeHandlerTest, OpenMessagesAgeOutOnTheFourthTick) {
  ASSERT_TRUE(Push(1, 3, 1, "never"));  // one piece of three never completes
  ASSERT_TRUE(Push(2, 2, 1, "half"));
  for (int tick = 1; tick <= 3; ++tick) {
    handler_->OnTimer(Sc0x23_0x24::kAgeingTimerId);
    EXPECT_EQ(handler_->GetOpenCountForTesting(), 2u) << tick;
  }
  handler_->OnTimer(Sc0x23_0x24::kAgeingTimerId);
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 0u);
  EXPECT_FALSE(handler_->IsAgeingForTesting());
  EXPECT_TRUE(sink_->frames.empty());
}

TEST_F(MergeHandlerTest, BoundsOnOpenMessagesAndMessageSize) {
  for (std::uint32_t seq = 1; seq <= 64; ++seq) ASSERT_TRUE(Push(seq, 2, 1, "x"));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 64u);
  ASSERT_TRUE(Push(65, 2, 1, "x"));  // the 65th: acknowledged, not kept
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 64u);
  EXPECT_EQ(processor_->acks.size(), 65u);
  ASSERT_TRUE(Push(65, 2, 2, "y"));
  EXPECT_TRUE(sink_->frames.empty());

  for (int i = 0; i < 4; ++i) handler_->OnTimer(Sc0x23_0x24::kAgeingTimerId);
  ASSERT_EQ(handler_->GetOpenCountForTesting(), 0u);
  const std::string big(65535, 'p');
  for (std::uint16_t index = 1; index <= 16; ++index) ASSERT_TRUE(Push(100, 20, index, big));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 1u);
  ASSERT_TRUE(Push(100, 20, 17, big));  // past 1 MiB: the message goes
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 0u);
}

// Pieces that cannot belong to a message do not decode: neither kept nor acknowledged, so a
// message holds at most its part total of pieces and completes only from its own.
TEST_F(MergeHandlerTest, MalformedPiecesAreNeitherKeptNorAcknowledged) {
  ASSERT_TRUE(Push(3, 3, 1, "a"));
  ASSERT_TRUE(Push(3, 3, 2, "b"));
  struct Row {
    const char* what;
    std::uint32_t seq;
    std::uint16_t total, index;
    std::string payload;
  };
  const Row rows[] = {{"empty payload", 3, 3, 3, ""},
                      {"empty payload of a new message", 4, 2, 1, ""},
                      {"index past the total", 3, 3, 4, "d"},
                      {"index 0", 3, 3, 0, "z"},
                      {"total 0", 5, 0, 1, "n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(Push(row.seq, row.total, row.index, row.payload));
    EXPECT_EQ(processor_->acks.size(), 2u);
    EXPECT_EQ(handler_->GetOpenCountForTesting(), 1u);
  }
  EXPECT_TRUE(sink_->frames.empty());
  ASSERT_TRUE(Push(3, 3, 3, "c"));
  EXPECT_EQ(sink_->frames, (std::vector<std::string>{"abc"}));
}

// A message may name at most 2048 pieces: one naming more is acknowledged and not kept, and
// drops the open message of its number.
TEST_F(MergeHandlerTest, PieceCountIsBounded) {
  ASSERT_TRUE(Push(1, Sc0x23_0x24::kMaxMessageParts, 1, "x"));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 1u);
  ASSERT_TRUE(Push(2, Sc0x23_0x24::kMaxMessageParts + 1, 1, "x"));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 1u);
  ASSERT_TRUE(Push(1, 65535, 2, "x"));
  EXPECT_EQ(handler_->GetOpenCountForTesting(), 0u);
  EXPECT_FALSE(handler_->IsAgeingForTesting());
  EXPECT_EQ(processor_->acks.size(), 3u);
  EXPECT_TRUE(sink_->frames.empty());
}

TEST_F(MergeHandlerTest, ReassembledMergePacketIsNotMergedAgain) {
  std::string inner(1, '\x02');
  inner += std::string("\x00\x20\x00\x00\x00\x01\x00\x23", 8);
  inner += std::string(20, '\0');
  ASSERT_TRUE(Push(5, 2, 1, inner.substr(0, 10)));
  ASSERT_TRUE(Push(5, 2, 2, inner.substr(10)));
  EXPECT_TRUE(sink_->frames.empty());
  EXPECT_EQ(processor_->acks.size(), 2u);
}

// The loopback road: a command's reply arrives as three reordered merge pieces.
class MergeCommandRecorder final : public Cs0xF1_0xF2::ICallback {
 public:
  void OnResult(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t value) override {
    std::lock_guard<std::mutex> lock(mu);
    results.push_back({eResult, nRetCode, static_cast<std::int32_t>(value)});
  }
  std::mutex mu;
  std::vector<std::vector<std::int32_t>> results;
};

class MergeReinject final : public Sc0x23_0x24::IMergePacketSink {
 public:
  explicit MergeReinject(ICoreCsProcessor* processor) : m_processor(processor) {}
  void OnMergePacket(const std::uint8_t* data, std::uint32_t len) override {
    m_processor->RecvPacket(data, len);
  }

 private:
  ICoreCsProcessor* m_processor;  // borrowed: outlives the handler's pushes in the test
};

TEST(MergeLoopback, ReplyInReorderedPiecesCompletesItsCommand) {
  auto& tmt = avbase_test::TestMainThread::get();
  constexpr std::uint64_t kUin = 0x0000000400000009ull;
  AVGAPI_SetSDKEnv(kUin, 7, 1, xp::strutf16(), 1);
  peer::room::RoomServer server;
  server.setTarget(kUin, 5);
  peer::room::RoomServer::Script silent;
  silent.neverAnswer = true;
  server.setScript(Cs0xF1_0xF2::kSend, silent);

  auto* room = new tagRoomInfo;
  room->dwRoomID = 5;
  std::vector<tagCsServerEntry> entries(1);
  entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
  entries[0].wPort = server.tcpPort();
  entries[0].cTCP = 1;
  auto* logic = new avengine_test::FakeRoomLogic(entries, room);
  IAVGCsProcessor* processor = nullptr;
  ASSERT_TRUE(logic->CreateCsProcessor(&processor));
  auto* core = static_cast<ICoreCsProcessor*>(processor);
  auto* handler = new Sc0x23_0x24::CScPushHandler;
  handler->SetCsProcessor(processor);
  auto* reinject = new MergeReinject(core);
  handler->SetSink(reinject);
  logic->onPush = [handler](tagScPushPacketRecv* push) {
    if (push->wSubCmd == Sc0x23_0x24::kPush) handler->ProcessScPush(push);
  };
  ASSERT_TRUE(processor->Connect());
  ASSERT_TRUE(tmt.runUntil([&] { return processor->GetCsState() == 2; }));
  ASSERT_TRUE(server.waitForTcpClient());

  auto* job = new Cs0xF1_0xF2::CCsCmdJob;
  auto* callback = new MergeCommandRecorder;
  job->SetCsProcessor(processor);
  ASSERT_TRUE(job->Start(1, callback, /*mainThread=*/true));
  ASSERT_TRUE(server.waitForRequests(1));
  peer::room::RoomServer::Script answer;
  answer.body = std::string("\x00\x00\x01\x2C", 4);  // 300
  const std::string reply = server.makeReply(server.requests()[0], answer);
  const std::vector<std::uint32_t> seqs = server.sendMerged(reply, 12, 77, {2, 0, 1});
  ASSERT_EQ(seqs.size(), 3u);
  ASSERT_TRUE(tmt.runUntil([&] {
    std::lock_guard<std::mutex> lock(callback->mu);
    return callback->results.size() == 1;
  }));
  EXPECT_EQ(callback->results[0], (std::vector<std::int32_t>{0, 0, 300}));
  ASSERT_TRUE(server.waitForAcks(3));
  const auto acks = server.acks();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(acks[i].seq, seqs[i]);
    EXPECT_EQ(acks[i].sub, 0x24);
    // The acknowledgement names the message and the piece: 2, 0, 1 sent as pieces 3, 1, 2.
    const std::uint16_t index = static_cast<std::uint16_t>(i == 0 ? 3 : i);
    EXPECT_EQ(acks[i].body, std::string("\x00\x00\x00\x4D\x00", 5) +
                                std::string(1, static_cast<char>(index)) + std::string(4, '\0'));
  }

  logic->onPush = nullptr;
  job->Release();
  callback->Release();
  processor->Release();
  logic->Detach();
  tmt.runUntil([&] { return logic->GetRefCountForTesting() == 1; });
  logic->Release();
  handler->Release();
  reinject->Release();
  room->Release();
}

}  // namespace
