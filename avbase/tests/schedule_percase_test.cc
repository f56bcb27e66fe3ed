// The main-thread and worker schedules, the bound-object bases and the schedules under load and at
// teardown.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AVThreadObjects.h"
#include "avbase/common/AVWorkerThreadTaskSchedule.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "avbase/tests/test_support.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVMainThreadObject;
using morvane::av::AVMainThreadObjectRefCount;
using morvane::av::AVMainThreadTaskSchedule;
using morvane::av::AVWorkerThreadObjectRefCount;
using morvane::av::AVWorkerThreadTaskSchedule;

std::atomic<int> gScheduleDeleted{0};
std::atomic<std::uint32_t> gScheduleDeletedOn{0};

class SchedMainObject : public AVMainThreadObject {
 public:
  ~SchedMainObject() override {
    gScheduleDeleted++;
    gScheduleDeletedOn = morvane::av::xpthread_selfid();
  }
  std::vector<int> seen[4];
};

class SchedCounted : public AVMainThreadObjectRefCount {
 public:
  ~SchedCounted() override { gScheduleDeleted++; }
};

class SchedWorkerCounted : public AVWorkerThreadObjectRefCount {
 public:
  ~SchedWorkerCounted() override {
    gScheduleDeleted++;
    gScheduleDeletedOn = morvane::av::xpthread_selfid();
  }
};

// Waits (bounded, real time) for `pred`, keeping the main loop turning.
bool SchedWait(const std::function<bool()>& pred) { return TestMainThread::get().runUntil(pred); }

// A call that records `what` in `ran` when it runs.
morvane::av::CScopeCall MainCall(std::vector<std::string>& ran, const char* what) {
  return avbase_test::MakeCall([&ran, what] {
    ran.push_back(what);
    return 0;
  });
}

TEST(MainThreadSchedule, PostRunsInlineAsyncLaterAndUnregisteredNever) {
  TestMainThread& main = TestMainThread::get();
  AVMainThreadTaskSchedule* schedule = nullptr;
  ASSERT_TRUE(AVMainThreadTaskSchedule::GetInstance(&schedule));
  std::vector<std::string> ran;
  {
    morvane::av::AVMultiThreadObject<AVMainThreadTaskSchedule> object;
    EXPECT_TRUE(schedule->IsRegistered(&object));
    schedule->PostTask(&object, MainCall(ran, "inline"));
    EXPECT_EQ(ran, (std::vector<std::string>{"inline"}));
    schedule->PostTaskAsync(&object, MainCall(ran, "async"));
    EXPECT_EQ(ran.size(), 1u);
    main.drain();
    EXPECT_EQ(ran.back(), "async");

    std::thread([&] { schedule->PostTask(&object, MainCall(ran, "x")); }).join();
    schedule->UnregisterObject(&object);  // before the main thread gets to it
    main.drain();
    EXPECT_EQ(ran.size(), 2u);
  }
  morvane::av::AVMultiThreadObjectBase stranger;  // never registered
  schedule->PostTask(&stranger, MainCall(ran, "stranger"));
  main.drain();
  EXPECT_EQ(ran.size(), 2u);
  schedule->Release();
}

TEST(Schedule, WorkerRunsItsCallsOnItsThreadAndDropsUnregistered) {
  TestMainThread::get();
  AVWorkerThreadTaskSchedule* worker = nullptr;
  ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(&worker));
  ASSERT_NE(worker->GetThreadId(), 0u);

  SchedWorkerCounted* object = new SchedWorkerCounted;
  std::atomic<std::uint32_t> ranOn{0};
  std::atomic<int> order{0}, inlineOrder{-1};
  worker->PostTask(object, object->MakeAsynCall("probe", [&] {
    ranOn = morvane::av::xpthread_selfid();
    // On the worker, PostTask runs at once; PostTaskAsync queues behind the current call.
    worker->PostTaskAsync(object, object->MakeAsynCall("async", [&] { order = 2; }));
    worker->PostTask(object, object->MakeAsynCall("inline", [&] { inlineOrder = order.load(); }));
    order = 1;
  }));
  ASSERT_TRUE(SchedWait([&] { return order.load() == 2; }));
  EXPECT_EQ(ranOn.load(), worker->GetThreadId());
  EXPECT_EQ(inlineOrder.load(), 0);

  // A call for an object that was never registered is dropped.
  morvane::av::AVMultiThreadObjectBase stranger;
  bool ran = false;
  worker->PostTask(&stranger, object->MakeAsynCall("x", [&] { ran = true; }));
  // The last release from the main thread deletes the object on the worker.
  gScheduleDeleted = 0;
  object->Release();
  ASSERT_TRUE(SchedWait([] { return gScheduleDeleted.load() == 1; }));
  EXPECT_EQ(gScheduleDeletedOn.load(), worker->GetThreadId());
  EXPECT_FALSE(ran);
  EXPECT_EQ(worker->GetRefCountForTesting(), 2);
  worker->Release();
}

