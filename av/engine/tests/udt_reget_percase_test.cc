// UDT receiver re-get requests, request failures, residual and down loss, stream clearing.

#include <gtest/gtest.h>

#include <algorithm>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtMediaSpec;
using testing::UdtRecvHarness;
using testing::UdtTestEnv;

// The expected removal log line in ResidualLossAndSilentStreamRemoval spells this number out, so
// the two have to change together.
constexpr std::uint64_t kRegetUin = 3003;

// Sequence numbers are not part of the spec; Feed takes them separately. Tests that pass the same
// stamp for each packet let the arrival tick alone decide the transit time.
UdtMediaSpec RegetAudio(std::uint32_t ts) {
  UdtMediaSpec s;
  s.subType = 1;
  s.timeStamp = ts;
  return s;
}

// An SP frame packet: counts its losses without asking at once.
UdtMediaSpec RegetVideo(std::uint32_t ts, std::uint8_t frame, std::uint8_t pkg, std::uint8_t data,
                        std::uint8_t fec) {
  UdtMediaSpec s;
  s.subType = 2;
  s.timeStamp = ts;
  s.frameType = 3;
  s.frameIdx = frame;
  // Counted from 0 within the frame, so the receiver can tell how many packets of the frame are
  // still to come: index 0 of 3 data packets leaves two.
  s.pkgIdx = pkg;
  s.dataPkgs = data;
  s.fecPkgs = fec;
  return s;
}

// A plain record is not neutral, since several of its zeros are stored as they are: a zero
// wMaxResendCnt would stop all requests. This one asks for the built-in figures through 0xFFFF and
// sets PushGopN back to its starting 2, so a test can change a single field and keep normal re-get
// behaviour for the rest.
tagUDTRecvParam RegetParams() {
  tagUDTRecvParam p;
  p.wMaxResendCnt = 65535;
  p.wFirstReqLimitAndCntOfCtrl = 0xFFFF;
  p.wBufExWaitScaleFactor = 0xFFFF;
  p.wBufExWaitLossFactor = 0xFFFF;
  p.wBufFastSlowFactor = 0xFFFF;
  p.wPushGopN = 2;
  return p;
}

TEST(UdtReget, FirstRequestWaitsForTheDownJitter) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Pass();
  // Transit varying by 400 ms widens the member's down jitter.
  h.Feed(kRegetUin, 1, 1, RegetAudio(1000));
  h.RunFor(400);
  // Same stamp as packet 1 but 400 ms later, which makes the two transit times differ by 400 ms.
  h.Feed(kRegetUin, 2, 2, RegetAudio(1000));
  h.RunFor(200);
  const std::uint32_t arrival = h.Now();
  h.Feed(kRegetUin, 5, 3, RegetAudio(1000));  // 3 and 4 missing
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    env.advanceMs(10);
    h.Pass();
    // Read after each pass, so that the waiting time is compared with the jitter of the very pass
    // that sent the request.
    const std::uint32_t jitter = h.recv().GetMemberForTesting(kRegetUin).DownJitter;
    if (!h.cb().Requests().empty()) {
      sent = true;
      EXPECT_GT(h.Now() - arrival, jitter);
      EXPECT_GT(jitter, 200u);
    }
  }
  // The checks in the loop run only if a request goes out. Without this line, 1000 ms of silence
  // would pass unnoticed.
  ASSERT_TRUE(sent);
  EXPECT_EQ(h.cb().RequestedSeqs(), (std::vector<std::uint32_t>{3, 4}));
}

