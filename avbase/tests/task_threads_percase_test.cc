// The shared named task threads: sharing, naming, stopping from either side, refusals.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avbase/common/MainThreadTask.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/tests/support/RaceLane.h"
#include "platform/tests/support/RerunSelf.h"

namespace {

using morvane::av::CRefCountSafe;
using morvane::av::CScopeCall;
using morvane::av::CXPTaskBase;
using morvane::av::CXPTaskShared;
using morvane::av::XPTaskManager;

class TtClosure : public CRefCountSafe {
 public:
  explicit TtClosure(std::function<void()> fn) : fn_(std::move(fn)) {}
  std::int32_t Run(CRefCountSafe*) {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
};

std::uint32_t TtPush(CXPTaskBase* task, std::function<void()> fn) {
  auto* c = new TtClosure(std::move(fn));
  CScopeCall call(c, c, &TtClosure::Run, static_cast<CRefCountSafe*>(nullptr));
  c->Release();
  return task->PushTask(call);
}

// Counts every thread of the process: judged in the sanitizer lane only, since the race lane's
// sanitizer starts threads of its own (RaceLane.h).
constexpr bool kTtCountsJudged = platform_test::kRealTimeJudged;

int TtThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

std::string TtOsName(std::uint32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool TtWaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// The count a case compares against. A sanitizer may start a helper thread of its own with the
// process's first thread (ThreadSanitizer does): one thread started and ended first puts it in
// the count before the case takes it. The ended thread is waited out of /proc.
int TtBaselineThreadCount() {
  std::atomic<pid_t> tid{0};
  std::thread([&] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::string entry = "/proc/self/task/" + std::to_string(tid.load());
  TtWaitUntil([&] { return ::access(entry.c_str(), F_OK) != 0; });
  return TtThreadCount();
}

std::int32_t TtUsers(std::uint32_t slot) {
  XPTaskManager* m = nullptr;
  if (!XPTaskManager::GetInstance(&m)) return -100;
  std::int32_t n = m->GetUserCountForTesting(slot);
  m->Release();
  return n;
}

TEST(TaskThreads, HandlesShareOneNamedThread) {
  auto first = std::make_unique<CXPTaskShared>(0);
  CXPTaskShared second(0);
  ASSERT_TRUE(*first);
  EXPECT_EQ(first->get(), second.get());
  EXPECT_STREQ(second->GetName(), "sdk_task_default");
  ASSERT_TRUE(TtWaitUntil([&] { return second->GetThreadId() != 0; }));
  EXPECT_EQ(TtOsName(second->GetThreadId()), "sdk_task_defaul");
  EXPECT_EQ(TtUsers(0), 2);
  first.reset();
  EXPECT_EQ(TtUsers(0), 1);
  EXPECT_TRUE(second->IsRunning());
  std::atomic<bool> ran{false};
  TtPush(second.get(), [&] { ran = true; });
  EXPECT_TRUE(TtWaitUntil([&] { return ran.load(); }));
}

TEST(TaskThreads, LastDropOnTheMainLoopDoesNotWaitForWorkThatWaitsForTheMainLoop) {
  avbase_test::TestMainThread& main = avbase_test::TestMainThread::get();
  const int baseline = TtBaselineThreadCount();
  auto handle = std::make_unique<CXPTaskShared>(0);
  ASSERT_TRUE(*handle);
  std::atomic<bool> hopped{false}, finished{false};
  // Queued work that hops to the main loop and waits for its answer there.
  TtPush(handle->get(), [&] {
    std::atomic<bool> answered{false};
    morvane::av::PostMainThreadTask([&] { answered = true; });
    while (!answered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hopped = true;
  });
  TtPush(handle->get(), [&] { finished = true; });
  handle.reset();  // the last user, on the main thread: returns without waiting for the work
  EXPECT_FALSE(hopped.load());
  EXPECT_EQ(TtUsers(0), 0);
  ASSERT_TRUE(main.runUntil([&] { return finished.load(); }));
  EXPECT_TRUE(hopped.load());
  // The thread ends by itself.
  if (kTtCountsJudged) EXPECT_TRUE(TtWaitUntil([&] { return TtThreadCount() == baseline; }));
}

TEST(TaskThreads, LastDropFromAnotherThreadRunsQueuedWorkAndJoins) {
  const int baseline = TtBaselineThreadCount();
  std::vector<int> order;
  std::mutex mu;
  auto handle = std::make_unique<CXPTaskShared>(0);
  ASSERT_TRUE(*handle);
  if (kTtCountsJudged) EXPECT_EQ(TtThreadCount(), baseline + 1);
  for (int i = 0; i < 5; ++i) {
    TtPush(handle->get(), [&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(i);
    });
  }
  handle.reset();  // the last user, on this (another) thread
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  if (kTtCountsJudged) EXPECT_EQ(TtThreadCount(), baseline);
  EXPECT_EQ(TtUsers(0), 0);

  // A later handle gets a new, running thread of the same name.
  CXPTaskShared later(0);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->IsRunning());
  EXPECT_STREQ(later->GetName(), "sdk_task_default");
  EXPECT_EQ(TtUsers(0), 1);
}

TEST(TaskThreads, LastDropOnTheTaskThreadEndsTheLoopAfterThePass) {
  const int baseline = TtBaselineThreadCount();
  auto* handle = new CXPTaskShared(0);
  ASSERT_TRUE(*handle);
  std::atomic<bool> dropped{false}, after{false};
  CXPTaskBase* task = handle->get();
  std::atomic<bool> gate{false};
  TtPush(task, [&] {
    while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete handle;  // on the task thread itself
    dropped = true;
  });
  TtPush(task, [&] { after = true; });  // queued behind the drop
  gate = true;
  ASSERT_TRUE(TtWaitUntil([&] { return dropped.load(); }));
  if (kTtCountsJudged) EXPECT_TRUE(TtWaitUntil([&] { return TtThreadCount() == baseline; }));
  EXPECT_FALSE(after.load());
  EXPECT_EQ(TtUsers(0), 0);
}

TEST(TaskThreads, RefusedSlotsAndFailedStartsCountNothing) {
  CXPTaskShared muxer(1);
  ASSERT_TRUE(muxer);
  EXPECT_STREQ(muxer->GetName(), "sdk_task_muxer");
  {
    CXPTaskShared bad(2);
    EXPECT_FALSE(bad);
    XPTaskManager* m = nullptr;
    ASSERT_TRUE(XPTaskManager::GetInstance(&m));
    CXPTaskBase* out = reinterpret_cast<CXPTaskBase*>(0x1);
    EXPECT_FALSE(m->GetTask(2, &out));
    EXPECT_EQ(out, reinterpret_cast<CXPTaskBase*>(0x1));
    m->Release();
  }
  XPTaskManager::FailNextStartForTesting();
  {
    CXPTaskShared failed(0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(TtUsers(0), 0);
  }
  EXPECT_EQ(TtUsers(0), 0);  // the failed handle gave nothing back
  CXPTaskShared ok(0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(TtUsers(0), 1);
  EXPECT_EQ(TtUsers(1), 1);
}

constexpr const char* kTtMarkVariable = "LANTREL_TEST_TASK_END_MARK";

// Holds a shared slot and ticks on it every few milliseconds; only its own tick holds it. Its
// destructor leaves a mark, so the parent sees that it went.
class TtTicker : public CRefCountSafe {
 public:
  explicit TtTicker(std::string mark) : mark_(std::move(mark)) {}
  ~TtTicker() override { std::ofstream(mark_) << "gone\n"; }
  std::int32_t Tick(CRefCountSafe*) { return 0; }
  CXPTaskShared slot{0};

 private:
  std::string mark_;
};

// The child: a ticker whose repeating tick on the slot is all that holds it, while it holds the
// slot, and the program ends.
TEST(TaskThreadsEndChild, DISABLED_ATimerHoldingItsSlotWhenTheProgramEnds) {
  static platform_test::StaticsEndWatch watch;
  const char* mark = std::getenv(kTtMarkVariable);
  ASSERT_NE(mark, nullptr);
  auto* ticker = new TtTicker(mark);
  ASSERT_TRUE(ticker->slot);
  CScopeCall tick(ticker, ticker, &TtTicker::Tick, static_cast<CRefCountSafe*>(nullptr));
  ASSERT_NE(ticker->slot->PushDelayTask(tick, 5, 1), 0u);
  ticker->Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a few rounds
}

// A timer still queued when the slots stop at the program's end does not keep its target, nor the
// slot the target holds: both go before the program ends, and nothing is left behind.
TEST(TaskThreads, ATimerHoldingItsSlotGoesWhenTheProgramEnds) {
  char dir[] = "/tmp/lantrel-task-end-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string mark = std::string(dir) + "/mark";
  const platform_test::ChildRun child = platform_test::rerunSelf(
      "TaskThreadsEndChild.DISABLED_ATimerHoldingItsSlotWhenTheProgramEnds",
      {std::string(kTtMarkVariable) + "=" + mark});
  EXPECT_TRUE(child.exitedZero()) << child.describe() << "\n" << child.output;
  EXPECT_EQ(child.output.find("left a thread running"), std::string::npos) << child.output;
  EXPECT_EQ(::access(mark.c_str(), F_OK), 0) << "the ticker outlived the program\n" << child.output;
  ::unlink(mark.c_str());
  ::rmdir(dir);
}

}  // namespace
