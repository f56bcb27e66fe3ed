#include "avbase/common/XPHttpClient.h"

// The HTTP client's request on its own thread: connect, send, receive and analyse the answer,
// redirect, reconnect and retry, time-outs.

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
  xphttp::ull id = m_llId.load();
  KillTimer(kTimerStopTask);
  XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] Request [%s]....", id, req.url.c_str());
  ResetRequest();
  m_oRequestInfo.multipart = req.multipart;
  bool cracked =
      req.portText.empty() ? CrackUrl(req.url) : CrackUrl(req.url, req.portText, req.lstHosts);
  if (!cracked) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error CrackUrl [%s] Fail", id, req.url.c_str());
    NotifyComplete(kHttpBadUrl);
    return;
  }
  m_pRpDataWriter = std::make_unique<HttpResponseDataWriter>(id);
  if (req.downloadFile.empty()) {
    m_pRpDataWriter->Open(false, nullptr);
  } else {
    if (!m_pRpDataWriter->Open(true, req.downloadFile.c_str())) {
      XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error DataWriter open file fail", id);
      NotifyComplete(kHttpFileError);
      return;
    }
    if (!m_bResume && !req.resume && m_pRpDataWriter->GetLength() > 0 &&
        !m_pRpDataWriter->SetLength0()) {
      XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error DataWriter SetLength0 fail", id);
      NotifyComplete(kHttpFileError);
      return;
    }
  }
  if (req.hasSince) BuildIfModifiedSince(req.since);
  m_oRequestInfo.method = req.method != HTTPMETHOD_GET ? "POST" : "GET";
  if (!req.uploadFile.empty()) {
    m_pRqDataReader = std::make_unique<CDataReader>(id);
    if (!xpfile_exists(req.uploadFile.c_str()) || xpfile_size(req.uploadFile.c_str()) <= 0) {
      XPLOG(1, xphttp::kHttpLogTag,
            xpfile_exists(req.uploadFile.c_str()) ? "Id[%llu] Error DataReader Length = 0"
                                                  : "Id[%llu] Error DataReader File Open fail",
            id);
      NotifyComplete(kHttpBadUrl);
      return;
    }
    if (!m_pRqDataReader->SetFileName(req.uploadFile.c_str(), nullptr)) {
      XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Error DataReader File Open fail", id);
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
  xphttp::ull id = m_llId.load();
  if (!m_pSocket) {
    XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] m_pSocket is NUll, can NOT reuse tcp", id);
    return false;
  }
  if (m_strsockIP.empty()) {
    XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] m_strsockIP is NUll, can NOT reuse tcp", id);
    return false;
  }
  if (m_wsockPort != m_oRequestInfo.port) {
    XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] m_wsockPort[%d] != Request port[%d], can NOT reuse tcp",
          id, m_wsockPort, m_oRequestInfo.port);
    return false;
  }
  for (const auto& h : m_oRequestInfo.lstHosts) {
    if (h == m_strsockIP) return true;
  }
  DeleteSocket();
  XPLOG(4, xphttp::kHttpLogTag,
        "Id[%llu] m_strsockIP[%s] is not in request list, can NOT reuse tcp", id,
        m_strsockIP.c_str());
  return false;
}

void CXPHttpClient::DeleteSocket() {
  std::unique_ptr<CXPITCPSocket> socket;
  {
    std::lock_guard<std::mutex> g(m_socketMutex);
    socket = std::move(m_pSocket);
  }
  if (socket) {
    socket->SetSink(nullptr);
    socket->Close();
  }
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
  xphttp::ull id = m_llId.load();
  if (success && fd > 0) {
    NotifyOnConnected();
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] Connect [%s] socket[%d] <<<<>>>> Success ", id,
          m_oRequestInfo.host.c_str(), static_cast<int>(fd));
    m_strsockIP = m_oRequestInfo.host;
    m_wsockPort = m_oRequestInfo.port;
    m_bReuseTcp = false;
    DeleteSocket();
    std::unique_ptr<CXPITCPSocket> socket(CreateTCPSocket());
    socket->SetSink(this);
    socket->Attach(fd);
    {
      std::lock_guard<std::mutex> g(m_socketMutex);
      m_pSocket = std::move(socket);
    }
    SetSocketRecvBufSize();
    SendRqHead();
  } else {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] Connect Fail [%s]", id, m_oRequestInfo.host.c_str());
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
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] SetSocketRecvBufSize [%d]",
        static_cast<xphttp::ull>(m_llId.load()), kept);
}

