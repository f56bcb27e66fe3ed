// The UDT receiver's server parameters and its RTT-derived request interval.

#include <gtest/gtest.h>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtRecvHarness;
using testing::UdtTestEnv;

// Applies two records in a fixed order, `first` and then `zero`. `first` moves several fields off
// their starting values, so the second read can tell a kept field from one that fell back:
// CalcTimer reads 3000 and not the starting 2000, MinDelay 700 and not 500.
TEST(UdtRecvParams, DefaultsAndZeroRecordKeepsOrDefaults) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  auto p = h.recv().GetParamsForTesting();
  EXPECT_EQ(p.TimelineDeltaMax, 6000u);
  EXPECT_EQ(p.FirstReGetTime, 300u);
  EXPECT_EQ(p.RequestInterval, 200u);
  EXPECT_EQ(p.CalcTimer, 2000u);
  EXPECT_EQ(p.TimelineDelta, 1000u);
  EXPECT_EQ(p.OutDelay, 500u);
  EXPECT_EQ(p.MinDelay, 500u);
  EXPECT_EQ(p.PushGopN, 2u);
  EXPECT_EQ(p.MaxResendCnt, 65535u);
  EXPECT_EQ(p.CntOfCtrlReqTimeDelta, 2u);
  EXPECT_EQ(p.CalcTimelineChangeRange, 500u);
  EXPECT_EQ(p.CreepRange, 25u);
  EXPECT_EQ(p.LossFactor, 2000u);
  EXPECT_EQ(p.ScaleFactor, 1000u);

  // A record of zeros: "0 keeps" fields keep, the others take their plain defaults, and the
  // fields stored unchanged become 0.
  tagUDTRecvParam zero;
  tagUDTRecvParam first;
  first.wFirstReGetTime = 50;     // raised to 200
  first.wRequestInterval = 20;    // raised to 100
  first.wCalcTimer = 3000;
  first.wMinDelay = 700;
  h.recv().UDTSetRecvParams(first);
  h.recv().UDTSetRecvParams(zero);
  p = h.recv().GetParamsForTesting();
  EXPECT_EQ(p.FirstReGetTime, 200u);
  EXPECT_EQ(p.RequestInterval, 100u);
  EXPECT_EQ(p.CalcTimer, 3000u);
  EXPECT_EQ(p.MinDelay, 700u);
  EXPECT_EQ(p.OutDelay, 500u);
  // Zero is stored as given, and a count of 0 turns re-get off (see
  // UdtReget.MaxResendCntZeroNeverRequests). A record built for another test therefore has to set
  // wMaxResendCnt if it still wants requests.
  EXPECT_EQ(p.MaxResendCnt, 0u);
  EXPECT_EQ(p.PushGopN, 0u);
  EXPECT_EQ(p.FirstReqLimit, 0u);
  EXPECT_EQ(p.CntOfCtrlReqTimeDelta, 0u);
  EXPECT_EQ(p.CalcTimelineChangValue, 1u);
  EXPECT_EQ(p.BufJitterFactor, 12u);
  EXPECT_EQ(p.LossFactor, 100u);  // not the 0xFFFFFFFF pair: loss factor 0 gives 100
  EXPECT_EQ(p.ScaleFactor, 0u);
  EXPECT_EQ(p.BufFastFactor, 0u);
  EXPECT_EQ(p.BufSlowFactor, 0u);
}

