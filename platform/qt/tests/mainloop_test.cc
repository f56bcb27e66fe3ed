/*
 * Runs a real Qt event loop over a `MainLoop` joined by the adapter, and checks that posted tasks
 * run on the main thread in posting order and delayed ones in deadline order. The last task quits
 * the loop with 0; the safety timer exits with 1, so a lost wake-up fails the test instead of
 * hanging it.
 */
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/qt/QtMainLoop.h"

namespace {

using namespace std::chrono_literals;

// QCoreApplication holds a reference to `argc` and needs `argv` for its whole life, so both
// outlive the tests' applications.
int argc = 1;
char arg0[] = "platform_qt_mainloop";
char* argv[] = {arg0, nullptr};

TEST(QtMainLoop, RunsPostsFromOtherThreadsOnQtsThreadInOrder) {
  QCoreApplication app(argc, argv);
  platform::MainLoop loop(platform::Clock::real());
  platform::QtMainLoop adapter(loop);

  std::vector<int> order;
  std::atomic<bool> offThread{false};
  loop.post([&] { order.push_back(0); });  // before Qt runs: drained at start
  std::thread producer([&] {
    for (int i = 1; i <= 50; ++i) {
      loop.post([&, i] {
        if (!loop.isMainThread()) offThread = true;
        order.push_back(i);
        if (i == 50) app.quit();
      });
    }
  });
  QTimer::singleShot(10000, &app, [&] { app.exit(1); });  // safety net
  EXPECT_EQ(app.exec(), 0);
  producer.join();

  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(offThread);
}

TEST(QtMainLoop, DelayedPostsFireFromQtsTimerInDeadlineOrder) {
  QCoreApplication app(argc, argv);
  platform::MainLoop loop(platform::Clock::real());
  platform::QtMainLoop adapter(loop);

  std::vector<int> order;
  // Posted with the later deadline first, so running in posting order would give {2, 1}.
  loop.postDelayed(60ms, [&] {
    order.push_back(2);
    app.quit();
  });
  loop.postDelayed(20ms, [&] { order.push_back(1); });
  QTimer::singleShot(10000, &app, [&] { app.exit(1); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
