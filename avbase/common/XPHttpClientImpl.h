#pragma once
// CXPHttpClient, the implementation of IHttpClient (see XPHttpClient.h for the contract).
//
// Request course on the client's thread:
//   Request: reset, crack the URL, open the writer and reader, then reuse the kept connection
//     (same port, host in the request's list) or Connect.
//   Connect -> OnConnect -> SendRqHead -> SendRqData/OnSend (head, body, multipart tail)
//   OnRecv -> ReadResponse -> AnalyseResp (head: status line, status table, headers; then
//     body pieces through WriteContentData) -> NotifyComplete(code)
//   Failed step with the reconnect flag: 3xx -> redirect step -> ReConnect; else RetryConnect.
//   OnClose: kept connection before any answer byte, or a cut 200/206 body -> RetryConnect;
//     a close-delimited 200/206 -> 0; otherwise 3.
//   Timer 100 (receive time-out, re-armed by every read and send progress) -> RetryConnect.
//   Timer 200 -> StopTask: ends the client's thread.
// RetryConnect counts attempts up to the maximum (default 3) and completes with 5; a failure
// through the proxy first retries once directly, uncounted; the one fresh attempt after a 416
// is uncounted too.
//
// Fields touched by the caller's thread (settings, headers, form fields) are set before a
// start operation, as the interface requires; m_bRunning and the id counter are atomic.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avbase/common/XPHttpClient.h"

namespace morvane::av {

class CXPTaskIO;
class CXPHttpClient;

// Does nothing with cookies: nothing is kept, so no Cookie line is ever sent.
class CHttpCookieStore {
 public:
  explicit CHttpCookieStore(std::uint64_t id) : m_id(id) {}
  bool GetCookie(const char* url, std::uint32_t flags, std::string* out);
  bool SetRawCookie(const char* url, const char* line);