void CXPHttpClient::SendRqHead() {
  if (m_bBuildHead) {
    m_strRqHead.clear();
    if (!BuildRqHead(&m_strRqHead) || m_strRqHead.empty()) {
      XPLOG(2, xphttp::kHttpLogTag, "Id[%llu] BuildRqHead failed or strRqHead[%u] == 0",
            static_cast<xphttp::ull>(m_llId.load()), 0u);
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
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] bytes on an idle connection, closing it",
          static_cast<xphttp::ull>(m_llId.load()));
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
  xphttp::ull id = m_llId.load();
  const std::uint8_t* body = m_pRecvBuf.get();
  std::uint32_t bodyLen = m_dwTmpRecvCurPos;
  if (m_strResponseHead.empty()) {
    if (m_dwTmpRecvCurPos < 4) return true;
    const char* text = reinterpret_cast<const char*>(m_pRecvBuf.get());
    const char* end = static_cast<const char*>(memmem(text, m_dwTmpRecvCurPos, "\r\n\r\n", 4));
    if (end == nullptr) {
      if (m_dwTmpRecvCurPos >= kRecvBufLen) {
        XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] before [%u] not recv Head Complete,let it Error",
              id, kRecvBufLen);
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
    XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] AnalyseResp strRqHead[%s]", id,
          m_strResponseHead.c_str());
    if (m_strResponseHead.empty()) {
      XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] strResponseHead Is Empty let is error", id);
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
      XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] strResponseHead !bChunked Content-Length=0,Complete",
            id);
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
        XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] Set Recv File 0 Length",
              static_cast<xphttp::ull>(m_llId.load()));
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
  xphttp::ull id = m_llId.load();
  if (data == nullptr || len == 0) {
    XPLOG(1, xphttp::kHttpLogTag, "WriteContentData Param Error dwLen[%u]", len);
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
      XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] Write Content Len[%u] FAIL", id, len);
      return false;
    }
    return true;
  }
  std::uint64_t held = m_pRpDataWriter->GetLength();
  std::uint64_t room = m_dwContentLength > held ? m_dwContentLength - held : 0;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, room));
  if (n > 0 && !m_pRpDataWriter->Write(data, n)) {
    m_nErrorCode = kHttpFileError;
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] Write Content Len[%u] FAIL", id, n);
    return false;
  }
  *complete = m_pRpDataWriter->GetLength() >= m_dwContentLength;
  m_bExcessBytes = n < len;
  return true;
}

void CXPHttpClient::NotifyComplete(std::uint32_t code) {
  xphttp::ull id = m_llId.load();
  if (m_pRpDataWriter) {
    m_pRpDataWriter->Flush();
    m_pRpDataWriter->CloseFile();
  }
  ClearHeaders();
  ClearFormData();
  std::uint32_t delay = 0;
  if (code > kHttpNotModified) {
    DeleteSocket();
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] $$$$$$$$$$$$$$$$$$$$$$ Fail NotifyComplete nError[%d]",
          id, static_cast<int>(code));
    delay = 2000;
  } else {
    if (m_bWithChunkTrailer && m_pChunker) {
      std::string trailer = m_pChunker->GetTrailerText();
      if (!trailer.empty()) {
        m_strResponseHead += trailer;
        XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] strTrailer[%s]", id, trailer.c_str());
      }
    }
    XPLOG(4, xphttp::kHttpLogTag,
          "Id[%llu] Success NotifyComplete nRetCode[%d] Connection bClose[%d]", id,
          static_cast<int>(code), 0);
    delay = 120000;
  }
  m_bCompleted = true;
  SetTimer(delay, kTimerStopTask, false);
  KillTimer(kTimerRecv);
  NotifyOnDownloadComplete(code);
}

