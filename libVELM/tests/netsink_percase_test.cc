// The network sink: order, sequence numbers and ticks of sent packets, end-of-stream handling,
// gap logging on the engine clock, counting without a sink, the paused engine and stopping with
// packets queued.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "libSpeechEngine/tests/support/DevicePortFakes.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/NetSink.h"
#include "libVELM/tests/support/NetFakes.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "platform/Clock.h"

using namespace VELM_AACLIB_SDK;

namespace {

class SinkPauseObserver final : public CObserverPort {
 public:
  void ReInitRingbufSize(int) override {}
  const char* FormatSrcStatLine(int) override { return ""; }
  bool IsEnginePaused() override {
    ++asked;
    return paused.load();
  }
  std::atomic<bool> paused{false};
  std::atomic<int> asked{0};
};

// Builds a packet whose payload climbs by one per byte: first 16 and length 9 give 16, 17, up to
// 24. The length has to fit the 2048 asked for. The caller owns the returned reference, which Feed
// gives up.
CDatBuf* SinkPacket(std::uint8_t first, int length, std::int64_t sequence, std::int64_t tick,
                    bool eos = false) {
  CDatBuf* b = velm_test::NewBuffer(2048);
  for (int i = 0; i < length; ++i) b->GetData()[i] = static_cast<std::uint8_t>(first + i);
  b->m_nLength = length;
  // The sequence number travels in the media-time field, and the sink reads it back from there.
  b->m_llMediaTime = sequence;
  b->m_llTick = tick;
  if (eos) b->m_uFlags |= DATBUF_FLAG_EOS;
  return b;
}

// Joins a sink to a hand-moved clock, a log collector and a recording network. Packets go in
// through Feed on the test thread and come out on the sink's own thread, so results are polled
// with Eventually. The sink is declared last and so destroyed first, while the objects it uses
// still exist.
class NetSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::setProcessClockForTesting(&clock_);
    CObserverPort::SetInstance(&observer_);
  }
  void TearDown() override {
    // Stopping comes first because the send thread may still ask the observer or read the clock
    // until it has ended.
    sink_.StopParser();
    CObserverPort::SetInstance(nullptr);
    platform::Clock::setProcessClockForTesting(nullptr);
  }
  void Feed(CDatBuf* b) {
    // This result is the normal answer, given also for packets that later reach the network, so it
    // does not signal a loss.
    EXPECT_EQ(sink_.ProcessInput(0, b), SP_ENG_INPUT_DROPPED);
    b->Release();
  }
  // Bounded real-time wait for the send thread.
  template <class Pred>
  static bool Eventually(Pred pred) {
    // 2000 rounds of 5 ms give about 10 s of real time, whatever the manual clock shows.
    for (int i = 0; i < 2000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so that a condition met during the final sleep still counts.
    return pred();
  }

  platform::ManualClock clock_;
  VELM_AACLIB_SDK::testing::LogCollector log_;
  SinkPauseObserver observer_;
  velm_test::FakeNetworkSink net_;
  CNetSink sink_;
};

TEST_F(NetSinkTest, PacketsGoOutInOrderWithSequenceAndTick) {
  sink_.SetNetworkSink(&net_);
  sink_.StartParser();
  Feed(SinkPacket(1, 40, 100, 5000));
  Feed(SinkPacket(2, 41, 101, 0));  // no tick: the current one
  // One bit above 32 bits: 0x100000102 has to go out as 0x102.
  Feed(SinkPacket(3, 42, 0x100000102LL, 5040));
  ASSERT_TRUE(Eventually([&] { return net_.Snapshot().size() == 3; }));
  const auto got = net_.Snapshot();
  EXPECT_EQ(got[0].bytes.size(), 40u);
  EXPECT_EQ(got[0].bytes[0], 1);
  EXPECT_EQ(got[0].sequence, 100u);
  EXPECT_EQ(got[0].tick, 5000u);
  EXPECT_EQ(got[1].sequence, 101u);
  // An exact comparison works because nothing in this case moves the clock between sending and
  // checking.
  EXPECT_EQ(got[1].tick, static_cast<std::uint32_t>(SysGetTickCount()));
  EXPECT_EQ(got[2].sequence, 0x102u);  // low 32 bits of the media time
  EXPECT_EQ(log_.Count("CNetSink Send First Packet"), 1);
  EXPECT_EQ(CNetSink::GetSendCount(), 3);
}

