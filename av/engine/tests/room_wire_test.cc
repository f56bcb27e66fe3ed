// Golden frames of the room channel: every packet kind the coder builds or reads, checked
// against bytes written by hand from the layouts, with the edge cases of each kind.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/Network/RoomFramer.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/tests/support/TestFamilies.h"
#include "av/engine/tests/support/WireBytes.h"
#include "avbase/common/xputil.h"
#include "platform/Clock.h"

namespace {

using namespace morvane::av;
using avengine_test::Be;
using avengine_test::Bytes;
using avengine_test::Raw;

// The bytes of the uin, room and instance all differ from each other, so a swapped byte order, a
// shifted offset or two exchanged fields changes the frame.
constexpr std::uint64_t kWireUin = 0x0102030405060708ull;
constexpr std::uint32_t kWireRoom = 0x11223344;
constexpr std::uint32_t kWireInstance = 0x55667788;

Bytes ToBytes(const CBIBuffer& b) {
  return Bytes(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}

// Fixture with one coder bound to one room. CsReply and Push build incoming frames by hand,
// without the coder, so a layout error cannot cancel itself out between encoding and decoding.
class RoomWireTest : public ::testing::Test {
 protected:
  // Expected frames take their tick from xp_gettickcount after the coder has run, so the process
  // clock has to be a manual one that stands still between the two calls.
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    // The uin in the frames comes from this environment, not from the room record. The coder picks
    // it up at the time of a call: the UDT version 1 test sets another uin after SetUp and its
    // frames follow.
    AVGAPI_SetSDKEnv(kWireUin, 7, 0x01020304, xp::strutf16(), 1);
    room_ = new tagRoomInfo;
    room_->dwRoomID = kWireRoom;
    room_->dwRoomInstance = kWireInstance;
    room_->bufAuthKey.SetData(reinterpret_cast<const std::uint8_t*>("KEY"), 3);
    // The factory's pointer is cast down because the tests call the concrete coder; release()
    // hands the ownership over to coder_.
    coder_.reset(static_cast<CPacketCoder*>(CreatePacketCoder(room_).release()));
    ASSERT_EQ(coder_->GetRoomInfo(), room_);
  }
  void TearDown() override {
    // The coder works on this same room record, so it is destroyed before the fixture gives up its
    // reference.
    coder_.reset();
    room_->Release();
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  // A binary CS reply: head, u16-prefixed message, body, end byte.
  static Bytes CsReply(std::uint32_t seq, std::uint16_t sub, std::uint64_t uin,
                       std::uint32_t result, const std::string& msg, const Bytes& body) {
    // Fixed part: mark at 0, length at 1, sequence at 3, sub-command at 7, uin at 9, result at 17,
    // message length at 21. The message starts at 23 and the body follows it directly.
    Bytes f{0x02};
    Be(f, 0x9999, 2);  // a wrong total length: the real size rules
    Be(f, seq, 4);
    Be(f, sub, 2);
    Be(f, uin, 8);
    Be(f, result, 4);
    Be(f, msg.size(), 2);
    Raw(f, msg);
    Raw(f, body);
    f.push_back(0x03);
    return f;
  }
  static Bytes Push(std::uint32_t seq, std::uint16_t sub, std::uint64_t uin, std::uint32_t room,
                    const Bytes& body) {
    Bytes f{0x02};
    // The head takes 1 + 2 + 4 + 2 + 8 + 4 = 21 bytes and the end mark one more, so an empty body
    // gives 22.
    Be(f, 21 + body.size() + 1, 2);
    Be(f, seq, 4);
    Be(f, sub, 2);
    Be(f, uin, 8);
    Be(f, room, 4);
    Raw(f, body);
    f.push_back(0x03);
    return f;
  }

  platform::ManualClock clock_;
  // Reference counted: created in SetUp and given back with Release in TearDown, never deleted
  // directly.
  tagRoomInfo* room_ = nullptr;
  std::unique_ptr<CPacketCoder> coder_;
};

TEST_F(RoomWireTest, CsRequestIsHeadKeyBodyAndReplyCarriesResultAndMessage) {
  auto* send = new Cs0xF1_0xF2::tagDataSend;
  send->dwValue = 0xA0B0C0D0;
  Cs0xF1_0xF2::CCmdCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodeCsCmd(0x1234, send, &codec, &out));
  Bytes want{0x02};
  // 26 bytes stand before the key (its length byte is the last of them) and the end mark makes 27;
  // with the 3-byte key and the 4-byte value the frame is 34 bytes long.
  Be(want, 27 + 3 + 4, 2);
  Be(want, 0x1234, 4);
  Be(want, 0xF1, 2);
  Be(want, kWireUin, 8);
  Be(want, kWireRoom, 4);
  Be(want, kWireInstance, 4);
  want.push_back(3);
  Raw(want, std::string("KEY"));
  Be(want, 0xA0B0C0D0, 4);
  want.push_back(0x03);
  EXPECT_EQ(ToBytes(out), want);

  std::uint16_t sub = 0;
  std::uint32_t seq = 0;
  // Sequence and sub-command sit at offsets 3 and 7 in requests and replies alike, so the request
  // just built can serve as input here.
  ASSERT_TRUE(coder_->PeekCsHead(want.data(), want.size(), &sub, &seq));
  EXPECT_EQ(sub, 0xF1);
  EXPECT_EQ(seq, 0x1234u);

  Bytes body;
  Be(body, 77, 4);
  const Bytes reply = CsReply(0x1234, 0xF2, kWireUin, 5, "busy", body);
  // Moves the tick on so that the receive time checked below must have been written by this
  // decode; one stored earlier would differ by 250.
  clock_.advanceMs(250);
  tagCsCmdDataReply* got = nullptr;
  // A non-zero server result is not a decode failure: the call returns true, and the 5 and its
  // text travel in the record.
  ASSERT_TRUE(coder_->DecodeCsCmdReply(reply.data(), reply.size(), &codec, send, &got));
  // The record is created as the family's own reply type, which is what lets callers cast it down
  // to read the value.
  auto* typed = dynamic_cast<Cs0xF1_0xF2::tagDataReply*>(got);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->dwValue, 77u);
  EXPECT_TRUE(typed->bHadContext);
  EXPECT_EQ(typed->nRetCode, 5);
  EXPECT_STREQ(typed->strRetMsg.GetData(), "busy");
  EXPECT_EQ(room_->dwLastRecvTick.load(), static_cast<std::uint32_t>(xp_gettickcount()));
  got->Release();

