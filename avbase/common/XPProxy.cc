#include "avbase/common/XPProxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "avbase/arch/xpnet.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "platform/Crypto.h"

namespace morvane::av {

namespace {

constexpr const char* kProxyTag = "xpsocks_proxy";

struct GlobalProxy {
  std::mutex mu;
  std::uint32_t type = XP_PROXY_NONE;
  XPProxyFields fields;  // guarded by mu
};

GlobalProxy& globalProxy() {
  static GlobalProxy* g = new GlobalProxy;
  return *g;
}

bool present(const char* s) { return s != nullptr && *s != '\0'; }

// A target host that can go into a request line: no CR, LF, space or control byte.
bool safeHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool fieldsFor(const char* host, std::uint16_t port, const char* user, const char* password,
               XPProxyFields* out) {
  if (!present(host) || port == 0) return false;
  out->host = host;
  out->port = port;
  out->user = user != nullptr ? user : "";
  out->password = password != nullptr ? password : "";
  return true;
}

void snapshot(std::uint32_t* type, XPProxyFields* fields) {
  GlobalProxy& g = globalProxy();
  std::lock_guard<std::mutex> lock(g.mu);
  *type = g.type;
  *fields = g.fields;
}

}  // namespace

void SetGlobalProxy(std::uint32_t type, const char* host, std::uint16_t port, const char* user,
                    const char* password) {
  GlobalProxy& g = globalProxy();
  std::lock_guard<std::mutex> lock(g.mu);
  g.type = type;
  g.fields.port = port;
  if (present(host)) g.fields.host = host;
  if (present(user)) g.fields.user = user;
  if (present(password)) g.fields.password = password;
}

void GetGlobalProxy(std::uint32_t* type, std::string* host, std::uint16_t* port, std::string* user,
                    std::string* password) {
  GlobalProxy& g = globalProxy();
  std::lock_guard<std::mutex> lock(g.mu);
  if (type != nullptr) *type = g.type;
  if (host != nullptr) *host = g.fields.host;
  if (port != nullptr) *port = g.fields.port;
  if (user != nullptr) *user = g.fields.user;
  if (password != nullptr) *password = g.fields.password;
}

void ResetGlobalProxyForTesting() {
  GlobalProxy& g = globalProxy();
  std::lock_guard<std::mutex> lock(g.mu);
  g.type = XP_PROXY_NONE;
  g.fields = XPProxyFields{};
}

CXPITCPCnnSocket* CreateTCPCnnSocket(std::uint32_t type, const char* host, std::uint16_t port,
                                     const char* user, const char* password) {
  XPProxyFields fields;
  switch (type) {
    case XP_PROXY_NONE:
      return new CXPTCPCnnSocket;
    case XP_PROXY_HTTP:
      return fieldsFor(host, port, user, password, &fields) ? new CXPHttpProxyTCPCnnSocket(fields)
                                                            : nullptr;
    case XP_PROXY_SOCKS5:
      return fieldsFor(host, port, user, password, &fields) ? new CXPSocks5ProxyTCPCnnSocket(fields)
                                                            : nullptr;
    default:
      return nullptr;
  }
}

CXPITCPCnnSocket* CreateTCPCnnSocket() {
  std::uint32_t type;
  XPProxyFields f;
  snapshot(&type, &f);
  return CreateTCPCnnSocket(type, f.host.c_str(), f.port, f.user.c_str(), f.password.c_str());
}

CXPITCPListenSocket* CreateTCPListenSocket(std::uint32_t type, const char* host, std::uint16_t port,
                                           const char* user, const char* password) {
  XPProxyFields fields;
  switch (type) {
    case XP_PROXY_NONE:
    case XP_PROXY_HTTP:
      return new CXPTCPListenSocket;
    case XP_PROXY_SOCKS5:
      return fieldsFor(host, port, user, password, &fields)
                 ? new CXPSocks5ProxyTCPListenSocket(fields)
                 : nullptr;
    default:
      return nullptr;
  }
}

CXPITCPListenSocket* CreateTCPListenSocket() {
  std::uint32_t type;
  XPProxyFields f;
  snapshot(&type, &f);
  return CreateTCPListenSocket(type, f.host.c_str(), f.port, f.user.c_str(), f.password.c_str());
}

CXPIUDPSocket* CreateUDPSocket(std::uint32_t type, const char* host, std::uint16_t port,
                               const char* user, const char* password) {
  XPProxyFields fields;
  switch (type) {
    case XP_PROXY_NONE:
    case XP_PROXY_HTTP:  // an HTTP proxy cannot carry UDP: it goes direct
      return new CXPUDPSocket;
    case XP_PROXY_SOCKS5:
      return fieldsFor(host, port, user, password, &fields) ? new CXPSocks5ProxyUDPSocket(fields)
                                                            : nullptr;
    default:
      return nullptr;
  }
}

CXPIUDPSocket* CreateUDPSocket() {
  std::uint32_t type;
  XPProxyFields f;
  snapshot(&type, &f);
  return CreateUDPSocket(type, f.host.c_str(), f.port, f.user.c_str(), f.password.c_str());
}

CXPITCPSocket* CreateTCPSocket() { return new CXPTCPSocket; }
CXPITCPListenSocket* CreatePlainTCPListenSocket() { return new CXPTCPListenSocket; }
CXPIUDPSocket* CreatePlainUDPSocket() { return new CXPUDPSocket; }

// ---- HTTP CONNECT ----

CXPHttpProxyTCPCnnSocket::CXPHttpProxyTCPCnnSocket(const XPProxyFields& proxy)
    : m_proxy(proxy), m_socket(this) {}

bool CXPHttpProxyTCPCnnSocket::Connect(const char* host, std::uint16_t port,
                                       std::uint32_t timeoutMs) {
  LANTREL_DCHECK_ON(m_checker);
  if (host == nullptr || port == 0 || timeoutMs == 0) return false;
  m_target = host;
  if (!safeHost(m_target)) return false;
  m_uTargetPort = port;
  m_uTimeout = timeoutMs;
  m_nState = 0;
  return Open();
}

bool CXPHttpProxyTCPCnnSocket::Open() {
  LANTREL_DCHECK_ON(m_checker);
  m_socket.Close();
  std::int64_t fd = xpsocket_create(true, false);
  if (fd == -1) return false;
  if (!xpsocket_connect(fd, m_proxy.host.c_str(), m_proxy.port)) {
    xpsocket_close(fd);
    return false;
  }
  m_socket.Attach(fd);
  m_head.clear();
  m_uDeadlineMs = xp_gettickcount() + m_uTimeout;
  return m_socket.AsyncSelectOnce(2 | 4, m_uTimeout);
}

bool CXPHttpProxyTCPCnnSocket::WaitForAnswer() {
  const std::uint64_t now = xp_gettickcount();
  if (now >= m_uDeadlineMs) return false;
  return m_socket.AsyncSelectOnce(2, static_cast<std::uint32_t>(m_uDeadlineMs - now));
}

void CXPHttpProxyTCPCnnSocket::OnWrite() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_nState != 0 && m_nState != 2) {
    Finish(false);
    return;
  }
  if (!WaitForAnswer()) {
    Finish(false);
    return;
  }
  const std::string target = m_target + ":" + std::to_string(m_uTargetPort);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (m_nState == 2) {
    // The whole "user:password" (never cut), Base64 without line breaks.
    request += "Proxy-Authorization: Basic " +
               platform::crypto::base64Encode(m_proxy.user + ":" + m_proxy.password) + "\r\n";
  }
  request +=
      "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n"
      "Content-length: 0\r\n\r\n";
  const int sent = xpsocket_send(m_socket.GetSocket(), request.data(),
                                 static_cast<std::uint32_t>(request.size()));
  if (sent != static_cast<int>(request.size())) {
    Finish(false);
    return;
  }
  m_nState = m_nState == 0 ? 2 : 4;
}

