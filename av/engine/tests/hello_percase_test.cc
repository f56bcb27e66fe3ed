// The hello command and its statistics: the binary body and reply codec, the receive-sequence
// statistics, and against a loopback interface server the time window each hello reports and a
// reply key too long for a command head.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x15_0x16.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/RoomLogicTestSupport.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avbase_test::TestMainThread;
using peer::room::BigEndianWords;
using peer::room::RoomServer;

constexpr std::uint64_t kHeUin = 0x0000000600000031ull;
constexpr std::uint32_t kHeRoom = 88;

std::string HeBytes(const CBIBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetNativeBuf()), b.GetSize());
}

TEST(HelloCodecTest, FreshBinaryBodyAndItsLittleEndianBlock) {
  Cs0x15_0x16::CCmdCodec codec;
  auto* send = new Cs0x15_0x16::tagDataSend;
  CBIBuffer out;
  ASSERT_TRUE(codec.Encode(send, &out));
  EXPECT_EQ(HeBytes(out), std::string(65, '\0') + std::string("\0\x20", 2) + std::string(32, '\0'));
  send->dwAVFlag = 0x01020304;
  send->dwTimeBegin = 0x0A0B0C0D;
  ASSERT_TRUE(codec.Encode(send, &out));
  const std::string body = HeBytes(out);
  EXPECT_EQ(body.substr(0, 4), "\x0A\x0B\x0C\x0D");
  EXPECT_EQ(body.substr(67, 4), "\x04\x03\x02\x01");
  send->Release();
}

TEST(HelloCodecTest, ReplyDecodeTable) {
  struct Row {
    const char* name;
    std::string body;
    bool ok;
    std::string key;
  };
  const Row rows[] = {
      {"no key", std::string("\0\x05\0\0\0\x06\0\x07", 8), true, ""},
      {"key", std::string("\0\x05\0\x03" "abc" "\0\x06\0\x07", 11), true, "abc"},
      {"key cut short", std::string("\0\x05\0\x09" "abc", 7), false, ""},
      {"no third value", std::string("\0\x05\0\0\0\x06", 6), false, ""},
  };
  for (const Row& row : rows) {
    Cs0x15_0x16::CCmdCodec codec;
    auto* reply = new Cs0x15_0x16::tagDataReply;
    EXPECT_EQ(codec.Decode(reinterpret_cast<const std::uint8_t*>(row.body.data()),
                           static_cast<std::uint32_t>(row.body.size()), reply),
              row.ok)
        << row.name;
    if (row.ok) {
      EXPECT_EQ(reply->wUpLoss, 5) << row.name;
      EXPECT_EQ(reply->wReplyValue2, 6) << row.name;
      EXPECT_EQ(reply->wReplyValue3, 7) << row.name;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->bufAuthKey.m_pData),
                            reply->bufAuthKey.m_uLength),
                row.key)
          << row.name;
    }
    reply->Release();
  }
}

TEST(HelloCodecTest, ReceiveSequencesCountGapsAndIgnoreLatePackets) {
  TestMainThread::get();
  auto* info = new CHelloInfo;
  info->BeginRound(0, 0);
  for (std::uint32_t seq : {10u, 11u, 14u}) info->AddRecvPacket(seq, 100);
  EXPECT_EQ(info->GetSnapshot().dwRecvSeqBase, 9u);
  EXPECT_EQ(info->GetSnapshot().dwRecvSeqLast, 14u);
  EXPECT_EQ(info->GetSnapshot().dwRecvPkgCnt, 3u);
  EXPECT_EQ(info->GetExpectedCount(), 5u);
  info->AddRecvPacket(12, 100);  // late: counted, sequences unchanged
  EXPECT_EQ(info->GetSnapshot().dwRecvSeqLast, 14u);
  EXPECT_EQ(info->GetSnapshot().dwRecvSeqBase, 9u);
  EXPECT_EQ(info->GetSnapshot().dwRecvPkgCnt, 4u);
  EXPECT_EQ(info->GetSnapshot().dwRecvBytes, 400u);
  // One gap of 2 in the loss statistic: its window closes after 2 s.
  TestMainThread::get().advanceMs(2001);
  info->statRecvLoss.Add(0);
  EXPECT_EQ(info->statRecvLoss.GetAverage(1), 1u);  // (2 + 0) / 2
  info->Release();
}