  // Matching sequence and sub-command do not make a foreign uin's reply ours.
  const Bytes foreign = CsReply(0x1234, 0xF2, kWireUin + 1, 0, "", body);
  EXPECT_FALSE(coder_->DecodeCsCmdReply(foreign.data(), foreign.size(), &codec, send, &got));
  // got still held the address of the record released above, so this also proves that a refusal
  // overwrites the out pointer with null.
  EXPECT_EQ(got, nullptr);

  // A reply whose family body is short fails but still hands the partly read record out.
  const Bytes shortBody = CsReply(0x1234, 0xF2, kWireUin, 0, "", Bytes{1, 2});
  EXPECT_FALSE(coder_->DecodeCsCmdReply(shortBody.data(), shortBody.size(), &codec, send, &got));
  ASSERT_NE(got, nullptr);
  // The frame said result 0, but the record reads 1, so a caller looking at nRetCode does not take
  // the half-read reply for a success.
  EXPECT_EQ(got->nRetCode, 1);
  // The record belongs to the caller even though the decode returned false; skipping this Release
  // would leak it.
  got->Release();
  send->Release();
}

TEST_F(RoomWireTest, CsRequestRefusesKeyOverOneLengthByte) {
  room_->bufAuthKey.Clear();
  // 256 is the first length that one byte cannot hold: cut to eight bits it would read as 0 and
  // the key would be taken for body. 255, tried next, is the largest that fits.
  Bytes key(256, 'k');
  room_->bufAuthKey.SetData(key.data(), key.size());
  auto* send = new Cs0xF1_0xF2::tagDataSend;
  Cs0xF1_0xF2::CCmdCodec codec;
  CBIBuffer out;
  EXPECT_FALSE(coder_->EncodeCsCmd(1, send, &codec, &out));
  key.pop_back();
  room_->bufAuthKey.SetData(key.data(), key.size());
  ASSERT_TRUE(coder_->EncodeCsCmd(1, send, &codec, &out));
  EXPECT_EQ(out.GetSize(), 27u + 255 + 4);
  // The key length byte follows mark, length, sequence, sub-command, uin, room and instance: 1 + 2
  // + 4 + 2 + 8 + 4 + 4 = 25.
  EXPECT_EQ(out.GetNativeBuf()[25], 255);
  send->Release();
}

