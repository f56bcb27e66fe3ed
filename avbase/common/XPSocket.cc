/*
 * Carries socket events from a task's event table to the sinks of stream, connecting, listening
 * and UDP sockets. A registration made by AsyncSelect or AsyncSelectOnce leads back through
 * FESocketDispatch and the proxy to a CXPFESocket, whose sink is the wrapper that holds it; the
 * wrapper then calls its own user's sink. The stream, listening and UDP wrappers keep a copy of
 * the descriptor beside the one in m_socket, and both must change together. Set the sink before
 * Listen or Create, because they report OnListen or OnBind before they return.
 */
#include "avbase/common/XPSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "avbase/arch/xpnet.h"
#include "avbase/common/fevent.h"
#include "avbase/common/xplog.h"
#include "avbase/common/xptask.h"

namespace morvane::av {

namespace {
// Stays above the table: AsyncSelect and AsyncSelectOnce turn it into 2 and set m_bListen before
// registering.
constexpr std::int32_t kAcceptBit = 16;
constexpr std::int32_t kAllBits = 255;
}  // namespace

// The table's callbacks for a socket's registrations.
struct FESocketDispatch {
  // The extra reference keeps the proxy readable to the end: a sink that deletes its socket drops
  // the socket's own reference, and closing drops the registration's.
  static void OnEvent(fevent_table*, std::int64_t, std::int32_t bits, void* user) {
    auto* proxy = static_cast<CFEventProxy*>(user);
    proxy->AddRef();
    CXPFESocket* socket = proxy->m_pSocket;
    if (bits & 8) {
      if (socket != nullptr && socket->m_pSink != nullptr) {
        // The sink is copied first and called last, so nothing reads the socket after OnClose,
        // which may delete it.
        CXPFESocketSink* sink = socket->m_pSink;
        socket->Close();
        sink->OnClose();
      }
    } else {
      if ((bits & 2) && (socket = proxy->m_pSocket) != nullptr) socket->ReadStep();
      // A step that closed the socket (or deleted it) ends the event.
      if ((bits & 4) && (socket = proxy->m_pSocket) != nullptr && socket->m_hSocket != -1 &&
          socket->m_pSink != nullptr) {
        socket->m_pSink->OnWrite();
      }
      if ((bits & 1) && (socket = proxy->m_pSocket) != nullptr && socket->m_pSink != nullptr) {
        socket->m_pSink->OnTimeout();
      }
    }
    proxy->Release();
  }

  // Gives back the reference that AsyncSelect or AsyncSelectOnce took for this registration.
  static void OnRelease(fevent_table*, std::int64_t, void* user) {
    static_cast<CFEventProxy*>(user)->Release();
  }
};

// ---- CXPFESocket ----

CXPFESocket::CXPFESocket(CXPFESocketSink* sink)
    : m_pEventPump(xptask_current_event_table()),
      m_pSink(sink),
      m_pProxy(new CFEventProxy(this)),
      m_pTask(xptask_current()) {
  if (m_pTask != nullptr) m_pTask->AddRef();
}

// Clearing the proxy's pointer first makes an event still being dispatched find null instead of a
// dead socket. Only then are the registration, the proxy reference and the task reference given
// up.
CXPFESocket::~CXPFESocket() {
  m_pProxy->m_pSocket = nullptr;
  Close();
  m_pProxy->Release();
  if (m_pTask != nullptr) m_pTask->Release();
}

// Adds or removes lasting interest. Fails without a descriptor or a table.
bool CXPFESocket::AsyncSelect(std::int32_t bits, bool remove) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_hSocket == -1 || m_pEventPump == nullptr) return false;
  // For 16 this gives 0 | 2 = 2. m_bListen tells ReadStep not to count waiting bytes, since a
  // listening descriptor has connections to accept rather than data.
  if (bits & kAcceptBit) {
    bits = (bits & ~kAcceptBit) | 2;
    m_bListen = !remove;
  }
  if (remove) return fevent_remove_bits(m_pEventPump, m_hSocket, bits) == 0;
  // An existing registration already holds its proxy reference, so only the bits are added;
  // another AddRef here would never be matched.
  if (fevent_exists(m_pEventPump, m_hSocket)) {
    return fevent_add_bits(m_pEventPump, m_hSocket, bits) == 0;
  }
  // The registration owns this reference, so it is taken before the table can use the proxy and
  // returned by hand if the table refuses.
  m_pProxy->AddRef();
  // The second mask holds the bits that persist: for 2 | 4 = 6 it is 6 & ~4 = 2, so reading stays
  // armed and writing fires once.
  if (fevent_add(m_pEventPump, m_hSocket, bits, bits & ~4, &FESocketDispatch::OnEvent, m_pProxy,
                 &FESocketDispatch::OnRelease) != 0) {
    m_pProxy->Release();
    return false;
  }
  return true;
}

