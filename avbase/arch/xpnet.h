#pragma once
// The operating-system layer under every socket of the audio/video stack: IPv4 socket
// primitives, name resolution, IP-stack detection (IPv4, IPv6-only with NAT64 synthesis, dual),
// the host's own IPv4 address, default gateways and address conversions.
//
// Socket handles are descriptors carried as signed 64-bit values, -1 for none; every
// xpsocket_ function refuses -1 (and null pointers) with its failure value. IPv4 addresses are
// 32-bit values in network byte order; ports cross the API in host order.
//
// What the functions ask of the system (resolver, reachability probe, routing tables, interface
// list, name servers) goes through one replaceable table, `XPNetSystem`, so tests run on
// fixtures: nothing here needs the internet.
//
// Connections are IPv4 only. SIGPIPE is suppressed per send (MSG_NOSIGNAL).
//
// Thread safety: every function may run on any thread at once; resolution blocks the caller.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avbase/common/xpstl.h"
#include "avbase/common/xpstream.h"

namespace morvane::av {

enum : int {
  XPNET_IPSTACK_NONE = 0,
  XPNET_IPSTACK_IPV4 = 1,
  XPNET_IPSTACK_IPV6 = 2,  // IPv6 only, and the network synthesizes IPv6 for IPv4 (NAT64)
  XPNET_IPSTACK_DUAL = 3,  // both, or undecided
};

inline constexpr int kXPNetMaxAddrs = 10;

struct xpnet_ipv4_list {
  std::uint32_t count;
  std::uint32_t addrs[kXPNetMaxAddrs];  // network order
};

struct xpnet_addr_list {
  std::uint32_t count;
  sockaddr_storage addrs[kXPNetMaxAddrs];  // 128 bytes each, IPv4 or IPv6
};

using xpnet_dns_list = xpstl::array<sockaddr_storage, 3>;

struct XPNetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  int family = AF_INET;
  std::uint32_t addr = 0;     // IPv4, network order
  std::uint32_t netmask = 0;  // IPv4, network order
};

// The system facilities the functions use. Every member has a working default.
struct XPNetSystem {
  // Resolves `host` for a family (AF_UNSPEC, AF_INET, AF_INET6) into socket addresses in the
  // resolver's order; 0, or a getaddrinfo error code (and its text in *error).
  std::function<int(const std::string& host, int family, std::vector<sockaddr_storage>* out,
                    std::string* error)>
      resolve;
  // Whether a UDP socket of the family can be connected to the family's probe address.
  std::function<bool(int family)> reachable;
  // Reads a system file ("/proc/net/route", "/proc/net/ipv6_route", "/etc/resolv.conf").
  std::function<bool(const std::string& path, std::string* content)> readFile;
  // The interface list, IPv4 entries in system order.
  std::function<std::vector<XPNetInterface>()> interfaces;
};

// The table in use (the real one unless a test installed another).
const XPNetSystem& xpnet_system();
// Installs a table; members left empty fall back to the real ones. nullptr restores them.
void xpnet_setSystemForTesting(const XPNetSystem* system);

// ---- sockets ----
std::int64_t xpsocket_create(bool tcp, bool reuse);
std::int64_t xpsocket_create_ex(bool tcp, bool reuse, int family);
std::int64_t xpsocket_create_block(bool tcp, std::uint32_t sendTimeoutMs,
                                   std::uint32_t recvTimeoutMs);
bool xpsocket_isvalid(std::int64_t s);
bool xpsocket_close(std::int64_t s);
bool xpsocket_connect(std::int64_t s, const char* host, std::uint16_t port);
bool xpsocket_bind(std::int64_t s, std::uint32_t ip, std::uint16_t port);
bool xpsocket_listen(std::int64_t s, int backlog);
std::int64_t xpsocket_accept(std::int64_t s);
int xpsocket_send(std::int64_t s, const void* buf, std::uint32_t len);
int xpsocket_recv(std::int64_t s, void* buf, std::uint32_t len);
int xpsocket_sendto(std::int64_t s, const void* buf, std::uint32_t len, const char* ip,
                    std::uint16_t port);