// The network thread counts received packets while the room logic's thread starts rounds and
// reads the counters: every reading is whole (bytes match the count, the span covers it).
TEST(HelloCodecTest, HelloInfoReadingsStayWholeWhileAnotherThreadCounts) {
  TestMainThread::get();
  AVObjectPtr<CHelloInfo> info;
  info.Adopt(new CHelloInfo);
  constexpr std::uint32_t kPackets = 100000;
  std::atomic<bool> done{false};
  std::thread network([&] {
    for (std::uint32_t seq = 1; seq <= kPackets; ++seq) {
      info->AddRecvPacket(seq % 7 == 0 ? seq + 1 : seq, 100);  // some gaps, some late ones
    }
    done = true;
  });
  std::uint32_t torn = 0, rounds = 0;
  while (!done.load()) {
    const CHelloInfo::Snapshot s = info->GetSnapshot();
    if (s.dwRecvBytes != 100 * s.dwRecvPkgCnt || s.dwExpected < s.dwRecvPkgCnt ||
        (s.dwRecvPkgCnt != 0 && s.dwRecvSeqLast <= s.dwRecvSeqBase)) {
      ++torn;
    }
    if (++rounds % 64 == 0) info->BeginRound(rounds, rounds);
  }
  network.join();
  EXPECT_EQ(torn, 0u);
  info->BeginRound(0, 0);
  EXPECT_EQ(info->GetSnapshot().dwRecvPkgCnt, 0u);
}

class HelloPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmt_ = &TestMainThread::get();
    AVGAPI_SetSDKEnv(kHeUin, 7, 0x01020304, xp::strutf16(), 1);
    server_.setTarget(kHeUin, kHeRoom);
    server_.setScript(0x09, [] {
      RoomServer::Script s;
      s.body = BigEndianWords({0, kHeRoom, 1, 0, 0});
      return s;
    }());
    sink_ = new avengine_test::RecordingRoomSink;
    sink_->onState = [](ICoreRoomLogic* logic, std::uint32_t state) {
      if (state == 3) logic->AsynStartHello();
    };
    request_ = new avengine_test::RecordingRequest;
    option_ = new tagAVGAbilityOption;
    logic_ = new CAVGRoomLogic;
    const tagCsServerEntry entry = avengine_test::LocalTcpEntry(server_.tcpPort());
    ASSERT_TRUE(logic_->Create(kHeRoom, &entry, 1,
                               reinterpret_cast<const std::uint8_t*>(key_.data()),
                               static_cast<std::uint32_t>(key_.size()), nullptr, sink_));
  }
  void TearDown() override {
    avengine_test::DestroyRoomLogic(logic_);
    option_->Release();
    request_->Release();
    sink_->Release();
  }
  void Enter() {
    logic_->SetRoomState(1);
    ASSERT_TRUE(logic_->Request(false, option_, request_, 0, 0, 0xFFFFFFFF));
    ASSERT_TRUE(tmt_->runUntil([&] { return !request_->Calls().empty(); }));
    avengine_test::SyncTaskThread();
  }
  std::vector<RoomServer::Request> Hellos() {
    std::vector<RoomServer::Request> out;
    for (const auto& r : server_.requests()) {
      if (r.sub == 0x15) out.push_back(r);
    }
    return out;
  }
  bool NextHello(size_t count) {
    tmt_->advanceMs(2000);
    avengine_test::SyncTaskThread();  // the cycle has run
    return tmt_->runUntil([&] { return Hellos().size() >= count; });
  }

  TestMainThread* tmt_ = nullptr;
  RoomServer server_;
  const std::string key_ = "room-key";
  avengine_test::RecordingRoomSink* sink_ = nullptr;
  avengine_test::RecordingRequest* request_ = nullptr;
  tagAVGAbilityOption* option_ = nullptr;
  CAVGRoomLogic* logic_ = nullptr;
};

// The first hello has no previous one: its window is filled back from the session's time by the
// milliseconds that passed since the hello started.
TEST_F(HelloPeerTest, FirstHelloWindowIsFilledInMilliseconds) {
  sink_->onHelloBegin = [](tagHelloSend* send) { send->dwTimeEnd = 100000; };
  Enter();
  ASSERT_TRUE(NextHello(1));
  const std::string body = Hellos()[0].body;
  ASSERT_EQ(body.size(), 99u);
  EXPECT_EQ(body.substr(0, 4), BigEndianWords({100000 - 2000}));
  EXPECT_EQ(body.substr(8, 4), BigEndianWords({100000}));
}

TEST_F(HelloPeerTest, ReplyKeyTooLongForAHeadIsIgnored) {
  std::string reply = std::string("\0\0\x01\x2C", 4) + std::string(300, 'x') + std::string(4, '\0');
  RoomServer::Script s;
  s.body = reply;
  server_.setScript(0x15, s);
  Enter();
  ASSERT_TRUE(NextHello(1));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 1; }));
  ASSERT_TRUE(NextHello(2));
  EXPECT_EQ(Hellos()[1].key, key_);
  // A key that fits is taken.
  s.body = std::string("\0\0\0\x03", 4) + "new" + std::string(4, '\0');
  server_.setScript(0x15, s);
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 2; }));
  ASSERT_TRUE(NextHello(3));
  ASSERT_TRUE(tmt_->runUntil([&] { return sink_->Count("helloend") == 3; }));
  ASSERT_TRUE(NextHello(4));
  EXPECT_EQ(Hellos()[3].key, "new");
}

}  // namespace
