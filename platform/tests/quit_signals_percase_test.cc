// The quit signals: taken where the program acts on them, never acted on in the handler; one the
// program was started with ignored stays ignored; once the end has begun, the next SIGINT or
// SIGTERM ends the process at once with the logs written, and a SIGHUP never does; a write to an
// output nobody reads (SIGPIPE) ends nothing. Each case in a process of its own (signal handlers
// are the process's).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// Standard output and error made a pipe whose reader has gone, as a terminal's `tee` that the
// Ctrl-C which asks the quit ends too.
void outputToAPipeNobodyReads() {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  ::close(fds[1]);
}

// Appends `line` to the file `path`, as a log writer does, through the descriptor.
void appendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string readFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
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
  if (std::getenv("LANTREL_QUIT_OUTPUT_GONE") != nullptr) outputToAPipeNobodyReads();
  // The first signal was taken: the end began.
  ::raise(numbers[0]);
  ASSERT_EQ(signals.take(), numbers[0]);
  signals.endOnNext();
  EXPECT_EQ(signals.take(), 0) << "the end's reader takes them now";
}

// The status the child's end gives, as the client's display loss does: not a test program's.
constexpr int kQuitStatus = 3;

// The child: a quit as the client's, whose output nobody reads any more. Its lines on standard
// output and error as the end begins and during it (the client's warnings: a request still
// unanswered), the log writer's lines in the file LANTREL_QUIT_LOG, the last its end's.
TEST(QuitSignalsChild, DISABLED_TheEndWritesIntoAnOutputNobodyReads) {
  QuitSignals& signals = QuitSignals::install();
  static const std::string log = std::getenv("LANTREL_QUIT_LOG");
  outputToAPipeNobodyReads();
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kLogs, "log writer", [] {
    appendLine(log, "the process ends: " + platform::ProcessEnd::process().outcome());
    return true;
  }));
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kFacade, "facade", [] {
    std::fprintf(stderr, "lantrel: the client ends with requests unanswered after 2000 ms\n");
    std::printf("a line on standard output\n");
    std::fflush(stdout);
    appendLine(log, "the facade stopped");
    return true;
  }));
  ::raise(SIGINT);
  ASSERT_EQ(signals.take(), SIGINT);
  signals.endOnNext();
  std::fprintf(stderr, "lantrel: quit asked by SIGINT: the client leaves its class and ends\n");
  appendLine(log, "quit asked by SIGINT");
  std::exit(platform::ProcessEnd::process().finish(kQuitStatus));
}

// A quit whose output's reader has gone ends in order, with its status and every line of its
// logs, the end's last: each line that could not be written is dropped.
TEST(QuitSignals, AQuitWhoseOutputNobodyReadsEndsInOrder) {
  char pattern[] = "/tmp/lantrel-quit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string log = std::string(pattern) + "/log";
  const platform_test::ChildRun child = platform_test::rerunSelf(
      "QuitSignalsChild.DISABLED_TheEndWritesIntoAnOutputNobodyReads", {"LANTREL_QUIT_LOG=" + log});
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == kQuitStatus)
      << child.describe() << "\n"
      << child.output;
  EXPECT_EQ(readFile(log),
            "quit asked by SIGINT\n"
            "the facade stopped\n"
            "the process ends: every thread it started ended\n");
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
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
    std::string signals;      // the first taken, the others during the end
    int ending;               // the signal that ends it at once
    bool inLogs = false;      // the end stalls in a log writer's stop, the end's last stage
    bool outputGone = false;  // standard output and error a pipe nobody reads from the start
  };
  const Row rows[] = {
      {"a SIGTERM after a SIGINT", numbers({SIGINT, SIGTERM}), SIGTERM},
      {"a SIGINT after a SIGHUP", numbers({SIGHUP, SIGINT}), SIGINT},
      {"two more SIGHUPs after a SIGHUP, then a SIGINT", numbers({SIGHUP, SIGHUP, SIGHUP, SIGINT}),
       SIGINT},
      {"a SIGTERM while a log writer's stop runs", numbers({SIGTERM, SIGTERM}), SIGTERM, true},
      {"a SIGINT after a SIGINT, with the output's reader gone", numbers({SIGINT, SIGINT}), SIGINT,
       false, true},
  };
  for (const Row& row : rows) {
    std::vector<std::string> env;
    if (row.inLogs) env.push_back("LANTREL_QUIT_STALL_IN_LOGS=1");
    if (row.outputGone) env.push_back("LANTREL_QUIT_OUTPUT_GONE=1");
    const QuitRun run = runQuitChild(row.signals, env);
    const platform_test::ChildRun& child = run.child;
    ASSERT_TRUE(child.ended) << row.what << "\n" << child.output;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 128 + row.ending)
        << row.what << ": " << child.describe() << "\n"
        << child.output;
    if (!row.outputGone) {
      EXPECT_NE(child.output.find(std::string("process end: a second quit signal (") +
                                  QuitSignals::name(row.ending) +
                                  ") while the program ended; the process ends at once"),
                std::string::npos)
          << row.what << "\n"
          << child.output;
    }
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
