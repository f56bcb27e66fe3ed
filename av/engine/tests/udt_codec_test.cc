// UDT frames of both versions against bytes written out by hand from the wire tables, round trips
// of every command, and malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av/engine/UDT/udt/UDTCodec.h"

namespace morvane::av::udtns {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const CBIBuffer& b) {
  return b.GetSize() == 0 ? Bytes{} : Bytes(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}

void SetBuf(CBIBuffer* b, const Bytes& bytes) {
  if (bytes.empty()) {
    b->Clear();
  } else {
    b->SetBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
}

UDTCodecBaseEncode V1Head(std::uint16_t cmd, const Bytes& body) {
  UDTCodecBaseEncode r;
  r.dwSeq = 0x01020304;
  r.wCmd = cmd;
  r.dwSenderSeq = 0x01020304;
  r.dwUin = 0x11223344;
  r.dwContext1 = 0xA0A1A2A3;
  r.dwContext2 = 0xB0B1B2B3;
  r.wDataTime = 0x5566;
  r.dwSendTime = 0x778899AA;
  SetBuf(&r.body, body);
  return r;
}

UDTCodecBaseEncode_V2 V2Head(std::uint16_t cmd, const Bytes& ext, const Bytes& body) {
  UDTCodecBaseEncode_V2 r;
  r.dwSeq = 0x01020304;
  r.wCmd = cmd;
  r.ddwUin = 0x0102030405060708;
  r.dwContext1 = 0xA0A1A2A3;
  r.dwContext2 = 0xB0B1B2B3;
  r.wDataTime = 0x5566;
  r.ddwSendTime = 0x778899AA;
  r.cSubType = 2;
  r.dwSenderSeq = 1001;
  SetBuf(&r.ext, ext);
  SetBuf(&r.body, body);
  return r;
}

TEST(UdtCodecGolden, DataOutV1CarriesThePacketSequenceTwice) {
  UDTCodecBaseEncode rec = V1Head(kUDTCmdDataOut, {0xDE, 0xAD, 0xBE});
  UDTDataOutCodec codec;
  CBIBuffer out;
  ASSERT_TRUE(codec.Encode(&rec, &out));
  const Bytes golden = {0x02, 0x00, 0x23, 0x01, 0x02, 0x03, 0x04, 0x00, 0xA1, 0x01, 0x02, 0x03,
                        0x04, 0x11, 0x22, 0x33, 0x44, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2,
                        0xB3, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xDE, 0xAD, 0xBE, 0x03};
  EXPECT_EQ(ToBytes(out), golden);
  EXPECT_EQ(golden.size(), 32u + 3u);
}

TEST(UdtCodecGolden, DataOutV2WithoutExtension) {
  UDTCodecBaseEncode_V2 rec = V2Head(kUDTCmdDataOut + kUDTCmdV2Offset, {}, {0xDE, 0xAD, 0xBE});
  UDTDataOutCodec_V2 codec;
  CBIBuffer out;
  ASSERT_TRUE(codec.Encode(&rec, &out));
  const Bytes golden = {0x02, 0x00, 0x2E, 0x01, 0x02, 0x03, 0x04, 0x01, 0xA1, 0x01, 0x02, 0x03,
                        0x04, 0x05, 0x06, 0x07, 0x08, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2,
                        0xB3, 0x55, 0x66, 0x00, 0x00, 0x00, 0x00, 0x77, 0x88, 0x99, 0xAA, 0x02,
                        0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0x03};
  EXPECT_EQ(ToBytes(out), golden);
  EXPECT_EQ(golden.size(), 43u + 3u);
}

TEST(UdtCodecGolden, ReGetRequestV2CarriesTheRoomValuesHighHalfAtOffset27) {
  UDTCodecBaseEncode_V2 rec = V2Head(kUDTCmdDataInRequestC2S + kUDTCmdV2Offset, {}, {});
  rec.dwSeq = 0xBEEF;
  rec.ddwSendTime = 0xCAFEF00D;
  rec.cSubType = 0;
  rec.dwSenderSeq = 0;
  UDTDataInRequestC2SCodec_V2 codec;
  codec.m_req.vecEntry = {{0x0102, 2, 7, 0}};
  CBIBuffer out;
  ASSERT_TRUE(codec.Encode(&rec, &out));
  const Bytes golden = {
      0x02, 0x00, 0x3E, 0x00, 0x00, 0xBE, 0xEF, 0x01, 0xA5,              // start, len, seq, cmd
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                    // uin
      0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0x55, 0x66,        // context, data time
      0x00, 0x00, 0x00, 0x00, 0xCA, 0xFE, 0xF0, 0x0D,                    // room value high half
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // subtype, seq, L1
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x02,  // count, uin, subtype
      0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x03};             // seq, trailer, end
  EXPECT_EQ(ToBytes(out), golden);
}

TEST(UdtCodecGolden, ReGetRequestV1HasNoSubtypeAndLowUin) {
  UDTCodecBaseEncode rec = V1Head(kUDTCmdDataInRequestC2S, {});
  UDTDataInRequestC2SCodec codec;
  codec.m_req.vecEntry = {{0x1122334455667788, 9, 0x0A0B0C0D, 0}};
  CBIBuffer out;
  ASSERT_TRUE(codec.Encode(&rec, &out));
  Bytes bytes = ToBytes(out);
  ASSERT_EQ(bytes.size(), 32u + 2 + 8 + 4);
  EXPECT_EQ(Bytes(bytes.begin() + 31, bytes.end() - 1),
            (Bytes{0x00, 0x01, 0x55, 0x66, 0x77, 0x88, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0}));
}

TEST(UdtCodecGolden, AckWithCountZeroStillDeliversItsResendSwitch) {
  for (std::uint16_t sw : {0, 1, 0x8000}) {
    UDTCodecBaseEncode_V2 rec =
        V2Head(kUDTCmdDataOutAck + kUDTCmdV2Offset, {},
               {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw), 0, 0});
    UDTCodecBase_V2 framer;
    CBIBuffer wire;
    ASSERT_TRUE(framer.Encode(&rec, &wire));
    UDTDataOutCodec_V2 codec;
    UDTCodecBaseDecode_V2 got;
    ASSERT_TRUE(codec.Decode(wire, &got)) << sw;
    EXPECT_EQ(codec.m_ack.wResendSwitch, sw);
    EXPECT_TRUE(codec.m_ack.vecSeq.empty());
  }
}

// Every command of both versions: encode, decode, encode again gives the same bytes, and the
// body codec reads what was written.
TEST(UdtCodecRoundTrip, EveryCommandOfBothVersions) {
  UDTAckBody ack;
  ack.wResendSwitch = 1;
  ack.vecSeq = {5, 0xFFFFFFFF, 77};
  CBIBuffer ackBody;
  ASSERT_TRUE(ack.Build(&ackBody));
  UDTEmptyBody empty{0x01020304, 0xFEDCBA98};
  CBIBuffer emptyBody;
  ASSERT_TRUE(empty.Build(&emptyBody));
  const std::vector<UDTReqEntry> entries = {{0x0102030405060708, 7, 99, 1}, {42, 1, 5, 0}};
  const Bytes media = {1, 2, 3, 4, 2, 0, 0, 3, 1, 0, 0, 9, 0xAA, 0xBB};
  const Bytes ext = {0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

  for (std::uint16_t base = kUDTCmdDataOut; base <= kUDTCmdDataOutEmpty; ++base) {
    if (base == 0xA3 || base == 0xA7) continue;
    for (bool v2 : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << base << " v2=" << v2);
      std::uint16_t cmd = v2 ? base + kUDTCmdV2Offset : base;
      UDTReqBody reply;
      reply.vecEntry = entries;
      if (!v2) {
        for (UDTReqEntry& e : reply.vecEntry) {
          e.ddwUin &= 0xFFFFFFFF;
          e.cSubType = 0;
        }
      }
      CBIBuffer body;
      switch (base) {
        case kUDTCmdDataOutAck:
          body = ackBody;
          break;
        case kUDTCmdDataInRequestC2S: {
          UDTReqBody req;
          req.vecEntry = reply.vecEntry;
          for (UDTReqEntry& e : req.vecEntry) e.cStatus = 0;
          ASSERT_TRUE(req.BuildRequest(v2, &body));
          break;
        }
        case kUDTCmdDataInRequestReply:
          ASSERT_TRUE(reply.BuildReply(v2, &body));
          break;
        case kUDTCmdDataOutEmptyC2S:
        case kUDTCmdDataOutEmpty:
          body = emptyBody;
          break;
        default:
          SetBuf(&body, media);
      }
      CBIBuffer wire, again;
      if (v2) {
        UDTCodecBaseEncode_V2 rec = V2Head(cmd, base == kUDTCmdDataOut ? ext : Bytes{}, {});
        rec.body = body;
        UDTCodecBase_V2 framer;
        ASSERT_TRUE(framer.Encode(&rec, &wire));
        UDTCodecBaseDecode_V2 got;
        ASSERT_TRUE(framer.Decode(wire, &got));
        EXPECT_EQ(got.wTotalLen, wire.GetSize());
        ASSERT_TRUE(framer.Encode(&got, &again));
      } else {
        UDTCodecBaseEncode rec = V1Head(cmd, {});
        rec.body = body;
        UDTCodecBase framer;
        ASSERT_TRUE(framer.Encode(&rec, &wire));
        UDTCodecBaseDecode got;
        ASSERT_TRUE(framer.Decode(wire, &got));
        EXPECT_EQ(got.wTotalLen, wire.GetSize());
        ASSERT_TRUE(framer.Encode(&got, &again));
      }
      EXPECT_EQ(ToBytes(again), ToBytes(wire));

      // The body codec's view.
      const std::uint32_t head = v2 ? kUDTHeadLenV2 + (base == kUDTCmdDataOut ? ext.size() : 0)
                                    : kUDTHeadLenV1;
      const std::uint8_t* b = wire.GetNativeBuf() + head;
      const std::uint32_t n = wire.GetSize() - head - 1;
      if (base == kUDTCmdDataOutAck) {
        UDTAckBody got;
        ASSERT_TRUE(got.Parse(b, n));
        EXPECT_EQ(got.vecSeq, ack.vecSeq);
        EXPECT_EQ(got.wResendSwitch, 1);
      } else if (base == kUDTCmdDataInRequestReply) {
        UDTReqBody got;
        ASSERT_TRUE(got.ParseReply(v2, b, n));
        EXPECT_EQ(got.vecEntry, reply.vecEntry);
      } else if (base == kUDTCmdDataInRequestC2S) {
        UDTReqBody got;
        ASSERT_TRUE(got.ParseRequest(v2, b, n));
        ASSERT_EQ(got.vecEntry.size(), entries.size());
        EXPECT_EQ(got.vecEntry[0].dwSeq, 99u);
      } else if (base == kUDTCmdDataOutEmpty || base == kUDTCmdDataOutEmptyC2S) {
        UDTEmptyBody got;
        ASSERT_TRUE(got.Parse(b, n));
        EXPECT_EQ(got.dwValue1, empty.dwValue1);
        EXPECT_EQ(got.dwValue2, empty.dwValue2);
      } else {
        EXPECT_EQ(Bytes(b, b + n), media);
      }
    }
  }
}

TEST(UdtCodecRoundTrip, DataInV2KeepsExtensionValueAndV1ConvertsToV2Form) {
  UDTCodecBaseEncode_V2 rec =
      V2Head(kUDTCmdDataIn + kUDTCmdV2Offset, {0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 9});
  UDTDataInCodec_V2 codec;
  CBIBuffer wire;
  ASSERT_TRUE(codec.Encode(&rec, &wire));
  UDTCodecBaseDecode_V2 got;
  ASSERT_TRUE(codec.Decode(wire, &got));
  EXPECT_TRUE(got.bHasAccompanyTime);
  EXPECT_EQ(got.ddwAccompanyTime, 0x0102030405060708u);
  EXPECT_EQ(ToBytes(got.body), (Bytes{9, 9}));

  UDTCodecBaseEncode v1 = V1Head(kUDTCmdDataIn, {7, 7, 7});
  v1.dwSenderSeq = 4242;
  UDTDataInCodec c1;
  ASSERT_TRUE(c1.Encode(&v1, &wire));
  UDTCodecBaseDecode d1;
  ASSERT_TRUE(c1.Decode(wire, &d1));
  UDTCodecBaseDecode_V2 as2;
  as2.cSubType = 5;
  UDTConvertToV2(d1, &as2);
  EXPECT_EQ(as2.dwSenderSeq, 4242u);
  EXPECT_EQ(as2.ddwUin, 0x11223344u);
  EXPECT_EQ(as2.ddwSendTime, 0x778899AAu);
  EXPECT_EQ(as2.cSubType, 0);
  EXPECT_EQ(as2.dwSeq, 0x01020304u);
  EXPECT_EQ(ToBytes(as2.body), (Bytes{7, 7, 7}));
}

TEST(UdtCodecMalformed, ShortFramesAndBodiesAreDropped) {
  CBIBuffer v1wire, v2wire;
  UDTCodecBaseEncode r1 = V1Head(kUDTCmdDataOutAck, {0, 1, 0, 1, 0, 0, 0, 9});
  UDTCodecBaseEncode_V2 r2 =
      V2Head(kUDTCmdDataOutAck + kUDTCmdV2Offset, {0, 2, 0, 0}, {0, 1, 0, 1, 0, 0, 0, 9});
  ASSERT_TRUE(UDTCodecBase().Encode(&r1, &v1wire));
  ASSERT_TRUE(UDTCodecBase_V2().Encode(&r2, &v2wire));
  const Bytes w1 = ToBytes(v1wire), w2 = ToBytes(v2wire);

  struct Case {
    const char* name;
    bool v2;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"v1 whole", false, w1, true},
      {"v1 header cut", false, Bytes(w1.begin(), w1.begin() + 30), false},
      {"v1 header without end byte", false, Bytes(w1.begin(), w1.begin() + 31), false},
      {"v1 ack body of 3 bytes", false, [&] {
         Bytes b(w1.begin(), w1.begin() + 34);
         b.push_back(3);
         return b;
       }(), false},
      {"v2 whole", true, w2, true},
      {"v2 header cut", true, Bytes(w2.begin(), w2.begin() + 41), false},
      {"v2 extension longer than the data", true, Bytes(w2.begin(), w2.begin() + 45), false},
      {"empty", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.v2) {
      UDTDataOutCodec_V2 codec;
      UDTCodecBaseDecode_V2 out;
      EXPECT_EQ(codec.Decode(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), &out),
                c.ok);
      if (c.ok) EXPECT_EQ(codec.m_ack.vecSeq, std::vector<std::uint32_t>{9});
    } else {
      UDTDataOutCodec codec;
      UDTCodecBaseDecode out;
      EXPECT_EQ(codec.Decode(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), &out),
                c.ok);
    }
  }
  UDTEmptyBody empty;
  const Bytes seven(7, 1);
  EXPECT_FALSE(empty.Parse(seven.data(), 7));
}

