/*
 * Wraps a plain closure in a counted object so that the main thread helper's bound-call queue can
 * carry it. Delayed closures skip that wrapper and go straight to the main loop's timer. Both ways
 * in return false when nothing was queued, and the closure is then dropped.
 */
#include "avbase/common/MainThreadTask.h"

#include <utility>

#include "avbase/arch/xpthread.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/xptask.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"

namespace morvane::av {

namespace {

// The counted target of one posted closure.
class MainThreadClosure : public CRefCountSafe {
 public:
  explicit MainThreadClosure(std::function<void()> fn) : m_fn(std::move(fn)) {}
  std::int32_t Run(CRefCountSafe*) {
    // Moved into a local so that whatever the closure captured is destroyed as Run returns, not
    // when the last reference to this object goes.
    std::function<void()> fn = std::move(m_fn);
    if (fn) fn();
    return 0;
  }

 private:
  std::function<void()> m_fn;
};

}  // namespace

bool PostMainThreadTask(std::function<void()> fn) {
  auto* closure = new MainThreadClosure(std::move(fn));
  CScopeCall call(closure, closure, &MainThreadClosure::Run, static_cast<CRefCountSafe*>(nullptr));
  closure->Release();  // the call holds it
  return MainThreadHelp::GetInstance()->PostTask(call);
}

platform::MainLoop* MainThreadLoop() {
  // A missing helper and one of another class both end as null here.
  auto* impl = dynamic_cast<MainThreadHelpImpl*>(MainThreadHelp::GetInstance());
  return impl != nullptr ? impl->GetMainLoop() : nullptr;
}

bool PostMainThreadDelayed(std::chrono::milliseconds delay, std::function<void()> fn) {
  platform::MainLoop* loop = MainThreadLoop();
  if (loop == nullptr || platform::ProcessEnd::process().ending()) return false;
  loop->postDelayed(delay, std::move(fn));
  return true;
}

std::uint32_t MainThreadId() { return GetMainThreadId(); }

bool IsOnMainThread() {
  std::uint32_t id = GetMainThreadId();  // no lock; xpthread_selfid is kept per thread
  // Id 0 means no main thread is recorded yet, so no thread matches.
  return id != 0 && id == xpthread_selfid();
}

}  // namespace morvane::av
