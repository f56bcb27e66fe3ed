// The process-wide UDT parameters object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/IUDTRecv.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"
#include "av/engine/tests/support/UdtTestEventCallBack.h"

namespace morvane::av::udtns {
namespace {

using testing::MakeDataOut;
using testing::UdtRecordingParamCallback;
using testing::UdtTestEnv;
using testing::UdtTestEventCallBack;

class RecordingRecv final : public testing::UdtNullRecv {
 public:
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t a, std::int32_t b, std::int32_t c) override {
    diffs.push_back({static_cast<std::int64_t>(tinyId), a, b, c});
  }
  void SetRecvObject(std::uint64_t uin) override { objects.push_back(uin); }
  std::vector<std::vector<std::int64_t>> diffs;
  std::vector<std::uint64_t> objects;
};

TEST(UdtParam, SkipTableWithTheSameCountIsReusedAndANewCountReplacesIt) {
  UdtTestEnv env;
  CUDTInsideParam& p = CUDTInsideParam::GetInstance();
  const UDTSkipInfo two[] = {{100, 1, 2}, {200, 1, 3}};
  const UDTSkipInfo twoMore[] = {{300, 2, 3}, {400, 1, 4}};
  const UDTSkipInfo three[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  p.SetSkipInfoTable(two, 2, false);
  const UDTSkipInfo* first = p.SkipTableDataForTesting(false);
  ASSERT_NE(first, nullptr);
  p.SetSkipInfoTable(twoMore, 2, false);
  EXPECT_EQ(p.SkipTableDataForTesting(false), first);
  EXPECT_EQ(p.GetSkipTable(false)[0].DataLen, 300u);
  p.SetSkipInfoTable(three, 3, false);
  EXPECT_NE(p.SkipTableDataForTesting(false), first);
  EXPECT_EQ(p.GetSkipTable(false).size(), 3u);
  p.SetSkipInfoTable(nullptr, 3, false);
  p.SetSkipInfoTable(two, 0, false);
  EXPECT_EQ(p.GetSkipTable(false).size(), 3u);
  EXPECT_TRUE(p.GetSkipTable(true).empty());  // the microphone table is its own
  EXPECT_EQ(UdtTestEnv::countLog("UDTSkipTable DataLen:300ms,LeftFrm:2,TotalFrm:3, bMic:0"), 1u);
}

TEST(UdtParam, UdtModeBitRule) {
  UdtTestEnv env;
  CUDTInsideParam& p = CUDTInsideParam::GetInstance();
  struct {
    std::uint32_t mode;
    bool loss;
    bool on;
  } rows[] = {{5, false, true}, {5, true, true}, {1, false, true},  {1, true, false},
              {4, false, true}, {4, true, true}, {0, false, false}, {0, true, false}};
  for (const auto& r : rows) {
    p.Reset();
    p.SetUDTMode(r.mode);
    if (r.loss) p.ReportLoss(120, 10, 9, 1);
    EXPECT_EQ(p.IsUDTModeOn(), r.on) << r.mode << "/" << r.loss;
  }
  p.Reset();
  EXPECT_EQ(p.GetUDTMode(), 0u);
}

TEST(UdtParam, AbsentPartsReadZeroAndReportsCarryTheOldLossFlag) {
  UdtTestEnv env;
  CUDTInsideParam& p = CUDTInsideParam::GetInstance();
  std::uint32_t speed = 7, rate = 7;
  p.GetTotalSendSpeed(&speed, &rate);
  EXPECT_EQ(speed, 0u);
  EXPECT_EQ(rate, 0u);
  speed = rate = 7;
  EXPECT_EQ(p.GetReservedSpeed3(&speed, &rate), 0u);
  EXPECT_EQ(speed + rate, 0u);
  EXPECT_EQ(p.GetRTT(), 0u);
  p.ReportCwnd(12);  // no callback: dropped

  UdtRecordingParamCallback cb;
  IUDTParam* face = nullptr;
  EXPECT_FALSE(UDTCreateParam(nullptr, &cb));
  ASSERT_TRUE(UDTCreateParam(&face, &cb));
  EXPECT_EQ(face, &p);
  p.ReportLoss(0, 5, 5, 0);
  p.ReportLoss(300, 5, 4, 1);
  p.ReportLoss(0, 5, 5, 0);
  const auto losses = cb.losses();
  ASSERT_EQ(losses.size(), 3u);
  EXPECT_FALSE(losses[0].seenBefore);
  EXPECT_FALSE(losses[1].seenBefore);
  EXPECT_TRUE(losses[2].seenBefore);
  EXPECT_EQ(losses[1].rate, 300u);
  p.ReportCwnd(12);
  EXPECT_EQ(cb.cwnds(), std::vector<std::uint32_t>{12});

  // A registered counter is read rate first, then speed.
  UDTSpeedStat stat;
  p.RegisterSpeedStat(&stat, CUDTInsideParam::kTotalRecv);
  p.RegisterSpeedStat(&stat, 12);  // ignored
  stat.Add(1024);
  stat.Add(1024);
  env.advanceMs(500);
  p.GetTotalRecvSpeed(&speed, &rate);
  EXPECT_EQ(rate, 4u);
  EXPECT_EQ(speed, 2048u * 80000 / 500 / 10240);
  p.RegisterSpeedStat(nullptr, CUDTInsideParam::kTotalRecv);
  p.SetCallback(nullptr);
}

TEST(UdtParam, SyncDiffForwardsAlwaysAndLogsOnlyNonZero) {
  UdtTestEnv env;
  CUDTInsideParam& p = CUDTInsideParam::GetInstance();
  p.SetSyncDiff(1, 0, 0, 0);  // no receiver: swallowed
  RecordingRecv recv;
  p.RegisterRecv(&recv);
  p.SetSyncDiff(42, 0, 0, 0);
  EXPECT_EQ(UdtTestEnv::countLog("SetSyncDiff"), 0u);
  p.SetSyncDiff(42, 5, -3, 0);
  EXPECT_EQ(UdtTestEnv::countLog("SetSyncDiff TinyId:42 MainDiff:5 MinDiff:-3 SubDiff:0"), 1u);
  p.SetRecvObject(77);
  ASSERT_EQ(recv.diffs.size(), 2u);
  EXPECT_EQ(recv.diffs[0], (std::vector<std::int64_t>{42, 0, 0, 0}));
  EXPECT_EQ(recv.objects, std::vector<std::uint64_t>{77});
  p.RegisterRecv(nullptr);
  p.SetRecvObject(78);
  EXPECT_EQ(recv.objects.size(), 1u);
}

// A reader of speeds and RTT on one thread while senders start, count, stop and go on another:
// the counters a stopped sender deletes must never be read (ASan reports a use after free).
TEST(UdtParam, ReadersRaceStartingAndStoppingSendersCleanly) {
  UdtTestEnv env;
  CUDTInsideParam& p = CUDTInsideParam::GetInstance();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::uint32_t s = 0, r = 0;
      p.GetTotalSendSpeed(&s, &r);
      p.GetFirstSendSpeed(&s, &r);
      p.GetTotalAudioSendSpeed(&s, &r);
      p.GetTotalVideoSendSpeed(&s, &r);
      p.GetRTT();
      reads.fetch_add(1);
    }
  });
  UdtTestEventCallBack cb(env.clock());
  tagUDTSendParam off;
  off.Congestion = 0;  // saved packets count at once
  for (int round = 0; round < 200; ++round) {
    IUDTSend* sender = nullptr;
    ASSERT_TRUE(UDTCreateSender(&sender, &cb));
    sender->Start();
    sender->UDTSetSendParams(off);
    for (std::uint32_t seq = 0; seq < 5; ++seq) {
      VRefPtr<UDTSendRawData> unit(MakeDataOut(seq, seq % 2 ? 1 : 2, 200));
      sender->UDTSaveRawData(unit.Get(), unit->GetSize(), seq, seq % 2 ? 1 : 2);
    }
    env.advanceMs(1);
    sender->Stop();
    UDTDestroySender(sender);
  }
  while (reads.load() < 100) std::this_thread::yield();
  done = true;
  reader.join();
}

}  // namespace
}  // namespace morvane::av::udtns
