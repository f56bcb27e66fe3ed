/*
 * Manages an HTTP client's lifetime, its IO thread, its settings and its sink notifications. Work
 * for the IO task or the owner task is queued as a closure through CHttpClientHolder, which runs
 * it only while the client is still attached; destruction detaches first and then tears down the
 * IO side. Stopping goes through CHttpSyncCall instead, which bypasses the holder and blocks until
 * the clean-up has run. Notifications other than the synchronous redirect repost themselves when
 * called off the owner's thread and reach the sink on the second pass. Where both locks are
 * needed, m_lock is taken before m_taskMutex.
 */
#include "avbase/common/XPHttpClient.h"

#include <algorithm>
#include <cstring>

#include "avbase/common/XPHttpClientImpl.h"
#include "avbase/common/XPHttpClientText.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xpfile.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

namespace morvane::av {
namespace {

std::atomic<std::uint32_t> gNextRequestId{0};

// Runs a closure once and signals; used to reach the client's thread synchronously.
class CHttpSyncCall : public CRefCountSafe {
 public:
  explicit CHttpSyncCall(std::function<void()> fn) : m_fn(std::move(fn)) {}
  std::int32_t Run(CRefCountSafe*) {
    m_fn();
    // The flag is set under the mutex, so a waiter cannot test it, miss the signal and then sleep
    // forever.
    std::lock_guard<std::mutex> g(m_mu);
    m_done = true;
    m_cv.notify_all();
    return 0;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mu);
    // The predicate covers a closure that finished before the wait began, as well as spurious
    // wake-ups.
    m_cv.wait(lock, [this] { return m_done; });
  }

 private:
  std::function<void()> m_fn;
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_done = false;
};

}  // namespace

// --- holder -------------------------------------------------------------------------------------

bool CHttpClientHolder::IsValid() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_pOwner != nullptr;
}

// Runs a queued closure if the client still exists, otherwise drops it and returns 9. The owner
// check and the entry in m_inFlight share one lock hold, so DetachAndWait either sees this call
// and waits for it, or has already cleared the owner and the closure never starts. The lock is
// released during the closure, which may itself end up in DetachAndWait.
std::int32_t CHttpClientHolder::xp_asyn_call(tagCallTaskArg* arg) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pOwner == nullptr) return 9;
    m_inFlight.push_back(std::this_thread::get_id());
  }
  // The call may destroy the client; only the holder is touched afterwards.
  arg->m_fn();
  std::lock_guard<std::mutex> g(m_mutex);
  // Removes one entry only, since a thread that is inside nested calls is listed once for each of
  // them.
  auto it = std::find(m_inFlight.begin(), m_inFlight.end(), std::this_thread::get_id());
  if (it != m_inFlight.end()) m_inFlight.erase(it);
  m_idle.notify_all();
  return 0;
}

// Clears the owner so that later calls are refused, then waits until no other thread is inside a
// closure. Entries of the calling thread are ignored, because a sink may delete the client from
// within its own callback and would otherwise wait for itself. With A and B in flight and A
// calling, it returns once B has left, while A is still listed; A's entry goes when its
// xp_asyn_call unwinds.
void CHttpClientHolder::DetachAndWait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_pOwner = nullptr;
  std::thread::id me = std::this_thread::get_id();
  m_idle.wait(lock, [&] {
    return std::all_of(m_inFlight.begin(), m_inFlight.end(),
                       [&](std::thread::id t) { return t == me; });
  });
}

// --- construction -------------------------------------------------------------------------------

IHttpClient* CreateHttpClient(CXPTaskBase* owner) { return new CXPHttpClient(owner); }

CXPHttpClient::CXPHttpClient(CXPTaskBase* owner)
    : m_pHolder(new CHttpClientHolder(this)), m_pOwnerTask(owner) {
  if (m_pOwnerTask != nullptr) m_pOwnerTask->AddRef();
}