// Arms the bits for a single event with a time-out. Only an exact 16 selects accept mode here,
// while AsyncSelect also takes it mixed with other bits.
bool CXPFESocket::AsyncSelectOnce(std::int32_t bits, std::uint32_t timeoutMs) {
  LANTREL_DCHECK_ON(m_checker);
  if (m_hSocket == -1 || m_pEventPump == nullptr) return false;
  if (bits == kAcceptBit) {
    bits = 2;
    m_bListen = true;
  }
  m_pProxy->AddRef();
  // If the first try is refused, any registration left on the descriptor is removed and the call
  // is tried once more. One reference is enough, as at most one try succeeds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fevent_add_once(m_pEventPump, m_hSocket, bits, &FESocketDispatch::OnEvent, m_pProxy,
                        timeoutMs, &FESocketDispatch::OnRelease) == 0) {
      return true;
    }
    if (attempt == 0) fevent_remove_bits(m_pEventPump, m_hSocket, kAllBits);
  }
  m_pProxy->Release();
  return false;
}

// The registration goes before the descriptor, because the system may reuse the number as soon as
// it is closed. A second call finds -1 and returns false.
bool CXPFESocket::Close() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_hSocket == -1 || m_pEventPump == nullptr) return false;
  fevent_remove_bits(m_pEventPump, m_hSocket, kAllBits);
  bool ok = xpsocket_close(m_hSocket);
  m_hSocket = -1;
  return ok;
}

// Drops the registration but leaves the descriptor open; from here the caller must close it.
// Returns -1 if none was held.
std::int64_t CXPFESocket::Detach() {
  LANTREL_DCHECK_ON(m_checker);
  if (m_pEventPump != nullptr && m_hSocket != -1) {
    fevent_remove_bits(m_pEventPump, m_hSocket, kAllBits);
  }
  std::int64_t fd = m_hSocket;
  m_hSocket = -1;
  return fd;
}

// Closes the descriptor held so far and takes over the new one. Nothing is registered yet: the
// caller follows with AsyncSelect or AsyncSelectOnce.
void CXPFESocket::Attach(std::int64_t fd) {
  LANTREL_DCHECK_ON(m_checker);
  Close();
  m_hSocket = fd;
}

// Tells data from a close by the count of waiting bytes. Listening and datagram sockets skip the
// count, since 0 does not mean a close for them.
void CXPFESocket::ReadStep() {
  if (m_pSink == nullptr) return;
  if (m_bListen || !m_bCheckClose) {
    m_pSink->OnRead();
    return;
  }
  if (m_hSocket == -1 || xpsocket_getrecvlen(m_hSocket) == 0) {
    CXPFESocketSink* sink = m_pSink;
    Close();
    sink->OnClose();
    return;
  }
  m_pSink->OnRead();
}

// ---- CXPTCPSocket ----

CXPTCPSocket::CXPTCPSocket() : m_socket(this) {}

CXPTCPSocket::~CXPTCPSocket() = default;

// Asking for 4 as well brings one OnSend as soon as the stream can be written. Passing -1 closes
// the old descriptor and returns false; if registration fails, the new descriptor is still held.
bool CXPTCPSocket::Attach(std::int64_t fd) {
  m_socket.Attach(fd);
  m_hSocket = fd;
  if (fd == -1) return false;
  return m_socket.AsyncSelect(2 | 4, false);
}

std::int64_t CXPTCPSocket::Detach() {
  m_hSocket = -1;
  return m_socket.Detach();
}

// Writable interest is spent after one event, so each call arms it again and OnSend follows when
// there is room. This happens before the data check, so an empty send returns -1 but still arms
// it.
int CXPTCPSocket::Send(const void* data, std::uint32_t len) {
  if (m_hSocket == -1) return -1;
  m_socket.AsyncSelect(2 | 4, false);
  if (data == nullptr || len == 0) return -1;
  return xpsocket_send(m_hSocket, data, len);
}

int CXPTCPSocket::Recv(void* buf, std::uint32_t size) {
  if (m_hSocket == -1 || buf == nullptr || size == 0) return -1;
  return xpsocket_recv(m_hSocket, buf, size);
}