TEST(UdtCodecMalformed, CountsLargerThanTheDataYieldOnlyEntriesPresent) {
  // Count 3, two whole sequences and two stray bytes: trailing zeros must not acknowledge 0.
  const Bytes ack = {0, 1, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0};
  UDTAckBody a;
  ASSERT_TRUE(a.Parse(ack.data(), static_cast<std::uint32_t>(ack.size())));
  EXPECT_EQ(a.wCount, 3);
  EXPECT_EQ(a.vecSeq, (std::vector<std::uint32_t>{5, 6}));

  // A count below the data takes only the count.
  const Bytes fewer = {0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6};
  ASSERT_TRUE(a.Parse(fewer.data(), static_cast<std::uint32_t>(fewer.size())));
  EXPECT_EQ(a.vecSeq, (std::vector<std::uint32_t>{5}));

  // Re-get reply v2: count 2, one whole entry (14 bytes), half of the next.
  const Bytes reply = {0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 2, 0, 0, 0, 4, 1, 0, 0, 0};
  UDTReqBody r;
  ASSERT_TRUE(r.ParseReply(true, reply.data(), static_cast<std::uint32_t>(reply.size())));
  ASSERT_EQ(r.vecEntry.size(), 1u);
  EXPECT_EQ(r.vecEntry[0], (UDTReqEntry{9, 2, 4, 1}));
}

