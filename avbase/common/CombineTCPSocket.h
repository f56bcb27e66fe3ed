#pragma once
// The packet socket: turns a connected TCP stream into whole packets.
//
// The owner gives the head length and a length function that reads a packet's total length
// (head included) out of its head. Receiving reassembles one packet at a time in one reused
// buffer and delivers it whole (at most one packet per readable event; the sink copies what it
// keeps). A head whose length the function refuses, that is below the head length, or of
// MAX_PACKET_LEN (1,048,576) or more closes the connection and reports OnClose. Buffers grow to
// the largest packet seen plus 128 bytes and never shrink.
//
// Sending takes whole packets: a packet whose head does not describe its own length is refused
// (0); otherwise it is accepted (its length returned) and whatever the stream did not take goes
// out on later writable events. While such a tail is pending a new packet is refused (0), and
// the sink's OnSend says when the next one can go.
//
// States: receive: waiting for head -> waiting for body (total known) -> delivered (counts reset).
// Send: idle, or one packet's tail pending. A framing error leaves the counts as they were:
// the owner makes a new packet socket for every connection.
//
// Thread: the owning task's thread; the locked variant's send lock guards only the pending send
// between Send and the writable handler.

#include <cstdint>
#include <mutex>

#include "avbase/common/RefCount.h"
#include "avbase/common/XPSocket.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {

inline constexpr std::uint32_t MAX_PACKET_LEN = 0x100000;

// Reads the total packet length (head included) from `headLen` head bytes.
using XPGetPacketLenFun = bool (*)(const std::uint8_t* head, std::uint32_t headLen,
                                   std::uint32_t* totalLen);

class CXPICombineTCPSocket;

class CXPICombineTCPSocketSink {
 public:
  virtual ~CXPICombineTCPSocketSink() = default;
  virtual void OnRecv(const std::uint8_t* packet, std::uint32_t len,
                      CXPICombineTCPSocket* socket) = 0;
  virtual void OnSend(CXPICombineTCPSocket* socket) = 0;
  virtual void OnClose(CXPICombineTCPSocket* socket) = 0;
};

// The same sink, counted: each notification holds a reference for its duration.
class CXPICombineTCPSocketRefSink : public CRefCountSafe {
 public:
  virtual void OnRecv(const std::uint8_t* packet, std::uint32_t len,
                      CXPICombineTCPSocket* socket) = 0;
  virtual void OnSend(CXPICombineTCPSocket* socket) = 0;
  virtual void OnClose(CXPICombineTCPSocket* socket) = 0;
};

class CXPICombineTCPSocket {
 public:
  virtual ~CXPICombineTCPSocket() = default;
  virtual void SetSink(CXPICombineTCPSocketSink* sink) = 0;
  virtual void SetRefSink(CXPICombineTCPSocketRefSink* sink) = 0;
  // False unless the function is given and 1 <= head length <= maximum.
  virtual bool SetPacketParam(std::uint32_t headLen, XPGetPacketLenFun fn,
                              std::uint32_t maxPacketSize) = 0;
  virtual bool Attach(std::int64_t fd) = 0;
  virtual std::int64_t Detach() = 0;
  // The accepted length, or 0 when not accepted.
  virtual std::uint32_t Send(const std::uint8_t* packet, std::uint32_t len) = 0;
  virtual std::uint32_t GetRecvDataLen() = 0;
  virtual bool SetSendBufSize(int size) = 0;
  virtual bool SetRecvBufSize(int size) = 0;
  virtual bool SetNoDelay(bool on) = 0;
  virtual bool GetSockName(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool GetPeerName(std::uint32_t* ip, std::uint16_t* port) = 0;
  virtual bool AsyncSelect(std::int32_t bits, bool remove) = 0;
  virtual bool Close() = 0;
  virtual bool GetSockName(xp::strutf8* ip, std::uint16_t* port) = 0;
  virtual bool GetPeerName(xp::strutf8* ip, std::uint16_t* port) = 0;
};

class CXPCombineTCPSocket : public CXPICombineTCPSocket, public CXPITCPSocketSink {
 public:
  explicit CXPCombineTCPSocket(bool withSendLock);
  ~CXPCombineTCPSocket() override;

