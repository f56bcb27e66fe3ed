// The jitter buffer node on the engine clock: a jittery, lossy, reordered trace of real Opus
// packets played out without stops, and the buffer's edge cases on PCM packets (whose decoder
// makes no concealment, so every frame is accounted for).

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/jitter.h"
#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Clock.h"
#include "tests/peer/velm/JitterTrace.h"

using namespace VELM_AACLIB_SDK;

namespace {

constexpr std::uint64_t kJitterUin = 0x1122334455ULL;

CDatBuf* JitterCoded(int codec, int rate, const void* payload, int length, std::uint16_t seq,
                     std::uint32_t ts, std::uint64_t uin = kJitterUin) {
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(std::max(length, 1));
  if (length > 0) std::memcpy(b->GetData(), payload, static_cast<std::size_t>(length));
  b->m_nLength = length;
  CParStrmType* type = nullptr;
  CParStrmType::CreateWithFormat(&type, codec, rate, 1, 16, 200000, 0);
  b->SetStrmType(type);
  type->Release();
  b->m_nAttr1 = 1;
  b->m_uAttrShort = seq;
  b->m_llExtraTime = ts;
  b->m_uUserIdLow = static_cast<std::uint32_t>(uin);
  b->m_uUserIdHigh = static_cast<std::uint32_t>(uin >> 32);
  b->m_uFlags = DATBUF_FLAG_USERID;
  return b;
}

// A 20-ms PCM packet at 8000 Hz: a 400-Hz tone, so frames are never silent.
CDatBuf* JitterPcm(std::uint16_t seq, std::uint32_t ts, std::uint64_t uin = kJitterUin) {
  std::int16_t s[160];
  for (int i = 0; i < 160; ++i) {
    s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 400 * (ts + i) / 8000.0));
  }
  return JitterCoded(0x1001, 8000, s, sizeof s, seq, ts, uin);
}

class JitterStatSink final : public CParserEventNotify {
 public:
  int Notify(int event, std::intptr_t a, std::intptr_t) override {
    if (event == kJitterStatEvent) {
      records.push_back(*reinterpret_cast<const JitterStatRecord*>(a));
      times.push_back(platform::Clock::process().wallMs());
    }
    return 0;
  }
  std::vector<JitterStatRecord> records;
  std::vector<std::int64_t> times;
};

class JitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CEngineStatPort::SetInstance(&stat_);
    jitter_.SetStatNotify(&notify_);
    jitter_.StartParser();
    out_ = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
  }
  void TearDown() override {
    out_->Release();
    jitter_.StopParser();
    CEngineStatPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  int Push(CDatBuf* b) {
    const int r = jitter_.ProcessInput(0, b);
    b->Release();
    return r;
  }
  int Pull() {
    out_->m_nLength = 0;
    out_->m_uFlags = 0;
    return jitter_.ProcessOutput(0, out_);
  }
  const std::int16_t* Samples() const {
    return reinterpret_cast<const std::int16_t*>(out_->GetData());
  }
  double Energy() const {
    double e = 0;
    for (int i = 0; i < out_->m_nLength / 2; ++i) e += double(Samples()[i]) * Samples()[i];
    return e;
  }
  // Pulls until the first frame comes out; the number of pulls.
  int PullUntilPlaying(int limit = 100) {
    for (int i = 1; i <= limit; ++i) {
      if (Pull() == SP_ENG_OK) return i;
      clock_.advanceMs(20);
    }
    return -1;
  }
  // A seeded 12-s trace of 20-ms packets in the row of `codec` (Opus payloads at 16 kHz) with
  // ±60 ms jitter, loss, reordering and duplicates, played out on the engine clock.
  void RunJitterTrace(int codec);

  platform::ManualClock clock_;
  VELM_AACLIB_SDK::testing::FakeEngineStat stat_;
  VELM_AACLIB_SDK::testing::LogCollector log_;
  JitterStatSink notify_;
  CJitter jitter_;
  CDatBuf* out_ = nullptr;
};

// ---- the jittery trace ----

// The SILK slot, as peers send it (its payload is Opus), and Opus's own row.
TEST_F(JitterTest, JitteryLossyTraceOfSilkSlotPacketsPlaysWithoutStops) {
  RunJitterTrace(STRM_TYPE_SILK);
}

TEST_F(JitterTest, JitteryLossyTraceOfOpusPacketsPlaysWithoutStops) {
  RunJitterTrace(STRM_TYPE_OPUS);
}