int xpsocket_sendtoip(std::int64_t s, const void* buf, std::uint32_t len, std::uint32_t ip,
                      std::uint16_t port);
// Replaces the datagram send of xpsocket_sendto/xpsocket_sendtoip (tests provoke send errors
// with it; the hook sets errno). nullptr restores the real send.
using xpsocket_sendto_hook = int (*)(std::int64_t s, const void* buf, std::uint32_t len,
                                     std::uint32_t ip, std::uint16_t port);
void xpsocket_setSendtoHookForTesting(xpsocket_sendto_hook hook);
int xpsocket_recvfrom(std::int64_t s, void* buf, std::uint32_t size, std::uint32_t* ip,
                      std::uint16_t* port);
std::uint32_t xpsocket_getrecvlen(std::int64_t s);
bool xpsocket_setsendbufsize(std::int64_t s, int size);
bool xpsocket_setrecvbufsize(std::int64_t s, int size);
bool xpsocket_getsendbufsize(std::int64_t s, int* size);
bool xpsocket_getrecvbufsize(std::int64_t s, int* size);
bool xpsocket_setnodelay(std::int64_t s, bool on);
bool xpsocket_setmulticastttl(std::int64_t s, int ttl);
bool xpsocket_joinmulticast(std::int64_t s, const char* group, const char* iface);
bool xpsocket_getsockname(std::int64_t s, std::uint32_t* ip, std::uint16_t* port);
bool xpsocket_getpeername(std::int64_t s, std::uint32_t* ip, std::uint16_t* port);
bool xpsocket_getsocknamestr(std::int64_t s, xp::strutf8* ip, std::uint16_t* port);
bool xpsocket_getpeernamestr(std::int64_t s, xp::strutf8* ip, std::uint16_t* port);
bool xpsocket_isipv4(std::int64_t s);
int xpsocket_errno();

// ---- names and addresses ----
std::uint32_t xpnet_gethostbyname(const char* host, bool* flag);
bool xpnet_gethostbyname_ex(const char* host, xpnet_ipv4_list* out, bool* flag);
bool xpnet_gethostbyname6_ex(const char* host, xpnet_addr_list* out, bool* flag);
std::uint32_t xpnet_gethostbyname6(const char* host, bool* flag, sockaddr_storage* out);
int xpnet_getipstack();
bool xpnet_have_ipv4();
bool xpnet_have_ipv6();
int getdefaultgateway(in_addr* gateway);
int getdefaultgateway6(in6_addr* gateway);
bool xpnet_getdnsservers(xpnet_dns_list* out);
bool getipv4fromipv6(const in6_addr& addr6, in_addr* addr4);
bool xpnet_ipv4toipv6(const char* ipv4, char* out, std::uint32_t size);
std::uint32_t xpnet_getlocalip();
std::uint32_t xpnet_getlocalsubnet(std::uint32_t* addr, std::uint32_t* netmask);
bool xpnet_issamesubnet(std::uint32_t addr, std::uint32_t mask, std::uint32_t network);
std::uint32_t xpnet_inet_addr(const char* text);
// Dotted text in a buffer of the calling thread, valid until its next call.
const char* xpnet_iptostr(std::uint32_t ip);
const char* xpnet_ntop(const sockaddr* addr, char* buf, std::uint32_t size);
int xpnet_pton(int family, const char* text, void* out);
bool xpnet_fitsipv4text(const char* text);
std::uint16_t xpnet_htons(std::uint16_t v);
std::uint16_t xpnet_ntohs(std::uint16_t v);
std::uint32_t xpnet_htonl(std::uint32_t v);
std::uint32_t xpnet_ntohl(std::uint32_t v);
std::uint64_t xpnet_htonll(std::uint64_t v);
std::uint64_t xpnet_ntohll(std::uint64_t v);

}  // namespace morvane::av
