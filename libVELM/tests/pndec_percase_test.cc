// The talk depacketiser: payloads out of one packet, end of stream, dropped kinds and muted
// users, speaking reports and codec numbers.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/PNDec.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkCodec.h"

using namespace VELM_AACLIB_SDK;
using velm_test::Bytes;
using velm_test::RecordingSink;

namespace {

std::mutex gPnDecMu;
// Nothing empties this list between cases, so Logged tells that a line was written at some point,
// not when or how often.
std::vector<std::string> gPnDecLines;
void PnDecCapture(const char* line) {
  std::lock_guard<std::mutex> g(gPnDecMu);
  gPnDecLines.emplace_back(line);
}

class PnDecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetCallback(&PnDecCapture);
    // The sink is put into the context before the depacketiser is attached to it, so speaking
    // reports have somewhere to go from the first packet.
    ctx_.m_pEventSink = &sink_;
    dec_.AttachContext(&ctx_);
    dec_.StartParser();
  }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  static bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> g(gPnDecMu);
    for (const auto& l : gPnDecLines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Builds an encoded talk packet with codec number 5. The timestamp advances by 160 per sequence
  // number, which is 20 ms at 8 kHz, so a test can work out the media time from seq alone.
  static std::string Silk(std::uint32_t uid, std::uint16_t seq, std::vector<std::string> payloads,
                          std::uint8_t flags = 0x57, std::vector<std::uint64_t> speakers = {}) {
    peer::velm::TalkPacket p;
    p.flags = flags;
    p.uid = uid;
    p.seq = seq;
    p.timestamp = seq * 160u;
    p.codec = 5;
    p.payloads = std::move(payloads);
    p.speakers = std::move(speakers);
    return peer::velm::encodeTalk(p);
  }
  // Runs one packet through the depacketiser and releases the input. The outputs belong to the
  // caller, who must pass them to ReleaseAll. transportUid carries the high half of the user id in
  // its upper 32 bits.
  std::vector<CDatBuf*> Push(const std::string& bytes, std::uint64_t transportUid = 0,
                             int* result = nullptr) {
    CDatBuf* in = velm_test::PacketBuffer(bytes, transportUid, 777);
    auto out = velm_test::Drive(dec_, in, 0, result);
    in->Release();
    return out;
  }

  CStrmCtx ctx_;
  RecordingSink sink_;
  // Declared last and therefore destroyed first, while the context and the sink it was attached to
  // still exist.
  CPnDec dec_;
};

TEST_F(PnDecTest, TwoPayloadsComeOutTwentyMillisecondsApart) {
  int rc = 0;
  CDatBuf* in = velm_test::PacketBuffer(Silk(0xABCD, 9, {"first", "second!"}), 0, 777);
  ASSERT_EQ(dec_.ProcessInput(0, in), SP_ENG_INPUT_DONE);
  // The input is released before any output is taken, so the depacketiser has to hold its own
  // reference to the packet's block.
  in->Release();
  CDatBuf* a = velm_test::NewBuffer();
  CDatBuf* b = velm_test::NewBuffer();
  // The result tells whether payloads remain: MORE_ITEMS with the first of two, NO_MORE_ITEMS with
  // the last, and NEED_INPUT once the packet is used up.
  EXPECT_EQ(dec_.ProcessOutput(0, a), SP_ENG_MORE_ITEMS);
  EXPECT_EQ(dec_.ProcessOutput(0, b), SP_ENG_NO_MORE_ITEMS);
  EXPECT_EQ(Bytes(a), "first");
  EXPECT_EQ(Bytes(b), "second!");
  EXPECT_EQ(b->m_llMediaTime - a->m_llMediaTime, 200000);
  // Media time is in 100-ns units, and one tick at 8 kHz is 1250 of them: sequence 9 gives 1440
  // ticks, or 1800000 units (180 ms). The second payload lies 200000 units, 20 ms, later.
  EXPECT_EQ(a->m_llMediaTime, 9 * 160 * 1250);
  EXPECT_EQ(a->m_uFlags, 0x238Cu);
  EXPECT_EQ(a->m_uUserIdLow, 0xABCDu);
  EXPECT_EQ(a->m_uAttrShort, 9);
  EXPECT_EQ(a->m_llTimestamp, 777);
  ASSERT_NE(a->m_pStrmType, nullptr);
  EXPECT_EQ(a->m_pStrmType->GetType(), 0x1006);
  EXPECT_EQ(a->m_pStrmType->Format().sampleRate, 8000);
  EXPECT_EQ(a->m_pBlk, b->m_pBlk) << "outputs share the packet's block";
  CDatBuf* c = velm_test::NewBuffer();
  EXPECT_EQ(dec_.ProcessOutput(0, c), SP_ENG_NEED_INPUT);
  a->Release();
  b->Release();
  c->Release();
  (void)rc;
}