void JitterTest::RunJitterTrace(int codec) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(20000));
  constexpr int kPackets = 600;  // 12 s
  std::vector<std::vector<std::uint8_t>> payloads(kPackets);
  for (int p = 0; p < kPackets; ++p) {
    std::int16_t pcm[320];
    for (int i = 0; i < 320; ++i) {
      const double t = (p * 320 + i) / 16000.0;
      pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 180 * t) *
                                         (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    std::uint8_t bytes[400];
    const int n = opus_encode(enc, pcm, 320, bytes, sizeof bytes);
    ASSERT_GT(n, 0);
    payloads[p].assign(bytes, bytes + n);
  }
  opus_encoder_destroy(enc);

  peer::velm::JitterTraceSpec spec;
  spec.faults.seed = 84;
  spec.faults.loss = 0.05;
  spec.faults.reorder = 0.05;
  spec.faults.duplicate = 0.03;
  spec.faults.delay = std::chrono::milliseconds(60);
  spec.count = kPackets;
  spec.jitterMs = 60;
  const auto trace = peer::velm::jitterTrace(spec);

  const std::int64_t start = clock_.wallMs();
  std::size_t next = 0;
  bool playing = false;
  int stops = 0, underflowsAfter4s = 0, pullsAfter4s = 0;
  std::vector<int> targets;  // target level at every report time
  const int totalMs = kPackets * 20 + 400;
  for (int t = 0; t < totalMs; t += 20) {
    while (next < trace.size() && trace[next].arrivalMs <= t) {
      const auto& a = trace[next++];
      const auto& bytes = payloads[static_cast<std::size_t>(a.index)];
      Push(JitterCoded(codec, 16000, bytes.data(), static_cast<int>(bytes.size()),
                       static_cast<std::uint16_t>(a.index + 1),
                       static_cast<std::uint32_t>(1000 + a.index * 320)));
    }
    const int r = Pull();
    if (r == SP_ENG_OK) {
      playing = true;
      if (t >= 4000 && t < kPackets * 20) {
        ++pullsAfter4s;
        if (jitter_.UnderflowRunForTesting() > 0) ++underflowsAfter4s;
      }
    } else if (playing) {
      ++stops;
    }
    if (t % 2000 == 0 && t > 0) targets.push_back(jitter_.TargetLevelForTesting());
    clock_.advanceMs(20);
  }
  EXPECT_TRUE(playing);
  EXPECT_EQ(stops, 0);
  ASSERT_GT(pullsAfter4s, 300);
  EXPECT_LT(underflowsAfter4s * 100, pullsAfter4s) << underflowsAfter4s << " of " << pullsAfter4s;

  // The target settles within 4 s: from then on it moves by at most two packets.
  ASSERT_GE(targets.size(), 5u);
  const auto settled = std::vector<int>(targets.begin() + 1, targets.end());
  const auto [lo, hi] = std::minmax_element(settled.begin(), settled.end());
  EXPECT_LE(*hi - *lo, 2 * 256) << ::testing::PrintToString(targets);
  EXPECT_GE(*lo, 3 * 256);  // ±60 ms needs several packets

  // Event 3004 every 2 s with this user's record.
  ASSERT_GE(notify_.records.size(), 5u);
  for (std::size_t i = 1; i < notify_.times.size(); ++i) {
    const std::int64_t d = notify_.times[i] - notify_.times[i - 1];
    EXPECT_GT(d, 2000);
    EXPECT_LE(d, 2040);
  }
  EXPECT_EQ(notify_.records.back().uin, kJitterUin);
  EXPECT_GT(notify_.records.back().targetMs, 0);
  (void)start;
}

// ---- admission, queueing and restarts ----

TEST_F(JitterTest, FillGateOpensOnQueuedAudioOrOnTime) {
  jitter_.SetMinimumDelay(200);  // D = 200: G = 150 - 40 = 110 ms
  // By queued audio: the sixth 20-ms packet makes 120 ms.
  for (int i = 0; i < 5; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
    EXPECT_EQ(Pull(), SP_ENG_E_NO_DATA) << i;
  }
  EXPECT_EQ(stat_.playoutDelayMs, 110);
  Push(JitterPcm(6, 160 * 5));
  EXPECT_EQ(Pull(), SP_ENG_OK);
  EXPECT_EQ(log_.Count("CheckInitDataEnough:data enough"), 1);

  // By time: after a reset one packet waits until 110 ms have passed since it came.
  CDatBuf* eos = JitterPcm(0, 0);
  eos->m_uFlags |= DATBUF_FLAG_EOS;
  Push(eos);
  Push(JitterPcm(1, 0));
  clock_.advanceMs(100);
  EXPECT_EQ(Pull(), SP_ENG_E_NO_DATA);
  clock_.advanceMs(10);
  EXPECT_EQ(Pull(), SP_ENG_OK);
}

