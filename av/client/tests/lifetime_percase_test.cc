// Counted bases, safe adapters, the object API's completion adapters, the global object table
// and the keep-alive pool.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVCallbackSafe.h"
#include "av/client/AVObject.h"
#include "av/client/GlobalObjectTable.h"
#include "av/client/RefCountObjectPool.h"
#include "av/client/SorelCallback.h"
#include "av/client/tests/support/TestMainThread.h"

namespace {

using morvane::av::AVObject;
using morvane::av::AVRefCount;
using morvane::av::AVWeakRef;
using morvane::av::RefCountObjectPool;
using morvane::av::SorelCallback;
using morvane::av::SorelDelegate;

// Counts its deletions; with `keep` it survives its last release (to look at a dead object).
class LifetimeProbe : public AVObject {
 public:
  explicit LifetimeProbe(int* deleted, bool keep = false) : deleted_(deleted), keep_(keep) {}
  void DeleteObject() override {
    ++*deleted_;
    if (!keep_) AVObject::DeleteObject();
  }

 private:
  int* deleted_;
  bool keep_;
};

class PlainProbe : public AVRefCount {
 public:
  explicit PlainProbe(int* deleted) : deleted_(deleted) {}
  ~PlainProbe() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(LifetimeBases, LastReleaseKillsTheWeakReference) {
  int deleted = 0;
  auto* object = new LifetimeProbe(&deleted);
  AVWeakRef* weak = object->GetWeakRef();
  weak->AddRef();
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_FALSE(object->Release());
  ASSERT_TRUE(weak->Lock());
  weak->Unlock();
  EXPECT_TRUE(object->Release());
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(weak->Lock());
  EXPECT_FALSE(weak->Lock());  // and stays so
  weak->Release();
}

TEST(LifetimeBases, AddRefOnADyingObjectIsRefused) {
  int deleted = 0;
  LifetimeProbe object(&deleted, /*keep=*/true);
  EXPECT_TRUE(object.Release());  // count 0; DeleteObject ran but kept it
  EXPECT_EQ(deleted, 1);
  // Its AddRef answers 0 and adds nothing: a second promoter cannot bring it back to 2.
  EXPECT_EQ(morvane::av::TryAddRef(&object), nullptr);
  EXPECT_EQ(morvane::av::TryAddRef(&object), nullptr);
  EXPECT_EQ(object.GetRefCountForTesting(), 0);
  EXPECT_EQ(deleted, 1);

  int plainDeleted = 0;
  auto* plain = new PlainProbe(&plainDeleted);
  EXPECT_EQ(morvane::av::TryAddRef(plain), plain);
  EXPECT_FALSE(plain->Release());
  EXPECT_TRUE(plain->Release());
  EXPECT_EQ(plainDeleted, 1);
}

// An API object with a holder of each adapter kind.
struct AdapterOwner {
  std::vector<std::string> calls;
  void OnEnable(bool enable, std::int32_t result, const std::string& message) {
    calls.push_back("enable " + std::to_string(enable) + " " + std::to_string(result) + " " +
                    message);
  }
  void OnSwitch(std::int32_t camera, std::int32_t result, const std::string& message) {
    calls.push_back("switch " + std::to_string(camera) + " " + std::to_string(result));
  }
};

TEST(LifetimeAdapters, ACompletionAfterTheOwnerWentCallsNothing) {
  AdapterOwner owner;
  auto enable = std::make_unique<morvane::av::AVAudioEnableDelegate<AdapterOwner>>(
      &owner, &AdapterOwner::OnEnable);
  auto sw = std::make_unique<morvane::av::AVSwitchDelegate<AdapterOwner>>(&owner,
                                                                          &AdapterOwner::OnSwitch);
  // The engine keeps its own references while the operations are pending.
  morvane::av::AVEnableCallbackSafe* pendingEnable = enable->get();
  morvane::av::AVSwitchCallbackSafe* pendingSwitch = sw->get();
  pendingEnable->AddRef();
  pendingSwitch->AddRef();

  pendingEnable->OnComplete(true, 0, "ok");
  pendingSwitch->OnComplete(1, 0, "");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"enable 1 0 ok", "switch 1 0"}));

  enable.reset();
  sw.reset();
  pendingEnable->OnComplete(false, 3, "late");
  pendingSwitch->OnComplete(0, 3, "late");
  EXPECT_EQ(owner.calls.size(), 2u);
  EXPECT_TRUE(pendingEnable->Release());  // the disarmed adapter lived only on the engine's ref
  EXPECT_TRUE(pendingSwitch->Release());
}

struct DelegateTarget {
  bool implements = true;
  std::vector<std::pair<std::int32_t, std::string>> got;
};

SorelDelegate* MakeTargetDelegate(const std::shared_ptr<DelegateTarget>& target, bool post) {
  return SorelDelegate::Create<DelegateTarget>(
      target, [](DelegateTarget& t) { return t.implements; },
      [](DelegateTarget& t, std::int32_t code, const std::string& m) {
        t.got.emplace_back(code, m);
      },
      post);
}

