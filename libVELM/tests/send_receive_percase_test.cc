// Three talkers through the whole packet path of the engine's graph, without devices or codecs:
// PNEnc -> FEC Enc -> a seeded lossy link (at most one loss per FEC group) -> dmx -> six
// (FEC Dec -> PN Dec) chains. Every payload must come out byte-exact exactly once, the rebuilt
// ones after the packet that followed them; with repairs sent alone and riding on talk packets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"
#include "tests/peer/velm/TalkCodec.h"
#include "tests/peer/velm/TalkLink.h"

using namespace VELM_AACLIB_SDK;
using velm_test::Bytes;

namespace {

// Sends numbered payloads of three talkers through encoder, repair encoder and a faulty link, then
// through the demultiplexer into one of six decoder chains, and compares what comes out with what
// went in. Time is simulated: each round sends one payload per talker, moves the link time and the
// manual clock on by 20 ms and delivers what has arrived. A filter on the link limits the losses
// to what the repairs can make good, and therefore has to know the group of each packet. The last
// delivery drains the link before the comparison.
constexpr int kSrPackets = 60;
// Sequence numbers start at 1, so group g holds 3g + 1 to 3g + 3. The 60 packets fill groups 0 to
// 19 exactly, with none left partly filled.
constexpr int kSrN = 3;
constexpr int kSrM = 2;

struct SrTalker {
  std::uint32_t uid;
  CPnEnc pnEnc;
  CFECEncParser fecEnc;
  velm_test::FakeNotify notify;
};

// The receive side for one demultiplexer output: what the repair decoder hands out, received or
// rebuilt, is fed to the packet decoder.
struct SrChain {
  CFECDecParser fecDec;
  CPnDec pnDec;
  velm_test::FakeNotify notify;
};

// Talker and number in the prefix make each payload unique, so a lost, doubled or misrouted one
// shows up. The filler is 5 to 54 bytes long, which gives the packets of a group different
// lengths: talker 1001 with k = 0 gets 5 + 1001 % 50 = 6 letters.
std::string SrPayload(std::uint32_t uid, int k) {
  std::string s = "T" + std::to_string(uid) + "-" + std::to_string(k) + "-";
  s.append(static_cast<size_t>(5 + (k * 13 + static_cast<int>(uid)) % 50),
           static_cast<char>('a' + k % 26));
  return s;
}

// Which talker's FEC groups a packet on the link belongs to (talk packets and repairs).
std::vector<int> SrGroupsOf(const std::string& bytes) {
  std::vector<int> groups;
  // The high four bits of the first byte give the kind: 0 is a talk packet, 5 a talk packet with a
  // repair behind it, 2 a repair alone.
  const int kind = static_cast<std::uint8_t>(bytes[0]) >> 4;
  if (kind == 0 || kind == 5) {
    const auto p = peer::velm::decodeTalk(bytes);
    // Sequence 3 gives group 0 and sequence 4 gives group 1.
    if (p) groups.push_back((p->seq - 1) / kSrN);
    // Such a packet can count for two groups, its own and that of the repair it carries, since
    // losing it costs both. A 14-byte payload puts the carrier at offset 15 + 2 + 14 + 2 = 33.
    if (kind == 5 && p) {
      // The carrier behind the talk packet's first payload and its 2-byte end marker.
      const size_t talk = 15 + 2 + p->payloads[0].size() + 2;
      if (bytes.size() > talk + 3) {
        const auto c = peer::velm::decodeTalk(bytes.substr(talk));
        if (c && !c->payloads.empty()) {
          const auto h = peer::velm::parseRepair(c->payloads[0], nullptr);
          if (h) groups.push_back((h->seq - 1) / kSrN);
        }
      }
    }
  } else if (kind == 2) {
    const auto c = peer::velm::decodeTalk(bytes);
    if (c && !c->payloads.empty()) {
      const auto h = peer::velm::parseRepair(c->payloads[0], nullptr);
      if (h) groups.push_back((h->seq - 1) / kSrN);
    }
  }
  return groups;
}

class SendReceiveTest : public ::testing::TestWithParam<bool> {
 protected:
  // The clock and the engine statistics are process-wide, so both are set afresh for each run.
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CVELMEngineStat::GetInstance()->Reset();
  }
  // The process clock must stop pointing at the fixture's clock before that member is destroyed.
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }
  platform::ManualClock clock_;
};