// The three records go to one receiver, and each is judged partly by the Mode left by the one
// before it, so their order is part of the test.
TEST(UdtRecvParams, ModeBitOneOrderAndSplitFields) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  tagUDTRecvParam low;
  low.wMode = 1;
  // 0xFFFF is not split into two bytes of 255. It selects the built-in pair, which reads back as
  // FirstReqLimit 0 and CntOfCtrlReqTimeDelta 2.
  low.wFirstReqLimitAndCntOfCtrl = 0xFFFF;
  low.wBufExWaitScaleFactor = 0xFFFF;
  low.wBufExWaitLossFactor = 0xFFFF;
  low.wBufFastSlowFactor = 0xFFFF;
  low.wNormalDelay = 77;
  h.recv().UDTSetRecvParams(low);
  auto p = h.recv().GetParamsForTesting();
  EXPECT_EQ(p.OutDelay, 500u);  // field 7 saw the previous Mode (0)
  EXPECT_EQ(p.CalcTimelineChangeRange, 20u);  // fields 16..25 see the new one
  EXPECT_EQ(p.CreepRange, 20u);
  EXPECT_EQ(p.BufExtBigDelta, 500u);
  EXPECT_EQ(p.BufExtSmallDelta, 10u);
  EXPECT_EQ(p.LossFactor, 300u);
  EXPECT_EQ(p.ScaleFactor, 100u);
  EXPECT_EQ(p.ResetTimelineValue, 300u);
  EXPECT_EQ(p.FirstReqLimit, 0u);
  EXPECT_EQ(p.CntOfCtrlReqTimeDelta, 2u);
  EXPECT_EQ(p.BufFastFactor, 12u);
  EXPECT_EQ(p.BufSlowFactor, 8u);
  EXPECT_EQ(p.NormalDelay, 77u);

  // The same record a second time: nothing in it changed, so the move of OutDelay from 500 to 100
  // comes from the Mode already in use when it arrives.
  h.recv().UDTSetRecvParams(low);
  EXPECT_EQ(h.recv().GetParamsForTesting().OutDelay, 100u);  // now the previous Mode has bit 1

  tagUDTRecvParam plain;
  plain.wMode = 4;
  // The high byte is the first field and the low byte the second: 0x0305 gives 3 and 5.
  // wBufFastSlowFactor splits the same way, 0x1006 into fast 16 and slow 6.
  plain.wFirstReqLimitAndCntOfCtrl = 0x0305;
  plain.wBufExWaitScaleFactor = 0xFFFF;
  plain.wBufExWaitLossFactor = 0xFFFF;
  plain.wBufFastSlowFactor = 0x1006;
  plain.wNormalDelay = 77;
  h.recv().UDTSetRecvParams(plain);
  p = h.recv().GetParamsForTesting();
  // The Mode in use is still 1 while this record is read, so OutDelay stays at 100 although the
  // record itself carries Mode 4.
  EXPECT_EQ(p.OutDelay, 100u);
  EXPECT_EQ(p.FirstReqLimit, 3u);
  EXPECT_EQ(p.CntOfCtrlReqTimeDelta, 5u);
  EXPECT_EQ(p.LossFactor, 2000u);
  EXPECT_EQ(p.ScaleFactor, 1000u);
  EXPECT_EQ(p.BufFastFactor, 16u);
  EXPECT_EQ(p.BufSlowFactor, 6u);
  EXPECT_EQ(p.NormalDelay, 0u);  // Mode bit 4
  EXPECT_EQ(p.CalcTimelineChangeRange, 500u);
}

// The rows run on one receiver and each starts from the pair the row before left, beginning at
// 6000/1000. Row four can take 5000 because row three lowered the maximum to 5000, and the zeros
// of the last row keep both values. Reordering or inserting rows changes the expected numbers
// below.
TEST(UdtRecvParams, TimelineDeltaNeverAboveItsMaximum) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  struct Case {
    std::uint16_t deltaMax, delta;
    std::uint32_t wantMax, wantDelta;
  } cases[] = {
      {0, 7000, 6000, 1000},     // above the maximum in use: refused
      {3000, 4000, 6000, 4000},  // the maximum below the given delta is refused, the delta taken
      {5000, 2000, 5000, 2000},
      {0, 5000, 5000, 5000},  // equal is taken
      {0, 0, 5000, 5000},
  };
  for (const Case& c : cases) {
    tagUDTRecvParam p;
    p.wTimelineDeltaMax = c.deltaMax;
    p.wTimelineDelta = c.delta;
    h.recv().UDTSetRecvParams(p);
    auto v = h.recv().GetParamsForTesting();
    EXPECT_EQ(v.TimelineDeltaMax, c.wantMax) << c.deltaMax << "/" << c.delta;
    EXPECT_EQ(v.TimelineDelta, c.wantDelta) << c.deltaMax << "/" << c.delta;
  }
}

