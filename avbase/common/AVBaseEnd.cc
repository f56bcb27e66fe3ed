#include "avbase/common/AVBaseEnd.h"

#include <algorithm>
#include <chrono>

#include "avbase/AvbaseSettings.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/GlobalObjectTable.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/xplog.h"
#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"

namespace morvane::av {

namespace {

bool EndAVBase() {
  // The media teardown's wait, when it waited, counts against this one.
  const long long bound = platform::ProcessEnd::process()
                              .sharedWait(std::chrono::milliseconds(AvbaseExitWaitMs()))
                              .count();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  // What is queued on the shared slots runs while the objects it uses are still there.
  XPTaskManager::DrainForProcessEnd(std::chrono::milliseconds(bound));
  TearDownGlobalObjectTable();
  // What the global objects' release queued there (their deletions) runs too.
  auto left = [&until] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  XPTaskManager::DrainForProcessEnd(left());
  // A context the program never ended still holds the slots: their threads stop all the same.
  XPTaskManager::StopSlotsForProcessEnd();
  xpthread_refuse_new();
  if (xpthread_wait_all_ended(left())) {
    XPLOG(3, "thread", "the process ends: every audio/video task thread ended");
    return true;
  }
  XPLOG(1, "thread",
        "WARNING exit did not wait longer than %lld ms for %d task thread(s); still running: %s",
        bound, xpthread_running_count(), platform::runningThreadList().c_str());
  return false;
}

}  // namespace

bool RegisterAVBaseEnd() {
  static const bool registered = platform::ProcessEnd::process().add(
      platform::EndStage::kAvBase, "audio/video task threads", [] { return EndAVBase(); });
  return registered;
}

}  // namespace morvane::av
