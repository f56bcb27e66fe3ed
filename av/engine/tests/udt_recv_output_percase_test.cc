// UDT receiver output: transit limits and target delay, the output clock, the release gate,
// release order, A/V sync shifts and the first-key-frame figures.

#include <gtest/gtest.h>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtMediaSpec;
using testing::UdtRecvHarness;
using testing::UdtTestEnv;

constexpr std::uint64_t kOutUin = 2002;

UdtMediaSpec OutSpec(std::uint8_t subType, std::uint32_t ts, std::uint8_t ft = 1,
                     std::uint8_t gop = 1, std::uint8_t frame = 0) {
  UdtMediaSpec s;
  s.subType = subType;
  s.timeStamp = ts;
  s.frameType = ft;
  s.gopIdx = gop;
  s.frameIdx = frame;
  return s;
}

TEST(UdtRecvOutput, ConstantTransitSpreadResetAndTargetDelay) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  const std::uint32_t base = h.Now();
  std::uint32_t seq = 1;
  // Constant transit: every stamp is the arrival tick minus the same offset. A key frame opens
  // GOP 1; the change to the third GOP (PushGopN 2) asks for the reset.
  auto feed = [&](std::uint8_t gop) {
    h.Feed(kOutUin, seq, seq, OutSpec(2, h.Now() - base + 100000, seq == 1 ? 0 : 1, gop, 0));
    ++seq;
    h.Pass();
    env.advanceMs(20);
  };
  feed(1);
  feed(2);
  auto m = h.recv().GetMemberForTesting(kOutUin);
  EXPECT_EQ(m.TimelineMax - m.TimelineMin, 0u);
  EXPECT_EQ(m.Target, 1000u);
  feed(3);  // reset asked and applied: TimelineMax = TimelineMin + 1000
  m = h.recv().GetMemberForTesting(kOutUin);
  EXPECT_EQ(m.ResetState, 2u);
  EXPECT_EQ(m.TimelineMax - m.TimelineMin, 999u);  // one creep step with this packet
  EXPECT_EQ(m.Target, 1198u);
  for (int i = 0; i < 164; ++i) feed(3);
  m = h.recv().GetMemberForTesting(kOutUin);
  EXPECT_EQ(m.TimelineMax - m.TimelineMin, 835u);
  EXPECT_EQ(m.Target, 1002u);
  feed(3);
  m = h.recv().GetMemberForTesting(kOutUin);
  EXPECT_EQ(m.TimelineMax - m.TimelineMin, 834u);
  EXPECT_EQ(m.Target, 1000u);
  for (int i = 0; i < 400; ++i) feed(3);
  m = h.recv().GetMemberForTesting(kOutUin);
  EXPECT_EQ(m.TimelineMax - m.TimelineMin, 500u);  // creeps down to CalcTimelineChangeRange
}

// An audio-only member (its clock steps without a reset) with a constant transit and `ahead`
// ms of data queued; answers how far TimelineOut moves in a 24 ms pass.
std::uint32_t OutAdvanceFor(std::uint32_t ahead, std::uint16_t mode) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  if (mode != 0) {
    tagUDTRecvParam p;
    p.wMode = mode;
    p.wMaxResendCnt = 65535;
    p.wBufExWaitScaleFactor = 0xFFFF;
    p.wBufExWaitLossFactor = 0xFFFF;
    p.wBufFastSlowFactor = 0xFFFF;
    h.recv().UDTSetRecvParams(p);
  }
  const std::uint32_t base = h.Now();
  std::uint32_t seq = 1;
  for (std::uint32_t t = 0; t <= ahead; t += 20) {
    h.Feed(kOutUin, seq, seq, OutSpec(1, 50000 + (h.Now() - base)));
    ++seq;
    h.Pass();
    env.advanceMs(20);
  }
  h.recv().SetRoomState(3);
  h.Pass();  // the gate opens (the stream has run > 500 ms) and the clock starts
  const std::uint32_t before = h.recv().GetMemberForTesting(kOutUin).TimelineOut;
  EXPECT_EQ(before, 50000u);
  env.advanceMs(24);
  h.Pass();
  return h.recv().GetMemberForTesting(kOutUin).TimelineOut - before;
}