void CXPHttpProxyTCPCnnSocket::OnRead() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_nState != 2 && m_nState != 4) return;
  constexpr std::size_t kMaxHead = 4096;
  char buf[kMaxHead];
  const int fd = static_cast<int>(m_socket.GetSocket());
  // Look first, then take only the head: tunnel bytes that came with it stay for the reader.
  const ssize_t n = recv(fd, buf, kMaxHead - m_head.size(), MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    if (!WaitForAnswer()) Finish(false);
    return;
  }
  if (n <= 0) {
    Finish(false);  // closed (or failed) before the answer was complete
    return;
  }
  // The blank line may straddle what was taken before and what is peeked now.
  const std::size_t carried = std::min<std::size_t>(m_head.size(), 3);
  const std::string window = m_head.substr(m_head.size() - carried) + std::string(buf, n);
  const std::size_t blank = window.find("\r\n\r\n");
  const std::size_t take =
      blank == std::string::npos ? static_cast<std::size_t>(n) : blank + 4 - carried;
  if (recv(fd, buf, take, 0) != static_cast<ssize_t>(take) ||
      std::memchr(buf, '\0', take) != nullptr) {
    Finish(false);  // a NUL byte has no place in an HTTP head
    return;
  }
  m_head.append(buf, take);
  if (blank == std::string::npos) {
    // A head that does not fit is not an answer we take.
    if (m_head.size() >= kMaxHead || !WaitForAnswer()) Finish(false);
    return;
  }
  int status = 0;
  if (const char* sp = std::strchr(m_head.c_str(), ' ')) status = std::atoi(sp + 1);
  m_head.clear();
  if (status == 200) {
    m_nState = 0;
    Finish(true);
    return;
  }
  if ((status == 401 || status == 407) && m_nState == 2 && !m_proxy.user.empty()) {
    // Once more, on a new connection, with credentials; state 2 makes the next write send them.
    if (Open()) return;
  }
  Finish(false);
}

