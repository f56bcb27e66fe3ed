#pragma once
// Proxies: one process-wide proxy setting decides which sockets the factories hand out: plain
// (type 0), HTTP CONNECT tunnels (1) or SOCKS5 (2: connect, bind, UDP associate). Proxy sockets
// implement the plain sockets' interfaces, so their users never know a proxy is in between.
//
// HTTP CONNECT: "CONNECT host:port HTTP/1.1" (a target host with CR, LF, space or a control byte
// is refused); a 401/407 with a user name set is retried once on a new connection with
// "Proxy-Authorization: Basic base64(user:password)". The answer is read up to its blank line
// only, so tunnel bytes that came with it stay for the reader. Its head is taken as it arrives;
// a head longer than 4 KiB, one holding a NUL byte, a close before the blank line or the
// attempt's deadline (the time-out counted from the connection to the proxy, which reading more
// of the head does not move) fail the attempt.
//
// SOCKS5 (RFC 1928/1929) negotiation states: 0 idle/failed, 4 connecting to the proxy, 5 greeting
// sent, 6 method accepted and credentials sent, 7 credentials accepted, 8 request sent, 9 reply
// read, 10 established. Replies: 05 00 00 01, address (4), port (2); anything else fails. A bind
// keeps waiting for its second reply (up to the accept time-out). User names, passwords and
// target names longer than 255 bytes fail the attempt. The UDP socket adds and strips the
// 10-byte header and takes datagrams only from the relay's address and port.
//
// Wire layouts (SOCKS5):
//   greeting   05 01 method            (method 00 none, 02 user/password)
//   auth       01 ulen user plen pass  -> reply: any byte, 00
//   request    05 cmd 00 atyp addr port (atyp 01: 4 bytes; 03: length byte + name)
//   reply      05 00 00 01 addr(4) port(2)
//   UDP        00 00 frag atyp addr port payload (frag must be 00)
//
// Thread: the owning task's thread, like the sockets; the setting has its own lock
// and factories copy it under that lock. The password is never logged.

#include <cstdint>
#include <string>

#include "avbase/common/XPSocket.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

enum : std::uint32_t { XP_PROXY_NONE = 0, XP_PROXY_HTTP = 1, XP_PROXY_SOCKS5 = 2 };

// Empty or null host, user or password leave the stored value unchanged.
void SetGlobalProxy(std::uint32_t type, const char* host, std::uint16_t port, const char* user,
                    const char* password);
void GetGlobalProxy(std::uint32_t* type, std::string* host, std::uint16_t* port, std::string* user,
                    std::string* password);
// Back to type 0 with nothing stored (tests).
void ResetGlobalProxyForTesting();

CXPITCPCnnSocket* CreateTCPCnnSocket(std::uint32_t type, const char* host, std::uint16_t port,
                                     const char* user, const char* password);
CXPITCPCnnSocket* CreateTCPCnnSocket();
CXPITCPListenSocket* CreateTCPListenSocket(std::uint32_t type, const char* host, std::uint16_t port,
                                           const char* user, const char* password);
CXPITCPListenSocket* CreateTCPListenSocket();
CXPIUDPSocket* CreateUDPSocket(std::uint32_t type, const char* host, std::uint16_t port,
                               const char* user, const char* password);
CXPIUDPSocket* CreateUDPSocket();
CXPITCPSocket* CreateTCPSocket();
CXPITCPListenSocket* CreatePlainTCPListenSocket();
CXPIUDPSocket* CreatePlainUDPSocket();

struct XPProxyFields {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

class CXPHttpProxyTCPCnnSocket : public CXPITCPCnnSocket, public CXPFESocketSink {
 public:
  explicit CXPHttpProxyTCPCnnSocket(const XPProxyFields& proxy);
  ~CXPHttpProxyTCPCnnSocket() override = default;

