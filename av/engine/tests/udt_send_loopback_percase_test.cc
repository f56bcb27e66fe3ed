// The UDT sender over real UDP to the loopback media relay: timers on the manual clock, every
// frame it sends reaches the relay, and the relay's acknowledgements come back through the
// version 2 codec into UDTRecvACK.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtTestEnv.h"
#include "av/engine/tests/support/UdtTestEventCallBack.h"
#include "avbase/common/xputil.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/room/UdtRelay.h"

namespace morvane::av::udtns {
namespace {

using testing::MakeDataOut;
using testing::UdtRecordingParamCallback;
using testing::UdtTestEnv;
using testing::UdtTestEventCallBack;

class UdtLoopback {
 public:
  explicit UdtLoopback(const peer::room::UdtRelayOptions& options)
      : cb(env.clock()),
        relay(options, [this] { return env.clock().nowMs(); }),
        client([](peer::UdpEndpoint&, const peer::Datagram&) {}) {
    xp_rand_seedForTesting(4242);
    nextSeq = static_cast<std::uint32_t>(xprand());
    for (std::uint32_t& s : senderSeq) s = 1000u * static_cast<std::uint32_t>(xprand() % 256);
    cb.SetSink([this](const std::uint8_t* d, std::uint32_t n) {
      client.sendTo(relay.address(), std::string(reinterpret_cast<const char*>(d), n));
    });
    CUDTInsideParam::GetInstance().SetCallback(&params);
    sender = std::make_unique<CAVGUdtSend>(&cb);
    cb.SetTarget(sender.get());
    sender->Start();
    t0 = GetTickCount();
  }
  ~UdtLoopback() {
    sender.reset();
    CUDTInsideParam::GetInstance().SetCallback(nullptr);
  }

  // Numbers and saves one media packet the way the network layer does.
  std::uint32_t SavePacket(std::uint8_t subType) {
    const std::uint32_t seq = ++nextSeq;
    VRefPtr<UDTSendRawData> unit(
        MakeDataOut(seq, subType, subType == 1 ? 200 : 1000, ++senderSeq[subType]));
    sender->UDTSaveRawData(unit.Get(), unit->GetSize(), seq, subType);
    saved.push_back(seq);
    return seq;
  }

  // One step: the timers run `ms`, every frame sent reaches the relay, the acknowledgements
  // due by then come back and are handed to the sender.
  void Step(std::uint32_t ms = 20) {
    resendTimeBefore.push_back({GetTickCount(), sender->ResendTimeForTesting()});
    cb.RunFor(ms);
    ASSERT_TRUE(relay.waitForDataOuts(cb.Sent().size()));
    ackFrames += relay.releaseAcks();
    ASSERT_TRUE(client.waitForDatagrams(ackFrames, std::chrono::seconds(5)));
    const std::vector<peer::Datagram> got = client.received();
    for (std::size_t i = acksHandled; i < got.size(); ++i) {
      const std::string& f = got[i].data;
      UDTDataOutCodec_V2 codec;
      UDTCodecBaseDecode_V2 head;
      ASSERT_TRUE(codec.Decode(reinterpret_cast<const std::uint8_t*>(f.data()),
                               static_cast<std::uint32_t>(f.size()), &head));
      sender->UDTEnableResend(codec.m_ack.wResendSwitch != 0);
      const auto& seqs = codec.m_ack.vecSeq;
      if (!seqs.empty()) sender->UDTRecvACK(seqs.data(), static_cast<std::uint16_t>(seqs.size()));
    }
    acksHandled = got.size();
  }

  std::uint32_t Elapsed() const { return GetTickCount() - t0; }

