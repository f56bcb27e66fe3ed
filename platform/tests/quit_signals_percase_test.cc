// The quit signals: taken where the program acts on them, never acted on in the handler; one the
// program was started with ignored stays ignored; once the end has begun, the next one ends the
// process at once with the logs written. Each case in a process of its own (signal handlers are
// the process's).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ProcessEnd.h"
#include "platform/QuitSignals.h"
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

// The child: its end stalls in a stop that a second signal cuts short.
TEST(QuitSignalsChild, DISABLED_TheEndStallsAndASecondSignalComes) {
  QuitSignals& signals = QuitSignals::install();
  static const std::string marker = std::getenv("LANTREL_QUIT_MARKER");
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kLogs, "log writer", [] {
    std::ofstream(marker) << "the lines are on disk\n";
    return true;
  }));
  ASSERT_TRUE(platform::ProcessEnd::process().add(platform::EndStage::kMedia, "stalled", [] {
    ::raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return true;
  }));
  // The first signal was taken: the end began.
  ::raise(SIGINT);
  ASSERT_EQ(signals.take(), SIGINT);
  signals.endOnNext();
  EXPECT_EQ(signals.take(), 0) << "the end's reader takes them now";
}

TEST(QuitSignals, ASecondSignalDuringTheEndEndsTheProcessAtOnceWithTheLogsWritten) {
  char pattern[] = "/tmp/lantrel-quit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string marker = std::string(pattern) + "/marker";
  const auto started = std::chrono::steady_clock::now();
  const platform_test::ChildRun child =
      platform_test::rerunSelf("QuitSignalsChild.DISABLED_TheEndStallsAndASecondSignalComes",
                               {"LANTREL_QUIT_MARKER=" + marker});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(child.ended) << child.output;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 128 + SIGTERM)
      << child.describe() << "\n"
      << child.output;
  EXPECT_NE(child.output.find("process end: a second quit signal (SIGTERM) while the program "
                              "ended; the process ends at once"),
            std::string::npos)
      << child.output;
  std::stringstream written;
  written << std::ifstream(marker).rdbuf();
  EXPECT_EQ(written.str(), "the lines are on disk\n");
  // Not the stalled stop's minute.
  EXPECT_LT(took, std::chrono::seconds(40));
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
}

}  // namespace
