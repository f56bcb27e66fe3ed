/*
 * Wraps POSIX sockets, getaddrinfo and a few Linux system files into the IPv4 socket calls, host
 * lookups and IP-stack detection used by the rest of the stack. What depends on the machine's
 * network is asked through the table returned by xpnet_system(), which the real* functions fill by
 * default and a test may replace. The list lookups first run xpnet_getipstack() to pick a query
 * family, then turn NAT64 addresses back into IPv4 with getipv4fromipv6(). The socket calls keep
 * no state besides the descriptor; the process-wide state is the current table and the sendto
 * hook.
 */
#include "avbase/arch/xpnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "avbase/AvbaseSettings.h"
#include "avbase/common/xplog.h"

namespace morvane::av {

namespace {

constexpr const char* kNetTag = "xpnet";

// ---- the real system ----

int realResolve(const std::string& host, int family, std::vector<sockaddr_storage>* out,
                std::string* error) {
  addrinfo hints{};
  hints.ai_family = family;
  // Naming one socket type makes getaddrinfo return one entry per address instead of repeating
  // each address for stream, datagram and raw sockets.
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG leaves out families for which the host has no configured address, and
  // AI_V4MAPPED lets an AF_INET6 query answer with ::ffff:a.b.c.d when a name has no IPv6 address.
  hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  // The service name fills in the port of each result, so an address copied whole, as
  // xpnet_gethostbyname6 does, already carries a port. Callers that want another must overwrite
  // it.
  int rc = getaddrinfo(host.c_str(), "http", &hints, &res);
  if (rc != 0) {
    if (error != nullptr) *error = gai_strerror(rc);
    return rc;
  }
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min<std::size_t>(ai->ai_addrlen, sizeof ss));
    out->push_back(ss);
  }
  freeaddrinfo(res);
  return 0;
}

// Connecting a UDP socket only makes the kernel look up a route and choose a source address. True
// therefore means that a route exists, not that the probed host answers.
bool realReachable(int family) {
  int fd = socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return false;
  int rc;
  if (family == AF_INET) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(65535);
    inet_pton(AF_INET, ProbeIpv4Setting().c_str(), &sa.sin_addr);
    do {
      rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
  } else {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(65535);
    // 2000:: is the first address of the global unicast range 2000::/3, so this connect needs a
    // route that covers global IPv6, not merely a link-local address.
    inet_pton(AF_INET6, "2000::", &sa.sin6_addr);
    do {
      rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
  }
  while (close(fd) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Streams until end of file instead of asking for the size first, because files under /proc report
// a size of zero. An empty file yields an empty string and true.
bool realReadFile(const std::string& path, std::string* content) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return true;
}

// A failed getifaddrs gives an empty list, which callers can't tell from a host without IPv4
// interfaces.
std::vector<XPNetInterface> realInterfaces() {
  std::vector<XPNetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address. Keeping only AF_INET entries is
    // also what makes the sockaddr_in casts below valid, and it matches the default family of
    // XPNetInterface.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    XPNetInterface e;
    e.name = i->ifa_name != nullptr ? i->ifa_name : "";
    e.up = (i->ifa_flags & IFF_UP) != 0;
    e.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    e.addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask != nullptr) {
      e.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    }
    out.push_back(e);
  }
  freeifaddrs(list);
  return out;
}

// Guards the pointer and the retired list, not the table's contents: callers use the returned
// table after the lock is released.
std::mutex gSystemMutex;
XPNetSystem* gSystem = nullptr;  // guarded by gSystemMutex; replaced, never freed while used

// Fills all four members, so the code can call them without checking for an empty std::function,
// which would throw.
XPNetSystem makeReal() {
  XPNetSystem s;
  s.resolve = realResolve;
  s.reachable = realReachable;
  s.readFile = realReadFile;
  s.interfaces = realInterfaces;
  return s;
}

// compare() shortens the range to the string's length, so a name shorter than the prefix, such as
// "e" against "en", simply doesn't match.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The interface names of real network adapters (wired and wireless).
bool isPreferredName(const std::string& name) {
  // The prefixes cover both the classic names, such as eth0 and wlan0, and the location-based
  // ones, such as enp3s0 and wlp2s0.
  return startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl");
}

std::string dotted(std::uint32_t ip) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = ip;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// A dotted literal other than 0.0.0.0 and 255.255.255.255, or 0.
std::uint32_t usableLiteral(const char* host) {
  in_addr a{};
  if (inet_pton(AF_INET, host, &a) != 1) return 0;
  if (a.s_addr == INADDR_ANY || a.s_addr == INADDR_NONE) return 0;
  return a.s_addr;
}

// The upper bound keeps the casts to int from changing the value: without it 4294967299 would
// narrow to 3 and act on an unrelated descriptor.
bool validHandle(std::int64_t s) { return s >= 0 && s <= 0x7FFFFFFF; }

}  // namespace

// Builds the real table on first use. The reference stays valid after the lock is released because
// a replaced table is moved to the retired list and never deleted.
const XPNetSystem& xpnet_system() {
  std::lock_guard<std::mutex> g(gSystemMutex);
  if (gSystem == nullptr) gSystem = new XPNetSystem(makeReal());
  return *gSystem;
}

