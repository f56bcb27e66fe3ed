#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProcessEnd.h"

namespace {

using platform::EndStage;
using platform::ProcessEnd;

std::vector<std::string> PeNames(const ProcessEnd& end) {
  std::vector<std::string> names;
  for (const ProcessEnd::Ran& r : end.ranForTesting()) names.push_back(r.name);
  return names;
}

TEST(ProcessEnd, StagesRunInOrderAndWithinAStageTheLastRegisteredFirst) {
  int exits = 0;
  ProcessEnd end([&](int, const std::string&) { ++exits; });
  std::vector<std::string> order;
  auto stop = [&](const char* name) {
    return [&order, name] {
      order.push_back(name);
      return true;
    };
  };
  end.add(EndStage::kLogs, "log", stop("log"));
  end.add(EndStage::kMedia, "slots", stop("slots"));
  end.add(EndStage::kMedia, "teardown", stop("teardown"));
  end.add(EndStage::kShared, "http", stop("http"));
  end.add(EndStage::kFacade, "report", stop("report"));
  EXPECT_EQ(end.finish(7), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"report", "teardown", "slots", "http", "log"}));
  EXPECT_EQ(PeNames(end), order);
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(end.outcome(), "every thread it started ended");
  // Once over: nothing more is taken, and a second call runs nothing.
  EXPECT_FALSE(end.add(EndStage::kLogs, "late", stop("late")));
  EXPECT_EQ(end.finish(3), 3);
  EXPECT_EQ(order.size(), 5u);
}

TEST(ProcessEnd, AStopRegisteredDuringTheEndRunsInItsStageOrRightAwayWhenItsStageIsPast) {
  ProcessEnd end([](int, const std::string&) {});
  std::vector<std::string> order;
  end.add(EndStage::kMessaging, "core", [&] {
    order.push_back("core");
    // A stop that starts another subsystem's thread on its way out: an earlier stage's...
    EXPECT_TRUE(end.add(EndStage::kFacade, "late facade", [&] {
      order.push_back("late facade");
      return true;
    }));
    // ... and a later one's.
    EXPECT_TRUE(end.add(EndStage::kLogs, "late log", [&] {
      order.push_back("late log");
      return true;
    }));
    return true;
  });
  end.add(EndStage::kMessaging, "sdk", [&] {
    order.push_back("sdk");
    return true;
  });
  end.add(EndStage::kShared, "pool", [&] {
    order.push_back("pool");
    return true;
  });
  EXPECT_TRUE(end.ending() == false);
  end.finish(0);
  EXPECT_TRUE(end.ending());
  EXPECT_EQ(order, (std::vector<std::string>{"sdk", "core", "late facade", "pool", "late log"}));
}

// From the stop that left a thread running on, only the log writers' stops run: no later
// stage's, and no other of its own stage (the sound devices' would take a lock the worker left
// running may hold).
TEST(ProcessEnd, AThreadLeftRunningEndsTheProcessAfterTheLogWritersWithoutReturning) {
  std::vector<int> exits;
  std::string left;
  ProcessEnd end([&](int status, const std::string& stops) {
    exits.push_back(status);
    left = stops;
  });
  std::vector<std::string> order;
  end.add(EndStage::kShared, "pool", [&] {
    order.push_back("pool");
    return true;
  });
  end.add(EndStage::kLogs, "log", [&] {
    order.push_back("log");  // still runs: the log writers flush before the process ends
    EXPECT_TRUE(exits.empty());
    // What the log writers write last.
    EXPECT_EQ(end.outcome().rfind("teardown left a thread running (", 0), 0u) << end.outcome();
    return true;
  });
  end.add(EndStage::kMedia, "sound devices", [&] {
    order.push_back("sound devices");
    return true;
  });
  end.add(EndStage::kMedia, "teardown", [&] {
    order.push_back("teardown");
    return false;  // its worker did not end within its bound
  });
  end.finish(5);
  EXPECT_EQ(order, (std::vector<std::string>{"teardown", "log"}));
  EXPECT_EQ(exits, std::vector<int>{5});
  EXPECT_EQ(left, "teardown");
  const std::vector<ProcessEnd::Ran> ran = end.ranForTesting();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_FALSE(ran[0].joined);
  EXPECT_TRUE(ran[1].joined);
}

