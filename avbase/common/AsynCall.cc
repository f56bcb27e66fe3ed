#include "avbase/common/AsynCall.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"

namespace morvane::av {

// ---- CAsynCallProxy ----

std::int32_t CAsynCallProxy::Invoke(CAsynCallArg* arg) {
  tag_ac_base* closure = arg != nullptr ? arg->m_pClosure : nullptr;
  if (closure == nullptr) return 0;
  arg->m_pClosure = nullptr;
  const std::uint32_t self = xpthread_selfid();
  bool run;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    run = m_pOwner != nullptr;
    if (run) m_inFlight.push_back(self);
  }
  if (run) {
    closure->m_pInvoker(closure);
    bool wake;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_inFlight.erase(std::find(m_inFlight.begin(), m_inFlight.end(), self));
      wake = m_detaching;
    }
    if (wake) m_idle.notify_all();
  }
  delete closure;
  return 0;
}

void CAsynCallProxy::Detach() {
  const std::uint32_t self = xpthread_selfid();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_pOwner = nullptr;
  m_detaching = true;  // from now on every call leaving wakes this wait
  // A call destroying its own object goes on; calls on other threads finish first.
  m_idle.wait(lock, [&] {
    return std::all_of(m_inFlight.begin(), m_inFlight.end(),
                       [self](std::uint32_t t) { return t == self; });
  });
}

CAsynCall* CAsynCallProxy::GetOwnerForTesting() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_pOwner;
}

// ---- CAsynCall ----

CAsynCall::CAsynCall() : m_pProxy(new CAsynCallProxy(this)) {}

CAsynCall::~CAsynCall() {
  DetachAsynCalls();
  m_pProxy->Release();
}

void CAsynCall::DetachAsynCalls() {
  if (m_detached) return;
  m_detached = true;
  m_pProxy->Detach();
}

namespace {

void invokeClosure(tag_ac_base* self) { static_cast<tag_ac_closure*>(self)->m_fn(); }

}  // namespace

CScopeCall CAsynCall::MakeAsynCall(const char* method, std::function<void()> fn) {
  auto* closure = new tag_ac_closure;
  closure->m_szMethod = method;
  closure->m_pInvoker = &invokeClosure;
  closure->m_fn = std::move(fn);
  return BindAsynCall(closure);
}

CScopeCall CAsynCall::BindAsynCall(tag_ac_base* closure) {
  closure->m_pTarget = this;
  auto* arg = new CAsynCallArg(closure);
  CRefCount* host = m_pProxy->GetRefObject();
  CScopeCall call(host, m_pProxy, &CAsynCallProxy::Invoke, arg);
  arg->Release();
  return call;
}

bool CAsynCall::PostAsynCall(CXPTaskBase* task, const char* method, std::function<void()> fn) {
  if (task == nullptr) return false;
  if (task->GetThreadId() == xpthread_selfid()) {
    fn();
    return true;
  }
  return task->PushTask(MakeAsynCall(method, std::move(fn))) != 0;
}

bool CAsynCall::PostAsynCallToMain(const char* method, std::function<void()> fn) {
  MainThreadHelp* help = MainThreadHelp::GetInstance();
  if (help->GetMainThreadId() != 0 && help->GetMainThreadId() == xpthread_selfid()) {
    fn();
    return true;
  }
  return help->PostTask(MakeAsynCall(method, std::move(fn)));
}

// ---- MainThreadHelp ----

namespace {
std::atomic<platform::MainLoop*> gMainLoopForTesting{nullptr};
}  // namespace

MainThreadHelp* MainThreadHelp::GetInstance() {
  static MainThreadHelpImpl* instance = new MainThreadHelpImpl;  // lives for the process
  return instance;
}

void MainThreadHelpImpl::SetMainLoopForTesting(platform::MainLoop* loop) {
  gMainLoopForTesting.store(loop);
}

bool MainThreadHelpImpl::Init() {
  Lock();
  if (m_poster.load() == nullptr) {
    m_mainThreadId.store(xpthread_selfid());
    platform::MainLoop* loop = gMainLoopForTesting.load();
    m_poster.store(loop != nullptr ? loop : &platform::MainLoop::instance());
  }
  Unlock();
  return true;
}

platform::MainLoop* MainThreadHelpImpl::GetMainLoop() { return m_poster.load(); }

std::uint32_t MainThreadHelpImpl::GetMainThreadId() { return m_mainThreadId.load(); }

bool MainThreadHelpImpl::PostTask(const CScopeCall& call) {
  platform::MainLoop* poster = m_poster.load();
  if (poster == nullptr) return false;
  // The process is ending: the main loop runs nothing any more, so what would wait there for
  // it is refused, and callers that can do the work where they are do it there.
  if (platform::ProcessEnd::process().ending()) return false;
  // The copy holds its target and argument until it has run on the main thread.
  poster->post([copy = call] { copy.Call(); });
  return true;
}

std::uint32_t GetMainThreadId() { return MainThreadHelp::GetInstance()->GetMainThreadId(); }

}  // namespace morvane::av
