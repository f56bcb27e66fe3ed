// The UDT sender against the test event callback: timers on the manual clock, every send logged
// with its tick.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtTestEnv.h"
#include "av/engine/tests/support/UdtTestEventCallBack.h"

namespace morvane::av::udtns {
namespace {

using testing::MakeDataOut;
using testing::UdtRecordingParamCallback;
using testing::UdtTestEnv;
using testing::UdtTestEventCallBack;

// Drives one CAVGUdtSend on a manual clock and judges it by what it leaves behind: the send ticks
// and timer ids logged by the event callback, the skip and buffer reports caught by the parameter
// callback, and the sender's own test accessors. Packets enter through Save, acknowledgements
// through Ack, and time moves by RunFor or advanceMs in between, so a tick can be predicted to the
// millisecond. The mode, skip tables, speed counters and RTT live in the CUDTInsideParam
// singleton, which outlives each fixture; that is why the fixture attaches its recorder and
// detaches it again.
constexpr std::uint8_t kUdtAudio = 1;
constexpr std::uint8_t kUdtVideo = 2;

class UdtSendTest : public ::testing::Test {
 protected:
  // The recorder is attached before the sender exists, so reports made while it is built or
  // started are caught too. Sender and callback point at each other: the sender needs cb to be
  // constructed, so cb learns its target afterwards, but before Start.
  UdtSendTest() : cb(env.clock()) {
    CUDTInsideParam::GetInstance().SetCallback(&params);
    sender = std::make_unique<CAVGUdtSend>(&cb);
    cb.SetTarget(sender.get());
    sender->Start();
  }
  // The sender is destroyed first, while the callback, recorder and clock it refers to still
  // exist. The singleton must then drop its pointer, because params dies with the fixture.
  ~UdtSendTest() override {
    sender.reset();
    CUDTInsideParam::GetInstance().SetCallback(nullptr);
  }

  // The reference pointer keeps the unit alive for the length of the call. The size handed over is
  // the unit's own GetSize, not len.
  bool Save(std::uint32_t seq, std::uint8_t subType, std::uint32_t len = 100) {
    VRefPtr<UDTSendRawData> unit(MakeDataOut(seq, subType, len));
    return sender->UDTSaveRawData(unit.Get(), unit->GetSize(), seq, subType);
  }
  void Ack(std::vector<std::uint32_t> seqs) {
    // The count is narrowed to 16 bits, so one call can carry at most 65535 numbers.
    sender->UDTRecvACK(seqs.data(), static_cast<std::uint16_t>(seqs.size()));
  }
  // Long-lived packets with an exact resend time-out, for counting resends.
  void LongLivedParams(std::uint16_t resendMin = 50, std::uint16_t resendMax = 2000) {
    tagUDTSendParam p;
    // Mode 4 lets small values stand. As the clamp table below shows, a resend range of 10 to 100
    // becomes 50 to 2000 in mode 0 but is kept in mode 4, and a caller passing a maximum of 100
    // relies on that.
    p.UdtMode = 4;
    // Five resends 1100 ms apart take 5500 ms, so with a queue period of 2000 ms the packet would
    // expire before they could be counted.
    p.wQueuePeriod = 60000;
    p.CongestinLen = 60000;
    p.wResendMin = resendMin;
    p.wResendMax = resendMax;
    p.wRTTDelta = 0;
    sender->UDTSetSendParams(p);
  }
  // DataLen of `spanMs` between two unsent packets, measured by the 100 ms check.
  void MeasureSpan(std::uint32_t spanMs) {
    // Stop empties the queue, so numbers 1 and 2 can be reused for every row, and kills the
    // timers, so neither packet is sent while the clock moves. The check therefore has to be
    // called by hand at the end.
    sender->Stop();
    Save(1, kUdtVideo);
    env.advanceMs(spanMs);
    Save(2, kUdtVideo);
    sender->UDTOnTimer(CAVGUdtSend::kTimerCheckPacket);
  }