TEST_F(RoomWireTest, StreamPacketSendsAs0x17AndReceivesOnlyOwnRoom) {
  const Bytes payload{9, 8, 7, 6, 5};
  CBIBuffer out;
  // The top bit of the sequence is set, so any signed handling on the way would show up in the
  // frame.
  ASSERT_TRUE(coder_->EncodeStream(0x80000001u, payload.data(), payload.size(), &out));
  Bytes want{0x02};
  // A 29-byte head, ending with the 4-byte tick at offset 25, plus the end mark.
  Be(want, 30 + 5, 2);
  Be(want, 0x80000001u, 4);
  Be(want, 0x17, 2);
  Be(want, kWireUin, 8);
  Be(want, kWireRoom, 4);
  Be(want, kWireInstance, 4);
  Be(want, static_cast<std::uint32_t>(xp_gettickcount()), 4);
  Raw(want, payload);
  want.push_back(0x03);
  EXPECT_EQ(ToBytes(out), want);

  Bytes in = want;
  // Offset 8 is the low byte of the sub-command, which turns the sent 0x17 into the received 0x18.
  in[8] = 0x18;
  in[9] = 0xEE;  // another sender
  tagStreamPacket* packet = nullptr;
  ASSERT_TRUE(coder_->DecodeStream(in.data(), in.size(), &packet));
  EXPECT_EQ(packet->wSubCmd, 0x18);
  // The changed byte at offset 9 is the uin's highest. Unlike a command reply, a stream packet is
  // accepted with a uin other than our own, since it names the sender.
  EXPECT_EQ(packet->ddwUin >> 56, 0xEEu);
  EXPECT_EQ(Bytes(packet->bufPayload.m_pData, packet->bufPayload.m_pData + 5), payload);
  packet->Release();

  // Offset 17 is the first byte of the room id, right after the 8-byte uin.
  in[17] ^= 0xFF;  // a foreign room
  EXPECT_FALSE(coder_->DecodeStream(in.data(), in.size(), &packet));
  EXPECT_EQ(packet, nullptr);
}

TEST_F(RoomWireTest, PushOf22BytesAndItsAcknowledgement) {
  const Bytes push = Push(0x00070001, 0xF3, kWireUin, kWireRoom, {});
  ASSERT_EQ(push.size(), 22u);
  tagScPushPacketRecv* recv = nullptr;
  ASSERT_TRUE(coder_->DecodeScPush(push.data(), push.size(), &recv));
  EXPECT_EQ(recv->bufBody.m_uLength, 0u);
  EXPECT_EQ(recv->wSubCmd, 0xF3);

  auto* reply = new Sc0xF3_0xF4::tagDataReply;
  Sc0xF3_0xF4::CCmdCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodeScPushReply(recv, reply, &codec, &out));
  Bytes want{0x02};
  // 29 bytes of head, 4 of codec body and the end mark. The word 1 at offset 25 still belongs to
  // the head; the 0 after it is the body written by the codec.
  Be(want, 34, 2);
  Be(want, 0x00070001, 4);
  Be(want, 0xF4, 2);
  Be(want, kWireUin, 8);
  Be(want, kWireRoom, 4);
  Be(want, kWireInstance, 4);
  // The sequence above is the push's own, echoed so that the acknowledgement can be matched to it;
  // the sub-command is one higher than the push's.
  Be(want, 1, 4);
  Be(want, 0, 4);
  want.push_back(0x03);
  EXPECT_EQ(ToBytes(out), want);

  // Without a codec the record's raw body is the body.
  reply->bufBody.SetData(reinterpret_cast<const std::uint8_t*>("xy"), 2);
  // The output buffer is used a second time. The new size is 29 + 2 + 1 = 32, so the encoder
  // replaces the old frame instead of appending to it.
  ASSERT_TRUE(coder_->EncodeScPushReply(recv, reply, nullptr, &out));
  EXPECT_EQ(out.GetSize(), 32u);
  EXPECT_EQ(std::memcmp(out.GetNativeBuf() + 29, "xy", 2), 0);
  reply->Release();
  recv->Release();

  struct Row {
    const char* what;
    Bytes frame;
  } rows[] = {
      {"foreign uin", Push(1, 0xF3, kWireUin ^ 1, kWireRoom, {})},
      {"foreign room", Push(1, 0xF3, kWireUin, kWireRoom ^ 1, {})},
      {"21 bytes", Bytes(push.begin(), push.end() - 1)},
  };
  // The foreign uin and room differ from ours in a single bit, so a comparison of part of the
  // field would not do. The last row is the valid push without its end mark.
  for (const Row& r : rows) {
    EXPECT_FALSE(coder_->DecodeScPush(r.frame.data(), r.frame.size(), &recv)) << r.what;
    EXPECT_EQ(recv, nullptr) << r.what;
  }
  std::uint16_t sub = 0;
  std::uint32_t seq = 0;
  // Refused although both fields it reads end at offset 9: the length is checked against a whole
  // frame, not just against the bytes needed.
  EXPECT_FALSE(coder_->PeekCsHead(push.data(), 21, &sub, &seq));
}

