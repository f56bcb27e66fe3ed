#include "avbase/common/HttpTCPConnector.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/XPProxy.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xpstl.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

namespace morvane::av {

namespace {

constexpr const char* kConnectorTag = "Http";

// The text of the one address the resolver gives for `host`, or empty.
xp::strutf8 resolveOne(const char* host) {
  xpnet_addr_list list{};
  bool flag = false;
  if (!xpnet_gethostbyname6_ex(host, &list, &flag) || list.count == 0) return xp::strutf8();
  char text[INET6_ADDRSTRLEN] = {};
  xpnet_ntop(reinterpret_cast<const sockaddr*>(&list.addrs[0]), text, sizeof text);
  return xp::strutf8(text);
}

}  // namespace

// ---- reverse connections ----

struct CXPReverseTCPCnnSocket::Answer : CRefCountSafe {
  bool success = false;
  std::int64_t fd = -1;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  int requestId = 0;
};

CXPReverseTCPCnnSocket::CXPReverseTCPCnnSocket(CXPIReverseTcpSocketCreater* creater,
                                               CXPTaskBase* task)
    : m_pHolder(new CScopeHolder<CXPReverseTCPCnnSocket>(this)),
      m_pCreater(creater),
      m_pTask(task) {
  if (m_pTask != nullptr) m_pTask->AddRef();
}

CXPReverseTCPCnnSocket::~CXPReverseTCPCnnSocket() {
  if (m_pCreater != nullptr) m_pCreater->CancelReverseTcpSocket(m_nRequestId);
  if (m_pTask != nullptr) m_pTask->Release();
  m_pHolder->Detach();  // answers still queued find no socket
}

bool CXPReverseTCPCnnSocket::Connect(const char* ip, std::uint16_t port, std::uint32_t timeoutMs) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_pCreater == nullptr) return true;
  m_nRequestId = std::abs(static_cast<int>(xp_gettickcount()));
  const std::uint32_t addr = xpnet_inet_addr(ip);  // an absent text gives 255.255.255.255
  const std::uint64_t address = static_cast<std::uint64_t>(addr) | static_cast<std::uint64_t>(port)
                                                                       << 32;
  m_pCreater->CreateReverseTcpSocket(address, m_nRequestId, this, timeoutMs);
  return true;
}

void CXPReverseTCPCnnSocket::OnCreatReverseTcpSocket(bool success, std::int64_t fd,
                                                     std::uint32_t ip, std::uint16_t port,
                                                     int requestId) {
  auto* answer = new Answer;
  answer->success = success;
  answer->fd = fd;
  answer->ip = ip;
  answer->port = port;
  answer->requestId = requestId;
  if (m_pTask != nullptr && xpthread_selfid() != m_pTask->GetThreadId()) {
    m_pTask->PushTask(CScopeCall(m_pHolder, this, &CXPReverseTCPCnnSocket::RunAnswer, answer));
    answer->Release();
    return;
  }
  RunAnswer(answer);
  answer->Release();
}

std::int32_t CXPReverseTCPCnnSocket::RunAnswer(Answer* answer) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_pSink == nullptr || answer->requestId != m_nRequestId) return 0;
  m_hSocket = answer->fd;
  m_pSink->OnConnect(answer->fd != -1 && answer->success, this, 0);
  return 0;
}

// ---- connector ----

CHttpTCPConnector::CHttpTCPConnector(std::uint64_t id, bool useProxy, bool useReverse)
    : m_bUseReverse(useReverse), m_bUseProxy(useProxy), m_uId(id) {}

CHttpTCPConnector::~CHttpTCPConnector() {
  delete m_pSocket;
  if (m_pReverseTask != nullptr) m_pReverseTask->Release();
}

void CHttpTCPConnector::SetBindAddr(const char* ip, std::uint16_t port) {
  m_strBindIp = ip;
  m_uBindPort = port;
}

void CHttpTCPConnector::SetReverseTask(CXPTaskBase* task) {
  if (task != nullptr) task->AddRef();
  if (m_pReverseTask != nullptr) m_pReverseTask->Release();
  m_pReverseTask = task;
}

bool CHttpTCPConnector::GetCurIP(xp::strutf8* ip) const {
  if (ip == nullptr || m_ips.empty()) return false;
  *ip = m_ips.front();
  return true;
}

bool CHttpTCPConnector::GetNextIP(xp::strutf8* ip) {
  LANTREL_DCHECK_ON(m_checker);
  if (!m_ips.empty()) m_ips.erase(m_ips.begin());
  return GetCurIP(ip);
}

bool CHttpTCPConnector::InternalConnect(const xp::strutf8& ip, std::uint16_t port) {
  LANTREL_DCHECK_ON(m_checker);
  delete m_pSocket;
  m_pSocket = nullptr;
  if (m_bUseReverse) {
    m_pSocket = new CXPReverseTCPCnnSocket(m_pCreater, m_pReverseTask);
  } else if (m_bUseProxy) {
    m_pSocket = CreateTCPCnnSocket();
  } else {
    m_pSocket = new CXPTCPCnnSocket;
  }
  if (m_pSocket == nullptr) return false;
  m_pSocket->SetSink(this);
  m_pSocket->SetBindAddr(m_strBindIp.c_str(), m_uBindPort);
  return m_pSocket->Connect(ip.c_str(), port, m_uTimeout);
}