CXPHttpClient::~CXPHttpClient() {
  // Has to come first: after it, no queued closure can touch the members released below.
  m_pHolder->DetachAndWait();
  // Still works after the detach because the clean-up travels in a CHttpSyncCall, which does not
  // ask the holder for an owner.
  StopTask(true);
  m_bRunning = false;
  m_bCompleted = false;
  ClearHeaders();
  if (m_pOwnerTask != nullptr) m_pOwnerTask->Release();
  if (m_pSinkRef != nullptr) m_pSinkRef->Release();
  if (m_pUserObject != nullptr) m_pUserObject->Release();
  m_pHolder->Release();
}

// --- threads ------------------------------------------------------------------------------------

void CXPHttpClient::StartTask() {
  // Does nothing while the current task's thread runs. A task whose thread has ended is replaced
  // by a new one under both locks, and the old one is stopped and released only after they are
  // dropped.
  CXPTaskIO* ended = nullptr;  // a task whose thread is gone, released after the locks
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::lock_guard<std::mutex> g(m_taskMutex);
    if (m_pIOTask != nullptr && m_pIOTask->IsRunning()) return;
    ended = m_pIOTask;
    m_pIOTask = new CXPTaskIO("HttpClient", 50, 1);
    m_pIOTask->Start();
  }
  if (ended != nullptr) {
    ended->Stop();
    ended->Release();
  }
}

// The mutex stays held across the push so that StopTask cannot take away and release the task in
// between. Without a task the closure is silently discarded, so StartTask must come first.
void CXPHttpClient::PostToIO(const char* name, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_taskMutex);
  if (m_pIOTask == nullptr) return;
  auto* arg = new tagCallTaskArg(name, std::move(fn));
  m_pIOTask->PushTask(CScopeCall(m_pHolder, m_pHolder, &CHttpClientHolder::xp_asyn_call, arg));
  arg->Release();
}

// Needs an owner task; the notifications test for null before they call this.
void CXPHttpClient::PostToOwner(const char* name, std::function<void()> fn) {
  auto* arg = new tagCallTaskArg(name, std::move(fn));
  m_pOwnerTask->PushTask(CScopeCall(m_pHolder, m_pHolder, &CHttpClientHolder::xp_asyn_call, arg));
  arg->Release();
}

// Runs the closure on the IO thread and returns when it is done. It runs directly on the caller's
// thread if there is no task, if the task is not running and so would not serve the queue, or if
// the caller already is the IO thread, where waiting would deadlock.
void CXPHttpClient::RunOnIOSync(const std::function<void()>& fn) {
  CXPTaskIO* task = nullptr;
  {
    std::lock_guard<std::mutex> g(m_taskMutex);
    task = m_pIOTask;
    // The extra reference keeps the task alive after the mutex is released, even if a stop on
    // another thread drops the client's own.
    if (task != nullptr) task->AddRef();
  }
  if (task == nullptr || xptask_current() == task || !task->IsRunning()) {
    fn();
  } else {
    auto* call = new CHttpSyncCall(fn);
    if (task->PushTask(CScopeCall(call, call, &CHttpSyncCall::Run,
                                  static_cast<CRefCountSafe*>(nullptr))) != 0) {
      call->Wait();
    } else {
      // The task refused the closure, so nobody would ever signal; it runs here instead.
      fn();
    }
    call->Release();
  }
  if (task != nullptr) task->Release();
}

void CXPHttpClient::CleanupOnIO() {
  DeleteSocket();
  m_pConnector.reset();
  m_deadConnectors.clear();
  ResetRequest();
  SetTask(nullptr);  // kills every armed timer
}

// Shuts the IO side down in three steps: claim the stop, run the clean-up on the IO thread, then
// take the task out of the client and end it. Without `force`, a request in progress keeps the
// task alive.
void CXPHttpClient::StopTask(bool force) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bStopping) return;  // one stop at a time; its own clean-up may come back here
    if (!force && m_bRunning.load()) return;
    m_bStopping = true;
  }
  // The clean-up waits on the IO thread, and that thread may be about to start or stop the
  // task itself: no lock of ours is held across the wait.
  RunOnIOSync([this] { CleanupOnIO(); });
  CXPTaskIO* task = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::lock_guard<std::mutex> g(m_taskMutex);
    task = m_pIOTask;
    // Cleared under the locks before the task is stopped, so PostToIO finds no task and a new
    // StartTask builds a fresh one instead of reusing this one.
    m_pIOTask = nullptr;
    m_bStopping = false;
  }
  if (task != nullptr) {
    task->Stop();  // joins, or on its own thread ends the loop after this pass
    task->Release();
  }
}