TEST(Schedule, FourProducersKeepEachOwnOrder) {
  TestMainThread& main = TestMainThread::get();
  AVMainThreadTaskSchedule* schedule = nullptr;
  ASSERT_TRUE(AVMainThreadTaskSchedule::GetInstance(&schedule));
  auto* object = new SchedMainObject;
  constexpr int kPosts = 10000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        schedule->PostTask(
            object, object->MakeAsynCall("post", [object, p, i] { object->seen[p].push_back(i); }));
      }
    });
  }
  for (auto& t : producers) t.join();
  main.drain();
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(object->seen[p].size(), static_cast<std::size_t>(kPosts)) << p;
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(object->seen[p][i], i) << p;
  }
  object->Destroy();  // on the main thread: at once
  schedule->Release();
}

TEST(Schedule, DestroyFromAnotherThreadDeletesOnTheMainThreadAfterEarlierCalls) {
  TestMainThread& main = TestMainThread::get();
  AVMainThreadTaskSchedule* schedule = nullptr;
  ASSERT_TRUE(AVMainThreadTaskSchedule::GetInstance(&schedule));
  auto* object = new SchedMainObject;
  gScheduleDeleted = 0;
  bool earlierRan = false;
  std::thread([&] {
    schedule->PostTask(object, object->MakeAsynCall("first", [&] { earlierRan = true; }));
    object->Destroy();
  }).join();
  EXPECT_EQ(gScheduleDeleted.load(), 0);
  main.drain();
  EXPECT_TRUE(earlierRan);
  EXPECT_EQ(gScheduleDeleted.load(), 1);
  EXPECT_EQ(gScheduleDeletedOn.load(), morvane::av::MainThreadId());
  schedule->Release();
}

TEST(Schedule, AfterTeardownALastReleaseFreesNothing) {
  TestMainThread::get();
  auto* counted = new SchedCounted;
  gScheduleDeleted = 0;
  { morvane::av::GlobalObjectTable table; }  // the teardown a process exit runs
  ASSERT_FALSE(morvane::av::IsGlobalObjectTableAlive());
  AVWorkerThreadTaskSchedule* worker = nullptr;
  EXPECT_FALSE(AVWorkerThreadTaskSchedule::GetInstance(&worker));
  static SchedCounted* kept = counted;  // left alone by design: still reachable for the leak check
  kept->Release();
  EXPECT_EQ(gScheduleDeleted.load(), 0);
}

TEST(Schedule, WorkerWithoutAThreadDropsCalls) {
  TestMainThread::get();
  morvane::av::XPTaskManager::FailNextStartForTesting();
  AVWorkerThreadTaskSchedule* worker = nullptr;
  ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(&worker));
  EXPECT_EQ(worker->GetThreadId(), 0u);
  auto* object = new SchedCounted;  // any registered object of the worker's
  morvane::av::AVMultiThreadObject<AVWorkerThreadTaskSchedule> bound;
  bool ran = false;
  worker->PostTask(&bound, object->MakeAsynCall("x", [&] { ran = true; }));
  worker->PostTaskAsync(&bound, object->MakeAsynCall("y", [&] { ran = true; }));
  TestMainThread::get().drain();
  EXPECT_FALSE(ran);
  object->Release();
  worker->Release();
}

}  // namespace