  UdtTestEnv env;
  UdtTestEventCallBack cb;
  UdtRecordingParamCallback params;
  std::unique_ptr<CAVGUdtSend> sender;
};

TEST_F(UdtSendTest, FrameSkipFromTheUnsentSpan) {
  // Rows sit on both sides of each threshold, because a band starts strictly above its limit: 500
  // still gives 2 of 3, and 501 already gives 1 of 2.
  struct {
    std::uint32_t span;
    bool skip;
    std::uint32_t left, total;
  } rows[] = {{250, false, 0, 0}, {251, true, 2, 3},   {500, true, 2, 3},   {501, true, 1, 2},
              {750, true, 1, 2},  {751, true, 1, 3},   {1000, true, 1, 3},  {1001, true, 1, 4},
              {1250, true, 1, 4}, {1251, true, 1, 5},  {1500, true, 1, 5},  {1501, true, 1, 7},
              {3500, true, 1, 7}, {3501, true, 1, 12}, {60000, true, 1, 12}};
  for (const auto& r : rows) {
    MeasureSpan(r.span);
    EXPECT_EQ(sender->DataLenForTesting(), r.span);
    ASSERT_FALSE(params.skips().empty());
    const auto s = params.skips().back();
    EXPECT_EQ(s.skip, r.skip) << r.span;
    EXPECT_EQ(s.left, r.left) << r.span;
    EXPECT_EQ(s.total, r.total) << r.span;
    EXPECT_EQ(params.bufferLengths().back(), r.span);
    // 4000 is the CongestinLen that Stop restores, so only the 60000 row counts as full.
    EXPECT_EQ(sender->IsSendQueueFull(), r.span > 4000) << r.span;
  }
}

TEST_F(UdtSendTest, ServerTablesScanFromTheLastEntryAndMode1TakesTheMicrophoneTable) {
  // The last entry whose limit lies strictly below the span wins. A span of 250 takes {200, 1, 2};
  // 150 fails that one and falls back to {100, 3, 4}; 100 exceeds neither limit and skips nothing.
  const UDTSkipInfo general[] = {{100, 3, 4}, {200, 1, 2}};
  const UDTSkipInfo mic[] = {{0, 5, 6}};
  CUDTInsideParam::GetInstance().SetSkipInfoTable(general, 2, false);
  CUDTInsideParam::GetInstance().SetSkipInfoTable(mic, 1, true);
  struct {
    std::uint16_t mode;
    std::uint32_t span;
    bool skip;
    std::uint32_t left, total;
  } rows[] = {{0, 250, true, 1, 2},
              {0, 150, true, 3, 4},
              {0, 100, false, 0, 0},
              {1, 250, true, 5, 6},
              {5, 250, true, 1, 2}};
  for (const auto& r : rows) {
    MeasureSpan(r.span);  // Stop restores defaults but leaves the mode: set it after
    tagUDTSendParam p;
    p.UdtMode = r.mode;
    sender->UDTSetSendParams(p);
    // The check inside MeasureSpan ran before this row's mode was set, so it has to run again;
    // back() then reads the newer report.
    sender->UDTOnTimer(CAVGUdtSend::kTimerCheckPacket);
    const auto s = params.skips().back();
    EXPECT_EQ(s.skip, r.skip) << r.mode << "/" << r.span;
    EXPECT_EQ(s.left, r.left) << r.mode << "/" << r.span;
    EXPECT_EQ(s.total, r.total) << r.mode << "/" << r.span;
  }
}

TEST_F(UdtSendTest, CongestionOffLeavesSendingToTheCallerAndNeverResends) {
  tagUDTSendParam p;
  p.Congestion = 0;
  sender->UDTSetSendParams(p);
  EXPECT_TRUE(Save(7, kUdtVideo));
  EXPECT_TRUE(Save(8, kUdtAudio));
  env.advanceMs(1000);
  std::uint32_t speed = 0, rate = 0;
  CUDTInsideParam::GetInstance().GetTotalSendSpeed(&speed, &rate);
  EXPECT_EQ(rate, 2u);  // counted as sent at once
  cb.RunFor(5000);
  EXPECT_TRUE(cb.Sent().empty());                // no data kept, so never resent
  EXPECT_EQ(sender->QueueSizeForTesting(), 0u);  // gone by the queue period
}

TEST_F(UdtSendTest, RttSamplesSkipResentPacketsUnlessTheEstimateIsOld) {
  LongLivedParams(50, 100);
  // A second estimator is fed the samples the sender is expected to take, so equality shows both
  // that a sample was taken and what its value was.
  AVGRTT ref;
  Save(1, kUdtVideo);
  cb.RunFor(100);
  ASSERT_EQ(cb.SendTicksOf(1).size(), 1u);
  Ack({1});
  ref.AddRTT(GetTickCount() - cb.SendTicksOf(1)[0]);
  EXPECT_EQ(sender->RTTForTesting().GetRTT(), ref.GetRTT());
  EXPECT_EQ(sender->ResendTimeForTesting(), 80u);  // RTO 80 + wRTTDelta 0, within [50, 100]

  // Resent once and acknowledged within 1000 ms of the last update: no sample.
  Save(2, kUdtVideo);
  // 130 ms leaves room for the first send and one resend 80 ms later; a second resend would need
  // 160 ms after the first send.
  cb.RunFor(130);
  ASSERT_EQ(cb.SendTicksOf(2).size(), 2u);
  Ack({2});
  EXPECT_EQ(sender->RTTForTesting().GetRTT(), ref.GetRTT());

  // Resent once, acknowledged when the estimate is more than 1000 ms old: a sample.
  Save(3, kUdtVideo);
  cb.RunFor(130);
  ASSERT_EQ(cb.SendTicksOf(3).size(), 2u);
  env.advanceMs(1000);
  Ack({3});
  // The sample runs from the first send, index 0, although the packet went out twice.
  ref.AddRTT(GetTickCount() - cb.SendTicksOf(3)[0]);
  EXPECT_EQ(sender->RTTForTesting().GetRTT(), ref.GetRTT());

  // No samples for 2000 ms: nothing; 2001 ms: effective RTT + 200.
  env.advanceMs(2000);
  // Number 999 was never saved, so this acknowledgement can give no sample of its own and only the
  // age of the estimate matters.
  Ack({999});
  EXPECT_EQ(sender->RTTForTesting().GetRTT(), ref.GetRTT());
  env.advanceMs(1);
  Ack({999});
  ref.AddRTT(ref.GetEffectiveRTT() + 200);
  EXPECT_EQ(sender->RTTForTesting().GetRTT(), ref.GetRTT());
  const std::uint32_t one = 1;
  EXPECT_FALSE(sender->UDTRecvACK(nullptr, 1));
  EXPECT_FALSE(sender->UDTRecvACK(&one, 0));
}

TEST_F(UdtSendTest, FiveResendsThenRemovalAfterOneAndAHalfResendTimes) {
  LongLivedParams();
  Save(1, kUdtVideo);
  while (cb.SendTicksOf(1).size() < 6) cb.RunFor(20);
  const std::vector<std::uint32_t> ticks = cb.SendTicksOf(1);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i] - ticks[i - 1], 1100u) << i;  // ResendTime of a sender without samples
  }
  const std::uint32_t last = ticks.back();
  // 1650 is one and a half times 1100. The time already spent since the last send is subtracted,
  // so the clock stops exactly on the limit, where the packet must still be held; the next 20 ms
  // take it past the limit.
  cb.RunFor(1650 - (GetTickCount() - last));
  EXPECT_TRUE(sender->HasPacketForTesting(1));
  cb.RunFor(20);
  EXPECT_FALSE(sender->HasPacketForTesting(1));
  EXPECT_EQ(cb.SendTicksOf(1).size(), 6u);
}

