#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"

namespace platform {
namespace {

bool onOtherThread(const ThreadChecker& c) {
  bool r = true;
  std::thread([&] { r = c.isCurrent(); }).join();
  return r;
}

TEST(ThreadChecker, FirstCallerBindsAndDetachRebinds) {
  ThreadChecker c;
  EXPECT_TRUE(c.isCurrent());
  EXPECT_FALSE(onOtherThread(c));
  EXPECT_TRUE(c.isCurrent());

  c.detach();
  EXPECT_TRUE(onOtherThread(c));  // the other thread binds it
  EXPECT_FALSE(c.isCurrent());
}

TEST(ThreadChecker, BoundToQueueThreadAndMainLoop) {
  SerialQueue queue("checker.q");
  ThreadChecker onQueue(queue);
  EXPECT_FALSE(onQueue.isCurrent());
  bool inside = false;
  ASSERT_TRUE(queue.postAndWait([&] { inside = onQueue.isCurrent(); }));
  EXPECT_TRUE(inside);
  queue.shutdown();

  RunLoopThread thread("checker.rl");
  ThreadChecker onThread(thread);
  ThreadChecker byName = ThreadChecker::forRunLoopNamed("checker.rl");
  EXPECT_FALSE(onThread.isCurrent());
  EXPECT_FALSE(byName.isCurrent());
  bool a = false, b = false;
  ASSERT_TRUE(thread.postAndWait([&] {
    a = onThread.isCurrent();
    b = byName.isCurrent();
  }));
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  thread.shutdown();

  ManualClock clock;
  MainLoop loop(clock);
  loop.setMainThread();
  ThreadChecker onMain(loop);
  EXPECT_TRUE(onMain.isCurrent());
  EXPECT_FALSE(onOtherThread(onMain));
}

#ifndef NDEBUG
TEST(ThreadCheckerDeathTest, WrongThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SerialQueue queue("checker.d");
  ThreadChecker onQueue(queue);
  EXPECT_DEATH(LANTREL_DCHECK_ON(onQueue), "wrong thread");
  queue.shutdown();
}
#endif

}  // namespace
}  // namespace platform
