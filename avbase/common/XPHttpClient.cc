#include "avbase/common/XPHttpClient.h"

#include <algorithm>
#include <cstring>

#include "avbase/common/XPHttpClientImpl.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xpfile.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

namespace morvane::av {
namespace {

constexpr const char* kHttpLogTag = "xphttp";
using ull = unsigned long long;
std::atomic<std::uint32_t> gNextRequestId{0};

std::string toU8(const xp::strutf16& s) { return std::string(xp::strutf8(s).c_str()); }
std::string toU8(const xp::strutf8& s) { return std::string(s.c_str(), s.length()); }
std::string toU8(const char16_t* s) { return s == nullptr ? std::string() : toU8(xp::strutf16(s)); }

// Runs a closure once and signals; used to reach the client's thread synchronously.
class CHttpSyncCall : public CRefCountSafe {
 public:
  explicit CHttpSyncCall(std::function<void()> fn) : m_fn(std::move(fn)) {}
  std::int32_t Run(CRefCountSafe*) {
    m_fn();
    std::lock_guard<std::mutex> g(m_mu);
    m_done = true;
    m_cv.notify_all();
    return 0;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mu);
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

std::int32_t CHttpClientHolder::xp_asyn_call(tagCallTaskArg* arg) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pOwner == nullptr) return 9;
    m_inFlight.push_back(std::this_thread::get_id());
  }
  // The call may destroy the client; only the holder is touched afterwards.
  arg->m_fn();
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = std::find(m_inFlight.begin(), m_inFlight.end(), std::this_thread::get_id());
  if (it != m_inFlight.end()) m_inFlight.erase(it);
  m_idle.notify_all();
  return 0;
}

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
  m_pHolder->DetachAndWait();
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

void CXPHttpClient::PostToIO(const char* name, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_taskMutex);
  if (m_pIOTask == nullptr) return;
  auto* arg = new tagCallTaskArg(name, std::move(fn));
  m_pIOTask->PushTask(CScopeCall(m_pHolder, m_pHolder, &CHttpClientHolder::xp_asyn_call, arg));
  arg->Release();
}

void CXPHttpClient::PostToOwner(const char* name, std::function<void()> fn) {
  auto* arg = new tagCallTaskArg(name, std::move(fn));
  m_pOwnerTask->PushTask(CScopeCall(m_pHolder, m_pHolder, &CHttpClientHolder::xp_asyn_call, arg));
  arg->Release();
}

void CXPHttpClient::RunOnIOSync(const std::function<void()>& fn) {
  CXPTaskIO* task = nullptr;
  {
    std::lock_guard<std::mutex> g(m_taskMutex);
    task = m_pIOTask;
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
  m_bindIp = toU8(ip);
  m_bindPort = port;
}

void CXPHttpClient::GetBindAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (ip != nullptr) *ip = m_bindIp.c_str();
  if (port != nullptr) *port = m_bindPort;
}

bool CXPHttpClient::SetUserObject(CRefCount* object) {
  if (object != nullptr) object->AddRef();
  if (m_pUserObject != nullptr) m_pUserObject->Release();
  m_pUserObject = object;
  return true;
}

bool CXPHttpClient::GetUserObject(CRefCount** out) {
  if (out == nullptr || m_pUserObject == nullptr) return false;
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
  if (on) XPLOG(1, kHttpLogTag, "Id[%llu] ERROR SetUseIEProxy [%d]", static_cast<ull>(m_llId.load()), 1);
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
    XPLOG(1, kHttpLogTag, "GetDownloadedBuffer m_pRpDataWriter is NULL");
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

bool CXPHttpClient::IsRedirectStatus() const {
  std::uint32_t s = m_dwResponseStatusCode.load();
  return s >= 301 && s <= 399;
}

bool CXPHttpClient::MoveDownloadFile(const std::string& target, bool remove) {
  std::string file;
  if (target.empty() || !GetWriterFileName(&file) || file.empty()) return false;
  ull id = m_llId.load();
  if (IsSuccessStatus()) {
    bool ok = xpfile_rename(file.c_str(), target.c_str());
    if (remove) {
      bool del = xpfile_remove(file.c_str());
      XPLOG(3, kHttpLogTag, "Id[%llu] MoveDownloadFile,Delete bDelRet[%d] Download File[%s] 2", id,
            del ? 1 : 0, file.c_str());
    }
    return ok;
  }
  bool del = xpfile_remove(file.c_str());
  XPLOG(3, kHttpLogTag, "Id[%llu] MoveDownloadFile,Delete bDelRet[%d] Download File[%s]", id, del ? 1 : 0,
        file.c_str());
  return false;
}

void CXPHttpClient::GetSockAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (ip != nullptr) *ip = m_strsockIP.c_str();
  if (port != nullptr) *port = m_wsockPort;
}

void CXPHttpClient::GetServerAddr(xp::strutf8* ip, std::uint16_t* port) {
  if (!m_bUseProxy && m_pSocket && ip != nullptr && port != nullptr &&
      m_pSocket->GetPeerName(ip, port)) {
    return;
  }
  if (ip != nullptr) *ip = m_oRequestInfo.host.c_str();
  if (port != nullptr) *port = m_oRequestInfo.port;
}

std::int64_t CXPHttpClient::GetSocket() { return m_pSocket ? m_pSocket->GetSocket() : -1; }

void CXPHttpClient::SetBodiesForTesting(HttpResponseDataWriter* writer, CDataReader* reader,
                                        const char* method) {
  m_pRpDataWriter.reset(writer);
  m_pRqDataReader.reset(reader);
  m_oRequestInfo.method = method;
}

