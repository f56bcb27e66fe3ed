// The microphone-data holder: the get command's flags, masks and reply bodies, a second get
// while one is pending, the set command as 0x77 with its 0x78 reply from the loopback server,
// the 0x79 push acknowledged without a sink, and a holder destroyed with a get pending.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/MicData.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;

// Keeps one {result, dwValue2} pair per answer. A null data pointer is stored as -1, so a failed
// get reads as {-2, -1}, and the length of the list shows how often the caller was answered.
class MicGetRecorder final : public IAVMicGetDataCallback {
 public:
  void OnMicGetData(std::int32_t eResult, Cs0x75_0x76::tagDataReply*, const tagMicGetData* data,
                    std::uint32_t) override {
    results.push_back({eResult, data != nullptr ? static_cast<std::int32_t>(data->dwValue2) : -1});
  }
  std::vector<std::vector<std::int32_t>> results;
};

class MicSetRecorder final : public IAVMicChangeDataCallback {
 public:
  // Stores {result, mask, value of the first entry}, with -1 standing for a null entry pointer;
  // the reply record itself is not looked at.
  void OnMicChangeData(std::int32_t eResult, Cs0x77_0x78::tagDataReply*,
                       const tagMicSetEntry* first, std::uint32_t mask) override {
    results.push_back({eResult, static_cast<std::int32_t>(mask),
                       first != nullptr ? static_cast<std::int32_t>(first->dwValue) : -1});
  }
  std::vector<std::vector<std::int32_t>> results;
};

// Encodes the i-th sent record with the codec it was sent with, so the bytes compared are those of
// the command's own encoder. An index past the end throws from at().
Bytes BodyOf(avengine_test::FakeCsProcessor* processor, size_t i) {
  CBIBuffer body;
  EXPECT_TRUE(processor->sent.at(i).codec->EncodeRecord(processor->sent.at(i).send, &body));
  return Bytes(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize());
}

// The first three flags give bits 0x1, 0x2 and 0x4; the fourth and fifth share 0x10, so setting
// both still counts once. The body is two bytes holding the number of mask bits: flags 1, 2 and 5
// give 0x13, three bits, hence {0, 3}.
TEST(MicHolder, GetFlagsBecomeMaskAndBody) {
  struct Row {
    bool f[5];
    std::uint32_t mask;
    Bytes body;
  };
  const Row rows[] = {
      {{false, false, false, true, false}, 0x10, {0, 1}},
      {{false, false, false, false, true}, 0x10, {0, 1}},
      {{true, true, true, true, true}, 0x17, {0, 4}},
      {{true, false, true, false, false}, 0x5, {0, 2}},
      {{true, true, false, false, true}, 0x13, {0, 3}},
      {{false, false, false, true, true}, 0x10, {0, 1}},
  };
  for (const Row& row : rows) {
    auto* processor = new avengine_test::FakeCsProcessor;
    CRoomHandlers holder;
    holder.SetCsProcessor(processor);
    holder.SetCsProcessor(nullptr);  // keeps the processor
    auto* cb = new MicGetRecorder;
    ASSERT_TRUE(holder.GetMicData(row.f[0], row.f[1], row.f[2], row.f[3], row.f[4], cb));
    auto* send = dynamic_cast<Cs0x75_0x76::tagDataSend*>(processor->sent.at(0).send);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->dwTypeMask, row.mask);
    EXPECT_EQ(BodyOf(processor, 0), row.body);
    EXPECT_TRUE(processor->sent[0].mainThread);
    // Answers the get while the holder is still alive, since a holder that goes with a get pending
    // drops it. The timeout reaches the caller as -2 with no data.
    processor->Complete(0, EAVGCALLBACK_TIMEOUT, nullptr);
    EXPECT_EQ(cb->results, (std::vector<std::vector<std::int32_t>>{{-2, -1}}));
    cb->Release();
    processor->Release();
  }
}