TEST(UdtCodecMalformed, ExtensionBlockTable) {
  struct Case {
    const char* name;
    Bytes block;
    bool found;
    std::uint64_t value;
  } cases[] = {
      {"3 bytes ignored", {0, 1, 0}, false, 0},
      {"type 1 then type 2 of 6 bytes",
       {0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 1, 2, 0, 2, 0, 6, 9, 9, 9, 9, 9, 9},
       true,
       0x0102},
      {"type 1 shorter than 8 gives nothing", {0, 1, 0, 4, 1, 2, 3, 4, 0, 0, 0, 0}, false, 0},
      {"type 1 cut by the block end", {0, 1, 0, 8, 1, 2, 3, 4, 5, 6}, false, 0},
      {"type 1 longer than 8 reads its first 8",
       {0, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 7, 0xEE, 0xEE},
       true,
       7},
      {"last type 1 wins",
       {0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 2},
       true,
       2},
      {"other types skipped by length", {0, 3, 0, 2, 5, 5, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 3},
       true, 3},
      {"item length past the end stops", {0, 3, 0, 40, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 3},
       false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t v = 0;
    EXPECT_EQ(UDTReadExtension(c.block.data(), static_cast<std::uint32_t>(c.block.size()), &v),
              c.found)
        << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
}

TEST(UdtCodecMalformed, OnlyEvenServerCommandsAreTakenOnReceipt) {
  for (std::uint16_t cmd : {0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0x1A2, 0x1A4, 0x1A6, 0x1A8, 0x1AA}) {
    EXPECT_TRUE(IsUDTRecvCommand(cmd)) << cmd;
  }
  for (std::uint16_t cmd : {0xA1, 0xA3, 0xA5, 0xA7, 0xA9, 0x1A1, 0x1A3, 0x1A9, 0x2A2, 0x0A, 0x1AC}) {
    EXPECT_FALSE(IsUDTRecvCommand(cmd)) << cmd;
  }
}

}  // namespace
}  // namespace morvane::av::udtns
