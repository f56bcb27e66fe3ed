// UDT receiver intake: timestamp widening, duplicates, late packets, loss counting, the forced
// room state, the paused-application skip and direct audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/UdtTestEnv.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtMediaSpec;
using testing::UdtRecvHarness;
using testing::UdtTestEnv;

constexpr std::uint64_t kIntakeUin = 1001;

UdtMediaSpec IntakeAudio(std::uint32_t ts) {
  UdtMediaSpec s;
  s.subType = 1;
  s.timeStamp = ts;
  return s;
}

UdtMediaSpec IntakeVideo(std::uint32_t ts, std::uint8_t ft, std::uint8_t frame, std::uint8_t pkg,
                         std::uint8_t data, std::uint8_t gop = 1) {
  UdtMediaSpec s;
  s.subType = 2;
  s.timeStamp = ts;
  s.frameType = ft;
  s.frameIdx = frame;
  s.pkgIdx = pkg;
  s.dataPkgs = data;
  s.gopIdx = gop;
  return s;
}

TEST(UdtRecvIntake, WidensSixteenBitDataTimestamps) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  const std::pair<std::uint16_t, std::uint32_t> run[] = {
      {65530, 65530}, {65535, 65535}, {3, 65539}, {8, 65544}, {65534, 65534}};
  std::uint32_t seq = 1;
  for (const auto& [raw, widened] : run) {
    h.Feed(kIntakeUin, seq, seq, IntakeAudio(seq), raw);
    ++seq;
    EXPECT_EQ(h.recv().LastWidenedTimeForTesting(), widened) << raw;
  }
}

TEST(UdtRecvIntake, DuplicatesByPendingAndByRecentMap) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kIntakeUin, 10, 1, IntakeVideo(5000, 1, 0, 0, 1));  // a P frame: held by the gate
  h.Pass();
  env.advanceMs(6000);  // the recent map forgets it; the pending map still holds it
  h.Feed(kIntakeUin, 10, 2, IntakeVideo(5000, 1, 0, 0, 1));
  h.Feed(kIntakeUin, 11, 3, IntakeVideo(5000, 1, 0, 0, 1));
  h.Feed(kIntakeUin, 11, 4, IntakeVideo(5000, 1, 0, 0, 1));
  h.Pass();
  EXPECT_EQ(UdtTestEnv::countLog("Duplicate 0"), 1u);
  EXPECT_EQ(UdtTestEnv::countLog("Duplicate 1"), 1u);
  h.recv().SetRoomState(3);
  h.RunFor(50);
  const auto out = h.cb().Released(2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].senderSeq, 10u);
  EXPECT_EQ(out[1].senderSeq, 11u);
  EXPECT_EQ(h.recv().GetStreamForTesting(kIntakeUin, 2).TotalRecv, 4u);
}

TEST(UdtRecvIntake, FifthLatePacketPullsTimelineOutBack) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  h.Feed(kIntakeUin, 1, 1, IntakeVideo(10000, 0, 0, 0, 1));
  h.Pass();
  ASSERT_EQ(h.recv().GetMemberForTesting(kIntakeUin).TimelineOut, 10000u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    h.Feed(kIntakeUin, 2 + i, 2 + i, IntakeVideo(7000 + i, 1, 1 + i, 0, 1));
  }
  h.Pass();
  EXPECT_EQ(h.recv().GetStreamForTesting(kIntakeUin, 2).SkipNum, 4u);
  EXPECT_GE(h.recv().GetMemberForTesting(kIntakeUin).TimelineOut, 10000u);

  // Only the pending ones count: the four were released at once (TimelineOut is past them).
  h.Feed(kIntakeUin, 6, 6, IntakeVideo(8000, 1, 5, 0, 1));
  h.Feed(kIntakeUin, 7, 7, IntakeVideo(8001, 1, 6, 0, 1));
  h.Pass();
  const auto m = h.recv().GetMemberForTesting(kIntakeUin);
  EXPECT_EQ(m.TimelineOut, 8000u);  // the first pending packet's stamp
  EXPECT_EQ(m.ResetState, 0u);
  EXPECT_EQ(h.recv().GetStreamForTesting(kIntakeUin, 2).SkipNum, 0u);  // the sixth is in time
  EXPECT_EQ(UdtTestEnv::countLog("Server Push Early Packet"), 1u);
}

