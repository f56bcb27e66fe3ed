/*
 * Turns the events of an owned stream socket into whole-packet callbacks, and whole-packet sends
 * into as many partial writes as the stream needs. SetPacketParam comes before Attach, because its
 * sizes drive both the buffer allocations and the socket buffer raises. Send writes directly and
 * parks a copy of the packet only when the stream takes less than all of it; OnSend drains that
 * copy. OnRecv keeps its progress in two counts across calls. All results leave through the Notify
 * methods, which prefer the plain sink over the counted one.
 */
#include "avbase/common/CombineTCPSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "avbase/common/xplog.h"

namespace morvane::av {

namespace {
constexpr const char* kCombineTag = "CombineTCP";
}  // namespace

CXPCombineTCPSocket::CXPCombineTCPSocket(bool withSendLock)
    : m_pSendLock(withSendLock ? new std::mutex : nullptr) {
  // Routes the inner socket's readable, writable and close events to the private handlers below.
  m_socket.SetSink(this);
}

CXPCombineTCPSocket::~CXPCombineTCPSocket() {
  std::free(m_pRecvBuf);
  std::free(m_pSendBuf);
  delete m_pSendLock;
  if (m_pRefSink != nullptr) m_pRefSink->Release();
}

void CXPCombineTCPSocket::SetRefSink(CXPICombineTCPSocketRefSink* sink) {
  // The new sink is referenced before the old one is released, so setting the same sink again
  // cannot drop its last reference.
  if (sink != nullptr) sink->AddRef();
  CXPICombineTCPSocketRefSink* old = m_pRefSink;
  m_pRefSink = sink;
  if (old != nullptr) old->Release();
}

bool CXPCombineTCPSocket::SetPacketParam(std::uint32_t headLen, XPGetPacketLenFun fn,
                                         std::uint32_t maxPacketSize) {
  // A head of at least 1 byte lets a total of 0 mean "head not read yet" in OnRecv, and a head no
  // larger than the maximum fits the first receive buffer.
  if (fn == nullptr || headLen < 1 || headLen > maxPacketSize) return false;
  m_uPacketHeadLen = headLen;
  m_pgetpklenfun = fn;
  m_uMaxSendPacketSize = maxPacketSize;
  m_uMaxRecvPacketSize = maxPacketSize;
  return true;
}

// Only ever raises the system's buffer. The size is read back for the log because the system may
// grant something other than what was asked. With a maximum still at 0 nothing happens.
void CXPCombineTCPSocket::RaiseSendBuf() {
  int size = 0;
  if (m_socket.GetSendBufSize(&size) && size < static_cast<int>(m_uMaxSendPacketSize)) {
    m_socket.SetSendBufSize(static_cast<int>(m_uMaxSendPacketSize));
    m_socket.GetSendBufSize(&size);
    XPLOG(4, kCombineTag, "Set Send Buf Size[%d]", size);
  }
}

void CXPCombineTCPSocket::RaiseRecvBuf() {
  int size = 0;
  if (m_socket.GetRecvBufSize(&size) && size < static_cast<int>(m_uMaxRecvPacketSize)) {
    m_socket.SetRecvBufSize(static_cast<int>(m_uMaxRecvPacketSize));
    m_socket.GetRecvBufSize(&size);
    XPLOG(3, kCombineTag, "Set Recv Buf Size[%d]", size);
  }
}

bool CXPCombineTCPSocket::Attach(std::int64_t fd) {
  LANTREL_DCHECK_ON(m_checker);
  bool ok = m_socket.Attach(fd);
  RaiseSendBuf();
  RaiseRecvBuf();
  return ok;
}

// The mutex is locked by hand, not through a guard, so each return of Send and OnSend after this
// call has to unlock first.
void CXPCombineTCPSocket::LockSend() {
  if (m_pSendLock != nullptr) m_pSendLock->lock();
}

void CXPCombineTCPSocket::UnlockSend() {
  if (m_pSendLock != nullptr) m_pSendLock->unlock();
}

std::uint32_t CXPCombineTCPSocket::Send(const std::uint8_t* packet, std::uint32_t len) {
  std::uint32_t described = 0;
  if (packet == nullptr || m_pgetpklenfun == nullptr || len < m_uPacketHeadLen ||
      !m_pgetpklenfun(packet, m_uPacketHeadLen, &described) || described != len) {
    XPLOG(1, kCombineTag, "Send ulen[%u] ,but len is error,why ???????????", len);
    return 0;
  }
  m_socket.AsyncSelect(2 | 4, false);
  LockSend();
  // An earlier tail goes first, since bytes of a new packet in between would break the peer's
  // framing. If the tail finishes here, the new packet continues in the same call.
  if (m_uSentLen < m_uSendLen) {
    int r = m_socket.Send(m_pSendBuf + m_uSentLen, m_uSendLen - m_uSentLen);
    if (r > 0) m_uSentLen += static_cast<std::uint32_t>(r);
    if (m_uSentLen < m_uSendLen) {
      UnlockSend();
      return 0;  // the earlier packet's tail is still going out
    }
  }
  if (len >= MAX_PACKET_LEN) {
    XPLOG(1, kCombineTag, "Send ulen[%u] > MAX_PACKET_LEN[%u]", len, MAX_PACKET_LEN);
    UnlockSend();
    return 0;
  }
  int r = m_socket.Send(packet, len);
  if (r < 0 || static_cast<std::uint32_t>(r) < len) {
    if (r <= 0) XPLOG(1, kCombineTag, "Send ulen[%u] error. r:%d, errno:%d", len, r, errno);
    // No tail is pending at this point, so the old buffer holds nothing needed and can be dropped.
    // With a maximum of 4096, a 5000-byte packet makes it 5128.
    if (len > m_uMaxSendPacketSize) {
      std::free(m_pSendBuf);
      m_pSendBuf = nullptr;
      XPLOG(3, kCombineTag, "Reset m_uMaxSendPacketSize[%u->%u]", m_uMaxSendPacketSize, len + 128);
      m_uMaxSendPacketSize = len + 128;
      RaiseSendBuf();
    }
    if (m_pSendBuf == nullptr) {
      m_pSendBuf = static_cast<std::uint8_t*>(std::malloc(m_uMaxSendPacketSize));
      if (m_pSendBuf == nullptr) {
        UnlockSend();
        return 0;
      }
    }
    // The whole packet is kept and the sent count marks the start of the tail: if 400 of 1000
    // bytes went out, OnSend continues at offset 400 with 600 left. A failed write counts as 0
    // sent.
    std::memcpy(m_pSendBuf, packet, len);
    m_uSendLen = len;
    m_uSentLen = r > 0 ? static_cast<std::uint32_t>(r) : 0;
  }
  UnlockSend();
  return len;
}

void CXPCombineTCPSocket::OnSend(CXPITCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  LockSend();
  if (m_uSentLen >= m_uSendLen) {
    // Unlocked before notifying because the sink may call Send from its callback, which takes the
    // same non-recursive mutex.
    UnlockSend();
    NotifySend();
    return;
  }
  int r = m_socket.Send(m_pSendBuf + m_uSentLen, m_uSendLen - m_uSentLen);
  if (r > 0) m_uSentLen += static_cast<std::uint32_t>(r);
  UnlockSend();
  m_socket.AsyncSelect(2 | 4, false);
}

void CXPCombineTCPSocket::OnRecv(CXPITCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_uPacketHeadLen == 0 || m_pgetpklenfun == nullptr || m_uMaxRecvPacketSize == 0) return;
  if (m_pRecvBuf == nullptr) {
    m_pRecvBuf = static_cast<std::uint8_t*>(std::malloc(m_uMaxRecvPacketSize));
    if (m_pRecvBuf == nullptr) return;
  }
  // Reads up to the end of the head, then up to the end of the packet, never into the next one.
  // With a 10-byte head and a total of 300, the targets are 10 and then 300, so the second stage
  // wants 290.
  const std::uint32_t target =
      m_uRecvPacketTotalLen == 0 ? m_uPacketHeadLen : m_uRecvPacketTotalLen;
  const std::uint32_t want = target - m_uRecvLen;
  const std::uint32_t waiting = m_socket.GetRecvDataLen();
  const std::uint32_t n = want < waiting ? want : waiting;
  if (n == 0) return;
  int r = m_socket.Recv(m_pRecvBuf + m_uRecvLen, n);
  if (r <= 0) return;
  m_uRecvLen += static_cast<std::uint32_t>(r);
  if (m_uRecvPacketTotalLen == 0) {
    if (m_uRecvLen < m_uPacketHeadLen) return;
    std::uint32_t total = 0;
    if (!m_pgetpklenfun(m_pRecvBuf, m_uPacketHeadLen, &total) || total < m_uPacketHeadLen) {
      XPLOG(1, kCombineTag,
            "m_pgetpklenfun fail or m_uRecvPacketTotalLen[%u] < m_uPacketHeadLen[%u]", total,
            m_uPacketHeadLen);
      m_socket.Close();
      NotifyClose();
      return;
    }
    if (total >= MAX_PACKET_LEN) {
      XPLOG(1, kCombineTag, "m_pgetpklenfun m_uRecvPacketTotalLen[%u] > MAX_PACKET_LEN[%u]", total,
            MAX_PACKET_LEN);
      m_socket.Close();
      NotifyClose();
      return;
    }
    if (total > m_uMaxRecvPacketSize) {
      // realloc keeps the head bytes already received; on failure the old block stays owned by the
      // member and is freed by the destructor.
      auto* bigger = static_cast<std::uint8_t*>(std::realloc(m_pRecvBuf, total + 128));
      if (bigger == nullptr) {
        m_socket.Close();
        NotifyClose();
        return;
      }
      XPLOG(3, kCombineTag, "Reset m_uMaxRecvPacketSize[%u->%u]", m_uMaxRecvPacketSize,
            total + 128);
      m_pRecvBuf = bigger;
      m_uMaxRecvPacketSize = total + 128;
      RaiseRecvBuf();
    }
    m_uRecvPacketTotalLen = total;
    if (total > m_uPacketHeadLen) {
      const std::uint32_t rest = total - m_uPacketHeadLen;
      // The total is already stored, so a later event resumes with the body and takes whatever
      // part of it is waiting.
      if (m_socket.GetRecvDataLen() < rest) return;
      r = m_socket.Recv(m_pRecvBuf + m_uRecvLen, rest);
      if (r <= 0) return;
      m_uRecvLen += static_cast<std::uint32_t>(r);
    }
  }
  if (m_uRecvLen == m_uRecvPacketTotalLen) {
    const std::uint32_t total = m_uRecvPacketTotalLen;
    // Cleared before the callback, so the next event starts on a new head. The local copy keeps
    // the length for the sink.
    m_uRecvLen = 0;
    m_uRecvPacketTotalLen = 0;
    NotifyRecv(m_pRecvBuf, total);
  }
}

