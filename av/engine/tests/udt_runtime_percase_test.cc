// The UDT runtime on one manual clock: tick source, timer thread, event waits, counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/common/UDTStat.h"
#include "av/engine/UDT/common/VBuffer.h"
#include "av/engine/UDT/common/VLock.h"
#include "av/engine/UDT/common/VTimer.h"
#include "av/engine/tests/support/UdtTestEnv.h"

namespace morvane::av::udtns {
namespace {

using testing::UdtTestEnv;

// OnTimer runs on the timer's own thread while the test reads from another, so the list is guarded
// by `mu` and handed out as a copy.
class RecordingVTimer final : public VTimer {
 public:
  // The thread has to end here, before `mu` and `fired` are destroyed. Left to the base
  // destructor, a late firing could reach members that no longer exist.
  ~RecordingVTimer() override { Shutdown(); }
  void OnTimer(std::uint32_t id) override {
    std::lock_guard<std::mutex> lock(mu);
    fired.push_back(id);
  }
  std::vector<std::uint32_t> Fired() {
    std::lock_guard<std::mutex> lock(mu);
    return fired;
  }
  // Waits until the thread has taken every pending record.
  bool Settle() {
    // Sleeps in real time, up to about five seconds, because the timer thread is a real one even
    // though its ticks come from the manual clock.
    for (int i = 0; i < 5000; ++i) {
      if (PendingCountForTesting() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  std::mutex mu;
  std::vector<std::uint32_t> fired;
};

TEST(UdtRuntimeTick, ZeroBeforeATickSourceThenTheProcessClock) {
  // Must come before UdtTestEnv is built, since the environment installs the tick source.
  EXPECT_EQ(GetTickCount(), 0u);
  UdtTestEnv env;
  std::uint32_t t0 = GetTickCount();
  EXPECT_NE(t0, 0u);
  env.advanceMs(1234);
  EXPECT_EQ(GetTickCount() - t0, 1234u);
}

TEST(UdtRuntimeTimer, WaitIntervalIsHalfTheSmallestIntervalAndNeverZero) {
  UdtTestEnv env;
  struct {
    std::uint32_t interval;
    std::uint32_t wait;
  } rows[] = {{4, 2}, {1, 1}, {20, 10}, {100, 10}, {3, 1}};
  for (const auto& r : rows) {
    // A new timer for each row, so that an interval from an earlier row cannot count as the
    // smallest.
    RecordingVTimer timer;
    EXPECT_EQ(timer.GetWaitIntervalForTesting(), 10u);
    timer.SetTimer(r.interval, 1);
    EXPECT_EQ(timer.GetWaitIntervalForTesting(), r.wait) << r.interval;
  }
}

TEST(UdtRuntimeTimer, SecondSetTimerOfOneIdReplacesTheFirst) {
  UdtTestEnv env;
  RecordingVTimer timer;
  timer.SetTimer(50, 7);
  timer.SetTimer(100, 7);
  ASSERT_TRUE(timer.Settle());
  EXPECT_EQ(timer.ActiveTaskCountForTesting(), 1u);
  EXPECT_EQ(timer.ActiveIntervalForTesting(7), 100u);

  std::uint32_t t0 = GetTickCount();
  env.advanceMs(60);
  // Waits until the thread has made a pass at this tick. Without it, an empty list could just mean
  // that the thread had not looked yet. At 60 ms the replaced 50 ms timer would have fired.
  ASSERT_TRUE(timer.WaitForPassAtForTesting(t0 + 60));
  EXPECT_TRUE(timer.Fired().empty());
  env.advanceMs(40);
  ASSERT_TRUE(timer.WaitForPassAtForTesting(t0 + 100));
  EXPECT_EQ(timer.Fired(), std::vector<std::uint32_t>{7});
}

TEST(UdtRuntimeTimer, FiresOncePerPassInIdOrderAndKilledIdsNeverFire) {
  UdtTestEnv env;
  RecordingVTimer timer;
  timer.SetTimer(10, 9);
  timer.KillTimer(9);  // pending or just taken: either way it must never fire
  // Set in the order 3, 2 so that the expected {2, 3} proves ordering by id and not by insertion.
  timer.SetTimer(20, 3);
  timer.SetTimer(20, 2);
  ASSERT_TRUE(timer.Settle());
  std::uint32_t t0 = GetTickCount();
  env.advanceMs(500);  // many intervals in one step: one firing each
  ASSERT_TRUE(timer.WaitForPassAtForTesting(t0 + 500));
  EXPECT_EQ(timer.Fired(), (std::vector<std::uint32_t>{2, 3}));
  timer.KillTimer(2);
  env.advanceMs(20);
  ASSERT_TRUE(timer.WaitForPassAtForTesting(t0 + 520));
  EXPECT_EQ(timer.Fired(), (std::vector<std::uint32_t>{2, 3, 3}));
}

TEST(UdtRuntimeEvent, TimedWaitRunsOnTheMonotonicClockNotTheWallClock) {
  UdtTestEnv env;
  VEvent* ev = VEventCreate(false, false);
  ASSERT_NE(ev, nullptr);

  // A wall-clock jump does not end the wait; the signal does.
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = VEventTimedWait(ev, 100); });
  env.clock().setWallMs(env.clock().wallMs() + 3'600'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // room for a wrong wake-up
  EXPECT_EQ(result.load(), -2);
  VEventSet(ev);
  waiter.join();
  EXPECT_EQ(result.load(), 0);

  // Monotonic time reaching the deadline times it out.
  std::thread waiter2([&] { result = VEventTimedWait(ev, 100); });
  // One advance would not be enough: if it came before the waiter had fixed its deadline, the wait
  // would start from the later time and hang. The clock is therefore moved again until the timeout
  // is seen.
  for (int i = 0; i < 5000 && result.load() != 1; ++i) {
    env.advanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter2.join();
  EXPECT_EQ(result.load(), 1);

  // Auto reset: one wait consumes the signal.
  VEventSet(ev);
  EXPECT_EQ(VEventWait(ev), 0);
  EXPECT_EQ(VEventTimedWait(ev, 0), 1);
  EXPECT_EQ(VEventWait(nullptr), -1);
  VEventDestroy(ev);
}

TEST(UdtRuntimeSpeed, ReadsWithinOneMillisecondKeepTheSpeedAndResetCounts) {
  UdtTestEnv env;
  UDTSpeedStat s;
  s.Add(1000);
  env.advanceMs(100);
  EXPECT_EQ(s.GetPacketRate(), 10u);
  std::uint32_t speed = s.GetSpeed();
  // 1000 bytes in 100 ms: 80,000,000 / 100 / 10240 gives 78 after truncation.
  EXPECT_EQ(speed, 1000u * 10 * 8000 / 100 / 10240);
  s.Add(5000);
  s.Add(5000);
  // The clock has not moved since the last read, so there is no window to divide by. The packet
  // rate reads 0 and the speed keeps its value, and the 10000 bytes just added are dropped instead
  // of carried into the next window.
  EXPECT_EQ(s.GetPacketRate(), 0u);
  EXPECT_EQ(s.GetSpeed(), speed);
  EXPECT_EQ(s.uBytes, 0u);
  EXPECT_EQ(s.uPackets, 0u);
}

TEST(UdtRuntimeSpeed, LargeWindowsDoNotOverflow) {
  UdtTestEnv env;
  struct {
    std::uint32_t bytes;
    std::uint32_t ms;
    // Bytes * 8000 for the last row is 83,886,080,000, far beyond 32 bits, so the product needs a
    // wider type.
    std::uint32_t kbps;
  } rows[] = {{102400, 1000, 800}, {60000, 1000, 468}, {10 * 1024 * 1024, 1000, 81920}};
  for (const auto& r : rows) {
    UDTSpeedStat s;
    s.Add(r.bytes);
    env.advanceMs(r.ms);
    EXPECT_EQ(s.GetSpeed(), r.kbps) << r.bytes;
  }
  // The weight blends the old speed in.
  UDTSpeedStat w(5);
  w.Add(10240);
  env.advanceMs(1000);
  EXPECT_EQ(w.GetSpeed(), 40u);
  w.Add(10240);
  env.advanceMs(1000);
  EXPECT_EQ(w.GetSpeed(), 20u + 40u);
}

TEST(UdtRuntimeReqRecord, NoteCountAnswerLateExpire) {
  UdtTestEnv env;
  UDTReqRecordMap m;
  // An unknown sequence number answers the largest 32-bit value, which cannot be mistaken for a
  // real count.
  EXPECT_EQ(m.RequestCount(5), 0xFFFFFFFFu);
  m.NoteRequest(5, 100);
  m.NoteRequest(6, 200);
  env.advanceMs(300);
  m.NoteRequest(5, 999);  // the reference value stays the first one
  EXPECT_EQ(m.RequestCount(5), 2u);
  EXPECT_EQ(m.RequestCount(6), 1u);

  struct {
    std::uint32_t seq, value;
    bool found, late;
  } rows[] = {{5, 100, true, false}, {5, 101, true, true}, {7, 1, false, false}};
  for (const auto& r : rows) {
    // Starts as true so that the rows expecting false prove the call writes the flag, even when
    // the sequence number is not found.
    bool late = true;
    EXPECT_EQ(m.MarkAnswered(r.seq, r.value, &late), r.found) << r.seq << "/" << r.value;
    EXPECT_EQ(late, r.late) << r.seq << "/" << r.value;
  }
  // 6 (last request 300 ms ago, unanswered) expires; 5 (answered, just re-noted) stays.
  EXPECT_EQ(m.Expire(299), 1u);
  EXPECT_EQ(m.Size(), 1u);
  env.advanceMs(1000);
  // Expire returns the number of unanswered records it drops. Record 5 is removed here as well, as
  // the size shows, but it had its answer and so adds nothing.
  EXPECT_EQ(m.Expire(500), 0u);  // 5 was answered
  EXPECT_EQ(m.Size(), 0u);
}

TEST(UdtRuntimeBuffer, CopiesAppendsAndCompares) {
  VBuffer a, b;
  const std::uint8_t bytes[] = {1, 2, 3};
  a.SetGrowUnit(8);
  ASSERT_TRUE(a.SetData(bytes, 3));
  EXPECT_EQ(a.GetCapacity(), 8u);
  ASSERT_TRUE(a.Append(a.GetData(), 3));  // its own bytes
  // Size 6 plus 6 exceeds the capacity of 8, so the buffer moves while the source still points
  // into the old block. Those bytes have to be copied before that block is freed.
  ASSERT_TRUE(a.Append(a.GetData(), 6));  // across a reallocation
  ASSERT_EQ(a.GetSize(), 12u);
  EXPECT_EQ(a.GetData()[11], 3);
  EXPECT_TRUE(a.SetData(a.GetData(), a.GetSize()));
  EXPECT_EQ(a.GetSize(), 12u);
  b.SetData(bytes, 3);
  EXPECT_EQ(b.Compare(&a), -1);  // a prefix sorts first
  EXPECT_EQ(a.Compare(&b), 1);
  EXPECT_EQ(a.Compare(nullptr), -1);
  std::uint8_t v = 0;
  EXPECT_FALSE(b.GetAt(3, &v));
  EXPECT_TRUE(b.SetAt(2, 9));
  // Detach hands the block to the caller and leaves `b` empty; Attach then makes `a` its owner.
  // The capacity becomes the given size of 3, without rounding up to the grow unit of 8.
  std::uint8_t* block = b.Detach();
  EXPECT_EQ(b.GetSize(), 0u);
  a.Attach(block, 3);
  EXPECT_EQ(a.GetCapacity(), 3u);
  EXPECT_EQ(a.GetData()[2], 9);
  EXPECT_TRUE(a.SetData(nullptr, 0));
  EXPECT_EQ(a.GetData(), nullptr);
}

}  // namespace
}  // namespace morvane::av::udtns
