// Delivery statistics on the core's timer queue, driven by a manual clock. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/messages/msg_stat.h"
#include "imcore/src/tasks/timer_queue.h"
#include "imcore/src/tests/support/msg_manager_fixture.h"

namespace imcore {
namespace {

class MsgStatTest : public testing::MsgManagerFixture {
 protected:
  // Advances the clock by the flush interval and waits for the timer thread to settle.
  void FireTimer() {
    clock_.advanceMs(MsgStatManager::kFlushIntervalMs + 1);
    ASSERT_TRUE(IMCoreCtx::GetInstance().TimerQueueForTesting()->WaitIdleForTesting());
  }
};

TEST_F(MsgStatTest, BucketsFlushesAndTimer) {
  MsgStatManager stats("alice");
  stats.AddMsgStatItem(2, 3);
  stats.AddMsgStatItem(2, 3);
  stats.AddMsgStatItem(2, 0);
  MsgStatBuckets b = stats.BucketsForTesting();
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.items, (std::map<uint32_t, std::map<uint32_t, uint32_t>>{{2, {{0, 1}, {3, 2}}}}));
  EXPECT_TRUE(IMCoreCtx::GetInstance().HasTimer(stats.timer_name()));
  // Without a report store in the context a flush still empties the buckets.
  FireTimer();
  EXPECT_EQ(stats.BucketsForTesting().count, 0u);
  EXPECT_FALSE(IMCoreCtx::GetInstance().HasTimer(stats.timer_name()));

  // The 500th item flushes at once; the timer the first armed then finds nothing.
  for (int i = 0; i < 500; ++i) stats.AddMsgStatItem(1, 1);
  EXPECT_EQ(stats.BucketsForTesting().count, 0u);
  EXPECT_TRUE(IMCoreCtx::GetInstance().HasTimer(stats.timer_name()));
  FireTimer();
  EXPECT_EQ(stats.BucketsForTesting().count, 0u);
}

TEST_F(MsgStatTest, FutureServerTimeCountsZeroDelay) {
  ASSERT_TRUE(Login("alice", "1001"));
  auto mm = Manager("alice");
  mm->AddMsgStatItem(2, -5);
  EXPECT_EQ(mm->StatManagerForTesting().BucketsForTesting().items[2][0], 1u);
}

// The manager goes while its timer job may run: the job holds the buckets weakly.
TEST_F(MsgStatTest, DestroyedWhileTheTimerRuns) {
  for (int round = 0; round < 20; ++round) {
    auto stats = std::make_unique<MsgStatManager>("alice");
    stats->AddMsgStatItem(3, 1);
    clock_.advanceMs(MsgStatManager::kFlushIntervalMs + 1);
    stats.reset();
  }
  ASSERT_TRUE(IMCoreCtx::GetInstance().TimerQueueForTesting()->WaitIdleForTesting());
}

}  // namespace
}  // namespace imcore