TEST_F(UdtSendTest, ResentAudioGetsAtMostTwoExtraCopies20MsApart) {
  tagUDTSendParam p;
  p.UdtMode = 1;  // double sending allowed
  sender->UDTSetSendParams(p);
  Save(1, kUdtAudio);
  Save(2, kUdtVideo);
  // In this time video gets its first send and one resend, so the two further audio sends can only
  // be copies.
  cb.RunFor(3000);
  const std::vector<std::uint32_t> audio = cb.SendTicksOf(1);
  ASSERT_EQ(audio.size(), 4u);  // first send, one resend, two copies
  EXPECT_GE(audio[1] - audio[0], 1100u);
  EXPECT_GE(audio[2] - audio[1], 20u);
  EXPECT_GE(audio[3] - audio[2], 20u);
  EXPECT_EQ(cb.SendTicksOf(2).size(), 2u);  // video: no copies

  // Without the mode bit no copies: only resends, ResendTime (200 after Stop) apart.
  sender->Stop();
  sender->UDTSetSendParams(tagUDTSendParam{});
  cb.ClearSent();
  sender->Start();
  Save(3, kUdtAudio);
  // Five resends 200 ms apart need about 1000 ms, so the rest of these 3000 ms shows that no
  // seventh send follows.
  for (int i = 0; i < 150; ++i) {
    sender->UDTCheckSendData(0);
    env.advanceMs(20);
  }
  const std::vector<std::uint32_t> plain = cb.SendTicksOf(3);
  ASSERT_EQ(plain.size(), 6u);
  for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_GE(plain[i] - plain[i - 1], 200u) << i;
}