// --- start operations
// -----------------------------------------------------------------------------

bool CXPHttpClient::Start(tagHttpRequest req) {
  m_bRunning = true;
  StartTask();
  PostToIO("Request", [this, req = std::move(req)] { Request(req); });
  return true;
}

bool CXPHttpClient::Download(const xp::strutf8& url, const xp::strutf8& file,
                             const tagHttpTime* since, bool resume) {
  ull id = m_llId.load();
  if (url.empty() || file.empty()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Download,Param Error", id);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Download,m_bRunning[%d] [%s]", id, 1, url.c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(url);
  r.downloadFile = toU8(file);
  if (since != nullptr) {
    r.hasSince = true;
    r.since = *since;
  }
  r.resume = resume;
  return Start(std::move(r));
}

bool CXPHttpClient::Download(const xp::strutf16& url, const xp::strutf16& file,
                             const tagHttpTime* since, bool resume) {
  return Download(xp::strutf8(url), xp::strutf8(file), since, resume);
}

bool CXPHttpClient::Download(const xp::strutf16& path, const xp::strutf16& port,
                             const std::vector<xp::strutf8>& hosts, const xp::strutf16& file,
                             const tagHttpTime* since, bool resume) {
  ull id = m_llId.load();
  if (hosts.empty()) {
    XPLOG(2, kHttpLogTag, "Id[%llu] Download:strHost is empty", id);
    return false;
  }
  if (file.empty()) {
    XPLOG(2, kHttpLogTag, "Id[%llu] Download:strFileName is empty", id);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Download is Running", id);
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(path);
  r.portText = toU8(port);
  for (const auto& h : hosts) r.lstHosts.push_back(toU8(h));
  r.downloadFile = toU8(file);
  if (since != nullptr) {
    r.hasSince = true;
    r.since = *since;
  }
  r.resume = resume;
  return Start(std::move(r));
}

bool CXPHttpClient::Download(const xp::strutf16& url, const tagHttpTime* since) {
  if (url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Download,m_bRunning[%d] [%s]", static_cast<ull>(m_llId.load()),
          1, toU8(url).c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(url);
  if (since != nullptr) {
    r.hasSince = true;
    r.since = *since;
  }
  return Start(std::move(r));
}

bool CXPHttpClient::HttpRequestToBuffer(const xp::strutf16& url, std::uint32_t method,
                                        const std::uint8_t* body, std::uint32_t len) {
  if (method > HTTPMETHOD_POST || url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error HttpRequestToBuffer,m_bRunning[%d] [%s]",
          static_cast<ull>(m_llId.load()), 1, toU8(url).c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(url);
  r.method = method;
  if (body != nullptr && len > 0) r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::HttpRequestToBuffer(const xp::strutf16& path, const xp::strutf16& port,
                                        const std::vector<xp::strutf8>& hosts, std::uint32_t method,
                                        const std::uint8_t* body, std::uint32_t len) {
  ull id = m_llId.load();
  if (hosts.empty()) {
    XPLOG(2, kHttpLogTag, "Id[%llu]  HttpRequestToBuffer:strHost is empty", id);
    return false;
  }
  if (method > HTTPMETHOD_POST) {
    XPLOG(2, kHttpLogTag,
          "Id[%llu]  HttpRequestToBuffer:nMethod[%d] should be HTTPMETHOD_GET[%d] or "
          "HTTPMETHOD_POST[%d]",
          id, static_cast<int>(method), 0, 1);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu]  HttpRequestToBuffer:Error HttpRequestToBuffer, m_bRunning[%d]", id,
          1);
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(path);
  r.portText = toU8(port);
  for (const auto& h : hosts) r.lstHosts.push_back(toU8(h));
  r.method = method;
  if (body != nullptr && len > 0) r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const xp::strutf16& file) {
  return Upload(url, file, 0);
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const xp::strutf16& file, std::uint64_t start) {
  if (url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Upload,m_bRunning[%d] [%s]", static_cast<ull>(m_llId.load()), 1,
          toU8(url).c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(url);
  r.method = HTTPMETHOD_POST;
  r.uploadFile = toU8(file);
  r.uploadStart = start;
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf8& url, const std::uint8_t* body, std::uint32_t len) {
  if (len == 0 || body == nullptr || url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Upload,m_bRunning[%d] [%s]", static_cast<ull>(m_llId.load()), 1,
          url.c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = toU8(url);
  r.method = HTTPMETHOD_POST;
  r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const std::uint8_t* body, std::uint32_t len) {
  return Upload(xp::strutf8(url), body, len);
}

bool CXPHttpClient::BeginFormUpload(const xp::strutf16& url, bool hasPart, tagHttpRequest* r) {
  ull id = m_llId.load();
  if (url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error UploadFormData,m_bRunning[%d] [%s]", id, 1, toU8(url).c_str());
    return false;
  }
  if (!hasPart && m_oRequestInfo.strFormDatas.empty()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error strFormDatas IsEmpty", id);
    return false;
  }
  if (m_oRequestInfo.boundary.empty()) {
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 6; ++i) {
      m_oRequestInfo.boundary.push_back(kChars[static_cast<unsigned>(xp_rand()) % 62]);
    }
  }
  r->url = toU8(url);
  r->method = HTTPMETHOD_POST;
  r->multipart = true;
  return true;
}

void CXPHttpClient::AddFilePartHead(const std::string& disposition) {
  m_oRequestInfo.strFormDatas += "--" + m_oRequestInfo.boundary + disposition +
                                 "\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Transfer-Encoding: binary\r\n\r\n";
}

bool CXPHttpClient::UploadFormData(const xp::strutf16& url, const char16_t* field,
                                   const char16_t* filePath) {
  std::string path = toU8(filePath);
  tagHttpRequest r;
  if (!BeginFormUpload(url, !path.empty(), &r)) return false;
  std::string name = toU8(field);
  if (!name.empty() && !path.empty()) {
    r.uploadFile = path;
    std::string fileName = xpfile_name_of(path.c_str());
    if (m_bUseGBK) {
      // Names travel in the head's encoding.
      xp::strutf8 g;
      xp::strutf16 w(name.c_str());
      if (xp_utf16_to_gbk(w.data(), w.length(), &g)) name = g.c_str();
    }
    AddFilePartHead("\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                    fileName + "\"");
  }
  return Start(std::move(r));
}

bool CXPHttpClient::UploadFormData(const xp::strutf16& url, const char16_t* field,
                                   const std::uint8_t* data, std::uint32_t len,
                                   const char16_t* fileName) {
  tagHttpRequest r;
  if (!BeginFormUpload(url, data != nullptr && len > 0, &r)) return false;
  std::string name = toU8(field);
  if (!name.empty() && data != nullptr && len > 0) {
    r.body.assign(reinterpret_cast<const char*>(data), len);
    std::string fname = fileName != nullptr ? xpfile_name_of(toU8(fileName).c_str()) : "";
    std::string disposition = "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!fname.empty()) disposition += "; filename=\"" + fname + "\"";
    AddFilePartHead(disposition);
  }
  return Start(std::move(r));
}

bool CXPHttpClient::Post(const char* host, std::uint16_t port, const xp::strutf8& head,
                         const xp::strutf8& body) {
  if (host == nullptr || head.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error Post,m_bRunning[%d] [%s]", static_cast<ull>(m_llId.load()), 1,
          host);
    return false;
  }
  m_bRunning = true;
  StartTask();
  PostToIO("Post", [this, h = std::string(host), port, hd = toU8(head), b = toU8(body)] {
    if (!m_bRunning.load()) return;
    TakeId();
    KillTimer(kTimerStopTask);
    ResetRequest();
    m_pRpDataWriter = std::make_unique<HttpResponseDataWriter>(m_llId.load());
    m_pRpDataWriter->Open(false, nullptr);
    if (!b.empty()) {
      m_pRqDataReader = std::make_unique<CDataReader>(m_llId.load());
      m_pRqDataReader->SetBuffer(reinterpret_cast<const std::uint8_t*>(b.data()),
                                 static_cast<std::uint32_t>(b.size()));
    }
    m_oRequestInfo.host = h;
    m_oRequestInfo.lstHosts = {h};
    m_oRequestInfo.port = port;
    m_oRequestInfo.method = "GET";
    m_oRequestInfo.url = "http://" + h + ":" + std::to_string(port) + "/";
    m_strRqHead = hd;
    m_bBuildHead = false;
    Connect(false);
  });
  return true;
}

void CXPHttpClient::Stop() {
  StopTask(true);
  m_bRunning = false;
  m_bCompleted = false;
}

// --- the request on the client's thread ----------------------------------------------------------

void CXPHttpClient::ResetRequest() {
  tagHttpRequestInfo& i = m_oRequestInfo;
  i.host.clear();
  i.lstHosts.clear();
  i.port = 0;
  i.method.clear();
  i.path = "/";
  i.url.clear();
  i.ifModifiedSince.clear();
  i.m_nRetryTimes = i.m_nRedirTimes = 0;
  i.multipart = false;
  m_strResponseHead.clear();
  m_nextProgressSecond = 0;
  m_bCompleted = false;
  m_dwResponseStatusCode = 0;
  m_dwContentLength = 0;
  m_bChunked = m_bWithChunkTrailer = false;
  m_pRecvBuf.reset();
  m_dwTmpRecvCurPos = 0;
  m_pRqDataReader.reset();
  m_pTailReader.reset();
  m_bTailQueued = false;
  m_pRpDataWriter.reset();
  m_pCookie.reset();
  m_pChunker.reset();
  if (m_pConnector) m_deadConnectors.push_back(std::move(m_pConnector));
  m_b416Retried = m_bUncountedRetry = false;
  m_bBuildHead = true;
}

void CXPHttpClient::Request(const tagHttpRequest& req) {
  if (!m_bRunning.load()) return;
  TakeId();
  ull id = m_llId.load();
  KillTimer(kTimerStopTask);
  XPLOG(4, kHttpLogTag, "Id[%llu] Request [%s]....", id, req.url.c_str());
  ResetRequest();
  m_oRequestInfo.multipart = req.multipart;
  bool cracked =
      req.portText.empty() ? CrackUrl(req.url) : CrackUrl(req.url, req.portText, req.lstHosts);
  if (!cracked) {
    XPLOG(1, kHttpLogTag, "Id[%llu] Error CrackUrl [%s] Fail", id, req.url.c_str());
    NotifyComplete(kHttpBadUrl);
    return;
  }
  m_pRpDataWriter = std::make_unique<HttpResponseDataWriter>(id);
  if (req.downloadFile.empty()) {
    m_pRpDataWriter->Open(false, nullptr);
  } else {
    if (!m_pRpDataWriter->Open(true, req.downloadFile.c_str())) {
      XPLOG(1, kHttpLogTag, "Id[%llu] Error DataWriter open file fail", id);
      NotifyComplete(kHttpFileError);
      return;
    }
    if (!m_bResume && !req.resume && m_pRpDataWriter->GetLength() > 0 &&
        !m_pRpDataWriter->SetLength0()) {
      XPLOG(1, kHttpLogTag, "Id[%llu] Error DataWriter SetLength0 fail", id);
      NotifyComplete(kHttpFileError);
      return;
    }
  }
  if (req.hasSince) BuildIfModifiedSince(req.since);
  m_oRequestInfo.method = req.method != HTTPMETHOD_GET ? "POST" : "GET";
  if (!req.uploadFile.empty()) {
    m_pRqDataReader = std::make_unique<CDataReader>(id);
    if (!xpfile_exists(req.uploadFile.c_str()) || xpfile_size(req.uploadFile.c_str()) <= 0) {
      XPLOG(1, kHttpLogTag,
            xpfile_exists(req.uploadFile.c_str()) ? "Id[%llu] Error DataReader Length = 0"
                                                  : "Id[%llu] Error DataReader File Open fail",
            id);
      NotifyComplete(kHttpBadUrl);
      return;
    }
    if (!m_pRqDataReader->SetFileName(req.uploadFile.c_str(), nullptr)) {
      XPLOG(1, kHttpLogTag, "Id[%llu] Error DataReader File Open fail", id);
      NotifyComplete(kHttpBadUrl);
      return;
    }
    if (req.uploadStart != 0) m_pRqDataReader->Advance(req.uploadStart);
  } else if (!req.body.empty()) {
    m_pRqDataReader = std::make_unique<CDataReader>(id);
    m_pRqDataReader->SetBuffer(reinterpret_cast<const std::uint8_t*>(req.body.data()),
                               static_cast<std::uint32_t>(req.body.size()));
  }
  NotifyOnConnecting(m_oRequestInfo.host);
  m_bReuseTcp = false;
  if (CanReuseTcp()) {
    m_bReuseTcp = true;
    NotifyOnConnected();
    SendRqHead();
  } else {
    Connect(false);
  }
}

bool CXPHttpClient::CanReuseTcp() {
  ull id = m_llId.load();
  if (!m_pSocket) {
    XPLOG(4, kHttpLogTag, "Id[%llu] m_pSocket is NUll, can NOT reuse tcp", id);
    return false;
  }
  if (m_strsockIP.empty()) {
    XPLOG(4, kHttpLogTag, "Id[%llu] m_strsockIP is NUll, can NOT reuse tcp", id);
    return false;
  }
  if (m_wsockPort != m_oRequestInfo.port) {
    XPLOG(4, kHttpLogTag, "Id[%llu] m_wsockPort[%d] != Request port[%d], can NOT reuse tcp", id,
          m_wsockPort, m_oRequestInfo.port);
    return false;
  }
  for (const auto& h : m_oRequestInfo.lstHosts) {
    if (h == m_strsockIP) return true;
  }
  DeleteSocket();
  XPLOG(4, kHttpLogTag, "Id[%llu] m_strsockIP[%s] is not in request list, can NOT reuse tcp", id,
        m_strsockIP.c_str());
  return false;
}

void CXPHttpClient::DeleteSocket() {
  if (m_pSocket) {
    m_pSocket->SetSink(nullptr);
    m_pSocket->Close();
  }
  m_pSocket.reset();
}

void CXPHttpClient::Connect(bool noProxy) {
  // The connector may be the one whose callback is running: it is freed on a later pass.
  if (m_pConnector) m_deadConnectors.push_back(std::move(m_pConnector));
  if (m_deadConnectors.size() > 1) {
    PostToIO("FreeConnectors", [this] {
      if (m_deadConnectors.size() > 1) m_deadConnectors.erase(m_deadConnectors.begin());
    });
  }
  bool useProxy = m_bUseProxy && !noProxy;
  if (useProxy) m_bProxyUsed = true;
  m_pConnector = std::make_unique<CHttpTCPConnector>(m_llId.load(), useProxy, false);
  m_pConnector->SetSink(this);
  m_pConnector->SetBindAddr(m_bindIp.c_str(), m_bindPort);
  std::vector<xp::strutf8> hosts;
  for (const auto& h : m_oRequestInfo.lstHosts) hosts.emplace_back(h.c_str());
  if (!m_pConnector->Connect(hosts, m_oRequestInfo.port, m_dwConnectTimeout)) {
    NotifyComplete(kHttpNoConnection);
    return;
  }
  m_strsockIP = m_oRequestInfo.host;
  m_wsockPort = m_oRequestInfo.port;
}

void CXPHttpClient::OnConnect(bool success, std::int64_t fd) {
  ull id = m_llId.load();
  if (success && fd > 0) {
    NotifyOnConnected();
    XPLOG(3, kHttpLogTag, "Id[%llu] Connect [%s] socket[%d] <<<<>>>> Success ", id,
          m_oRequestInfo.host.c_str(), static_cast<int>(fd));
    m_strsockIP = m_oRequestInfo.host;
    m_wsockPort = m_oRequestInfo.port;
    m_bReuseTcp = false;
    DeleteSocket();
    m_pSocket.reset(CreateTCPSocket());
    m_pSocket->SetSink(this);
    m_pSocket->Attach(fd);
    SetSocketRecvBufSize();
    SendRqHead();
  } else {
    XPLOG(1, kHttpLogTag, "Id[%llu] Connect Fail [%s]", id, m_oRequestInfo.host.c_str());
    RetryConnect(true);
  }
}

void CXPHttpClient::SetSocketRecvBufSize() {
  int current = 0;
  m_pSocket->GetRecvBufSize(&current);
  int kept = current;
  for (int size : {131072, 102400, 81920, 71680, 61440, 51200, 40960, 30720, 20480, 10240, 8192}) {
    if (size <= current) break;
    m_pSocket->SetRecvBufSize(size);
    int now = 0;
    m_pSocket->GetRecvBufSize(&now);
    if (now == size) {
      kept = now;
      break;
    }
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] SetSocketRecvBufSize [%d]", static_cast<ull>(m_llId.load()), kept);
}

void CXPHttpClient::SendRqHead() {
  if (m_bBuildHead) {
    m_strRqHead.clear();
    if (!BuildRqHead(&m_strRqHead) || m_strRqHead.empty()) {
      XPLOG(2, kHttpLogTag, "Id[%llu] BuildRqHead failed or strRqHead[%u] == 0",
            static_cast<ull>(m_llId.load()), 0u);
      NotifyComplete(kHttpFailed);
      return;
    }
  }
  if (m_oRequestInfo.method == "POST" && m_pRqDataReader) {
    NotifyOnDownloadStart(static_cast<std::uint32_t>(m_pRqDataReader->GetPosition()),
                          static_cast<std::uint32_t>(m_pRqDataReader->GetLength()));
  }
  m_dwHeadSent = 0;
  m_bTailQueued = false;
  m_pTailReader.reset();
  bool progress = false;
  SendRqData(&progress);
  if (m_bCompleted.load() || !m_pSocket) return;
  if (MoreToSend()) m_pSocket->AsyncSelect(6, false);
  KillTimer(kTimerRecv);
  SetTimer(m_dwRecvTimeout, kTimerRecv, false);
}

void CXPHttpClient::SendRqData(bool* progress) {
  if (!m_pSocket) return;
  while (m_dwHeadSent < m_strRqHead.size()) {
    int r = m_pSocket->Send(m_strRqHead.data() + m_dwHeadSent,
                            static_cast<std::uint32_t>(m_strRqHead.size() - m_dwHeadSent));
    if (r <= 0) return;
    m_dwHeadSent += static_cast<std::uint32_t>(r);
    *progress = true;
  }
  for (;;) {
    CDataReader* reader = SendingReader();
    if (reader == nullptr || reader->IsDone()) {
      if (m_oRequestInfo.multipart && !m_bTailQueued) {
        // The closing line goes in a reader of its own: the body stays for a retry.
        std::string tail = "\r\n--" + m_oRequestInfo.boundary + "--\r\n\r\n";
        m_pTailReader = std::make_unique<CDataReader>(m_llId.load());
        m_pTailReader->SetBuffer(reinterpret_cast<const std::uint8_t*>(tail.data()),
                                 static_cast<std::uint32_t>(tail.size()));
        m_bTailQueued = true;
        continue;
      }
      m_pSocket->AsyncSelect(4, true);
      m_pSocket->AsyncSelect(2, false);
      return;
    }
    const std::uint8_t* piece = nullptr;
    std::uint32_t len = 0;
    if (!reader->GetData(&piece, &len) || piece == nullptr || len == 0) {
      NotifyComplete(kHttpFailed);
      return;
    }
    int r = m_pSocket->Send(piece, len);
    if (r <= 0) return;
    *progress = true;
    reader->Advance(static_cast<std::uint64_t>(r));
    if (m_oRequestInfo.method == "POST" && !m_bTailQueued) ReportProgress(true, reader->IsDone());
  }
}

CDataReader* CXPHttpClient::SendingReader() {
  return m_bTailQueued ? m_pTailReader.get() : m_pRqDataReader.get();
}

bool CXPHttpClient::MoreToSend() {
  CDataReader* reader = SendingReader();
  return m_dwHeadSent < m_strRqHead.size() || (reader != nullptr && !reader->IsDone()) ||
         (m_oRequestInfo.multipart && !m_bTailQueued);
}

void CXPHttpClient::OnSend(CXPITCPSocket*) {
  bool progress = false;
  SendRqData(&progress);
  if (m_bCompleted.load() || !m_pSocket) return;
  if (MoreToSend()) m_pSocket->AsyncSelect(6, false);
  if (progress) SetTimer(m_dwRecvTimeout, kTimerRecv, false);
}

void CXPHttpClient::OnRecv(CXPITCPSocket*) {
  if (!m_bRunning.load() || m_bCompleted.load()) {
    // Bytes on an idle kept connection: nothing can answer them, so the connection goes.
    XPLOG(3, kHttpLogTag, "Id[%llu] bytes on an idle connection, closing it",
          static_cast<ull>(m_llId.load()));
    KillTimer(kTimerStopTask);
    DeleteSocket();
    SetTimer(2000, kTimerStopTask, false);
    return;
  }
  // Reads what is waiting, a buffer at a time, so a fast body needs few loop passes.
  bool failed = false;
  for (int step = 0; step < 256 && !failed; ++step) {
    m_nReconnectFlag = 2;
    m_nErrorCode = kHttpFailed;
    bool complete = false;
    m_bExcessBytes = false;
    if (!ReadResponse(&complete)) {
      failed = true;
      break;
    }
    if (complete) {
      // Bytes past the response leave the connection out of step: it is not kept.
      if (m_bExcessBytes) DeleteSocket();
      NotifyComplete(kHttpOk);
      return;
    }
    if (!m_pSocket || m_pSocket->GetRecvDataLen() == 0) return;
  }
  if (!failed) return;  // the rest comes with the next readable event
  if (m_nReconnectFlag == 1) {
    if (IsRedirectStatus()) {
      Redirect();
    } else {
      NotifyOnReConnect();
      RetryConnect(false);
    }
    return;
  }
  NotifyComplete(m_nErrorCode);
}

bool CXPHttpClient::ReadResponse(bool* complete) {
  if (!m_pRecvBuf) {
    m_pRecvBuf.reset(new std::uint8_t[kRecvBufLen + 1]);
    m_dwTmpRecvCurPos = 0;
  }
  std::uint32_t room = kRecvBufLen - m_dwTmpRecvCurPos;
  std::uint32_t want = std::min(m_pSocket->GetRecvDataLen(), room);
  if (want == 0) want = room;
  int r = m_pSocket->Recv(m_pRecvBuf.get() + m_dwTmpRecvCurPos, want);
  if (r <= 0) return true;
  SetTimer(m_dwRecvTimeout, kTimerRecv, false);
  m_dwTmpRecvCurPos += static_cast<std::uint32_t>(r);
  m_pRecvBuf[m_dwTmpRecvCurPos] = 0;
  return AnalyseResp(complete);
}

bool CXPHttpClient::AnalyseResp(bool* complete) {
  ull id = m_llId.load();
  const std::uint8_t* body = m_pRecvBuf.get();
  std::uint32_t bodyLen = m_dwTmpRecvCurPos;
  if (m_strResponseHead.empty()) {
    if (m_dwTmpRecvCurPos < 4) return true;
    const char* text = reinterpret_cast<const char*>(m_pRecvBuf.get());
    const char* end = static_cast<const char*>(memmem(text, m_dwTmpRecvCurPos, "\r\n\r\n", 4));
    if (end == nullptr) {
      if (m_dwTmpRecvCurPos >= kRecvBufLen) {
        XPLOG(1, kHttpLogTag, "Id[%llu] before [%u] not recv Head Complete,let it Error", id, kRecvBufLen);
        return false;
      }
      return true;
    }
    std::uint32_t headLen = static_cast<std::uint32_t>(end - text) + 4;
    m_strResponseHead.assign(text, headLen);
    if (m_bUseGBK) {
      xp::strutf16 wide;
      if (xp_gbk_to_utf16(text, headLen, &wide)) m_strResponseHead = xp::strutf8(wide).c_str();
    }
    XPLOG(4, kHttpLogTag, "Id[%llu] AnalyseResp strRqHead[%s]", id, m_strResponseHead.c_str());
    if (m_strResponseHead.empty()) {
      XPLOG(1, kHttpLogTag, "Id[%llu] strResponseHead Is Empty let is error", id);
      return false;
    }
    if (!AnalyseCodeHead() || !AnalyseStatus()) return false;
    if (m_pRpDataWriter && m_oRequestInfo.method == "GET") {
      NotifyOnDownloadStart(static_cast<std::uint32_t>(m_pRpDataWriter->GetLength()),
                            m_dwContentLength);
    }
    std::string cl;
    std::uint32_t n = 1;
    if (!m_bChunked && QueryInfoText("Content-Length", &cl, true) &&
        xp_parse_uint32(cl.c_str(), &n) && n == 0) {
      XPLOG(1, kHttpLogTag, "Id[%llu] strResponseHead !bChunked Content-Length=0,Complete", id);
      *complete = true;
      m_dwTmpRecvCurPos = 0;
      return true;
    }
    body = m_pRecvBuf.get() + headLen;
    bodyLen = m_dwTmpRecvCurPos - headLen;
  }
  m_dwTmpRecvCurPos = 0;
  if (bodyLen == 0) return true;
  if (!WriteContentData(body, bodyLen, complete)) return false;
  if (m_oRequestInfo.method == "GET" && m_pRpDataWriter) ReportProgress(false, *complete);
  return true;
}

bool CXPHttpClient::AnalyseStatus() {
  std::uint32_t status = m_dwResponseStatusCode.load();
  switch (status) {
    case 200:
    case 206:
    case 500:
      AnalyseHeaders();
      return true;
    case 301:
    case 302:
    case 303:
    case 307:
      if (AnalyseLocation()) {
        ++m_oRequestInfo.m_nRedirTimes;
        m_oRequestInfo.m_nRetryTimes = 0;
        m_nReconnectFlag = 1;
        m_nErrorCode = kHttpFailed;
      } else {
        m_nErrorCode = kHttpNotFound;
      }
      return false;
    case 304:
      m_nErrorCode = kHttpNotModified;
      return false;
    case 401:
    case 402:
      m_nErrorCode = kHttpUnauthorized;
      return false;
    case 404:
      m_nErrorCode = kHttpNotFound;
      return false;
    case 416:
      // One fresh attempt from byte 0; a second 416 fails.
      if (!m_b416Retried && m_pRpDataWriter) {
        XPLOG(3, kHttpLogTag, "Id[%llu] Set Recv File 0 Length", static_cast<ull>(m_llId.load()));
        m_pRpDataWriter->SetLength0();
        m_b416Retried = true;
        m_bUncountedRetry = true;
        m_nReconnectFlag = 1;
        m_nErrorCode = kHttpOk;
      } else {
        m_nErrorCode = kHttpFailed;
      }
      return false;
    case 503:
      m_nErrorCode = kHttpUnavailable;
      return false;
    default:
      m_nErrorCode = kHttpFailed;
      return false;
  }
}

bool CXPHttpClient::WriteContentData(const std::uint8_t* data, std::uint32_t len, bool* complete) {
  ull id = m_llId.load();
  if (data == nullptr || len == 0) {
    XPLOG(1, kHttpLogTag, "WriteContentData Param Error dwLen[%u]", len);
    return false;
  }
  if (!m_pRpDataWriter) {
    m_pRpDataWriter = std::make_unique<HttpResponseDataWriter>(id);
    m_pRpDataWriter->Open(false, nullptr);
  }
  if (m_bChunked) {
    if (!m_pChunker) m_pChunker = std::make_unique<Chunker>(id);
    return m_pChunker->Process(m_bWithChunkTrailer, data, len, m_pRpDataWriter.get(), complete);
  }
  if (m_dwContentLength == 0) {
    // Delimited by the peer's close: every byte is body.
    if (!m_pRpDataWriter->Write(data, len)) {
      m_nErrorCode = kHttpFileError;
      XPLOG(3, kHttpLogTag, "Id[%llu] Write Content Len[%u] FAIL", id, len);
      return false;
    }
    return true;
  }
  std::uint64_t held = m_pRpDataWriter->GetLength();
  std::uint64_t room = m_dwContentLength > held ? m_dwContentLength - held : 0;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, room));
  if (n > 0 && !m_pRpDataWriter->Write(data, n)) {
    m_nErrorCode = kHttpFileError;
    XPLOG(3, kHttpLogTag, "Id[%llu] Write Content Len[%u] FAIL", id, n);
    return false;
  }
  *complete = m_pRpDataWriter->GetLength() >= m_dwContentLength;
  m_bExcessBytes = n < len;
  return true;
}

void CXPHttpClient::NotifyComplete(std::uint32_t code) {
  ull id = m_llId.load();
  if (m_pRpDataWriter) {
    m_pRpDataWriter->Flush();
    m_pRpDataWriter->CloseFile();
  }
  ClearHeaders();
  ClearFormData();
  std::uint32_t delay = 0;
  if (code > kHttpNotModified) {
    DeleteSocket();
    XPLOG(1, kHttpLogTag, "Id[%llu] $$$$$$$$$$$$$$$$$$$$$$ Fail NotifyComplete nError[%d]", id,
          static_cast<int>(code));
    delay = 2000;
  } else {
    if (m_bWithChunkTrailer && m_pChunker) {
      std::string trailer = m_pChunker->GetTrailerText();
      if (!trailer.empty()) {
        m_strResponseHead += trailer;
        XPLOG(3, kHttpLogTag, "Id[%llu] strTrailer[%s]", id, trailer.c_str());
      }
    }
    XPLOG(4, kHttpLogTag, "Id[%llu] Success NotifyComplete nRetCode[%d] Connection bClose[%d]", id,
          static_cast<int>(code), 0);
    delay = 120000;
  }
  m_bCompleted = true;
  SetTimer(delay, kTimerStopTask, false);
  KillTimer(kTimerRecv);
  NotifyOnDownloadComplete(code);
}

void CXPHttpClient::Redirect() {
  ull id = m_llId.load();
  XPLOG(3, kHttpLogTag, "Id[%llu] notify OnRedirected...", id);
  if (m_dwResponseStatusCode.load() == 303) {
    // See Other: the target is fetched with GET and without the body.
    m_oRequestInfo.method = "GET";
    m_oRequestInfo.multipart = false;
    m_pRqDataReader.reset();
  }
  if (m_bSyncRedirect) {
    DeliverRedirectSync(&m_oRequestInfo.url);
  } else {
    NotifyOnRedirected(m_oRequestInfo.url);
  }
  ReConnect();
}

void CXPHttpClient::ReConnect() {
  ull id = m_llId.load();
  KillTimer(kTimerRecv);
  DeleteSocket();
  if (m_oRequestInfo.m_nRedirTimes >= 6) {
    XPLOG(3, kHttpLogTag, "Id[%llu] m_oRequestInfo.m_nRedirTimes[%d] > [%d],FAIL", id,
          static_cast<int>(m_oRequestInfo.m_nRedirTimes), 5);
    NotifyComplete(kHttpFailed);
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] ReConnect,m_nRetryTimes[%d] URL[%s]", id,
        static_cast<int>(m_oRequestInfo.m_nRetryTimes), m_oRequestInfo.url.c_str());
  std::string oldHost = m_oRequestInfo.host;
  std::uint16_t oldPort = m_oRequestInfo.port;
  ClearResponse();
  m_oRequestInfo.lstHosts.clear();
  if (!CrackUrl(m_oRequestInfo.url)) {
    XPLOG(3, kHttpLogTag, "Id[%llu] CrackUrl[%s] Fail", id, m_oRequestInfo.url.c_str());
    NotifyComplete(kHttpFailed);
    return;
  }
  bool carriesBody =
      m_oRequestInfo.method == "POST" && (m_pRqDataReader || m_oRequestInfo.multipart);
  if (carriesBody && (m_oRequestInfo.host != oldHost || m_oRequestInfo.port != oldPort)) {
    XPLOG(1, kHttpLogTag, "Id[%llu] a request body is not sent on to [%s:%u]", id,
          m_oRequestInfo.host.c_str(), static_cast<unsigned>(m_oRequestInfo.port));
    NotifyComplete(kHttpFailed);
    return;
  }
  Connect(false);
}

void CXPHttpClient::ClearResponse() {
  m_strResponseHead.clear();
  m_dwContentLength = 0;
  m_bChunked = false;
  m_bWithChunkTrailer = false;
  m_dwResponseStatusCode = 0;
  m_pChunker.reset();
  m_dwTmpRecvCurPos = 0;
  if (m_pRecvBuf) std::memset(m_pRecvBuf.get(), 0, kRecvBufLen + 1);
  if (m_pRqDataReader) m_pRqDataReader->Rewind();
  m_pTailReader.reset();
  m_bTailQueued = false;
}

void CXPHttpClient::RetryConnect(bool connectFailed) {
  ull id = m_llId.load();
  KillTimer(kTimerRecv);
  DeleteSocket();
  bool noProxy = false;
  if (connectFailed && m_bProxyUsed) {
    XPLOG(3, kHttpLogTag, "Id[%llu] RetryConnect had used proxy, try no proxy", id);
    m_bProxyUsed = false;
    noProxy = true;
  } else if (m_bUncountedRetry) {
    m_bUncountedRetry = false;
  } else if (++m_oRequestInfo.m_nRetryTimes >= m_nMaxRetryTimes) {
    XPLOG(3, kHttpLogTag, "Id[%llu] m_oRequestInfo.m_nRetryTimes[%d] <= [%d],FAIL", id,
          static_cast<int>(m_oRequestInfo.m_nRetryTimes), static_cast<int>(m_nMaxRetryTimes));
    NotifyComplete(kHttpNoConnection);
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] RetryConnect URL[%s]", id, m_oRequestInfo.url.c_str());
  ClearResponse();
  Connect(noProxy);
}

void CXPHttpClient::OnClose(CXPITCPSocket*) {
  ull id = m_llId.load();
  XPLOG(3, kHttpLogTag, "Id[%llu] OnClose dwTmpRecvCurPos[%u]", id, m_dwTmpRecvCurPos);
  KillTimer(kTimerStopTask);
  DeleteSocket();
  if (m_bRunning.load() && !m_bCompleted.load()) {
    std::uint32_t status = m_dwResponseStatusCode.load();
    if (m_bReuseTcp && m_strResponseHead.empty() && m_dwTmpRecvCurPos == 0) {
      m_nReconnectFlag = 1;
      NotifyOnReConnect();
      RetryConnect(false);
    } else if (status == 200 || status == 206) {
      if (m_bChunked || m_dwContentLength != 0) {
        NotifyOnReConnect();
        RetryConnect(false);
      } else {
        NotifyComplete(kHttpOk);
      }
    } else {
      NotifyComplete(kHttpUnauthorized);
    }
    return;
  }
  SetTimer(2000, kTimerStopTask, false);
}

void CXPHttpClient::OnTimer(std::uint32_t timerId) {
  ull id = m_llId.load();
  if (timerId == kTimerRecv) {
    XPLOG(2, kHttpLogTag, "Id[%llu] Data Receive Time Out [%u]s!", id, m_dwRecvTimeout);
    // Also a close-delimited body: a cut body is retried, only the peer's close ends it.
    RetryConnect(false);
  } else if (timerId == kTimerStopTask) {
    XPLOG(4, kHttpLogTag, "Id[%llu] Timer of stop task timeout[%u]", id, kTimerStopTask);
    KillTimer(kTimerStopTask);
    StopTask(false);
  } else {
    XPLOG(2, kHttpLogTag, "Id[%llu] Timer[%u] Out, but NOT be processed!", id, timerId);
  }
}

// --- progress and notifications ---------------------------------------------------------------

void CXPHttpClient::ReportProgress(bool sending, bool final) {
  if ((m_cNotifyFlags & kNotifyProgress) == 0) return;
  std::uint64_t second = xp_gettickcount() / 1000;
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
    PostToOwner("NotifyOnConnecting", [this, host] { NotifyOnConnecting(host); });
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] notify OnConnecting", static_cast<ull>(m_llId.load()));
  xp::strutf16 h(host.c_str());
  CallSink([&](IHttpClientSink* s) { s->OnConnecting(this, h); });
}

