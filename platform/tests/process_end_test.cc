#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProcessEnd.h"
#include "platform/tests/support/RaceLane.h"
#include "platform/tests/support/RerunSelf.h"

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

// What stops that never return block on (a stalled disk, a terminal paused with its buffer full):
// opened only once the case is over, so that their threads can be joined.
class PeStall {
 public:
  ProcessEnd::Stop hold(std::string name) {
    return [this, name] {
      std::unique_lock<std::mutex> g(mu_);
      entered_.insert(name);
      changed_.notify_all();
      changed_.wait(g, [this] { return open_; });
      return true;
    };
  }
  // Bounded, so that a case fails instead of hanging.
  bool waitEntered(const std::string& name) {
    std::unique_lock<std::mutex> g(mu_);
    return changed_.wait_for(g, std::chrono::seconds(10),
                             [&] { return entered_.count(name) != 0; });
  }
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::string> entered_;  // guarded by mu_
  bool open_ = false;              // guarded by mu_
};

// A second quit signal while a log writer's stop never returns: the process still ends, at the
// bound, with the stop named on standard error, and nothing after it runs.
TEST(ProcessEnd, EndingAtOnceEndsAtTheBoundWhateverALogWritersStopDoes) {
  struct Row {
    const char* what;
    bool finishRunsTheStall;   // else the at-once end runs it itself
    const char* finishHeldIn;  // a stop of an earlier stage `finish` is held in, or null
    const char* stalled;       // the log writer's stop that never returns
    std::vector<std::string> ranBeforeTheExit;  // by `finish` and the at-once end
  };
  // "core log" registered first, "engine log" last: "engine log" runs first.
  const Row rows[] = {
      {"finish runs the stop, the at-once end waits for it", true, nullptr, "engine log", {"pool"}},
      {"the at-once end runs the stop itself, finish never called",
       false,
       nullptr,
       "core log",
       {"engine log"}},
      {"the at-once end runs the stop itself while finish is held in the media's",
       false,
       "teardown",
       "core log",
       {"engine log"}},
  };
  const std::string why = "a second quit signal (SIGTERM) while the program ended";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    platform::ManualClock clock;
    PeStall stall;  // outlives `end`, whose destructor joins the thread held in it
    std::mutex mu;
    std::condition_variable exited;
    int exits = 0;                       // guarded by mu
    int exitStatus = -1;                 // guarded by mu
    platform::Clock::TimePoint exitAt;   // guarded by mu
    std::vector<std::string> ranAtExit;  // guarded by mu
    ProcessEnd end(
        [&](int status, const std::string&) {
          const std::vector<std::string> ran = PeNames(end);
          std::lock_guard<std::mutex> g(mu);
          exitStatus = status;
          exitAt = clock.now();
          ranAtExit = ran;
          ++exits;
          exited.notify_all();
        },
        &clock);
    std::atomic<bool> poolRan{false};
    for (const std::string name : {"core log", "engine log"}) {
      end.add(EndStage::kLogs, name,
              name == row.stalled ? stall.hold(name) : ProcessEnd::Stop([] { return true; }));
    }
    end.add(EndStage::kShared, "pool", [&] {
      poolRan = true;
      return true;
    });
    if (row.finishHeldIn != nullptr) {
      end.add(EndStage::kMedia, row.finishHeldIn, stall.hold(row.finishHeldIn));
    }
    std::thread finishing;
    if (row.finishRunsTheStall || row.finishHeldIn != nullptr) {
      finishing = std::thread([&] { end.finish(0); });
      EXPECT_TRUE(stall.waitEntered(row.finishRunsTheStall ? row.stalled : row.finishHeldIn));
    }
    testing::internal::CaptureStderr();
    const platform::Clock::TimePoint began = clock.now();
    std::thread signals([&] { end.endAtOnce(143, why); });
    // Its bound is fixed from `began` on: the clock has not moved since.
    EXPECT_TRUE(stall.waitEntered(row.stalled));
    for (int i = 0; i < 10000 && end.outcome() != why + ", at once"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(end.outcome(), why + ", at once");
    clock.advance(ProcessEnd::kAtOnceBound - std::chrono::milliseconds(1));
    clock.advanceMs(1);
    bool ended = false;
    {
      std::unique_lock<std::mutex> g(mu);
      ended = exited.wait_for(g, std::chrono::seconds(10), [&] { return exits > 0; });
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended) << "no end within 10 s of the bound";
    {
      std::lock_guard<std::mutex> g(mu);
      if (ended) {
        EXPECT_EQ(exitStatus, 143);
        EXPECT_EQ(exitAt - began, ProcessEnd::kAtOnceBound);
        EXPECT_EQ(ranAtExit, row.ranBeforeTheExit);
      }
    }
    EXPECT_NE(said.find("process end: " + why + "; the process ends at once\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find(std::string("process end: the stop \"") + row.stalled +
                        "\" did not return within 2000 ms; the process ends without it\n"),
              std::string::npos)
        << said;
    stall.open();
    if (finishing.joinable()) finishing.join();
    signals.join();
    // Only a `finish` that got to the log writers before the signal ran it.
    EXPECT_EQ(poolRan, row.finishRunsTheStall);
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(exits, 1);
  }
}

