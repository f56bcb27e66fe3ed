// The network source: queueing on the caller's thread, delivery on its own, the 8-s time-out on
// the engine clock, end-of-stream packets and refused packets.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/NetSrc.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Plays the parser's host for the source: it hands out buffers and records what is delivered.
// Deliveries arrive on the source's thread, so the record is guarded by the mutex and the
// condition variable wakes the waiting test.
class NetSrcNotify final : public CParserNotify {
 public:
  // Holds copies of the bytes and fields, so a test can check them after the buffer itself has
  // been released or reused.
  struct Delivered {
    bool empty;
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags;
    std::uint32_t uinLow, uinHigh;
    std::int64_t timestamp, tick;
  };
  int DeliverOutput(int, CDatBuf* b) override {
    std::lock_guard<std::mutex> g(mu);
    if (b == nullptr) {
      // A null buffer is a valid delivery here: it is the empty input that a time-out produces.
      delivered.push_back({true, {}, 0, 0, 0, 0, 0});
    } else {
      delivered.push_back(
          {false, std::vector<std::uint8_t>(b->GetData(), b->GetData() + b->m_nLength), b->m_uFlags,
           b->m_uUserIdLow, b->m_uUserIdHigh, b->m_llTimestamp, b->m_llTick});
    }
    cv.notify_all();
    return 0;
  }
  int GetOutputBuffer(int, CDatBuf** out) override {
    // Lets a test make the source fail to get a buffer.
    if (refuse) return -1;
    *out = velm_test::NewBuffer(blockSize);
    return 0;
  }
  int GetInputBuffer(int, CDatBuf**) override { return -1; }
  int PullInput(int, CDatBuf*, int) override { return -1; }
  int SendUpstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int SendDownstreamEvent(int, int, std::intptr_t, std::intptr_t) override { return 0; }
  int GetDownstreamAvailableType(int, int, CParStrmType**) override { return -1; }

  // Waits (bounded, real time) until `n` deliveries arrived.
  bool WaitFor(std::size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate is checked before sleeping, so deliveries that came earlier count. More than n
    // also satisfies it, so a test that needs an exact number checks the snapshot's size as well.
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return delivered.size() >= n; });
  }
  std::vector<Delivered> Snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return delivered;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Delivered> delivered;
  int blockSize = 2048;
  bool refuse = false;
};

class PausedObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsEnginePaused() override { return paused; }
  bool paused = false;
};

// Receive and ReceiveEOS are called on the test thread, and the source's own thread passes the
// queued packets to the notify object, so cases wait for deliveries before taking a snapshot. The
// source is declared last and so destroyed before the objects it uses.
class NetSrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CObserverPort::SetInstance(&observer_);
    src_.SetNotify(&notify_);
  }
  void TearDown() override {
    // Ends the source's activity before the observer and clock are taken away. One case has
    // already made this call itself, so a second one must do no harm.
    src_.BeforeStopParser();
    CObserverPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }

  platform::ManualClock clock_;
  VELM_AACLIB_SDK::testing::LogCollector log_;
  PausedObserver observer_;
  NetSrcNotify notify_;
  CNetSrc src_;
};

TEST_F(NetSrcTest, ReceiveBeforeStartLogsAndQueuesNothing) {
  const std::uint8_t packet[20] = {1, 2, 3};
  EXPECT_EQ(src_.Receive(packet, sizeof packet), SP_ENG_OK);
  EXPECT_EQ(src_.Receive(packet, sizeof packet, 1, 2, nullptr, 5), SP_ENG_OK);
  EXPECT_EQ(src_.ReceiveEOS(1, 2), SP_ENG_OK);
  // Three calls but two lines: the end-of-stream call is turned away without this message.
  EXPECT_EQ(log_.Count("Not Started CNetSrc::Receive will throw data"), 2);
  src_.AfterStartParser();
  src_.Receive(packet, sizeof packet);
  ASSERT_TRUE(notify_.WaitFor(1));
  EXPECT_EQ(notify_.Snapshot().size(), 1u);  // only the packet after the start
}

