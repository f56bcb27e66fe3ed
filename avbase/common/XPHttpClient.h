#pragma once
// The audio/video stack's HTTP/1.1 client over plain TCP (log tag "xphttp", every line with
// "Id[%llu]"). It downloads a URL into memory (at most 102,400,000 bytes) or a file (resuming a
// partial file with "Range: bytes=N-"), sends a body from memory or a file, uploads multipart
// form data, and reports progress and one completion code to its sink.
//
// Threads: start operations, settings and accessors on the caller's thread; all network work on
// the client's own task thread "HttpClient" (created by the first request, stopped by timer 200:
// 120 s after a success, 2 s after a failure or after the peer closed an idle connection);
// notifications on the owner task given at creation (at once on the client's thread without
// one). Work crosses threads only as queued calls holding the client's scope holder; a call that
// arrives after the client was destroyed is dropped, and destruction waits for a notification
// running on another thread.
//
// A request: optional settings, exactly one start operation (refused while one runs), then
// notifications until OnDownloadComplete(code), then the result accessors. A later request to
// the same host and port reuses the kept connection.
//
// Completion codes (kHttp*): 0 success (also 500 whose body completed; see GetStatusCode),
// 1 not modified (304), 2 failure (bad status line or head, head over 10,240 bytes, bad chunked
// body, more than five redirects, a redirect that cannot be followed, a second 416), 3 401/402
// or the peer closed before a 200/206, 4 download file cannot be opened, emptied or written,
// 5 no connection after the retries, 7 404 or a redirect without Location, 8 503, 10 bad or
// non-"http" URL, or an upload file that cannot be opened or is empty. 0 and 1 keep the
// connection; every other code closes it.
//
// Deviations from the classic client this follows, kept deliberately: only "http" URLs are
// fetched; header names and values with CR or LF are refused; the logged request head masks
// Authorization, Proxy-Authorization and Cookie values; a 303 continues as GET without a body
// and a body is never sent to another host or port (the redirect completes with 2); a 416 on a
// resumed download makes one fresh attempt from byte 0; bytes arriving on an idle kept
// connection close it; a body cut by the receive time-out is retried (only the peer's close ends
// a close-delimited body); a file never receives bytes past Content-Length; server-chosen file
// names keep only their last path component.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/common/HttpBody.h"
#include "avbase/common/HttpTCPConnector.h"
#include "avbase/common/RefCount.h"
#include "avbase/common/XPSocket.h"
#include "avbase/common/XPTimer.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

class CXPTaskBase;
class IHttpClient;

enum : std::uint32_t {
  kHttpOk = 0,
  kHttpNotModified = 1,
  kHttpFailed = 2,
  kHttpUnauthorized = 3,
  kHttpFileError = 4,
  kHttpNoConnection = 5,
  kHttpNotFound = 7,
  kHttpUnavailable = 8,
  kHttpBadUrl = 10,
};

enum : std::uint32_t { HTTPMETHOD_GET = 0, HTTPMETHOD_POST = 1 };

// Notification flags (SetNotifyFlags); redirect and completion are always sent.
enum : std::uint8_t {
  kNotifyConnecting = 1,
  kNotifyConnected = 2,
  kNotifyDownloadStart = 4,
  kNotifyProgress = 16
};

struct tagHttpTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;      // 1-12
  std::uint16_t wDayOfWeek = 0;  // 0 = Sunday
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

class IHttpClientSink {
 public:
  virtual ~IHttpClientSink() = default;
  virtual void OnConnecting(IHttpClient* client, const xp::strutf16& host) = 0;
  virtual void OnConnected(IHttpClient* client) = 0;
  virtual void OnDownloadStart(IHttpClient* client, std::uint32_t start, std::uint32_t total) = 0;
  virtual void OnProgress(IHttpClient* client, std::uint64_t done, std::uint64_t total,
                          std::uint32_t bytesPerSecond, std::uint64_t sinceLast) = 0;
  // With SetSyncRedirect the URL may be changed (called on the client's thread).
  virtual void OnRedirected(IHttpClient* client, xp::strutf16& url) = 0;
  virtual void OnDownloadComplete(IHttpClient* client, std::uint32_t code) = 0;
};

