// Main-thread wrappers (the asynchronous flag), the AV timer and the beauty front.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVBeautySafeImpl.h"
#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVTimer.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVCallback;
using morvane::av::AVCallbackSafeOnMainThread;
using morvane::av::AVTimer;
using morvane::av::AVTimerCallBack;

using avbase_test::WorkerSync;

class HopsRecorder : public AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string& message) override {
    calls.push_back(code);
    onMain.push_back(morvane::av::IsOnMainThread());
    text = message;
  }
  std::vector<std::int32_t> calls;
  std::vector<bool> onMain;
  std::string text;
};

TEST(Hops, TheAsynchronousFlagDecidesBetweenQueuedAndAtOnce) {
  TestMainThread& main = TestMainThread::get();
  auto* target = new HopsRecorder;
  AVCallbackSafeOnMainThread* wrapper = nullptr;
  ASSERT_TRUE(AVCallbackSafeOnMainThread::Create(&wrapper));
  wrapper->SetCallback(target);

  // Flag true (as made): raised on the main thread, delivered only after the current work.
  wrapper->OnComplete(1, "one");
  EXPECT_TRUE(target->calls.empty());
  main.drain();
  ASSERT_EQ(target->calls, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(target->text, "one");

  // Flag false: on the main thread at once; from another thread once, on the main thread.
  wrapper->SetAsync(false);
  wrapper->OnComplete(2, "two");
  EXPECT_EQ(target->calls.size(), 2u);
  std::thread([wrapper] { wrapper->OnComplete(3, "three"); }).join();
  EXPECT_EQ(target->calls.size(), 2u);
  main.drain();
  EXPECT_EQ(target->calls, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(target->onMain, (std::vector<bool>{true, true, true}));

  // A wrapper released with an event queued still delivers it (the closure holds it); a
  // target that was dying is kept as null and receives nothing.
  wrapper->SetAsync(true);
  wrapper->OnComplete(4, "four");
  wrapper->Release();
  main.drain();
  EXPECT_EQ(target->calls.back(), 4);
  target->Release();
}

class HopsTimerTarget : public AVTimerCallBack {
 public:
  void OnTimer(AVTimerCallBack* self) override {
    ticks++;
    selfArg = self == this;
    thread = morvane::av::xpthread_selfid();
  }
  std::atomic<int> ticks{0};
  std::atomic<bool> selfArg{false};
  std::atomic<std::uint32_t> thread{0};
};

// Fires on the worker, counts there.
class HopsWorkerCounter : public AVTimerCallBack {
 public:
  void OnTimer(AVTimerCallBack*) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
      std::lock_guard<std::mutex> g(mu_);
      threadName_ = name;
    }
    fired++;
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> g(mu_);
    return threadName_;
  }
  std::atomic<int> fired{0};

 private:
  std::mutex mu_;
  std::string threadName_;
};

TEST(Hops, RepeatingTimerFiresOnTheWorkerAndReachesTheMainThreadOncePerPeriod) {
  TestMainThread& main = TestMainThread::get();
  auto* target = new HopsTimerTarget;
  auto* wrapper = new morvane::av::CAVTimerCallBackOnMainThread;
  wrapper->SetCallback(target);
  AVTimer* timer = nullptr;
  ASSERT_TRUE(AVTimer::Create(&timer, wrapper));
  timer->Start(50, false);
  timer->Start(10, false);  // already started: the first interval holds
  WorkerSync();
  for (int period = 1; period <= 3; ++period) {
    main.clock().advanceMs(50);
    ASSERT_TRUE(main.runUntil([&] { return target->ticks.load() >= period; })) << period;
    main.drain();
    EXPECT_EQ(target->ticks.load(), period);
    WorkerSync();  // the timer re-armed on the worker before the clock moves again
  }
  EXPECT_TRUE(target->selfArg.load());
  EXPECT_EQ(target->thread.load(), morvane::av::MainThreadId());
  timer->Stop();
  timer->Release();
  WorkerSync();
  wrapper->Release();
  target->Release();
  main.drain();
}

