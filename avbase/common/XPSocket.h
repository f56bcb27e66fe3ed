#pragma once
// Asynchronous IPv4 sockets on the event table of an I/O task thread.
//
// `CXPFESocket` wraps one non-blocking descriptor and registers it with the event table of the
// task on whose thread it was constructed; the table's events reach the socket through a counted
// `CFEventProxy` and become calls on a sink. Four sockets stand on it, used through their
// interfaces:
//   CXPTCPSocket        a connected stream (sink: OnRecv, OnSend, OnClose)
//   CXPTCPCnnSocket     one outgoing connection; on success the owner takes the descriptor
//   CXPTCPListenSocket  listens and reports incoming connections
//   CXPUDPSocket        a bound UDP socket that reports datagrams
//
// Event bits: 1 time-out, 2 readable, 4 writable, 8 error; socket calls also take 16 (accept:
// readable interest in accept mode) and 255 (every bit, when removing). Readable interest
// persists; writable interest is one-shot. A readable event with no byte waiting is the peer's
// close (unless the socket reads datagrams).
//
// One event, in order: error (close, OnClose; nothing else), then readable, writable, time-out,
// each step re-reading the socket through the proxy, so a sink may delete the socket inside any
// callback; a step that closed the socket ends the event. Every handler makes its sink call last.
//
// A connection attempt succeeds only once the descriptor is writable with SO_ERROR 0; a refused
// attempt reports one OnConnect(false, socket, 1) and nothing after. A zero-length datagram is
// legal and dropped; a UDP socket is re-created only after a receive error other than
// EAGAIN/EINTR.
//
// Thread: a socket lives on its task thread (checked in debug builds); constructed elsewhere it
// has no table, and AsyncSelect and Close fail.

#include <cstdint>

#include "avbase/common/RefCount.h"
#include "avbase/common/xpstream.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

class CXPTaskBase;
struct fevent_table;
class CXPFESocket;

class CXPFESocketSink {
 public:
  virtual ~CXPFESocketSink() = default;
  virtual void OnRead() = 0;
  virtual void OnWrite() = 0;
  virtual void OnClose() = 0;
  virtual void OnTimeout() = 0;
};

// The table's user value of a socket's registrations: each registration holds one reference.
class CFEventProxy : public CRefCountSafe {
 public:
  explicit CFEventProxy(CXPFESocket* socket) : m_pSocket(socket) {}
  CXPFESocket* m_pSocket;  // null once the socket is gone
};

class CXPFESocket {
 public:
  explicit CXPFESocket(CXPFESocketSink* sink);
  virtual ~CXPFESocket();
  CXPFESocket(const CXPFESocket&) = delete;
  CXPFESocket& operator=(const CXPFESocket&) = delete;

  bool AsyncSelect(std::int32_t bits, bool remove);
  bool AsyncSelectOnce(std::int32_t bits, std::uint32_t timeoutMs);
  bool Close();
  std::int64_t Detach();
  void Attach(std::int64_t fd);
  std::int64_t GetSocket() const { return m_hSocket; }
  bool HasPump() const { return m_pEventPump != nullptr; }

  bool m_bCheckClose = true;
  bool m_bListen = false;

 private:
  friend struct FESocketDispatch;
  void ReadStep();

  std::int64_t m_hSocket = -1;
  fevent_table* m_pEventPump;
  CXPFESocketSink* m_pSink;
  CFEventProxy* m_pProxy;
  CXPTaskBase* m_pTask;
  platform::ThreadChecker m_checker;
};

// ---- stream socket ----

class CXPITCPSocket;

class CXPITCPSocketSink {
 public:
  virtual ~CXPITCPSocketSink() = default;
  virtual void OnRecv(CXPITCPSocket* socket) = 0;
  virtual void OnSend(CXPITCPSocket* socket) = 0;
  virtual void OnClose(CXPITCPSocket* socket) = 0;
};