TEST(LifetimeSorelDelegate, ACompletionDuringTheCallArrivesAfterItLaterOnesAtOnce) {
  auto& main = avclient_test::TestMainThread::get();
  auto target = std::make_shared<DelegateTarget>();

  // The originating call: the engine completes before the call returns.
  SorelDelegate* during = MakeTargetDelegate(target, /*post=*/true);
  during->OnComplete(1003, "just in the state");
  EXPECT_TRUE(target->got.empty());
  during->SetPostToMain(false);  // the call returns (the delegate may already be consumed)
  main.drain();
  ASSERT_EQ(target->got.size(), 1u);
  EXPECT_EQ(target->got[0], std::make_pair(1003, std::string("just in the state")));

  SorelDelegate* later = MakeTargetDelegate(target, /*post=*/true);
  later->SetPostToMain(false);
  later->OnComplete(0, "");
  ASSERT_EQ(target->got.size(), 2u);  // in place, no loop turn needed
  EXPECT_EQ(target->got[1].first, 0);
}

TEST(LifetimeSorelDelegate, ADelegateWithNobodyToTellIsFreed) {
  // Under LeakSanitizer: each delegate below must give back its creation reference.
  auto& main = avclient_test::TestMainThread::get();
  auto gone = std::make_shared<DelegateTarget>();
  SorelDelegate* toGone = MakeTargetDelegate(gone, /*post=*/true);
  gone.reset();
  toGone->OnComplete(0, "");

  auto silent = std::make_shared<DelegateTarget>();
  silent->implements = false;
  MakeTargetDelegate(silent, /*post=*/false)->OnComplete(1, "x");
  EXPECT_TRUE(silent->got.empty());

  // The target goes between the post and its turn: nothing is called, the reference is freed.
  auto leaving = std::make_shared<DelegateTarget>();
  MakeTargetDelegate(leaving, /*post=*/true)->OnComplete(2, "y");
  std::weak_ptr<DelegateTarget> watch = leaving;
  leaving.reset();
  main.drain();
  EXPECT_TRUE(watch.expired());
}

TEST(LifetimeSorelCallback, SuccessCarriesNoMessage) {
  std::vector<std::pair<std::int32_t, std::optional<std::string>>> got;
  auto* cb = new SorelCallback(
      [&](std::int32_t code, const std::optional<std::string>& m) { got.emplace_back(code, m); });
  cb->OnComplete(0, "ignored");
  cb->OnComplete(1004, "invalid sdk_app_id");
  EXPECT_TRUE(cb->Release());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, std::nullopt);
  EXPECT_EQ(got[1].second, std::optional<std::string>("invalid sdk_app_id"));

  auto* empty = new SorelCallback(nullptr);
  empty->OnComplete(1, "nobody");
  EXPECT_TRUE(empty->Release());
}

TEST(LifetimePool, TwoThreadsFetchingTheSlotGetOnePool) {
  std::atomic<bool> go{false};
  RefCountObjectPool* seen[2] = {nullptr, nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      ASSERT_TRUE(RefCountObjectPool::GetInstance(&seen[i]));
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  // The table's own reference plus the two callers'.
  EXPECT_EQ(seen[0]->GetRefCountForTesting(), 3);
  seen[0]->Release();
  seen[1]->Release();
}

TEST(LifetimePool, EntriesHoldOneReferenceEach) {
  RefCountObjectPool* pool = nullptr;
  ASSERT_TRUE(RefCountObjectPool::GetInstance(&pool));
  int deleted = 0;
  auto* job = new LifetimeProbe(&deleted);
  pool->AddObject(job);
  pool->AddObject(job);
  EXPECT_EQ(pool->SizeForTesting(), 1u);
  EXPECT_EQ(job->GetRefCountForTesting(), 2);
  EXPECT_FALSE(job->Release());  // the creator lets go; the pool keeps it alive
  EXPECT_EQ(deleted, 0);
  pool->RemoveObject(job);
  EXPECT_EQ(deleted, 1);
  pool->RemoveObject(job);  // absent: ignored
  EXPECT_EQ(pool->SizeForTesting(), 0u);

  // Destroying a pool releases what it still holds.
  auto* own = new RefCountObjectPool;
  auto* parked = new LifetimeProbe(&deleted);
  own->AddObject(parked);
  parked->Release();
  own->Release();
  EXPECT_EQ(deleted, 2);
  pool->Release();
}

// Records the order in which the slots' objects go.
std::vector<int>* gTeardownOrder = nullptr;
class SlotProbe : public AVObject {
 public:
  explicit SlotProbe(int slot) : slot_(slot) {}
  ~SlotProbe() override { gTeardownOrder->push_back(slot_); }

 private:
  int slot_;
};

TEST(LifetimeTable, TeardownReleasesInSlotOrderAndRefusesLaterGetters) {
  std::vector<int> order;
  gTeardownOrder = &order;
  RefCountObjectPool* pool = nullptr;
  ASSERT_TRUE(RefCountObjectPool::GetInstance(&pool));
  EXPECT_EQ(morvane::av::GetGlobalObjectTableStateForTesting(), 2);
  pool->Release();
  {
    morvane::av::GlobalObjectTable table;
    for (int slot : {11, 0, 6}) table.slots[slot] = new SlotProbe(slot);
  }  // the teardown a process exit runs
  EXPECT_EQ(order, (std::vector<int>{0, 6, 11}));
  EXPECT_FALSE(morvane::av::IsGlobalObjectTableAlive());
  RefCountObjectPool* untouched = reinterpret_cast<RefCountObjectPool*>(0x1);
  EXPECT_FALSE(RefCountObjectPool::GetInstance(&untouched));
  EXPECT_EQ(untouched, reinterpret_cast<RefCountObjectPool*>(0x1));
}

}  // namespace