void CXPHttpProxyTCPCnnSocket::Finish(bool success) {
  if (success) {
    m_socket.AsyncSelect(2 | 4, true);
  } else {
    m_socket.Close();
    m_nState = 0;
  }
  if (m_pSink != nullptr) m_pSink->OnConnect(success, this, 0);
}

// ---- SOCKS5 engine ----

CXPSock5ProxyTCP::CXPSock5ProxyTCP() : m_socket(this) {}

void CXPSock5ProxyTCP::Start(std::uint8_t command) {
  LANTREL_DCHECK_ON(m_checker);
  m_command = command;
  m_bAwaitAccept = false;
  m_uBoundIp = m_uRelayIp = 0;
  m_uBoundPort = m_uRelayPort = 0;
  if (command < kConnect || command > kUdpAssociate || m_proxy.user.size() > 255 ||
      m_proxy.password.size() > 255 || (command == kConnect && m_target.size() > 255)) {
    End(false);
    return;
  }
  m_nState = 4;
  m_socket.Close();
  std::int64_t fd = xpsocket_create(true, false);
  if (fd == -1) {
    End(false);
    return;
  }
  if (!xpsocket_connect(fd, m_proxy.host.c_str(), m_proxy.port)) {
    xpsocket_close(fd);
    End(false);
    return;
  }
  m_socket.Attach(fd);
  if (!m_socket.AsyncSelectOnce(2 | 4, m_uTimeout)) End(false);
}

bool CXPSock5ProxyTCP::SendAll(const std::uint8_t* data, std::size_t len) {
  return xpsocket_send(m_socket.GetSocket(), data, static_cast<std::uint32_t>(len)) ==
         static_cast<int>(len);
}

void CXPSock5ProxyTCP::OnWrite() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_nState == 10) {
    if (m_pSink != nullptr) m_pSink->OnProxyWrite();
    return;
  }
  if (m_nState != 4) return;
  m_nState = 5;
  std::uint32_t localIp = 0;
  std::uint16_t localPort = 0;
  if (!xpsocket_getsockname(m_socket.GetSocket(), &localIp, &localPort)) {
    End(false);
    return;
  }
  m_method = m_proxy.user.empty() ? 0 : 2;
  const std::uint8_t greeting[3] = {0x05, 0x01, m_method};
  if (!SendAll(greeting, 3)) {
    End(false);
    return;
  }
  m_socket.AsyncSelectOnce(2, m_uTimeout);
}