TEST(MicHolder, GetReplyBodies) {
  struct Row {
    const char* name;
    Bytes body;
    bool ok;
    std::uint32_t value2;
  };
  // A body is a two-byte value, then a two-byte item count, then items of two-byte type, two-byte
  // length and data. In "items", type 2 with length 4 carries the 5 that lands in dwValue2, and
  // the type 9 item after it changes nothing. The three bytes left over in "truncated item ends"
  // cannot fill an item's four-byte head.
  const Row rows[] = {
      {"value only", {0, 7}, true, 0},
      {"one byte", {0}, false, 0},
      {"items", {0, 7, 0, 2, 0, 2, 0, 4, 0, 0, 0, 5, 0, 9, 0, 1, 1}, true, 5},
      {"later replaces", {0, 7, 0, 2, 0, 2, 0, 4, 0, 0, 0, 5, 0, 2, 0, 4, 0, 0, 0, 6}, true, 6},
      {"truncated item ends", {0, 7, 0, 1, 0, 2, 0, 4, 0, 0, 0, 5, 0, 3, 0}, true, 5},
      {"value short of its type", {0, 7, 0, 1, 0, 2, 0, 2, 0, 0}, false, 0},
      {"type 1", {0, 7, 0, 1, 0, 1, 0, 11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 9}, true, 0},
  };
  for (const Row& row : rows) {
    Cs0x75_0x76::CCmdCodec codec;
    tag_pt_obj* record = nullptr;
    EXPECT_EQ(codec.DecodeRecord(row.body.data(), static_cast<std::uint32_t>(row.body.size()),
                                 &record, nullptr),
              row.ok)
        << row.name;
    auto* reply = dynamic_cast<Cs0x75_0x76::tagDataReply*>(record);
    if (row.ok && reply != nullptr) EXPECT_EQ(reply->stData.dwValue2, row.value2) << row.name;
    // The decoded record comes with a reference the caller must drop; a rejected body may leave
    // the pointer null.
    if (record != nullptr) record->Release();
  }
}

TEST(MicHolder, SecondGetWhilePendingKeepsTheFirstCaller) {
  auto* processor = new avengine_test::FakeCsProcessor;
  auto* first = new MicGetRecorder;
  auto* second = new MicGetRecorder;
  {
    // The holder lives in its own scope so that its destructor runs before the checks on the
    // processor, which outlives it.
    CRoomHandlers holder;
    holder.SetCsProcessor(processor);
    ASSERT_TRUE(holder.GetMicData(true, false, false, false, false, first));
    // The refused get must leave the pending one alone: the single reply below goes to the first
    // callback with type 2's value 8, and the second callback hears nothing.
    EXPECT_FALSE(holder.GetMicData(false, true, false, false, false, second));
    const Bytes reply = {0, 1, 0, 1, 0, 2, 0, 4, 0, 0, 0, 8};
    processor->Complete(0, EAVGCALLBACK_OK, &reply);
    EXPECT_EQ(first->results, (std::vector<std::vector<std::int32_t>>{{0, 8}}));
    EXPECT_TRUE(second->results.empty());

    // A get pending when the holder goes: dropped at the processor, nobody answered.
    ASSERT_TRUE(holder.GetMicData(true, false, false, false, false, second));
  }
  EXPECT_EQ(processor->cancelled.size(), 1u);
  // If the processor double still lists the cancelled command, a late completion must not reach
  // the callback of a holder that is gone.
  if (!processor->sent.empty()) processor->Complete(0, EAVGCALLBACK_TIMEOUT, nullptr);
  EXPECT_TRUE(second->results.empty());
  first->Release();
  second->Release();
  processor->Release();
}