TEST(UdtRecvOutput, ClockStepsWithDataAhead) {
  struct Case {
    std::uint32_t ahead;
    std::uint16_t mode;
    std::uint32_t advance;
  } cases[] = {
      {1400, 0, 24 + 24 / 12},  // above target + small margin (1300)
      {1200, 0, 24},            // within
      {900, 0, 24 - 24 / 8},    // below the target
      {900, 4, 24 - 48 / 8},    // FEC mode: slow step -2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutAdvanceFor(c.ahead, c.mode), c.advance) << c.ahead << " mode " << c.mode;
  }
}

TEST(UdtRecvOutput, SenderTimestampJumpMovesTimelineOut) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  std::uint32_t seq = 1;
  std::uint32_t stamp = 10000;
  auto feed = [&]() {
    h.Feed(kOutUin, seq, seq, OutSpec(2, stamp, seq == 1 ? 0 : 1, 1, static_cast<std::uint8_t>(seq)));
    ++seq;
    stamp += 20;
    h.Pass();
    env.advanceMs(20);
  };
  for (int i = 0; i < 10; ++i) feed();
  const std::uint32_t before = h.recv().GetMemberForTesting(kOutUin).TimelineOut;
  stamp += 20000;
  const std::uint32_t jumped = stamp;
  feed();
  feed();
  const std::uint32_t after = h.recv().GetMemberForTesting(kOutUin).TimelineOut;
  EXPECT_LT(before, 10300u);
  EXPECT_GE(after, jumped);
  EXPECT_EQ(UdtTestEnv::countLog("FindTimeStampJump"), 1u);
}

TEST(UdtRecvOutput, AudioWaitsForItsMembersVideo) {
  {
    UdtTestEnv env;
    UdtRecvHarness h(env.clock());
    h.recv().SetRoomState(3);
    // Video starts with P frames (no key frame first): released after 500 ms.
    for (std::uint32_t i = 0; i < 40; ++i) {
      h.Feed(kOutUin, 100 + i, 2 * i + 1, OutSpec(2, 1000 + 20 * i, 1, 1, static_cast<std::uint8_t>(i)));
      h.Feed(kOutUin, 500 + i, 2 * i + 2, OutSpec(1, 1000 + 20 * i));
      h.Pass();
      env.advanceMs(20);
    }
    const auto video = h.cb().Released(2);
    const auto audio = h.cb().Released(1);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    EXPECT_LE(video.front().tick, audio.front().tick);
    EXPECT_GE(video.front().tick - (h.Now() - 800), 500u);
  }
  {
    // Audio that started 300 ms before the video goes out on its own 500 ms.
    UdtTestEnv env;
    UdtRecvHarness h(env.clock());
    h.recv().SetRoomState(3);
    const std::uint32_t start = h.Now();
    for (std::uint32_t i = 0; i < 40; ++i) {
      h.Feed(kOutUin, 500 + i, 2 * i + 2, OutSpec(1, 1000 + 20 * i));
      if (i >= 15) h.Feed(kOutUin, 100 + i, 2 * i + 1, OutSpec(2, 1000 + 20 * i, 1, 1, static_cast<std::uint8_t>(i)));
      h.Pass();
      env.advanceMs(20);
    }
    const auto video = h.cb().Released(2);
    const auto audio = h.cb().Released(1);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front().tick - start, 520u);  // the first pass past 500 ms
    EXPECT_TRUE(video.empty() || video.front().tick > audio.front().tick);
  }
}