TEST_F(UdtSendTest, APacketSavedAfterAnAcknowledgementStartsWithAFreshRecord) {
  // The sender reuses the records of acknowledged packets: the resent flag and the copy count of
  // a resent audio packet must not carry over to the packet saved after it.
  tagUDTSendParam p;
  p.UdtMode = 1;  // double sending allowed
  sender->UDTSetSendParams(p);
  Save(1, kUdtAudio);
  Save(2, kUdtVideo);
  cb.RunFor(3000);
  ASSERT_EQ(cb.SendTicksOf(1).size(), 4u);  // resent, both copies used
  Ack({1, 2});
  Save(3, kUdtAudio);
  Save(4, kUdtVideo);
  cb.RunFor(3000);
  const std::vector<std::uint32_t> audio = cb.SendTicksOf(3);
  ASSERT_GE(audio.size(), 4u);
  // The gap tells a resend from a copy: a copy may follow after 20 ms, so a resent flag left over
  // from packet 1 would show up as a second send far sooner than 200 ms.
  EXPECT_GE(audio[1] - audio[0], 200u) << "no copy before the first resend";
  EXPECT_GE(audio[2] - audio[1], 20u);
  EXPECT_LT(audio[3] - audio[1], 200u) << "both copies follow the resend";
}

TEST_F(UdtSendTest, SendParamsClampTable) {
  struct Row {
    tagUDTSendParam in;
    std::uint16_t qp, rmin, rmax, maxResend, timerResend, calc;
  };
  auto make = [](std::uint16_t qp, std::uint16_t rmin, std::uint16_t rmax, std::uint16_t mr,
                 std::uint16_t tr, std::uint16_t calc, std::uint16_t mode) {
    tagUDTSendParam p;
    p.wQueuePeriod = qp;
    p.wResendMin = rmin;
    p.wResendMax = rmax;
    p.wMaxResendCnt = mr;
    p.wTimerResendCnt = tr;
    p.wCalcSendLossTime = calc;
    p.UdtMode = mode;
    return p;
  };
  // Row by row: mode 0 raises low values and replaces zeros; mode 4 keeps low values and even a
  // zero wMaxResendCnt, but still fills a zero wTimerResendCnt with 10; in mode 4 a zero period or
  // resend limit still gets its default; values above the floors pass unchanged.
  const Row rows[] = {
      {make(500, 10, 100, 0, 0, 0, 0), 2000, 50, 2000, 5, 10, 2000},
      {make(500, 10, 100, 0, 0, 0, 4), 500, 10, 100, 0, 10, 2000},
      {make(0, 0, 0, 3, 7, 900, 4), 2000, 50, 2000, 3, 7, 900},
      {make(3000, 300, 4000, 7, 1, 1, 0), 3000, 300, 4000, 7, 1, 1},
  };
  for (const Row& r : rows) {
    sender->UDTSetSendParams(r.in);
    const tagUDTSendParam got = sender->ParamsForTesting();
    EXPECT_EQ(got.wQueuePeriod, r.qp) << r.in.wQueuePeriod << "/" << r.in.UdtMode;
    EXPECT_EQ(got.wResendMin, r.rmin) << r.in.UdtMode;
    EXPECT_EQ(got.wResendMax, r.rmax) << r.in.UdtMode;
    EXPECT_EQ(got.wMaxResendCnt, r.maxResend) << r.in.UdtMode;
    EXPECT_EQ(got.wTimerResendCnt, r.timerResend) << r.in.UdtMode;
    EXPECT_EQ(got.wCalcSendLossTime, r.calc) << r.in.UdtMode;
    EXPECT_EQ(CUDTInsideParam::GetInstance().GetUDTMode(), r.in.UdtMode);
  }
}

TEST_F(UdtSendTest, LossAfterResendsSettlesByQueuePeriodAndChangesOnlyEveryCalcTime) {
  const std::uint32_t t0 = GetTickCount();
  for (std::uint32_t s = 1; s <= 4; ++s) Save(s, kUdtVideo);
  cb.RunFor(20);
  ASSERT_EQ(cb.Sent().size(), 4u);
  Ack({1, 2, 3});
  // Starting from 9 proves that the zeros expected below were really written.
  std::uint32_t rate = 9, settled = 9, acked = 9, ind = 9;
  // Running to a tick counted from t0 lands just before the 4000 ms calculation, whatever time the
  // steps above used.
  cb.RunFor(t0 + 3990 - GetTickCount());
  sender->UDTGetSendLoss(&rate, &settled, &acked, &ind);
  // The calculation at 2000 ms found nothing settled (first sends 1980 ms old).
  EXPECT_EQ(rate, 0u);
  EXPECT_EQ(settled, 0u);
  cb.RunFor(t0 + 4000 - GetTickCount());
  sender->UDTGetSendLoss(&rate, &settled, &acked, &ind);
  // One of four packets stayed unacknowledged, and 1/4 is reported as 2500, so the rate is in
  // ten-thousandths.
  EXPECT_EQ(rate, 2500u);
  EXPECT_EQ(settled, 4u);
  EXPECT_EQ(acked, 3u);
  EXPECT_EQ(ind, 100u);
  EXPECT_EQ(sender->LossRecordCountForTesting(), 0u);
}