void CXPHttpClient::NotifyOnConnected() {
  if ((m_cNotifyFlags & kNotifyConnected) == 0) return;
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnConnected", [this] { NotifyOnConnected(); });
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] notify NotifyOnConnected", static_cast<ull>(m_llId.load()));
  CallSink([&](IHttpClientSink* s) { s->OnConnected(this); });
}

void CXPHttpClient::NotifyOnDownloadStart(std::uint32_t start, std::uint32_t total) {
  if ((m_cNotifyFlags & kNotifyDownloadStart) == 0) return;
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnDownloadStart",
                [this, start, total] { NotifyOnDownloadStart(start, total); });
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] notify OnDownloadStart", static_cast<ull>(m_llId.load()));
  CallSink([&](IHttpClientSink* s) { s->OnDownloadStart(this, start, total); });
}

void CXPHttpClient::NotifyOnProgress(std::uint64_t done, std::uint64_t total, std::uint32_t speed,
                                     std::uint64_t since) {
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

void CXPHttpClient::DeliverRedirectSync(std::string* url) {
  xp::strutf16 u(url->c_str());
  CallSink([&](IHttpClientSink* s) { s->OnRedirected(this, u); });
  *url = toU8(u);
}

void CXPHttpClient::NotifyOnDownloadComplete(std::uint32_t code) {
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnDownloadComplete", [this, code] { NotifyOnDownloadComplete(code); });
    return;
  }
  XPLOG(4, kHttpLogTag, "Id[%llu]  notify OnDownloadComplete dwCode[%u]", static_cast<ull>(m_llId.load()),
        code);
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

void CXPHttpClient::NotifyOnReConnect() {
  if (m_pOwnerTask != nullptr && xptask_current() != m_pOwnerTask) {
    PostToOwner("NotifyOnReConnect", [this] { NotifyOnReConnect(); });
    return;
  }
  XPLOG(3, kHttpLogTag, "Id[%llu] notify OnReConnect", static_cast<ull>(m_llId.load()));
}

}  // namespace morvane::av