  void SetSink(CXPICombineTCPSocketSink* sink) override { m_pSink = sink; }
  void SetRefSink(CXPICombineTCPSocketRefSink* sink) override;
  bool SetPacketParam(std::uint32_t headLen, XPGetPacketLenFun fn,
                      std::uint32_t maxPacketSize) override;
  bool Attach(std::int64_t fd) override;
  std::int64_t Detach() override { return m_socket.Detach(); }
  std::uint32_t Send(const std::uint8_t* packet, std::uint32_t len) override;
  std::uint32_t GetRecvDataLen() override { return m_socket.GetRecvDataLen(); }
  bool SetSendBufSize(int size) override { return m_socket.SetSendBufSize(size); }
  bool SetRecvBufSize(int size) override { return m_socket.SetRecvBufSize(size); }
  bool SetNoDelay(bool on) override { return m_socket.SetNoDelay(on); }
  bool GetSockName(std::uint32_t* ip, std::uint16_t* port) override {
    return m_socket.GetSockName(ip, port);
  }
  bool GetPeerName(std::uint32_t* ip, std::uint16_t* port) override {
    return m_socket.GetPeerName(ip, port);
  }
  bool AsyncSelect(std::int32_t bits, bool remove) override {
    return m_socket.AsyncSelect(bits, remove);
  }
  bool Close() override { return m_socket.Close(); }
  bool GetSockName(xp::strutf8* ip, std::uint16_t* port) override {
    return m_socket.GetSockName(ip, port);
  }
  bool GetPeerName(xp::strutf8* ip, std::uint16_t* port) override {
    return m_socket.GetPeerName(ip, port);
  }

  std::uint32_t GetMaxRecvPacketSizeForTesting() const { return m_uMaxRecvPacketSize; }
  std::uint32_t GetMaxSendPacketSizeForTesting() const { return m_uMaxSendPacketSize; }

 private:
  // CXPITCPSocketSink
  void OnRecv(CXPITCPSocket* socket) override;
  void OnSend(CXPITCPSocket* socket) override;
  void OnClose(CXPITCPSocket* socket) override;

  void NotifyRecv(const std::uint8_t* packet, std::uint32_t len);
  void NotifySend();
  void NotifyClose();
  void LockSend();
  void UnlockSend();
  void RaiseRecvBuf();
  void RaiseSendBuf();

  XPGetPacketLenFun m_pgetpklenfun = nullptr;
  CXPICombineTCPSocketSink* m_pSink = nullptr;
  CXPICombineTCPSocketRefSink* m_pRefSink = nullptr;  // one reference
  std::uint32_t m_uMaxSendPacketSize = 0;
  std::uint32_t m_uMaxRecvPacketSize = 0;
  std::uint32_t m_uPacketHeadLen = 0;
  std::uint8_t* m_pRecvBuf = nullptr;
  std::uint32_t m_uRecvLen = 0;
  std::uint32_t m_uRecvPacketTotalLen = 0;
  std::mutex* m_pSendLock;  // null without the lock
  std::uint8_t* m_pSendBuf = nullptr;
  std::uint32_t m_uSendLen = 0;  // pending packet's length; guarded by m_pSendLock
  std::uint32_t m_uSentLen = 0;  // its bytes already sent; guarded by m_pSendLock
  CXPTCPSocket m_socket;
  platform::ThreadChecker m_checker;  // the owning task's thread, bound by the first check
};

CXPICombineTCPSocket* CreateCombineTCPSocket();
CXPICombineTCPSocket* CreateCombineTCPSocketNoLock();

}  // namespace morvane::av