TEST(UdtRecvIntake, VideoGapAfterUnfinishedFrameCountsAtMost100) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kIntakeUin, 100, 1, IntakeVideo(1000, 0, 0, 0, 3));     // 2 packets left in the frame
  h.Feed(kIntakeUin, 251, 2, IntakeVideo(1100, 0, 0, 0, 2, 2));  // 150 missing before it
  h.Pass();
  const auto s = h.recv().GetStreamForTesting(kIntakeUin, 2);
  ASSERT_EQ(s.pendingLostBefore.size(), 2u);
  EXPECT_EQ(s.pendingLostBefore[0], 0u);
  EXPECT_EQ(s.pendingLostBefore[1], 100u);
  // A key frame's losses are asked for at once: the 100 sequences just before it.
  ASSERT_EQ(h.cb().Requests().size(), 1u);
  const auto seqs = h.cb().RequestedSeqs();
  ASSERT_EQ(seqs.size(), 100u);
  EXPECT_EQ(seqs.front(), 250u);
  EXPECT_EQ(seqs.back(), 151u);
}

TEST(UdtRecvIntake, AudioGapSaturatesAt255) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kIntakeUin, 10, 1, IntakeAudio(1000));
  h.Feed(kIntakeUin, 311, 2, IntakeAudio(1020));  // 300 missing
  h.Feed(kIntakeUin, 313, 3, IntakeAudio(1040));  // 1 missing
  h.Pass();
  const auto s = h.recv().GetStreamForTesting(kIntakeUin, 1);
  ASSERT_EQ(s.pendingLostBefore.size(), 3u);
  EXPECT_EQ(s.pendingLostBefore[1], 255u);  // not 300 mod 256 = 44
  EXPECT_EQ(s.pendingLostBefore[2], 1u);
}

TEST(UdtRecvIntake, RoomStateForcedAfter1501Ms) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kIntakeUin, 1, 1, IntakeAudio(1000));
  h.Pass();
  env.advanceMs(1500);
  h.Feed(kIntakeUin, 2, 2, IntakeAudio(2500));
  h.Pass();
  EXPECT_EQ(h.recv().GetRoomStateForTesting(), 0u);
  env.advanceMs(1);
  h.Feed(kIntakeUin, 3, 3, IntakeAudio(2501));
  h.Pass();
  EXPECT_EQ(h.recv().GetRoomStateForTesting(), 3u);
}

TEST(UdtRecvIntake, PausedApplicationSkipsPastData) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  h.Feed(kIntakeUin, 1, 1, IntakeVideo(10000, 0, 0, 0, 1));
  h.Pass();
  ASSERT_EQ(h.recv().GetMemberForTesting(kIntakeUin).TimelineOut, 10000u);
  env.advanceMs(5000);  // no passes: the application was paused
  h.Feed(kIntakeUin, 2, 2, IntakeVideo(10040, 1, 1, 0, 1));
  h.recv().RunPass();
  EXPECT_EQ(UdtTestEnv::countLog("Skip dataPacket because the data is past"), 1u);
  EXPECT_EQ(h.cb().Released(2).size(), 1u);  // 10040 never went out
}

TEST(UdtRecvIntake, ModeBit8HandsAudioOutDirectly) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.Feed(kIntakeUin, 1, 1, IntakeAudio(1000));
  h.Pass();
  ASSERT_TRUE(h.recv().GetStreamForTesting(kIntakeUin, 1).present);
  ASSERT_EQ(h.recv().GetMemberCountForTesting(), 1u);
  tagUDTRecvParam p;
  p.wMode = 8;
  h.recv().UDTSetRecvParams(p);
  h.Feed(kIntakeUin, 2, 2, IntakeAudio(1020));
  h.Pass();  // room state 0: only the direct path releases
  ASSERT_EQ(h.cb().Released(1).size(), 1u);
  EXPECT_EQ(h.cb().Released(1)[0].senderSeq, 2u);
  EXPECT_FALSE(h.recv().GetStreamForTesting(kIntakeUin, 1).present);
  EXPECT_EQ(h.recv().GetMemberCountForTesting(), 0u);
}