TEST_F(JitterTest, DuplicateIsCountedLateAndNeverPlayedTwice) {
  Push(JitterPcm(1, 0));
  Push(JitterPcm(1, 0));  // same time stamp while queued
  EXPECT_EQ(jitter_.QueuedForTesting(), 1);
  // Play everything (prefill and the packet), then the same packet again is late.
  for (int i = 0; i < 10; ++i) {
    Pull();
    clock_.advanceMs(20);
  }
  EXPECT_EQ(jitter_.QueuedForTesting(), 0);
  Push(JitterPcm(1, 0));
  EXPECT_EQ(jitter_.QueuedForTesting(), 0);
}

TEST_F(JitterTest, FourHundredAndFirstPacketPushesOutTheOldest) {
  for (int i = 0; i < 400; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
  }
  EXPECT_EQ(jitter_.QueuedForTesting(), CJitter::kMaxQueued);
  EXPECT_EQ(jitter_.OldestQueuedSeqForTesting(), 1);
  Push(JitterPcm(401, 160 * 400));  // drops the first
  EXPECT_EQ(jitter_.QueuedForTesting(), CJitter::kMaxQueued);
  EXPECT_EQ(jitter_.OldestQueuedSeqForTesting(), 2);
  Push(JitterPcm(402, 160 * 401));  // drops the second
  EXPECT_EQ(jitter_.OldestQueuedSeqForTesting(), 3);
}

// A packet arrives in a receive block far larger than itself; the queue keeps its own copy of the
// bytes, so neither the packet's buffer nor its block stays held while it waits, also not by the
// first packet, which announces the format.
TEST_F(JitterTest, QueuedPacketsHoldACopyAndNotTheReceivedBuffer) {
  std::vector<CDatBuf*> sent;
  for (int i = 0; i < 3; ++i) {
    CDatBuf* b = JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i));
    b->AddRef();
    b->m_pBlk->AddRef();
    sent.push_back(b);
    Push(b);
  }
  EXPECT_EQ(jitter_.QueuedForTesting(), 3);
  for (CDatBuf* b : sent) {
    EXPECT_EQ(b->RefCountForTesting(), 1);
    EXPECT_EQ(b->m_pBlk->RefCountForTesting(), 2);  // the buffer's and the test's
  }
  // What was queued still plays: the pulls decode the copies into the tone's three frames.
  int tone = 0;
  for (int i = 0; i < 12; ++i) {
    if (Pull() == SP_ENG_OK && Energy() > 1e9) ++tone;
    clock_.advanceMs(20);
  }
  EXPECT_EQ(jitter_.QueuedForTesting(), 0);
  EXPECT_GE(tone, 3);
  for (CDatBuf* b : sent) {
    CDatBlk* block = b->m_pBlk;
    b->Release();
    block->Release();
  }
}

TEST_F(JitterTest, TimeStampJumpResetsOnlyWhenTheLastResetIsOverTwoSecondsOld) {
  Push(JitterPcm(1, 0));
  Push(JitterPcm(2, 160));
  // Sequence + 1 with a time stamp 3 s further on, 1 s after the start's reset: queued.
  clock_.advanceMs(1000);
  Push(JitterPcm(3, 160 + 8000 * 3));
  EXPECT_EQ(jitter_.QueuedForTesting(), 3);
  EXPECT_EQ(log_.Count("ResetJitter, seq:(2,3)"), 1);
  const int resets = log_.Count("ResetJitter sys:");
  // 1.5 s later (2.5 s after the reset) the next jump resets and drops the packet.
  clock_.advanceMs(1500);
  Push(JitterPcm(4, 160 + 8000 * 6));
  EXPECT_EQ(log_.Count("ResetJitter sys:"), resets + 1);
  EXPECT_EQ(jitter_.QueuedForTesting(), 0);
}

TEST_F(JitterTest, FormatOutsideTheTableIsRefused) {
  std::uint8_t bytes[40] = {};
  EXPECT_EQ(Push(JitterCoded(0x1021, 44100, bytes, sizeof bytes, 1, 0)), SP_ENG_E_INVALIDARG);
  EXPECT_EQ(log_.Count(" Cannot find this Decoder,this codec = 4129"), 1);
  EXPECT_EQ(log_.Count("jitter error param"), 1);
  EXPECT_EQ(Push(JitterCoded(0x1003, 8000, bytes, sizeof bytes, 1, 0)), SP_ENG_E_INVALIDARG);
}

// ---- playout ----