bool CHttpTCPConnector::StartFromFront(const char* firstLine, const char* failedLine,
                                       const char* nextLine) {
  xp::strutf8 ip;
  if (!GetCurIP(&ip)) return false;
  XPLOG(3, kConnectorTag, firstLine, static_cast<unsigned long long>(m_uId), ip.c_str(), m_uPort);
  if (InternalConnect(ip, m_uPort)) return true;
  XPLOG(2, kConnectorTag, failedLine, static_cast<unsigned long long>(m_uId), ip.c_str(), m_uPort);
  while (GetNextIP(&ip)) {
    XPLOG(3, kConnectorTag, nextLine, static_cast<unsigned long long>(m_uId), ip.c_str(), m_uPort);
    if (InternalConnect(ip, m_uPort)) return true;
    XPLOG(2, kConnectorTag, failedLine, static_cast<unsigned long long>(m_uId), ip.c_str(),
          m_uPort);
  }
  return false;
}

bool CHttpTCPConnector::Connect(const std::vector<xp::strutf8>& hosts, std::uint16_t port,
                                std::uint32_t timeoutMs) {
  LANTREL_DCHECK_ON(m_checker);
  if (hosts.empty() || port == 0) {
    XPLOG(2, kConnectorTag, "Id[%llu] Connect:strIPs is empty or wPort[%hu] is 0",
          static_cast<unsigned long long>(m_uId), port);
    return false;
  }
  m_uTimeout = timeoutMs == 0 ? 5000 : timeoutMs;
  m_uPort = port;
  m_ips.clear();
  xpstl::map<xp::strutf8, int> seen;  // addresses already listed
  for (const xp::strutf8& host : hosts) {
    XPLOG(4, kConnectorTag, "gethostbyname of ip %s", host.c_str());
    xp::strutf8 text = resolveOne(host.c_str());
    if (text.empty()) {
      XPLOG(2, kConnectorTag, "Id[%llu] gethostbyname fail for host [%s]",
            static_cast<unsigned long long>(m_uId), host.c_str());
      continue;
    }
    if (seen.insert(text, 1)) m_ips.push_back(text);
    XPLOG(4, kConnectorTag, "Id[%llu] gethostbyname for host [%s]->[%u][%s]",
          static_cast<unsigned long long>(m_uId), host.c_str(),
          static_cast<unsigned>(m_ips.size() - 1), text.c_str());
  }
  for (const xp::strutf8& ip : m_ips) {
    XPLOG(4, kConnectorTag, "CHttpTCPConnector::Connect:Id[%llu] unique ip of vecIPs:%s",
          static_cast<unsigned long long>(m_uId), ip.c_str());
  }
  return StartFromFront("Id[%llu] Start Connect To [%s:%hu]",
                        "Id[%llu] InternalConnect To [%s:%hu] failed",
                        "Id[%llu] Connect To Next IP [%s:%hu] ");
}

bool CHttpTCPConnector::Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) {
  if (host == nullptr || *host == '\0' || port == 0) return false;
  m_uTimeout = timeoutMs == 0 ? 5000 : timeoutMs;
  m_uPort = port;
  m_ips.clear();
  xp::strutf8 text = resolveOne(host);
  if (text.empty()) {
    XPLOG(1, kConnectorTag, "Id[%llu] gethostbyname fail [%s]",
          static_cast<unsigned long long>(m_uId), host);
    return false;
  }
  m_ips.push_back(text);
  return StartFromFront("Id[%llu] Start Connect To [%s:%hu]",
                        "Id[%llu] InternalConnect To [%s:%hu] failed",
                        "Id[%llu] Connect To Next IP [%s:%hu] ");
}

bool CHttpTCPConnector::ReConnect() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_ips.empty()) return false;
  return StartFromFront("Id[%llu] CHttpTCPConnector::ReConnect Start Connect To [%s:%hu]",
                        "Id[%llu] CHttpTCPConnector::ReConnect: InternalConnect To [%s:%hu] failed",
                        "Id[%llu] CHttpTCPConnector::ReConnect Connect To Next IP [%s:%hu] ");
}

void CHttpTCPConnector::OnConnect(bool success, CXPITCPCnnSocket* socket, int) {
  LANTREL_DCHECK_ON(m_checker);
  if (success) {
    // The detached socket stays as the current one until the next attempt or destruction.
    const std::int64_t fd = socket->Detach();
    if (m_pSink != nullptr) m_pSink->OnConnect(true, fd);
    return;
  }
  xp::strutf8 ip;
  for (;;) {
    if (!GetNextIP(&ip)) {
      if (m_pSink != nullptr) m_pSink->OnConnect(false, -1);
      return;
    }
    XPLOG(3, kConnectorTag, "Id[%llu] Connect To Next IP [%s:%hu] ",
          static_cast<unsigned long long>(m_uId), ip.c_str(), m_uPort);
    // Replacing the socket that is calling: every socket makes this call its last step.
    if (InternalConnect(ip, m_uPort)) return;
  }
}

}  // namespace morvane::av