// A GroupVideoHead written by hand: version, then an access head with the given extra fields.
Bytes PbHead(std::uint32_t version, std::uint32_t seq, std::uint32_t sub, const Bytes& extra) {
  Bytes access;
  avengine_test::PbUint(access, 1, seq);
  avengine_test::PbUint(access, 2, sub);
  avengine_test::PbUint(access, 3, kWireUin);
  // The extra fields go into the access head, after sequence, sub-command and uin. That is where
  // the tests put the result (field 11) and its text (field 12).
  Raw(access, extra);
  Bytes head;
  avengine_test::PbUint(head, 1, version);
  avengine_test::PbBytes(head, 2, access);
  return head;
}

TEST_F(RoomWireTest, ProtobufFrameEncodesHeadAndBody) {
  auto* send = new Cs0xF1_0xF2::tagDataSend;
  send->dwValue = 3;
  send->pBodyExt.Adopt(new tagSimpleBodyExt);
  // Slots count from 0 and protobuf fields from 1, so slot 1 goes out as field 2.
  send->pBodyExt->Set(1, 42);
  Cs0xF1_0xF2::CCmdCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodePBCmd(0x22, send, &codec, &out));
  tagPBCmdPacket* packet = nullptr;
  ASSERT_TRUE(coder_->DecodePBPacket(out.GetNativeBuf(), out.GetSize(), &packet));
  // The 10 bytes around head and body are the start mark, two 4-byte lengths and the end mark.
  EXPECT_EQ(out.GetSize(), packet->dwHeadLen + 4 + 10);
  EXPECT_EQ(out.GetNativeBuf()[0], 0x28);
  EXPECT_EQ(out.GetNativeBuf()[out.GetSize() - 1], 0x29);
  EXPECT_EQ(packet->dwSeq, 0x22u);
  EXPECT_EQ(packet->dwSubCmd, 0xF1u);
  EXPECT_EQ(packet->ddwUin, kWireUin);
  EXPECT_EQ(packet->dwRoomID, kWireRoom);
  EXPECT_EQ(packet->dwRoomInstance, kWireInstance);
  EXPECT_EQ(packet->bufAuthKey.m_uLength, 3u);
  EXPECT_FALSE(packet->HasResult());
  EXPECT_EQ(packet->dwBodyLen, 4u);
  // The extension travels as field 31 holding only value 2 (field 2 = 42): bytes FA 01 02 10 2A.
  const Bytes ext{0xFA, 0x01, 0x02, 0x10, 0x2A};
  // Tag 31 * 8 + 2 = 250 becomes the varint FA 01, then length 2, then tag 2 * 8 + 0 = 0x10 and
  // the value 0x2A. The bytes are searched for, so their place in the frame is left open.
  const Bytes all = ToBytes(out);
  EXPECT_NE(std::search(all.begin(), all.end(), ext.begin(), ext.end()), all.end());
  packet->Release();

  // An acknowledgement with an empty body is H + 10 bytes and carries its result.
  tagPBCmdPacket push;
  // The push needs no more than its sequence here; the uin of the acknowledgement does not have to
  // come from it.
  push.dwSeq = 9;
  // The record is built with the push's sub-command 0x11B and is sent as 0x11C, the same step of
  // one as in the binary frames.
  auto* ack = new tagScPushDataReply(0x11B);
  ack->dwResult = static_cast<std::uint32_t>(-5);
  ASSERT_TRUE(coder_->EncodePBPushReply(&push, ack, nullptr, &out));
  ASSERT_TRUE(coder_->DecodePBPacket(out.GetNativeBuf(), out.GetSize(), &packet));
  EXPECT_EQ(out.GetSize(), packet->dwHeadLen + 10u);
  EXPECT_EQ(packet->dwBodyLen, 0u);
  EXPECT_EQ(packet->dwSubCmd, 0x11Cu);
  EXPECT_TRUE(packet->HasResult());
  // The result is signed on the wire but kept unsigned in the packet: -5 reads as 0x100000000 - 5
  // = 0xFFFFFFFB.
  EXPECT_EQ(packet->dwResult, 0xFFFFFFFBu);
  packet->Release();
  ack->Release();
  send->Release();
}