TEST(Hops, TimerReleasedOnTheMainThreadDiesOnTheWorkerAndFiresNoMore) {
  TestMainThread& main = TestMainThread::get();
  auto* counter = new HopsWorkerCounter;
  AVTimer* timer = nullptr;
  ASSERT_TRUE(AVTimer::Create(&timer, counter));
  timer->Start(50, false);
  WorkerSync();
  main.clock().advanceMs(50);
  ASSERT_TRUE(main.runUntil([&] { return counter->fired.load() >= 1; }));
  // The kernel keeps 15 characters of a thread name.
  EXPECT_EQ(counter->ThreadName(), std::string("sdk_task_default").substr(0, 15));
  timer->Release();  // the timer goes on the worker; ASan sees any later use
  WorkerSync();  // the deletion was queued first
  int fired = counter->fired.load();
  main.clock().advanceMs(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(counter->fired.load(), fired);
  EXPECT_EQ(counter->GetRefCountForTesting(), 1);  // the timer gave its reference back
  counter->Release();
}

TEST(Hops, OneShotTimerStaysStartedUntilStopped) {
  TestMainThread& main = TestMainThread::get();
  auto* counter = new HopsWorkerCounter;
  AVTimer* timer = nullptr;
  ASSERT_TRUE(AVTimer::Create(&timer, counter));
  EXPECT_FALSE(AVTimer::Create(nullptr, counter));
  AVTimer* none = nullptr;
  EXPECT_FALSE(AVTimer::Create(&none, nullptr));
  timer->Start(20, true);
  WorkerSync();
  main.clock().advanceMs(20);
  ASSERT_TRUE(main.runUntil([&] { return counter->fired.load() == 1; }));
  timer->Start(20, true);  // still counts as started: nothing
  WorkerSync();
  main.clock().advanceMs(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(counter->fired.load(), 1);
  timer->Stop();
  timer->Start(20, true);
  WorkerSync();
  main.clock().advanceMs(20);
  ASSERT_TRUE(main.runUntil([&] { return counter->fired.load() == 2; }));
  timer->Release();
  WorkerSync();
  counter->Release();
}

TEST(Hops, TimerIdsRunFromE00001AndWrapAfterF00000) {
  TestMainThread::get();
  auto* counter = new HopsWorkerCounter;
  AVTimer* first = nullptr;
  AVTimer* second = nullptr;
  ASSERT_TRUE(AVTimer::Create(&first, counter));
  ASSERT_TRUE(AVTimer::Create(&second, counter));
  EXPECT_EQ(first->GetTimerIdForTesting(), 0xE00001u);
  EXPECT_EQ(second->GetTimerIdForTesting(), 0xE00002u);
  morvane::av::SetNextTimerIdForTesting(0xEFFFFF);
  EXPECT_EQ(morvane::av::NextTimerId(), 0xF00000u);
  EXPECT_EQ(morvane::av::NextTimerId(), 0xE00000u);
  EXPECT_EQ(morvane::av::NextTimerId(), 0xE00001u);
  first->Release();
  second->Release();
  WorkerSync();
  counter->Release();
}

TEST(Hops, BeautyWithoutFiltersTouchesNoFrame) {
  morvane::av::AVBeautySafeImpl* beauty = nullptr;
  ASSERT_TRUE(morvane::av::AVBeautySafeImpl::Create(&beauty));
  std::uint8_t frame[4] = {1, 2, 3, 4};
  beauty->InitNarrowFrameBeauty(320, 240);
  beauty->SetNarrowFrameBeautyLevel(5);
  EXPECT_FALSE(beauty->ProcessNarrowFrameBeauty(frame, 1));
  EXPECT_FALSE(beauty->ProcessWideFrameBeauty(frame));
  EXPECT_FALSE(beauty->ProcessSkinBeauty(frame));
  EXPECT_FALSE(beauty->ProcessSkinTone(frame));
  EXPECT_FLOAT_EQ(beauty->SetSkinBeautyLevel(3, 0.25f), 0.25f);
  EXPECT_EQ(frame[0] + frame[1] + frame[2] + frame[3], 10);
  beauty->Release();
}

#ifndef NDEBUG
// The front lives on the capture processing: its first call binds it there.
TEST(HopsDeathTest, BeautyFrontCalledFromASecondThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  morvane::av::AVBeautySafeImpl* beauty = nullptr;
  ASSERT_TRUE(morvane::av::AVBeautySafeImpl::Create(&beauty));
  beauty->InitSkinBeauty(320, 240);
  std::uint8_t frame[4] = {};
  EXPECT_DEATH(std::thread([&] { beauty->ProcessSkinBeauty(frame); }).join(), "wrong thread");
  EXPECT_FALSE(beauty->ProcessSkinBeauty(frame));
  beauty->Release();
}
#endif

}  // namespace