TEST_P(SendReceiveTest, EveryPayloadArrivesOnce) {
  const bool merge = GetParam();
  std::vector<std::unique_ptr<SrTalker>> talkers;
  for (std::uint32_t uid : {1001u, 2002u, 3003u}) {
    // The encoders are given the address of a member of this object. Holding it by pointer keeps
    // that address fixed when the vector grows.
    auto t = std::make_unique<SrTalker>();
    t->uid = uid;
    t->pnEnc.SetNotify(&t->notify);
    t->fecEnc.SetNotify(&t->notify);
    PinInfo info;
    info.value[0] = static_cast<std::int32_t>(uid);
    info.value[1] = 0;
    t->pnEnc.SetInputInfo(0, &info);
    // One frame per packet ties payload k to sequence k + 1, which the group arithmetic relies on.
    t->pnEnc.SetConfiguredFramesPerPacket(1);
    t->fecEnc.SetRsFecParam(kSrN, kSrM);
    t->fecEnc.EnableFecMerge(merge);
    t->pnEnc.StartParser();
    t->fecEnc.StartParser();
    talkers.push_back(std::move(t));
  }
  CDmx dmx;
  dmx.SetChannelCount(6);
  dmx.StartParser();
  std::vector<std::unique_ptr<SrChain>> chains;
  for (int i = 0; i < 6; ++i) {
    auto c = std::make_unique<SrChain>();
    c->fecDec.SetNotify(&c->notify);
    c->fecDec.StartParser();
    c->pnDec.StartParser();
    chains.push_back(std::move(c));
  }

  peer::UdpFaults faults;
  faults.seed = merge ? 11 : 5;
  faults.loss = 0.15;
  faults.duplicate = 0.05;
  faults.delay = std::chrono::milliseconds(30);
  peer::velm::TalkLink link(faults);
  // The talker is part of the key because the sequence numbers of all three talkers run over the
  // same range.
  std::set<std::pair<std::uint32_t, int>> damaged;  // (talker, group) with one loss already
  std::uint32_t sendingUid = 0;
  // Returning false keeps the packet. The groups are all checked before any is marked, so a
  // refused drop leaves no mark behind. Groups 18 and 19, sequences 55 to 60, are spared
  // altogether.
  link.setDropFilter([&](const std::string& bytes) {
    const auto groups = SrGroupsOf(bytes);
    for (int g : groups) {
      if (g >= kSrPackets / kSrN - 2 || damaged.count({sendingUid, g})) return false;
    }
    for (int g : groups) damaged.insert({sendingUid, g});
    return true;
  });

  std::map<std::uint32_t, std::vector<std::string>> received;
  // Runs parallel to the payload list: entry i is the sequence number of the packet that payload i
  // came from.
  std::map<std::uint32_t, std::vector<int>> receivedSeq;
  auto deliver = [&](std::int64_t nowMs) {
    for (const auto& p : link.arrivals(nowMs)) {
      // The wall clock is cut to its low 32 bits and widened again before it is multiplied by
      // 10000, from milliseconds to units of 100 ns, so the product cannot overflow.
      const std::int64_t stamp =
          static_cast<std::int64_t>(static_cast<std::uint32_t>(clock_.wallMs())) * 10000;
      CDatBuf* in = velm_test::PacketBuffer(p.bytes, p.uid, stamp);
      // A failure here leaves the lambda, not the test.
      ASSERT_NE(dmx.ProcessInput(0, in), SP_ENG_INPUT_DROPPED);
      in->Release();
      const int ch = dmx.CurrentOutput();
      // A negative channel means the packet was routed nowhere, so there is nothing to collect.
      if (ch < 0) continue;
      auto routed = velm_test::CollectAll(dmx, ch);
      for (CDatBuf* r : routed) {
        SrChain& c = *chains[static_cast<size_t>(ch)];
        c.fecDec.ProcessInput(0, r);
        auto talk = velm_test::CollectAll(c.fecDec);
        for (CDatBuf* t : talk) {
          // The sequence number is read before the packet goes into the decoder, since the coded
          // frames are matched to it afterwards. An end of stream has none and gets -1.
          const int seq =
              (t->m_uFlags & DATBUF_FLAG_EOS) ? -1 : peer::velm::decodeTalk(Bytes(t))->seq;
          c.pnDec.ProcessInput(0, t);
          auto coded = velm_test::CollectAll(c.pnDec);
          for (CDatBuf* f : coded) {
            if (!(f->m_uFlags & DATBUF_FLAG_EOS)) {
              received[f->m_uUserIdLow].push_back(Bytes(f));
              receivedSeq[f->m_uUserIdLow].push_back(seq);
            }
          }
          velm_test::ReleaseAll(&coded);
        }
        velm_test::ReleaseAll(&talk);
      }
      velm_test::ReleaseAll(&routed);
    }
  };

  std::int64_t nowMs = 0;
  for (int k = 0; k < kSrPackets; ++k) {
    for (auto& t : talkers) {
      CDatBuf* coded = velm_test::NewBuffer();
      const std::string payload = SrPayload(t->uid, k);
      std::copy(payload.begin(), payload.end(), coded->GetData());
      coded->m_nLength = static_cast<std::int32_t>(payload.size());
      coded->m_llMediaTime = static_cast<std::int64_t>(k) * 200000;
      coded->m_nAttr2 = 1;
      // The format travels with the first buffer alone; the encoder has to remember it for the
      // other 59.
      if (k == 0) {
        CParStrmType* type = nullptr;
        CParStrmType::CreateWithFormat(&type, 0x1006, 16000, 1, 16, 200000, 0);
        coded->SetStrmType(type);
        type->Release();
        coded->m_uFlags = DATBUF_FLAG_TYPE;
      }
      t->pnEnc.ProcessInput(0, coded);
      coded->Release();
      auto packets = velm_test::CollectAll(t->pnEnc);
      for (CDatBuf* packet : packets) {
        t->fecEnc.ProcessInput(0, packet);
        auto wire = velm_test::CollectAll(t->fecEnc);
        // Must be set before the packets go to the link, because the drop filter reads it to know
        // whose groups it is looking at.
        sendingUid = t->uid;
        for (CDatBuf* w : wire) link.send(nowMs, t->uid, Bytes(w));
        velm_test::ReleaseAll(&wire);
      }
      velm_test::ReleaseAll(&packets);
    }
    nowMs += 20;
    clock_.advanceMs(20);
    deliver(nowMs);
  }
  // A full second is far more than the link's 30 ms delay, so packets still under way are
  // delivered now.
  nowMs += 1000;
  deliver(nowMs);

  // Without this check a link that lost nothing would let the test pass without a single repair.
  EXPECT_GT(link.droppedCount(), 5u) << "the link lost packets";
  for (auto& t : talkers) {
    SCOPED_TRACE(t->uid);
    const auto& got = received[t->uid];
    std::vector<std::string> expected;
    for (int k = 0; k < kSrPackets; ++k) expected.push_back(SrPayload(t->uid, k));
    // Arrival order is not fixed, so both lists are sorted. A duplicate that got through would
    // remain as an extra entry and fail the comparison.
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << "every payload exactly once, byte-exact";
    // A packet that came out of order (rebuilt) follows its successor in the group.
    const auto& seqs = receivedSeq[t->uid];
    for (size_t i = 1; i < seqs.size(); ++i) {
      // A step back marks a late packet. In 4, 6, 5 the 5 is accepted because 6 stands before it.
      // The last packet of a group, a multiple of 3, has no successor in its group and is exempt.
      if (seqs[i] < seqs[i - 1]) {
        const bool lastOfGroup = seqs[i] % kSrN == 0;
        EXPECT_TRUE(lastOfGroup || std::find(seqs.begin(), seqs.begin() + static_cast<long>(i),
                                             seqs[i] + 1) != seqs.begin() + static_cast<long>(i))
            << "seq " << seqs[i];
      }
    }
  }
}

// False sends the repairs as packets of their own; true lets them ride on talk packets.
INSTANTIATE_TEST_SUITE_P(RepairsAloneAndMerged, SendReceiveTest, ::testing::Values(false, true));

}  // namespace