bool CXPHttpClient::IsTaskRunningForTesting() {
  std::lock_guard<std::mutex> g(m_taskMutex);
  return m_pIOTask != nullptr && m_pIOTask->IsRunning();
}

// Zero counts as "no id". A nonzero id is kept until NotifyOnDownloadComplete sets it back to
// zero.
void CXPHttpClient::TakeId() {
  if (m_llId.load() == 0) m_llId = gNextRequestId.fetch_add(1);
}

// --- settings and accessors -------------------------------------------------------------------

void CXPHttpClient::SetTimeOut(std::uint32_t connectMs, std::uint32_t recvMs,
                               std::uint32_t maxRetries) {
  m_dwConnectTimeout = connectMs;
  m_dwRecvTimeout = recvMs;
  m_nMaxRetryTimes = maxRetries;
}

void CXPHttpClient::SetBindAddr(const xp::strutf8& ip, std::uint16_t port) {
  m_bindIp = xphttp::toU8(ip);
  m_bindPort = port;
}

void CXPHttpClient::GetBindAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (ip != nullptr) *ip = m_bindIp.c_str();
  if (port != nullptr) *port = m_bindPort;
}

bool CXPHttpClient::SetUserObject(CRefCount* object) {
  // The new reference is taken before the old one is dropped; setting the same object again could
  // otherwise destroy it in between. SetSinkRef uses the same order.
  if (object != nullptr) object->AddRef();
  if (m_pUserObject != nullptr) m_pUserObject->Release();
  m_pUserObject = object;
  return true;
}

bool CXPHttpClient::GetUserObject(CRefCount** out) {
  if (out == nullptr || m_pUserObject == nullptr) return false;
  // The caller receives its own reference and must release it.
  m_pUserObject->AddRef();
  *out = m_pUserObject;
  return true;
}

bool CXPHttpClient::SetUserData(void* data) {
  m_pUserData = data;
  return true;
}

bool CXPHttpClient::GetUserData(void** out) {
  if (out != nullptr) *out = m_pUserData;
  return true;
}

bool CXPHttpClient::SetUserParam(int param) {
  m_nUserParam = param;
  return true;
}

void CXPHttpClient::SetSinkRef(IHttpClientSinkRef* sink) {
  if (sink != nullptr) sink->AddRef();
  if (m_pSinkRef != nullptr) m_pSinkRef->Release();
  m_pSinkRef = sink;
}

void CXPHttpClient::SetUseIEProxy(bool on) {
  if (on)
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] ERROR SetUseIEProxy [%d]",
          static_cast<xphttp::ull>(m_llId.load()), 1);
}

bool CXPHttpClient::GetResponseHead(xp::strutf16* out) {
  if (out != nullptr) {
    *out = xp::strutf16(m_strResponseHead.c_str(),
                        static_cast<std::uint32_t>(m_strResponseHead.size()));
  }
  return true;
}

bool CXPHttpClient::GetDownloadedBuffer(const std::uint8_t** data, std::uint32_t* len) {
  if (!m_pRpDataWriter) {
    XPLOG(1, xphttp::kHttpLogTag, "GetDownloadedBuffer m_pRpDataWriter is NULL");
    return false;
  }
  return m_pRpDataWriter->GetBuffer(data, len);
}

bool CXPHttpClient::GetDownloadFileName(xp::strutf16* out) {
  if (!m_pRpDataWriter || out == nullptr) return false;
  xp::strutf8 name;
  m_pRpDataWriter->GetFileName(&name);
  *out = xp::strutf16(name);
  return true;
}

bool CXPHttpClient::GetWriterFileName(std::string* out) {
  if (!m_pRpDataWriter || out == nullptr) return false;
  xp::strutf8 name;
  m_pRpDataWriter->GetFileName(&name);
  *out = name.c_str();
  return true;
}

