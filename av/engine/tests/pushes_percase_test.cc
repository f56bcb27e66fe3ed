// The server push families: bodies decoded as the tables say, each acknowledged with its own
// sub-command (0x79 with 0x80), delivered to its sink or acknowledged without one, undecodable
// bodies and member counts the body cannot hold left unacknowledged; and the protobuf member
// push through a real processor against the loopback server. One process per case.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/FakeRoomLogic.h"
#include "av/engine/tests/support/PushDelivery.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/arch/xpnet.h"
#include "avbase/tests/support/TestMainThread.h"
#include "tests/peer/room/RoomServer.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;

using avengine_test::Deliver;
using avengine_test::PushOf;

// Builds one queue item as type u16, length u16 and value, both numbers big-endian. Item(2, {0, 0,
// 0, 9}) gives 00 02 00 04 00 00 00 09. The length is taken from the value, so a malformed item is
// made by passing a value too short for its type, not by a false length.
Bytes Item(std::uint16_t type, const Bytes& value) {
  Bytes b;
  avengine_test::Be(b, type, 2);
  avengine_test::Be(b, value.size(), 2);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Keeps each call as one row: type, both lengths, then 1 for each payload pointer that was null.
// The payload bytes are not copied, so tests can check lengths and null pointers but not contents.
class EmbedRecorder final : public IEmbedCmdSink {
 public:
  void OnNotify(std::uint16_t type, const std::uint8_t* d1, std::uint32_t l1,
                const std::uint8_t* d2, std::uint32_t l2) override {
    calls.push_back({type, l1, l2, d1 == nullptr ? 1u : 0u, d2 == nullptr ? 1u : 0u});
  }
  std::vector<std::vector<std::uint32_t>> calls;
};

// Adds one mask per callback, so the size of masks is also the number of calls. The other two
// fields hold values from the latest call.
class MicRecorder final : public IMicDataSink {
 public:
  void OnMicData(std::uint32_t mask, const tagMicData* data) override {
    masks.push_back(mask);
    last = data->dwValue2;
    orderChanges = data->vecOrderChange.GetCount();
  }
  std::vector<std::uint32_t> masks;
  std::uint32_t last = 0;
  std::uint32_t orderChanges = 0;
};

class SecurityRecorder final : public Sc0x60_0x61::IGroupVideoSecuritySetNotifySink {
 public:
  void OnSecuritySet(std::uint8_t flag) override { flags.push_back(flag); }
  std::vector<std::uint8_t> flags;
};

// Flattens each delivered member array into one row of uin and uConnUser pairs, so two members
// give four numbers. An empty array still adds an empty row, which tells a delivered empty list
// from no delivery.
class MembersRecorder final : public IUserVideoStateSink {
 public:
  void OnUserVideoState(bi_array* members) override {
    // The loopback test reads lists from the test body while pushes arrive through a real
    // processor, so both sides take this mutex.
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::uint64_t> row;
    for (std::int32_t i = 0; i < members->GetCount(); ++i) {
      bi_object* object = nullptr;
      if (!members->GetObject(i, &object)) continue;
      auto* info = static_cast<tagAVGUserInfo*>(object);
      row.push_back(info->u64Uin);
      row.push_back(info->uConnUser);
      // GetObject hands out a reference that has to be given back for each entry, after its fields
      // have been read.
      object->Release();
    }
    lists.push_back(row);
  }
  std::mutex mu;
  std::vector<std::vector<std::uint64_t>> lists;
};

// GoogleTest builds a new fixture for each test, so the fake processor's acknowledgement list
// starts empty and tests may index it from 0.
class PushesTest : public ::testing::Test {
 protected:
  void SetUp() override { processor_ = new avengine_test::FakeCsProcessor; }
  void TearDown() override { processor_->Release(); }
  avengine_test::FakeCsProcessor* processor_ = nullptr;
};

TEST_F(PushesTest, EmbeddedCommandWithAndWithoutSink) {
  auto* sink = new EmbedRecorder;
  // The body is type 0x0102, then two payloads with u16 lengths: 01 02 00 02 07 08 00 00. The
  // second has length 0 and is expected at the sink as a null pointer, hence the final 1 in the
  // row.
  Bytes body;
  avengine_test::Be(body, 0x0102, 2);
  avengine_test::Be(body, 2, 2);
  body.push_back(7);
  body.push_back(8);
  avengine_test::Be(body, 0, 2);
  ASSERT_TRUE((Deliver<Sc0x64_0x65::CScPushJob>(processor_, sink, 0x64, body)));
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0], (std::vector<std::uint32_t>{0x0102, 2, 0, 0, 1}));
  // The recorder type is spelled out because a bare nullptr gives the template nothing to deduce
  // the sink type from.
  ASSERT_TRUE((Deliver<Sc0x64_0x65::CScPushJob, EmbedRecorder>(processor_, nullptr, 0x64, body)));
  ASSERT_EQ(processor_->acks.size(), 2u);
  EXPECT_EQ(processor_->acks[1].sub, 0x65);
  EXPECT_EQ(processor_->acks[1].body, (Bytes{0, 0, 0, 0}));
  // A second payload cut short: no sink call, no acknowledgement.
  Bytes cut = body;
  // This is the low byte of the second length, so the body now announces five bytes and ends
  // there.
  cut.back() = 5;
  EXPECT_FALSE((Deliver<Sc0x64_0x65::CScPushJob>(processor_, sink, 0x64, cut)));
  EXPECT_EQ(processor_->acks.size(), 2u);
  sink->Release();
}

