// The congestion controller, its packet statistics, RTT estimator and CUBIC on a manual clock.
#include <gtest/gtest.h>

#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGCongestion.h"
#include "av/engine/UDT/udt/AVGRTT.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtTestEnv.h"
#include "av/engine/tests/support/UdtTestEventCallBack.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtRecordingParamCallback;
using testing::UdtTestEnv;

class NullTimerProvider final : public IUDTTimerProvider {
 public:
  void SetTimer(std::uint32_t, std::uint32_t id) override { ids.push_back(id); }
  void KillTimer(std::uint32_t) override {}
  std::vector<std::uint32_t> ids;
};

// Records the controller's calls back; a probe (budget 1) grants one more video packet.
class CongestionSenderDouble final : public IAVGCongestionCallBack {
 public:
  bool UDTCheckSendData(std::uint32_t budget) override {
    budgets.push_back(budget);
    if (budget == 1 && congestion != nullptr) {
      auto* p = new tagUDTSendPacket;
      p->dwSeq = nextSeq++;
      p->cSubType = 2;
      std::uint32_t k = 0;
      congestion->SendData_GetNext({p}, &k);
      probesGranted += k;
      packets.emplace_back(p);
    }
    return true;
  }
  bool OnCheckResend() override {
    ++resendChecks;
    return true;
  }
  bool SetDoubleSendFlag(bool on) override {
    doubleFlags.push_back(on);
    return true;
  }
  CAVGCongestion* congestion = nullptr;
  std::vector<std::uint32_t> budgets;
  std::vector<bool> doubleFlags;
  int resendChecks = 0;
  std::uint32_t nextSeq = 5000;
  std::uint32_t probesGranted = 0;
  std::vector<VRefPtr<tagUDTSendPacket>> packets;
};

class CongestionTest : public ::testing::Test {
 protected:
  CongestionTest() : cong(&timers, &sender, &rtt) {
    sender.congestion = &cong;
    CUDTInsideParam::GetInstance().SetCallback(&params);
  }
  ~CongestionTest() override { CUDTInsideParam::GetInstance().SetCallback(nullptr); }

  // Unsent packets of the given subtypes, numbered from `seq`.
  std::vector<tagUDTSendPacket*> List(std::vector<std::uint8_t> subTypes, std::uint32_t seq) {
    std::vector<tagUDTSendPacket*> list;
    for (std::uint8_t st : subTypes) {
      auto* p = new tagUDTSendPacket;
      p->dwSeq = seq++;
      p->cSubType = st;
      held.emplace_back(p);
      list.push_back(p);
    }
    return list;
  }
  // Starts and makes running, then moves past the first second so losses are smoothed.
  // Growth steps of 0 keep the window where the test puts it.
  void NoGrowth() {
    tagUDTSendParam p;
    for (auto& step : p.CwndUpTable) step = 0;
    cong.SetSendParams(p);
  }
  void StartRunning() {
    cong.Start();
    cong.Enable();
    cong.CheckRunning();
    env.advanceMs(1500);
  }
  void CheckWithLoss(std::uint32_t curLostRate) {
    cong.SetStateForTesting(cong.CwndForTesting(), cong.MinLostRateForTesting(), curLostRate);
    cong.CheckLostRate_AfterACK();
    env.advanceMs(250);
  }

  UdtTestEnv env;
  NullTimerProvider timers;
  CongestionSenderDouble sender;
  UdtRecordingParamCallback params;
  AVGRTT rtt{4, 4};
  CAVGCongestion cong;
  std::vector<VRefPtr<tagUDTSendPacket>> held;
};