// Loss rates are in hundredths of a percent, so the minimum of 5 set below corresponds to 500. The
// rows fit this rule: down loss must be above 100, and then either reach 500 itself or lie at
// least 500 below the residual loss. With a residual of 700, a down loss of 200 leaves 500 and is
// permitted, while 201 leaves 499 and is not.
TEST(UdtReget, PermissionTable) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  EXPECT_TRUE(h.recv().IsReGetPermittedForTesting());  // defaults
  tagUDTRecvParam p = RegetParams();
  p.wMinLossOfResend = 5;
  h.recv().UDTSetRecvParams(p);
  struct Case {
    std::uint32_t down, residual;
    bool permitted;
  } cases[] = {
      {0, 0, false},    {100, 5000, false}, {101, 0, false}, {499, 0, false},
      {500, 0, true},   {200, 700, true},   {201, 700, false}, {101, 601, true},
  };
  for (const Case& c : cases) {
    h.recv().SetDownLossForTesting(c.down);
    h.recv().SetResidualLossForTesting(c.residual);
    EXPECT_EQ(h.recv().IsReGetPermittedForTesting(), c.permitted) << c.down << "/" << c.residual;
  }
  p.wMaxResendCnt = 0;
  h.recv().UDTSetRecvParams(p);
  // A down loss far above the minimum, so the refusal comes from the zero resend count alone.
  h.recv().SetDownLossForTesting(5000);
  EXPECT_FALSE(h.recv().IsReGetPermittedForTesting());

  // Not permitted: a gap waits; permitted: it goes.
  p.wMaxResendCnt = 65535;
  h.recv().UDTSetRecvParams(p);
  h.recv().SetDownLossForTesting(0);
  h.recv().SetResidualLossForTesting(0);
  h.Feed(kRegetUin, 1, 1, RegetAudio(1000));
  h.Feed(kRegetUin, 3, 2, RegetAudio(1000));
  h.RunFor(1000);
  EXPECT_TRUE(h.cb().Requests().empty());
  // The gap is already more than a second old here. That it is requested within 100 ms shows the
  // missing packet stayed on record while requests were held back.
  h.recv().SetDownLossForTesting(600);
  h.RunFor(100);
  ASSERT_FALSE(h.cb().Requests().empty());
  EXPECT_EQ(h.cb().Requests().front().entries.size(), 1u);
  EXPECT_EQ(h.cb().Requests().front().entries[0].dwSeq, 2u);
}

// Leaves gaps in both kinds of stream, audio 2 to 8 and video 21 to 29 inside one frame, so that
// neither path may ask.
TEST(UdtReget, MaxResendCntZeroNeverRequests) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  tagUDTRecvParam p = RegetParams();
  p.wMaxResendCnt = 0;
  h.recv().UDTSetRecvParams(p);
  h.Feed(kRegetUin, 1, 1, RegetAudio(1000));
  h.Feed(kRegetUin, 9, 2, RegetAudio(1000));
  h.Feed(kRegetUin, 20, 3, RegetVideo(1000, 1, 0, 2, 0));
  h.Feed(kRegetUin, 30, 4, RegetVideo(1000, 1, 1, 2, 0));
  h.RunFor(1400);
  EXPECT_TRUE(h.cb().Requests().empty());
}

// The same loss under two modes, each on a fresh receiver: packet 11, index 1 of three data
// packets, is missing from a frame that carries two FEC packets. Mode 0 asks for it anyway; Mode 4
// counts on the FEC packets to restore it.
TEST(UdtReget, FecCoveredLossIsNotRequestedInModeFour) {
  for (std::uint16_t mode : {0, 4}) {
    UdtTestEnv env;
    UdtRecvHarness h(env.clock());
    tagUDTRecvParam p = RegetParams();
    p.wMode = mode;
    h.recv().UDTSetRecvParams(p);
    h.Feed(kRegetUin, 10, 1, RegetVideo(1000, 1, 0, 3, 2));
    h.Feed(kRegetUin, 12, 2, RegetVideo(1000, 1, 2, 3, 2));  // one lost, two FEC packets
    h.RunFor(1000);
    if (mode == 0) {
      EXPECT_EQ(h.cb().RequestedSeqs().front(), 11u);
    } else {
      EXPECT_TRUE(h.cb().Requests().empty());
    }
  }
}

TEST(UdtReget, GapOf100ListsAtMost100AndRepeatsOnItsInterval) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kRegetUin, 100, 1, RegetVideo(1000, 0, 0, 3, 0));   // two packets left in its frame
  h.Feed(kRegetUin, 251, 2, RegetVideo(1000, 1, 0, 2, 0));   // 150 missing: counted as 100
  h.RunFor(1400);
  ASSERT_FALSE(h.cb().Requests().empty());
  const auto& first = h.cb().Requests().front().entries;
  ASSERT_EQ(first.size(), 100u);
  // 101 to 250 are missing. The newest 100 are kept, so the list starts at 250 - 100 + 1 = 151 and
  // the older 50 are not asked for.
  EXPECT_EQ(first.front().dwSeq, 151u);
  EXPECT_EQ(first.back().dwSeq, 250u);
  EXPECT_EQ(first.front().cSubType, 2u);
  EXPECT_EQ(first.front().ddwUin, kRegetUin);
  // Request counts 0, 1 and 2 (CntOfCtrlReqTimeDelta) go at every 50-ms scan, later ones
  // every RequestInterval (200 ms, as the RTT is below 400).
  std::vector<std::uint32_t> ticks;
  for (const auto& r : h.cb().Requests()) ticks.push_back(r.tick);
  // Four distances need five requests. They fall 0, 50, 100, 300 and 500 ms after the first, well
  // inside the 1400 ms run.
  ASSERT_GE(ticks.size(), 5u);
  EXPECT_EQ(ticks[1] - ticks[0], 50u);
  EXPECT_EQ(ticks[2] - ticks[1], 50u);
  EXPECT_EQ(ticks[3] - ticks[2], 200u);
  EXPECT_EQ(ticks[4] - ticks[3], 200u);
}