std::uint32_t CXPTCPSocket::GetRecvDataLen() { return xpsocket_getrecvlen(m_hSocket); }
bool CXPTCPSocket::SetSendBufSize(int size) { return xpsocket_setsendbufsize(m_hSocket, size); }
bool CXPTCPSocket::GetSendBufSize(int* size) { return xpsocket_getsendbufsize(m_hSocket, size); }
bool CXPTCPSocket::SetRecvBufSize(int size) { return xpsocket_setrecvbufsize(m_hSocket, size); }
bool CXPTCPSocket::GetRecvBufSize(int* size) { return xpsocket_getrecvbufsize(m_hSocket, size); }
bool CXPTCPSocket::SetNoDelay(bool on) { return xpsocket_setnodelay(m_hSocket, on); }
bool CXPTCPSocket::GetSockName(std::uint32_t* ip, std::uint16_t* port) {
  return xpsocket_getsockname(m_hSocket, ip, port);
}
bool CXPTCPSocket::GetPeerName(std::uint32_t* ip, std::uint16_t* port) {
  return xpsocket_getpeername(m_hSocket, ip, port);
}
bool CXPTCPSocket::GetSockName(xp::strutf8* ip, std::uint16_t* port) {
  return xpsocket_getsocknamestr(m_hSocket, ip, port);
}
bool CXPTCPSocket::GetPeerName(xp::strutf8* ip, std::uint16_t* port) {
  return xpsocket_getpeernamestr(m_hSocket, ip, port);
}
bool CXPTCPSocket::AsyncSelect(std::int32_t bits, bool remove) {
  return m_socket.AsyncSelect(bits, remove);
}

bool CXPTCPSocket::Close() {
  m_hSocket = -1;
  return m_socket.Close();
}

// No bytes are taken here; the sink fetches them with Recv.
void CXPTCPSocket::OnRead() {
  if (m_pSink != nullptr) m_pSink->OnRecv(this);
}

void CXPTCPSocket::OnWrite() {
  if (m_pSink != nullptr) m_pSink->OnSend(this);
}

// m_socket has already closed the descriptor, so only the copy is reset, before a sink call that
// may delete this object.
void CXPTCPSocket::OnClose() {
  m_hSocket = -1;
  if (m_pSink != nullptr) m_pSink->OnClose(this);
}

// ---- CXPTCPCnnSocket ----

CXPTCPCnnSocket::CXPTCPCnnSocket() : m_socket(this) {}

// Takes effect at the next Connect; the port is used only if the address is not empty.
void CXPTCPCnnSocket::SetBindAddr(const char* ip, std::uint16_t port) {
  m_strBindAddr = ip;
  m_uBindPort = port;
}

// True means only that the attempt is under way; its outcome comes later through OnConnect.
bool CXPTCPCnnSocket::Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) {
  std::int64_t fd = xpsocket_create(true, false);
  if (fd == -1) return false;
  // A failed bind is logged and the attempt goes on without the requested local address.
  if (!m_strBindAddr.empty() &&
      !xpsocket_bind(fd, xpnet_inet_addr(m_strBindAddr.c_str()), m_uBindPort)) {
    XPLOG(1, "xptcpsocket", "CXPTCPCnnSocket::Connect xpsocket_bind failed.");
  }
  // m_socket does not own the descriptor yet, so it must be closed by hand.
  if (!xpsocket_connect(fd, host, port)) {
    xpsocket_close(fd);
    return false;
  }
  m_socket.Attach(fd);
  return m_socket.AsyncSelectOnce(2 | 4, timeoutMs);
}

void CXPTCPCnnSocket::OnWrite() {
  // Writable with a pending error is a failed attempt, not a connection.
  int error = 0;
  socklen_t len = sizeof error;
  const std::int64_t fd = m_socket.GetSocket();
  if (fd == -1 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
      error != 0) {
    // Closed before the report, so the sink may start another Connect or delete this object.
    m_socket.Close();
    if (m_pSink != nullptr) m_pSink->OnConnect(false, this, 1);
    return;
  }
  // The descriptor stays in m_socket until the sink's owner calls Detach; otherwise the destructor
  // closes it.
  if (m_pSink != nullptr) m_pSink->OnConnect(true, this, 0);
}

void CXPTCPCnnSocket::OnClose() {
  if (m_pSink != nullptr) m_pSink->OnConnect(false, this, 1);
}

// The last argument 0 sets a time-out apart from a refusal. The descriptor is not closed here;
// m_socket closes it when it attaches another or is destroyed.
void CXPTCPCnnSocket::OnTimeout() {
  if (m_pSink != nullptr) m_pSink->OnConnect(false, this, 0);
}

// ---- CXPTCPListenSocket ----

CXPTCPListenSocket::CXPTCPListenSocket() : m_socket(this) {}