TEST_F(JitterTest, SceneZeroCompressesAtTheHigherLimitOnlyAfterWarmUpAtFourTimesAtOnce) {
  // Four times the higher limit: 40 packets queued at once compress while still warming up.
  for (int i = 0; i < 40; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
  }
  bool compressedInWarmUp = false;
  for (int i = 0; i < 12; ++i) {
    Pull();
    clock_.advanceMs(20);
    if (jitter_.LastRateForTesting() == 50 && jitter_.WarmUpForTesting() > 0) {
      compressedInWarmUp = true;
    }
  }
  EXPECT_TRUE(compressedInWarmUp);
}

TEST_F(JitterTest, SceneZeroAtTheHigherLimitWaitsForTheWarmUp) {
  // About eight packets buffered, one in per pull: above the higher limit (four packets at the
  // 80-ms minimum delay) but below four times it.
  int seq = 0;
  for (; seq < 8; ++seq) {
    Push(JitterPcm(static_cast<std::uint16_t>(seq + 1), static_cast<std::uint32_t>(160 * seq)));
  }
  int firstCompress = -1;
  for (int i = 0; i < 60 && firstCompress < 0; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(seq + 1), static_cast<std::uint32_t>(160 * seq)));
    ++seq;
    Pull();
    clock_.advanceMs(20);
    if (jitter_.LastRateForTesting() == 50) {
      firstCompress = i;
      EXPECT_EQ(jitter_.WarmUpForTesting(), 0);
    }
  }
  EXPECT_GE(firstCompress, 24);
}

TEST_F(JitterTest, TenLostPacketsEndRecoveryAndTheNextPlays) {
  for (int i = 0; i < 3; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
  }
  for (int i = 0; i < 8; ++i) {  // prefill and the three packets
    Pull();
    clock_.advanceMs(20);
  }
  const int missBefore = jitter_.MissCountForTesting();
  // Packets 4..13 lost; packet 14 arrives.
  Push(JitterPcm(14, 160 * 13));
  EXPECT_EQ(Pull(), SP_ENG_OK);
  EXPECT_EQ(log_.Count("xxxx Lost"), 10);
  EXPECT_EQ(jitter_.QueuedForTesting(), 0);  // it played
  EXPECT_EQ(jitter_.MissCountForTesting(), missBefore + 1);
  EXPECT_GT(Energy(), 0.0);
}

TEST_F(JitterTest, LongUnderflowIsConcealedForFiveFramesThenSilent) {
  for (int i = 0; i < 10; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
  }
  // Prefill (4) and the ten packets, give or take time scaling.
  int pulls = 0;
  while (jitter_.UnderflowRunForTesting() == 0 && pulls < 40) {
    ASSERT_EQ(Pull(), SP_ENG_OK);
    clock_.advanceMs(20);
    ++pulls;
  }
  ASSERT_EQ(jitter_.UnderflowRunForTesting(), 1);
  EXPECT_GT(Energy(), 0.0);  // the first underflow frame carries concealment
  for (int k = 2; k <= 12; ++k) {
    ASSERT_EQ(Pull(), SP_ENG_OK);
    clock_.advanceMs(20);
    if (k > 5) EXPECT_EQ(Energy(), 0.0) << "underflow frame " << k;
  }
  const auto q = jitter_.ReadAndClearQuality();
  EXPECT_EQ(q.concealRuns, 1);
  EXPECT_GT(q.underflowCounter, 0);
}

TEST_F(JitterTest, RememberedTargetDelayOpensTheNextFormat) {
  stat_.targetJitter[kJitterUin] = 300;
  Push(JitterPcm(1, 0));
  EXPECT_EQ(jitter_.InitialDelayForTesting(), 300);
  EXPECT_EQ(log_.Count("jbm nInitMS: 300"), 1);
  // Another user without a remembered delay opens with the node's 80 ms.
  Push(JitterCoded(0x1021, 16000, "\x08", 1, 1, 0, 7));
  EXPECT_EQ(jitter_.InitialDelayForTesting(), 80);
}

TEST_F(JitterTest, ReportsRememberTheUsersTargetAndStatisticsGoToTheEngine) {
  for (int i = 0; i < 300; ++i) {
    Push(JitterPcm(static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>(160 * i)));
    Pull();
    clock_.advanceMs(20);
  }
  ASSERT_FALSE(notify_.records.empty());
  EXPECT_EQ(stat_.targetJitter.count(kJitterUin), 1u);
  EXPECT_EQ(log_.Count("onReportTargetJitterMs ,add new pair"), 1);
  EXPECT_EQ(log_.Count("JBM[K] BufferStatistic"), 1);
  EXPECT_GE(stat_.jitterStats.size(), notify_.records.size());
}

}  // namespace
