/*
 * Lists the host's non-loopback addresses by walking the getifaddrs list once per call.
 * walkAddresses owns that list and filters by family and loopback; the visitors passed to it apply
 * the remaining flag tests and copy what they need into result entries. The public functions only
 * choose the family, the flag filter and whether to stop at the first match.
 */
#include "imcore/third_party/falmo/utils/InterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>

namespace openfalmo {
namespace {

// Calls `visit` for each address of `family`; stops when it returns false.
void walkAddresses(int family, const std::function<bool(const ifaddrs&)>& visit) {
  ifaddrs* list = nullptr;
  // A failed query visits nothing, so callers see it as an empty result.
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // The system may report an interface without an address, so the pointer is tested before the
    // family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != family) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    // Leaves the loop instead of the function, so the list is still freed.
    if (!visit(*a)) break;
  }
  freeifaddrs(list);
}

InterfaceAddr plainEntry(const ifaddrs& a) {
  InterfaceAddr e;
  e.name = a.ifa_name ? a.ifa_name : "";
  const auto* sin = reinterpret_cast<const sockaddr_in*>(a.ifa_addr);
  // Copied as it stands in the socket address, without a byte swap.
  e.ip = sin->sin_addr.s_addr;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  e.text = text;
  return e;
}

bool listPlain(std::vector<InterfaceAddr>* out, bool activeOnly, bool firstOnly) {
  if (out == nullptr) return false;
  // Entries may already be in `out`; only growth beyond this size counts as success.
  const size_t before = out->size();
  walkAddresses(AF_INET, [&](const ifaddrs& a) {
    if (activeOnly) {
      const unsigned f = a.ifa_flags;
      // Returning true skips this address and goes on to the next one; false would end the walk.
      if (!(f & IFF_RUNNING) || !(f & IFF_BROADCAST) || (f & IFF_POINTOPOINT)) return true;
    }
    out->push_back(plainEntry(a));
    return !firstOnly;
  });
  return out->size() > before;
}

bool listByFlags(std::vector<InterfaceAddrEx>* out, uint32_t mask, int family) {
  if (out == nullptr) return false;
  const size_t before = out->size();
  walkAddresses(family, [&](const ifaddrs& a) {
    // Every bit of `mask` must be set: an interface with only one of two requested flags is
    // skipped, and a mask of 0 accepts each running one.
    if (!(a.ifa_flags & IFF_RUNNING) || (a.ifa_flags & mask) != mask) return true;
    InterfaceAddrEx e;
    e.family = static_cast<uint8_t>(family);
    e.name = a.ifa_name ? a.ifa_name : "";
    e.flags = a.ifa_flags;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a.ifa_addr);
      // Fills the first 4 of the 16 bytes; the others stay zero from the initialiser.
      std::memcpy(e.addr.data(), &sin->sin_addr, 4);
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    } else {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a.ifa_addr);
      std::memcpy(e.addr.data(), &sin6->sin6_addr, 16);
      inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    }
    e.text = text;
    out->push_back(std::move(e));
    return true;
  });
  return out->size() > before;
}

}  // namespace

bool listIpv4Interfaces(std::vector<InterfaceAddr>* out) { return listPlain(out, false, false); }

bool firstIpv4Interface(InterfaceAddr* out) {
  std::vector<InterfaceAddr> one;
  // A true result means one entry was added, so front() is valid. On failure `*out` keeps its old
  // value.
  if (out == nullptr || !listPlain(&one, false, true)) return false;
  *out = one.front();
  return true;
}

bool listActiveIpv4Interfaces(std::vector<InterfaceAddr>* out) {
  return listPlain(out, true, false);
}

bool firstActiveIpv4Interface(InterfaceAddr* out) {
  std::vector<InterfaceAddr> one;
  if (out == nullptr || !listPlain(&one, true, true)) return false;
  *out = one.front();
  return true;
}

bool listIpv4InterfacesByFlags(std::vector<InterfaceAddrEx>* out, uint32_t mask) {
  return listByFlags(out, mask, AF_INET);
}

bool listIpv6InterfacesByFlags(std::vector<InterfaceAddrEx>* out, uint32_t mask) {
  return listByFlags(out, mask, AF_INET6);
}

}  // namespace openfalmo
