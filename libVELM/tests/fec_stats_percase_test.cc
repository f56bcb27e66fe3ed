// The FEC decoder's receive statistics: loss windows, their length in packets, loss rate and
// burst factor, the high-loss reset, a change of packet duration, and the bit-rate estimate on
// the engine clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"
#include "tests/peer/velm/TalkCodec.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Sends numbered talk packets with computed time stamps and arrival times to one decoder, so that
// loss, packet duration and bit rate are exact. Feed skips nothing itself: a case loses a packet
// by not feeding its number. Results come back by two paths, the statistics records caught by the
// event handler (Records) and the window events sent to the notify object (Windows). The manual
// clock is installed before the parser starts and moves only when a case advances it.
std::mutex gFecStatsMu;
std::vector<std::string> gFecStatsLines;
void FecStatsCapture(const char* line) {
  std::lock_guard<std::mutex> g(gFecStatsMu);
  gFecStatsLines.emplace_back(line);
}
int FecStatsLogged(const std::string& text) {
  std::lock_guard<std::mutex> g(gFecStatsMu);
  int n = 0;
  for (const auto& l : gFecStatsLines) n += l.find(text) != std::string::npos;
  return n;
}

class FecStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CVELMExtLog::SetCallback(&FecStatsCapture);
    dec_.SetNotify(&notify_);
    dec_.SetEventHandler(&events_, &velm_test::Fec3001Recorder::Handler);
    dec_.StartParser();
  }
  void TearDown() override {
    CVELMExtLog::SetCallback(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  // Talk packet `seq` of a stream with `stepMs` packets, arriving on time.
  void Feed(std::uint16_t seq, int stepMs = 20, int payloadBytes = 20, std::int64_t baseTime = 0,
            std::int64_t baseSamples = 0) {
    peer::velm::TalkPacket p;
    p.flags = 0x3F;
    p.uid = 0x1234;
    p.seq = seq;
    // Eight samples per millisecond: at 20 ms packet 3 is stamped 480. Arrival counts 10000 units
    // per millisecond, so the same packet arrives at 600000, and time stamps and arrivals advance
    // in step.
    p.timestamp =
        static_cast<std::uint32_t>(baseSamples + static_cast<std::int64_t>(seq) * 8 * stepMs);
    p.codec = 5;
    p.payloads = {std::string(static_cast<size_t>(payloadBytes), 'p')};
    CDatBuf* in = velm_test::PacketBuffer(
        peer::velm::encodeTalk(p), 0, baseTime + static_cast<std::int64_t>(seq) * stepMs * 10000);
    dec_.ProcessInput(0, in);
    in->Release();
    auto out = velm_test::CollectAll(dec_);
    if (!out.empty()) lastBitRate_ = out.back()->m_nRecvBitRate;
    velm_test::ReleaseAll(&out);
  }
  std::vector<std::vector<std::int32_t>> Records() const {
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& e : events_.entries) {
      if (e.kind == 0) out.push_back(e.words);
    }
    return out;
  }
  std::vector<FecWindowEvent> Windows() const {
    std::vector<FecWindowEvent> out;
    for (const auto& e : notify_.events) {
      if (e.event == 2) out.push_back(e.window);
    }
    return out;
  }

  platform::ManualClock clock_;
  velm_test::FakeNotify notify_;
  velm_test::Fec3001Recorder events_;
  CFECDecParser dec_;
  std::int32_t lastBitRate_ = 0;
};

TEST_F(FecStatsTest, TwentyMillisecondStreamWithoutLoss) {
  for (std::uint16_t s = 1; s <= 200; ++s) Feed(s);
  const auto records = Records();
  // Windows hold 75 packets, 1500 ms at 20 ms each, and start at 1, 76 and 151. The first closes
  // 37 packets into the second, 76 + 37 = 113, and the next at 151 + 37 = 188. The third is still
  // open at packet 200.
  ASSERT_EQ(records.size(), 2u) << "windows close at the middle of the next window: 113, 188";
  for (const auto& r : records) {
    EXPECT_EQ(r[1], 0x1234) << "uid low (16 bits of the header's uid)";
    EXPECT_EQ(r[7], 0) << "loss rate";
    EXPECT_EQ(r[8], 100) << "burst factor";
    EXPECT_EQ(r[5], 1500) << "window length covered";
  }
  const auto windows = Windows();
  ASSERT_GE(windows.size(), 2u);
  for (const auto& w : windows) {
    EXPECT_EQ(w.end - w.first, 75);
    EXPECT_EQ(w.duration, 200000);
  }
  EXPECT_EQ(windows[0].first, 76);
}