// A failure is counted when a request record expires unanswered, not when the last resend goes
// out. The test therefore reads the counter twice: after 1700 ms, when the records are old enough
// but not yet checked, and again 3000 ms later.
TEST(UdtReget, UnansweredRequestsCountAsFailures) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  tagUDTRecvParam p = RegetParams();
  p.wMaxResendCnt = 2;
  p.wTimelineDeltaMax = 500;  // records expire after 1000 ms
  h.recv().UDTSetRecvParams(p);
  h.Pass();
  h.Feed(kRegetUin, 1, 1, RegetAudio(1000));
  h.Feed(kRegetUin, 5, 2, RegetAudio(1000));
  h.RunFor(300);
  ASSERT_EQ(h.cb().Requests().size(), 2u);  // MaxResendCnt 2
  h.Feed(kRegetUin, 3, 3, RegetAudio(1000));  // one answer
  h.RunFor(1400);
  EXPECT_EQ(h.recv().GetStreamForTesting(kRegetUin, 1).TotalReqFail, 0u);  // not checked yet
  h.RunFor(3000);
  EXPECT_EQ(h.recv().GetStreamForTesting(kRegetUin, 1).TotalReqFail, 2u);  // 2 and 4
  // Expiry does not start a new round: the two packets that never came are not requested again.
  EXPECT_EQ(h.cb().Requests().size(), 2u);
}

TEST(UdtReget, ResidualLossAndSilentStreamRemoval) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  tagUDTRecvParam p = RegetParams();
  // Not zero, so the missing requests below are due to the switch in UDTEnableReGetPkg and not to
  // an exhausted count.
  p.wMaxResendCnt = 1;
  h.recv().UDTEnableReGetPkg(false);
  h.recv().UDTSetRecvParams(p);
  h.recv().SetRoomState(3);
  h.Pass();
  for (std::uint32_t s = 1; s <= 100; ++s) {
    // Two bursts of five are left out, 10 of 100 packets. The loss rate is then 10 * 10000 / 100 =
    // 1000, and the mean burst of 5 reads as 500 in the same hundredths.
    if ((s >= 20 && s <= 24) || (s >= 50 && s <= 54)) continue;
    h.Feed(kRegetUin, s, s, RegetAudio(1000));
  }
  h.RunFor(2010);
  std::uint32_t rate = 0, expected = 0, received = 0, mode = 0;
  h.recv().GetRecvLossInfo(&rate, &expected, &received, &mode);
  EXPECT_EQ(expected, 100u);
  EXPECT_EQ(received, 90u);
  EXPECT_EQ(rate, 1000u);  // 10 %
  EXPECT_EQ(mode, 500u);   // bursts of 5 packets
  EXPECT_TRUE(h.cb().Requests().empty());  // re-get switched off

  h.RunFor(4000);
  // The stream has now been silent for 6010 ms, yet it is still there: removal waits for an
  // aggregation, and the next one falls within the following 2100 ms.
  EXPECT_TRUE(h.cb().Removed().empty());
  h.RunFor(2100);  // 6001 ms silent, nothing pending: gone at the next aggregation
  ASSERT_EQ(h.cb().Removed().size(), 1u);
  EXPECT_EQ(h.cb().Removed()[0], std::make_pair(kRegetUin, std::uint8_t{1}));
  // Audio was this member's last stream, so the member goes with it.
  EXPECT_FALSE(h.recv().GetMemberForTesting(kRegetUin).present);
  h.RunFor(5000);
  EXPECT_EQ(h.cb().Removed().size(), 1u);
  EXPECT_EQ(UdtTestEnv::countLog("OnUDTRecvNoPacket UIN:3003 subType  1"), 1u);
}

