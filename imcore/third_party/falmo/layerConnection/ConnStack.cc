/*
 * Decides which IP families this host can use to reach the transfer service, and writes a readable
 * report of the same facts. The decision goes from cheap to costly: kernel routing tables first,
 * then a UDP probe of each family, and a name lookup only when both probes work, so an early
 * answer skips the later steps. The gateway readers, probes and lookup are separate methods shared
 * by the decision and the report. Each call reads the system again; nothing is cached, and the
 * calls may block.
 */
#include "imcore/third_party/falmo/layerConnection/ConnStack.h"

#include <arpa/inet.h>
#include <net/route.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/InterfaceList.h"

namespace openfalmo {
namespace {

constexpr char kStackSource[] = "imcore/third_party/falmo/layerConnection/connStack";

// The buffer starts as an empty string, so a failed conversion yields "" instead of stray bytes.
std::string v4Text(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string v6Text(const in6_addr& a) {
  char buf[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

// Accepts one to eight hex digits, which is at most 32 bits, so the later narrowing to `in_addr_t`
// loses nothing. The end pointer must sit on the terminator: "00zz" is refused even though its
// first two digits would parse.
bool parseHex(const std::string& s, unsigned long* out) {
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoul(s.c_str(), &end, 16);
  return errno == 0 && end && *end == 0;
}

// 32 hex digits → 16 bytes.
bool parseHex128(const std::string& s, in6_addr* out) {
  // The exact length is what keeps the `substr` calls below in range; byte i comes from digits 2i
  // and 2i+1. On failure the output may already be partly written, so callers must use it only
  // after true.
  if (s.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned long b = 0;
    if (!parseHex(s.substr(i * 2, 2), &b)) return false;
    out->s6_addr[i] = static_cast<uint8_t>(b);
  }
  return true;
}

bool isZero(const in6_addr& a) {
  for (uint8_t b : a.s6_addr) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

// Created on first use and never deleted, so no destructor runs at process exit while an engine
// thread may still hold the reference.
ConnStack& ConnStack::instance() {
  static ConnStack* stack = new ConnStack();
  return *stack;
}

ConnStack::ConnStack() : ConnStack(Paths{}) {}
ConnStack::ConnStack(Paths paths) : paths_(std::move(paths)) {}

// Scans line by line until one row qualifies. Rows with too few fields or bad hex are skipped and
// do not end the search. `out` is written only on success and may be null.
int ConnStack::getV4Gateway(in_addr* out) {
  std::ifstream in(paths_.v4Routes);
  if (!in) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV4Gateway sysctl get buf failed:%d\n", -2);
    return -2;
  }
  std::string line;
  int r = -1;
  in_addr gw{};
  // The first line of this table holds column titles, so it is consumed here before the rows are
  // read.
  if (!std::getline(in, line)) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV4Gateway sysctl get size failed:%d\n", -1);
  }
  // Iface Destination Gateway Flags ...; addresses as the kernel stores them (network order).
  while (r != 0 && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gate, flags;
    if (!(fields >> iface >> dest >> gate >> flags)) continue;
    unsigned long d = 0, g = 0, f = 0;
    if (!parseHex(dest, &d) || !parseHex(gate, &g) || !parseHex(flags, &f)) continue;
    // A default route has destination 0 and goes through a router. Flags 0003 contain RTF_GATEWAY
    // (2) and pass; flags 0001 describe a directly attached network and are skipped.
    if (d != 0 || (f & RTF_GATEWAY) == 0) continue;
    // No byte swap is wanted: the table prints the stored word as a number. On a little-endian
    // host "0100000A" parses to 0x0100000A, which lies in memory as 0A 00 00 01, already network
    // order.
    gw.s_addr = static_cast<in_addr_t>(g);
    r = 0;
  }
  if (r == 0 && out) *out = gw;
  FALMO_LOG(kStackSource, 1, "[falmo]getV4Gateway ret r=%d, v4gateway:%s\n", r,
            r == 0 ? v4Text(gw).c_str() : "");
  return r;
}

// Same scan as for IPv4, but this table has no title line, so the first line is already a route
// and must not be skipped.
int ConnStack::getV6Gateway(in6_addr* out) {
  std::ifstream in(paths_.v6Routes);
  if (!in) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV6Gateway sysctl get buf failed:%d\n", -1);
    return -1;
  }
  std::string line;
  int r = -1;
  in6_addr gw{};
  // dest prefix-len src src-len next-hop metric refcnt use flags iface
  while (r != 0 && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, destLen, src, srcLen, hop;
    if (!(fields >> dest >> destLen >> src >> srcLen >> hop)) continue;
    in6_addr d{}, h{};
    // The prefix length is compared as text, in the two-digit hex form the kernel prints. An
    // all-zero destination with a longer prefix is not the default route, so both the length and
    // the address are checked.
    if (!parseHex128(dest, &d) || !parseHex128(hop, &h) || destLen != "00") continue;
    // A default entry without a next hop names no router, so the search goes on to the next row.
    if (!isZero(d) || isZero(h)) continue;
    gw = h;
    r = 0;
  }
  if (r == 0 && out) *out = gw;
  FALMO_LOG(kStackSource, 1, "[falmo]getV6Gateway ret r=%d, v6gateway:%s\n", r,
            r == 0 ? v6Text(gw).c_str() : "");
  return r;
}

// Connecting a UDP socket makes the kernel choose a route and a source address without any
// handshake, so success means that a route exists, not that the peer answers.
bool ConnStack::probeRoute(int family, const sockaddr* addr, socklen_t len) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return false;
  int r;
  do {
    r = connect(fd, addr, len);
  } while (r != 0 && errno == EINTR);
  int c;
  do {
    c = close(fd);
  } while (c != 0 && errno == EINTR);
  return r == 0;
}

bool ConnStack::probeIpv4() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(65535);
  // The probe address comes from the settings as text. If it does not parse, the family counts as
  // unavailable and no socket is opened.
  if (inet_pton(AF_INET, FalmoSettings::Get().probe_ipv4.c_str(), &a.sin_addr) != 1) return false;
  return probeRoute(AF_INET, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

bool ConnStack::probeIpv6() {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(65535);
  if (inet_pton(AF_INET6, FalmoSettings::Get().probe_ipv6.c_str(), &a.sin6_addr) != 1) {
    return false;
  }
  return probeRoute(AF_INET6, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// Despite its name this resolves the default host and returns that host's addresses. A failed
// lookup leaves `out` as it was, which callers see as an empty list.
void ConnStack::getDnsServer(std::vector<sockaddr_storage>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type gives one entry per address; without it the resolver repeats each
  // address for several socket types.
  hints.ai_socktype = SOCK_STREAM;
  // Families for which the host has no configured address are left out of the answer, so the
  // records reflect this machine as well as the name.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  const int r = getaddrinfo(FalmoSettings::Get().default_host.c_str(), "80", &hints, &res);
  FALMO_LOG(kStackSource, 1, "[falmo]get dns server result :%d\n", r);
  if (r != 0) return;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    // Guards the copy below. Entries are copied by value because the resolver's list is freed
    // before returning.
    if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, p->ai_addr, p->ai_addrlen);
    out->push_back(s);
  }
  freeaddrinfo(res);
}

// The order of checks matters: a missing IPv6 route answers 1 before IPv4 is looked at, so a host
// with neither route also gets 1.
int ConnStack::getLocalIpStack() {
  in6_addr gw6{};
  if (getV6Gateway(&gw6) != 0) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV6Gateway failed, return ipv4 immedetely\n");
    return 1;
  }
  if (isZero(gw6)) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV6Gateway but is unspecified, return ipv4\n");
    return 1;
  }
  in_addr gw4{};
  if (getV4Gateway(&gw4) != 0) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV4Gateway failed, return ipv6\n");
    return 2;
  }
  if (gw4.s_addr == INADDR_ANY || gw4.s_addr == INADDR_NONE) {
    FALMO_LOG(kStackSource, 1, "[falmo]getV4Gateway but is unspecified, return ipv6\n");
    return 2;
  }
  // Bit 1 stands for IPv4 and bit 2 for IPv6, the same coding as the answer. If only the IPv6
  // probe works, probes is 2 and is returned as it is; 0 means that both failed.
  const int probes = (probeIpv4() ? 1 : 0) | (probeIpv6() ? 2 : 0);
  FALMO_LOG(kStackSource, 1, "[falmo]haveIpv4 and v6 result :%d\n", probes);
  if (probes != 3) return probes;
  std::vector<sockaddr_storage> records;
  getDnsServer(&records);
  // Collects the families seen, however many records there are: two IPv4 records and one IPv6
  // record give 1 | 1 | 2 = 3.
  int flags = 0;
  if (records.empty()) FALMO_LOG(kStackSource, 1, "[falmo]dns server: empty\n");
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].ss_family == AF_INET) {
      flags |= 1;
      FALMO_LOG(kStackSource, 1, "[falmo]dns server%u AF_INET,%s\n", static_cast<unsigned>(i),
                v4Text(reinterpret_cast<const sockaddr_in*>(&records[i])->sin_addr).c_str());
    } else if (records[i].ss_family == AF_INET6) {
      flags |= 2;
      FALMO_LOG(kStackSource, 1, "[falmo]dns server%u AF_INET6,%s\n", static_cast<unsigned>(i),
                v6Text(reinterpret_cast<const sockaddr_in6*>(&records[i])->sin6_addr).c_str());
    }
  }
  FALMO_LOG(kStackSource, 1, "[falmo]getLocalIpStack last. dns_ip_stack:%d, local_stack:%d\n",
            flags, 3);
  // With no usable record, for instance after a failed lookup, the probe result stands and the
  // answer is 3.
  return flags != 0 ? flags : 3;
}