// The announced count does not have to match the items: two items under a count of 3 and one item
// under a count of 0 both decode. The mask is not one bit per type either: type 2 alone gives 2,
// while 2 with 5 and 3 with 4 both give 7. An item whose value does not fit its type fails the
// whole push.
TEST_F(PushesTest, MicrophoneQueueItemsAndTheirMask) {
  struct Row {
    const char* name;
    std::uint16_t count;
    Bytes items;
    bool ok;
    std::uint32_t mask;
  };
  // Layout of the type 1 value: u8, u32, u64, then a u16 list count at offset 13 (1 + 4 + 8),
  // followed by 12 bytes for the list and what comes after it.
  Bytes type1;
  type1.push_back(1);
  avengine_test::Be(type1, 5, 4);
  avengine_test::Be(type1, 6, 8);
  avengine_test::Be(type1, 1, 2);
  avengine_test::Be(type1, 0x42, 8);
  avengine_test::Be(type1, 1, 2);
  avengine_test::Be(type1, 2, 2);
  Bytes type1Huge = type1;
  // Offsets 13 and 14 are the big-endian list count. With both set to 0xFF the item announces
  // 65535 entries, far more than the 12 bytes behind the count can hold.
  type1Huge[13] = 0xFF;  // 255 order changes in 12 bytes
  type1Huge[14] = 0xFF;
  const Row rows[] = {
      {"7, 2, 4", 2, [&] {
         Bytes b = Item(7, {1});
         for (const Bytes& i : {Item(2, {0, 0, 0, 9}), Item(4, {1})}) b.insert(b.end(), i.begin(), i.end());
         return b;
       }(), true, 6},
      {"three announced, two there", 3, [&] {
         Bytes b = Item(2, {0, 0, 0, 9});
         Bytes i = Item(5, {1});
         b.insert(b.end(), i.begin(), i.end());
         return b;
       }(), true, 7},
      {"none announced, one read", 0, Item(2, {0, 0, 0, 9}), true, 2},
      {"3 and 4", 2, [&] {
         Bytes b = Item(3, {0, 0, 0, 1});
         Bytes i = Item(4, {1});
         b.insert(b.end(), i.begin(), i.end());
         return b;
       }(), true, 7},
      {"type 1 with its list", 1, Item(1, type1), true, 1},
      {"a value short of its type", 1, Item(2, {0, 0}), false, 0},
      {"order changes past the item", 1, Item(1, type1Huge), false, 0},
  };
  for (const Row& row : rows) {
    // A new sink per row means its mask list describes this row alone. The processor is shared by
    // the rows, so acknowledgements are compared with the count taken just before delivery.
    auto* sink = new MicRecorder;
    Bytes body;
    avengine_test::Be(body, row.count, 2);
    body.insert(body.end(), row.items.begin(), row.items.end());
    const size_t acks = processor_->acks.size();
    EXPECT_EQ((Deliver<Sc0x79_0x80::CScPushJob>(processor_, sink, 0x79, body)), row.ok) << row.name;
    if (row.ok) {
      ASSERT_EQ(sink->masks.size(), 1u) << row.name;
      EXPECT_EQ(sink->masks[0], row.mask) << row.name;
      // This has to be an ASSERT: the checks below use back(), which is this row's acknowledgement
      // only if one was added.
      ASSERT_EQ(processor_->acks.size(), acks + 1) << row.name;
      EXPECT_EQ(processor_->acks.back().sub, 0x80) << row.name;
      EXPECT_TRUE(processor_->acks.back().body.empty()) << row.name;
    } else {
      EXPECT_TRUE(sink->masks.empty()) << row.name;
      EXPECT_EQ(processor_->acks.size(), acks) << row.name;
    }
    sink->Release();
  }
  // Acknowledged without a sink too.
  const size_t before = processor_->acks.size();
  // The body is count 1, then item type 4 with length 1 and value 1.
  ASSERT_TRUE((Deliver<Sc0x79_0x80::CScPushJob, MicRecorder>(processor_, nullptr, 0x79,
                                                             Bytes{0, 1, 0, 4, 0, 1, 1})));
  EXPECT_EQ(processor_->acks.size(), before + 1);
}