TEST_F(RoomWireTest, ProtobufFrameDecodeTable) {
  Bytes gbkMsg;
  avengine_test::PbInt32(gbkMsg, 11, -5);
  avengine_test::PbBytes(gbkMsg, 12, Bytes{0xC4, 0xE3, 0xBA, 0xC3});  // "你好" in GBK
  Bytes noResult;
  avengine_test::PbBytes(noResult, 12, Bytes{'h', 'i'});
  Bytes replyBody;
  Be(replyBody, 5, 4);
  Bytes longBody = avengine_test::PbFrame(PbHead(1, 1, 2, {}), replyBody);
  // Offset 5 is the highest byte of the body length, after the mark and the 4-byte head length, so
  // 4 becomes 0x80000004 while the frame itself keeps its size.
  longBody[5] = 0x80;  // body length 0x80000004: takes the end mark too

  struct Row {
    const char* what;
    Bytes frame;
    bool ok;
    // Refused rows leave these out; they are then zero and are not compared, because the loop
    // moves on once it has seen the null packet.
    std::uint32_t seq, sub, result;
    bool hasResult;
  } rows[] = {
      {"head length 0", avengine_test::PbFrame({}, Bytes{1, 2}), true, 0, 0, 1, false},
      {"under 12 bytes", avengine_test::PbFrame({}, {}), false},
      {"result -5 and GBK text", avengine_test::PbFrame(PbHead(1, 7, 0xF2, gbkMsg), replyBody),
       true, 7, 0xF2, 0xFFFFFFFB, true},
      {"no result", avengine_test::PbFrame(PbHead(1, 7, 0xF2, noResult), replyBody), true, 7, 0xF2,
       1, false},
      {"head version 2", avengine_test::PbFrame(PbHead(2, 7, 0xF2, {}), {}), false},
      {"body length >= 0x80000000", longBody, false},
      {"garbage head", avengine_test::PbFrame(Bytes{0xFF, 0xFF, 0xFF}, {}), false},
      {"short", Bytes{0x28, 0, 0, 0, 5, 0, 0, 0, 0, 1, 2, 0x29}, false},
  };
  // The first two rows mark the smallest frame: no head and 2 body bytes make 12 bytes and pass
  // with sequence and sub-command 0, while no head and no body make 10 and are refused.
  for (const Row& r : rows) {
    tagPBCmdPacket* p = nullptr;
    ASSERT_EQ(coder_->DecodePBPacket(r.frame.data(), r.frame.size(), &p), r.ok) << r.what;
    if (!r.ok) {
      EXPECT_EQ(p, nullptr) << r.what;
      continue;
    }
    EXPECT_EQ(p->dwSeq, r.seq) << r.what;
    EXPECT_EQ(p->dwSubCmd, r.sub) << r.what;
    EXPECT_EQ(p->dwResult, r.result) << r.what;
    // dwResult is 1 when field 11 is absent, the same as if the server had sent a 1. HasResult is
    // what tells the two apart.
    EXPECT_EQ(p->HasResult(), r.hasResult) << r.what;
    p->Release();
  }

  // Field 12 arrives as UTF-16; the reply record keeps it as UTF-8.
  const Bytes frame = avengine_test::PbFrame(PbHead(1, 7, 0xF2, gbkMsg), replyBody);
  tagPBCmdPacket* p = nullptr;
  ASSERT_TRUE(coder_->DecodePBPacket(frame.data(), frame.size(), &p));
  // Four GBK bytes are two characters, hence two UTF-16 units.
  ASSERT_EQ(p->strErrMsg.m_uLength, 2u);
  EXPECT_EQ(p->strErrMsg.m_pData[0], u'\u4f60');
  EXPECT_EQ(p->strErrMsg.m_pData[1], u'\u597d');
  Cs0xF1_0xF2::CCmdCodec codec;
  tagCsCmdDataReply* reply = nullptr;
  ASSERT_TRUE(coder_->DecodePBCmdReply(p, &codec, nullptr, &reply));
  // The unsigned 0xFFFFFFFB of the packet turns back into the signed -5 in the reply record.
  EXPECT_EQ(reply->nRetCode, -5);
  EXPECT_STREQ(reply->strRetMsg.GetData(), "\u4f60\u597d");
  reply->Release();
  p->Release();

  // A reply without field 11 is refused.
  const Bytes bare = avengine_test::PbFrame(PbHead(1, 7, 0xF2, noResult), replyBody);
  // The packet itself decodes, as in the table above; it is the step from packet to command reply
  // that insists on a result.
  ASSERT_TRUE(coder_->DecodePBPacket(bare.data(), bare.size(), &p));
  EXPECT_FALSE(coder_->DecodePBCmdReply(p, &codec, nullptr, &reply));
  EXPECT_EQ(reply, nullptr);
  p->Release();
}