void CXPCombineTCPSocket::OnClose(CXPITCPSocket*) {
  LANTREL_DCHECK_ON(m_checker);
  NotifyClose();
}

void CXPCombineTCPSocket::NotifyRecv(const std::uint8_t* packet, std::uint32_t len) {
  if (m_pSink != nullptr) {
    m_pSink->OnRecv(packet, len, this);
  } else if (CXPICombineTCPSocketRefSink* sink = m_pRefSink) {
    // The extra reference keeps the sink alive if the callback replaces it through SetRefSink,
    // which releases the socket's own reference.
    sink->AddRef();
    sink->OnRecv(packet, len, this);
    sink->Release();
  }
}

void CXPCombineTCPSocket::NotifySend() {
  if (m_pSink != nullptr) {
    m_pSink->OnSend(this);
  } else if (CXPICombineTCPSocketRefSink* sink = m_pRefSink) {
    sink->AddRef();
    sink->OnSend(this);
    sink->Release();
  }
}

void CXPCombineTCPSocket::NotifyClose() {
  if (m_pSink != nullptr) {
    m_pSink->OnClose(this);
  } else if (CXPICombineTCPSocketRefSink* sink = m_pRefSink) {
    sink->AddRef();
    sink->OnClose(this);
    sink->Release();
  }
}

CXPICombineTCPSocket* CreateCombineTCPSocket() { return new CXPCombineTCPSocket(true); }

CXPICombineTCPSocket* CreateCombineTCPSocketNoLock() { return new CXPCombineTCPSocket(false); }

}  // namespace morvane::av