  UdtTestEnv env;
  UdtTestEventCallBack cb;
  UdtRecordingParamCallback params;
  peer::room::UdtRelay relay;
  peer::UdpEndpoint client;
  std::unique_ptr<CAVGUdtSend> sender;
  std::uint32_t t0 = 0;
  std::uint32_t nextSeq = 0;
  std::uint32_t senderSeq[10] = {};
  std::vector<std::uint32_t> saved;
  std::size_t ackFrames = 0;
  std::size_t acksHandled = 0;
  // (tick at the start of a step, ResendTime in effect during it)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resendTimeBefore;
};

TEST(UdtSendLoopback, LossyFirstTransmissionsAllEndAcknowledged) {
  peer::room::UdtRelayOptions o;
  o.seed = 11;
  o.firstDropRate = 0.10;
  o.ackBatch = 4;
  o.ackDelayMs = 40;
  UdtLoopback lb(o);
  std::mt19937 frames(7);
  while (lb.saved.size() < 1000) {
    if (frames() % 2 == 0) {
      lb.SavePacket(1);
    } else {
      const std::uint32_t n = 1 + frames() % 8;
      for (std::uint32_t i = 0; i < n && lb.saved.size() < 1000; ++i) lb.SavePacket(2);
    }
    lb.Step();
  }
  for (int i = 0; i < 1500 && lb.sender->QueueSizeForTesting() != 0; ++i) lb.Step();
  EXPECT_EQ(lb.sender->QueueSizeForTesting(), 0u);

  const std::set<std::uint32_t> acked = lb.relay.acknowledged();
  std::size_t missing = 0;
  for (std::uint32_t seq : lb.saved) missing += acked.count(seq) == 0;
  EXPECT_EQ(missing, 0u);
  std::size_t droppedFirst = 0;
  for (const auto& r : lb.relay.records()) {
    droppedFirst += r.first && r.dropped;
    EXPECT_EQ(r.cmd, 0x1A1);
  }
  EXPECT_GT(droppedFirst, 60u);
  EXPECT_LT(droppedFirst, 140u);

  // Every resend leaves at least the ResendTime of its moment after the packet's last send.
  std::map<std::uint32_t, std::vector<std::uint32_t>> ticks;
  for (const auto& p : lb.cb.Sent()) ticks[p.seq].push_back(p.tick);
  auto resendTimeAt = [&](std::uint32_t tick) {
    std::uint32_t rt = 0;
    for (const auto& [start, value] : lb.resendTimeBefore) {
      if (static_cast<std::int32_t>(tick - start) <= 0) break;
      rt = value;
    }
    return rt;
  };
  std::size_t resends = 0;
  for (const auto& [seq, t] : ticks) {
    for (std::size_t i = 1; i < t.size(); ++i, ++resends) {
      EXPECT_GE(t[i] - t[i - 1], resendTimeAt(t[i])) << seq << " send " << i;
    }
  }
  EXPECT_GE(resends, droppedFirst);
}

TEST(UdtSendLoopback, SilentRelayFillsTheWindowThenIsProbedEvery100Ms) {
  peer::room::UdtRelayOptions o;
  o.ackNothing = true;
  UdtLoopback lb(o);
  for (int i = 0; i < 400; ++i) lb.SavePacket(2);
  std::vector<std::uint32_t> firstAt;  // elapsed ms of each first transmission
  std::set<std::uint32_t> seen;
  for (int step = 0; step < 95; ++step) lb.Step();  // up to 1.9 s: before any give-up
  for (const auto& p : lb.cb.Sent()) {
    if (seen.insert(p.seq).second) firstAt.push_back(p.tick - lb.t0);
  }
  // The initial window of 12 leaves within the first 100 ms (budgets of half the credit per
  // 20 ms tick), then only the probe of the stuck window lets one packet out per 100 ms.
  std::vector<std::uint32_t> probes;
  std::size_t initial = 0;
  for (std::uint32_t t : firstAt) {
    if (t < 100) {
      ++initial;
    } else {
      probes.push_back(t);
    }
  }
  EXPECT_EQ(initial, 12u);
  ASSERT_EQ(probes.size(), 19u);
  for (std::size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i], 100u * (i + 1)) << i;
  EXPECT_GT(lb.params.cwnds().size(), 10u);
}

TEST(UdtSendLoopback, RisingLossShrinksTheWindowAndLossReportsFollowTheCalcPeriod) {
  peer::room::UdtRelayOptions o;
  o.ackDelayMs = 40;
  o.ackBatch = 2;
  UdtLoopback lb(o);
  std::uint32_t maxBefore = 0;
  std::size_t reportsBefore = 0;
  struct Loss {
    std::uint32_t at;
    std::uint32_t v[4];
  };
  std::vector<Loss> losses;
  for (int step = 0; step < 500; ++step) {
    for (int i = 0; i < 4; ++i) lb.SavePacket(2);
    lb.SavePacket(1);
    if (lb.Elapsed() >= 3000 && reportsBefore == 0) {
      for (std::uint32_t c : lb.params.cwnds()) maxBefore = std::max(maxBefore, c);
      reportsBefore = lb.params.cwnds().size();
      o.firstDropRate = 0.20;
      lb.relay.setOptions(o);
    }
    lb.Step();
    Loss l{lb.Elapsed(), {}};
    lb.sender->UDTGetSendLoss(&l.v[0], &l.v[1], &l.v[2], &l.v[3]);
    losses.push_back(l);
  }
  ASSERT_GT(reportsBefore, 0u);
  const std::vector<std::uint32_t> cwnds = lb.params.cwnds();
  std::uint32_t minAfter = 0xFFFFFFFF;
  for (std::size_t i = reportsBefore; i < cwnds.size(); ++i) minAfter = std::min(minAfter, cwnds[i]);
  EXPECT_LT(minAfter, maxBefore);

  // Resends recover every dropped first transmission, so the loss after resends stays 0 while
  // the settled count moves, and only at multiples of wCalcSendLossTime (2000 ms).
  std::size_t changes = 0;
  for (std::size_t i = 1; i < losses.size(); ++i) {
    if (std::memcmp(losses[i].v, losses[i - 1].v, sizeof losses[i].v) != 0) {
      ++changes;
      EXPECT_EQ(losses[i].at % 2000, 0u) << "changed at " << losses[i].at;
    }
    EXPECT_EQ(losses[i].v[0], 0u);
  }
  EXPECT_GE(changes, 3u);
}

TEST(UdtSendLoopback, ResendSwitchOffStopsResendsAndRepeatedAcksAreHarmless) {
  peer::room::UdtRelayOptions o;
  o.resendSwitch = 0;
  o.duplicateAcks = true;
  o.reverseAcks = true;
  o.ackBatch = 3;
  o.ackDelayMs = 20;
  UdtLoopback lb(o);
  const std::uint32_t firstSeq = lb.nextSeq + 1;
  o.dropSeqs = {firstSeq + 5, firstSeq + 17};
  lb.relay.setOptions(o);
  for (int step = 0; step < 30; ++step) {
    lb.SavePacket(2);
    lb.SavePacket(1);
    lb.Step();
  }
  for (int step = 0; step < 200; ++step) lb.Step();  // 4 s: past ResendTime, queue period, a loss calculation

  const std::set<std::uint32_t> acked = lb.relay.acknowledged();
  for (std::uint32_t seq : lb.saved) {
    const bool dropped = o.dropSeqs.count(seq) != 0;
    EXPECT_EQ(acked.count(seq) != 0, !dropped) << seq;
    EXPECT_EQ(lb.cb.SendTicksOf(seq).size(), 1u) << seq;  // the switch turned resending off
  }
  EXPECT_EQ(lb.sender->QueueSizeForTesting(), 0u);
  std::uint32_t rate = 0, settled = 0, ackedCount = 0, ind = 0;
  lb.sender->UDTGetSendLoss(&rate, &settled, &ackedCount, &ind);
  EXPECT_GT(settled, 0u);
}

}  // namespace
}  // namespace morvane::av::udtns