TEST_F(RoomWireTest, UdtVersion1FrameAndCommandReply) {
  // The uin must fit the 32-bit field for a v1 reply to be ours.
  AVGAPI_SetSDKEnv(0x0A0B0C0D, 7, 0x01020304, xp::strutf16(), 1);
  const Bytes payload{1, 2, 3};
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodeUDT(0xA1, 0x00C0FFEE, payload.data(), payload.size(), &out));
  const std::uint64_t tick = xp_gettickcount();
  Bytes want{0x02};
  // The head is 31 bytes long, with the uin cut down to 4 bytes at offset 13, and the end mark
  // makes 32.
  Be(want, 32 + 3, 2);
  Be(want, 0x00C0FFEE, 4);
  Be(want, 0xA1, 2);
  Be(want, 0x00C0FFEE, 4);  // the same value again at offset 9
  Be(want, 0x0A0B0C0D, 4);
  Be(want, kWireRoom, 4);
  Be(want, kWireInstance, 4);
  // The tick goes out twice: its low 16 bits at offset 25, then its low 32 bits at offset 27.
  Be(want, tick & 0xFFFF, 2);
  Be(want, tick & 0xFFFFFFFF, 4);
  Raw(want, payload);
  want.push_back(0x03);
  EXPECT_EQ(ToBytes(out), want);

  auto* send = new Cs0xF1_0xF2::tagDataSend;
  send->dwValue = 9;
  Cs0xF1_0xF2::CCmdCodec codec;
  ASSERT_TRUE(coder_->EncodeUDTCmd(0x33, send, &codec, &out));
  Bytes reply = ToBytes(out);
  // Changing the low byte of the sub-command turns our own request into its reply. The body can
  // stay, since request and reply both hold one 4-byte value, and the 9 comes back.
  reply[8] = 0xF2;
  tagCsCmdDataReply* got = nullptr;
  ASSERT_TRUE(coder_->DecodeUDTCmdReply(reply.data(), reply.size(), &codec, send, &got));
  EXPECT_EQ(static_cast<Cs0xF1_0xF2::tagDataReply*>(got)->dwValue, 9u);
  EXPECT_EQ(got->nRetCode, 1);  // a UDT head carries no server result
  got->Release();

  // The low 32 bits still equal the 0x0A0B0C0D in the frame, so a comparison of truncated uins
  // would wrongly accept this reply.
  AVGAPI_SetSDKEnv(0x10A0B0C0D, 7, 0x01020304, xp::strutf16(), 1);  // over 32 bits
  EXPECT_FALSE(coder_->DecodeUDTCmdReply(reply.data(), reply.size(), &codec, send, &got));
  send->Release();
}

