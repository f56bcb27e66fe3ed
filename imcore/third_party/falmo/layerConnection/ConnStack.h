#pragma once
// Whether the transfer service is reached over IPv4 or, on an IPv6-only host, through NAT64.
//
// `getLocalIpStack` answers 1 (IPv4), 2 (IPv6 only: connect through the NAT64 prefix), 3 (both)
// or 0 (neither probe worked; treated as IPv4). The rule: no IPv6 default route → 1 at once; no
// IPv4 default route → 2; else a connected-UDP probe of each family, and when both work the DNS
// answer for `falmo.default_host` decides (IPv4 records → 1, IPv6 only → 2, both → 3).
//
// Default routes come from the routing files (/proc/net/route: destination 0 with the gateway
// flag; /proc/net/ipv6_route: ::/0 with a non-zero next hop); the first route wins. The paths,
// the probes and the resolver can be replaced (tests), so nothing leaves the machine there.
//
// Thread: the engine thread (blocking system calls before each connect); the object holds no
// state of its own beyond its paths.

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace openfalmo {

class IConnStack {
 public:
  virtual ~IConnStack() = default;
  virtual int getLocalIpStack() = 0;
};

class ConnStack : public IConnStack {
 public:
  struct Paths {
    std::string v4Routes = "/proc/net/route";
    std::string v6Routes = "/proc/net/ipv6_route";
  };

  static ConnStack& instance();
  explicit ConnStack(Paths paths);
  ConnStack();
  ~ConnStack() override = default;

  int getLocalIpStack() override;
  // 0 with the gateway; -1 none (or a table without its header); -2 the table cannot be read.
  int getV4Gateway(in_addr* out);
  // 0 with the gateway; -1 otherwise.
  int getV6Gateway(in6_addr* out);
  // True when a UDP socket of the family connects to the address (nothing is sent).
  virtual bool probeRoute(int family, const sockaddr* addr, socklen_t len);
  bool probeIpv4();
  bool probeIpv6();
  // Appends the address records of the transfer service's default host.
  virtual void getDnsServer(std::vector<sockaddr_storage>* out);
  void getNetDiagnosis(std::string* out);

 private:
  Paths paths_;
};

}  // namespace openfalmo