class CXPITCPSocket {
 public:
  virtual ~CXPITCPSocket() = default;
  virtual void SetSink(CXPITCPSocketSink* sink) = 0;
  virtual bool Attach(std::int64_t fd) = 0;
  virtual std::int64_t Detach() = 0;
  virtual std::int64_t GetSocket() = 0;
  virtual int Send(const void* data, std::uint32_t len) = 0;
  virtual int Recv(void* buf, std::uint32_t size) = 0;
  virtual std::uint32_t GetRecvDataLen() = 0;
  virtual bool SetSendBufSize(int size) = 0;
  virtual bool GetSendBufSize(int* size) = 0;
  virtual bool SetRecvBufSize(int size) = 0;
  virtual bool GetRecvBufSize(int* size) = 0;
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool GetSockName(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool GetPeerName(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool AsyncSelect(std::int32_t bits, bool remove) = 0;
  virtual bool Close() = 0;
  virtual bool GetSockName(xp::strutf8* ip, std::uint16_t* port) = 0;
  virtual bool GetPeerName(xp::strutf8* ip, std::uint16_t* port) = 0;
};

class CXPTCPSocket : public CXPFESocketSink, public CXPITCPSocket {
 public:
  CXPTCPSocket();
  ~CXPTCPSocket() override;

  void SetSink(CXPITCPSocketSink* sink) override { m_pSink = sink; }
  bool Attach(std::int64_t fd) override;
  std::int64_t Detach() override;
  std::int64_t GetSocket() override { return m_hSocket; }
  int Send(const void* data, std::uint32_t len) override;
  int Recv(void* buf, std::uint32_t size) override;
  std::uint32_t GetRecvDataLen() override;
  bool SetSendBufSize(int size) override;
  bool GetSendBufSize(int* size) override;
  bool SetRecvBufSize(int size) override;
  bool GetRecvBufSize(int* size) override;
  bool SetNoDelay(bool on) override;
  bool GetSockName(std::uint32_t* ip, std::uint16_t* port) override;
  bool GetPeerName(std::uint32_t* ip, std::uint16_t* port) override;
  bool AsyncSelect(std::int32_t bits, bool remove) override;
  bool Close() override;
  bool GetSockName(xp::strutf8* ip, std::uint16_t* port) override;
  bool GetPeerName(xp::strutf8* ip, std::uint16_t* port) override;

 private:
  void OnRead() override;
  void OnWrite() override;
  void OnClose() override;
  void OnTimeout() override {}

  CXPFESocket m_socket;
  std::int64_t m_hSocket = -1;
  CXPITCPSocketSink* m_pSink = nullptr;
};

// ---- connecting socket ----

class CXPITCPCnnSocket;

class CXPITCPCnnSocketSink {
 public:
  virtual ~CXPITCPCnnSocketSink() = default;
  // `closed` is 1 only when the attempt ended by the descriptor closing (refused, reset).
  virtual void OnConnect(bool success, CXPITCPCnnSocket* socket, int closed) = 0;
  virtual void SetBindAddr(const char* ip, std::uint16_t port) {}
};

class CXPITCPCnnSocket {
 public:
  virtual ~CXPITCPCnnSocket() = default;
  virtual void SetBindAddr(const char* ip, std::uint16_t port) = 0;
  virtual void SetSink(CXPITCPCnnSocketSink* sink) = 0;
  virtual bool Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) = 0;
  // The connected descriptor, no longer registered nor owned by the socket.
  virtual std::int64_t Detach() = 0;
};

class CXPTCPCnnSocket : public CXPFESocketSink, public CXPITCPCnnSocket {
 public:
  CXPTCPCnnSocket();
  ~CXPTCPCnnSocket() override = default;

  void SetBindAddr(const char* ip, std::uint16_t port) override;
  void SetSink(CXPITCPCnnSocketSink* sink) override { m_pSink = sink; }
  bool Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) override;
  std::int64_t Detach() override { return m_socket.Detach(); }

 private:
  void OnRead() override {}
  void OnWrite() override;
  void OnClose() override;
  void OnTimeout() override;

  xp::strutf8 m_strBindAddr;
  std::uint16_t m_uBindPort = 0;
  CXPFESocket m_socket;
  CXPITCPCnnSocketSink* m_pSink = nullptr;
};

// ---- listening socket ----

class CXPITCPListenSocket;

class CXPITCPListenSocketSink {
 public:
  virtual ~CXPITCPListenSocketSink() = default;
  virtual void OnListen(std::uint32_t ip, std::uint16_t port, CXPITCPListenSocket* socket) = 0;
  virtual void OnAccept(CXPITCPListenSocket* socket) = 0;
  virtual void OnClose(CXPITCPListenSocket* socket) = 0;
};

class CXPITCPListenSocket {
 public:
  virtual ~CXPITCPListenSocket() = default;
  virtual void SetSink(CXPITCPListenSocketSink* sink) = 0;
  // Accept time-out: -1 waits forever; 0 one-shot without time-out.
  virtual bool Listen(std::uint32_t ip, std::uint16_t port, int acceptTimeoutMs, int backlog) = 0;
  virtual bool GetLocalAddr(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool Attach(std::int64_t fd, int acceptTimeoutMs) = 0;
  virtual std::int64_t Accept() = 0;
  virtual bool Close() = 0;
};

class CXPTCPListenSocket : public CXPITCPListenSocket, public CXPFESocketSink {
 public:
  CXPTCPListenSocket();
  ~CXPTCPListenSocket() override = default;

