// The talk packetiser: packet bytes of each version, flushing at end of stream, sequence
// numbering and the frames-per-packet limit.

#include "libVELM/PNEnc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkCodec.h"

using namespace VELM_AACLIB_SDK;
using velm_test::Bytes;

namespace {

// Feeds hand-built coded buffers to the talk encoder and compares the packets it hands out, partly
// byte for byte and partly through a separate peer decoder. The fixture numbers its buffers:
// number k fixes the media time, the tick and the payload bytes, so an expected packet can be
// computed from k alone. Settings go in before StartParser; after that a buffer goes in, the test
// drops its reference, and whatever packets are ready are collected. This user id has four
// different bytes, so the expected packets also show its byte order.
constexpr std::uint32_t kPnEncUid = 0x01020304;

class PnEncTest : public ::testing::Test {
 protected:
  // The ASSERT at the end leaves just this helper when it fails; the calling test runs on.
  void Start(int framesPerPacket, int version = 3) {
    enc_.SetNotify(&notify_);
    PinInfo info;
    info.value[0] = static_cast<std::int32_t>(kPnEncUid);
    info.value[1] = 7;
    info.value[2] = 0;
    enc_.SetInputInfo(0, &info);
    enc_.SetConfiguredFramesPerPacket(framesPerPacket);
    enc_.SetRequestedVersion(version);
    ASSERT_EQ(enc_.StartParser(), 0);
  }
  // One coded 20-ms buffer number k; the first of a stream carries its format (a format flushes
  // the open packet).
  CDatBuf* Coded(int k, std::int32_t codecId, int rate, int channels, int bytes) {
    // Media time advances 200000 per buffer, which is 20 ms in units of 100 ns. Payload byte i is
    // k * 16 + i cut to 8 bits, so buffer 1 starts 10 11 12; buffers of up to 16 bytes with
    // neighbouring numbers share no byte value.
    CDatBuf* b = velm_test::NewBuffer();
    CParStrmType* t = nullptr;
    CParStrmType::CreateWithFormat(&t, codecId, rate, channels, 16, 200000, 0);
    b->SetStrmType(t);
    // Gives back the reference that creation handed out; from here the type lives through the
    // buffer.
    t->Release();
    b->m_uFlags = k == 0 || force_type_ ? DATBUF_FLAG_TYPE : 0;
    b->m_llMediaTime = static_cast<std::int64_t>(k) * 200000;
    b->m_llTick = 1000 + k;
    b->m_nAttr2 = 1;
    for (int i = 0; i < bytes; ++i) b->GetData()[i] = static_cast<std::uint8_t>(k * 16 + i);
    b->m_nLength = bytes;
    return b;
  }
  // Passes on one buffer and returns the packets that are ready afterwards, often none. The caller
  // owns the returned buffers and must release them. The check is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  std::vector<CDatBuf*> Feed(CDatBuf* b) {
    EXPECT_GE(enc_.ProcessInput(0, b), 0);
    b->Release();
    return velm_test::CollectAll(enc_);
  }

  CPnEnc enc_;
  velm_test::FakeNotify notify_;
  // When set, Coded marks each buffer as carrying a format, not just number 0.
  bool force_type_ = false;
};

// Repeats the byte formula of Coded; the two must change together.
std::string PnEncPayload(int k, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(k * 16 + i));
  return s;
}

TEST_F(PnEncTest, ThreePcmFramesMakeOnePacket) {
  Start(3);
  std::vector<CDatBuf*> out;
  for (int k = 0; k < 3; ++k) {
    auto got = Feed(Coded(k, 0x1001, 8000, 1, 6));
    if (k < 2) EXPECT_TRUE(got.empty());
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 1u);
  // The explicit length is needed because the literal contains zero bytes, which would otherwise
  // end the string at once. After the four leading bytes come sequence 00 01, a zero time stamp
  // and the user id, high byte first.
  std::string expected("\x00\x03\x1F\x04\x00\x01\x00\x00\x00\x00\x01\x02\x03\x04", 14);
  // Each payload follows its 2-byte length, high byte first; a zero length closes the list.
  for (int k = 0; k < 3; ++k) expected += std::string("\x00\x06", 2) + PnEncPayload(k, 6);
  expected += std::string("\x00\x00", 2);
  EXPECT_EQ(Bytes(out[0]), expected);
  EXPECT_EQ(out[0]->m_llMediaTime, 1) << "packet buffers carry their sequence as media time";
  EXPECT_EQ(out[0]->m_nAttr6, 3);
  // The tick is that of the last frame in the packet: 1000 + 2.
  EXPECT_EQ(out[0]->m_llTick, 1002);
  EXPECT_TRUE(out[0]->m_uFlags & DATBUF_FLAG_CAPTURE);
  const auto parsed = peer::velm::decodeTalk(Bytes(out[0]));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->payloads.size(), 3u);
  velm_test::ReleaseAll(&out);
}