bool CXPHttpClient::IsSuccessStatus() const {
  std::uint32_t s = m_dwResponseStatusCode.load();
  return s == 200 || s == 206;
}

// Covers 301 to 399, so 300 is excluded while 304 passes; a not-modified answer has to be told
// apart separately.
bool CXPHttpClient::IsRedirectStatus() const {
  std::uint32_t s = m_dwResponseStatusCode.load();
  return s >= 301 && s <= 399;
}

// Moves the finished file to `target` if the status is 200 or 206. For any other status the file
// is deleted and the result is false, so the body of a 404 never appears under the target name. An
// empty target or file name returns false before any file is touched.
bool CXPHttpClient::MoveDownloadFile(const std::string& target, bool remove) {
  std::string file;
  if (target.empty() || !GetWriterFileName(&file) || file.empty()) return false;
  xphttp::ull id = m_llId.load();
  if (IsSuccessStatus()) {
    bool ok = xpfile_rename(file.c_str(), target.c_str());
    if (remove) {
      bool del = xpfile_remove(file.c_str());
      XPLOG(3, xphttp::kHttpLogTag,
            "Id[%llu] MoveDownloadFile,Delete bDelRet[%d] Download File[%s] 2", id, del ? 1 : 0,
            file.c_str());
    }
    return ok;
  }
  bool del = xpfile_remove(file.c_str());
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] MoveDownloadFile,Delete bDelRet[%d] Download File[%s]",
        id, del ? 1 : 0, file.c_str());
  return false;
}

void CXPHttpClient::GetSockAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (ip != nullptr) *ip = m_strsockIP.c_str();
  if (port != nullptr) *port = m_wsockPort;
}

// Prefers the address of the connected peer. Through a proxy that would be the proxy's address, so
// the host and port of the request are given instead, as they are without a socket or when either
// pointer is null.
void CXPHttpClient::GetServerAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (!m_bUseProxy && ip != nullptr && port != nullptr) {
    std::lock_guard<std::mutex> g(m_socketMutex);
    if (m_pSocket && m_pSocket->GetPeerName(ip, port)) return;
  }
  if (ip != nullptr) *ip = m_oRequestInfo.host.c_str();
  if (port != nullptr) *port = m_oRequestInfo.port;
}

std::int64_t CXPHttpClient::GetSocket() {
  std::lock_guard<std::mutex> g(m_socketMutex);
  return m_pSocket ? m_pSocket->GetSocket() : -1;
}

// Both objects pass into the client's ownership.
void CXPHttpClient::SetBodiesForTesting(HttpResponseDataWriter* writer, CDataReader* reader,
                                        const char* method) {
  m_pRpDataWriter.reset(writer);
  m_pRqDataReader.reset(reader);
  m_oRequestInfo.method = method;
}

// --- progress and notifications ---------------------------------------------------------------

void CXPHttpClient::ReportProgress(bool sending, bool final) {
  if ((m_cNotifyFlags & kNotifyProgress) == 0) return;
  std::uint64_t second = xp_gettickcount() / 1000;
  // Limits reports to one per whole clock second, shared by sending and receiving. A report at
  // tick 5,300 sets the next second to 6, so a call at 5,900 is skipped and one at 6,000 goes
  // through. A final report ignores the limit.
  if (!final && second < m_nextProgressSecond) return;
  m_nextProgressSecond = second + 1;
  std::uint64_t since = 0;
  if (sending && m_pRqDataReader) {
    std::uint32_t speed = m_pRqDataReader->GetSpeed(&since);
    NotifyOnProgress(m_pRqDataReader->GetPosition(), m_pRqDataReader->GetLength(), speed, since);
  } else if (!sending && m_pRpDataWriter) {
    std::uint32_t speed = m_pRpDataWriter->GetSpeed(&since);
    NotifyOnProgress(m_pRpDataWriter->GetLength(), m_dwContentLength, speed, since);
  }
}

template <typename F>
void CXPHttpClient::CallSink(F f) {
  // A plain sink takes precedence over the counted one. The counted sink is held through a local
  // pointer with an extra reference, so it survives being replaced through SetSinkRef during its
  // own callback.
  if (m_pSink != nullptr) {
    f(m_pSink);
  } else if (m_pSinkRef != nullptr) {
    IHttpClientSinkRef* ref = m_pSinkRef;
    ref->AddRef();
    f(ref);
    ref->Release();
  }
}