TEST(UdtReget, ClearRecvChnAllVideoOrOneSubtype) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  for (std::uint64_t uin : {kRegetUin, kRegetUin + 1}) {
    h.Feed(uin, 1, 1, RegetAudio(1000));
    h.Feed(uin, 1, 2, RegetVideo(1000, 0, 0, 1, 0));
  }
  h.Pass();
  // No pass runs between this packet and the clear, so it is still queued when its stream goes and
  // must not bring the stream back.
  h.Feed(kRegetUin, 2, 3, RegetVideo(1020, 1, 0, 1, 0));  // queued, dropped with its stream
  // Uin 0 addresses all members and subtype 255 all video. Audio survives, which keeps both
  // members present.
  h.recv().ClearRecvChn(0, 255);
  h.Pass();
  ASSERT_EQ(h.cb().Removed().size(), 2u);
  EXPECT_EQ(h.cb().Removed()[0].second, 2u);
  EXPECT_EQ(h.cb().Removed()[1].second, 2u);
  EXPECT_FALSE(h.recv().GetStreamForTesting(kRegetUin, 2).present);
  EXPECT_TRUE(h.recv().GetStreamForTesting(kRegetUin, 1).present);
  EXPECT_EQ(h.recv().GetMemberCountForTesting(), 2u);

  h.recv().ClearRecvChn(kRegetUin, 1);
  h.Pass();
  ASSERT_EQ(h.cb().Removed().size(), 3u);
  EXPECT_EQ(h.cb().Removed()[2], std::make_pair(kRegetUin, std::uint8_t{1}));
  EXPECT_FALSE(h.recv().GetMemberForTesting(kRegetUin).present);
  EXPECT_TRUE(h.recv().GetStreamForTesting(kRegetUin + 1, 1).present);
  EXPECT_EQ(h.recv().GetMemberCountForTesting(), 1u);
  UDTRecvStatInfo info;
  h.recv().GetRecvStatInfo(&info);
  // Counts streams, not calls: two calls cleared two video streams and one audio stream.
  EXPECT_EQ(info.dwChnClearCnt, 3u);
  EXPECT_EQ(info.dwStreamNum, 1u);
}

// Each read covers what came since the previous one. The expected total is the advance of the
// highest sequence number: from 10 to 50 is 40 with 30 received, so the loss is 10 * 10000 / 40 =
// 2500.
TEST(UdtReget, DownPacketLossPerRead) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  // Feeds `from` to `to` but skips the first `missing` numbers, so the loss sits at the start of
  // the range.
  auto period = [&](std::uint32_t from, std::uint32_t to, std::uint32_t missing) {
    for (std::uint32_t s = from; s <= to; ++s) {
      if (s < from + missing) continue;
      h.Feed(kRegetUin, s, s, RegetAudio(1000));
    }
  };
  std::uint32_t total = 0, real = 0, bytes = 0;
  period(1, 10, 2);  // the first sequence seen is 3: total = 10 - 2
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(real, 8u);
  EXPECT_EQ(bytes, 800u);
  period(11, 30, 0);
  period(41, 50, 0);  // 31..40 lost between
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);
  EXPECT_EQ(total, 40u);
  EXPECT_EQ(real, 30u);
  EXPECT_EQ(h.recv().GetDownLossForTesting(), 2500u);
  period(51, 53, 0);
  period(60, 60, 0);  // 6 of 10 lost
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);
  EXPECT_EQ(h.recv().GetDownLossForTesting(), 6000u);
  h.recv().GetDownPacketRecvInfo(&total, &real, &bytes, nullptr);  // nothing came: rate kept
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(h.recv().GetDownLossForTesting(), 6000u);
  UDTRecvStatInfo info;
  h.recv().GetRecvStatInfo(&info);
  // The loss-free first read and the empty last one stay out of these figures, otherwise the
  // minimum would be 0. The log line agrees: 2500 + 6000 = 8500 over 2 reads, average 4250. The
  // last value does take the empty read, hence 0.
  EXPECT_EQ(info.dwMinDownLoss, 2500u);
  EXPECT_EQ(info.dwMaxDownLoss, 6000u);
  EXPECT_EQ(info.dwLastDownLoss, 0u);
  h.recv().StopWithoutThreadForTesting();
  EXPECT_EQ(UdtTestEnv::countLog("DownLoss: min 2500 max 6000 AccVal 8500 AccCnt 2 Avg 4250"), 1u);
}

}  // namespace
}  // namespace morvane::av::udtns
