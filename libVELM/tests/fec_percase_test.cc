// The FEC encoder and decoder nodes: group order and repair packets, switching FEC on and off,
// merge mode, the length limits, rebuilding lost talk packets, the passed list, the packet
// store's limits and groups across the sequence wrap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkCodec.h"

using namespace VELM_AACLIB_SDK;
using velm_test::Bytes;

namespace {

// Feeds the FEC encoder and decoder nodes packet by packet and compares what leaves them with the
// peer codec. FecTalk builds the engine packets, FecEncRig turns them into groups with repairs,
// and FecDecRig gets a chosen subset, so each case decides which packets are lost. The Feed
// helpers copy the output into strings before the buffers go back. Log lines reach gFecLines
// through the callback that FecTest installs; nothing here empties that list, so a count covers
// the whole process, not one case.
std::mutex gFecMu;
std::vector<std::string> gFecLines;
void FecCapture(const char* line) {
  std::lock_guard<std::mutex> g(gFecMu);
  gFecLines.emplace_back(line);
}
int FecLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gFecMu);
  return static_cast<int>(std::count_if(gFecLines.begin(), gFecLines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Payload bytes are seq * 7 + i cut to eight bits, so neighbouring packets differ: seq 2 starts
// 14, 15, 16 and seq 3 starts 21, 22, 23. The encoded packet is 19 bytes longer than payloadBytes,
// which the length cases rely on.
std::string FecTalk(std::uint16_t seq, int payloadBytes = 20, std::uint32_t uid = 0x42) {
  peer::velm::TalkPacket p;
  p.flags = 0x3F;
  p.uid = uid;
  p.seq = seq;
  p.timestamp = seq * 160u;
  p.codec = 5;
  std::string payload(static_cast<size_t>(payloadBytes), '\0');
  for (int i = 0; i < payloadBytes; ++i)
    payload[static_cast<size_t>(i)] = static_cast<char>(seq * 7 + i);
  p.payloads = {payload};
  return peer::velm::encodeTalk(p);
}

// The kind is the upper half of the first byte, so 0x20 gives 2. The unsigned cast comes before
// the shift because a char of 0x80 or above can be negative and would give a negative kind.
int FecKind(const std::string& bytes) { return static_cast<std::uint8_t>(bytes[0]) >> 4; }

// The repair packet inside a kind-2 engine packet.
std::string FecRepairOf(const std::string& carrier, std::uint16_t* wrapperSeq = nullptr) {
  const auto p = peer::velm::decodeTalk(carrier);
  // Anything but a kind-2 packet with exactly one payload gives an empty string and leaves
  // *wrapperSeq as the caller set it.
  if (!p || p->kind != 2 || p->payloads.size() != 1) return {};
  if (wrapperSeq != nullptr) *wrapperSeq = p->seq;
  return p->payloads[0];
}

struct FecEncRig {
  FecEncRig(int n, int m, bool merge = false) {
    enc.SetNotify(&notify);
    enc.SetRsFecParam(n, m);
    enc.EnableFecMerge(merge);
    enc.StartParser();
  }
  std::vector<std::string> Feed(const std::string& bytes, std::uint16_t seq) {
    CDatBuf* in = velm_test::PacketBuffer(bytes, 0, 0, seq);
    in->m_nAttr2 = 5;
    enc.ProcessInput(0, in);
    in->Release();
    auto out = velm_test::CollectAll(enc);
    std::vector<std::string> bytesOut;
    for (CDatBuf* b : out) bytesOut.push_back(Bytes(b));
    velm_test::ReleaseAll(&out);
    return bytesOut;
  }
  CFECEncParser enc;
  velm_test::FakeNotify notify;
};

struct FecDecRig {
  FecDecRig() {
    dec.SetNotify(&notify);
    dec.SetEventHandler(&events, &velm_test::Fec3001Recorder::Handler);
    dec.StartParser();
  }
  // The caller owns the returned buffers and must pass them to velm_test::ReleaseAll. Use this
  // instead of Feed to read fields that the bytes do not show, such as m_nFecGroupSize. The low 32
  // bits of 0x900000042 equal FecTalk's default uid, 0x42.
  std::vector<CDatBuf*> FeedBuffers(const std::string& bytes, int* rc = nullptr) {
    CDatBuf* in = velm_test::PacketBuffer(bytes, 0x900000042ull, 0);
    const int result = dec.ProcessInput(0, in);
    if (rc != nullptr) *rc = result;
    in->Release();
    return velm_test::CollectAll(dec);
  }
  std::vector<std::string> Feed(const std::string& bytes, int* rc = nullptr) {
    auto out = FeedBuffers(bytes, rc);
    std::vector<std::string> s;
    for (CDatBuf* b : out) s.push_back(Bytes(b));
    velm_test::ReleaseAll(&out);
    return s;
  }
  CFECDecParser dec;
  velm_test::FakeNotify notify;
  velm_test::Fec3001Recorder events;
};

// The talk packet's own bytes out of a rebuilt (zero-padded) one.
std::string FecUnpadded(const std::string& rebuilt, size_t length) {
  return rebuilt.substr(0, length);
}

class FecTest : public ::testing::Test {
 protected:
  void SetUp() override { CVELMExtLog::SetCallback(&FecCapture); }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
};

// Payloads of 11, 12 and 13 bytes make packets of 30, 31 and 32 bytes, so the repairs must report
// the longest length, 32. The first two packets come out alone; the third completes the group and
// brings both repairs with it.
TEST_F(FecTest, EncoderSendsTheGroupThenItsRepairs) {
  FecEncRig rig(3, 2);
  std::vector<std::string> talk, out;
  for (std::uint16_t s = 1; s <= 3; ++s) {
    talk.push_back(FecTalk(s, 10 + s));
    auto got = rig.Feed(talk.back(), s);
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], talk[static_cast<size_t>(i)]);
  const auto symbols = peer::velm::rsEncode(talk, 2);
  for (int j = 0; j < 2; ++j) {
    const std::string& carrier = out[static_cast<size_t>(3 + j)];
    EXPECT_EQ(carrier.substr(0, 3), std::string("\x20\x03\x0E", 3));
    std::uint16_t wrapper = 0;
    std::string payload;
    const auto h = peer::velm::parseRepair(FecRepairOf(carrier, &wrapper), &payload);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(wrapper, j + 1);
    EXPECT_EQ(h->index, 3 + j);
    EXPECT_EQ(h->n, 3);
    EXPECT_EQ(h->m, 2);
    EXPECT_EQ(h->seq, j + 1) << "repair j names source j";
    EXPECT_EQ(h->length, static_cast<int>(talk[2].size()));
    EXPECT_EQ(payload, symbols[static_cast<size_t>(j)]);
  }
}

// With N = 2 only two distinct repairs are made, so M = 4 sends the pair twice. The copies match
// byte for byte, while the wrapper around each one takes a new number, 1 to 4.
TEST_F(FecTest, RepeatsBeyondNAreByteIdentical) {
  FecEncRig rig(2, 4);
  rig.Feed(FecTalk(7), 7);
  auto out = rig.Feed(FecTalk(8), 8);
  ASSERT_EQ(out.size(), 5u);
  std::vector<std::string> repairs;
  std::vector<std::uint16_t> wrappers;
  for (size_t i = 1; i < out.size(); ++i) {
    std::uint16_t w = 0;
    repairs.push_back(FecRepairOf(out[i], &w));
    wrappers.push_back(w);
  }
  EXPECT_EQ(repairs[0], repairs[2]);
  EXPECT_EQ(repairs[1], repairs[3]);
  EXPECT_NE(repairs[0], repairs[1]);
  EXPECT_EQ(peer::velm::parseRepair(repairs[1], nullptr)->index, 3);
  EXPECT_EQ(wrappers, (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

// Six packets with N = 2 and M = 1 fill three groups and add three repairs, 9 in all. Ten packets
// with 15 and 25 give 30, because the stored size of 10 closes the group at the tenth packet; a
// size of 15 would still be waiting.
TEST_F(FecTest, ConfigurationsSwitchFecOnAndOff) {
  struct Row {
    int n, m;
    int packets;
    size_t outputs;
  } rows[] = {
      {0, 0, 6, 6},
      {3, 7, 6, 6},           // M > 2N: off
      {15, 25, 10, 10 + 20},  // stored as 10 and 20
      {2, 1, 6, 6 + 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n * 100 + row.m);
    FecEncRig rig(row.n, row.m);
    size_t total = 0;
    for (int s = 1; s <= row.packets; ++s) {
      total +=
          rig.Feed(FecTalk(static_cast<std::uint16_t>(s)), static_cast<std::uint16_t>(s)).size();
    }
    EXPECT_EQ(total, row.outputs);
  }
  // End of stream in the middle of a group: the partial group is dropped.
  FecEncRig rig(3, 1);
  rig.Feed(FecTalk(1), 1);
  CDatBuf* eos = velm_test::NewBuffer();
  eos->m_uFlags = DATBUF_FLAG_EOS;
  rig.enc.ProcessInput(0, eos);
  eos->Release();
  auto passed = velm_test::CollectAll(rig.enc);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_TRUE(passed[0]->m_uFlags & DATBUF_FLAG_EOS);
  velm_test::ReleaseAll(&passed);
  std::vector<std::string> out;
  for (std::uint16_t s = 2; s <= 4; ++s) {
    auto got = rig.Feed(FecTalk(s), s);
    out.insert(out.end(), got.begin(), got.end());
  }
  // Packets 2 to 4 form a group of their own. Had packet 1 been kept, the group would have closed
  // at packet 3 and out[3] would be talk packet 4. The total would still be 4, so the repair's
  // sequence number is what tells the two apart.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(peer::velm::parseRepair(FecRepairOf(out[3]), nullptr)->seq, 2);
}

// With merging on, a finished group's repairs wait in the merge list and leave on the next talk
// packet that has room for them. Talk packets go out as kind 5 even when nothing is appended.
TEST_F(FecTest, MergeModeRidesRepairsOnLaterTalkPackets) {
  FecEncRig rig(2, 1, true);
  const std::string t1 = FecTalk(1), t2 = FecTalk(2), t3 = FecTalk(3);
  auto o1 = rig.Feed(t1, 1);
  auto o2 = rig.Feed(t2, 2);
  ASSERT_EQ(o1.size(), 1u);
  ASSERT_EQ(o2.size(), 1u);
  EXPECT_EQ(o1[0], peer::velm::mergeRepair(t1, ""));
  EXPECT_EQ(o2[0], peer::velm::mergeRepair(t2, "")) << "kind 5 with nothing appended";
  EXPECT_EQ(rig.enc.MergeListSizeForTesting(), 1);
  auto o3 = rig.Feed(t3, 3);
  ASSERT_EQ(o3.size(), 1u);
  const auto repairs = peer::velm::groupRepairs({t1, t2}, {1, 2}, 1);
  // The talk packet keeps its length, and behind it comes a complete kind-2 packet, 13 bytes
  // larger than the repair it carries.
  ASSERT_EQ(o3[0].size(), t3.size() + 11 + repairs[0].size() + 2);
  EXPECT_EQ(o3[0].substr(0, t3.size()), peer::velm::mergeRepair(t3, ""));
  EXPECT_EQ(FecRepairOf(o3[0].substr(t3.size())), repairs[0]);

  // M > N: the repeats leave at once as their own kind-2 packets.
  FecEncRig wide(2, 4, true);
  wide.Feed(FecTalk(1), 1);
  auto second = wide.Feed(FecTalk(2), 2);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(FecKind(second[0]), 5);
  EXPECT_EQ(FecKind(second[1]), 2);
  EXPECT_EQ(FecKind(second[2]), 2);
  EXPECT_EQ(wide.enc.MergeListSizeForTesting(), 2);

  // A repair too large to ride along follows its talk packet on its own.
  FecEncRig big(2, 1, true);
  big.Feed(FecTalk(1, 1400), 1);
  big.Feed(FecTalk(2, 1400), 2);
  // Each talk packet is 1419 bytes and a repair covers the longest packet of its group, so the two
  // together pass 2800 bytes, well over the 2042 checked below.
  auto after = big.Feed(FecTalk(3, 1400), 3);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], peer::velm::mergeRepair(FecTalk(3, 1400), ""));
  EXPECT_EQ(FecKind(after[1]), 2);
  EXPECT_LE(after[0].size(), 2042u);
}

TEST_F(FecTest, LengthLimits) {
  // A 2036-byte talk packet: the group gets no repairs, logged once.
  FecEncRig rig(2, 2);
  rig.Feed(FecTalk(1), 1);
  const std::string longest = FecTalk(2, 2036 - 19);
  ASSERT_EQ(longest.size(), 2036u);
  auto out = rig.Feed(longest, 2);
  // Only the talk packet comes out. The longest packet decides for the whole group, so the short
  // packet 1 goes without repairs as well.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(FecLogged("CheckRSParameters error"), 1);
  rig.Feed(FecTalk(3), 3);
  EXPECT_EQ(rig.Feed(FecTalk(4), 4).size(), 3u) << "the next group has its repairs again";
  // 2037 bytes: dropped while FEC is on, passed while it is off.
  const std::string tooLong = FecTalk(5, 2037 - 19);
  EXPECT_TRUE(rig.Feed(tooLong, 5).empty());
  EXPECT_EQ(FecLogged("[CFECEnc] Receive decode audio error: 0."), 1);
  EXPECT_EQ(rig.enc.GetErrorFlags() & 0x2, 0x2);
  FecEncRig off(0, 0);
  EXPECT_EQ(off.Feed(tooLong, 5), std::vector<std::string>{tooLong});
}

// The talk packets are 32, 35 and 38 bytes long. Talk 2 is withheld, and one repair restores it at
// 38 bytes, the last three being padding. The finished group leaves the store, but the decoder
// still knows its packets as passed on, so the late original is not delivered a second time.
TEST_F(FecTest, DecoderRebuildsALostTalkPacketOnce) {
  FecEncRig enc(3, 2);
  std::vector<std::string> sent;
  for (std::uint16_t s = 1; s <= 3; ++s) {
    auto got = enc.Feed(FecTalk(s, 10 + 3 * s), s);
    sent.insert(sent.end(), got.begin(), got.end());
  }
  ASSERT_EQ(sent.size(), 5u);
  FecDecRig dec;
  std::vector<std::string> out;
  for (size_t i : {0u, 2u, 3u}) {
    auto got = dec.Feed(sent[i]);
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], sent[0]);
  EXPECT_EQ(out[1], sent[2]);
  EXPECT_EQ(FecUnpadded(out[2], sent[1].size()), sent[1]) << "talk 2 rebuilt after talk 3";
  EXPECT_EQ(out[2].size(), sent[2].size()) << "rebuilt at the group's length L";
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().TalkCount(), 0) << "the group left";
  // The second repair finds its group gone: it gives no output and stays in the store.
  EXPECT_TRUE(dec.Feed(sent[4]).empty());
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().RepairCount(), 1);
  int rc = 0;
  EXPECT_TRUE(dec.Feed(sent[1], &rc).empty()) << "the late original is dropped";
  EXPECT_EQ(rc, SP_ENG_INPUT_DROPPED);
  // Output stamping: N and M of the last accepted repair.
  auto bufs = dec.FeedBuffers(FecTalk(4));
  ASSERT_EQ(bufs.size(), 1u);
  EXPECT_EQ(bufs[0]->m_nFecGroupSize, 3);
  EXPECT_EQ(bufs[0]->m_nFecRedundancy, 2);
  velm_test::ReleaseAll(&bufs);
  // A kind-5 packet with nothing appended: only its talk packet, and the group size counts the
  // redundancy that rides along.
  bufs = dec.FeedBuffers(peer::velm::mergeRepair(FecTalk(5), ""));
  ASSERT_EQ(bufs.size(), 1u);
  EXPECT_EQ(Bytes(bufs[0])[0], 0) << "read as kind 0";
  EXPECT_EQ(peer::velm::decodeTalk(Bytes(bufs[0]))->seq, 5);
  EXPECT_EQ(bufs[0]->m_nFecGroupSize, 3 + 2);
  velm_test::ReleaseAll(&bufs);
}