TEST(UdtRecvOutput, ReleasesInSenderOrderWithoutDuplicates) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  const std::uint32_t order[] = {3, 1, 2, 2, 5, 4, 1};
  std::uint32_t pkt = 1;
  for (std::uint32_t s : order) h.Feed(kOutUin, s, pkt++, OutSpec(2, 1000, s == 1 ? 0 : 1));
  h.RunFor(100);
  for (std::uint32_t s : {7u, 6u, 6u}) h.Feed(kOutUin, s, pkt++, OutSpec(2, 1000, 1));
  h.RunFor(100);
  std::vector<std::uint32_t> seqs;
  for (const auto& r : h.cb().Released(2)) seqs.push_back(r.senderSeq);
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(UdtRecvOutput, SyncQueueKeepsNewest20AndShiftsStep) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  std::uint32_t seq = 1;
  const std::uint32_t base = h.Now();
  auto feed = [&]() {
    const std::uint32_t ts = 1000 + (h.Now() - base);
    h.Feed(kOutUin, seq, 2 * seq, OutSpec(2, ts, seq == 1 ? 0 : 1, 1, static_cast<std::uint8_t>(seq)));
    h.Feed(kOutUin, seq, 2 * seq + 1, OutSpec(1, ts));
    ++seq;
    h.Pass();
    env.advanceMs(25);
  };
  feed();
  for (int i = 0; i < 21; ++i) h.recv().SetSyncDiff(kOutUin, i == 20 ? 200 : 7, 0, 0);
  EXPECT_EQ(h.recv().GetSyncQueueSizeForTesting(), 20u);
  feed();
  auto audio = h.recv().GetStreamForTesting(kOutUin, 1);
  // The newest record decides last: x = 200, audio pending shift 200 - 0, then one step.
  EXPECT_EQ(audio.TarSync + audio.Sync, 200);
  EXPECT_EQ(audio.Sync, 1);
  feed();
  audio = h.recv().GetStreamForTesting(kOutUin, 1);
  EXPECT_EQ(audio.Sync, 2);  // one millisecond per release call

  h.recv().SetRecvObject(kOutUin);
  for (int i = 0; i < 3; ++i) feed();
  audio = h.recv().GetStreamForTesting(kOutUin, 1);
  EXPECT_EQ(audio.Sync, 0);  // held toward 0
  EXPECT_EQ(audio.TarSync, 0);
  h.recv().SetSyncDiff(kOutUin, 200, 0, 0);
  feed();
  EXPECT_EQ(h.recv().GetStreamForTesting(kOutUin, 1).TarSync, 0);  // still within 30 s
  for (int i = 0; i < 1200; ++i) feed();  // 30 s later
  // Main video 200 ms behind: whatever the room left, x is 0 and main video takes the shift.
  h.recv().SetSyncDiff(kOutUin, -200, 0, 0);
  feed();
  const auto video = h.recv().GetStreamForTesting(kOutUin, 2);
  EXPECT_EQ(video.Sync, 1);
  EXPECT_EQ(video.TarSync, 199);
}

TEST(UdtRecvOutput, FirstKeyFrameFigures) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  const std::uint32_t start = h.Now();
  // Key frame of 5 data packets and 1 FEC packet; packets 1 and 2 lost.
  auto key = [](std::uint8_t pkg) {
    UdtMediaSpec s = OutSpec(2, 1000, 0, 1, 0);
    s.pkgIdx = pkg;
    s.dataPkgs = 5;
    s.fecPkgs = 1;
    return s;
  };
  h.Feed(kOutUin, 10, 1, key(0));
  h.Feed(kOutUin, 13, 2, key(3));
  h.Pass();  // the stream starts here
  env.advanceMs(30);
  h.Feed(kOutUin, 14, 3, key(4));
  UdtMediaSpec p = OutSpec(2, 1000, 1, 1, 1);
  h.Feed(kOutUin, 15, 4, p);
  h.recv().SetRoomState(3);
  h.Pass();
  const auto s = h.recv().GetStreamForTesting(kOutUin, 2);
  EXPECT_EQ(s.FirstCanDec, 0u);
  std::uint32_t total = 0, real = 0, bytes = 0, firstKey = 0;
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, &firstKey);
  EXPECT_EQ(firstKey, (h.Now() - start) * 65536 + 1 * 256 + 2);

  UDTStreamStatInfo items[2];
  h.Feed(kOutUin + 1, 1, 5, OutSpec(1, 1000));
  h.Feed(kOutUin + 2, 1, 6, OutSpec(1, 1000));
  h.Pass();
  EXPECT_EQ(h.recv().GetStreamStatInfo(items, 2), 2u);
  EXPECT_EQ(items[0].ddwUin, kOutUin);
  EXPECT_EQ(items[0].dwFirstCanDec, 0u);
  EXPECT_EQ(items[1].ddwUin, kOutUin + 1);
  EXPECT_EQ(h.recv().GetStreamStatInfo(items, 0), 0u);
}

}  // namespace
}  // namespace morvane::av::udtns