TEST_F(RoomWireTest, UdtVersion2FrameGroupIdAndCommand) {
  room_->dwGroupID = 0x7E7E7E7E;
  const Bytes payload{4, 5};
  // One extension item: type 1, length 8, then eight bytes of value. The frame encoder copies it
  // as it is.
  const Bytes ext{0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  CBIBuffer out;
  ASSERT_TRUE(coder_->EncodeUDT_V2(0x1A1, 77, payload.data(), payload.size(), ext.data(),
                                   ext.size(), &out, 3, 3001));
  const std::uint64_t tick = xp_gettickcount();
  Bytes want{0x02};
  // The head is 42 bytes: 25 up to the instance, 2 and 8 for the ticks, 1 for the sub-type, 4 for
  // its sequence, 2 for the extension length. The end mark makes 43.
  Be(want, 43 + ext.size() + payload.size(), 2);
  Be(want, 77, 4);
  Be(want, 0x1A1, 2);
  Be(want, kWireUin, 8);
  Be(want, kWireRoom, 4);
  Be(want, kWireInstance, 4);
  Be(want, tick & 0xFFFF, 2);
  // The wide field is 8 bytes, but the tick in it is cut to 32 bits, so its upper half is zero.
  Be(want, tick & 0xFFFFFFFF, 8);
  want.push_back(3);
  Be(want, 3001, 4);
  Be(want, ext.size(), 2);
  Raw(want, ext);
  Raw(want, payload);
  want.push_back(0x03);
  EXPECT_EQ(ToBytes(out), want);

  // A re-get request carries the group id in the wide field at offset 27.
  ASSERT_TRUE(coder_->EncodeUDT_V2(0x1A5, 5, nullptr, 0, nullptr, 0, &out, 0, 0));
  // Bytes 27 to 34 hold the tick in the frame above; for sub-command 0x1A5 the group id takes that
  // place.
  Bytes regetHead(out.GetNativeBuf() + 27, out.GetNativeBuf() + 35);
  Bytes wantWide;
  Be(wantWide, 0x7E7E7E7E, 8);
  EXPECT_EQ(regetHead, wantWide);

  // A command frame: sub-type 0, sub-type sequence 0, no extension, body right after 42.
  auto* send = new Cs0xF1_0xF2::tagDataSend;
  send->dwValue = 0x01020304;
  Cs0xF1_0xF2::CCmdCodec codec;
  ASSERT_TRUE(coder_->EncodeUDTCmd_V2(0x44, send, &codec, &out));
  Bytes cmd = ToBytes(out);
  ASSERT_EQ(cmd.size(), 43u + 4);
  // The seven zero bytes are the sub-type (1), its sequence (4) and the extension length (2).
  EXPECT_EQ(Bytes(cmd.begin() + 35, cmd.begin() + 42), Bytes(7, 0));
  EXPECT_EQ(Bytes(cmd.begin() + 42, cmd.begin() + 46), (Bytes{1, 2, 3, 4}));

  cmd[8] = 0xF2;
  tagCsCmdDataReply* got = nullptr;
  ASSERT_TRUE(coder_->DecodeUDTCmdReply_V2(cmd.data(), cmd.size(), &codec, send, &got));
  EXPECT_EQ(static_cast<Cs0xF1_0xF2::tagDataReply*>(got)->dwValue, 0x01020304u);
  got->Release();
  // Offset 9 is the highest byte of the uin, which version 2 carries in full, so a difference
  // above 32 bits is noticed as well.
  cmd[9] ^= 1;  // another uin
  EXPECT_FALSE(coder_->DecodeUDTCmdReply_V2(cmd.data(), cmd.size(), &codec, send, &got));
  send->Release();
}

TEST(RoomWireUdtAck, CountBeyondPayloadYieldsOnlyPresentSequences) {
  Bytes body;
  Be(body, 1, 2);  // resend on
  Be(body, 3, 2);  // says three
  Be(body, 0x11111111, 4);
  Be(body, 0x2222, 2);  // half an entry
  udtns::UDTAckBody ack;
  ASSERT_TRUE(ack.Parse(body.data(), body.size()));
  // The count is kept as sent, while the list holds the one whole entry found in the 6 bytes after
  // the two words. Code that walks the sequences has to go by the size of vecSeq, not by wCount.
  EXPECT_EQ(ack.wCount, 3);
  EXPECT_EQ(ack.vecSeq, std::vector<std::uint32_t>{0x11111111});
}

TEST(RoomWireExtension, MelvarStampItemAndSkipping) {
  CTLVCodec tlv;
  ASSERT_TRUE(tlv.PutTLV(kTLVTypeMelvarStamp, 3, reinterpret_cast<const std::uint8_t*>("abc")));
  // An empty item needs no value pointer and still writes its 4-byte head of type and length.
  // Items are appended in call order, and a repeated type does not replace the earlier one.
  ASSERT_TRUE(tlv.PutTLV(9, 0, nullptr));
  ASSERT_TRUE(tlv.PutTLVUInt64(kTLVTypeMelvarStamp, 0x0102030405060708ull));
  CBIBuffer buf;
  ASSERT_TRUE(tlv.GetBuffer(&buf));
  Bytes want;
  Be(want, 1, 2);
  Be(want, 3, 2);
  Raw(want, std::string("abc"));
  Be(want, 9, 2);
  Be(want, 0, 2);
  Be(want, 1, 2);
  Be(want, 8, 2);
  Be(want, 0x0102030405060708ull, 8);
  EXPECT_EQ(ToBytes(buf), want);

  // The 3-byte type-1 item is skipped; the 8-byte one is the stamp.
  std::uint64_t stamp = 0;
  // The search steps over 4 + 3 bytes, then over the empty item's 4, and reaches the stamp at
  // offset 11. Its value fills offsets 15 to 22, so taking one byte away leaves 7 of the 8
  // announced.
  ASSERT_TRUE(TLVFindUInt64(want.data(), want.size(), kTLVTypeMelvarStamp, &stamp));
  EXPECT_EQ(stamp, 0x0102030405060708ull);
  // Truncated inside the stamp: nothing found, nothing read past the end.
  EXPECT_FALSE(TLVFindUInt64(want.data(), want.size() - 1, kTLVTypeMelvarStamp, &stamp));
}

TEST(RoomWireFramer, LengthTable) {
  // The shortest input the parser can judge is 9 bytes: the mark and two big-endian words, which
  // are the head and body lengths in a protobuf frame.
  auto head = [](std::uint8_t first, std::uint32_t a, std::uint32_t b) {
    Bytes h{first};
    Be(h, a, 4);
    Be(h, b, 4);
    return h;
  };
  Bytes binary{0x02, 0x00, 0x22, 0, 0, 0, 0, 0, 0};
  Bytes binaryShort{0x02, 0x00, 0x08, 0, 0, 0, 0, 0, 0};
  Bytes binaryMax{0x02, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* what;
    Bytes head;
    // Kept apart from the size of head: the last row passes 9 bytes of memory but announces 8, so
    // the parser has to go by the announced count.
    std::uint32_t avail;
    bool ok;
    std::uint32_t len;
  } rows[] = {
      {"binary: u16 at offset 1", binary, 9, true, 0x22},
      {"binary: 65535", binaryMax, 9, true, 65535},
      {"binary under 9", binaryShort, 9, false, 0},
      {"protobuf: H + B + 10", head(0x28, 20, 4), 9, true, 34},
      {"protobuf: empty", head(0x28, 0, 0), 9, true, 10},
      {"protobuf over the maximum", head(0x28, 65000, 600), 9, false, 0},
      {"protobuf sum wraps u32", head(0x28, 0xFFFFFFFF, 0xFFFFFFFF), 9, false, 0},
      {"unknown first byte", head(0x05, 0, 0), 9, false, 0},
      {"8 bytes only", binary, 8, false, 0},
  };
  // In the wrap row the sum is 0x200000008, which 32-bit arithmetic would cut down to 8. The row
  // before it adds up plainly to 65000 + 600 + 10 = 65610 and is refused for its size.
  for (const Row& r : rows) {
    std::uint32_t len = 0;
    EXPECT_EQ(RoomPacketLenParser(r.head.data(), r.avail, &len), r.ok) << r.what;
    // After a refusal the value of len is left open, so callers may use it only when the parser
    // returned true.
    if (r.ok) EXPECT_EQ(len, r.len) << r.what;
  }
}

}  // namespace
