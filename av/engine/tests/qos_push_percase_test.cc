// The quality parameter push's UDT control block, the protobuf pushes (0x11B, 0x31F, 0x703) and
// the kick-out, ban and OC notifications: what decodes, what the sinks hear, and each
// acknowledgement byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/tests/support/FakeCsProcessor.h"
#include "av/engine/tests/support/LogCapture.h"
#include "av/engine/tests/support/PushDelivery.h"
#include "av/engine/tests/support/WireBytes.h"

namespace {

using namespace morvane::av;
using avengine_test::Bytes;
using avengine_test::PbBytes;
using avengine_test::PbUint;

// Decodes `body` with a protobuf push codec; the record (or null) is the caller's.
template <typename Codec, typename Recv>
Recv* DecodePB(const Bytes& body) {
  // The codec lives only for this call, while the returned record is reference counted and
  // outlives it.
  Codec codec;
  tag_pt_obj* out = nullptr;
  const bool ok =
      codec.DecodeRecord(body.data(), static_cast<std::uint32_t>(body.size()), &out, nullptr);
  if (!ok) {
    // A failed decode may still have produced a partly filled record, which is released here so
    // the caller sees a plain null.
    if (out != nullptr) out->Release();
    return nullptr;
  }
  return dynamic_cast<Recv*>(out);
}

// Encodes a default-constructed reply, which shows the fixed bytes a push family answers with. The
// result is empty both when the encoder returns false and when it writes nothing, so an empty
// result does not tell the two apart.
template <typename Codec, typename Reply>
Bytes AckBytes() {
  Codec codec;
  auto* reply = new Reply;
  CBIBuffer out;
  Bytes bytes;
  if (codec.EncodeRecord(reply, &out)) {
    bytes.assign(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize());
  }
  reply->Release();
  return bytes;
}

// Puts the enable byte at offset 0 and then little-endian u16 values at the odd offsets 1 to 17,
// each holding its own offset. A field that reads 15 therefore came from offset 15. Bytes from 19
// on stay zero for the tests to fill, and a short length stops the pattern before a value that
// would not fit.
Bytes ControlBlock(std::size_t length, std::uint8_t enable) {
  Bytes b(length, 0);
  if (length > 0) b[0] = enable;
  for (std::size_t i = 1; i + 1 < length && i < 19; i += 2) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Returns the block by value with the outcome in ok. After a failed read the block holds nothing a
// test should rely on.
tagUDTControlBlock ReadBlock(const Bytes& bytes, bool* ok) {
  tag_bi_buf buf;
  buf.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  tagUDTControlBlock block;
  *ok = ReadUDTControlBlock(buf, &block);
  return block;
}

// The block is read by length: under 17 bytes it is refused, at 19 the basic fields are read and
// the rest take defaults, and longer blocks replace those defaults. A change to an offset or a
// default shows up here as a wrong number.
TEST(QosPush, UDTControlBlockByLength) {
  bool ok = false;
  ReadBlock(ControlBlock(16, 1), &ok);
  EXPECT_FALSE(ok);  // shorter than 17 bytes: nothing read

  // 19 bytes: the send and receive basics, the congestion defaults.
  tagUDTControlBlock b = ReadBlock(ControlBlock(19, 1), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(b.bEnable);
  EXPECT_EQ(b.stSend.wQueuePeriod, 1);  // offset 1, little-endian
  EXPECT_EQ(b.stSend.wResendMin, 3);
  EXPECT_EQ(b.stRecv.wTimelineDeltaMax, 15);  // recvq
  EXPECT_EQ(b.stSend.wMaxResendCnt, 17);
  // From here on the expected values are defaults, since a 19-byte block ends before these fields
  // begin.
  EXPECT_EQ(b.stSend.Congestion, 0);
  EXPECT_EQ(b.stSend.CwndLossRate, 500);
  EXPECT_EQ(b.stSend.CWndDownFactor, 80);
  EXPECT_EQ(b.stSend.CwndMin, 5);
  EXPECT_EQ(b.stSend.minCwndMax, 20);
  EXPECT_EQ(b.stSend.RTOFactor, 4);
  EXPECT_EQ(b.stSend.CongestinLen, 4000);
  EXPECT_EQ(b.stRecv.wNormalDelay, 400);
  EXPECT_EQ(b.stSend.CwndUpTable[0], 0x14);
  EXPECT_EQ(b.stSend.wTimerResendCnt, 0);

  // 40 bytes read everything but NormalDelay; 41 bytes read it too.
  Bytes forty = ControlBlock(40, 1);
  // Bytes 19 and 20 read as a little-endian pair give CwndLossRate 0x0201, and Congestion is
  // expected to be 1 from the same bytes. Byte 31 is CwndMin.
  forty[19] = 0x01;
  forty[20] = 0x02;
  forty[31] = 9;
  b = ReadBlock(forty, &ok);
  EXPECT_EQ(b.stSend.Congestion, 1);
  EXPECT_EQ(b.stSend.CwndLossRate, 0x0201);
  EXPECT_EQ(b.stSend.CwndMin, 9);
  EXPECT_EQ(b.stRecv.wNormalDelay, 400);
  Bytes fortyOne = forty;
  fortyOne.push_back(0x01);
  // NormalDelay occupies offsets 39 and 40: 2C 01 is 0x012C, or 300. A 40-byte block holds just
  // its first byte, which is why the default of 400 stood above.
  fortyOne[39] = 0x2C;
  b = ReadBlock(fortyOne, &ok);
  EXPECT_EQ(b.stRecv.wNormalDelay, 0x012C);

  // Enable 0: read, but UDT stays as it is.
  b = ReadBlock(ControlBlock(19, 0), &ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(b.bEnable);
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  const Bytes off = ControlBlock(19, 0);
  // ApplyUDTControlBlock finds the raw block in item 18 of the ability option. It returns false
  // here although the block itself reads correctly, because its enable byte is 0.
  option->bufItem[18].SetData(off.data(), static_cast<std::uint32_t>(off.size()));
  EXPECT_FALSE(ApplyUDTControlBlock(*option.Get(), nullptr, 2));
}

// Four zero bytes are refused as a quality push, yet the same four bytes are exactly what its
// default reply encodes to.
TEST(QosPush, QualityPushWithoutAbilityPartDoesNotDecode) {
  auto* processor = new avengine_test::FakeCsProcessor;
  Sc0x1B_0x1C::CCmdCodec codec;
  tag_pt_obj* out = nullptr;
  const Bytes four = {0, 0, 0, 0};
  EXPECT_FALSE(codec.DecodeRecord(four.data(), 4, &out, nullptr));
  if (out != nullptr) out->Release();
  EXPECT_EQ((AckBytes<Sc0x1B_0x1C::CCmdCodec, Sc0x1B_0x1C::tagDataReply>()), (Bytes{0, 0, 0, 0}));
  processor->Release();
}

TEST(QosPush, SelectAbilityPush) {
  // Field 4 alone, empty: decodes with all three records absent.
  Bytes body;
  PbBytes(body, 4, {});
  auto* recv = DecodePB<Sc0x11B_0x11C::CCmdCodec, Sc0x11B_0x11C::tagDataRecv>(body);
  ASSERT_NE(recv, nullptr);
  EXPECT_FALSE(recv->pAudio);
  EXPECT_FALSE(recv->pVideo);
  EXPECT_FALSE(recv->pNet);
  recv->Release();
  // NetControl with its UDT parameters.
  Bytes udt;
  // The value sits four levels deep: body field 4, select field 3, net field 1, then field 1 of
  // the UDT parameters. The whole body is 22 06 1A 04 0A 02 08 07, and the 7 comes out as sendq.
  PbUint(udt, 1, 7);
  Bytes net;
  PbBytes(net, 1, udt);
  Bytes select;
  PbBytes(select, 3, net);
  Bytes withNet;
  PbBytes(withNet, 4, select);
  recv = DecodePB<Sc0x11B_0x11C::CCmdCodec, Sc0x11B_0x11C::tagDataRecv>(withNet);
  ASSERT_NE(recv, nullptr);
  ASSERT_TRUE(recv->pNet);
  EXPECT_EQ(recv->pNet->sendq, 7u);
  recv->Release();
  // Without field 4: refused.
  Bytes other;
  PbBytes(other, 16, {});
  EXPECT_EQ((DecodePB<Sc0x11B_0x11C::CCmdCodec, Sc0x11B_0x11C::tagDataRecv>(other)), nullptr);
  // The reply is an empty field 4: the tag is 4 * 8 + 2 = 0x22, followed by length 0.
  EXPECT_EQ((AckBytes<Sc0x11B_0x11C::CCmdCodec, Sc0x11B_0x11C::tagDataReply>()),
            (Bytes{0x22, 0x00}));
}

// Both inner fields are required: the host in field 1 and the number in field 2. Leaving out the
// number refuses the push instead of defaulting it to 0.
TEST(QosPush, IpRedirectPush) {
  Bytes redirect;
  PbBytes(redirect, 1, Bytes{'h', 'o', 's', 't'});
  PbUint(redirect, 2, 3);
  Bytes body;
  PbBytes(body, 16, redirect);
  auto* recv = DecodePB<Sc0x31F_0x320::CCmdCodec, Sc0x31F_0x320::tagDataRecv>(body);
  ASSERT_NE(recv, nullptr);
  EXPECT_EQ(recv->strRedirect, "host");
  EXPECT_EQ(recv->dwValue, 3u);
  recv->Release();
  Bytes noValue;
  PbBytes(noValue, 1, Bytes{'h'});
  Bytes body2;
  PbBytes(body2, 16, noValue);
  EXPECT_EQ((DecodePB<Sc0x31F_0x320::CCmdCodec, Sc0x31F_0x320::tagDataRecv>(body2)), nullptr);
  // Again an empty field, this time number 16: 16 * 8 + 2 = 130, which needs two varint bytes, 82
  // 01, before the length 0.
  EXPECT_EQ((AckBytes<Sc0x31F_0x320::CCmdCodec, Sc0x31F_0x320::tagDataReply>()),
            (Bytes{0x82, 0x01, 0x00}));
}

TEST(QosPush, FastControlPush) {
  avengine_test::LogCapture log;
  // Type 1 updates without fields 4 and 5 decode.
  Bytes update;
  PbUint(update, 1, 5);
  PbUint(update, 2, 1);
  PbUint(update, 3, 30);
  Bytes req;
  // Field 1 of the request is its type. Type 1 carries updates in the repeated field 2, and type 2
  // carries slots in the repeated field 3.
  PbUint(req, 1, 1);
  PbBytes(req, 2, update);
  PbBytes(req, 2, update);
  Bytes body;
  PbBytes(body, 26, req);
  auto* recv = DecodePB<Sc0x703_0x704::CCmdCodec, Sc0x703_0x704::tagDataRecv>(body);
  ASSERT_NE(recv, nullptr);
  ASSERT_TRUE(recv->pFastCtrl);
  EXPECT_EQ(recv->pFastCtrl->vfuCnt, 2u);
  EXPECT_EQ(recv->pFastCtrl->vfu[1].uint32_gop_index, 30u);
  recv->Release();
  // A slot without its field 5 does not decode.
  Bytes slot;
  // Fields 1 to 4 each hold their own number, which leaves field 5 as the one missing.
  for (int f = 1; f <= 4; ++f) PbUint(slot, f, static_cast<std::uint64_t>(f));
  Bytes req2;
  PbUint(req2, 1, 2);
  PbBytes(req2, 3, slot);
  Bytes body2;
  PbBytes(body2, 26, req2);
  EXPECT_EQ((DecodePB<Sc0x703_0x704::CCmdCodec, Sc0x703_0x704::tagDataRecv>(body2)), nullptr);
  // Twenty complete slots: the first 16 kept, the surplus logged.
  PbUint(slot, 5, 0);
  // The slot now has field 5 with value 0, so what matters is that the field is present, not that
  // it is nonzero.
  Bytes req3;
  PbUint(req3, 1, 2);
  for (int i = 0; i < 20; ++i) PbBytes(req3, 3, slot);
  Bytes body3;
  PbBytes(body3, 26, req3);
  recv = DecodePB<Sc0x703_0x704::CCmdCodec, Sc0x703_0x704::tagDataRecv>(body3);
  ASSERT_NE(recv, nullptr);
  // The surplus is cut, not refused: 20 slots still decode, with the count held at 16.
  EXPECT_EQ(recv->pFastCtrl->dpbCount, 16u);
  EXPECT_EQ(log.Count("20 slots; the first 3 and 16 kept"), 1);
  recv->Release();
  EXPECT_TRUE((AckBytes<Sc0x703_0x704::CCmdCodec, Sc0x703_0x704::tagDataReply>()).empty());
}

class KickOutRecorder final : public Sc0x62_0x63::IServerKickOutSink {
 public:
  void OnNotify(std::uint8_t clientType) override { types.push_back(clientType); }
  std::vector<std::uint8_t> types;
};
// Copies each notice, because the reference is the caller's and the test reads the fields after
// delivery has returned.
class BanRecorder final : public IBanSink {
 public:
  void OnNotify(const tagBanNotifyInfo& info) override { infos.push_back(info); }
  std::vector<tagBanNotifyInfo> infos;
};
// Widens the three arguments to 32 bits so that a call can be compared as one row.
class OCRecorder final : public Sc0x6D_0x6E::IOCNotifySink {
 public:
  void OnOCNotify(std::uint8_t flag, std::uint32_t value, std::uint16_t value2) override {
    calls.push_back({flag, value, value2});
  }
  std::vector<std::vector<std::uint32_t>> calls;
};

// The three pushes share one processor and one log. Each refused body is delivered before the good
// one, so the exact sink counts that follow also show that the refused body raised nothing.
TEST(QosPush, KickOutBanAndOCNotifications) {
  avengine_test::LogCapture log;
  auto* processor = new avengine_test::FakeCsProcessor;
  auto* kick = new KickOutRecorder;
  Bytes kickBody;
  avengine_test::Be(kickBody, 1, 4);
  avengine_test::Be(kickBody, 2, 2);
  kickBody.push_back(6);
  // The copy is taken at 7 bytes, before the last field is added. Three more bytes make 10, one
  // short of the 11 that u32, u16, u8 and u32 need.
  Bytes shortKick = kickBody;
  avengine_test::Be(shortKick, 0, 3);  // 10 bytes
  avengine_test::Be(kickBody, 3, 4);   // 11 bytes
  EXPECT_FALSE(
      (avengine_test::Deliver<Sc0x62_0x63::CScPushHandler>(processor, kick, 0x62, shortKick)));
  EXPECT_TRUE(processor->acks.empty());
  EXPECT_TRUE(
      (avengine_test::Deliver<Sc0x62_0x63::CScPushHandler>(processor, kick, 0x62, kickBody)));
  EXPECT_EQ(kick->types, (std::vector<std::uint8_t>{6}));
  ASSERT_EQ(processor->acks.size(), 1u);
  EXPECT_EQ(processor->acks[0].sub, 0x63);
  EXPECT_EQ(processor->acks[0].body, (Bytes{0, 0, 0, 0}));

  auto* ban = new BanRecorder;
  // The ban body is type u8, user u64, then time, remaining time and reserve as u32, 21 bytes in
  // all. Type 2 is expected to arrive with bBanned false.
  Bytes banBody = {2};
  avengine_test::Be(banBody, 0x55, 8);
  avengine_test::Be(banBody, 10, 4);
  avengine_test::Be(banBody, 4, 4);
  avengine_test::Be(banBody, 0, 4);
  EXPECT_TRUE((avengine_test::Deliver<Sc0x29_0x2A::CScPushJob>(processor, ban, 0x29, banBody)));
  ASSERT_EQ(ban->infos.size(), 1u);
  EXPECT_FALSE(ban->infos[0].bBanned);
  EXPECT_EQ(ban->infos[0].u64Uin, 0x55u);
  // The string has to match the handler's log text exactly, so a change to its wording must be
  // made in both places.
  EXPECT_EQ(log.Count("HandleRecvData. type = 2, time = 10, remian time = 4, reserve = 0."), 1);
  EXPECT_EQ(processor->acks.back().sub, 0x2A);

  auto* oc = new OCRecorder;
  Bytes ocBody = {7};
  avengine_test::Be(ocBody, 9, 4);
  avengine_test::Be(ocBody, 3, 2);
  Bytes shortExtra = ocBody;
  // Announces three extra bytes but supplies two, so the push is refused.
  avengine_test::Be(shortExtra, 3, 2);
  shortExtra.push_back(1);
  shortExtra.push_back(2);
  avengine_test::Be(ocBody, 0, 2);
  EXPECT_FALSE(
      (avengine_test::Deliver<Sc0x6D_0x6E::CScPushHandler>(processor, oc, 0x6D, shortExtra)));
  EXPECT_TRUE((avengine_test::Deliver<Sc0x6D_0x6E::CScPushHandler>(processor, oc, 0x6D, ocBody)));
  ASSERT_EQ(oc->calls.size(), 1u);
  // The sink hears the operation reduced to 1, although 7 was sent. The acknowledgement below
  // carries the original 7 back, followed by eight zero bytes.
  EXPECT_EQ(oc->calls[0], (std::vector<std::uint32_t>{1, 9, 3}));
  EXPECT_EQ(processor->acks.back().sub, 0x6E);
  EXPECT_EQ(processor->acks.back().body, (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Without a sink the pushes are still acknowledged.
  const size_t acks = processor->acks.size();
  // The recorder type is named explicitly because it cannot be deduced from nullptr.
  EXPECT_TRUE((avengine_test::Deliver<Sc0x62_0x63::CScPushHandler, KickOutRecorder>(
      processor, nullptr, 0x62, kickBody)));
  EXPECT_EQ(processor->acks.size(), acks + 1);
  kick->Release();
  ban->Release();
  oc->Release();
  processor->Release();
}

}  // namespace

namespace {

// The conversion packs bytes as well as copying values. For wTimelineDelta a nonzero MinDelay
// comes first, then the record's value, then 1500: the three calls give 1500, 77 and 5.
TEST(QosPush, NetControlRecords) {
  morvane::av::tagNetControlParam net;
  net.MinDelay = 0;
  net.CwndLossRateAfterUDT = 3;
  net.resend_ctrl = 0x00030201;
  net.step_factor = 0x00AA00BB;
  net.recvq = 900;
  morvane::av::udtns::tagUDTSendParam send;
  morvane::av::udtns::tagUDTRecvParam recv;
  morvane::av::BuildUDTParamsFromNetControl(net, nullptr, &send, &recv);
  EXPECT_EQ(recv.wTimelineDelta, 1500);  // MinDelay 0 and no record
  // The loss rate is scaled by 100 on the way, so 3 becomes 300.
  EXPECT_EQ(send.CwndLossRateAfterUDT, 300);
  // Takes bits 16 to 23 as the high byte and bits 0 to 7 as the low one: 0x00030201 gives 0x0301,
  // and the 02 between them is dropped. The next check packs 0x00AA00BB into 0xAABB the same way.
  EXPECT_EQ(recv.wFirstReqLimitAndCntOfCtrl, 0x0301);
  EXPECT_EQ(recv.wBufFastSlowFactor, 0xAABB);
  EXPECT_EQ(recv.wTimelineDeltaMax, 900);
  morvane::av::tagSpeciUDTParam record;
  record.dwTimelineDelta = 77;
  morvane::av::BuildUDTParamsFromNetControl(net, &record, &send, &recv);
  EXPECT_EQ(recv.wTimelineDelta, 77);
  // The record is still passed with its 77, so the 5 expected below shows that MinDelay takes
  // precedence.
  net.MinDelay = 5;
  morvane::av::BuildUDTParamsFromNetControl(net, &record, &send, &recv);
  EXPECT_EQ(recv.wTimelineDelta, 5);
  // Enable 0 or no processor: nothing switched on.
  EXPECT_FALSE(morvane::av::ApplyNetControl(&net, nullptr, nullptr, 2));
  // A null parameter record also gives false and must not be dereferenced.
  EXPECT_FALSE(morvane::av::ApplyNetControl(nullptr, nullptr, nullptr, 2));
}

}  // namespace