void CXPSock5ProxyTCP::SendRequest() {
  m_nState = 8;
  std::uint8_t req[4 + 1 + 255 + 2];
  std::size_t n = 0;
  req[n++] = 0x05;
  req[n++] = m_command;
  req[n++] = 0x00;
  if (m_command == kConnect) {
    in_addr literal{};
    if (inet_pton(AF_INET, m_target.c_str(), &literal) == 1) {
      req[n++] = 0x01;
      std::memcpy(req + n, &literal.s_addr, 4);
      n += 4;
    } else {
      req[n++] = 0x03;
      req[n++] = static_cast<std::uint8_t>(m_target.size());
      std::memcpy(req + n, m_target.data(), m_target.size());
      n += m_target.size();
    }
    req[n++] = static_cast<std::uint8_t>(m_uTargetPort >> 8);
    req[n++] = static_cast<std::uint8_t>(m_uTargetPort);
  } else {
    // Bind: 0.0.0.0 port 0; UDP associate: 0.0.0.0 and the local UDP port.
    req[n++] = 0x01;
    std::memset(req + n, 0, 4);
    n += 4;
    const std::uint16_t port = m_command == kUdpAssociate ? m_uTargetPort : 0;
    req[n++] = static_cast<std::uint8_t>(port >> 8);
    req[n++] = static_cast<std::uint8_t>(port);
  }
  if (!SendAll(req, n)) End(false);
}

void CXPSock5ProxyTCP::OnRead() {
  LANTREL_DCHECK_ON(m_checker);
  const std::int64_t fd = m_socket.GetSocket();
  if (m_nState == 10 && !m_bAwaitAccept) return;
  if (m_nState != 10) m_socket.AsyncSelectOnce(2, m_uTimeout);
  std::uint8_t buf[10];
  switch (m_nState) {
    case 5: {
      m_nState = 6;
      if (xpsocket_recv(fd, buf, 2) != 2 || buf[0] != 0x05 || buf[1] != m_method) {
        End(false);
        return;
      }
      if (m_method == 0) {
        SendRequest();
        return;
      }
      std::uint8_t auth[3 + 255 + 255];
      std::size_t n = 0;
      auth[n++] = 0x01;
      auth[n++] = static_cast<std::uint8_t>(m_proxy.user.size());
      std::memcpy(auth + n, m_proxy.user.data(), m_proxy.user.size());
      n += m_proxy.user.size();
      auth[n++] = static_cast<std::uint8_t>(m_proxy.password.size());
      std::memcpy(auth + n, m_proxy.password.data(), m_proxy.password.size());
      n += m_proxy.password.size();
      if (!SendAll(auth, n)) End(false);
      return;
    }
    case 6: {
      m_nState = 7;
      if (xpsocket_recv(fd, buf, 2) != 2 || buf[1] != 0x00) {
        End(false);
        return;
      }
      SendRequest();
      return;
    }
    case 8:
    case 10: {
      if (m_nState == 8) m_nState = 9;
      const int n = xpsocket_recv(fd, buf, 10);
      const bool ok =
          n >= 10 && buf[0] == 0x05 && buf[1] == 0x00 && buf[2] == 0x00 && buf[3] == 0x01;
      if (ok) {
        std::uint32_t ip;
        std::memcpy(&ip, buf + 4, 4);
        const std::uint16_t port = static_cast<std::uint16_t>(buf[8] << 8 | buf[9]);
        if (m_command == kUdpAssociate) {
          m_uRelayIp = ip;
          m_uRelayPort = port;
        } else {
          m_uBoundIp = ip;
          m_uBoundPort = port;
        }
      }
      End(ok);
      return;
    }
    default:
      return;
  }
}

void CXPSock5ProxyTCP::OnClose() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_nState == 10 && !m_bAwaitAccept) {
    if (m_pSink != nullptr) m_pSink->OnProxyClose();
    return;
  }
  End(false);
}

