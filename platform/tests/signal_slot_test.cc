// Signals and slots: delivery, disconnection from either side, and the two hard cases: a slot
// that disconnects itself while the signal runs it, and an owner destroyed on another thread
// while one of its slots is running.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Signal.h"

namespace {

class Listener : public platform::HasSlots {
 public:
  ~Listener() override { disconnectAll(); }
  void onValue(int v) { values.push_back(v); }
  void onNothing() { ++nothings; }
  void onFour(int a, const std::string& b, double c, char d) {
    values.push_back(a + static_cast<int>(b.size()) + static_cast<int>(c) + d);
  }
  std::vector<int> values;
  int nothings = 0;
};

}  // namespace

TEST(SignalSlotTest, DeliversToEveryConnectedSlotUntilEitherSideGoes) {
  platform::Signal<int> signal;
  platform::Signal<> bare;
  platform::Signal<int, const std::string&, double, char> four;
  Listener a;
  {
    Listener b;
    signal.connect(&a, &Listener::onValue);
    signal.connect(&b, &Listener::onValue);
    bare.connect(&b, &Listener::onNothing);
    four.connect(&a, &Listener::onFour);
    signal(1);
    bare();
    four(1, "ab", 3.0, 4);
    EXPECT_EQ(b.values, std::vector<int>{1});
    EXPECT_EQ(b.nothings, 1);
    EXPECT_EQ(signal.connectionCount(), 2);
  }
  EXPECT_EQ(signal.connectionCount(), 1);
  signal(2);
  EXPECT_EQ(a.values, (std::vector<int>{1, 10, 2}));
  signal.disconnect(&a);
  signal(3);
  EXPECT_EQ(a.values.size(), 3u);

  // A signal that dies first leaves its slot owners intact.
  auto shortLived = std::make_unique<platform::Signal<int>>();
  shortLived->connect(&a, &Listener::onValue);
  shortLived.reset();
  signal.connect(&a, &Listener::onValue);
  signal(4);
  EXPECT_EQ(a.values.back(), 4);
}

TEST(SignalSlotTest, SlotDisconnectsItselfInsideEmit) {
  platform::Signal<int> signal;
  struct SelfRemover : platform::HasSlots {
    platform::Signal<int>* signal = nullptr;
    int calls = 0;
    void onValue(int) {
      ++calls;
      signal->disconnect(this);
    }
  } remover;
  remover.signal = &signal;
  Listener after;
  signal.connect(&remover, &SelfRemover::onValue);
  signal.connect(&after, &Listener::onValue);
  signal(7);  // would hang if the remover waited for its own running call
  signal(8);
  EXPECT_EQ(remover.calls, 1);
  EXPECT_EQ(after.values, (std::vector<int>{7, 8}));
}

TEST(SignalSlotTest, OwnerDestroyedMidEmitOnAnotherThreadWaitsForTheRunningSlot) {
  platform::Signal<int> signal;
  struct Slow : platform::HasSlots {
    ~Slow() override { disconnectAll(); }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::vector<int> seen;  // touched by the slot until it returns
    void onValue(int v) {
      std::unique_lock<std::mutex> lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      seen.push_back(v);
    }
  };
  auto slow = std::make_unique<Slow>();
  Slow* raw = slow.get();
  signal.connect(raw, &Slow::onValue);

  std::thread emitter([&] { signal(5); });
  {
    std::unique_lock<std::mutex> lock(raw->mu);
    raw->cv.wait(lock, [&] { return raw->entered; });
  }
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    slow.reset();  // must wait for the slot still running on the emitter
    destroyed = true;
  });
  {
    // Notified under the lock: once the slot sees `release` it returns, and the destroyer frees
    // the owner (with its condition variable) at once.
    std::lock_guard<std::mutex> lock(raw->mu);
    EXPECT_FALSE(destroyed.load());
    raw->release = true;
    raw->cv.notify_all();
  }
  emitter.join();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  signal(6);  // the dead owner is no longer called
  EXPECT_EQ(signal.connectionCount(), 0);
}
