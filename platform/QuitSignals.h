#pragma once
// The signals that ask a program to quit: SIGTERM (`kill`, the desktop session's end), SIGINT
// (Ctrl-C in its terminal) and SIGHUP (its terminal gone). Their handler does nothing but write
// the signal's number into a pipe; the program reads it where it can act on it, on its main loop
// (`fd` becomes readable, `take` reads), and quits as its own quit command would.
//
// A signal the program was started with ignored stays ignored: SIGINT and SIGHUP of a program a
// script started in the background or under `nohup`, whose quit that script asks for itself.
// SIGTERM is always heard.
//
// Once the program's end has begun (`endOnNext`, when the first such signal was taken or the
// program's own quit began), a thread of its own ("end signals") reads the pipe instead, and the
// next SIGINT or SIGTERM ends the process at once through `ProcessEnd::endAtOnce`, with the log
// writers' stops run and exit status 128 + the signal's number. A SIGHUP never does: however many
// come (a closing terminal sends one from its shell and one from the kernel), a hang-up is one
// quit request, and that thread drops them and goes on watching. It is stopped at the process's
// end after every log writer, so that a second SIGINT or SIGTERM until the last log is out still
// ends the process at once: its stop is registered with the handlers, before any log writer's.
//
// SIGPIPE is no quit: `install` ignores it for the whole process, first of all. A write to a pipe
// nobody reads any more (the terminal's `tee`, ended by the very Ctrl-C that asks the quit) then
// fails with EPIPE and its line is dropped, where it would end the process in the middle of its
// end; the log files go on and the end runs in order. Call `install` first in `main`, before any
// thread starts: a library that ignores SIGPIPE around a call and then puts back what it found
// (curl does, without CURLOPT_NOSIGNAL) must find it ignored. A program the process starts gets
// the default back: Qt's own starts (QProcess, QDesktopServices::openUrl) reset it in the child
// and keep the signal mask; a start of our own must do so too (posix_spawnattr_setsigdefault).
//
// Thread: `install`, `take` and `endOnNext` on the main thread, the one that installed them
// (asserted); `fd` and `name` from any.

#include "platform/ThreadChecker.h"

namespace platform {

class QuitSignals {
 public:
  // Ignores SIGPIPE and installs the handlers, once per process (later calls answer the same
  // object).
  static QuitSignals& install();

  // Readable while a signal waits to be taken.
  int fd() const { return readFd_; }
  // The next signal that came (SIGTERM, SIGINT, SIGHUP), 0 when none waits. Never blocks.
  int take();
  // From now on the next SIGINT or SIGTERM ends the process at once (see the header comment). The
  // main loop no longer takes signals after this: whoever watched `fd` stops watching.
  void endOnNext();

  // "SIGTERM", "SIGINT", "SIGHUP"; "signal" for any other.
  static const char* name(int signal);

  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  QuitSignals();
  struct Watch;

  int readFd_ = -1;
  Watch* watch_ = nullptr;     // the end's reader; never destroyed
  bool watching_ = false;      // `endOnNext` handed the pipe to it
  ThreadChecker mainChecker_;  // bound to the installing thread
};

}  // namespace platform