TEST(ProcessEnd, TheStopsThatWaitShareOneDeadline) {
  platform::ManualClock clock;
  ProcessEnd end([](int, const std::string&) {}, &clock);
  using std::chrono::milliseconds;
  std::vector<milliseconds> waits;
  end.add(EndStage::kAvBase, "task threads", [&] {
    waits.push_back(end.sharedWait(milliseconds(3000)));  // its own bound is not started anew
    clock.advanceMs(1000);
    waits.push_back(end.sharedWait(milliseconds(3000)));
    return true;
  });
  end.add(EndStage::kMedia, "teardown", [&] {
    waits.push_back(end.sharedWait(milliseconds(3000)));
    clock.advanceMs(1500);  // the teardown took half its bound
    return true;
  });
  end.finish(0);
  EXPECT_EQ(waits,
            (std::vector<milliseconds>{milliseconds(3000), milliseconds(1500), milliseconds(500)}));
  clock.advanceMs(10000);
  EXPECT_EQ(end.sharedWait(milliseconds(3000)), milliseconds(0));
}

TEST(ProcessEnd, EndingAtOnceRunsOnlyTheLogWritersAndHoldsTheEndingThread) {
  std::atomic<int> exits{0};
  std::atomic<int> exitStatus{-1};
  ProcessEnd end([&](int status, const std::string&) {
    exitStatus = status;
    ++exits;
  });
  std::atomic<bool> inTeardown{false};
  std::atomic<bool> releaseTeardown{false};
  std::vector<std::string> order;  // written by one thread at a time: the stops never overlap
  std::atomic<int> logs{0};
  end.add(EndStage::kLogs, "engine log", [&] {
    ++logs;
    EXPECT_EQ(end.outcome(), "a second SIGINT while the program ended, at once");
    return true;
  });
  end.add(EndStage::kLogs, "core log", [&] {
    ++logs;
    return true;
  });
  end.add(EndStage::kShared, "pool", [&] {
    order.push_back("pool");  // never: the process ended before
    return true;
  });
  end.add(EndStage::kMedia, "teardown", [&] {
    order.push_back("teardown");
    inTeardown = true;
    while (!releaseTeardown) std::this_thread::yield();
    return true;
  });
  std::atomic<bool> finished{false};
  std::thread ending([&] {
    end.finish(0);
    finished = true;
  });
  while (!inTeardown) std::this_thread::yield();
  // The second signal comes while the teardown waits.
  end.endAtOnce(130, "a second SIGINT while the program ended");
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(exitStatus.load(), 130);
  EXPECT_EQ(logs.load(), 2);
  EXPECT_FALSE(end.add(EndStage::kLogs, "late", [] { return true; }));
  end.endAtOnce(130, "a third");  // nothing more
  EXPECT_EQ(exits.load(), 1);
  releaseTeardown = true;
  ending.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(order, std::vector<std::string>{"teardown"});
  EXPECT_EQ(logs.load(), 2);
}

// A second quit signal before the main loop's end: the at-once end runs on the signals' thread,
// held by a log writer's stop, when `main` gets to `finish`. It must not get back to `main` (and
// into the static destructors) before the process has ended.
TEST(ProcessEnd, FinishCalledWhileTheAtOnceEndRunsNeverReturnsBeforeItsExit) {
  std::atomic<bool> finishReturned{false};
  std::atomic<bool> returnedBeforeExit{false};
  std::atomic<int> exits{0};
  ProcessEnd end([&](int status, const std::string&) {
    returnedBeforeExit = finishReturned.load();
    EXPECT_EQ(status, 143);
    ++exits;
  });
  std::atomic<bool> inLogStop{false};
  end.add(EndStage::kLogs, "engine log", [&] {
    inLogStop = true;
    // Held until `finish` has returned, or long enough for it to: it must not.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!finishReturned && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  });
  bool ranAStop = false;
  end.add(EndStage::kShared, "pool", [&] {
    ranAStop = true;
    return true;
  });
  std::thread signals([&] { end.endAtOnce(143, "a second quit signal (SIGTERM)"); });
  while (!inLogStop) std::this_thread::yield();
  EXPECT_EQ(end.finish(0), 0);  // returns here only because this exit function returns
  finishReturned = true;
  signals.join();
  EXPECT_EQ(exits.load(), 1);
  EXPECT_FALSE(returnedBeforeExit) << "finish returned before the at-once end's exit";
  EXPECT_FALSE(ranAStop);
}

}  // namespace