 private:
  std::uint64_t m_id;
};

struct tagHttpRequest {
  std::string url;  // the path in the host-list forms
  std::string portText;
  std::vector<std::string> lstHosts;
  std::uint32_t method = HTTPMETHOD_GET;
  std::string body;
  std::string uploadFile;
  std::string downloadFile;  // empty: into memory
  bool hasSince = false;
  tagHttpTime since;
  bool resume = false;
  bool multipart = false;
  std::uint64_t uploadStart = 0;
};

struct tagHttpRequestInfo {
  std::string host;
  std::vector<std::string> lstHosts;
  std::uint16_t port = 0;
  std::string method;
  std::string url;
  std::string path = "/";
  std::string ifModifiedSince;
  std::uint32_t m_nRetryTimes = 0;
  std::uint32_t m_nRedirTimes = 0;
  bool multipart = false;
  std::string boundary;
  std::string strFormDatas;
};

// A queued call: a name and a closure holding copies of its arguments.
class tagCallTaskArg : public CRefCountSafe {
 public:
  tagCallTaskArg(const char* name, std::function<void()> fn) : m_name(name), m_fn(std::move(fn)) {}
  const char* m_name;
  std::function<void()> m_fn;
};

// The target of every queued call of a client. Runs a call only while the client is there and
// counts it as in flight; the client's destructor clears it and waits for calls running on
// other threads (a call on the destroying thread itself may be the one destroying it).
class CHttpClientHolder : public CRefCountSafe {
 public:
  explicit CHttpClientHolder(CXPHttpClient* owner) : m_pOwner(owner) {}
  CRefCount* GetRefObject() override { return nullptr; }
  bool IsValid() override;
  std::int32_t xp_asyn_call(tagCallTaskArg* arg);
  void DetachAndWait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_idle;
  CXPHttpClient* m_pOwner;                  // guarded by m_mutex
  std::vector<std::thread::id> m_inFlight;  // guarded by m_mutex
};

class CXPHttpClient : public IHttpClient,
                      public CHttpTCPConnectorSink,
                      public CXPITCPSocketSink,
                      public CXPTimer {
 public:
  static constexpr std::uint32_t kRecvBufLen = 10240;
  static constexpr std::uint32_t kTimerRecv = 100;
  static constexpr std::uint32_t kTimerStopTask = 200;

  explicit CXPHttpClient(CXPTaskBase* owner);
  ~CXPHttpClient() override;
  CXPHttpClient(const CXPHttpClient&) = delete;
  CXPHttpClient& operator=(const CXPHttpClient&) = delete;

  // --- IHttpClient ---
  void SetSink(IHttpClientSink* sink) override { m_pSink = sink; }
  void SetTimeOut(std::uint32_t connectMs, std::uint32_t recvMs, std::uint32_t maxRetries) override;
  void SetUseProxy(bool on) override { m_bUseProxy = on; }
  void SetBindAddr(const xp::strutf8& ip, std::uint16_t port) override;
  void GetBindAddr(xp::strutf8* ip, std::uint16_t* port) override;
  void SetId(std::uint64_t id) override { m_llId = id; }
  std::uint64_t GetId() override { return m_llId; }
  void SetUseGBK(bool on) override { m_bUseGBK = on; }
  void SetUseCookie(bool on) override { m_bUseCookie = on; }
  void SetResume(bool on) override { m_bResume = on; }
  void SetSyncRedirect(bool on) override { m_bSyncRedirect = on; }
  void SetNotifyFlags(std::uint8_t flags) override { m_cNotifyFlags = flags; }
  bool SetUserObject(CRefCount* object) override;
  bool GetUserObject(CRefCount** out) override;
  bool SetUserData(void* data) override;
  bool GetUserData(void** out) override;
  bool SetUserParam(int param) override;
  int GetUserParam() override { return m_nUserParam; }
  bool AddHeaderLine(const xp::strutf16& line) override;
  bool AddHeader(const xp::strutf16& name, const xp::strutf16& value) override;
  bool AddHeader(const xp::strutf16& name, std::uint32_t number) override;
  void ClearHeaders() override;
  void AddFormData(const xp::strutf16& name, const xp::strutf16& value) override;
  void ClearFormData() override;
  bool IsRunning() override { return m_bRunning.load(); }
  bool Download(const xp::strutf8& url, const xp::strutf8& file, const tagHttpTime* since,
                bool resume) override;
  bool Download(const xp::strutf16& url, const xp::strutf16& file, const tagHttpTime* since,
                bool resume) override;
  bool Download(const xp::strutf16& path, const xp::strutf16& port,
                const std::vector<xp::strutf8>& hosts, const xp::strutf16& file,
                const tagHttpTime* since, bool resume) override;
  bool Download(const xp::strutf16& url, const tagHttpTime* since) override;
  bool HttpRequestToBuffer(const xp::strutf16& url, std::uint32_t method, const std::uint8_t* body,
                           std::uint32_t len) override;
  bool HttpRequestToBuffer(const xp::strutf16& path, const xp::strutf16& port,
                           const std::vector<xp::strutf8>& hosts, std::uint32_t method,
                           const std::uint8_t* body, std::uint32_t len) override;
  bool Post(const char* host, std::uint16_t port, const xp::strutf8& head,
            const xp::strutf8& body) override;
  bool Upload(const xp::strutf16& url, const xp::strutf16& file) override;
  bool Upload(const xp::strutf8& url, const std::uint8_t* body, std::uint32_t len) override;
  bool Upload(const xp::strutf16& url, const std::uint8_t* body, std::uint32_t len) override;
  bool UploadFormData(const xp::strutf16& url, const char16_t* field,
                      const char16_t* filePath) override;
  bool UploadFormData(const xp::strutf16& url, const char16_t* field, const std::uint8_t* data,
                      std::uint32_t len, const char16_t* fileName) override;
  void Stop() override;
  bool GetResponseHead(xp::strutf16* out) override;
  bool GetDownloadedBuffer(const std::uint8_t** data, std::uint32_t* len) override;
  bool GetDownloadFileName(xp::strutf16* out) override;
  bool QueryInfo(const xp::strutf16& name, xp::strutf16* value, bool trim) override;
  bool QueryInfo(const xp::strutf16& name, std::uint32_t* value) override;
  bool QueryInfo(const xp::strutf8& name, xp::strutf8* value, bool trim) override;
  std::uint32_t GetStatusCode() override { return m_dwResponseStatusCode.load(); }
  bool GetResponseFileName(const xp::strutf16& header, xp::strutf16* name) override;
  bool Upload(const xp::strutf16& url, const xp::strutf16& file, std::uint64_t start) override;
  void GetSockAddr(xp::strutf8* ip, std::uint16_t* port) override;
  void GetServerAddr(xp::strutf8* ip, std::uint16_t* port) override;
  std::int64_t GetSocket() override;
  void SetSinkRef(IHttpClientSinkRef* sink) override;

  // --- own operations ---
  void StartTask();
  void StopTask(bool force);
  void RetryConnectNoProxyFallback() { RetryConnect(false); }
  void ReConnect();
  bool CanReuseTcp();
  void Connect() { Connect(false); }
  void OnConnect(bool success, std::int64_t fd) override;
  void OnRecv(CXPITCPSocket* socket) override;
  void OnSend(CXPITCPSocket* socket) override;
  void OnClose(CXPITCPSocket* socket) override;
  void OnTimer(std::uint32_t timerId) override;

  void SetUseIEProxy(bool on);
  bool AddHeaderHex(const char* name, const std::uint8_t* bytes, std::uint32_t len);
  bool GetWriterFileName(std::string* out);
  bool IsSuccessStatus() const;
  bool IsRedirectStatus() const;
  bool MoveDownloadFile(const std::string& target, bool remove);
  bool GetLastModifyTime(tagHttpTime* out);

  // --- the text side, callable on the thread that owns the request state ---
  bool CrackUrl(const std::string& url);
  bool CrackUrl(const std::string& path, const std::string& portText,
                const std::vector<std::string>& hosts);
  void BuildIfModifiedSince(const tagHttpTime& time);
  bool BuildRqHead(std::string* out);
  bool AnalyseCodeHead();
  bool QueryInfoText(const std::string& name, std::string* value, bool trim) const;
  bool AnalyseLocation();
  const tagHttpRequestInfo& RequestInfoForTesting() const { return m_oRequestInfo; }
  // Hands the client a writer and a reader (owned) and a method, as a request would.
  void SetBodiesForTesting(HttpResponseDataWriter* writer, CDataReader* reader, const char* method);
  void SetResponseHeadForTesting(const std::string& head) { m_strResponseHead = head; }
  bool IsTaskRunningForTesting();

 private:
  friend class CHttpClientHolder;

  // Start operations: checks done; sets m_bRunning and hands the record to the client thread.
  bool Start(tagHttpRequest req);
  // The form uploads' common start: refused while running, or with no part to add and none
  // kept; makes the boundary once and fills `r` as a multipart POST to `url`.
  bool BeginFormUpload(const xp::strutf16& url, bool hasPart, tagHttpRequest* r);
  // Adds the head of a file part with `disposition` ("\r\nContent-Disposition: ...").
  void AddFilePartHead(const std::string& disposition);
  void Request(const tagHttpRequest& req);
  void ResetRequest();
  void PostToIO(const char* name, std::function<void()> fn);
  void PostToOwner(const char* name, std::function<void()> fn);
  // Runs `fn` on the client's thread and waits; at once without a running thread.
  void RunOnIOSync(const std::function<void()>& fn);
  void TakeId();
  void Connect(bool noProxy);
  void SetSocketRecvBufSize();
  void SendRqHead();
  void SendRqData(bool* progress);
  // The reader being sent: the body, then the multipart closing line.
  CDataReader* SendingReader();
  bool MoreToSend();
  bool ReadResponse(bool* complete);
  bool AnalyseResp(bool* complete);
  bool AnalyseStatus();
  void AnalyseHeaders();
  bool WriteContentData(const std::uint8_t* data, std::uint32_t len, bool* complete);
  void NotifyComplete(std::uint32_t code);
  void Redirect();
  void RetryConnect(bool connectFailed);
  void ClearResponse();
  void DeleteSocket();
  void CleanupOnIO();
  void ReportProgress(bool sending, bool final);
  void DeliverRedirectSync(std::string* url);

  void NotifyOnConnecting(const std::string& host);
  void NotifyOnConnected();
  void NotifyOnDownloadStart(std::uint32_t start, std::uint32_t total);
  void NotifyOnProgress(std::uint64_t done, std::uint64_t total, std::uint32_t speed,
                        std::uint64_t since);
  void NotifyOnRedirected(const std::string& url);
  void NotifyOnDownloadComplete(std::uint32_t code);
  void NotifyOnReConnect();
  template <typename F>
  void CallSink(F f);

  CHttpClientHolder* m_pHolder;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bCompleted{false};
  tagHttpRequestInfo m_oRequestInfo;
  std::unique_ptr<std::uint8_t[]> m_pRecvBuf;
  std::uint32_t m_dwTmpRecvCurPos = 0;
  std::string m_strResponseHead;
  std::atomic<std::uint32_t> m_dwResponseStatusCode{0};
  std::uint32_t m_dwContentLength = 0;
  bool m_bChunked = false;
  bool m_bWithChunkTrailer = false;
  std::map<std::string, std::string> m_headerMap;  // host, accept, user-agent, pragma
  std::string m_strExtraHeaders;
  CRefCount* m_pUserObject = nullptr;
  void* m_pUserData = nullptr;
  int m_nUserParam = -1;
  std::unique_ptr<CDataReader> m_pRqDataReader;
  std::unique_ptr<CDataReader> m_pTailReader;
  std::unique_ptr<HttpResponseDataWriter> m_pRpDataWriter;
  std::unique_ptr<CHttpCookieStore> m_pCookie;
  std::unique_ptr<CHttpTCPConnector> m_pConnector;
  std::vector<std::unique_ptr<CHttpTCPConnector>> m_deadConnectors;
  std::unique_ptr<Chunker> m_pChunker;
  std::uint64_t m_nextProgressSecond = 0;
  bool m_bResume = false;
  bool m_bReuseTcp = false;
  std::string m_strsockIP;
  std::uint16_t m_wsockPort = 0;
  std::string m_bindIp;
  std::uint16_t m_bindPort = 0;
  bool m_bUseGBK = false;
  bool m_bUseCookie = true;
  bool m_bSyncRedirect = false;
  std::uint8_t m_cNotifyFlags = 8;
  std::uint32_t m_nReconnectFlag = 0;
  std::uint32_t m_nErrorCode = 0;
  bool m_b416Retried = false;
  bool m_bExcessBytes = false;  // the last read held bytes past the response
  bool m_bUncountedRetry = false;
  IHttpClientSink* m_pSink = nullptr;
  IHttpClientSinkRef* m_pSinkRef = nullptr;
  CXPTaskBase* m_pOwnerTask;
  std::mutex m_taskMutex;          // guards m_pIOTask
  CXPTaskIO* m_pIOTask = nullptr;  // one reference
  // The connection, made, used and closed on the client's thread. The accessors of other
  // threads (`GetSocket`, `GetServerAddr`) read it under m_socketMutex, which the client's thread
  // takes only to publish or take the pointer: a socket is closed and freed outside the lock, once
  // no accessor can reach it. m_socketMutex is taken alone (no other lock inside or around it).
  std::mutex m_socketMutex;
  std::unique_ptr<CXPITCPSocket> m_pSocket;
  std::string m_strRqHead;
  std::uint32_t m_dwHeadSent = 0;
  bool m_bTailQueued = false;
  std::uint32_t m_nMaxRetryTimes = 3;
  bool m_bBuildHead = true;
  // Serialises starting and stopping the IO task. Lock order: m_lock before m_taskMutex. Neither
  // is held while waiting on the IO thread or joining it.
  std::mutex m_lock;
  bool m_bStopping = false;  // guarded by m_lock: a stop is under way
  std::atomic<std::uint64_t> m_llId{0};
  std::uint32_t m_dwConnectTimeout = 5000;
  std::uint32_t m_dwRecvTimeout = 60000;
  bool m_bUseProxy = false;
  bool m_bProxyUsed = false;
};

}  // namespace morvane::av
