#pragma once
// The connector: turns "connect to one of these hosts on this port" into one connected TCP
// descriptor. It resolves every host, keeps the distinct addresses in order, and tries them one
// after the other (a plain, proxied or reverse connecting socket) until one connects; the sink
// hears exactly one outcome per started attempt: the first success with its descriptor, or
// failure with -1 after the last address. A failed address leaves the list for good, so after a
// success ReConnect starts with the address that worked.
//
// States: idle -> resolving (inside Connect, blocking) -> trying address n -> connected
// (descriptor handed over) or exhausted (failure reported).
//
// Reverse connections: an outside component creates the connection (CXPIReverseTcpSocketCreater)
// and answers, on any thread, with the request id; the answer is moved to the socket's task
// thread through a scope holder, so an answer for a destroyed socket does nothing, and an answer
// with another id is ignored.
//
// Thread: the owning task's thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "avbase/common/RefCount.h"
#include "avbase/common/XPSocket.h"
#include "avbase/common/xpstream.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

class CXPTaskBase;

class CHttpTCPConnectorSink {
 public:
  virtual ~CHttpTCPConnectorSink() = default;
  virtual void OnConnect(bool success, std::int64_t fd) = 0;
};

class CXPIReverseTcpSocketCreaterSink {
 public:
  virtual ~CXPIReverseTcpSocketCreaterSink() = default;
  virtual void OnCreatReverseTcpSocket(bool success, std::int64_t fd, std::uint32_t ip,
                                       std::uint16_t port, int requestId) = 0;
};

// Implemented outside this library.
class CXPIReverseTcpSocketCreater {
 public:
  virtual ~CXPIReverseTcpSocketCreater() = default;
  // `address`: the IPv4 address (network order) in the low 32 bits, the port in the next 16.
  virtual void CreateReverseTcpSocket(std::uint64_t address, int requestId,
                                      CXPIReverseTcpSocketCreaterSink* sink,
                                      std::uint32_t timeoutMs) = 0;
  virtual void CancelReverseTcpSocket(int requestId) = 0;
};

class CXPReverseTCPCnnSocket : public CXPITCPCnnSocket, public CXPIReverseTcpSocketCreaterSink {
 public:
  CXPReverseTCPCnnSocket(CXPIReverseTcpSocketCreater* creater, CXPTaskBase* task);
  ~CXPReverseTCPCnnSocket() override;

  void SetBindAddr(const char*, std::uint16_t) override {}
  void SetSink(CXPITCPCnnSocketSink* sink) override { m_pSink = sink; }
  bool Connect(const char* ip, std::uint16_t port, std::uint32_t timeoutMs) override;
  // The delivered descriptor (it stays stored).
  std::int64_t Detach() override { return m_hSocket; }

  // Any thread; moved to the task's thread.
  void OnCreatReverseTcpSocket(bool success, std::int64_t fd, std::uint32_t ip, std::uint16_t port,
                               int requestId) override;

 private:
  struct Answer;
  std::int32_t RunAnswer(Answer* answer);

  CScopeHolder<CXPReverseTCPCnnSocket>* m_pHolder;
  CXPIReverseTcpSocketCreater* m_pCreater;
  CXPITCPCnnSocketSink* m_pSink = nullptr;
  int m_nRequestId = 0;
  std::int64_t m_hSocket = -1;
  CXPTaskBase* m_pTask;               // one reference, or null
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

class CHttpTCPConnector : public CXPITCPCnnSocketSink {
 public:
  CHttpTCPConnector(std::uint64_t id, bool useProxy, bool useReverse);
  ~CHttpTCPConnector() override;
  CHttpTCPConnector(const CHttpTCPConnector&) = delete;
  CHttpTCPConnector& operator=(const CHttpTCPConnector&) = delete;

  void SetSink(CHttpTCPConnectorSink* sink) { m_pSink = sink; }
  void SetBindAddr(const char* ip, std::uint16_t port) override;
  void SetReverseCreater(CXPIReverseTcpSocketCreater* creater) { m_pCreater = creater; }
  void SetReverseTask(CXPTaskBase* task);

  // Time-out 0 means 5000 ms. False when no address could be started.
  bool Connect(const std::vector<xp::strutf8>& hosts, std::uint16_t port, std::uint32_t timeoutMs);
  bool Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs);
  bool ReConnect();
  bool InternalConnect(const xp::strutf8& ip, std::uint16_t port);
  bool GetCurIP(xp::strutf8* ip) const;
  bool GetNextIP(xp::strutf8* ip);

  void OnConnect(bool success, CXPITCPCnnSocket* socket, int closed) override;
  std::size_t AddressCountForTesting() const { return m_ips.size(); }

 private:
  bool StartFromFront(const char* firstLine, const char* failedLine, const char* nextLine);

  bool m_bUseReverse;
  bool m_bUseProxy;
  std::uint64_t m_uId;
  std::uint16_t m_uPort = 0;
  std::uint32_t m_uTimeout = 5000;
  std::vector<xp::strutf8> m_ips;  // trial order; the front is the address being tried
  xp::strutf8 m_strBindIp;
  std::uint16_t m_uBindPort = 0;
  CHttpTCPConnectorSink* m_pSink = nullptr;
  CXPITCPCnnSocket* m_pSocket = nullptr;  // owned
  CXPTaskBase* m_pReverseTask = nullptr;  // one reference
  CXPIReverseTcpSocketCreater* m_pCreater = nullptr;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

}  // namespace morvane::av
