// Completion and timer proxies onto the main thread, the main-thread schedule's registration
// checks, and the owner's delegate.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVThreadSafeDelegate.h"
#include "av/client/AVThreadSafeProxy.h"
#include "avbase/common/AVMainThreadTaskSchedule.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using morvane::av::AVCallback;
using morvane::av::AVCallbackEntity;
using morvane::av::AVCallbackOnMainThreadProxy;
using morvane::av::AVCallbackOnTimer;
using morvane::av::AVCallbackOnTimerEntity;
using morvane::av::AVMainThreadTaskSchedule;
using morvane::av::AVThreadSafeDelegate;
using morvane::av::multi::app::AVCallbackOnMainThreadOnTimerProxy;

// Records completions and the thread they came on; with `keep` it survives its last release.
class MtpTarget : public AVCallback {
 public:
  explicit MtpTarget(bool keep = false) : keep_(keep) {}
  void OnComplete(std::int32_t result, const std::string& message) override {
    calls.push_back(std::to_string(result) + " " + message);
    onMain = onMain && morvane::av::IsOnMainThread();
  }
  void DeleteObject() override {
    if (!keep_) AVCallback::DeleteObject();
  }
  std::vector<std::string> calls;
  bool onMain = true;

 private:
  bool keep_;
};

class MtpTimerTarget : public AVCallbackOnTimer {
 public:
  void OnTimer(std::int32_t id) override {
    ids.push_back(id);
    onMain = onMain && morvane::av::IsOnMainThread();
  }
  std::vector<int> ids;
  bool onMain = true;
};

// An owner that hands out its completion through a delegate.
class MtpOwner {
 public:
  using Delegate =
      AVThreadSafeDelegate<AVCallback, AVCallbackEntity<MtpOwner>, AVCallbackOnMainThreadProxy>;
  explicit MtpOwner(std::vector<std::string>* seen)
      : seen_(seen), delegate_(this, &MtpOwner::Done) {}
  void Done(std::int32_t result, const std::string& message) {
    seen_->push_back(std::to_string(result) + " " + message);
  }
  AVCallback* callback() { return delegate_.get(); }

 private:
  std::vector<std::string>* seen_;
  Delegate delegate_;
};

class MtpTimerOwner {
 public:
  using Delegate = AVThreadSafeDelegate<AVCallbackOnTimer, AVCallbackOnTimerEntity<MtpTimerOwner>,
                                        AVCallbackOnMainThreadOnTimerProxy>;
  MtpTimerOwner() : delegate_(this, &MtpTimerOwner::Tick) {}
  void Tick(std::int32_t id) { ticks.push_back(id); }
  AVCallbackOnTimer* callback() { return delegate_.get(); }
  std::vector<int> ticks;

 private:
  Delegate delegate_;
};

TEST(MainThreadProxies, CompletionFromTheMainThreadRunsOnTheNextTurn) {
  TestMainThread& main = TestMainThread::get();
  auto* target = new MtpTarget;
  auto* proxy = new AVCallbackOnMainThreadProxy(target);
  proxy->OnComplete(0, "first");
  EXPECT_TRUE(target->calls.empty());  // not inside the call
  main.drain();
  EXPECT_EQ(target->calls, (std::vector<std::string>{"0 first"}));

  // From other threads: delivered on the main thread, in posting order.
  std::thread([&] {
    proxy->OnComplete(1, "a");
    proxy->OnComplete(2, "b");
    AVCallbackOnMainThreadProxy::OnCompleteSafe(proxy, 3, "safe");
  }).join();
  EXPECT_EQ(target->calls.size(), 1u);
  main.drain();
  EXPECT_EQ(target->calls, (std::vector<std::string>{"0 first", "1 a", "2 b", "3 safe"}));
  EXPECT_TRUE(target->onMain);
  // The main-thread half called on the main thread runs at once.
  AVCallbackOnMainThreadProxy::OnCompleteSafe(proxy, 4, "now");
  EXPECT_EQ(target->calls.back(), "4 now");
  proxy->Release();
  target->Release();
}