  void SetBindAddr(const char*, std::uint16_t) override {}
  void SetSink(CXPITCPCnnSocketSink* sink) override { m_pSink = sink; }
  bool Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) override;
  std::int64_t Detach() override { return m_socket.Detach(); }

 private:
  bool Open();
  // Waits for more of the answer within what is left of the deadline; false once it has passed.
  bool WaitForAnswer();
  void Finish(bool success);
  void OnRead() override;
  void OnWrite() override;
  void OnClose() override { Finish(false); }
  void OnTimeout() override { Finish(false); }

  XPProxyFields m_proxy;
  std::string m_target;
  std::uint16_t m_uTargetPort = 0;
  std::uint32_t m_uTimeout = 0;
  std::uint64_t m_uDeadlineMs = 0;  // xp_gettickcount of the current attempt's end
  CXPFESocket m_socket;
  CXPITCPCnnSocketSink* m_pSink = nullptr;
  int m_nState = 0;  // 0 idle or established, 2 plain request sent, 4 with credentials
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
  std::string m_head;  // the answer's head read so far (no blank line yet)
};

class CXPSock5ProxyTCPSink {
 public:
  virtual ~CXPSock5ProxyTCPSink() = default;
  virtual void OnProxyConnect(bool success) {}
  virtual void OnProxyBind(bool success) {}
  virtual void OnProxyAccept(bool success) {}
  virtual void OnProxyUdpAssociate(bool success, std::uint32_t relayIp, std::uint16_t relayPort) {}
  virtual void OnProxyWrite() {}
  virtual void OnProxyClose() {}
};

// The SOCKS5 negotiation engine on one control connection.
class CXPSock5ProxyTCP : public CXPFESocketSink {
 public:
  enum Command : std::uint8_t { kConnect = 1, kBind = 2, kUdpAssociate = 3 };

  CXPSock5ProxyTCP();
  ~CXPSock5ProxyTCP() override = default;

  void SetSink(CXPSock5ProxyTCPSink* sink) { m_pSink = sink; }
  void SetProxy(const XPProxyFields& proxy) { m_proxy = proxy; }
  void SetTarget(const std::string& host, std::uint16_t port) {
    m_target = host;
    m_uTargetPort = port;
  }
  void SetTimeout(std::uint32_t ms) { m_uTimeout = ms; }
  void SetAcceptTimeout(std::uint32_t ms) { m_uAcceptTimeout = ms; }
  // Starts a command; a failure to reach the proxy is reported through the sink.
  void Start(std::uint8_t command);
  std::int64_t Detach() { return m_socket.Detach(); }
  bool Close() { return m_socket.Close(); }
  int GetState() const { return m_nState; }
  std::uint32_t m_uBoundIp = 0;
  std::uint16_t m_uBoundPort = 0;
  std::uint32_t m_uRelayIp = 0;
  std::uint16_t m_uRelayPort = 0;

 private:
  void End(bool success);
  bool SendAll(const std::uint8_t* data, std::size_t len);
  void SendRequest();
  void OnRead() override;
  void OnWrite() override;
  void OnClose() override;
  void OnTimeout() override { OnClose(); }

  XPProxyFields m_proxy;
  std::string m_target;
  std::uint16_t m_uTargetPort = 0;
  std::uint8_t m_command = 0;
  std::uint8_t m_method = 0;
  int m_nState = 0;
  bool m_bAwaitAccept = false;  // a bind waiting for its second reply
  CXPFESocket m_socket;
  std::uint32_t m_uTimeout = 5000;
  std::uint32_t m_uAcceptTimeout = 5000;
  CXPSock5ProxyTCPSink* m_pSink = nullptr;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

class CXPSocks5ProxyTCPCnnSocket : public CXPITCPCnnSocket, public CXPSock5ProxyTCPSink {
 public:
  explicit CXPSocks5ProxyTCPCnnSocket(const XPProxyFields& proxy);