// The steps share one receiver. The interval follows the latest RTT: it rises to 350 for an RTT of
// 300 and returns to 200 for 100. The add delay keeps its peak instead, so it stays at 300 in the
// third step, until the low-delay mode sets it to 0.
TEST(UdtRecvParams, RttSetsRequestIntervalAndAddDelay) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  struct Step {
    std::uint16_t mode;
    std::uint32_t rtt, interval, addDelay;
  } steps[] = {
      {0, 100, 200, 100},   // 200 >= 150: the larger of 150 and 200
      {0, 300, 350, 300},   // below rtt + 50
      {0, 100, 200, 300},   // the add delay never shrinks
      {0, 9000, 9050, 6000},  // capped at TimelineDeltaMax
      {1, 100, 125, 0},     // low-delay mode: rtt + 25, no add delay
  };
  for (const Step& s : steps) {
    tagUDTRecvParam p;
    p.wMode = s.mode;
    p.wMaxResendCnt = 1;
    // The record goes in before the RTT because the Mode decides the formula: an RTT of 100 gives
    // 200 under Mode 0 but 125 under Mode 1.
    h.recv().UDTSetRecvParams(p);
    h.recv().UDTSetRecvRTT(s.rtt);
    auto v = h.recv().GetParamsForTesting();
    EXPECT_EQ(v.RequestInterval, s.interval) << "rtt " << s.rtt;
    EXPECT_EQ(v.AddDelay, s.addDelay) << "rtt " << s.rtt;
    EXPECT_EQ(v.RTT, s.rtt);
  }
}

// Uses the real receiver thread through the factory functions instead of the harness, so the calls
// follow the full life cycle: create, start, feed, stop, destroy.
TEST(UdtRecvParams, ThreadStartsAndStopsWithItsCounters) {
  UdtTestEnv env;
  testing::UdtRecvTestCallBack cb;
  IUDTRecv* recv = nullptr;
  ASSERT_TRUE(UDTCreateRecv(&recv, &cb));
  recv->Start();
  recv->Start();  // a second start does nothing
  EXPECT_EQ(UdtTestEnv::countLog("CAVGUdtRecv:: thread start... ver 1951"), 1u);
  testing::UdtMediaSpec audio;
  IUDTRawData* unit = testing::MakeMediaUnit(audio, 1);
  EXPECT_TRUE(recv->UDTReceiveNetData(1, 42, 1, 0, 1, unit, 500));
  // The test gives up its own reference once the call is back; the receiver has to hold one itself
  // for as long as it needs the unit.
  unit->Release();
  std::uint32_t speed = 0, rate = 0;
  // A full second on the manual clock makes the one packet read as a rate of 1 per second.
  env.advanceMs(1000);
  CUDTInsideParam::GetInstance().GetTotalAudioRecvSpeed(&speed, &rate);
  EXPECT_EQ(rate, 1u);  // one packet in the audio receive counter's second
  recv->Stop();
  EXPECT_EQ(UdtTestEnv::countLog("CAVGUdtRecv:: run stop..."), 1u);
  EXPECT_EQ(UdtTestEnv::countLog("CAVGUdtRecv:: thread stop... ver 1951"), 1u);
  CUDTInsideParam::GetInstance().GetTotalAudioRecvSpeed(&speed, &rate);
  EXPECT_EQ(rate, 0u);  // unregistered
  // Stopped: packets are ignored.
  unit = testing::MakeMediaUnit(audio, 2);
  // The call returns true for a stopped receiver too, so the result does not tell whether the
  // packet was taken. The reference count does: it is still 1, the test's own.
  EXPECT_TRUE(recv->UDTReceiveNetData(2, 42, 2, 0, 1, unit, 500));
  EXPECT_EQ(unit->GetRefCountForTesting(), 1);
  unit->Release();
  EXPECT_TRUE(UDTDestroyRecv(recv));
  EXPECT_FALSE(UDTDestroyRecv(nullptr));
}

}  // namespace
}  // namespace morvane::av::udtns