TEST_F(FecTest, DecoderWaitsStoresAndReports) {
  // No loss: M' = 2 removes the group, M' = 1 (every packet came) leaves it stored.
  for (int m : {2, 1}) {
    FecEncRig enc(3, m);
    std::vector<std::string> sent;
    for (std::uint16_t s = 1; s <= 3; ++s) {
      auto got = enc.Feed(FecTalk(s), s);
      sent.insert(sent.end(), got.begin(), got.end());
    }
    FecDecRig dec;
    for (size_t i = 0; i < 4; ++i) dec.Feed(sent[i]);  // the talk packets and the first repair
    EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().TalkCount(), m == 2 ? 0 : 3) << m;
  }
  // Two of four lost with M' = 1: waiting, nothing rebuilt.
  FecEncRig enc(4, 1);
  std::vector<std::string> sent;
  for (std::uint16_t s = 1; s <= 4; ++s) {
    auto got = enc.Feed(FecTalk(s), s);
    sent.insert(sent.end(), got.begin(), got.end());
  }
  FecDecRig dec;
  std::vector<std::string> out;
  // Talk 2 and 3 are missing and one repair can make up for only one loss, so the packets that did
  // arrive are passed on and kept.
  for (size_t i : {0u, 3u, 4u}) {
    auto got = dec.Feed(sent[i]);
    out.insert(out.end(), got.begin(), got.end());
  }
  EXPECT_EQ(out, (std::vector<std::string>{sent[0], sent[3]}));
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().TalkCount(), 2);
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().RepairCount(), 1);
  // Kind 3: event 3001 with record kind 1, nothing downstream.
  int rc = 0;
  // The length is given because the string holds a zero byte; a plain literal would end there and
  // pass only two of the five bytes.
  EXPECT_TRUE(dec.Feed(std::string("\x30\x03\x00\x01\x02", 5), &rc).empty());
  ASSERT_EQ(dec.events.entries.size(), 1u);
  EXPECT_EQ(dec.events.entries[0].kind, 1);
  // 41 talk packets without repairs: the oldest leaves the store.
  FecDecRig many;
  for (std::uint16_t s = 1; s <= 41; ++s) many.Feed(FecTalk(s));
  const auto& store = many.dec.CoreForTesting().StoreForTesting();
  EXPECT_EQ(store.TalkCount(), 40);
  EXPECT_EQ(store.TalkKeyAt(0), 2);
  EXPECT_EQ(store.TalkKeyAt(39), 41);
}