void CXPSock5ProxyTCP::End(bool success) {
  const int before = m_nState;
  const bool secondBindReply = m_bAwaitAccept;
  m_bAwaitAccept = false;
  if (success) {
    m_socket.AsyncSelect(2 | 4, true);
    m_nState = 10;
  } else {
    m_socket.Close();
    m_nState = 0;
  }
  CXPSock5ProxyTCPSink* sink = m_pSink;
  if (sink == nullptr) return;
  switch (m_command) {
    case kConnect:
      sink->OnProxyConnect(success);
      break;
    case kBind:
      if (before == 10 || secondBindReply) {
        sink->OnProxyAccept(success);
      } else {
        if (success) {
          // Keep listening on the control connection for the second reply.
          m_bAwaitAccept = true;
          m_socket.AsyncSelectOnce(2, m_uAcceptTimeout);
        }
        sink->OnProxyBind(success);
      }
      break;
    case kUdpAssociate:
      sink->OnProxyUdpAssociate(success, m_uRelayIp, m_uRelayPort);
      break;
    default:
      sink->OnProxyConnect(false);
      break;
  }
}

// ---- SOCKS5 sockets ----

CXPSocks5ProxyTCPCnnSocket::CXPSocks5ProxyTCPCnnSocket(const XPProxyFields& proxy)
    : m_proxy(proxy) {
  m_engine.SetSink(this);
  m_engine.SetProxy(proxy);
}

bool CXPSocks5ProxyTCPCnnSocket::Connect(const char* host, std::uint16_t port,
                                         std::uint32_t timeoutMs) {
  LANTREL_DCHECK_ON(m_checker);
  if (host == nullptr || port == 0 || timeoutMs == 0) return false;
  m_engine.SetTarget(host, port);
  m_engine.SetTimeout(timeoutMs);
  m_engine.Start(CXPSock5ProxyTCP::kConnect);
  return true;  // the sink may already have heard of a failure
}

void CXPSocks5ProxyTCPCnnSocket::OnProxyConnect(bool success) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_pSink != nullptr) m_pSink->OnConnect(success, this, 0);
}

CXPSocks5ProxyTCPListenSocket::CXPSocks5ProxyTCPListenSocket(const XPProxyFields& proxy)
    : m_proxy(proxy) {
  m_engine.SetSink(this);
  m_engine.SetProxy(proxy);
}

bool CXPSocks5ProxyTCPListenSocket::Listen(std::uint32_t, std::uint16_t, int acceptTimeoutMs, int) {
  LANTREL_DCHECK_ON(m_checker);
  m_engine.SetAcceptTimeout(acceptTimeoutMs < 0 ? 0 : static_cast<std::uint32_t>(acceptTimeoutMs));
  m_bAcceptWaiting = false;
  m_engine.Start(CXPSock5ProxyTCP::kBind);
  return true;
}

bool CXPSocks5ProxyTCPListenSocket::GetLocalAddr(std::uint32_t* ip, std::uint16_t* port) {
  if (ip == nullptr || port == nullptr) return false;
  *ip = m_engine.m_uBoundIp;
  *port = m_engine.m_uBoundPort;
  return *ip != 0 && *port != 0;
}

std::int64_t CXPSocks5ProxyTCPListenSocket::Accept() {
  LANTREL_DCHECK_ON(m_checker);
  if (!m_bAcceptWaiting) return -1;
  m_bAcceptWaiting = false;
  return m_engine.Detach();
}

void CXPSocks5ProxyTCPListenSocket::OnProxyBind(bool success) {
  LANTREL_DCHECK_ON(m_checker);
  if (success) {
    if (m_pSink != nullptr) m_pSink->OnListen(m_engine.m_uBoundIp, m_engine.m_uBoundPort, this);
    return;
  }
  m_engine.Close();
  if (m_pSink != nullptr) m_pSink->OnClose(this);
}

void CXPSocks5ProxyTCPListenSocket::OnProxyAccept(bool success) {
  LANTREL_DCHECK_ON(m_checker);
  if (success) {
    m_bAcceptWaiting = true;
    if (m_pSink != nullptr) m_pSink->OnAccept(this);
    return;
  }
  m_engine.Close();
  if (m_pSink != nullptr) m_pSink->OnClose(this);
}

CXPSocks5ProxyUDPSocket::CXPSocks5ProxyUDPSocket(const XPProxyFields& proxy)
    : m_udp(this), m_proxy(proxy) {
  m_udp.m_bCheckClose = false;
  m_engine.SetSink(this);
  m_engine.SetProxy(proxy);
}