TEST_F(PnDecTest, EndOfStreamDroppedKindsAndMutedUsers) {
  CDatBuf* eos = velm_test::NewBuffer();
  // A buffer flagged as end of stream is passed on as an empty flagged output. The end-of-stream
  // talk packet further down is a different thing and is dropped as a wrong type.
  eos->m_uFlags = DATBUF_FLAG_EOS;
  auto out = velm_test::Drive(dec_, eos);
  eos->Release();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->m_uFlags, DATBUF_FLAG_EOS);
  EXPECT_EQ(out[0]->m_nLength, 0);
  velm_test::ReleaseAll(&out);

  int rc = 0;
  out = Push(peer::velm::endOfStream(3, 5u, 0u), 0, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DROPPED);
  EXPECT_TRUE(Logged(" PNDec: Packet type error\n"));
  // The explicit length is needed because the data starts with a zero byte, at which a plain C
  // string would end.
  out = Push(std::string("\x00\x03\x20\x00", 4), 0, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DROPPED);
  EXPECT_TRUE(Logged(" PNDec: Packet Decode Error\n"));

  dec_.SetSpeakerEnabled(false, 0x55, 1);
  out = Push(Silk(0x55, 1, {"x"}), (1ull << 32) | 0x55, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DROPPED);
  // The packet carries the same uid 0x55 as the muted one. Only the high half of the transport id
  // differs, so muting has to compare both halves.
  out = Push(Silk(0x55, 2, {"y"}), 0x55, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DONE) << "another user (high half 0) is not muted";
  velm_test::ReleaseAll(&out);
  dec_.SetSpeakerEnabled(true, 0x55, 1);
  out = Push(Silk(0x55, 3, {"z"}), (1ull << 32) | 0x55, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DONE);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->m_uUserIdHigh, 1u);
  velm_test::ReleaseAll(&out);
}

TEST_F(PnDecTest, SpeakingReportsEveryTwentyFrames) {
  for (int seq = 1; seq <= 40; ++seq) {
    auto out = Push(Silk(0x77, static_cast<std::uint16_t>(seq), {"f"}));
    velm_test::ReleaseAll(&out);
  }
  // Forty single-payload packets give two pairs of reports, one pair for each twenty frames.
  const std::vector<RecordingSink::Event> expected = {
      {3000, 0x77, 2}, {3001, 0x77, 0}, {3000, 0x77, 2}, {3001, 0x77, 0}};
  EXPECT_EQ(sink_.events, expected);
  sink_.events.clear();
  // A speaker list in the extension area: one 3001 per listed speaker.
  const std::vector<std::uint64_t> speakers = {0x100000001ull, 0x2};
  // Only packet 41 lists speakers. The batch of twenty still yields one report for each of them,
  // and none for the sender 0x77.
  for (int seq = 41; seq <= 60; ++seq) {
    auto out = Push(Silk(0x77, static_cast<std::uint16_t>(seq), {"f"}, 0xD7,
                         seq == 41 ? speakers : std::vector<std::uint64_t>{}));
    velm_test::ReleaseAll(&out);
  }
  const std::vector<RecordingSink::Event> listed = {{3001, 1, 1}, {3001, 2, 0}};
  EXPECT_EQ(sink_.events, listed);
}

TEST_F(PnDecTest, CodecNumbersAndLayouts) {
  // Layout 2 with codec number 15: decoded as 14 after the CodecID message.
  peer::velm::TalkPacket v2;
  v2.layout = 2;
  v2.flags = 0x84 | 0x40;
  v2.uid = 3;
  v2.codec = 15;
  v2.mode = 7;
  v2.payloads = {"opus"};
  auto out = Push(peer::velm::encodeTalk(v2));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(Logged(" PNDec: Packet CodecID error\n"));
  EXPECT_EQ(out[0]->m_pStrmType->GetType(), 0x1021);
  EXPECT_EQ(out[0]->m_pStrmType->Format().sampleRate, 48000);
  EXPECT_EQ(Bytes(out[0]), "opus");
  velm_test::ReleaseAll(&out);
  // Layout 3 with codec number 15 never reaches the output.
  int rc = 0;
  // The six bytes are written by hand and need the explicit length, since the first is zero.
  // Unlike layout 2 above, this layout does not fall back to codec 14: the input is dropped.
  out = Push(std::string("\x00\x03\x50\x0F\x01\x41", 6), 0, &rc);
  EXPECT_EQ(rc, SP_ENG_INPUT_DROPPED);
  // Layout 1, command 2: each listed frame is an output.
  peer::velm::TalkPacket v1;
  v1.layout = 1;
  v1.kind = 1;
  v1.command = 2;
  v1.uid = 9;
  v1.payloads = {"aa", "bbb"};
  out = Push(peer::velm::encodeTalk(v1));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Bytes(out[0]), "aa");
  EXPECT_EQ(Bytes(out[1]), "bbb");
  velm_test::ReleaseAll(&out);
}

}  // namespace