// With -1 one registration serves all connections; with 5000, say, each registration lasts for one
// event or 5000 ms and must be renewed.
bool CXPTCPListenSocket::Arm() {
  if (m_nAcceptTimeout == -1) return m_socket.AsyncSelect(kAcceptBit, false);
  return m_socket.AsyncSelectOnce(kAcceptBit, static_cast<std::uint32_t>(m_nAcceptTimeout));
}

bool CXPTCPListenSocket::Listen(std::uint32_t ip, std::uint16_t port, int acceptTimeoutMs,
                                int backlog) {
  std::int64_t fd = xpsocket_create(true, false);
  if (fd == -1) return false;
  std::uint32_t boundIp = 0;
  std::uint16_t boundPort = 0;
  // The address is read back because port 0 lets the system choose one, and OnListen must report
  // the real port.
  if (!xpsocket_bind(fd, ip, port) || !xpsocket_listen(fd, backlog) ||
      !xpsocket_getsockname(fd, &boundIp, &boundPort)) {
    xpsocket_close(fd);
    return false;
  }
  m_socket.Attach(fd);
  m_hSocket = fd;
  m_nAcceptTimeout = acceptTimeoutMs;
  // Listen answers whether the port is bound and listening, not whether the pump watches it: a
  // task's pump watches at most 64 descriptors, and a listener it refuses is still reported
  // listening but never hears of a connection.
  Arm();
  // A listener bound to 0 accepts on every interface, so a concrete local address is reported in
  // its place.
  if (boundIp == 0) boundIp = xpnet_getlocalip();
  if (m_pSink != nullptr) m_pSink->OnListen(boundIp, boundPort, this);
  return true;
}

bool CXPTCPListenSocket::GetLocalAddr(std::uint32_t* ip, std::uint16_t* port) {
  if (!xpsocket_getsockname(m_hSocket, ip, port)) return false;
  if (*ip == 0) *ip = xpnet_getlocalip();
  return true;
}

// Takes over a descriptor that must already be listening. As in Listen, true does not promise that
// the pump accepted it.
bool CXPTCPListenSocket::Attach(std::int64_t fd, int acceptTimeoutMs) {
  if (fd == -1) return false;
  m_socket.Attach(fd);
  m_hSocket = fd;
  m_nAcceptTimeout = acceptTimeoutMs;
  Arm();
  return true;
}

std::int64_t CXPTCPListenSocket::Accept() { return xpsocket_accept(m_hSocket); }

bool CXPTCPListenSocket::Close() {
  m_nAcceptTimeout = 0;
  m_hSocket = -1;
  return m_socket.Close();
}

// Renews a one-shot registration before calling the sink, since the sink may close or delete the
// listener. The sink takes the connection with Accept.
void CXPTCPListenSocket::OnRead() {
  if (m_nAcceptTimeout != -1) Arm();
  if (m_pSink != nullptr) m_pSink->OnAccept(this);
}

void CXPTCPListenSocket::OnClose() {
  if (m_pSink != nullptr) m_pSink->OnClose(this);
}

// The sink interface has no time-out call, so an accept time-out arrives as OnClose; the
// registration is not renewed.
void CXPTCPListenSocket::OnTimeout() {
  if (m_pSink != nullptr) m_pSink->OnClose(this);
}

// ---- CXPUDPSocket ----

CXPUDPSocket::CXPUDPSocket() : m_socket(this) { m_socket.m_bCheckClose = false; }

CXPUDPSocket::~CXPUDPSocket() { std::free(m_pRecvBuf); }

std::int64_t CXPUDPSocket::OpenBound(std::uint32_t ip, std::uint16_t port, std::uint32_t* boundIp,
                                     std::uint16_t* boundPort) {
  std::int64_t fd = xpsocket_create(false, false);
  if (fd == -1) return -1;
  if (!xpsocket_bind(fd, ip, port) || !xpsocket_getsockname(fd, boundIp, boundPort)) {
    xpsocket_close(fd);
    return -1;
  }
  m_socket.Attach(fd);
  m_hSocket = fd;
  m_socket.AsyncSelect(2, false);
  int size = 0;
  // Buffers are only ever raised: 4096 becomes 10240, while 65536 is left alone.
  if (xpsocket_getsendbufsize(fd, &size) && size < static_cast<int>(kRecvBufSize)) {
    xpsocket_setsendbufsize(fd, static_cast<int>(kRecvBufSize));
  }
  if (xpsocket_getrecvbufsize(fd, &size) && size < static_cast<int>(kRecvBufSize)) {
    xpsocket_setrecvbufsize(fd, static_cast<int>(kRecvBufSize));
  }
  // Read again for the log, because the kernel may grant another size than requested; Linux
  // doubles it.
  int sendSize = 0, recvSize = 0;
  xpsocket_getsendbufsize(fd, &sendSize);
  xpsocket_getrecvbufsize(fd, &recvSize);
  XPLOG(3, "xpudpsocket", "Udp Create sendbufsize[%d] recvbufsize[%d] port[%d]", sendSize, recvSize,
        *boundPort);
  return fd;
}

