// A library's `exit` while a task thread ends a task manager: the static destructors run beneath
// that thread, and whatever it reaches on its way out must still be there.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "avbase/common/AsynCall.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/xptask.h"
#include "platform/tests/support/RerunSelf.h"

namespace {

using morvane::av::CAsynCall;
using morvane::av::CXPTaskBase;
using morvane::av::XPTaskManager;

constexpr int kTxExitStatus = 1;
constexpr int kTxNeverErased = 4;
constexpr auto kTxBound = std::chrono::seconds(10);

// Trivially destructible: the exit handler and the task thread read them to the very end.
std::atomic<bool> gTxArmed{false};
std::atomic<bool> gTxInsideEnd{false};
std::atomic<bool> gTxGate{false};
std::atomic<bool> gTxEnded{false};

bool TxWaitFor(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + kTxBound;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Registered before any C++ static object of the program is made, so `exit` runs it after every
// static destructor: it lets the held thread finish ending its manager only then, and waits for
// it, so that the end meets whatever those destructors left.
void TxLastExitHandler() {
  if (!gTxArmed.load()) return;
  gTxGate = true;
  if (!TxWaitFor(gTxEnded)) {
    std::fprintf(stderr, "the task thread never finished ending its manager\n");
    std::fflush(stderr);
    ::_exit(kTxNeverErased);
  }
}

__attribute__((constructor(101))) void TxRegisterLastExitHandler() {
  std::atexit(TxLastExitHandler);
}

// Held at the start of its end (before the base's destructor takes it out of the registry of
// managers) until the exit handler above opens the gate.
class TxHeldManager : public XPTaskManager {
 public:
  ~TxHeldManager() override {
    gTxInsideEnd = true;
    TxWaitFor(gTxGate);
  }
};

// The child: a task thread ends the last reference to a manager, and while it is held inside that
// end this thread calls `exit(1)`, as a library does when it gives up (the X connection lost).
TEST(TaskManagerExitChild, DISABLED_ExitWhileATaskThreadEndsAManager) {
  gTxArmed = true;
  auto* task = new CXPTaskBase("tx_manager_end", 10, 1);
  ASSERT_TRUE(task->Start());
  auto* manager = new TxHeldManager;
  static CAsynCall* const poster = new CAsynCall;
  ASSERT_TRUE(poster->PostAsynCall(task, "TxEndManager", [manager] {
    manager->Release();
    gTxEnded = true;
  }));
  ASSERT_TRUE(TxWaitFor(gTxInsideEnd));
  std::exit(kTxExitStatus);
}

TEST(TaskManagerExit, ExitWhileATaskThreadEndsAManagerIsClean) {
  const platform_test::ChildRun child = platform_test::rerunSelf(
      "TaskManagerExitChild.DISABLED_ExitWhileATaskThreadEndsAManager", {});
  ASSERT_TRUE(child.ended) << child.describe() << "\n" << child.output;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == kTxExitStatus)
      << child.describe() << "\n"
      << child.output;
}

}  // namespace
