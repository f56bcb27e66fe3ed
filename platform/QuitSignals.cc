#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"

namespace platform {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler (set once, before any handler is installed).
int gWriteFd = -1;

void onQuitSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Non-blocking: a full pipe (signals nobody takes) loses the signal, never stalls the thread.
  ssize_t n = ::write(gWriteFd, &number, 1);
  (void)n;
  errno = saved;
}

}  // namespace

// The reader of the pipe while the program ends.
struct QuitSignals::Watch {
  int readFd = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::mutex mu;
  bool stopping = false;  // the process's end stops the watch; guarded by mu
  bool ending = false;    // a signal came: the watch ends the process; guarded by mu
  std::thread thread;     // started under mu by `endOnNext`, joined by `stop`

  void run() {
    RunningThread running("end signals");
    pthread_setname_np(pthread_self(), "end signals");
    for (;;) {
      pollfd fds[2] = {{readFd, POLLIN, 0}, {stopRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      unsigned char number = 0;
      if (::read(readFd, &number, 1) != 1) continue;
      // A terminal that closes hangs up more than once (its shell, then the kernel): that is
      // still the one quit already under way.
      if (number == SIGHUP) continue;
      {
        std::lock_guard<std::mutex> g(mu);
        if (stopping) return;
        ending = true;
      }
      const int signal = number;
      ProcessEnd::process().endAtOnce(128 + signal, std::string("a second quit signal (") +
                                                        name(signal) + ") while the program ended");
      return;
    }
  }

  bool stop() {
    {
      std::lock_guard<std::mutex> g(mu);
      stopping = true;
      // The watch is ending the process itself: it never comes back to be joined.
      if (ending) return true;
      // Never started (the program ended before its end began, or never began it).
      if (!thread.joinable()) return true;
    }
    const unsigned char one = 1;
    ssize_t n = ::write(stopWrite, &one, 1);
    (void)n;
    thread.join();
    return true;
  }
};

QuitSignals& QuitSignals::install() {
  static QuitSignals* signals = new QuitSignals;  // the handler writes into its pipe until exit
  LANTREL_DCHECK_ON(signals->mainChecker_);
  return *signals;
}

QuitSignals::QuitSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  gWriteFd = fds[1];
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) == 0) {
    Watch* watch = new Watch;  // lives until exit: the handler's signals may still reach its pipe
    watch->readFd = readFd_;
    watch->stopRead = stop[0];
    watch->stopWrite = stop[1];
    // Registered before any log writer's stop, so it runs after all of them: a second signal
    // until the last log is written out still ends the process at once.
    if (ProcessEnd::process().add(EndStage::kLogs, "end signals",
                                  [watch] { return watch->stop(); })) {
      watch_ = watch;
    } else {
      ::close(stop[0]);
      ::close(stop[1]);
      delete watch;
    }
  }
  sigset_t unblock;
  sigemptyset(&unblock);
  for (const int signal : kQuitSignals) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (signal != SIGTERM && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
    sigaddset(&unblock, signal);
  }
  // A program started with them blocked (by a parent that waits for them itself) hears them too.
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

int QuitSignals::take() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (readFd_ < 0 || watching_) return 0;
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = ::read(readFd_, &number, 1);
    if (n == 1) return number;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

void QuitSignals::endOnNext() {
  LANTREL_DCHECK_ON(mainChecker_);
  if (watch_ == nullptr || watching_) return;
  watching_ = true;
  Watch* watch = watch_;
  std::lock_guard<std::mutex> g(watch->mu);
  // The process's end already stopped the watch: nothing reads the pipe any more.
  if (watch->stopping) return;
  watch->thread = std::thread([watch] { watch->run(); });
}

const char* QuitSignals::name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace platform