// The audio loss counts over a stream with gaps, late packets that fill them (some answering
// re-gets, some after later packets were released) and a gap too long for the one-byte count:
// after each step, the lost-before count of every held and released packet, the stream's total
// loss and the sequences asked for again so far.
// The re-get requests so far: how many, how many sequences in all, the sum of those sequences
// and the last one asked for.
std::string RequestFigures(UdtRecvHarness& h) {
  const auto seqs = h.cb().RequestedSeqs();
  std::uint64_t sum = 0;
  for (std::uint32_t seq : seqs) sum += seq;
  return "req " + std::to_string(h.cb().Requests().size()) + "/" + std::to_string(seqs.size()) +
         "/" + std::to_string(sum) + "/" + (seqs.empty() ? "-" : std::to_string(seqs.back()));
}

std::string AudioLossFigures(UdtRecvHarness& h) {
  const auto s = h.recv().GetStreamForTesting(kIntakeUin, 1);
  std::string out = "p";
  for (std::size_t i = 0; i < s.pendingSeqs.size(); ++i) {
    out += " " + std::to_string(s.pendingSeqs[i]) + "/" + std::to_string(s.pendingLostBefore[i]);
  }
  out += " r";
  for (std::size_t i = 0; i < s.releasedSeqs.size(); ++i) {
    out += " " + std::to_string(s.releasedSeqs[i]) + "/" + std::to_string(s.releasedLostBefore[i]);
  }
  out += " loss " + std::to_string(s.TotalLoss) + " " + RequestFigures(h);
  return out;
}

TEST(UdtRecvIntake, AudioLossCountsStepByStep) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  struct Step {
    std::vector<std::uint32_t> arrivals;
    std::uint32_t runMs;
    const char* figures;
  };
  const Step steps[] = {
      {{1, 2, 4}, 20, "p 1/0 2/0 4/1 r loss 0 req 0/0/0/-"},
      {{7, 5}, 60, "p 1/0 2/0 4/1 5/0 7/1 r loss 0 req 1/1/3/3"},
      {{3}, 20, "p 1/0 2/0 3/0 4/0 5/0 7/1 r loss 0 req 1/1/3/3"},
      {{10, 9}, 200, "p 1/0 2/0 3/0 4/0 5/0 7/1 9/1 10/0 r loss 0 req 4/5/29/8"},
      {{8}, 300, "p 5/0 7/1 8/0 9/0 10/0 r 3/0 4/0 loss 0 req 5/6/35/6"},
      {{11, 12, 14}, 100, "p 10/0 11/0 12/0 14/1 r 8/0 9/0 loss 1 req 5/6/35/6"},
      {{270, 13}, 200, "p 270/255 r loss 1 req 5/6/35/6"},
      {{272, 271}, 100, "p 270/255 271/0 272/0 r loss 1 req 5/6/35/6"},
      {{16}, 300, "p 270/253 271/0 272/0 r loss 2 req 5/6/35/6"},
      {{274, 273, 275},
       1200,
       "p 270/253 271/0 272/0 273/0 274/0 275/0 r loss 2 req 10/506/33285/116"},
  };
  for (const Step& step : steps) {
    for (std::uint32_t seq : step.arrivals) {
      h.Feed(kIntakeUin, seq, seq, IntakeAudio(1000 + 20 * seq));
    }
    h.RunFor(step.runMs);
    EXPECT_EQ(AudioLossFigures(h), step.figures) << "after " << step.arrivals.front();
  }
}

