// lantrel-teacher: the demo teacher of class c-201 (see Teacher.h). Prints one line "in room
// <id>" on standard output once its camera and microphone are in the room (again after "room
// lost <code>" when the room dropped it and it entered anew), or "failed: <why>"
// (the SDKs' own console lines go to standard error); stops (leaving the room and logging out)
// on SIGINT or SIGTERM. `--help` lists its settings.
//
// Its data, configuration and cache folders are under LANTREL_HOME, or under a temporary folder
// of its own (removed at the end) when that is not set, so it never shares a student's store.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"
#include "platform/Settings.h"
#include "tests/peer/live/teacher/Teacher.h"

namespace {

// Standard output's buffer: longer than any console line of the SDKs, so that the
// line-buffered stream writes each whole. (With no buffer of its own given, the C library takes
// the file's block size.)
char g_consoleBuffer[64 * 1024];

}  // namespace

int main(int argc, char** argv) {
  teacher::RegisterTeacherSettings();
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: lantrel-teacher\nSettings (LANTREL_SETTING_<NAME> overrides):\n");
    for (const auto& s : platform::Settings::all()) {
      if (std::strncmp(s.name, "teacher.", 8) == 0) {
        std::printf("  %-28s default \"%s\": %s\n", s.name, s.defaultValue, s.doc);
      }
    }
    std::printf(
        "The SSO link and room addresses are the product's own settings "
        "(harl.builtin_*, …).\n");
    return 0;
  }

  // Standard output carries only the teacher's own status lines.
  FILE* status = fdopen(dup(1), "w");
  dup2(2, 1);
  if (status == nullptr) return 1;
  // The SDKs' console lines share their file with other writers (the stand-in writes the log the
  // teacher's standard error goes to, in append mode): each line leaves in one write, never cut
  // where a full buffer happens to end.
  setvbuf(stdout, g_consoleBuffer, _IOLBF, sizeof g_consoleBuffer);

  std::string ownHome;
  if (getenv("LANTREL_HOME") == nullptr) {
    char pattern[] = "/tmp/lantrel-teacher-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("lantrel-teacher: mkdtemp");
      return 1;
    }
    ownHome = pattern;
    setenv("LANTREL_HOME", pattern, 1);
  }

  // Every thread started below inherits the blocked signals; a thread of its own waits for them.
  // SIGUSR2 ends the class at once.
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::atomic<bool> stopAsked{false};
  std::atomic<int> classEndsAsked{0};
  std::thread waiter([&] {
    for (;;) {
      int signal = 0;
      sigwait(&waited, &signal);
      if (signal == SIGUSR2) {
        ++classEndsAsked;
        platform::MainLoop::postToMain([] {});
        continue;
      }
      stopAsked = true;
      platform::MainLoop::postToMain([] {});
      return;
    }
  });

  platform::MainLoop& main = platform::MainLoop::instance();
  main.setMainThread();
  int exitCode = 0;
  {
    teacher::TeacherApp app(teacher::TeacherConfigFromSettings(),
                            [&](teacher::TeacherApp::Stage stage, const std::string& detail) {
                              if (stage == teacher::TeacherApp::Stage::kInRoom) {
                                std::fprintf(status, "in room %s\n", detail.c_str());
                                std::fflush(status);
                              } else if (stage == teacher::TeacherApp::Stage::kSignedIn &&
                                         detail.rfind("room lost", 0) == 0) {
                                std::fprintf(status, "%s\n", detail.c_str());
                                std::fflush(status);
                              } else if (stage == teacher::TeacherApp::Stage::kFailed) {
                                std::fprintf(status, "failed: %s\n", detail.c_str());
                                std::fflush(status);
                              }
                            });
    app.Start();
    int classEndsTaken = 0;
    while (!stopAsked && app.stage() != teacher::TeacherApp::Stage::kFailed) {
      main.runUntil(
          [&] {
            return stopAsked.load() || app.stage() == teacher::TeacherApp::Stage::kFailed ||
                   classEndsAsked.load() != classEndsTaken;
          },
          std::chrono::hours(1));
      if (classEndsAsked.load() != classEndsTaken) {
        classEndsTaken = classEndsAsked.load();
        app.EndClassNow();
      }
    }
    if (app.stage() == teacher::TeacherApp::Stage::kFailed) exitCode = 1;
    bool stopped = false;
    app.Stop([&] { stopped = true; });
    main.runUntil([&] { return stopped; }, std::chrono::seconds(10));
  }
  if (!stopAsked) kill(getpid(), SIGTERM);  // wakes the waiter, whose signal is blocked
  waiter.join();
  std::fclose(status);
  // Every thread of the SDKs (the messaging core, the access layer, the audio/video stack) stops
  // here, before the statics go.
  const int code = platform::ProcessEnd::process().finish(exitCode);
  // Only now does no thread read the home any more.
  if (!ownHome.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownHome, ec);
  }
  return code;
}