TEST(MicHolder, SetTravelsAs0x77AndItsReplyAnswersOnceAndPushesAreAcknowledged) {
  auto& tmt = avbase_test::TestMainThread::get();
  constexpr std::uint64_t kUin = 0x0000000900000002ull;
  AVGAPI_SetSDKEnv(kUin, 7, 1, xp::strutf16(), 1);
  peer::room::RoomServer server;
  server.setTarget(kUin, 6);
  // Reply items: type 1 (value 4, text "ab"), type 3 (value 9).
  Bytes items = {0, 2, 0, 1, 0, 10, 0, 0, 0, 4, 0, 0, 0, 2, 'a', 'b', 0, 3, 0, 8,
                 0, 0, 0, 9, 0, 0, 0, 0};
  peer::room::RoomServer::Script script;
  script.body.assign(items.begin(), items.end());
  server.setScript(0x77, script);
  auto* room = new tagRoomInfo;
  room->dwRoomID = 6;
  std::vector<tagCsServerEntry> entries(1);
  entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
  entries[0].wPort = server.tcpPort();
  entries[0].cTCP = 1;
  auto* logic = new avengine_test::FakeRoomLogic(entries, room);
  IAVGCsProcessor* processor = nullptr;
  ASSERT_TRUE(logic->CreateCsProcessor(&processor));
  auto holder = std::make_unique<CRoomHandlers>();
  holder->SetCsProcessor(processor);
  // The push lambda borrows the holder through this plain pointer, so onPush is cleared before the
  // holder is reset.
  CRoomHandlers* raw = holder.get();
  logic->onPush = [raw](tagScPushPacketRecv* push) {
    if (push->wSubCmd == 0x79) raw->OnRecvMicDataPush(push);
  };
  ASSERT_TRUE(processor->Connect());
  ASSERT_TRUE(tmt.runUntil([&] { return processor->GetCsState() == 2; }));
  ASSERT_TRUE(server.waitForTcpClient());

  auto* set = new MicSetRecorder;
  tagMicSetRecord record;
  record.ddwValue1 = 0x0102030405060708ull;
  record.wValue2 = 0x0A0B;
  record.cValue3 = 0x0C;
  record.ddwValue4 = 1;
  ASSERT_TRUE(holder->SetMicData(0x11223344, nullptr, record, set));
  ASSERT_TRUE(tmt.runUntil([&] { return set->results.size() == 1; }));
  // Runs what is still queued on the main loop, so a second answer would show up in the exact
  // comparison that follows.
  tmt.drain();
  // Mask 0x5 is bit 0 for the type 1 item and bit 2 for the type 3 item; 4 is the value of the
  // first item in the reply.
  EXPECT_EQ(set->results, (std::vector<std::vector<std::int32_t>>{{0, 0x5, 4}}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.sub, 0x77);
  // The fields travel big-endian in the order 4 + 8 + 2 + 1 + 8 = 23 bytes. The length is given
  // explicitly because the literal contains zero bytes, which would otherwise end the string
  // early.
  EXPECT_EQ(request.body, std::string("\x11\x22\x33\x44\x01\x02\x03\x04\x05\x06\x07\x08\x0A\x0B\x0C"
                                      "\x00\x00\x00\x00\x00\x00\x00\x01",
                                      23));

  // 0x79 acknowledged with 0x80 and an empty body, no sink registered.
  const std::uint32_t seq = server.sendPush(0x79, std::string("\x00\x01\x00\x04\x00\x01\x01", 7));
  ASSERT_TRUE(server.waitForAcks(1));
  EXPECT_EQ(server.acks()[0].seq, seq);
  EXPECT_EQ(server.acks()[0].sub, 0x80);
  EXPECT_TRUE(server.acks()[0].body.empty());

  logic->onPush = nullptr;
  holder.reset();
  set->Release();
  processor->Release();
  logic->Detach();
  // Work still queued may hold references to the logic. Waiting until only the test's own
  // reference remains makes the Release below the last one.
  tmt.runUntil([&] { return logic->GetRefCountForTesting() == 1; });
  logic->Release();
  room->Release();
}

}  // namespace