CXPSocks5ProxyUDPSocket::~CXPSocks5ProxyUDPSocket() {
  std::free(m_pRecvBuf);
  std::free(m_pSendBuf);
}

bool CXPSocks5ProxyUDPSocket::Create(std::uint32_t timeoutMs, std::uint32_t ip,
                                     std::uint16_t port) {
  std::int64_t fd = xpsocket_create(false, false);
  if (fd == -1) return false;
  std::uint32_t boundIp = 0;
  std::uint16_t boundPort = 0;
  if (!xpsocket_bind(fd, ip, port) || !xpsocket_getsockname(fd, &boundIp, &boundPort)) {
    xpsocket_close(fd);
    return false;
  }
  m_udp.Attach(fd);
  m_hSocket = fd;
  int size = 0;
  if (xpsocket_getsendbufsize(fd, &size) && size < static_cast<int>(kBufSize)) {
    xpsocket_setsendbufsize(fd, static_cast<int>(kBufSize));
  }
  if (xpsocket_getrecvbufsize(fd, &size) && size < static_cast<int>(kBufSize)) {
    xpsocket_setrecvbufsize(fd, static_cast<int>(kBufSize));
  }
  int sendSize = 0, recvSize = 0;
  xpsocket_getsendbufsize(fd, &sendSize);
  xpsocket_getrecvbufsize(fd, &recvSize);
  XPLOG(3, kProxyTag, "Udp Create sendbufsize[%d] recvbufsize[%d]", sendSize, recvSize);
  m_bAssociated = false;
  m_engine.SetTarget("", boundPort);
  m_engine.SetTimeout(timeoutMs == 0 ? 5000 : timeoutMs);
  m_engine.Start(CXPSock5ProxyTCP::kUdpAssociate);
  return true;
}

void CXPSocks5ProxyUDPSocket::OnProxyUdpAssociate(bool success, std::uint32_t relayIp,
                                                  std::uint16_t relayPort) {
  if (!success) {
    if (m_pSink != nullptr) m_pSink->OnBind(false, 0, 0, this);
    return;
  }
  // A relay reported as 0.0.0.0 sits at the proxy's own address.
  m_uRelayIp = relayIp != 0 ? relayIp : xpnet_gethostbyname(m_proxy.host.c_str(), nullptr);
  m_uRelayPort = relayPort;
  m_bAssociated = true;
  m_udp.AsyncSelect(2, false);
  if (m_pSink != nullptr) {
    m_pSink->OnBind(true, relayIp != 0 ? relayIp : xpnet_getlocalip(), relayPort, this);
  }
}

std::int64_t CXPSocks5ProxyUDPSocket::Detach() {
  m_hSocket = -1;
  return m_udp.Detach();
}

int CXPSocks5ProxyUDPSocket::SendTo(const char* ip, std::uint16_t port, const void* data,
                                    std::uint32_t len) {
  if (ip == nullptr || port == 0 || data == nullptr || len == 0 || !m_bAssociated) return 0;
  const std::size_t ipLen = std::strlen(ip);
  in_addr literal{};
  const bool isLiteral = inet_pton(AF_INET, ip, &literal) == 1 && literal.s_addr != INADDR_NONE;
  const std::size_t head = isLiteral ? 10 : 4 + 1 + ipLen + 2;
  if (ipLen > 255 || head + len > kBufSize) return 0;
  if (m_pSendBuf == nullptr) {
    m_pSendBuf = static_cast<std::uint8_t*>(std::malloc(kBufSize));
    if (m_pSendBuf == nullptr) {
      XPLOG(1, kProxyTag, "SendTo malloc fail len[%u]", kBufSize);
      return 0;
    }
  }
  std::size_t n = 0;
  m_pSendBuf[n++] = 0;
  m_pSendBuf[n++] = 0;
  m_pSendBuf[n++] = 0;
  if (isLiteral) {
    m_pSendBuf[n++] = 0x01;
    std::memcpy(m_pSendBuf + n, &literal.s_addr, 4);
    n += 4;
  } else {
    m_pSendBuf[n++] = 0x03;
    m_pSendBuf[n++] = static_cast<std::uint8_t>(ipLen);
    std::memcpy(m_pSendBuf + n, ip, ipLen);
    n += ipLen;
  }
  m_pSendBuf[n++] = static_cast<std::uint8_t>(port >> 8);
  m_pSendBuf[n++] = static_cast<std::uint8_t>(port);
  std::memcpy(m_pSendBuf + n, data, len);
  n += len;
  const int sent = xpsocket_sendtoip(m_hSocket, m_pSendBuf, static_cast<std::uint32_t>(n),
                                     m_uRelayIp, m_uRelayPort);
  return sent == static_cast<int>(n) ? static_cast<int>(len) : (sent < 0 ? sent : 0);
}