TEST(MainThreadProxies, CompletionBeforeTheOwnersDeathReachesNobody) {
  TestMainThread& main = TestMainThread::get();
  std::vector<std::string> seen;
  auto owner = std::make_unique<MtpOwner>(&seen);
  AVCallback* held = morvane::av::TryAddRef(owner->callback());  // the engine's reference
  ASSERT_NE(held, nullptr);
  std::thread([&] { held->OnComplete(7, "late"); }).join();
  owner.reset();    // disarms the entity before the main loop turns
  held->Release();  // the engine lets go; the posted record still holds the proxy
  main.drain();
  EXPECT_TRUE(seen.empty());

  // The same road with the owner alive delivers.
  owner = std::make_unique<MtpOwner>(&seen);
  owner->callback()->OnComplete(0, "ok");
  main.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"0 ok"}));
}

TEST(MainThreadProxies, APostedRecordKeepsTheProxyAlive) {
  TestMainThread& main = TestMainThread::get();
  auto* target = new MtpTarget;
  auto* proxy = new AVCallbackOnMainThreadProxy(target);
  EXPECT_EQ(target->GetRefCountForTesting(), 2);
  proxy->OnComplete(5, "queued");
  proxy->Release();  // the record's reference keeps it
  EXPECT_EQ(target->GetRefCountForTesting(), 2);
  main.drain();
  EXPECT_EQ(target->calls, (std::vector<std::string>{"5 queued"}));
  EXPECT_EQ(target->GetRefCountForTesting(), 1);  // the proxy went after its record
  target->Release();
}

TEST(MainThreadProxies, ADyingTargetIsNotKept) {
  TestMainThread& main = TestMainThread::get();
  auto* target = new MtpTarget(/*keep=*/true);
  target->Release();  // count 0: dying, but still here for the test
  auto* proxy = new AVCallbackOnMainThreadProxy(target);
  EXPECT_FALSE(proxy->HasTargetForTesting());
  proxy->OnComplete(1, "nobody");
  main.drain();
  EXPECT_TRUE(target->calls.empty());
  proxy->Release();
  delete target;
}

TEST(MainThreadProxies, TimerTicksThroughTheDelegate) {
  TestMainThread& main = TestMainThread::get();
  MtpTimerOwner owner;
  AVCallbackOnTimer* cb = owner.callback();
  cb->OnTimer(1);
  std::thread([&] {
    cb->OnTimer(2);
    AVCallbackOnMainThreadOnTimerProxy::OnTimerSafe(
        static_cast<AVCallbackOnMainThreadOnTimerProxy*>(cb), 3);
  }).join();
  EXPECT_TRUE(owner.ticks.empty());
  main.drain();
  EXPECT_EQ(owner.ticks, (std::vector<int>{1, 2, 3}));

  auto* target = new MtpTimerTarget;
  auto* proxy = new AVCallbackOnMainThreadOnTimerProxy(target);
  std::thread([&] { proxy->OnTimer(9); }).join();
  main.drain();
  EXPECT_EQ(target->ids, (std::vector<int>{9}));
  EXPECT_TRUE(target->onMain);
  proxy->Release();
  target->Release();
}

// After the global table is torn down (process exit) there is no schedule: proxies deliver
// nothing and objects made then are never registered.
MtpTarget* g_exitTarget = nullptr;
AVCallbackOnMainThreadProxy* g_exitProxy = nullptr;

void MtpCheckAfterTeardown() {
  AVMainThreadTaskSchedule* schedule = nullptr;
  bool ok = !AVMainThreadTaskSchedule::GetInstance(&schedule);
  g_exitProxy->OnComplete(1, "after teardown");
  auto* late = new AVCallbackOnMainThreadProxy(g_exitTarget);
  late->OnComplete(2, "late");
  ok = ok && TestMainThread::get().loop().runPending() == 0 && g_exitTarget->calls.empty();
  late->Release();
  if (!ok) {
    std::fputs("a delivery happened after the table's teardown\n", stderr);
    _exit(3);
  }
}

TEST(MainThreadProxies, NothingIsDeliveredWithoutASchedule) {
  // Registered before the table is built, so it runs after the table's teardown.
  ASSERT_EQ(morvane::av::GetGlobalObjectTableStateForTesting(), 0);
  std::atexit(MtpCheckAfterTeardown);
  TestMainThread::get();
  g_exitTarget = new MtpTarget;
  g_exitProxy = new AVCallbackOnMainThreadProxy(g_exitTarget);
  g_exitProxy->OnComplete(0, "before");
  TestMainThread::get().drain();
  EXPECT_EQ(g_exitTarget->calls.size(), 1u);
  g_exitTarget->calls.clear();
}

}  // namespace