void xpnet_setSystemForTesting(const XPNetSystem* system) {
  // Starting from the real table means that a test which sets only resolve still gets working
  // reachable, readFile and interfaces members.
  XPNetSystem next = makeReal();
  if (system != nullptr) {
    if (system->resolve) next.resolve = system->resolve;
    if (system->reachable) next.reachable = system->reachable;
    if (system->readFile) next.readFile = system->readFile;
    if (system->interfaces) next.interfaces = system->interfaces;
  }
  std::lock_guard<std::mutex> g(gSystemMutex);
  // Tests swap tables between cases, with no call in flight; the old one is kept alive.
  static std::vector<XPNetSystem*>* retired = new std::vector<XPNetSystem*>;
  // A reference handed out earlier by xpnet_system() may still be held, so the old table is parked
  // here. The list itself is heap-allocated and never destroyed, which also keeps it usable during
  // static destruction.
  if (gSystem != nullptr) retired->push_back(gSystem);
  gSystem = new XPNetSystem(std::move(next));
}

// ---- sockets ----

std::int64_t xpsocket_create_ex(bool tcp, bool reuse, int family) {
  int fd = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : 0);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking mode is mandatory, so failing to set it closes the descriptor and fails the whole
  // call. The options set further down are best effort: their results are ignored and the socket
  // is returned anyway.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  if (reuse) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // SO_REUSEPORT lets several sockets bind the same address and port, provided that each of them
    // sets it before its bind.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  // Without SO_BROADCAST the kernel rejects a datagram sent to a broadcast address with EACCES.
  if (!tcp) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return fd;
}

// The IPv4 variant of xpsocket_create_ex, with the same options and ownership, but each failure
// that returns -1 is logged.
std::int64_t xpsocket_create(bool tcp, bool reuse) {
  int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : 0);
  if (fd < 0) {
    XPLOG(1, kNetTag, "xpsocket_create error: xpsocket_isInvalid ");
    return -1;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    XPLOG(1, kNetTag, "xpsocket_create error: !setnonblock invalid ");
    close(fd);
    return -1;
  }
  // Close-on-exec keeps a program started by this process from inheriting the socket and holding
  // its port or connection open.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  if (reuse) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  }
  if (!tcp) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return fd;
}

