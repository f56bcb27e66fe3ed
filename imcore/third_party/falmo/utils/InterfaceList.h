#pragma once
// The host's interface addresses from getifaddrs, for the IP-stack diagnosis. Loopback
// interfaces are never listed. Lists append in the system's enumeration order and answer
// whether they are non-empty.
//
// Thread safety: reentrant.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace openfalmo {

struct InterfaceAddr {
  std::string name;
  uint32_t ip = 0;   // network byte order
  std::string text;  // dotted form
};

struct InterfaceAddrEx {
  uint8_t family = 0;  // AF_INET or AF_INET6
  std::string name;
  std::array<uint8_t, 16> addr{};  // 4 bytes for IPv4, 16 for IPv6
  std::string text;
  uint32_t flags = 0;  // as the system reports them (IFF_*)
};

// Every IPv4 address of an interface that is not loopback.
bool listIpv4Interfaces(std::vector<InterfaceAddr>* out);
bool firstIpv4Interface(InterfaceAddr* out);
// Running, broadcast-capable, neither loopback nor point-to-point.
bool listActiveIpv4Interfaces(std::vector<InterfaceAddr>* out);
bool firstActiveIpv4Interface(InterfaceAddr* out);
// Running, not loopback, with every flag of `mask`.
bool listIpv4InterfacesByFlags(std::vector<InterfaceAddrEx>* out, uint32_t mask);
bool listIpv6InterfacesByFlags(std::vector<InterfaceAddrEx>* out, uint32_t mask);

}  // namespace openfalmo