// The child: the process's own end at once, with a log writer's stop stalled on standard error
// as LANTREL_PE_STALL says: "lock", it holds the stream's lock (a thread blocked in writing to
// it); "full", it writes into standard error made a pipe that is full and never read (a
// terminal paused with its buffer full).
TEST(ProcessEndChild, DISABLED_EndsAtOnceWhileALogWriterIsStalledOnStandardError) {
  const char* given = std::getenv("LANTREL_PE_STALL");
  const std::string how = given != nullptr ? given : "";
  if (how == "full") {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // the read end stays open, never read
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const char page[4096] = {};
    while (::write(fds[1], page, sizeof page) > 0) {
    }
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
    ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  }
  ASSERT_TRUE(ProcessEnd::process().add(EndStage::kLogs, "stalled log", [how]() -> bool {
    if (how == "lock") {
      ::flockfile(stderr);
      for (;;) ::pause();
    }
    for (;;) std::fputs("a log line\n", stderr);
  }));
  ProcessEnd::process().endAtOnce(143, "a second quit signal (SIGTERM) while the program ended");
  ADD_FAILURE() << "the process's own end at once returned";
}

// The process's own exit ends it, past the bound, without the stream a stalled thread holds.
TEST(ProcessEnd, TheProcessEndsAtOnceWhileALogWriterIsStalledOnStandardError) {
  if (platform_test::kRaceLane) {
    // The race checker's own `_exit` flushes standard error, and so waits for the stalled thread;
    // the threads of the end at once are checked by the case above.
    GTEST_SKIP() << "judged in the sanitizer lane";
  }
  struct Row {
    const char* stall;
    bool lineSeen;  // else standard error is the full pipe
  };
  const Row rows[] = {{"lock", true}, {"full", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stall);
    const auto started = std::chrono::steady_clock::now();
    const platform_test::ChildRun child = platform_test::rerunSelf(
        "ProcessEndChild.DISABLED_EndsAtOnceWhileALogWriterIsStalledOnStandardError",
        {std::string("LANTREL_PE_STALL=") + row.stall}, std::chrono::seconds(40));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(child.ended) << child.describe() << "\n" << child.output;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 143)
        << child.describe() << "\n"
        << child.output;
    // The bound, not the limit: judged loosely, a loaded machine starts a sanitized child slowly.
    EXPECT_LT(took, std::chrono::seconds(30));
    if (row.lineSeen) {
      EXPECT_NE(child.output.find("process end: the stop \"stalled log\" did not return within "
                                  "2000 ms; the process ends without it\n"),
                std::string::npos)
          << child.output;
    }
  }
}

}  // namespace
