// The X display's loss as Qt's xcb platform meets it: a Qt application whose X server is killed
// hears it through `QtDisplayLoss` (and not through Qt's own exit), while the messages before it
// go out as ever. On an X server of the case's own, in a child process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/qt/QtDisplayLoss.h"

extern char** environ;

namespace {

// An X server of its own (the number it picked, its pid), or {-1, 0}.
std::pair<int, pid_t> startXvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, 0};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 3);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  char a0[] = "Xvfb", a1[] = "-displayfd", a2[] = "3", a3[] = "-nolisten", a4[] = "tcp",
       a5[] = "-noreset";
  char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, "Xvfb", &files, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  ::close(fds[1]);
  std::string number;
  char c;
  while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!started || number.empty()) return {-1, pid};
  return {std::atoi(number.c_str()), pid};
}

int lossArgc = 1;
char lossArg0[] = "platform_qt_display_loss";
char* lossArgv[] = {lossArg0, nullptr};

TEST(QtDisplayLoss, AKilledXServerIsHeardAsTheDisplaysLoss) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<int, pid_t> server = startXvfb();
  ASSERT_GE(server.first, 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(server.first);
  const pid_t xvfb = server.second;
  const auto child = [&] {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(lossArgc, lossArgv);
    platform::QtDisplayLoss watch([](const std::string& lost) {
      std::fprintf(stderr, "lost %s\n", lost.c_str());
      std::fflush(stderr);
      ::_exit(3);
    });
    QWindow window;
    window.resize(64, 64);
    window.show();
    qWarning("still here on %s", platform::QtDisplayLoss::displayName().c_str());
    QTimer::singleShot(300, [pid = xvfb] { ::kill(pid, SIGKILL); });
    QTimer::singleShot(20000, [] { ::_exit(1); });  // a safety net
    app.exec();
    ::_exit(2);
  };
  // The child runs the case again up to here, on an X server of its own.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "still here on :[0-9]+.*lost :[0-9]+\n");
  ::kill(xvfb, SIGKILL);
  ::waitpid(xvfb, nullptr, 0);
}

}  // namespace