TEST_F(CongestionTest, StartGrantsAudioWithoutSlots) {
  cong.Start();
  EXPECT_TRUE(timers.ids.empty());  // armed only once the first saved packet enables it
  cong.Enable();
  EXPECT_EQ(timers.ids, (std::vector<std::uint32_t>{1003, 1004}));
  cong.Enable();
  EXPECT_EQ(timers.ids, (std::vector<std::uint32_t>{1003, 1004}));
  EXPECT_EQ(cong.GetAvailable(), 12);
  auto list = List({1, 1, 1, 2}, 100);
  std::uint32_t k = 0;
  EXPECT_EQ(cong.SendData_GetNext(list, &k), 1);
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(cong.SlotCountForTesting(), 1u);
  EXPECT_EQ(cong.GetAvailable(), 11);
  EXPECT_NE(list[3]->dwFirstSendTick, 0u);

  // Twelve video packets fill the window; the rest wait.
  auto more = List({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 200);
  EXPECT_EQ(cong.SendData_GetNext(more, &k), -1);
  EXPECT_EQ(k, 11u);
  EXPECT_EQ(cong.GetAvailable(), 0);
  EXPECT_EQ(cong.SendData_GetNext(more, &k), -1);
  EXPECT_EQ(k, 0u);
  // An acknowledgement frees its slot; an audio one frees nothing.
  cong.RecvAck_Congestion(100, 1, list[0]->dwFirstSendTick);
  EXPECT_EQ(cong.GetAvailable(), 0);
  cong.RecvAck_Congestion(103, 2, list[3]->dwFirstSendTick);
  EXPECT_EQ(cong.GetAvailable(), 1);
}

TEST_F(CongestionTest, CutThresholdFollowsMinLostRate) {
  struct {
    std::uint32_t minLost, threshold;
  } rows[] = {{0, 500}, {1800, 2550}, {3600, 4600}, {10000, 11750}};
  for (const auto& r : rows) {
    cong.SetStateForTesting(12, r.minLost, 0);
    EXPECT_EQ(cong.CutThresholdForTesting(), r.threshold) << r.minLost;
  }
}

TEST_F(CongestionTest, CutsByFactorOrHalveOnRealLoss) {
  StartRunning();
  cong.SetStateForTesting(12, 0, 4000);
  cong.CheckLostRate_AfterACK();
  EXPECT_EQ(cong.CwndForTesting(), 9u);
  EXPECT_EQ(cong.GetAvailable(), 9);
  ASSERT_FALSE(params.cwnds().empty());
  EXPECT_EQ(params.cwnds().back(), 9u);

  env.advanceMs(250);
  cong.SetStateForTesting(12, 0, 0);
  cong.SetLostRealForTesting(true);
  cong.CheckLostRate_AfterACK();
  EXPECT_EQ(cong.CwndForTesting(), 6u);
}

TEST_F(CongestionTest, FourthCutOfAnEpisodeNeedsARisingLoss) {
  StartRunning();
  cong.SetStateForTesting(40, 0, 0);
  const std::uint32_t expected[] = {32, 25, 20};
  for (std::uint32_t want : expected) {
    CheckWithLoss(4000);  // L = 3000 each time
    EXPECT_EQ(cong.CwndForTesting(), want);
  }
  CheckWithLoss(4000);  // same loss: no fourth cut
  EXPECT_EQ(cong.CwndForTesting(), 20u);
  CheckWithLoss(4000 + 4 * 50);  // L = last + 50
  EXPECT_EQ(cong.CwndForTesting(), 16u);
}

TEST_F(CongestionTest, WindowLimitsFromPacketRateAndRtt) {
  rtt.AddRTT(200);
  struct {
    std::uint32_t cwnd, minLost, maxCwnd, minCwnd;
  } rows[] = {{12, 0, 42, 10}, {50, 0, 50, 10}, {12, 10000, 84, 21}};
  for (const auto& r : rows) {
    CAVGCongestion c(&timers, &sender, &rtt);
    c.SetStateForTesting(r.cwnd, r.minLost, 0);
    c.ChangeCwndLimit(100);
    EXPECT_EQ(c.MaxCwndForTesting(), r.maxCwnd) << r.cwnd << "/" << r.minLost;
    EXPECT_EQ(c.MinCwndForTesting(), r.minCwnd) << r.cwnd << "/" << r.minLost;
  }
}

TEST_F(CongestionTest, PkgStatRestartsOnAFarAcknowledgementAndCountsLoss) {
  AVGPkgStat& stat = cong.PkgStatForTesting();
  const std::uint32_t t = GetTickCount();
  for (std::uint32_t s = 1000; s <= 1010; s += 2) stat.RecvPkg(s, t, t);  // every other lost
  EXPECT_EQ(stat.BaseSeqForTesting(), 1000u);
  EXPECT_EQ(stat.LastSeqForTesting(), 10u);
  stat.RequestResend(1001);
  stat.UpdateStat(2000);
  std::uint32_t trans = 0, acked = 0, resends = 0;
  // 11 packets, 5 lost, 1 resend: (5 + 1) x 10000 / 12.
  EXPECT_EQ(stat.GetBeforeARQLossRate(&trans, &acked, &resends), 5000u);
  EXPECT_EQ(trans, 12u);
  EXPECT_EQ(acked, 6u);
  EXPECT_EQ(resends, 1u);

  stat.RecvPkg(1010 + 600, t, t);
  EXPECT_EQ(stat.BaseSeqForTesting(), 1610u);
  EXPECT_EQ(stat.LastSeqForTesting(), 0u);
  stat.RecvPkg(1610 + 400, t, t);  // within 500 of the highest: kept
  EXPECT_EQ(stat.BaseSeqForTesting(), 1610u);
  EXPECT_EQ(stat.LastSeqForTesting(), 400u);
}

TEST_F(CongestionTest, PkgStatCountsGivenUpPacketsBeyondTheRange) {
  AVGPkgStat& stat = cong.PkgStatForTesting();
  const std::uint32_t t = GetTickCount();
  for (std::uint32_t s = 10; s < 20; ++s) stat.RecvPkg(s, t, t);
  stat.SetRemovedSeq(29);  // 10 more sent and given up
  stat.UpdateStat(2000);
  std::uint32_t trans = 0, acked = 0, resends = 0;
  EXPECT_EQ(stat.GetBeforeARQLossRate(&trans, &acked, &resends), 5000u);
  EXPECT_EQ(trans, 20u);
  EXPECT_EQ(stat.BaseSeqForTesting(), 30u);
}

TEST_F(CongestionTest, RttSmoothingTable) {
  AVGRTT est;
  struct {
    std::uint32_t sample, rtt, rttd, min;
  } rows[] = {{100, 100, 0, 100}, {200, 140, 24, 105}, {50, 104, 35, 50}, {400, 222, 92, 67}};
  for (const auto& r : rows) {
    est.AddRTT(r.sample);
    EXPECT_EQ(est.GetRTT(), r.rtt) << r.sample;
    EXPECT_EQ(est.GetRTTD(), r.rttd) << r.sample;
    EXPECT_EQ(est.GetMinRTT(), r.min) << r.sample;
  }
  EXPECT_EQ(est.GetEffectiveRTT(), 222u);
  est.SetHelloRTT(272);  // not above RTT + 50
  EXPECT_EQ(est.GetEffectiveRTT(), 222u);
  est.SetHelloRTT(273);
  EXPECT_EQ(est.GetEffectiveRTT(), 273u);
  EXPECT_EQ(est.GetRTO(), 4u * 92 + 273);
  est.SetRTOFactor(2);
  EXPECT_EQ(est.GetRTO(), 2u * 92 + 273);
}

TEST_F(CongestionTest, CubicCachesWithin30MsAndStaysFiniteOverLongEpochs) {
  Cubic& cubic = cong.CubicForTesting();
  cubic.OnLoss(100);
  const std::uint64_t first = cubic.CongestionWindowAfterAck(70, 100);
  EXPECT_GE(first, 70u);
  EXPECT_LT(first, 100u);
  const std::uint64_t acked = cubic.AckedCountForTesting();
  env.advanceMs(30);
  EXPECT_EQ(cubic.CongestionWindowAfterAck(70, 100), first);
  EXPECT_EQ(cubic.AckedCountForTesting(), acked + 1);
  env.advanceMs(1);
  cubic.CongestionWindowAfterAck(70, 100);  // past 30 ms: computed again

  // 300 s without loss: the cubic term is clamped, never overflowing (UBSan aborts on that).
  env.advanceMs(300'000);
  const std::uint64_t late = cubic.CongestionWindowAfterAck(71, 100);
  EXPECT_GT(late, 100u);
  EXPECT_LT(late, 10'000'000u);
  env.advanceMs(3'000'000);
  EXPECT_EQ(cubic.CongestionWindowAfterAck(72, 100), late);  // saturated
}

TEST_F(CongestionTest, StuckWindowIsProbedWithOnePacketPer100Ms) {
  NoGrowth();
  StartRunning();
  auto list = List(std::vector<std::uint8_t>(12, 2), 1);
  std::uint32_t k = 0;
  cong.SendData_GetNext(list, &k);
  ASSERT_EQ(cong.GetAvailable(), 0);
  for (int period = 1; period <= 5; ++period) {
    env.advanceMs(100);
    cong.OnTimer(CAVGCongestion::kTimerCheck);
    EXPECT_EQ(sender.probesGranted, static_cast<std::uint32_t>(period));
    EXPECT_EQ(cong.CwndForTesting(), 12u);
    EXPECT_EQ(cong.GetAvailable(), 0);
  }
  EXPECT_EQ(cong.SlotCountForTesting(), 17u);
  // With no credit the 20 ms timer asks for resends instead of new packets.
  cong.OnTimer(CAVGCongestion::kTimerSend);
  EXPECT_EQ(sender.resendChecks, 1);
}

TEST_F(CongestionTest, TimersIdleUntilEnabledAndStopAfterLongSilence) {
  cong.Start();
  cong.OnTimer(CAVGCongestion::kTimerSend);
  EXPECT_TRUE(sender.budgets.empty());
  cong.Enable();
  NoGrowth();
  auto list = List(std::vector<std::uint8_t>(12, 2), 1);
  std::uint32_t k = 0;
  cong.SendData_GetNext(list, &k);
  for (tagUDTSendPacket* p : list) cong.RecvAck_Congestion(p->dwSeq, 2, p->dwFirstSendTick);
  ASSERT_TRUE(cong.RunningForTesting());
  cong.OnTimer(CAVGCongestion::kTimerSend);
  EXPECT_EQ(sender.budgets, std::vector<std::uint32_t>{6});  // (12 + 1) / 2
  int periods = 0;
  for (; periods < 200 && cong.RunningForTesting(); ++periods) {
    env.advanceMs(100);
    cong.OnTimer(CAVGCongestion::kTimerCheck);
  }
  EXPECT_FALSE(cong.RunningForTesting());
  EXPECT_EQ(periods, 102);  // the period with the acknowledgements, then 101 silent ones
}

TEST_F(CongestionTest, AcknowledgementsFindTheirSlotAfterTheWindowShrank) {
  NoGrowth();
  StartRunning();
  cong.SetStateForTesting(12, 0, 0);
  auto list = List(std::vector<std::uint8_t>(12, 2), 101);  // slots 0..11 hold 101..112
  std::uint32_t k = 0;
  cong.SendData_GetNext(list, &k);
  cong.RecvAck_Congestion(103, 2, list[2]->dwFirstSendTick);
  cong.RecvAck_Congestion(104, 2, list[3]->dwFirstSendTick);
  CheckWithLoss(4000);  // cut to 9; the two free slots go, the later ones move down
  ASSERT_EQ(cong.CwndForTesting(), 9u);
  EXPECT_EQ(cong.SlotSeqsForTesting(),
            (std::vector<std::uint32_t>{101, 102, 105, 106, 107, 108, 109, 110, 111, 112}));
  const std::int32_t before = cong.GetAvailable();
  cong.RecvAck_Congestion(112, 2, list[11]->dwFirstSendTick);
  cong.RemoveDataAddAvail(105);  // a given-up packet frees its slot too
  EXPECT_EQ(cong.SlotSeqsForTesting(),
            (std::vector<std::uint32_t>{101, 102, 0, 106, 107, 108, 109, 110, 111, 0}));
  EXPECT_EQ(cong.GetAvailable(), before + 2);
  cong.RecvAck_Congestion(112, 2, list[11]->dwFirstSendTick);  // repeated: nothing more
  EXPECT_EQ(cong.GetAvailable(), before + 2);
}

}  // namespace
}  // namespace morvane::av::udtns
