#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ProcessEnd, AThreadLeftRunningEndsTheProcessAfterTheLogWritersWithoutReturning) {
  std::vector<int> exits;
  std::string left;
  ProcessEnd end([&](int status, const std::string& stops) {
    exits.push_back(status);
    left = stops;
  });
  std::vector<std::string> order;
  end.add(EndStage::kShared, "pool", [&] {
    order.push_back("pool");  // skipped: it could wait on what the thread left running holds
    return true;
  });
  end.add(EndStage::kLogs, "log", [&] {
    order.push_back("log");  // still runs: the log writers flush before the process ends
    EXPECT_TRUE(exits.empty());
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

}  // namespace