// The same for video: frames of several packets over three GOPs (more than the two pushed at
// once), gaps inside and between frames, late packets; with each held packet's frame loss too.
TEST(UdtRecvIntake, VideoLossCountsStepByStep) {
  UdtTestEnv env;
  UdtRecvHarness h(env.clock());
  h.recv().SetRoomState(3);
  // Sender sequence -> (GOP, frame, packet index, packets in the frame); frame 0 is the key frame.
  struct Packet {
    std::uint8_t gop, frame, pkg, data;
  };
  const std::map<std::uint32_t, Packet> stream = {
      {1, {1, 0, 0, 3}},  {2, {1, 0, 1, 3}},  {3, {1, 0, 2, 3}},  {4, {1, 1, 0, 2}},
      {5, {1, 1, 1, 2}},  {6, {1, 2, 0, 2}},  {7, {1, 2, 1, 2}},  {8, {2, 0, 0, 3}},
      {9, {2, 0, 1, 3}},  {10, {2, 0, 2, 3}}, {11, {2, 1, 0, 2}}, {12, {2, 1, 1, 2}},
      {13, {3, 0, 0, 3}}, {14, {3, 0, 1, 3}}, {15, {3, 0, 2, 3}}, {16, {3, 1, 0, 2}},
      {17, {3, 1, 1, 2}}, {18, {4, 0, 0, 2}}, {19, {4, 0, 1, 2}}, {20, {4, 1, 0, 1}},
  };
  struct Step {
    std::vector<std::uint32_t> arrivals;
    std::uint32_t runMs;
    const char* figures;
  };
  const Step steps[] = {
      {{1, 3}, 20, "p loss 1 req 1/1/2/2"},
      {{5, 6}, 60, "p 5/1/1 6/0/0 loss 1 req 1/1/2/2"},
      {{2}, 20, "p 6/0/0 loss 1 req 1/1/2/2"},
      {{8, 9, 11, 12}, 100, "p 8/1/0 9/0/0 11/1/0 12/0/0 loss 1 req 2/2/9/7"},
      {{7}, 40, "p 11/1/0 12/0/0 loss 1 req 2/2/9/7"},
      {{13, 15, 17}, 200, "p 17/1/1 loss 3 req 3/3/23/14"},
      {{14, 16}, 300, "p loss 4 req 3/3/23/14"},
      {{20, 18}, 200, "p loss 5 req 3/3/23/14"},
      {{19}, 1500, "p loss 5 req 3/3/23/14"},
  };
  for (const Step& step : steps) {
    for (std::uint32_t seq : step.arrivals) {
      const Packet& p = stream.at(seq);
      const std::uint32_t frameNo = (p.gop - 1U) * 3U + p.frame;
      h.Feed(kIntakeUin, seq, seq,
             IntakeVideo(1000 + 66 * frameNo, p.frame == 0 ? 0 : 1, p.frame, p.pkg, p.data, p.gop));
    }
    h.RunFor(step.runMs);
    const auto s = h.recv().GetStreamForTesting(kIntakeUin, 2);
    std::string got = "p";
    for (std::size_t i = 0; i < s.pendingSeqs.size(); ++i) {
      got += " " + std::to_string(s.pendingSeqs[i]) + "/" + std::to_string(s.pendingLostBefore[i]) +
             "/" + std::to_string(s.pendingFrameLost[i]);
    }
    got += " loss " + std::to_string(s.TotalLoss) + " " + RequestFigures(h);
    EXPECT_EQ(got, step.figures) << "after " << step.arrivals.front();
  }
}