TEST_F(UdtSendTest, StopRestoresDefaultsAndKillsItsTimers) {
  // Each value differs from the default checked after Stop, so a field that was not restored would
  // show.
  tagUDTSendParam p;
  p.wQueuePeriod = 5000;
  p.wResendMin = 300;
  p.wResendMax = 5000;
  p.wRTTDelta = 10;
  p.RTOFactor = 2;
  p.CongestinLen = 1000;
  p.wMaxResendCnt = 2;
  sender->UDTSetSendParams(p);
  Save(1, kUdtVideo);
  EXPECT_EQ(cb.TimerIds(), (std::vector<std::uint32_t>{1001, 1003, 1004}));
  sender->Stop();
  const tagUDTSendParam got = sender->ParamsForTesting();
  EXPECT_EQ(got.wQueuePeriod, 2000);
  EXPECT_EQ(got.wResendMin, 200);
  EXPECT_EQ(got.wResendMax, 2000);
  EXPECT_EQ(got.wRTTDelta, 150);
  EXPECT_EQ(got.RTOFactor, 4);
  EXPECT_EQ(got.CongestinLen, 4000);
  EXPECT_EQ(got.wMaxResendCnt, 5);
  EXPECT_EQ(sender->ResendTimeForTesting(), 200u);
  EXPECT_EQ(sender->QueueSizeForTesting(), 0u);
  EXPECT_EQ(sender->LossRecordCountForTesting(), 0u);
  EXPECT_TRUE(cb.TimerIds().empty());
  std::uint32_t speed = 1, rate = 1;
  CUDTInsideParam::GetInstance().GetTotalSendSpeed(&speed, &rate);
  EXPECT_EQ(speed + rate, 0u);  // counters unregistered
  EXPECT_EQ(CUDTInsideParam::GetInstance().GetRTT(), 0u);
}

// The queue check and the controller's timers do nothing before a packet is saved: a started
// sender that sends nothing keeps none of them, the first save arms all three, and a save that
// comes after Stop arms none again.
TEST_F(UdtSendTest, TimersRunOnlyFromTheFirstSaveUntilStop) {
  EXPECT_TRUE(cb.TimerIds().empty());
  cb.RunFor(1000);
  EXPECT_TRUE(cb.TimerIds().empty());
  Save(1, kUdtAudio);
  EXPECT_EQ(cb.TimerIds(), (std::vector<std::uint32_t>{1001, 1003, 1004}));
  Save(2, kUdtVideo);
  EXPECT_EQ(cb.TimerIds(), (std::vector<std::uint32_t>{1001, 1003, 1004}));
  sender->Stop();
  EXPECT_TRUE(cb.TimerIds().empty());
  // A save after Stop must not bring the timers back, since no Start has followed.
  Save(3, kUdtVideo);
  EXPECT_TRUE(cb.TimerIds().empty());
}

TEST_F(UdtSendTest, DestroyingTheSenderLeavesTheProvidersOtherTimers) {
  cb.SetTimer(6000, 1);  // the network layer's stream check
  Save(1, kUdtVideo);
  // Destruction may kill only the sender's own ids. Timer 1 belongs to another user of the same
  // provider and has to survive.
  sender.reset();
  EXPECT_EQ(cb.TimerIds(), std::vector<std::uint32_t>{1});
  IUDTSend* made = nullptr;
  ASSERT_TRUE(UDTCreateSender(&made, &cb));
  // A null output pointer is refused here, and a null sender is refused by the destroy call below;
  // both answer false.
  EXPECT_FALSE(UDTCreateSender(nullptr, &cb));
  EXPECT_TRUE(UDTDestroySender(made));
  EXPECT_FALSE(UDTDestroySender(nullptr));
}

}  // namespace
}  // namespace morvane::av::udtns