// Appends to the caller's text and never stops at a failure: a step that fails adds its own line
// and the next one runs. It includes the name lookup, so it can block as long as the resolver
// does.
void ConnStack::getNetDiagnosis(std::string* out) {
  if (out == nullptr) return;
  std::string& s = *out;
  in6_addr gw6{};
  s += getV6Gateway(&gw6) == 0 ? "defaultgateway6:" + v6Text(gw6) + "\n"
                               : std::string("defaultgateway6:failed \n");
  in_addr gw4{};
  s += getV4Gateway(&gw4) == 0 ? "defaultgateway:" + v4Text(gw4) + "\n"
                               : std::string("defaultgateway: failed \n");
  std::vector<sockaddr_storage> records;
  getDnsServer(&records);
  if (records.empty()) s += "dns server: empty \n";
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].ss_family == AF_INET) {
      s += "dns server" + std::to_string(i) + ":AF_INET, " +
           v4Text(reinterpret_cast<const sockaddr_in*>(&records[i])->sin_addr) + "\n";
    } else if (records[i].ss_family == AF_INET6) {
      s += "dns server" + std::to_string(i) + ":AF_INET6, " +
           v6Text(reinterpret_cast<const sockaddr_in6*>(&records[i])->sin6_addr) + "\n";
    }
  }
  std::vector<InterfaceAddrEx> v4, v6;
  if (listIpv4InterfacesByFlags(&v4, 0)) {
    for (const auto& i : v4) {
      s += "interface name:" + i.name + ", " + (i.family == AF_INET ? "AF_INET" : "XX_INET") +
           ", ip:" + i.text + "\n";
    }
  } else {
    s += "getifaddrs_ipv4_filter:false \n";
  }
  if (listIpv6InterfacesByFlags(&v6, 0)) {
    for (const auto& i : v6) {
      s += "interface name:" + i.name + ", " + (i.family == AF_INET6 ? "AF_INET6" : "XX_INET") +
           ", ip:" + i.text + "\n";
    }
  } else {
    s += "getifaddrs_ipv6_filter:false \n";
  }
  // Both probes run here whatever the gateway lines said, so the report can show a family that
  // connects although no default gateway was found for it.
  s += "have_ipv4:" + std::to_string(probeIpv4() ? 1 : 0) +
       ",have_ipv6:" + std::to_string(probeIpv6() ? 1 : 0);
}

}  // namespace openfalmo