TEST_F(PnEncTest, EndOfStreamFlushesThePartialPacketFirst) {
  Start(3);
  // Two frames of the three a packet needs, so nothing may come out yet.
  auto none = Feed(Coded(0, 0x1006, 8000, 1, 5));
  auto none2 = Feed(Coded(1, 0x1006, 8000, 1, 5));
  EXPECT_TRUE(none.empty() && none2.empty());
  CDatBuf* eos = velm_test::NewBuffer();
  eos->m_uFlags = DATBUF_FLAG_EOS;
  auto out = Feed(eos);
  ASSERT_EQ(out.size(), 2u);
  const auto partial = peer::velm::decodeTalk(Bytes(out[0]));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->kind, 0);
  EXPECT_EQ(partial->flags, 0x3F);
  EXPECT_EQ(partial->payloads, (std::vector<std::string>{PnEncPayload(0, 5), PnEncPayload(1, 5)}));
  // 10 03 43, time stamp of the partial packet, user id, 04, 00 00 00 01, 00.
  EXPECT_EQ(Bytes(out[1]), std::string("\x10\x03\x43\x00\x00\x00\x00\x01\x02\x03\x04\x04\x00\x00"
                                       "\x00\x01\x00",
                                       17));
  EXPECT_TRUE(out[1]->m_uFlags & DATBUF_FLAG_EOS);
  velm_test::ReleaseAll(&out);
}

TEST_F(PnEncTest, SequenceWrapsAndFramesPerPacketStopsAtTen) {
  Start(1);
  std::uint16_t last = 0;
  // Packet k carries sequence (k + 1) modulo 65536: k = 65534 gives 65535, k = 65535 gives 0 and
  // the last round gives 1.
  for (int k = 0; k < 65537; ++k) {
    // The number after the first buffer stays within 1 to 50, because 0 would attach the format
    // flag again.
    CDatBuf* b = Coded(k == 0 ? 0 : 1 + k % 50, 0x1006, 8000, 1, 2);
    ASSERT_GE(enc_.ProcessInput(0, b), 0);
    b->Release();
    CDatBuf* out = new CDatBuf;
    out->AddRef();
    ASSERT_EQ(enc_.ProcessOutput(0, out), SP_ENG_NO_MORE_ITEMS);
    last = peer::velm::decodeTalk(Bytes(out))->seq;
    out->Release();
    if (k == 65534) {
      ASSERT_EQ(last, 65535);
    }
  }
  EXPECT_EQ(last, 1) << "65535 is followed by 0, then 1";
  // The setting changes while the encoder runs. Ten frames then give exactly one packet: a limit
  // still at 1 would give ten, and a limit of 11 would give none.
  enc_.SetConfiguredFramesPerPacket(11);
  std::vector<CDatBuf*> out;
  for (int k = 0; k < 10; ++k) {
    auto got = Feed(Coded(k + 1, 0x1006, 8000, 1, 2));
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(peer::velm::decodeTalk(Bytes(out[0]))->payloads.size(), 10u);
  velm_test::ReleaseAll(&out);
}

TEST_F(PnEncTest, VersionsChooseTheirLayouts) {
  struct Row {
    int version;
    int rate;
    int layout;
    int versionAfter;
  } rows[] = {
      {3, 16000, 3, 3},
      {2, 8000, 2, 2},
      {1, 8000, 1, 1},
      {1, 16000, 2, 2},
  };
  // The second buffer, whose packet is the one examined, carries a format as well.
  force_type_ = true;
  for (const Row& row : rows) {
    // Names the failing row: version 1 at 16000 shows as 116000.
    SCOPED_TRACE(row.version * 100000 + row.rate);
    CPnEnc enc;
    enc.SetNotify(&notify_);
    enc.SetConfiguredFramesPerPacket(1);
    enc.SetRequestedVersion(row.version);
    enc.StartParser();
    std::vector<CDatBuf*> out;
    for (int k = 0; k < 2; ++k) {
      CDatBuf* b = Coded(k, 0x1006, row.rate, 1, 4);
      enc.ProcessInput(0, b);
      b->Release();
      auto got = velm_test::CollectAll(enc);
      out.insert(out.end(), got.begin(), got.end());
    }
    ASSERT_EQ(out.size(), 2u);
    // The second packet is examined because its time stamp is not zero: 20 ms are 160 samples at
    // 8000 Hz and 320 at 16000 Hz.
    const auto p = peer::velm::decodeTalk(Bytes(out[1]));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->layout, row.layout);
    EXPECT_EQ(p->payloads, (std::vector<std::string>{PnEncPayload(1, 4)}));
    EXPECT_EQ(enc.CurrentVersionForTesting(), row.versionAfter);
    if (row.layout == 2) {
      EXPECT_EQ(p->flags, 0x3F);
      EXPECT_EQ(p->timestamp, row.rate == 16000 ? 320u : 160u);
    }
    if (row.layout == 1) EXPECT_EQ(Bytes(out[1]).size(), 14u);
    velm_test::ReleaseAll(&out);
    CDatBuf* eos = velm_test::NewBuffer();
    eos->m_uFlags = DATBUF_FLAG_EOS;
    enc.ProcessInput(0, eos);
    eos->Release();
    auto end = velm_test::CollectAll(enc);
    // With one frame per packet nothing is left open, so the end of stream yields its own packet
    // alone.
    ASSERT_EQ(end.size(), 1u);
    const auto e = peer::velm::decodeTalk(Bytes(end[0]));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, 1);
    EXPECT_EQ(e->command, 1u);
    EXPECT_EQ(e->layout, row.layout);
    velm_test::ReleaseAll(&end);
  }
}

}  // namespace