// The window covers a fixed time, not a fixed count: 1500 ms / 60 ms = 25 packets.
TEST_F(FecStatsTest, SixtyMillisecondPacketsMakeTwentyFivePacketWindows) {
  for (std::uint16_t s = 1; s <= 140; ++s) Feed(s, 60);
  const auto windows = Windows();
  ASSERT_FALSE(windows.empty());
  for (const auto& w : windows) {
    EXPECT_EQ(w.end - w.first, 25);
    EXPECT_EQ(w.duration, 600000);
  }
  const auto records = Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0][5], 25 * 60);
}

TEST_F(FecStatsTest, LossRateAndBurstFactor) {
  const std::set<int> lost = {1 + 3, 1 + 4, 1 + 10};  // window positions 3, 4 and 10
  for (std::uint16_t s = 1; s <= 115; ++s) {
    if (lost.count(s) == 0) Feed(s);
  }
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The rate is in hundredths of a percent: 3 of 75 gives 400, or 4 %. Feeding up to 115 passes
  // 113, where the first window closes.
  EXPECT_EQ(records[0][7], 3 * 10000 / 75);
  EXPECT_EQ(records[0][8], 150) << "3 lost in 2 runs";
}

TEST_F(FecStatsTest, ThreeHighLossWindowsResetTheStatistics) {
  int windowsSeen = 0;
  // One packet in four arrives, 19 of each 75, so 56 are lost and the rate is 7466. The counter
  // goes 1, 2 and back to 0 at the third such window.
  for (std::uint16_t s = 1; s <= 280; s = static_cast<std::uint16_t>(s + 4)) {
    Feed(s);
    const int now = static_cast<int>(Records().size());
    if (now != windowsSeen) {
      windowsSeen = now;
      EXPECT_GE(Records().back()[7], 7000);
      EXPECT_EQ(dec_.CoreForTesting().HighLossWindowsForTesting(), now < 3 ? now : 0) << now;
    }
  }
  EXPECT_EQ(windowsSeen, 3);
}

TEST_F(FecStatsTest, ChangeOfPacketDurationReportsThePreviousLossRate) {
  for (std::uint16_t s = 1; s <= 150; ++s) Feed(s);
  EXPECT_EQ(FecStatsLogged("Use old loss Rate"), 0);
  // From 151 on, 40-ms packets (time stamps and arrivals continue from packet 150).
  for (std::uint16_t s = 151; s <= 260; ++s) {
    // The bases cancel the jump that the longer step would cause. Packet 151 is stamped 151 * 320
    // - 24000 = 24320, which is 320 samples, or 40 ms, after packet 150 at 24000. The new windows
    // hold 1500 / 40 = 37 packets, rounded down.
    Feed(s, 40, 20, -150LL * 200000, -150LL * 160);
  }
  EXPECT_GE(FecStatsLogged("[CFECDec] Use old loss Rate 0."), 1);
  const auto windows = Windows();
  EXPECT_EQ(windows.back().duration, 400000);
  EXPECT_EQ(windows.back().end - windows.back().first, 37);
}

TEST_F(FecStatsTest, BitRateOfSteadyPackets) {
  for (std::uint16_t s = 1; s <= 150; ++s) {
    // A 175-byte packet counts as 160 bytes, and 25 * 160 * 8 = 32000 bits in about half a second
    // give 64000 bit/s.
    Feed(s, 20, 175 - 19);
    clock_.advanceMs(20);
  }
  // About 25 packets of 160 counted bytes in the 501-ms window: 64000 bit/s.
  EXPECT_NEAR(dec_.ReceiveBitRate(), 64000, 4000);
  EXPECT_EQ(lastBitRate_, dec_.ReceiveBitRate());
}

}  // namespace