void CXPHttpClient::Redirect() {
  xphttp::ull id = m_llId.load();
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] notify OnRedirected...", id);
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
  xphttp::ull id = m_llId.load();
  KillTimer(kTimerRecv);
  DeleteSocket();
  if (m_oRequestInfo.m_nRedirTimes >= 6) {
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] m_oRequestInfo.m_nRedirTimes[%d] > [%d],FAIL", id,
          static_cast<int>(m_oRequestInfo.m_nRedirTimes), 5);
    NotifyComplete(kHttpFailed);
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] ReConnect,m_nRetryTimes[%d] URL[%s]", id,
        static_cast<int>(m_oRequestInfo.m_nRetryTimes), m_oRequestInfo.url.c_str());
  std::string oldHost = m_oRequestInfo.host;
  std::uint16_t oldPort = m_oRequestInfo.port;
  ClearResponse();
  m_oRequestInfo.lstHosts.clear();
  if (!CrackUrl(m_oRequestInfo.url)) {
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] CrackUrl[%s] Fail", id, m_oRequestInfo.url.c_str());
    NotifyComplete(kHttpFailed);
    return;
  }
  bool carriesBody =
      m_oRequestInfo.method == "POST" && (m_pRqDataReader || m_oRequestInfo.multipart);
  if (carriesBody && (m_oRequestInfo.host != oldHost || m_oRequestInfo.port != oldPort)) {
    XPLOG(1, xphttp::kHttpLogTag, "Id[%llu] a request body is not sent on to [%s:%u]", id,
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
  xphttp::ull id = m_llId.load();
  KillTimer(kTimerRecv);
  DeleteSocket();
  bool noProxy = false;
  if (connectFailed && m_bProxyUsed) {
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] RetryConnect had used proxy, try no proxy", id);
    m_bProxyUsed = false;
    noProxy = true;
  } else if (m_bUncountedRetry) {
    m_bUncountedRetry = false;
  } else if (++m_oRequestInfo.m_nRetryTimes >= m_nMaxRetryTimes) {
    XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] m_oRequestInfo.m_nRetryTimes[%d] <= [%d],FAIL", id,
          static_cast<int>(m_oRequestInfo.m_nRetryTimes), static_cast<int>(m_nMaxRetryTimes));
    NotifyComplete(kHttpNoConnection);
    return;
  }
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] RetryConnect URL[%s]", id, m_oRequestInfo.url.c_str());
  ClearResponse();
  Connect(noProxy);
}

void CXPHttpClient::OnClose(CXPITCPSocket*) {
  xphttp::ull id = m_llId.load();
  XPLOG(3, xphttp::kHttpLogTag, "Id[%llu] OnClose dwTmpRecvCurPos[%u]", id, m_dwTmpRecvCurPos);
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
  xphttp::ull id = m_llId.load();
  if (timerId == kTimerRecv) {
    XPLOG(2, xphttp::kHttpLogTag, "Id[%llu] Data Receive Time Out [%u]s!", id, m_dwRecvTimeout);
    // Also a close-delimited body: a cut body is retried, only the peer's close ends it.
    RetryConnect(false);
  } else if (timerId == kTimerStopTask) {
    XPLOG(4, xphttp::kHttpLogTag, "Id[%llu] Timer of stop task timeout[%u]", id, kTimerStopTask);
    KillTimer(kTimerStopTask);
    StopTask(false);
  } else {
    XPLOG(2, xphttp::kHttpLogTag, "Id[%llu] Timer[%u] Out, but NOT be processed!", id, timerId);
  }
}

}  // namespace morvane::av
