#include "avbase/common/XPHttpClient.h"

// The HTTP client's start operations: each checks and records a request on the caller's thread
// and hands it to the client's thread.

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

// A client runs one request at a time: a start while one runs is refused with its line.
template <class Running, class Id>
bool RefusedWhileRunning(const Running& running, const Id& id, const char* op,
                         const xp::strutf16& url) {
  if (!running.load()) return false;
  XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error %s,m_bRunning[%d] [%s]",
        static_cast<xphttp::ull>(id.load()), op, 1, xphttp::toU8(url).c_str());
  return true;
}

}  // namespace

bool CXPHttpClient::Start(tagHttpRequest req) {
  m_bRunning = true;
  StartTask();
  PostToIO("Request", [this, req = std::move(req)] { Request(req); });
  return true;
}

bool CXPHttpClient::Download(const xp::strutf8& url, const xp::strutf8& file,
                             const tagHttpTime* since, bool resume) {
  xphttp::ull id = m_llId.load();
  if (url.empty() || file.empty()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error Download,Param Error", id);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error Download,m_bRunning[%d] [%s]", id, 1,
          url.c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = xphttp::toU8(url);
  r.downloadFile = xphttp::toU8(file);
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
  xphttp::ull id = m_llId.load();
  if (hosts.empty()) {
    XPLOG(2, xphttp::kHttpLogTag, "Id[%llu] Download:strHost is empty", id);
    return false;
  }
  if (file.empty()) {
    XPLOG(2, xphttp::kHttpLogTag, "Id[%llu] Download:strFileName is empty", id);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Download is Running", id);
    return false;
  }
  tagHttpRequest r;
  r.url = xphttp::toU8(path);
  r.portText = xphttp::toU8(port);
  for (const auto& h : hosts) r.lstHosts.push_back(xphttp::toU8(h));
  r.downloadFile = xphttp::toU8(file);
  if (since != nullptr) {
    r.hasSince = true;
    r.since = *since;
  }
  r.resume = resume;
  return Start(std::move(r));
}

bool CXPHttpClient::Download(const xp::strutf16& url, const tagHttpTime* since) {
  if (url.empty()) return false;
  if (RefusedWhileRunning(m_bRunning, m_llId, "Download", url)) return false;
  tagHttpRequest r;
  r.url = xphttp::toU8(url);
  if (since != nullptr) {
    r.hasSince = true;
    r.since = *since;
  }
  return Start(std::move(r));
}

bool CXPHttpClient::HttpRequestToBuffer(const xp::strutf16& url, std::uint32_t method,
                                        const std::uint8_t* body, std::uint32_t len) {
  if (method > HTTPMETHOD_POST || url.empty()) return false;
  if (RefusedWhileRunning(m_bRunning, m_llId, "HttpRequestToBuffer", url)) return false;
  tagHttpRequest r;
  r.url = xphttp::toU8(url);
  r.method = method;
  if (body != nullptr && len > 0) r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::HttpRequestToBuffer(const xp::strutf16& path, const xp::strutf16& port,
                                        const std::vector<xp::strutf8>& hosts, std::uint32_t method,
                                        const std::uint8_t* body, std::uint32_t len) {
  xphttp::ull id = m_llId.load();
  if (hosts.empty()) {
    XPLOG(2, xphttp::kHttpLogTag, "Id[%llu]  HttpRequestToBuffer:strHost is empty", id);
    return false;
  }
  if (method > HTTPMETHOD_POST) {
    XPLOG(2, xphttp::kHttpLogTag,
          "Id[%llu]  HttpRequestToBuffer:nMethod[%d] should be HTTPMETHOD_GET[%d] or "
          "HTTPMETHOD_POST[%d]",
          id, static_cast<int>(method), 0, 1);
    return false;
  }
  if (m_bRunning.load()) {
    XPLOG(1, xphttp::kHttpLogTag,
          "Id[%llu]  HttpRequestToBuffer:Error HttpRequestToBuffer, m_bRunning[%d]", id, 1);
    return false;
  }
  tagHttpRequest r;
  r.url = xphttp::toU8(path);
  r.portText = xphttp::toU8(port);
  for (const auto& h : hosts) r.lstHosts.push_back(xphttp::toU8(h));
  r.method = method;
  if (body != nullptr && len > 0) r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const xp::strutf16& file) {
  return Upload(url, file, 0);
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const xp::strutf16& file, std::uint64_t start) {
  if (url.empty()) return false;
  if (RefusedWhileRunning(m_bRunning, m_llId, "Upload", url)) return false;
  tagHttpRequest r;
  r.url = xphttp::toU8(url);
  r.method = HTTPMETHOD_POST;
  r.uploadFile = xphttp::toU8(file);
  r.uploadStart = start;
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf8& url, const std::uint8_t* body, std::uint32_t len) {
  if (len == 0 || body == nullptr || url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error Upload,m_bRunning[%d] [%s]",
          static_cast<xphttp::ull>(m_llId.load()), 1, url.c_str());
    return false;
  }
  tagHttpRequest r;
  r.url = xphttp::toU8(url);
  r.method = HTTPMETHOD_POST;
  r.body.assign(reinterpret_cast<const char*>(body), len);
  return Start(std::move(r));
}

bool CXPHttpClient::Upload(const xp::strutf16& url, const std::uint8_t* body, std::uint32_t len) {
  return Upload(xp::strutf8(url), body, len);
}

bool CXPHttpClient::BeginFormUpload(const xp::strutf16& url, bool hasPart, tagHttpRequest* r) {
  xphttp::ull id = m_llId.load();
  if (url.empty()) return false;
  if (m_bRunning.load()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error UploadFormData,m_bRunning[%d] [%s]", id, 1,
          xphttp::toU8(url).c_str());
    return false;
  }
  if (!hasPart && m_oRequestInfo.strFormDatas.empty()) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error strFormDatas IsEmpty", id);
    return false;
  }
  if (m_oRequestInfo.boundary.empty()) {
    static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 6; ++i) {
      m_oRequestInfo.boundary.push_back(kChars[static_cast<unsigned>(xp_rand()) % 62]);
    }
  }
  r->url = xphttp::toU8(url);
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
  std::string path = xphttp::toU8(filePath);
  tagHttpRequest r;
  if (!BeginFormUpload(url, !path.empty(), &r)) return false;
  std::string name = xphttp::toU8(field);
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
  std::string name = xphttp::toU8(field);
  if (!name.empty() && data != nullptr && len > 0) {
    r.body.assign(reinterpret_cast<const char*>(data), len);
    std::string fname = fileName != nullptr ? xpfile_name_of(xphttp::toU8(fileName).c_str()) : "";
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
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error Post,m_bRunning[%d] [%s]",
          static_cast<xphttp::ull>(m_llId.load()), 1, host);
    return false;
  }
  m_bRunning = true;
  StartTask();
  PostToIO("Post",
           [this, h = std::string(host), port, hd = xphttp::toU8(head), b = xphttp::toU8(body)] {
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

}  // namespace morvane::av