// The three leading flags are combined into one: 1, 1, 0 gives 0, and 3, 1, 1 gives 1 rather than
// 3. After them come a u16 length with its text and a u32. The last body stops halfway through the
// length and is refused.
TEST_F(PushesTest, SecuritySetPassesTheAndOfItsFlags) {
  auto* sink = new SecurityRecorder;
  for (const Bytes& flags : {Bytes{1, 1, 0}, Bytes{3, 1, 1}}) {
    Bytes body = flags;
    avengine_test::Be(body, 2, 2);
    body.push_back('o');
    body.push_back('k');
    avengine_test::Be(body, 9, 4);
    ASSERT_TRUE((Deliver<Sc0x60_0x61::CScPushHandler>(processor_, sink, 0x60, body)));
  }
  EXPECT_EQ(sink->flags, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(processor_->acks.back().sub, 0x61);
  EXPECT_FALSE((Deliver<Sc0x60_0x61::CScPushHandler>(processor_, sink, 0x60, Bytes{1, 1, 1, 0})));
  EXPECT_EQ(processor_->acks.size(), 2u);
  sink->Release();
}

TEST_F(PushesTest, MemberVideoStatesAndCountsBeyondTheBody) {
  auto* sink = new MembersRecorder;
  // A member count of 0 followed by the trailing u32. An empty list is a valid push: the sink is
  // called and the acknowledgement goes out.
  Bytes empty = {0, 0, 0, 0, 0, 0};
  ASSERT_TRUE((Deliver<Sc0x4F_0x50::CScPushJob>(processor_, sink, 0x4F, empty)));
  ASSERT_EQ(sink->lists.size(), 1u);
  EXPECT_TRUE(sink->lists[0].empty());
  EXPECT_EQ(processor_->acks.back().sub, 0x50);
  EXPECT_EQ(processor_->acks.back().body, (Bytes{0, 0, 0, 0}));
  Bytes two;
  avengine_test::Be(two, 2, 2);
  // Each member takes ten bytes, a u64 uin and two single bytes. The values 1 and 2 in those bytes
  // leave uConnUser at 0, as the expected row shows.
  for (std::uint64_t uin : {0x11ull, 0x22ull}) {
    avengine_test::Be(two, uin, 8);
    two.push_back(1);
    two.push_back(2);
  }
  avengine_test::Be(two, 0, 4);
  ASSERT_TRUE((Deliver<Sc0x4F_0x50::CScPushJob>(processor_, sink, 0x4F, two)));
  EXPECT_EQ(sink->lists[1], (std::vector<std::uint64_t>{0x11, 0, 0x22, 0}));
  // 65535 members announced in a short body: no entry is made, nothing is acknowledged.
  Bytes huge = {0xFF, 0xFF};
  // The 24 bytes have room for two ten-byte members and the trailing u32, while 65535 members
  // would need 655350 bytes.
  huge.insert(huge.end(), 24, 0);
  EXPECT_FALSE((Deliver<Sc0x4F_0x50::CScPushJob>(processor_, sink, 0x4F, huge)));
  EXPECT_EQ(processor_->acks.size(), 2u);
  EXPECT_EQ(sink->lists.size(), 2u);
  sink->Release();
}

// The protobuf member push from the loopback server through a real processor.
TEST(PushesLoopback, ProtobufMemberPushIsListedAndAcknowledgedWith0x150) {
  auto& tmt = avbase_test::TestMainThread::get();
  constexpr std::uint64_t kUin = 0x0000000800000001ull;
  AVGAPI_SetSDKEnv(kUin, 7, 1, xp::strutf16(), 1);
  peer::room::RoomServer server;
  // The server's target, the SDK environment and the room info have to agree on the uin and on
  // room 4.
  server.setTarget(kUin, 4);
  auto* room = new tagRoomInfo;
  room->dwRoomID = 4;
  std::vector<tagCsServerEntry> entries(1);
  entries[0].dwIP = xpnet_inet_addr("127.0.0.1");
  entries[0].wPort = server.tcpPort();
  entries[0].cTCP = 1;
  auto* logic = new avengine_test::FakeRoomLogic(entries, room);
  IAVGCsProcessor* processor = nullptr;
  ASSERT_TRUE(logic->CreateCsProcessor(&processor));
  auto* sink = new MembersRecorder;
  // The lambda captures the processor pointer by value, so it can be installed only after
  // CreateCsProcessor has filled it in.
  logic->onPBPush = [processor, sink](tagPBCmdPacket* push) {
    if (push->dwSubCmd != 0x14F) return;
    Sc0x14F_0x150::CCmdCodec codec;
    tag_pt_obj* record = nullptr;
    const bool ok = codec.DecodeRecord(push->bufBody.m_pData, push->bufBody.m_uLength, &record,
                                       nullptr);
    auto* recv = dynamic_cast<Sc0x14F_0x150::tagDataRecv*>(record);
    if (ok && recv != nullptr) {
      bi_array* array = nullptr;
      // The sink is called before the acknowledgement is sent, so once the test has seen the
      // acknowledgement the list is already recorded.
      if (MakeUserInfoArray(recv->vecMembers, true, &array)) {
        sink->OnUserVideoState(array);
        array->Release();
      }
      auto* ack = new Sc0x14F_0x150::tagDataReply;
      processor->SendPBPushReply(push, ack, &codec);
      ack->Release();
    }
    // The release stands outside the success branch because a record may be set even when decoding
    // fails or the cast gives null.
    if (record != nullptr) record->Release();
  };
  ASSERT_TRUE(processor->Connect());
  // The push is sent only after the processor reports state 2 and the server has its TCP client,
  // so there is a connection to carry it.
  ASSERT_TRUE(tmt.runUntil([&] { return processor->GetCsState() == 2; }));
  ASSERT_TRUE(server.waitForTcpClient());

  // Three elements, the second without field 3; the third marked connected.
  auto element = [](std::uint64_t uin, bool withThird, bool conn) {
    Bytes e;
    avengine_test::PbUint(e, 1, uin);
    avengine_test::PbUint(e, 2, 0x101);
    if (withThird) avengine_test::PbUint(e, 3, 2);
    if (conn) avengine_test::PbUint(e, 8, 1);
    return e;
  };
  // The elements repeat as field 1 of the list message, which is itself field 24 of the body.
  Bytes list;
  avengine_test::PbBytes(list, 1, element(0x31, true, false));
  avengine_test::PbBytes(list, 1, element(0x32, false, false));
  avengine_test::PbBytes(list, 1, element(0x33, true, true));
  Bytes body;
  avengine_test::PbBytes(body, 24, list);
  server.sendPBPush(0x14F, std::string(body.begin(), body.end()));
  ASSERT_TRUE(server.waitForAcks(1));
  const auto ack = server.acks()[0];
  EXPECT_EQ(ack.sub, 0x150);
  // An empty field 24: its tag is 24 * 8 + 2 = 194, which as a varint is C2 01, and the length is
  // 0.
  EXPECT_EQ(ack.body, std::string("\xC2\x01\x00", 3));
  {
    std::lock_guard<std::mutex> lock(sink->mu);
    ASSERT_EQ(sink->lists.size(), 1u);
    // The element 0x32, sent without field 3, is dropped from the list without failing the push.
    // Field 8 is what turns uConnUser to 1 for 0x33.
    EXPECT_EQ(sink->lists[0], (std::vector<std::uint64_t>{0x31, 0, 0x33, 1}));
  }
  // A body without field 24: no acknowledgement.
  server.sendPBPush(0x14F, std::string("\x0A\x00", 2));
  // The good body follows the refused one on the same connection and serves as a marker: the
  // second acknowledgement awaited below is the one it draws.
  server.sendPBPush(0x14F, std::string(body.begin(), body.end()));
  ASSERT_TRUE(server.waitForAcks(2));
  EXPECT_EQ(server.acks().size(), 2u);

  // The handler holds raw pointers to the processor and the sink, so it is removed before either
  // is released.
  logic->onPBPush = nullptr;
  processor->Release();
  logic->Detach();
  // Runs the main thread until the test's own reference is the last one, so that the Release below
  // is the final one.
  tmt.runUntil([&] { return logic->GetRefCountForTesting() == 1; });
  logic->Release();
  sink->Release();
  room->Release();
}

}  // namespace
