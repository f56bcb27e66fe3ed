// The quit signals: taken where the program acts on them, never acted on in the handler; one the
// program was started with ignored stays ignored; once the end has begun, the next SIGINT or
// SIGTERM ends the process at once with the logs written, and a SIGHUP never does. Each case in a
// process of its own (signal handlers are the process's).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessEnd.h"
#include "platform/QuitSignals.h"
#include "platform/tests/support/RaceLane.h"
#include "platform/tests/support/RerunSelf.h"

namespace {

using platform::QuitSignals;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(QuitSignals, EachSignalIsTakenInTurnAndTheProgramGoesOn) {
  QuitSignals& signals = QuitSignals::install();
  EXPECT_EQ(&QuitSignals::install(), &signals);
  EXPECT_FALSE(readable(signals.fd()));
  EXPECT_EQ(signals.take(), 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(readable(signals.fd())) << QuitSignals::name(signal);
  }
  EXPECT_EQ(signals.take(), SIGTERM);
  EXPECT_EQ(signals.take(), SIGINT);
  EXPECT_EQ(signals.take(), SIGHUP);
  EXPECT_EQ(signals.take(), 0);
  EXPECT_FALSE(readable(signals.fd()));
}

TEST(QuitSignals, OnesThatWereIgnoredAtTheStartStayIgnored) {
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  QuitSignals& signals = QuitSignals::install();
  ::raise(SIGINT);
  ::raise(SIGHUP);
  EXPECT_EQ(signals.take(), 0);
  // A termination is always heard.
  ::raise(SIGTERM);
  EXPECT_EQ(signals.take(), SIGTERM);
}

// A plain int two threads write with nothing between them: a race planted in the child, for the
// check that the race lane hears a child that ends through `_exit`.
int gPlantedRace = 0;

// The child: the first of LANTREL_QUIT_SIGNALS (signal numbers) is taken and the end begins; the
// end stalls in a stop that raises the others, each in turn.
TEST(QuitSignalsChild, DISABLED_TheEndStallsAndMoreSignalsCome) {
  QuitSignals& signals = QuitSignals::install();
  static const std::string marker = std::getenv("LANTREL_QUIT_MARKER");
  static std::vector<int> numbers;
  std::istringstream given(std::getenv("LANTREL_QUIT_SIGNALS"));
  for (int n = 0; given >> n;) numbers.push_back(n);
  ASSERT_GE(numbers.size(), 2u);
  static const bool planted = std::getenv("LANTREL_QUIT_PLANTED_RACE") != nullptr;
  if (planted) {
    // Relaxed: the wait below must not order the two writes.
    static std::atomic<bool> written{false};
    std::thread([] {
      gPlantedRace = 1;
      written.store(true, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }).detach();
    while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kLogs, "log writer", [] {
    if (planted) gPlantedRace = 2;  // on the thread that ends the process at once
    std::ofstream(marker) << "the lines are on disk\n";
    return true;
  }));
  // Stalled among the log writers (LANTREL_QUIT_STALL_IN_LOGS), the last stage, for a moment; else
  // the media's stop, for a minute.
  static const bool inLogs = std::getenv("LANTREL_QUIT_STALL_IN_LOGS") != nullptr;
  ASSERT_TRUE(platform::ProcessEnd::process().add(
      inLogs ? platform::EndStage::kLogs : platform::EndStage::kMedia, "stalled", [] {
        for (size_t i = 1; i < numbers.size(); ++i) ::raise(numbers[i]);
        std::this_thread::sleep_for(inLogs ? std::chrono::seconds(1) : std::chrono::seconds(60));
        return true;
      }));
  // The first signal was taken: the end began.
  ::raise(numbers[0]);
  ASSERT_EQ(signals.take(), numbers[0]);
  signals.endOnNext();
  EXPECT_EQ(signals.take(), 0) << "the end's reader takes them now";
}

struct QuitRun {
  platform_test::ChildRun child;
  std::string written;  // what the log writer's stop wrote
  std::chrono::steady_clock::duration took;
};

QuitRun runQuitChild(
    const std::string& signals, std::vector<std::string> env = {},
    platform_test::ChildReportsAre reports = platform_test::ChildReportsAre::kFailures) {
  char pattern[] = "/tmp/lantrel-quit-XXXXXX";
  EXPECT_NE(::mkdtemp(pattern), nullptr);
  const std::string marker = std::string(pattern) + "/marker";
  env.push_back("LANTREL_QUIT_MARKER=" + marker);
  env.push_back("LANTREL_QUIT_SIGNALS=" + signals);
  QuitRun run;
  const auto started = std::chrono::steady_clock::now();
  run.child = platform_test::rerunSelf("QuitSignalsChild.DISABLED_TheEndStallsAndMoreSignalsCome",
                                       env, std::chrono::seconds(60), reports);
  run.took = std::chrono::steady_clock::now() - started;
  std::stringstream written;
  written << std::ifstream(marker).rdbuf();
  run.written = written.str();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return run;
}

std::string numbers(std::initializer_list<int> signals) {
  std::string text;
  for (const int s : signals) text += (text.empty() ? "" : " ") + std::to_string(s);
  return text;
}

// A second SIGINT or SIGTERM ends the process at once, with the logs written; a SIGHUP never
// does (a closing terminal hangs up twice: one quit).
TEST(QuitSignals, ASecondSignalDuringTheEndEndsTheProcessAtOnceWithTheLogsWritten) {
  struct Row {
    const char* what;
    std::string signals;  // the first taken, the others during the end
    int ending;           // the signal that ends it at once
    bool inLogs = false;  // the end stalls in a log writer's stop, the end's last stage
  };
  const Row rows[] = {
      {"a SIGTERM after a SIGINT", numbers({SIGINT, SIGTERM}), SIGTERM},
      {"a SIGINT after a SIGHUP", numbers({SIGHUP, SIGINT}), SIGINT},
      {"two more SIGHUPs after a SIGHUP, then a SIGINT", numbers({SIGHUP, SIGHUP, SIGHUP, SIGINT}),
       SIGINT},
      {"a SIGTERM while a log writer's stop runs", numbers({SIGTERM, SIGTERM}), SIGTERM, true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> env;
    if (row.inLogs) env.push_back("LANTREL_QUIT_STALL_IN_LOGS=1");
    const QuitRun run = runQuitChild(row.signals, env);
    const platform_test::ChildRun& child = run.child;
    ASSERT_TRUE(child.ended) << row.what << "\n" << child.output;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 128 + row.ending)
        << row.what << ": " << child.describe() << "\n"
        << child.output;
    EXPECT_NE(child.output.find(std::string("process end: a second quit signal (") +
                                QuitSignals::name(row.ending) +
                                ") while the program ended; the process ends at once"),
              std::string::npos)
        << row.what << "\n"
        << child.output;
    EXPECT_EQ(run.written, "the lines are on disk\n") << row.what;
    // Not the stalled stop's minute.
    EXPECT_LT(run.took, std::chrono::seconds(40)) << row.what;
  }
}

// The lane hears a child that ends through `_exit`, whose exit status tells nothing of a report.
TEST(QuitSignals, ARaceInAChildThatEndsAtOnceIsReported) {
  const QuitRun run = runQuitChild(numbers({SIGINT, SIGTERM}), {"LANTREL_QUIT_PLANTED_RACE=1"},
                                   platform_test::ChildReportsAre::kExpected);
  const platform_test::ChildRun& child = run.child;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 128 + SIGTERM)
      << child.describe() << "\n"
      << child.output;
  if (platform_test::kRaceLane) {
    EXPECT_NE(child.reports.find("WARNING: ThreadSanitizer: data race"), std::string::npos)
        << child.reports;
    EXPECT_NE(child.reports.find("gPlantedRace"), std::string::npos) << child.reports;
  } else {
    EXPECT_EQ(child.reports, "");
  }
}

}  // namespace
