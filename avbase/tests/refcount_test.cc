// Reference counting, scope holders, bound calls, the queued worker thread and the packet
// sequence statistic.

#include "avbase/common/RefCount.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/ThreadModel.h"
#include "avbase/common/xptask.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

struct Counted : CRefCountSafe {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() override { ++*deaths_; }
  int* deaths_;
};

TEST(RefCount, SafeAndPlainCounting) {
  int deaths = 0;
  auto* c = new Counted(&deaths);
  EXPECT_EQ(c->AddRef(), 2);
  EXPECT_FALSE(c->Release());
  EXPECT_TRUE(c->Release());
  EXPECT_EQ(deaths, 1);
  struct Plain : CRefCountPlain {};
  auto* p = new Plain;
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_FALSE(p->Release());
  EXPECT_TRUE(p->Release());
}

// An owner whose posted calls go through a scope holder.
class Owner {
 public:
  Owner() : holder_(new CScopeHolder<Owner>(this)) {}
  ~Owner() { holder_->Detach(); }
  std::int32_t Work(CRefCountSafe*) {
    ++calls;
    return 5;
  }
  CScopeCall MakeWork(std::int32_t* result) {
    return CScopeCall(holder_, this, &Owner::Work, static_cast<CRefCountSafe*>(nullptr), result);
  }
  int calls = 0;

 private:
  CScopeHolder<Owner>* holder_;
};

TEST(RefCount, ScopeHolderRefusesCallsOnceTheOwnerIsGone) {
  std::int32_t result = 0;
  CScopeCall call;
  {
    Owner owner;
    call = owner.MakeWork(&result);
    EXPECT_EQ(call.Call(), 5);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(owner.calls, 1);
  }
  result = 0;
  EXPECT_EQ(call.Call(), 9);  // the holder outlives its owner and answers invalid
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CScopeCall().Call(), 9);
}

TEST(RefCount, BoundCallCopiesHoldReferences) {
  int deaths = 0;
  auto* arg = new Counted(&deaths);
  struct Target : CRefCountSafe {
    std::int32_t Take(Counted* a) { return a->GetRefCountForTesting(); }
  };
  auto* target = new Target;
  {
    CScopeCall a(target, target, &Target::Take, arg);
    EXPECT_EQ(arg->GetRefCountForTesting(), 2);
    CScopeCall b(a);
    CScopeCall c;
    c = b;
    EXPECT_EQ(target->GetRefCountForTesting(), 4);
    EXPECT_EQ(c.Call(), 4);
    CScopeCall& same = c;
    c = same;
    EXPECT_EQ(arg->GetRefCountForTesting(), 4);
  }
  EXPECT_EQ(target->GetRefCountForTesting(), 1);
  target->Release();
  arg->Release();
  EXPECT_EQ(deaths, 1);
}

class Collector : public CXPThreadModelBase {
 public:
  Collector() : CXPThreadModelBase("collector") {}
  ~Collector() override { Stop(); }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  bool hold = true;  // the first packet waits here until released

 protected:
  void OnPacket(const std::uint8_t* data, std::uint32_t len, std::uint32_t, void*) override {
    std::unique_lock<std::mutex> lock(mu);
    got.emplace_back(reinterpret_cast<const char*>(data), len);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !hold; });
  }
};

TEST(ThreadModel, FullQueueDropsTheOldestPacket) {
  Collector c;
  ASSERT_TRUE(c.Start(1, 2));
  ASSERT_TRUE(c.Post(reinterpret_cast<const std::uint8_t*>("p0"), 2, nullptr));
  {
    std::unique_lock<std::mutex> lock(c.mu);
    ASSERT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.got.size() == 1; }));
  }
  // The worker is busy with p0: four posts leave the last three queued.
  for (const char* p : {"p1", "p2", "p3", "p4"}) {
    ASSERT_TRUE(c.Post(reinterpret_cast<const std::uint8_t*>(p), 2, nullptr));
  }
  EXPECT_FALSE(c.Post(nullptr, 2, nullptr));
  {
    std::unique_lock<std::mutex> lock(c.mu);
    c.hold = false;
    c.cv.notify_all();
    ASSERT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.got.size() == 4; }));
    EXPECT_EQ(c.got, (std::vector<std::string>{"p0", "p2", "p3", "p4"}));
  }
  CBIBuffer first, second;
  first.SetBuffer(reinterpret_cast<const std::uint8_t*>("AB"), 2);
  second.SetBuffer(reinterpret_cast<const std::uint8_t*>("xyz"), 3);
  ASSERT_TRUE(c.PostPair(&first, &second, nullptr));
  std::unique_lock<std::mutex> lock(c.mu);
  ASSERT_TRUE(c.cv.wait_for(lock, std::chrono::seconds(10), [&] { return c.got.size() == 5; }));
  EXPECT_EQ(c.got[4], std::string("\x03\x00\x00\x00xyzAB", 9));
}

TEST(PktFlowStat, MissingRangesAndRestart) {
  PktFlowStat s;
  s.Init();
  for (std::uint32_t seq : {10u, 11u, 14u}) s.Update(seq);
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(s.MissingForTesting(), (Ranges{{12, 14}}));
  s.Update(12);
  EXPECT_EQ(s.MissingForTesting(), (Ranges{{13, 14}}));
  EXPECT_EQ(s.CountForTesting(), 4u);
  s.Update(20);
  s.Update(17);  // splits 15..19 into 15..16 and 18..19
  EXPECT_EQ(s.MissingForTesting(), (Ranges{{13, 14}, {15, 17}, {18, 20}}));
  s.Update(13);
  s.Update(9);  // behind the base by less than 200: ignored
  EXPECT_EQ(s.MissingForTesting(), (Ranges{{15, 17}, {18, 20}}));
  s.Update(5000);  // more than 2000 ahead: starts again
  EXPECT_TRUE(s.MissingForTesting().empty());
  EXPECT_EQ(s.CountForTesting(), 1u);
  s.Update(5003);
  EXPECT_EQ(s.MissingForTesting(), (Ranges{{5001, 5003}}));
}

}  // namespace
}  // namespace morvane::av

namespace morvane::av {
namespace {

struct Session : CRefCountSafe {};

TEST(RefCount, ObjectProxyHandsOutReferencesUntilCleared) {
  auto* session = new Session;
  auto* proxy = new CRefObjectProxy<Session>(session);
  Session* locked = proxy->Lock();
  ASSERT_EQ(locked, session);
  EXPECT_EQ(session->GetRefCountForTesting(), 2);
  locked->Release();
  proxy->Clear();
  EXPECT_EQ(proxy->Lock(), nullptr);
  proxy->Release();
  session->Release();
  CXPLock lock;
  EXPECT_EQ(lock.Lock(), 0);
  EXPECT_EQ(lock.Unlock(), 0);
}

}  // namespace
}  // namespace morvane::av