  void SetBindAddr(const char*, std::uint16_t) override {}
  void SetSink(CXPITCPCnnSocketSink* sink) override { m_pSink = sink; }
  bool Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) override;
  std::int64_t Detach() override { return m_engine.Detach(); }

 private:
  void OnProxyConnect(bool success) override;

  XPProxyFields m_proxy;
  CXPSock5ProxyTCP m_engine;
  CXPITCPCnnSocketSink* m_pSink = nullptr;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

class CXPSocks5ProxyTCPListenSocket : public CXPITCPListenSocket, public CXPSock5ProxyTCPSink {
 public:
  explicit CXPSocks5ProxyTCPListenSocket(const XPProxyFields& proxy);

  void SetSink(CXPITCPListenSocketSink* sink) override { m_pSink = sink; }
  // The address, port and backlog are the proxy's business: only the time-out is used.
  bool Listen(std::uint32_t ip, std::uint16_t port, int acceptTimeoutMs, int backlog) override;
  bool GetLocalAddr(std::uint32_t* ip, std::uint16_t* port) override;
  bool Attach(std::int64_t, int) override { return false; }
  std::int64_t Accept() override;
  bool Close() override { return m_engine.Close(); }

 private:
  void OnProxyBind(bool success) override;
  void OnProxyAccept(bool success) override;

  XPProxyFields m_proxy;
  bool m_bAcceptWaiting = false;
  CXPSock5ProxyTCP m_engine;
  CXPITCPListenSocketSink* m_pSink = nullptr;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

class CXPSocks5ProxyUDPSocket : public CXPIUDPSocket,
                                public CXPFESocketSink,
                                public CXPSock5ProxyTCPSink {
 public:
  static constexpr std::uint32_t kBufSize = 10240;

  explicit CXPSocks5ProxyUDPSocket(const XPProxyFields& proxy);
  ~CXPSocks5ProxyUDPSocket() override;

  bool Create(std::uint32_t timeoutMs, std::uint32_t ip, std::uint16_t port) override;
  void SetSink(CXPIUDPSocketSink* sink) override { m_pSink = sink; }
  bool Attach(std::int64_t) override { return false; }
  std::int64_t Detach() override;
  std::int64_t GetSocket() override { return m_hSocket; }
  int SendTo(const char* ip, std::uint16_t port, const void* data, std::uint32_t len) override;
  int SendTo(std::uint32_t ip, std::uint16_t port, const void* data, std::uint32_t len) override;
  int RecvFrom(void* buf, std::uint32_t size, std::uint32_t* ip, std::uint16_t* port) override;
  bool SetSendBufSize(int size) override;
  bool SetRecvBufSize(int size) override;
  bool GetSockName(std::uint32_t* ip, std::uint16_t* port) override;
  bool AsyncSelect(std::int32_t bits, bool remove) override {
    return m_udp.AsyncSelect(bits, remove);
  }
  bool Close() override;

 private:
  // Checks one received datagram: from the relay, long enough, 00 00 00 01. Answers the payload
  // offset (10) or 0.
  std::uint32_t CheckDatagram(const std::uint8_t* data, int len, std::uint32_t fromIp,
                              std::uint16_t fromPort, std::uint32_t* ip, std::uint16_t* port);
  void OnRead() override;
  void OnWrite() override {}
  void OnClose() override {}
  void OnTimeout() override {}
  void OnProxyUdpAssociate(bool success, std::uint32_t relayIp, std::uint16_t relayPort) override;

  CXPIUDPSocketSink* m_pSink = nullptr;
  std::int64_t m_hSocket = -1;
  CXPFESocket m_udp;
  CXPSock5ProxyTCP m_engine;
  XPProxyFields m_proxy;
  std::uint32_t m_uRelayIp = 0;
  std::uint16_t m_uRelayPort = 0;
  bool m_bAssociated = false;
  std::uint8_t* m_pRecvBuf = nullptr;
  std::uint8_t* m_pSendBuf = nullptr;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

}  // namespace morvane::av
