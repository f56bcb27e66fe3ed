// Weak references through the entity holder: promotion, the last release clearing the holder,
// and promoters racing releases (two of them from a count of 2 among them) never reaching a
// deleted object (AddressSanitizer would see it).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MediaEngine/include/XPWeakRef.h"

namespace {

std::atomic<int> g_whAlive{0};

class WhEngine : public morvane::av::CXPWeakRefSupport<WhEngine> {
 public:
  WhEngine() { ++g_whAlive; }
  ~WhEngine() override {
    magic = 0;
    --g_whAlive;
  }
  int magic = 0x5EED;
};

TEST(WeakHolder, PromotesWhileHeldAndNotAfterTheLastRelease) {
  auto* e = new WhEngine();
  morvane::av::CXPEntityHolder<WhEngine>* holder = e->GetEntityHolder();
  holder->AddRef();  // a weak holder's reference
  EXPECT_EQ(holder->Promote(), nullptr) << "not taken by an owner yet";
  holder->SetEntity(e);
  WhEngine* strong = holder->Promote();
  ASSERT_EQ(strong, e);
  EXPECT_EQ(e->GetRefCountForTesting(), 2);
  EXPECT_FALSE(strong->Release());
  EXPECT_TRUE(e->Release());
  EXPECT_EQ(g_whAlive, 0);
  EXPECT_EQ(holder->Promote(), nullptr);
  holder->Release();
}

TEST(WeakHolder, PromotersRacingReleasesNeverReachADeletedEngine) {
  for (int round = 0; round < 400; ++round) {
    auto* e = new WhEngine();
    e->AddRef();  // count 2: two owners release at once
    morvane::av::CXPEntityHolder<WhEngine>* holder = e->GetEntityHolder();
    holder->AddRef();
    holder->SetEntity(e);
    std::atomic<bool> go{false};
    std::atomic<int> promoted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < 20; ++i) {
          if (WhEngine* s = holder->Promote()) {
            EXPECT_EQ(s->magic, 0x5EED);
            ++promoted;
            s->Release();
          }
        }
      });
    }
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        while (!go) {
        }
        e->Release();
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_whAlive, 0) << round;
    EXPECT_EQ(holder->Promote(), nullptr);
    holder->Release();
  }
}

}  // namespace
