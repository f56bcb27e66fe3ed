// The X display's loss as Qt's xcb platform meets it: a Qt application whose X server is killed
// hears it through `QtDisplayLoss` (and not through Qt's own exit), while the messages before it
// go out as ever. On an X server of the case's own, in a child process. Messages of other threads
// meet the watch as it comes and goes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/qt/QtDisplayLoss.h"
#include "platform/tests/support/OwnXServer.h"

namespace {

int lossArgc = 1;
char lossArg0[] = "platform_qt_display_loss";
char* lossArgv[] = {lossArg0, nullptr};

TEST(QtDisplayLoss, AKilledXServerIsHeardAsTheDisplaysLoss) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform_test::OwnXServer server;
  ASSERT_TRUE(server.started()) << "Xvfb did not start";
  const pid_t xvfb = server.pid();
  const auto child = [&] {
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus, as tests/with-own-display.sh gives its commands: with none to be found, Qt's
    // D-Bus thread would look for one (and libdbus fork its autolaunch helper).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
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
}

std::atomic<int> gPassedOn{0};

void countPassedOn(QtMsgType, const QMessageLogContext&, const QString&) { ++gPassedOn; }

// The handler the watch replaced is known to every thread that finds the watch's own installed
// (the race lane judges it): another thread's messages while the watch comes and goes reach it
// (but for those in the instant the watch goes in, which Qt's default one takes).
TEST(QtDisplayLoss, TheHandlerReplacedIsKnownToAnotherThreadAsTheWatchComesAndGoes) {
  int argc = 1;
  QCoreApplication app(argc, lossArgv);
  const QtMessageHandler before = qInstallMessageHandler(&countPassedOn);
  std::atomic<bool> done{false};
  std::thread talker([&] {
    while (!done.load()) qInfo("a message from another thread");
  });
  for (int i = 0; i < 20; ++i) {
    platform::QtDisplayLoss watch([](const std::string&) { ADD_FAILURE() << "no display lost"; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  talker.join();
  qInstallMessageHandler(before);
  EXPECT_GT(gPassedOn.load(), 0);
}

}  // namespace
