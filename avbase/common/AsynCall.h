#pragma once
// Asynchronous calls: an object of the audio/video stack derives from `CAsynCall`; a call made
// on a foreign thread is captured in a closure and posted as a bound call to the object's task
// thread (or to the main thread), where it runs in posting order, or is dropped when the object
// was destroyed before it arrived. A call made on the owning thread runs at once.
//
// The bound call targets the object's `CAsynCallProxy`, which outlives the object while calls
// are queued. `Invoke` checks the proxy's owner under the proxy's lock, counts the call as in
// flight and runs it without the lock; detaching (the owner's destruction) waits until no call
// is in flight on another thread, so no call ever sees a destroyed object. A class whose objects
// may be destroyed on another thread than their own calls `DetachAsynCalls()` first in its
// destructor (before its members go); the base destructor detaches too, for everything else.
//
// The main-thread hand-off `MainThreadHelp` posts bound calls to the application's main loop
// (`platform::MainLoop`): `Init` on the main thread first, then `PostTask` from any thread.
//
// Thread safety: MakeAsynCall, PostAsynCall and PostTask from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "avbase/arch/xpthread.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/xptask.h"

namespace platform {
class MainLoop;
}

namespace morvane::av {

class CAsynCall;

// A closure record: the method's name, the function that re-enters it, the target object.
struct tag_ac_base {
  virtual ~tag_ac_base() = default;
  const char* m_szMethod = nullptr;
  void (*m_pInvoker)(tag_ac_base* self) = nullptr;
  void* m_pTarget = nullptr;
};

// The one closure form: a lambda holding copies of the call's arguments.
struct tag_ac_closure : tag_ac_base {
  std::function<void()> m_fn;
};

// The argument of a posted call: holds one closure. `Invoke` takes the closure out and frees it;
// a call that never ran (its queue went first) frees it with the argument.
class CAsynCallArg : public CRefCountSafe {
 public:
  explicit CAsynCallArg(tag_ac_base* closure) : m_pClosure(closure) {}
  ~CAsynCallArg() override { delete m_pClosure; }
  tag_ac_base* m_pClosure;
};

class CAsynCallProxy : public CRefCountSafe {
 public:
  explicit CAsynCallProxy(CAsynCall* owner) : m_pOwner(owner) {}

  // Runs the closure while the owner is there, then deletes it; answers 0.
  std::int32_t Invoke(CAsynCallArg* arg);
  // Clears the owner and waits until no call is in flight on another thread.
  void Detach();
  CAsynCall* GetOwnerForTesting();

 private:
  std::mutex m_mutex;
  std::condition_variable m_idle;
  CAsynCall* m_pOwner;                    // guarded by m_mutex
  std::vector<std::uint32_t> m_inFlight;  // thread ids of running calls; guarded by m_mutex
  bool m_detaching = false;               // guarded by m_mutex; Detach may be waiting
};

class CAsynCall {
 public:
  CAsynCall();
  virtual ~CAsynCall();
  CAsynCall(const CAsynCall&) = delete;
  CAsynCall& operator=(const CAsynCall&) = delete;

  // A bound call that runs `fn` on whichever thread executes it, unless this object has been
  // destroyed by then (the closure is then only freed).
  CScopeCall MakeAsynCall(const char* method, std::function<void()> fn);
  // Runs `fn` now when the calling thread is `task`'s thread, otherwise posts it there. False
  // when it could not be posted.
  bool PostAsynCall(CXPTaskBase* task, const char* method, std::function<void()> fn);
  // The same for objects of the main thread, through MainThreadHelp.
  bool PostAsynCallToMain(const char* method, std::function<void()> fn);

 protected:
  void DetachAsynCalls();
  // Binds a closure record of the caller's own (`m_pInvoker` set) to this object: the returned
  // call owns it, runs it unless this object has been destroyed by then, and frees it.
  CScopeCall BindAsynCall(tag_ac_base* closure);

 private:
  CAsynCallProxy* m_pProxy;
  bool m_detached = false;
};

class MainThreadHelp {
 public:
  static MainThreadHelp* GetInstance();

  // Records the calling thread as the main thread and creates the poster (first call only).
  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  virtual std::uint32_t GetMainThreadId() = 0;
  // False before Init; otherwise hands a copy of the call to the main loop without waiting.
  virtual bool PostTask(const CScopeCall& call) = 0;
  virtual ~MainThreadHelp() = default;
};

class MainThreadHelpImpl : public MainThreadHelp, public CXPLock {
 public:
  bool Init() override;
  void Uninit() override {}
  std::uint32_t GetMainThreadId() override;
  bool PostTask(const CScopeCall& call) override;

  // The loop the poster posts to (default `platform::MainLoop::instance()`); set before Init.
  static void SetMainLoopForTesting(platform::MainLoop* loop);
  // The loop the poster posts to; null before Init.
  platform::MainLoop* GetMainLoop();

 private:
  // Written once, by the first Init under the lock (the id before the poster); read without
  // the lock, so the main thread's own checks and posts cost no lock.
  std::atomic<std::uint32_t> m_mainThreadId{0};
  std::atomic<platform::MainLoop*> m_poster{nullptr};  // null until Init
};

std::uint32_t GetMainThreadId();

}  // namespace morvane::av