// Loss counts, re-get requests and releases of a video and an audio stream whose sender
// sequences and ticks both wrap around, sent in real time for four seconds: about a second of
// packets held once the room state is set, gaps inside and between frames, a key frame with a
// loss (asked for at once), late packets that fill gaps (some answering re-gets), packets never
// sent again, a duplicate, and a switch to the FEC mode with a request limit of 2 and back.
// At each checkpoint: the held packets of both streams (how many, the first and last as offsets
// from each stream's first sequence, and those with a loss counted: offset/lost-before/frame
// loss), both totals of loss and releases, the sequences asked for since the last checkpoint, and
// the lines logged so far for packets out of order, requests not sent and duplicates.
TEST(UdtRecvIntake, LossCountsAcrossWrapAroundInRealTime) {
  UdtTestEnv env;
  env.advanceMs(0x100000000LL - 1'000'000 - 2'500);  // ticks wrap about 2.5 s in
  UdtRecvHarness h(env.clock());
  constexpr std::uint32_t kVideoBase = 0xFFFFFFFFU - 150;  // video packet k: kVideoBase + k
  constexpr std::uint32_t kAudioBase = 0xFFFFFFFFU - 170;  // audio packet a: kAudioBase + a
  // Video: frame k / 3 sent at 66 ms a frame, two data packets and one FEC packet, GOPs of four
  // frames starting with a key frame; audio: one packet every 20 ms. Both arrive 30 ms after
  // sending unless listed here: the extra delay of late packets (-1: never).
  const std::map<std::uint32_t, int> videoDelay = {{7, -1},    {13, 150}, {20, 400}, {40, -1},
                                                   {45, 250},  {62, 300}, {90, 500}, {91, 500},
                                                   {100, 200}, {130, -1}, {131, 90}};
  const std::map<std::uint32_t, int> audioDelay = {{25, -1}, {33, 200}, {41, 300}, {150, 120}};
  struct Arrival {
    std::uint32_t ms;
    bool video;
    std::uint32_t index;
  };
  std::vector<Arrival> arrivals;
  for (std::uint32_t k = 0; k < 180; ++k) {
    const auto late = videoDelay.find(k);
    if (late != videoDelay.end() && late->second < 0) continue;
    const std::uint32_t at = 66 * (k / 3) + 30 + (late != videoDelay.end() ? late->second : 0);
    arrivals.push_back({at, true, k});
    if (k == 30) arrivals.push_back({at + 100, true, k});  // the duplicate
  }
  for (std::uint32_t a = 0; a < 200; ++a) {
    const auto late = audioDelay.find(a);
    if (late != audioDelay.end() && late->second < 0) continue;
    arrivals.push_back({20 * a + 30 + (late != audioDelay.end() ? late->second : 0), false, a});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& x, const Arrival& y) { return x.ms < y.ms; });
  const auto setMode = [&](std::uint16_t mode, std::uint16_t maxResend) {
    tagUDTRecvParam p;
    p.wMode = mode;
    p.wMaxResendCnt = maxResend;
    p.wPushGopN = 2;
    p.wFirstReqLimitAndCntOfCtrl = 0xFFFF;
    p.wBufExWaitScaleFactor = 0xFFFF;
    p.wBufExWaitLossFactor = 0xFFFF;
    p.wBufFastSlowFactor = 0xFFFF;
    h.recv().UDTSetRecvParams(p);
  };
  const auto held = [](const CAVGUdtRecv::StreamView& s, std::uint32_t base) {
    std::string out = std::to_string(s.pendingSeqs.size());
    if (!s.pendingSeqs.empty()) {
      out += " " + std::to_string(s.pendingSeqs.front() - base) + ".." +
             std::to_string(s.pendingSeqs.back() - base);
    }
    for (std::size_t i = 0; i < s.pendingSeqs.size(); ++i) {
      if (s.pendingLostBefore[i] == 0 && s.pendingFrameLost[i] == 0) continue;
      out += " " + std::to_string(s.pendingSeqs[i] - base) + "/" +
             std::to_string(s.pendingLostBefore[i]) + "/" + std::to_string(s.pendingFrameLost[i]);
    }
    return out;
  };
  const char* const checkpoints[] = {
      "v 19 0..19 8/1/1 a 24 0..23 loss 0/0 out 0/0 req v7; v13; v7; v7 v13; v13; log 0/0/0",
      "v 43 0..44 8/1/1 41/1/1 a 47 0..48 26/1/0 42/1/0 loss 0/0 out 0/0 req v7 v20; v20; a25 v20; "
      "a25; a25 v7; a33; a33; a25 v7; log 0/0/1",
      "v 46 21..68 41/1/1 63/1/0 a 51 22..73 26/1/0 loss 1/0 out 20/22 req a41 v40; a41 v40; a41 "
      "v40; a25 v7 v45; v45; v45; v40; a25; log 0/0/1",
      "v 48 42..89 a 53 46..98 loss 2/1 out 40/45 req v40 v62; a25 v62; v62; v40; log 0/14/1",
      "v 46 66..113 92/2/2 a 53 71..123 loss 2/1 out 64/70 req v90 v91; v90 v91; v100; v100; log "
      "0/34/1",
      "v 47 87..134 131/1/1 a 54 95..148 loss 2/1 out 85/94 req v131 v130; log 0/46/1",
      "v 56 151..150 131/1/1 a 59 171..170 loss 2/1 out 100/114 req v130; v130; v130; v130; log "
      "12/46/1",
      "v 77 151..150 131/1/1 a 84 171..170 loss 2/1 out 100/114 req v130; v130; v130; log 57/46/1",
  };
  std::size_t next = 0, requestsSeen = 0;
  for (std::uint32_t ms = 0; ms < 4000; ms += 10) {
    for (; next < arrivals.size() && arrivals[next].ms <= ms; ++next) {
      const Arrival& x = arrivals[next];
      if (x.video) {
        const std::uint32_t frame = x.index / 3;
        UdtMediaSpec spec;
        spec.subType = 2;
        spec.timeStamp = 1000 + 66 * frame;
        spec.frameType = frame % 4 == 0 ? 0 : 1;
        spec.frameIdx = static_cast<std::uint8_t>(frame);
        spec.pkgIdx = static_cast<std::uint8_t>(x.index % 3);
        spec.dataPkgs = 2;
        spec.fecPkgs = 1;
        spec.gopIdx = static_cast<std::uint8_t>(frame / 4 + 1);
        h.Feed(kIntakeUin, kVideoBase + x.index, static_cast<std::uint32_t>(next + 1), spec);
      } else {
        h.Feed(kIntakeUin, kAudioBase + x.index, static_cast<std::uint32_t>(next + 1),
               IntakeAudio(1000 + 20 * x.index));
      }
    }
    if (ms == 1000) h.recv().SetRoomState(3);
    if (ms == 1800) setMode(4, 2);
    if (ms == 2800) setMode(0, 65535);
    h.RunFor(10);
    if ((ms + 10) % 500 != 0) continue;
    const auto v = h.recv().GetStreamForTesting(kIntakeUin, 2);
    const auto a = h.recv().GetStreamForTesting(kIntakeUin, 1);
    std::string got = "v " + held(v, kVideoBase) + " a " + held(a, kAudioBase) + " loss " +
                      std::to_string(v.TotalLoss) + "/" + std::to_string(a.TotalLoss) + " out " +
                      std::to_string(h.cb().Released(2).size()) + "/" +
                      std::to_string(h.cb().Released(1).size()) + " req";
    const auto& requests = h.cb().Requests();
    for (; requestsSeen < requests.size(); ++requestsSeen) {
      for (const UDTReqEntry& e : requests[requestsSeen].entries) {
        got += e.cSubType == 2 ? " v" + std::to_string(e.dwSeq - kVideoBase)
                               : " a" + std::to_string(e.dwSeq - kAudioBase);
      }
      got += ";";
    }
    got += " log " + std::to_string(UdtTestEnv::countLog("pkg is out of order")) + "/" +
           std::to_string(UdtTestEnv::countLog("not resend")) + "/" +
           std::to_string(UdtTestEnv::countLog("Pkg is duplicated"));
    EXPECT_EQ(got, checkpoints[(ms + 10) / 500 - 1]) << "at " << ms + 10 << " ms";
  }
}

}  // namespace
}  // namespace morvane::av::udtns