int CXPSocks5ProxyUDPSocket::SendTo(std::uint32_t ip, std::uint16_t port, const void* data,
                                    std::uint32_t len) {
  if (!m_bAssociated) return 0;  // nothing can go before the association exists
  return SendTo(xpnet_iptostr(ip), port, data, len);
}

std::uint32_t CXPSocks5ProxyUDPSocket::CheckDatagram(const std::uint8_t* data, int len,
                                                     std::uint32_t fromIp, std::uint16_t fromPort,
                                                     std::uint32_t* ip, std::uint16_t* port) {
  if (fromIp != m_uRelayIp || fromPort != m_uRelayPort) return 0;  // only the relay speaks
  if (len <= 10 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) return 0;
  std::memcpy(ip, data + 4, 4);
  *port = static_cast<std::uint16_t>(data[8] << 8 | data[9]);
  return 10;
}

int CXPSocks5ProxyUDPSocket::RecvFrom(void* buf, std::uint32_t size, std::uint32_t* ip,
                                      std::uint16_t* port) {
  if (buf == nullptr || size == 0) return 0;
  std::uint32_t fromIp = 0;
  std::uint16_t fromPort = 0;
  const int n = xpsocket_recvfrom(m_hSocket, buf, size, &fromIp, &fromPort);
  std::uint32_t sender = 0;
  std::uint16_t senderPort = 0;
  auto* bytes = static_cast<std::uint8_t*>(buf);
  const std::uint32_t offset = CheckDatagram(bytes, n, fromIp, fromPort, &sender, &senderPort);
  if (offset == 0) return 0;
  std::memmove(bytes, bytes + offset, static_cast<std::size_t>(n) - offset);
  if (ip != nullptr) *ip = sender;
  if (port != nullptr) *port = senderPort;
  return n - static_cast<int>(offset);
}

void CXPSocks5ProxyUDPSocket::OnRead() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_pRecvBuf == nullptr) {
    m_pRecvBuf = static_cast<std::uint8_t*>(std::malloc(kBufSize));
    if (m_pRecvBuf == nullptr) {
      XPLOG(1, kProxyTag, "malloc recvbuf fail len[%u]", kBufSize);
      return;
    }
  }
  std::uint32_t fromIp = 0;
  std::uint16_t fromPort = 0;
  const int n = xpsocket_recvfrom(m_hSocket, m_pRecvBuf, kBufSize, &fromIp, &fromPort);
  std::uint32_t sender = 0;
  std::uint16_t senderPort = 0;
  const std::uint32_t offset = CheckDatagram(m_pRecvBuf, n, fromIp, fromPort, &sender, &senderPort);
  if (offset == 0 || m_pSink == nullptr) return;
  m_pSink->OnRecv(m_pRecvBuf + offset, static_cast<std::uint32_t>(n) - offset, sender, senderPort,
                  this);
}

bool CXPSocks5ProxyUDPSocket::SetSendBufSize(int size) {
  return xpsocket_setsendbufsize(m_hSocket, size);
}
bool CXPSocks5ProxyUDPSocket::SetRecvBufSize(int size) {
  return xpsocket_setrecvbufsize(m_hSocket, size);
}
bool CXPSocks5ProxyUDPSocket::GetSockName(std::uint32_t* ip, std::uint16_t* port) {
  return xpsocket_getsockname(m_hSocket, ip, port);
}

bool CXPSocks5ProxyUDPSocket::Close() {
  m_bAssociated = false;
  m_hSocket = -1;
  const bool udp = m_udp.Close();
  m_engine.Close();
  return udp;
}

}  // namespace morvane::av