// The time-out is ignored here. Failure is told by the return value alone, without OnBind.
bool CXPUDPSocket::Create(std::uint32_t, std::uint32_t ip, std::uint16_t port) {
  std::uint32_t boundIp = 0;
  std::uint16_t boundPort = 0;
  if (OpenBound(ip, port, &boundIp, &boundPort) == -1) return false;
  // Remembers what was really bound, before 0 is replaced for the report. If port 0 was given and
  // 50000 assigned, recovery in OnRead asks for 50000 again and still binds address 0.
  m_uBindIp = boundIp;
  m_uBindPort = boundPort;
  if (boundIp == 0) boundIp = xpnet_getlocalip();
  if (m_pSink != nullptr) m_pSink->OnBind(true, boundIp, boundPort, this);
  return true;
}

bool CXPUDPSocket::Attach(std::int64_t fd) {
  if (fd == -1) return false;
  m_socket.Attach(fd);
  m_hSocket = fd;
  return m_socket.AsyncSelect(2, false);
}

std::int64_t CXPUDPSocket::Detach() {
  m_hSocket = -1;
  return m_socket.Detach();
}

int CXPUDPSocket::SendTo(const char* ip, std::uint16_t port, const void* data, std::uint32_t len) {
  return xpsocket_sendto(m_hSocket, data, len, ip, port);
}

int CXPUDPSocket::SendTo(std::uint32_t ip, std::uint16_t port, const void* data,
                         std::uint32_t len) {
  return xpsocket_sendtoip(m_hSocket, data, len, ip, port);
}

int CXPUDPSocket::RecvFrom(void* buf, std::uint32_t size, std::uint32_t* ip, std::uint16_t* port) {
  return xpsocket_recvfrom(m_hSocket, buf, size, ip, port);
}

bool CXPUDPSocket::SetSendBufSize(int size) { return xpsocket_setsendbufsize(m_hSocket, size); }
bool CXPUDPSocket::SetRecvBufSize(int size) { return xpsocket_setrecvbufsize(m_hSocket, size); }
bool CXPUDPSocket::GetSockName(std::uint32_t* ip, std::uint16_t* port) {
  return xpsocket_getsockname(m_hSocket, ip, port);
}
bool CXPUDPSocket::AsyncSelect(std::int32_t bits, bool remove) {
  return m_socket.AsyncSelect(bits, remove);
}

bool CXPUDPSocket::Close() {
  m_hSocket = -1;
  return m_socket.Close();
}

// Reads one datagram per event into a buffer allocated on first use. A datagram longer than
// kRecvBufSize loses its tail.
void CXPUDPSocket::OnRead() {
  if (m_pSink == nullptr) return;
  if (m_pRecvBuf == nullptr) {
    m_pRecvBuf = static_cast<std::uint8_t*>(std::malloc(kRecvBufSize));
    if (m_pRecvBuf == nullptr) {
      XPLOG(1, "xpudpsocket", "malloc recvbuf fail len[%u]", kRecvBufSize);
      return;
    }
  }
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  int n = RecvFrom(m_pRecvBuf, kRecvBufSize, &ip, &port);
  if (n > 0) {
    // The data is valid only during the call, as the next datagram overwrites the buffer. The sink
    // may delete the socket, so nothing follows.
    m_pSink->OnRecv(m_pRecvBuf, static_cast<std::uint32_t>(n), ip, port, this);
    return;
  }
  // errno means something only for a negative result, so n == 0 is tested first.
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return;  // an empty datagram is legal: dropped, the socket stays
  }
  // A real receive error: start again on the same address and port.
  Close();
  std::uint32_t boundIp = 0;
  std::uint16_t boundPort = 0;
  // The old descriptor had to be closed first to free the port. The sink gets no second OnBind; if
  // this fails, m_hSocket stays -1.
  if (OpenBound(m_uBindIp, m_uBindPort, &boundIp, &boundPort) != -1) {
    XPLOG(3, "xpudpsocket", "Udp RecoverSocket success port[%d] !!", m_uBindPort);
  } else {
    XPLOG(1, "xpudpsocket", "Udp RecoverSocket fail port[%d] ?????????", m_uBindPort);
  }
}

}  // namespace morvane::av