void CXPHttpClient::NotifyOnConnecting(const std::string& host) {
  if ((m_cNotifyFlags & kNotifyConnecting) == 0) return;
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    // The host is captured by value because the caller's string may be gone when the owner task
    // runs this. The second pass tests the notify flag again, so clearing it in the meantime
    // suppresses the callback.
    PostToOwner("NotifyOnConnecting", [this, host] { NotifyOnConnecting(host); });
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] notify OnConnecting",
        static_cast<xphttp::ull>(m_llId.load()));
  xp::strutf16 h(host.c_str());
  CallSink([&](IHttpClientSink* s) { s->OnConnecting(this, h); });
}

void CXPHttpClient::NotifyOnConnected() {
  if ((m_cNotifyFlags & kNotifyConnected) == 0) return;
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnConnected", [this] { NotifyOnConnected(); });
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] notify NotifyOnConnected",
        static_cast<xphttp::ull>(m_llId.load()));
  CallSink([&](IHttpClientSink* s) { s->OnConnected(this); });
}

void CXPHttpClient::NotifyOnDownloadStart(std::uint32_t start, std::uint32_t total) {
  if ((m_cNotifyFlags & kNotifyDownloadStart) == 0) return;
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnDownloadStart",
                [this, start, total] { NotifyOnDownloadStart(start, total); });
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] notify OnDownloadStart",
        static_cast<xphttp::ull>(m_llId.load()));
  CallSink([&](IHttpClientSink* s) { s->OnDownloadStart(this, start, total); });
}

void CXPHttpClient::NotifyOnProgress(std::uint64_t done, std::uint64_t total, std::uint32_t speed,
                                     std::uint64_t since) {
  // No flag test here, since ReportProgress has already made it.
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnProgress",
                [this, done, total, speed, since] { NotifyOnProgress(done, total, speed, since); });
    return;
  }
  CallSink([&](IHttpClientSink* s) { s->OnProgress(this, done, total, speed, since); });
}

void CXPHttpClient::NotifyOnRedirected(const std::string& url) {
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnRedirected", [this, url] { NotifyOnRedirected(url); });
    return;
  }
  xp::strutf16 u(url.c_str());
  CallSink([&](IHttpClientSink* s) { s->OnRedirected(this, u); });
}

// Calls the sink on the current thread without going through the owner task, because the caller
// needs the possibly changed URL back at once. Without a sink the URL only makes the round trip
// through UTF-16.
void CXPHttpClient::DeliverRedirectSync(std::string* url) {
  xp::strutf16 u(url->c_str());
  CallSink([&](IHttpClientSink* s) { s->OnRedirected(this, u); });
  *url = xphttp::toU8(u);
}

void CXPHttpClient::NotifyOnDownloadComplete(std::uint32_t code) {
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnDownloadComplete", [this, code] { NotifyOnDownloadComplete(code); });
    return;
  }
  XPLOG(4, xphttp::kHttpLogTag, "Id[%llu]  notify OnDownloadComplete dwCode[%u]",
        static_cast<xphttp::ull>(m_llId.load()), code);
  // Reset before the sink is called, so that the callback finds the client idle and can start the
  // next request from inside it.
  m_bRunning = false;
  m_llId = 0;
  // The sink may destroy the client: nothing of it is touched afterwards.
  if (m_pSink != nullptr) {
    m_pSink->OnDownloadComplete(this, code);
  } else if (m_pSinkRef != nullptr) {
    IHttpClientSinkRef* ref = m_pSinkRef;
    ref->AddRef();
    ref->OnDownloadComplete(this, code);
    ref->Release();
  }
}

// Ends in a log line; the sink interface has no callback for a reconnect.
void CXPHttpClient::NotifyOnReConnect() {
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnReConnect", [this] { NotifyOnReConnect(); });
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] notify OnReConnect",
        static_cast<xphttp::ull>(m_llId.load()));
}

}  // namespace morvane::av