// The counted form of the sink: add-referenced around each call.
class IHttpClientSinkRef : public CRefCountSafe, public IHttpClientSink {};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  virtual void SetSink(IHttpClientSink* sink) = 0;
  virtual void SetTimeOut(std::uint32_t connectMs, std::uint32_t recvMs,
                          std::uint32_t maxRetries) = 0;
  virtual void SetUseProxy(bool on) = 0;
  virtual void SetBindAddr(const xp::strutf8& ip, std::uint16_t port) = 0;
  virtual void GetBindAddr(xp::strutf8* ip, std::uint16_t* port) = 0;
  virtual void SetId(std::uint64_t id) = 0;
  virtual std::uint64_t GetId() = 0;
  virtual void SetUseGBK(bool on) = 0;
  virtual void SetUseCookie(bool on) = 0;
  virtual void SetResume(bool on) = 0;
  virtual void SetSyncRedirect(bool on) = 0;
  virtual void SetNotifyFlags(std::uint8_t flags) = 0;
  virtual bool SetUserObject(CRefCount* object) = 0;
  virtual bool GetUserObject(CRefCount** out) = 0;
  virtual bool SetUserData(void* data) = 0;
  virtual bool GetUserData(void** out) = 0;
  virtual bool SetUserParam(int param) = 0;
  virtual int GetUserParam() = 0;
  // One raw header line; false when it holds CR or LF.
  virtual bool AddHeaderLine(const xp::strutf16& line) = 0;
  virtual bool AddHeader(const xp::strutf16& name, const xp::strutf16& value) = 0;
  virtual bool AddHeader(const xp::strutf16& name, std::uint32_t number) = 0;
  virtual void ClearHeaders() = 0;
  virtual void AddFormData(const xp::strutf16& name, const xp::strutf16& value) = 0;
  virtual void ClearFormData() = 0;
  virtual bool IsRunning() = 0;
  virtual bool Download(const xp::strutf8& url, const xp::strutf8& file, const tagHttpTime* since,
                        bool resume) = 0;
  virtual bool Download(const xp::strutf16& url, const xp::strutf16& file, const tagHttpTime* since,
                        bool resume) = 0;
  virtual bool Download(const xp::strutf16& path, const xp::strutf16& port,
                        const std::vector<xp::strutf8>& hosts, const xp::strutf16& file,
                        const tagHttpTime* since, bool resume) = 0;
  // Into memory.
  virtual bool Download(const xp::strutf16& url, const tagHttpTime* since) = 0;
  virtual bool HttpRequestToBuffer(const xp::strutf16& url, std::uint32_t method,
                                   const std::uint8_t* body, std::uint32_t len) = 0;
  virtual bool HttpRequestToBuffer(const xp::strutf16& path, const xp::strutf16& port,
                                   const std::vector<xp::strutf8>& hosts, std::uint32_t method,
                                   const std::uint8_t* body, std::uint32_t len) = 0;
  // A ready head and body to one host; completes like the other start operations.
  virtual bool Post(const char* host, std::uint16_t port, const xp::strutf8& head,
                    const xp::strutf8& body) = 0;
  virtual bool Upload(const xp::strutf16& url, const xp::strutf16& file) = 0;
  virtual bool Upload(const xp::strutf8& url, const std::uint8_t* body, std::uint32_t len) = 0;
  virtual bool Upload(const xp::strutf16& url, const std::uint8_t* body, std::uint32_t len) = 0;
  virtual bool UploadFormData(const xp::strutf16& url, const char16_t* field,
                              const char16_t* filePath) = 0;
  virtual bool UploadFormData(const xp::strutf16& url, const char16_t* field,
                              const std::uint8_t* data, std::uint32_t len,
                              const char16_t* fileName) = 0;
  virtual void Stop() = 0;
  virtual bool GetResponseHead(xp::strutf16* out) = 0;
  virtual bool GetDownloadedBuffer(const std::uint8_t** data, std::uint32_t* len) = 0;
  virtual bool GetDownloadFileName(xp::strutf16* out) = 0;
  virtual bool QueryInfo(const xp::strutf16& name, xp::strutf16* value, bool trim) = 0;
  virtual bool QueryInfo(const xp::strutf16& name, std::uint32_t* value) = 0;
  virtual bool QueryInfo(const xp::strutf8& name, xp::strutf8* value, bool trim) = 0;
  virtual std::uint32_t GetStatusCode() = 0;
  virtual bool GetResponseFileName(const xp::strutf16& header, xp::strutf16* name) = 0;
  virtual bool Upload(const xp::strutf16& url, const xp::strutf16& file, std::uint64_t start) = 0;
  virtual void GetSockAddr(xp::strutf8* ip, std::uint16_t* port) = 0;
  virtual void GetServerAddr(xp::strutf8* ip, std::uint16_t* port) = 0;
  virtual std::int64_t GetSocket() = 0;
  virtual void SetSinkRef(IHttpClientSinkRef* sink) = 0;
};

// A new client bound to the owner task (referenced; may be null). The caller deletes it.
IHttpClient* CreateHttpClient(CXPTaskBase* owner);

// The target of an absolute or relative reference against `base`.
std::string ResolveRelativeUrl(const std::string& base, const std::string& reference);

}  // namespace morvane::av