TEST_F(NetSrcTest, ShortPacketsAreLoggedAsPossibleEndsOfStreamAndStampedAsTheTableSays) {
  src_.AfterStartParser();
  src_.SetPlayDelay(77);
  // The same nine bytes that ReceiveEOS builds for its form with two id words, here arriving as
  // ordinary input.
  const std::uint8_t nine[9] = {16, 3, 64, 4, 0, 0, 0, 1, 0};
  std::uint8_t fourteen[14] = {};
  fourteen[0] = 0x55;
  std::int32_t delay = 0;
  EXPECT_EQ(src_.Receive(nine, sizeof nine), SP_ENG_OK);
  EXPECT_EQ(src_.Receive(fourteen, sizeof fourteen, 0x11, 0x22, &delay, 1234), SP_ENG_OK);
  EXPECT_EQ(delay, 77);
  ASSERT_TRUE(notify_.WaitFor(2));
  EXPECT_EQ(log_.Count("RecvPacket mayEOS  16   3  64   4   0   0   0   1   0"), 1);
  // The shorter text also matches the line above, so a total of one shows that the 14-byte packet
  // was not reported.
  EXPECT_EQ(log_.Count("RecvPacket mayEOS"), 1);
  EXPECT_EQ(log_.Count("[NetSrc] Receive Frist Packet"), 1);

  const auto got = notify_.Snapshot();
  // The wall time is cut to 32 bits, widened again and only then multiplied, so the product cannot
  // overflow 32 bits. One millisecond becomes 10000 units of 100 ns.
  const std::int64_t wallTs =
      static_cast<std::int64_t>(static_cast<std::uint32_t>(clock_.wallMs())) * 10000;
  EXPECT_EQ(got[0].bytes, std::vector<std::uint8_t>(nine, nine + 9));
  // The form without a user id sets just the timestamp flag and leaves the tick at 0; the longer
  // form carries the id words and the caller's tick.
  EXPECT_EQ(got[0].flags, DATBUF_FLAG_TIMESTAMP);
  EXPECT_EQ(got[0].tick, 0);
  EXPECT_EQ(got[0].timestamp, wallTs);
  EXPECT_EQ(got[1].bytes.size(), 14u);
  EXPECT_EQ(got[1].flags, 0x2308u);
  EXPECT_EQ(got[1].uinLow, 0x11u);
  EXPECT_EQ(got[1].uinHigh, 0x22u);
  EXPECT_EQ(got[1].tick, 1234);
  EXPECT_EQ(src_.GetReceiveCount(), 2);
}

TEST_F(NetSrcTest, EightSecondsWithoutTrafficLogOneTimeOutAndDeliverOneEmptyInput) {
  src_.AfterStartParser();
  // The thread may not be waiting yet when the clock first moves: each step of 8 s ends at most
  // one wait, so step until the first time-out shows.
  for (int i = 0; i < 20 && log_.Count("[CNetSrc] Waiting data timeout.") == 0; ++i) {
    clock_.advanceMs(CNetSrc::kWaitMs);
    // The 200 ms are real time for the source's thread to react. The result is ignored because the
    // loop condition judges by the log.
    notify_.WaitFor(1, 200);
  }
  ASSERT_TRUE(notify_.WaitFor(1));
  // However many steps the loop took, exactly one line and one empty delivery are allowed.
  EXPECT_EQ(log_.Count("[CNetSrc] Waiting data timeout."), 1);
  const auto got = notify_.Snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].empty);
  // The total is logged on stopping, so the stop has to come before the check on it.
  src_.BeforeStopParser();
  EXPECT_EQ(log_.Count("[CNetSrc] Count of timeout -- 1."), 1);
}

TEST_F(NetSrcTest, EndOfStreamPacketsOfBothForms) {
  src_.AfterStartParser();
  EXPECT_EQ(src_.ReceiveEOS(0x01020304u, 0x0A0B0C0Du), SP_ENG_OK);
  EXPECT_EQ(src_.ReceiveEOS(0x01020304u), SP_ENG_OK);
  ASSERT_TRUE(notify_.WaitFor(2));
  const auto got = notify_.Snapshot();
  // In this form the id is not in the payload; it travels in the buffer's two id fields.
  EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x10, 0x03, 0x40, 0x04, 0, 0, 0, 1, 0}));
  EXPECT_EQ(got[0].flags, 0x308u);
  EXPECT_EQ(got[0].uinLow, 0x01020304u);
  EXPECT_EQ(got[0].uinHigh, 0x0A0B0C0Du);
  // The one-word form puts the id into the payload, highest byte first, after a third byte of 0x41
  // instead of 0x40. Four id bytes make it 13 bytes long rather than 9.
  EXPECT_EQ(got[1].bytes, (std::vector<std::uint8_t>{0x10, 0x03, 0x41, 0x01, 0x02, 0x03, 0x04, 0x04,
                                                     0, 0, 0, 1, 0}));
  EXPECT_EQ(got[1].flags, DATBUF_FLAG_TIMESTAMP);
  EXPECT_EQ(log_.Count("RecvPacket mayEOS"), 0);
}

TEST_F(NetSrcTest, RefusedInputsQueueNothing) {
  src_.AfterStartParser();
  const std::vector<std::uint8_t> big(3000, 7);
  // While the engine is paused the form with a user id ignores its packet.
  observer_.paused = true;
  // A packet ignored during a pause still returns success and raises no error flag, so the caller
  // cannot tell it from a queued one.
  EXPECT_EQ(src_.Receive(big.data(), 100, 1, 0, nullptr, 0), SP_ENG_OK);
  observer_.paused = false;
  EXPECT_EQ(src_.GetErrorFlags(), 0);
  // A packet longer than the buffer is dropped whole, not cut.
  EXPECT_EQ(src_.Receive(big.data(), static_cast<int>(big.size())), SP_ENG_FAIL);
  EXPECT_EQ(src_.GetErrorFlags() & 1, 1);
  // No output buffer: lost, failure.
  notify_.refuse = true;
  EXPECT_EQ(src_.Receive(big.data(), 10), SP_ENG_FAIL);
  notify_.refuse = false;
  // Exactly the buffer's size, so the limit itself is still accepted.
  EXPECT_EQ(src_.Receive(big.data(), 2048), SP_ENG_OK);
  ASSERT_TRUE(notify_.WaitFor(1));
  const auto got = notify_.Snapshot();
  // One delivery shows that the paused, oversized and bufferless attempts left nothing in the
  // queue.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes.size(), 2048u);
}

}  // namespace
