// Counted bases, the global object table and the keep-alive pool.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "avbase/common/AVObject.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/RefCountObjectPool.h"

namespace {

using morvane::av::AVObject;
using morvane::av::AVRefCount;
using morvane::av::AVWeakRef;
using morvane::av::RefCountObjectPool;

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