  void SetSink(CXPITCPListenSocketSink* sink) override { m_pSink = sink; }
  bool Listen(std::uint32_t ip, std::uint16_t port, int acceptTimeoutMs, int backlog) override;
  bool GetLocalAddr(std::uint32_t* ip, std::uint16_t* port) override;
  bool Attach(std::int64_t fd, int acceptTimeoutMs) override;
  std::int64_t Accept() override;
  bool Close() override;

 private:
  bool Arm();
  void OnRead() override;
  void OnWrite() override {}
  void OnClose() override;
  void OnTimeout() override;

  int m_nAcceptTimeout = 0;
  std::int64_t m_hSocket = -1;
  CXPFESocket m_socket;
  CXPITCPListenSocketSink* m_pSink = nullptr;
};

// ---- UDP socket ----

class CXPIUDPSocket;

class CXPIUDPSocketSink {
 public:
  virtual ~CXPIUDPSocketSink() = default;
  virtual void OnBind(bool success, std::uint32_t ip, std::uint16_t port,
                      CXPIUDPSocket* socket) = 0;
  virtual void OnRecv(const std::uint8_t* data, std::uint32_t len, std::uint32_t fromIp,
                      std::uint16_t fromPort, CXPIUDPSocket* socket) = 0;
};

class CXPIUDPSocket {
 public:
  virtual ~CXPIUDPSocket() = default;
  // The time-out is used by proxied sockets only.
  virtual bool Create(std::uint32_t timeoutMs, std::uint32_t ip, std::uint16_t port) = 0;
  virtual void SetSink(CXPIUDPSocketSink* sink) = 0;
  virtual bool Attach(std::int64_t fd) = 0;
  virtual std::int64_t Detach() = 0;
  virtual std::int64_t GetSocket() = 0;
  virtual int SendTo(const char* ip, std::uint16_t port, const void* data, std::uint32_t len) = 0;
  virtual int SendTo(std::uint32_t ip, std::uint16_t port, const void* data, std::uint32_t len) = 0;
  virtual int RecvFrom(void* buf, std::uint32_t size, std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool SetSendBufSize(int size) = 0;
  virtual bool SetRecvBufSize(int size) = 0;
  virtual bool GetSockName(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool AsyncSelect(std::int32_t bits, bool remove) = 0;
  virtual bool Close() = 0;
};

class CXPUDPSocket : public CXPIUDPSocket, public CXPFESocketSink {
 public:
  static constexpr std::uint32_t kRecvBufSize = 10240;

  CXPUDPSocket();
  ~CXPUDPSocket() override;

  bool Create(std::uint32_t timeoutMs, std::uint32_t ip, std::uint16_t port) override;
  void SetSink(CXPIUDPSocketSink* sink) override { m_pSink = sink; }
  bool Attach(std::int64_t fd) override;
  std::int64_t Detach() override;
  std::int64_t GetSocket() override { return m_hSocket; }
  int SendTo(const char* ip, std::uint16_t port, const void* data, std::uint32_t len) override;
  int SendTo(std::uint32_t ip, std::uint16_t port, const void* data, std::uint32_t len) override;
  int RecvFrom(void* buf, std::uint32_t size, std::uint32_t* ip, std::uint16_t* port) override;
  bool SetSendBufSize(int size) override;
  bool SetRecvBufSize(int size) override;
  bool GetSockName(std::uint32_t* ip, std::uint16_t* port) override;
  bool AsyncSelect(std::int32_t bits, bool remove) override;
  bool Close() override;

 private:
  // A bound, registered descriptor on the remembered address, or -1.
  std::int64_t OpenBound(std::uint32_t ip, std::uint16_t port, std::uint32_t* boundIp,
                         std::uint16_t* boundPort);
  void OnRead() override;
  void OnWrite() override {}
  void OnClose() override {}
  void OnTimeout() override {}

  CXPIUDPSocketSink* m_pSink = nullptr;
  std::int64_t m_hSocket = -1;
  CXPFESocket m_socket;
  std::uint8_t* m_pRecvBuf = nullptr;
  std::uint32_t m_uBindIp = 0;
  std::uint16_t m_uBindPort = 0;
};

}  // namespace morvane::av