// The one creator that leaves the socket in blocking mode. A timeout of 0 sets no limit, so that
// direction may wait forever; a timeout that expires shows up as a failed send or receive with
// EAGAIN.
std::int64_t xpsocket_create_block(bool tcp, std::uint32_t sendTimeoutMs,
                                   std::uint32_t recvTimeoutMs) {
  int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : 0);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (sendTimeoutMs != 0) {
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500 * 1000 = 500000
    // us. The remainder keeps the microsecond part below one million, as timeval requires.
    timeval tv{static_cast<time_t>(sendTimeoutMs / 1000),
               static_cast<suseconds_t>(sendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (recvTimeoutMs != 0) {
    timeval tv{static_cast<time_t>(recvTimeoutMs / 1000),
               static_cast<suseconds_t>(recvTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  if (!tcp) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return fd;
}

// Compares with the "none" value only; the calls that use a handle apply the stricter range of
// validHandle.
bool xpsocket_isvalid(std::int64_t s) { return s != -1; }

// The handle is a plain number, so the caller must forget its copies after this call. The kernel
// may give the same number to the next descriptor opened.
bool xpsocket_close(std::int64_t s) {
  if (!validHandle(s)) return false;
  return close(static_cast<int>(s)) == 0;
}

// Resolves the host to one IPv4 address, then connects. The lookup blocks the calling thread even
// when the socket itself is non-blocking, and a literal address skips the resolver.
bool xpsocket_connect(std::int64_t s, const char* host, std::uint16_t port) {
  if (!validHandle(s) || host == nullptr) return false;
  bool flag = false;
  std::uint32_t ip = xpnet_gethostbyname(host, &flag);
  if (ip == 0) {
    XPLOG(1, kNetTag, "xpsocket_connect dns[%s] fail", host);
    return false;
  }
  // The texts differ when a name was resolved, so literal addresses aren't logged.
  if (dotted(ip) != host)
    XPLOG(3, kNetTag, "xpsocket_connect dns[%s->%s] ", host, dotted(ip).c_str());
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ip;
  int r = connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // On a non-blocking socket EINPROGRESS is the normal start of a TCP handshake. True thus means
  // connected or under way, and the caller learns the outcome later by waiting for writability and
  // checking the socket's error.
  if (r == 0 || errno == EINPROGRESS) return true;
  XPLOG(1, kNetTag, "xpsocket_connect error: os_error[%d]  r[%d] ", errno, r);
  return false;
}

// The ip is stored as given, in network order, while the port is converted. An ip of 0 binds all
// local addresses, and port 0 lets the kernel choose one, which xpsocket_getsockname can then
// read.
bool xpsocket_bind(std::int64_t s, std::uint32_t ip, std::uint16_t port) {
  if (!validHandle(s)) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ip;
  return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool xpsocket_listen(std::int64_t s, int backlog) {
  return validHandle(s) && listen(static_cast<int>(s), backlog) == 0;
}

std::int64_t xpsocket_accept(std::int64_t s) {
  if (!validHandle(s)) return -1;
  // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so both flags
  // are requested here, in one step. -1 also covers the ordinary case of no waiting connection,
  // which errno reports as EAGAIN.
  int fd = accept4(static_cast<int>(s), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? -1 : fd;
}

// Refused arguments return 0 and a system error returns -1 with errno set. A positive result may
// be less than len on a stream socket, so the caller has to send the rest.
int xpsocket_send(std::int64_t s, const void* buf, std::uint32_t len) {
  if (!validHandle(s) || buf == nullptr || len == 0) return 0;
  return static_cast<int>(send(static_cast<int>(s), buf, len, MSG_NOSIGNAL));
}

// 0 has two meanings: an argument was refused, or the peer closed its side of the stream. -1 with
// EAGAIN means that a non-blocking socket has no data yet.
int xpsocket_recv(std::int64_t s, void* buf, std::uint32_t len) {
  if (!validHandle(s) || buf == nullptr || len == 0) return 0;
  return static_cast<int>(recv(static_cast<int>(s), buf, len, 0));
}

int xpsocket_sendto(std::int64_t s, const void* buf, std::uint32_t len, const char* ip,
                    std::uint16_t port) {
  if (!validHandle(s) || buf == nullptr || len == 0 || ip == nullptr || port == 0) return 0;
  in_addr a{};
  if (inet_pton(AF_INET, ip, &a) != 1) return 0;  // a literal, never resolved
  return xpsocket_sendtoip(s, buf, len, a.s_addr, port);
}

namespace {
// Atomic because a test may install or clear the hook while other threads are sending.
std::atomic<xpsocket_sendto_hook> gSendtoHook{nullptr};
}  // namespace

void xpsocket_setSendtoHookForTesting(xpsocket_sendto_hook hook) { gSendtoHook.store(hook); }

int xpsocket_sendtoip(std::int64_t s, const void* buf, std::uint32_t len, std::uint32_t ip,
                      std::uint16_t port) {
  if (!validHandle(s) || buf == nullptr || len == 0 || ip == 0 || port == 0) return 0;
  // Loading once into a local makes the pointer that was tested the one that is called, even if
  // the hook is cleared in between. Refused arguments never reach the hook.
  if (xpsocket_sendto_hook hook = gSendtoHook.load()) return hook(s, buf, len, ip, port);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = ip;
  return static_cast<int>(sendto(static_cast<int>(s), buf, len, MSG_NOSIGNAL,
                                 reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

// Writes ip and port only when at least one byte arrived; an error or an empty datagram leaves
// them as they were. A datagram longer than size is cut, and its remainder is lost.
int xpsocket_recvfrom(std::int64_t s, void* buf, std::uint32_t size, std::uint32_t* ip,
                      std::uint16_t* port) {
  if (!validHandle(s) || buf == nullptr || size == 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int r = static_cast<int>(
      recvfrom(static_cast<int>(s), buf, size, 0, reinterpret_cast<sockaddr*>(&sa), &len));
  if (r > 0) {
    if (ip != nullptr) *ip = sa.sin_addr.s_addr;
    if (port != nullptr) *port = ntohs(sa.sin_port);
  }
  return r;
}

// For TCP this is the number of unread bytes, for UDP the size of the next waiting datagram. 0
// stands for nothing waiting as well as for a bad handle or a failed query.
std::uint32_t xpsocket_getrecvlen(std::int64_t s) {
  if (!validHandle(s)) return 0;
  int n = 0;
  if (ioctl(static_cast<int>(s), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::uint32_t>(n);
}

namespace {

bool setIntOption(std::int64_t s, int level, int name, int value) {
  return validHandle(s) && setsockopt(static_cast<int>(s), level, name, &value, sizeof value) == 0;
}

bool getIntOption(std::int64_t s, int level, int name, int* value) {
  if (!validHandle(s) || value == nullptr) return false;
  socklen_t len = sizeof *value;
  return getsockopt(static_cast<int>(s), level, name, value, &len) == 0;
}

// Shared by the numeric name getters. An IPv6 socket is refused because its address doesn't fit
// the 32-bit result, and the outputs are written only on success.
bool nameOf(std::int64_t s, bool peer, std::uint32_t* ip, std::uint16_t* port) {
  if (!validHandle(s) || ip == nullptr || port == nullptr) return false;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int r = peer ? getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len)
               : getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len);
  if (r != 0 || sa.sin_family != AF_INET) return false;
  *ip = sa.sin_addr.s_addr;
  *port = ntohs(sa.sin_port);
  return true;
}

// The text version accepts both families, hence the sockaddr_storage, which is large enough for
// either. For another family the text is empty, the port stays untouched and the result is still
// true.
bool nameTextOf(std::int64_t s, bool peer, xp::strutf8* ip, std::uint16_t* port) {
  if (!validHandle(s) || ip == nullptr || port == nullptr) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
  int r = peer ? getpeername(static_cast<int>(s), sa, &len)
               : getsockname(static_cast<int>(s), sa, &len);
  if (r != 0) return false;
  char buf[INET6_ADDRSTRLEN] = {};
  xpnet_ntop(sa, buf, sizeof buf);
  *ip = buf;
  if (ss.ss_family == AF_INET) *port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) *port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return true;
}

}  // namespace

bool xpsocket_setsendbufsize(std::int64_t s, int size) {
  return setIntOption(s, SOL_SOCKET, SO_SNDBUF, size);
}
bool xpsocket_setrecvbufsize(std::int64_t s, int size) {
  return setIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
}
// Linux doubles the requested size for its own bookkeeping and reports the doubled value: 65536
// set, if the system limit allows it, reads back as 131072.
bool xpsocket_getsendbufsize(std::int64_t s, int* size) {
  return getIntOption(s, SOL_SOCKET, SO_SNDBUF, size);
}
bool xpsocket_getrecvbufsize(std::int64_t s, int* size) {
  return getIntOption(s, SOL_SOCKET, SO_RCVBUF, size);
}
bool xpsocket_setnodelay(std::int64_t s, bool on) {
  return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool xpsocket_setmulticastttl(std::int64_t s, int ttl) {
  if (!validHandle(s)) return false;
  // The option is passed as a single byte, so only the low eight bits of ttl survive and the
  // meaningful range is 0 to 255.
  unsigned char v = static_cast<unsigned char>(ttl);
  return setsockopt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) == 0;
}

// Both arguments are dotted literals; iface is the address of a local interface, not its name.
// Both are parsed before any option is set, so malformed text leaves the socket unchanged.
bool xpsocket_joinmulticast(std::int64_t s, const char* group, const char* iface) {
  if (!validHandle(s) || group == nullptr || iface == nullptr) return false;
  ip_mreq mreq{};
  if (inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, iface, &mreq.imr_interface) != 1) {
    return false;
  }
  // Two separate settings: this one chooses the interface for outgoing multicast, the next one
  // joins the group for receiving. Both are tried regardless, so false may mean that one of them
  // took effect.
  bool a = setsockopt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_IF, &mreq.imr_interface,
                      sizeof mreq.imr_interface) == 0;
  bool b = setsockopt(static_cast<int>(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
  return a && b;
}

bool xpsocket_getsockname(std::int64_t s, std::uint32_t* ip, std::uint16_t* port) {
  return nameOf(s, false, ip, port);
}
bool xpsocket_getpeername(std::int64_t s, std::uint32_t* ip, std::uint16_t* port) {
  return nameOf(s, true, ip, port);
}
bool xpsocket_getsocknamestr(std::int64_t s, xp::strutf8* ip, std::uint16_t* port) {
  return nameTextOf(s, false, ip, port);
}
bool xpsocket_getpeernamestr(std::int64_t s, xp::strutf8* ip, std::uint16_t* port) {
  return nameTextOf(s, true, ip, port);
}

// The family comes from the socket's local name, which the kernel reports even before a bind.
// False covers IPv6 as well as a bad handle or a failed query.
bool xpsocket_isipv4(std::int64_t s) {
  if (!validHandle(s)) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    XPLOG(3, kNetTag, "xpsocket_isipv4 getsockname error ");
    return false;
  }
  return ss.ss_family == AF_INET;
}

// Valid only directly after the failed call and on the same thread, since any later library call
// may overwrite errno.
int xpsocket_errno() { return errno; }

// ---- names ----

std::uint32_t xpnet_gethostbyname(const char* host, bool* flag) {
  if (flag != nullptr) *flag = true;
  if (host == nullptr) return 0;
  if (std::uint32_t literal = usableLiteral(host)) return literal;
  XPLOG(3, kNetTag, "xpnet_gethostbyname: Begin gethostbyname %s", host);
  std::vector<sockaddr_storage> answers;
  std::string error;
  int rc = xpnet_system().resolve(host, AF_INET, &answers, &error);
  XPLOG(3, kNetTag, "xpnet_gethostbyname: End gethostbyname %s", host);
  for (const sockaddr_storage& ss : answers) {
    if (rc == 0 && ss.ss_family == AF_INET) {
      std::uint32_t ip = reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr;
      XPLOG(4, kNetTag, "xpnet_gethostbyname  %s", dotted(ip).c_str());
      return ip;
    }
  }
  return 0;
}

bool getipv4fromipv6(const in6_addr& addr6, in_addr* addr4) {
  if (addr4 == nullptr) return false;
  std::uint32_t words[4];
  std::memcpy(words, &addr6, 16);
  XPLOG(3, kNetTag, "getipv4fromipv6 ipv6 %u %u %u %u", words[0], words[1], words[2], words[3]);
  std::uint32_t last;
  std::memcpy(&last, reinterpret_cast<const std::uint8_t*>(&addr6) + 12, 4);
  std::vector<sockaddr_storage> answers;
  std::string error;
  int rc = xpnet_system().resolve(dotted(last), AF_UNSPEC, &answers, &error);
  if (rc != 0) {
    XPLOG(1, kNetTag, "getipv4fromipv6 getaddrinfo error: errorno %d error %s", rc, error.c_str());
    return false;
  }
  for (const sockaddr_storage& ss : answers) {
    char text[INET6_ADDRSTRLEN] = {};
    xpnet_ntop(reinterpret_cast<const sockaddr*>(&ss), text, sizeof text);
    if (ss.ss_family == AF_INET) {
      XPLOG(3, kNetTag, "getipv4fromipv6 ipv4 ip -> %s\n", text);
    } else if (ss.ss_family == AF_INET6) {
      XPLOG(3, kNetTag, "getipv4fromipv6 ipv6 ip -> %s \n", text);
      const auto* sa6 = reinterpret_cast<const sockaddr_in6*>(&ss);
      // All 16 bytes must match. A native IPv6 address also has four last bytes, and this
      // comparison is what keeps them from being mistaken for an IPv4 address.
      if (std::memcmp(&sa6->sin6_addr, &addr6, 16) == 0) {
        addr4->s_addr = last;
        return true;
      }
    } else {
      XPLOG(3, kNetTag, "getipv4fromipv6 other \n");
    }
  }
  return false;
}

// Collects up to kXPNetMaxAddrs IPv4 addresses in resolver order, duplicates included. Callers
// should judge by out->count: a literal gives true with one address, the IPv6-only path gives true
// even if no address could be converted, and the general path gives false even with addresses.
bool xpnet_gethostbyname_ex(const char* host, xpnet_ipv4_list* out, bool* flag) {
  if (out == nullptr) return false;
  if (host == nullptr) {
    out->count = 0;
    if (flag != nullptr) *flag = true;
    return false;
  }
  // This path returns before flag is touched, so a caller that reads flag must initialize it.
  if (std::uint32_t literal = usableLiteral(host)) {
    out->count = 1;
    out->addrs[0] = literal;
    return true;
  }
  out->count = 0;
  if (flag != nullptr) *flag = true;
  // Detection runs anew on each call and may itself query the resolver, so one lookup can block
  // for several resolver round trips.
  const int stack = xpnet_getipstack();
  std::uint32_t count = 0;
  if (stack == XPNET_IPSTACK_IPV6) {
    std::vector<sockaddr_storage> answers;
    std::string error;
    int rc = xpnet_system().resolve(host, AF_INET6, &answers, &error);
    // Only the first answer's family is checked. When the check fails, control falls through to
    // the general lookup below, which then queries AF_UNSPEC.
    bool usable = rc == 0 && !answers.empty() && answers[0].ss_family == AF_INET6;
    if (!usable) {
      XPLOG(1, kNetTag, "_gethostbyname2foripv6 failed with error");
      XPLOG(1, kNetTag,
            "xpnet_gethostbyname_ex _gethostbyname2foripv6 failed, fallback to getaddrinfo.");
    } else {
      for (const sockaddr_storage& ss : answers) {
        if (count >= kXPNetMaxAddrs) break;
        if (ss.ss_family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        xpnet_ntop(reinterpret_cast<const sockaddr*>(&ss), text, sizeof text);
        XPLOG(3, kNetTag, "_gethostbyname2foripv6 %s ipv6 ip -> %s \n", host, text);
        in_addr v4{};
        // Each address costs another resolver query, and one that can't be proved to embed an IPv4
        // address is dropped without ending the loop.
        if (getipv4fromipv6(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, &v4)) {
          XPLOG(3, kNetTag, "_gethostbyname2foripv6 converted ipv4 %s \n",
                dotted(v4.s_addr).c_str());
          out->addrs[count++] = v4.s_addr;
        }
      }
      out->count = count;
      return true;
    }
  }
  std::vector<sockaddr_storage> answers;
  std::string error;
  int rc = xpnet_system().resolve(host, stack == XPNET_IPSTACK_IPV4 ? AF_INET : AF_UNSPEC, &answers,
                                  &error);
  if (rc != 0) {
    XPLOG(1, kNetTag, "xpnet_gethostbyname_ex getaddrinfo error: errorno %d error %s", rc,
          error.c_str());
    // Whatever a failing resolver put into the list is discarded, so the loop is skipped and the
    // count ends at 0.
    answers.clear();
  }
  for (const sockaddr_storage& ss : answers) {
    if (count >= kXPNetMaxAddrs) break;
    if (ss.ss_family == AF_INET) {
      XPLOG(3, kNetTag, "xpnet_gethostbyname_ex get an ipv4 ip");
      out->addrs[count++] = reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr;
    } else if (ss.ss_family == AF_INET6) {
      in_addr v4{};
      if (getipv4fromipv6(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, &v4)) {
        XPLOG(3, kNetTag, "xpnet_gethostbyname_ex converted ipv4 %s \n", dotted(v4.s_addr).c_str());
        out->addrs[count++] = v4.s_addr;
      }
    } else {
      XPLOG(3, kNetTag, "xpnet_gethostbyname_ex get an unknown ai family type");
    }
  }
  out->count = count;
  return false;  // on this path the count alone tells the outcome
}

// Appends to out instead of resetting it, so the caller must set out->count beforehand. Outside an
// IPv6-only network the query is AF_UNSPEC, and the address added may be of either family.
bool xpnet_gethostbyname6_ex(const char* host, xpnet_addr_list* out, bool* flag) {
  if (flag != nullptr) *flag = true;
  if (out == nullptr || host == nullptr) return false;
  const int family = xpnet_getipstack() == XPNET_IPSTACK_IPV6 ? AF_INET6 : AF_UNSPEC;
  XPLOG(3, kNetTag, "xpnet_gethostbyname6_ex: Begin gethostbyname %s", host);
  std::vector<sockaddr_storage> answers;
  std::string error;
  int rc = xpnet_system().resolve(host, family, &answers, &error);
  XPLOG(3, kNetTag, "xpnet_gethostbyname6_ex: End gethostbyname %s", host);
  if (rc != 0) {
    XPLOG(1, kNetTag, "xpnet_gethostbyname6_ex error, ai_family:%d, domain:%s, error:%d", family,
          host, rc);
    return false;
  }
  // Takes just the resolver's first choice. With no answer or a full list nothing is added, yet
  // the call still returns true, so compare the count before and after.
  if (!answers.empty() && out->count < kXPNetMaxAddrs) out->addrs[out->count++] = answers[0];
  return true;
}

// Two results in one: out receives the first address whatever its family, while the return value
// is nonzero only for IPv4. A caller that gets 0 can still have an IPv6 address in out, which is
// left untouched if the lookup failed.
std::uint32_t xpnet_gethostbyname6(const char* host, bool* flag, sockaddr_storage* out) {
  xpnet_addr_list list{};
  if (!xpnet_gethostbyname6_ex(host, &list, flag) || list.count == 0) return 0;
  if (out != nullptr) *out = list.addrs[0];
  if (list.addrs[0].ss_family != AF_INET) return 0;
  return reinterpret_cast<const sockaddr_in*>(&list.addrs[0])->sin_addr.s_addr;
}

// Nothing is cached: each call probes again, so the answer follows network changes.
bool xpnet_have_ipv4() { return xpnet_system().reachable(AF_INET); }
bool xpnet_have_ipv6() { return xpnet_system().reachable(AF_INET6); }

// Reads the kernel's IPv4 routing table. The gateway is written only when a route is accepted; -1
// covers an unreadable table as well as one without a suitable default route.
int getdefaultgateway(in_addr* gateway) {
  std::string table;
  if (gateway == nullptr || !xpnet_system().readFile("/proc/net/route", &table)) return -1;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // header
  bool found = false;
  while (std::getline(lines, line)) {
    char iface[64] = {};
    unsigned long dest = 0, gw = 0, flags = 0;
    // Columns are interface, destination, gateway and flags, the last three in hex. For "eth0
    // 00000000 0100A8C0 0003" the destination is 0, the flags include RTF_GATEWAY (2), and on a
    // little-endian host the word 0100A8C0 lies in memory as 192, 168, 0, 1.
    if (std::sscanf(line.c_str(), "%63s %lx %lx %lx", iface, &dest, &gw, &flags) != 4) continue;
    // Keeps default routes through a gateway on wired or wireless adapters. A default route on
    // tun0, for example, is skipped, which xpnet_getipstack then sees as no IPv4 gateway.
    if (dest != 0 || (flags & RTF_GATEWAY) == 0 || !isPreferredName(iface)) continue;
    gateway->s_addr = static_cast<std::uint32_t>(gw);  // printed as the raw network-order word
    found = true;                                      // the last accepted route wins
  }
  return found ? 0 : -1;
}

// This table has no header line, and addresses are 32 hex digits without colons. The first
// matching route wins, and the interface name isn't examined, both unlike the IPv4 version.
int getdefaultgateway6(in6_addr* gateway) {
  std::string table;
  if (gateway == nullptr || !xpnet_system().readFile("/proc/net/ipv6_route", &table)) return -1;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    char dest[33] = {}, src[33] = {}, next[33] = {};
    unsigned destLen = 0, srcLen = 0, metric = 0, ref = 0, use = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%32s %x %32s %x %32s %x %x %x %x", dest, &destLen, src, &srcLen,
                    next, &metric, &ref, &use, &flags) != 9) {
      continue;
    }
    // Thirty-two zeros with prefix length 0 is ::/0, the default route. The flag test drops
    // default entries that have no next hop.
    if (std::strspn(dest, "0") != 32 || destLen != 0 || (flags & RTF_GATEWAY) == 0) continue;
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
      unsigned v = 0;
      // Reads two digits per byte: for a next hop starting "fe80", i = 0 gives 0xfe and i = 1
      // gives 0x80. The bytes come out in network order, so no swap is needed.
      std::sscanf(next + 2 * i, "%2x", &v);
      bytes[i] = static_cast<std::uint8_t>(v);
    }
    std::memcpy(gateway, bytes, 16);
    return 0;
  }
  return -1;
}

// Takes nameserver lines in file order and appends them to out. True means that the file was read,
// so a file without usable servers gives true and an empty list.
bool xpnet_getdnsservers(xpnet_dns_list* out) {
  std::string conf;
  if (out == nullptr || !xpnet_system().readFile("/etc/resolv.conf", &conf)) return false;
  std::istringstream lines(conf);
  std::string line;
  // Three is the capacity of xpnet_dns_list; later servers are ignored.
  while (std::getline(lines, line) && out->GetCount() < 3) {
    char keyword[32] = {}, addr[64] = {};
    if (std::sscanf(line.c_str(), "%31s %63s", keyword, addr) != 2) continue;
    if (std::strcmp(keyword, "nameserver") != 0) continue;
    sockaddr_storage ss{};
    // Both pointers view the same zeroed storage. The family is set only after the text has
    // parsed, so an address that neither parser accepts is skipped without being added.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, addr, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(53);
    } else if (inet_pton(AF_INET6, addr, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(53);
    } else {
      continue;
    }
    if (out->Add(ss) != 0) return false;
  }
  return true;
}

// Decides in stages. A working IPv4 probe without an IPv6 default gateway settles on IPv4 at once.
// Otherwise the probes are combined, with the DNS servers consulted when both families work. Cases
// that look IPv6-only are settled by the NAT64 test, which answers IPv6 if synthesis works and
// dual if not.
int xpnet_getipstack() {
  const bool have4 = xpnet_have_ipv4();
  const bool have6 = xpnet_have_ipv6();
  XPLOG(3, kNetTag, "xpnet_getipstack have_ipv4:%d have_ipv6:%d", have4, have6);
  bool synthesisTest = false;
  in6_addr gw6{};
  int rc6 = getdefaultgateway6(&gw6);
  if (have4 && rc6 != 0) {
    XPLOG(3, kNetTag,
          "xpnet::xpnet_getipstack:  0 != getdefaultgateway6(&addr6_gateway) && have_ipv4  ");
    return XPNET_IPSTACK_IPV4;
  }
  if (have4 && IN6_IS_ADDR_UNSPECIFIED(&gw6)) {
    XPLOG(3, kNetTag,
          "xpnet::xpnet_getipstack:   addr6_gateway:   IN6_IS_ADDR_UNSPECIFIED(&addr6_gateway) && "
          "have_ipv4");
    return XPNET_IPSTACK_IPV4;
  }
  // IPv6 works but no usable IPv4 gateway was found: the IPv4 probe alone isn't trusted here, and
  // the NAT64 test decides even when that probe succeeded.
  in_addr gw4{};
  int rc4 = getdefaultgateway(&gw4);
  if (have6 && rc4 != 0) {
    XPLOG(3, kNetTag,
          "xpnet::xpnet_getipstack:   (0 != getdefaultgateway(&addr_gateway) && have_ipv6");
    synthesisTest = true;
  } else if (have6 && (gw4.s_addr == INADDR_NONE || gw4.s_addr == INADDR_ANY)) {
    XPLOG(3, kNetTag,
          "xpnet::xpnet_getipstack: (INADDR_NONE == addr_gateway.s_addr || INADDR_ANY == "
          "addr_gateway.s_addr) && have_ipv6");
    synthesisTest = true;
  }
  if (!synthesisTest) {
    int kind = have4 && have6 ? XPNET_IPSTACK_DUAL
               : have6        ? XPNET_IPSTACK_IPV6
               : have4        ? XPNET_IPSTACK_IPV4
                              : XPNET_IPSTACK_NONE;
    if (kind != XPNET_IPSTACK_DUAL) {
      XPLOG(3, kNetTag, "xpnet::xpnet_getipstack: XPNET_IPSTACK_DUAL != local_stack");
      // IPv4 only and none are final. IPv6 only goes on to the NAT64 test, because
      // XPNET_IPSTACK_IPV6 also promises synthesis.
      if (kind != XPNET_IPSTACK_IPV6) return kind;
    } else {
      xpnet_dns_list servers;
      // The result can be ignored: if the file can't be read, the list stays empty, dns stays 0
      // and the answer is dual.
      xpnet_getdnsservers(&servers);
      int dns = 0;
      for (std::uint32_t i = 0; i < servers.GetCount(); ++i) {
        // The bits match the XPNET_IPSTACK_ values, which is why dns can be returned directly
        // below. One IPv4 and one IPv6 server give 1 | 2 = 3, dual; IPv4 servers alone give 1.
        // IPv6 servers alone give 2, which needs the NAT64 test first.
        dns |= servers[i].ss_family == AF_INET ? 1 : servers[i].ss_family == AF_INET6 ? 2 : 0;
      }
      XPLOG(3, kNetTag, "xpnet::xpnet_getipstack: dns_ip_stack = %d", dns);
      if (dns == 0) return XPNET_IPSTACK_DUAL;
      if (dns != 2) return dns;
    }
  }
  // NAT64 test: does the network synthesize an IPv6 address for the IPv4 probe literal?
  std::vector<sockaddr_storage> answers;
  std::string error;
  int rc = xpnet_system().resolve(ProbeIpv4Setting(), AF_UNSPEC, &answers, &error);
  if (rc != 0) {
    XPLOG(1, kNetTag, "xpnet_synthesize_ipv6 getaddrinfo error: errorno %d error %s", rc,
          error.c_str());
    answers.clear();
  }
  // One IPv6 answer is enough. IPv4 answers are only logged, since getting the literal back
  // unchanged proves no synthesis.
  for (const sockaddr_storage& ss : answers) {
    if (ss.ss_family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = {};
      xpnet_ntop(reinterpret_cast<const sockaddr*>(&ss), text, sizeof text);
      XPLOG(3, kNetTag, "xpnet_synthesize_ipv6 synthesized an ipv6 -> %s ", text);
      XPLOG(3, kNetTag,
            "xpnet::xpnet_getipstack:  ipv6 only, can synthesize, this is real ipv6-only, "
            "exciting!");
      return XPNET_IPSTACK_IPV6;
    }
    if (ss.ss_family == AF_INET) {
      XPLOG(3, kNetTag, "xpnet_synthesize_ipv6 get an ipv4 ip");
    } else {
      XPLOG(3, kNetTag, "xpnet_synthesize_ipv6 get an unknown ai family type");
    }
  }
  // This second probe only selects the log message; both branches end in dual, the value for
  // undecided networks.
  if (xpnet_have_ipv4()) {
    XPLOG(3, kNetTag,
          "xpnet::xpnet_getipstack:  ipv6 only, cannot synthesize, but has ip v4, so let's just "
          "treat it as dual stack");
  } else {
    XPLOG(1, kNetTag,
          "xpnet::xpnet_getipstack:  ipv6 only, cannot synthesize and no ipv4, this is something "
          "you never wish to happen...");
  }
  return XPNET_IPSTACK_DUAL;
}

// Writes mixed notation with the well-known NAT64 prefix 64:ff9b::/96, for example
// 64:ff9b::192.0.2.1. The network isn't asked for its own prefix and ipv4 isn't checked. The
// minimum of 46 is INET6_ADDRSTRLEN, room for the longest IPv6 text.
bool xpnet_ipv4toipv6(const char* ipv4, char* out, std::uint32_t size) {
  if (ipv4 == nullptr || out == nullptr || size < 46) return false;
  XPLOG(4, kNetTag, "xpnet_ipv4toipv6 try convert ipv4 %s to ipv6", ipv4);
  int n = std::snprintf(out, size, "64:ff9b::%s", ipv4);
  return n > 0 && static_cast<std::uint32_t>(n) < size;
}

// Two passes over one snapshot of the interfaces. The first wants an active, non-loopback adapter
// and returns at the first preferred name; the second runs only if that found nothing, and ignores
// names and flags.
std::uint32_t xpnet_getlocalip() {
  const std::vector<XPNetInterface> list = xpnet_system().interfaces();
  std::uint32_t candidate = 0;
  for (const XPNetInterface& i : list) {
    if (i.family != AF_INET || !i.up || i.loopback) continue;
    if (startsWith(i.name, "lo") || startsWith(i.name, "vmnet") || startsWith(i.name, "vnic") ||
        startsWith(i.name, "usb")) {
      continue;
    }
    // Shifting the host-order value leaves the first octet, so every 0.x.x.x address is skipped.
    if ((ntohl(i.addr) >> 24) == 0) continue;
    if (isPreferredName(i.name)) return i.addr;
    candidate = i.addr;  // the last one is the fallback
  }
  if (candidate != 0) return candidate;
  for (const XPNetInterface& i : list) {
    if (i.family != AF_INET) continue;
    const std::string text = dotted(i.addr);
    // Compares text, so everything beginning with 169 is dropped, the link-local 169.254.x.x
    // addresses among them.
    if (text == "0.0.0.0" || text == "127.0.0.1" || startsWith(text, "169")) continue;
    return i.addr;
  }
  return 0;
}

std::uint32_t xpnet_getlocalsubnet(std::uint32_t* addr, std::uint32_t* netmask) {
  if (addr == nullptr || netmask == nullptr) return 0;
  for (const XPNetInterface& i : xpnet_system().interfaces()) {
    if (i.family != AF_INET || i.addr == 0) continue;
    const std::uint32_t host = ntohl(i.addr);
    if (host == 0x7F000001u || (host & 0xFFFF0000u) == 0xA9FE0000u) continue;
    *addr = i.addr;
    *netmask = i.netmask;
    break;
  }
  return *addr & *netmask;
}

bool xpnet_issamesubnet(std::uint32_t addr, std::uint32_t mask, std::uint32_t network) {
  return (addr & mask) == network;
}

std::uint32_t xpnet_inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : INADDR_NONE;
}

const char* xpnet_iptostr(std::uint32_t ip) {
  // One buffer per thread keeps threads apart, but two calls within one log statement would show
  // the same text twice. Copy the first result if both are needed.
  static thread_local char buf[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = ip;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

const char* xpnet_ntop(const sockaddr* addr, char* buf, std::uint32_t size) {
  if (buf == nullptr || size == 0) return buf;
  // Terminating first means that a null address or an unknown family yields an empty string
  // instead of old buffer contents.
  buf[0] = '\0';
  if (addr == nullptr) return buf;
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, size);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, size);
  }
  return buf;
}

// Follows inet_pton: 1 for success, 0 for malformed text, -1 for an unsupported family. Null
// pointers share the -1.
int xpnet_pton(int family, const char* text, void* out) {
  if (text == nullptr || out == nullptr) return -1;
  return inet_pton(family, text, out);
}

bool xpnet_fitsipv4text(const char* text) { return text != nullptr && std::strlen(text) < 16; }

std::uint16_t xpnet_htons(std::uint16_t v) { return htons(v); }
std::uint16_t xpnet_ntohs(std::uint16_t v) { return ntohs(v); }
std::uint32_t xpnet_htonl(std::uint32_t v) { return htonl(v); }
std::uint32_t xpnet_ntohl(std::uint32_t v) { return ntohl(v); }
// Network order is big-endian, so on a little-endian host the value 1 becomes 0x0100000000000000;
// on a big-endian host the value is unchanged.
std::uint64_t xpnet_htonll(std::uint64_t v) { return htobe64(v); }
std::uint64_t xpnet_ntohll(std::uint64_t v) { return be64toh(v); }

}  // namespace morvane::av
