// Named notifications delivered on the main loop.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/MainScreen.h"
#include "platform/NotificationCenter.h"

namespace {

TEST(NotificationCenter, DeliversOnTheLoopToObserversStillThere) {
  platform::ManualClock clock;
  platform::MainLoop loop(clock);
  loop.setMainThread();
  platform::NotificationCenter center;
  center.setMainLoop(&loop);
  std::vector<std::string> got;
  auto a = center.addObserver("Camera", [&](const platform::Value& v) {
    got.push_back("a " + std::to_string(*v.asInt()));
  });
  auto b = center.addObserver("Camera", [&](const platform::Value&) { got.push_back("b"); });
  center.addObserver("Other", [&](const platform::Value&) { got.push_back("other"); });

  // Joined before the loop runs, so the notification is already queued when b is removed below.
  std::thread poster([&] { center.post("Camera", platform::Value(std::int64_t{2})); });
  poster.join();
  EXPECT_TRUE(got.empty());  // never in the poster's call
  center.removeObserver(b);  // removed before delivery: not called
  loop.runPending();
  // Only a is left: b was removed while the delivery was pending, and the third observer listens
  // to another name.
  EXPECT_EQ(got, (std::vector<std::string>{"a 2"}));
  center.removeObserver(a);
  // With a gone, Camera has no observers left, so got keeps its one entry.
  center.post("Camera", platform::Value(std::int64_t{3}));
  loop.runPending();
  EXPECT_EQ(got.size(), 1u);
}

TEST(MainScreen, HeightComesFromTheProvider) {
  // Without a provider the height is 0.
  EXPECT_EQ(platform::MainScreen::height(), 0.0);
  platform::MainScreen::setHeightProvider([] { return 900.0; });
  EXPECT_EQ(platform::MainScreen::height(), 900.0);
  // The provider is static and would outlive the case, so it is cleared here; the height falls
  // back to 0.
  platform::MainScreen::setHeightProvider(nullptr);
  EXPECT_EQ(platform::MainScreen::height(), 0.0);
}

}  // namespace