TEST_F(NetSinkTest, FirstEndOfStreamIsNotSentALaterOneIsSentAndLoggedByteByByte) {
  sink_.SetNetworkSink(&net_);
  sink_.StartParser();
  Feed(SinkPacket(16, 9, 1, 1, true));
  Feed(SinkPacket(7, 30, 2, 1));
  Feed(SinkPacket(16, 9, 3, 1, true));
  ASSERT_TRUE(Eventually([&] { return net_.Snapshot().size() == 2; }));
  // The ignored packet is counted too: three packets counted, two handed to the network.
  ASSERT_TRUE(Eventually([&] { return CNetSink::GetSendCount() == 3; }));
  const auto got = net_.Snapshot();
  EXPECT_EQ(got[0].sequence, 2u);
  EXPECT_EQ(got[1].sequence, 3u);
  EXPECT_EQ(got[1].bytes.size(), 9u);
  EXPECT_EQ(log_.Count(" Ignore First EOS Packet"), 1);
  EXPECT_EQ(log_.Count(" SendEOS,nLen = 9,buf[0] = 16,nSqNo = 3"), 1);
  EXPECT_EQ(log_.Count("EOS  16  17  18  19  20  21  22  23  24 "), 1);
}

TEST_F(NetSinkTest, InputGapOfTwoHundredMillisecondsIsLogged) {
  sink_.StartParser();
  Feed(SinkPacket(1, 10, 1, 1));
  clock_.advanceMs(160);
  Feed(SinkPacket(1, 10, 2, 1));  // 160 ms is not large
  // The gap runs from the previous packet, not from the first, so the line must say 200 and not
  // 360. The log is read without waiting, so the line has to be written during the input call
  // itself.
  clock_.advanceMs(200);
  Feed(SinkPacket(1, 10, 3, 1));
  EXPECT_EQ(log_.Count("Netsink Processin AudioPacket deleta"), 1);
  EXPECT_EQ(log_.Count("Netsink Processin AudioPacket deleta 200"), 1);
}

TEST_F(NetSinkTest, WithoutNetworkSinkPacketsAreCountedAndReleased) {
  sink_.StartParser();
  for (int i = 0; i < 5; ++i) Feed(SinkPacket(1, 10, i, 1));
  EXPECT_TRUE(Eventually([&] { return CNetSink::GetSendCount() == 5; }));
}

TEST_F(NetSinkTest, PausedEngineReleasesPacketsUnsentAndUncounted) {
  sink_.SetNetworkSink(&net_);
  observer_.paused = true;
  sink_.StartParser();
  for (int i = 0; i < 3; ++i) Feed(SinkPacket(1, 10, i, 1));
  // Waiting for three questions keeps the flag from changing while early packets are still queued,
  // which would let them be sent.
  ASSERT_TRUE(Eventually([&] { return observer_.asked.load() >= 3; }));
  observer_.paused = false;
  Feed(SinkPacket(9, 10, 50, 1));
  ASSERT_TRUE(Eventually([&] { return net_.Snapshot().size() == 1; }));
  EXPECT_EQ(net_.Snapshot()[0].sequence, 50u);
  EXPECT_EQ(CNetSink::GetSendCount(), 1);
}

// A network sink that holds the send thread until released, so packets pile up in the queue.
class BlockingNetworkSink final : public CNetworkSink {
 public:
  int SendAudioPacket(const std::uint8_t*, std::int32_t, std::uint32_t, std::uint32_t) override {
    std::unique_lock<std::mutex> l(mu);
    ++calls;
    entered.notify_all();
    // The wait gives up the mutex, so the test can read the call count and the opener can set the
    // flag while the send thread is held here. Once open stays true, later calls pass straight
    // through.
    cv.wait(l, [&] { return open; });
    return 0;
  }
  int SinkReserved() override { return 0; }
  std::mutex mu;
  std::condition_variable cv, entered;
  bool open = false;
  int calls = 0;
};

TEST_F(NetSinkTest, StopWithPacketsQueuedJoinsAndEmptiesTheQueue) {
  BlockingNetworkSink blocking;
  sink_.SetNetworkSink(&blocking);
  sink_.StartParser();
  std::vector<CDatBuf*> kept;
  for (int i = 0; i < 6; ++i) {
    CDatBuf* b = SinkPacket(1, 10, i, 1);
    // The extra reference outlives Feed, so the final Release can show whether the sink gave up
    // its own.
    b->AddRef();
    kept.push_back(b);
    Feed(b);
  }
  {
    std::unique_lock<std::mutex> l(blocking.mu);
    // Stopping before the send thread is inside its first call would not test a stop with a send
    // in progress.
    ASSERT_TRUE(blocking.entered.wait_for(l, std::chrono::seconds(10),
                                          [&] { return blocking.calls == 1; }));
  }
  // The release needs its own thread: StopParser waits for the send thread, which is stuck in the
  // blocking call, so the test thread could not open it. The 20 ms let the stop begin first.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> g(blocking.mu);
    blocking.open = true;
    blocking.cv.notify_all();
  });
  sink_.StopParser();
  opener.join();
  EXPECT_TRUE(sink_.IsExited() || !sink_.IsRunning());
  // Fewer than six calls means that some queued packets were discarded rather than sent during the
  // stop.
  EXPECT_LT(blocking.calls, 6);
  // Every queued buffer was released: only the test's own reference is left.
  for (CDatBuf* b : kept) {
    EXPECT_EQ(b->Release(), 0);
  }
  EXPECT_GE(log_.Count("CNetSink End of sendpacket"), 1);
}

}  // namespace