// Packets 102, 105 and 107 are lost. The other seven pass straight through, three repairs restore
// the rest, and the repairs that follow add nothing, since the total stays at ten. Payloads of 5
// to 17 bytes make the group uneven.
TEST_F(FecTest, TenPlusTenGroupWithThreeLossesIsRebuilt) {
  FecEncRig enc(10, 10);
  std::vector<std::string> talk, sent;
  for (std::uint16_t s = 100; s < 110; ++s) {
    talk.push_back(FecTalk(s, 5 + s % 13));
    auto got = enc.Feed(talk.back(), s);
    sent.insert(sent.end(), got.begin(), got.end());
  }
  ASSERT_EQ(sent.size(), 20u);
  FecDecRig dec;
  std::vector<std::string> out;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i == 2 || i == 5 || i == 7) continue;
    auto got = dec.Feed(sent[i]);
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 10u);
  std::multiset<std::string> received;
  // Rebuilt packets come late and can carry padding, so payloads are compared regardless of order;
  // a second delivery would show as a count of 2.
  for (const auto& o : out) {
    const auto p = peer::velm::decodeTalk(o);
    ASSERT_TRUE(p.has_value());
    received.insert(p->payloads.at(0));
  }
  for (const auto& t : talk) EXPECT_EQ(received.count(peer::velm::decodeTalk(t)->payloads[0]), 1u);
  EXPECT_EQ(FecLogged("RS M:"), 0) << "N = 10 with M' = 10 passes the receiver's rule";
}

// After 65535 the 16-bit number returns to 0, so a plain comparison would put 0 and 1 ahead of
// 65534. The decoder must still treat the four as neighbours. Talk 65535 is withheld, one repair
// restores it, and both stores end up empty.
TEST_F(FecTest, GroupAcrossTheSequenceWrap) {
  FecEncRig enc(4, 2);
  std::vector<std::string> sent;
  for (std::uint16_t s : {65534, 65535, 0, 1}) {
    auto got = enc.Feed(FecTalk(s), s);
    sent.insert(sent.end(), got.begin(), got.end());
  }
  ASSERT_EQ(sent.size(), 6u);
  FecDecRig dec;
  std::vector<std::string> out;
  for (size_t i : {0u, 2u, 3u, 4u}) {
    auto got = dec.Feed(sent[i]);
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(peer::velm::decodeTalk(out[3])->seq, 65535);
  EXPECT_EQ(FecLogged("Get Edge Status: 1"), 1);
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().TalkCount(), 0);
  EXPECT_EQ(dec.dec.CoreForTesting().StoreForTesting().RepairCount(), 0);
}

}  // namespace
